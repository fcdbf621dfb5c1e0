/*
 * Turns what the system knows about the network into a list of connection kinds, by one of two
 * routes chosen once in the constructor. With a usable Qt backend, its change signals lead to
 * current(), which maps reachability and medium to a kind. Otherwise a timer rescans the
 * interfaces and emits kindsChanged when the list differs from the last one. checkConnectivity()
 * answers through current() on both routes.
 */
#include "core/network/platform_connectivity_source.h"

#include "core/utils/log.h"

#include <QNetworkInformation>
#include <QNetworkInterface>

namespace {

constexpr int kScanIntervalMs = 5000;

ConnectionKind kindOfMedium(QNetworkInformation::TransportMedium medium) {
    switch (medium) {
    case QNetworkInformation::TransportMedium::Ethernet:
        return ConnectionKind::Ethernet;
    case QNetworkInformation::TransportMedium::Cellular:
        return ConnectionKind::Mobile;
    case QNetworkInformation::TransportMedium::WiFi:
        return ConnectionKind::Wifi;
    case QNetworkInformation::TransportMedium::Bluetooth:
        return ConnectionKind::Bluetooth;
    // An unknown medium still gives a kind other than None, so a reachable device is not reported
    // as disconnected.
    default:
        return ConnectionKind::Other;
    }
}

}  // namespace

PlatformConnectivitySource::PlatformConnectivitySource(QObject *parent) : ConnectivitySource(parent) {
    for (const char *name : {"networkmanager", "glib"}) {
        if (QNetworkInformation::loadBackendByName(QString::fromLatin1(name))) {
            m_info = QNetworkInformation::instance();
            break;
        }
    }
    // A backend that loads but cannot tell the reachability is dropped too, and the scan takes
    // over.
    if (m_info && m_info->reachability() != QNetworkInformation::Reachability::Unknown) {
        connect(m_info, &QNetworkInformation::reachabilityChanged, this, [this] { emit kindsChanged(current()); });
        connect(m_info, &QNetworkInformation::transportMediumChanged, this, [this] { emit kindsChanged(current()); });
        return;
    }
    // The null pointer is what makes current() scan from now on.
    m_info = nullptr;
    LOG_DEBUG("PlatformConnectivitySource") << "sin servicio de red del sistema; se revisan las interfaces";
    // Taken before the timer starts, so the first tick emits only if something changed since
    // construction.
    m_lastScan = scanInterfaces();
    m_scanTimer.setInterval(kScanIntervalMs);
    connect(&m_scanTimer, &QTimer::timeout, this, [this] {
        const auto kinds = scanInterfaces();
        // List equality counts order and repeats: losing one of two Ethernet interfaces is a
        // change.
        if (kinds == m_lastScan) return;
        m_lastScan = kinds;
        emit kindsChanged(kinds);
    });
    m_scanTimer.start();
}

QCoro::Task<ConnectionKinds> PlatformConnectivitySource::checkConnectivity() { co_return current(); }

ConnectionKinds PlatformConnectivitySource::current() const {
    if (!m_info) return scanInterfaces();
    switch (m_info->reachability()) {
    case QNetworkInformation::Reachability::Disconnected:
        return {ConnectionKind::None};
    case QNetworkInformation::Reachability::Unknown:
        return scanInterfaces();
    // Local, Site and Online all land here, so reaching only the local network counts as
    // connected.
    default:
        return {kindOfMedium(m_info->transportMedium())};
    }
}

ConnectionKinds PlatformConnectivitySource::scanInterfaces() {
    ConnectionKinds kinds;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        bool routable = false;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            // One address beyond loopback and link-local is enough; an interface holding only
            // 169.254.x.x or fe80:: addresses is skipped.
            if (!ip.isLoopback() && !ip.isLinkLocal()) routable = true;
        }
        if (!routable) continue;
        switch (iface.type()) {
        case QNetworkInterface::Ethernet:
            kinds << ConnectionKind::Ethernet;
            break;
        case QNetworkInterface::Wifi:
            kinds << ConnectionKind::Wifi;
            break;
        case QNetworkInterface::Virtual:
            kinds << ConnectionKind::Vpn;
            break;
        default:
            kinds << ConnectionKind::Other;
        }
    }
    // The result is never empty: no usable interface gives {None}.
    if (kinds.isEmpty()) kinds << ConnectionKind::None;
    return kinds;
}
