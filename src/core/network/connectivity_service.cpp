/*
 * Turns a source's lists of connection kinds into one online flag and signals its changes. The
 * result of a first probe, started by the constructor, and the source's later events go through
 * the same comparison. The probe's end releases whoever waits for readiness.
 */
#include "core/network/connectivity_service.h"

#include "core/network/platform_connectivity_source.h"
#include "core/utils/log.h"

ConnectivityService::ConnectivityService(std::shared_ptr<ConnectivitySource> source)
    : m_source(source ? std::move(source) : std::make_shared<PlatformConnectivitySource>()) {
    // Connected before the probe starts, so a change reported while it runs is not missed.
    connect(m_source.get(), &ConnectivitySource::kindsChanged, this, &ConnectivityService::onKinds);
    init();
}

ConnectivityService::~ConnectivityService() = default;

QCoro::Task<> ConnectivityService::ready() {
    auto event = m_ready;
    co_await event->wait();
}

QCoro::Task<> ConnectivityService::init() {
    // The service is a long-lived single instance; the probe holds the event, not the service.
    auto readyEvent = m_ready;
    auto source = m_source;
    bool failed = false;
    ConnectionKinds kinds;
    try {
        kinds = co_await source->checkConnectivity();
    } catch (...) {
        failed = true;
    }
    if (failed) {
        LOG_DEBUG("ConnectivityService.init") << "la consulta de conectividad falló; se considera sin conexión";
        m_online = false;
    } else {
        apply(kinds);
    }
    // Set after either outcome, so those waiting in ready() do not hang when the probe fails.
    readyEvent->set();
}

void ConnectivityService::onKinds(const ConnectionKinds &kinds) {
    if (m_lastEvent && *m_lastEvent == kinds) return;
    m_lastEvent = kinds;
    apply(kinds);
}

void ConnectivityService::apply(const ConnectionKinds &kinds) {
    // An empty list counts as offline; None beside another kind counts as online.
    const bool online = std::any_of(kinds.begin(), kinds.end(), [](ConnectionKind k) { return k != ConnectionKind::None; });
    if (online == m_online) return;
    m_online = online;
    LOG_DEBUG("ConnectivityService.apply") << "[Lirvane][connectivity] isOnline \u2192 " << (online ? "true" : "false");
    emit onConnectivityChanged(online);
}
