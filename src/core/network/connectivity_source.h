#pragma once
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QCoro/QCoroTask>

enum class ConnectionKind { Wifi, Ethernet, Mobile, Vpn, Bluetooth, Other, None };
using ConnectionKinds = QList<ConnectionKind>;
Q_DECLARE_METATYPE(ConnectionKinds)

// The platform facility that reports the device's connection kinds and their changes.
class ConnectivitySource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ConnectivitySource() override = default;

    // The current kinds; throws when the platform cannot tell.
    virtual QCoro::Task<ConnectionKinds> checkConnectivity() = 0;

signals:
    void kindsChanged(const ConnectionKinds &kinds);
};
