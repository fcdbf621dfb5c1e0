#pragma once
#include "core/async/async_event.h"
#include "core/network/connectivity_gateway.h"
#include "core/network/connectivity_source.h"

#include <memory>
#include <optional>

// The device's connectivity: offline until the first probe reports a connection; `ready` after
// that probe (a failed probe counts as offline). Repeated change events are dropped.
class ConnectivityService : public ConnectivityGateway {
    Q_OBJECT
public:
    // A null source means the platform's own (see PlatformConnectivitySource).
    explicit ConnectivityService(std::shared_ptr<ConnectivitySource> source = nullptr);
    ~ConnectivityService() override;

    bool isOnline() const override { return m_online; }
    bool isReady() const override { return m_ready->isSet(); }
    QCoro::Task<> ready() override;

private:
    QCoro::Task<> init();
    void onKinds(const ConnectionKinds &kinds);
    void apply(const ConnectionKinds &kinds);

    std::shared_ptr<ConnectivitySource> m_source;
    bool m_online = false;
    std::optional<ConnectionKinds> m_lastEvent;
    std::shared_ptr<AsyncEvent> m_ready = std::make_shared<AsyncEvent>();
};
