#pragma once
#include <QObject>
#include <QCoro/QCoroTask>

// Whether the device has a network connection (not whether the server answers) and when that
// changes. Listeners that connect later get no replay: read isOnline() first.
class ConnectivityGateway : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ConnectivityGateway() override = default;

    virtual bool isOnline() const = 0;
    // True once the first probe has finished, whether it succeeded or failed.
    virtual bool isReady() const = 0;
    // Completes when the first probe has finished.
    virtual QCoro::Task<> ready() = 0;

signals:
    // One event per change of isOnline().
    void onConnectivityChanged(bool online);
};
