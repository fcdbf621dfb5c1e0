#pragma once
#include "core/network/connectivity_source.h"

#include <QTimer>

class QNetworkInformation;

// Connectivity from Qt's network information backends ("networkmanager", then "glib"); where
// neither loads (a machine without NetworkManager) a periodic scan of the network interfaces.
class PlatformConnectivitySource final : public ConnectivitySource {
    Q_OBJECT
public:
    explicit PlatformConnectivitySource(QObject *parent = nullptr);

    QCoro::Task<ConnectionKinds> checkConnectivity() override;

private:
    ConnectionKinds current() const;
    static ConnectionKinds scanInterfaces();

    QNetworkInformation *m_info = nullptr;
    QTimer m_scanTimer;
    ConnectionKinds m_lastScan;
};
