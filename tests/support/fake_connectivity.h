#pragma once
// Connectivity seams for tests: a fake platform source for ConnectivityService, and a gateway
// whose online flag a test sets directly.
#include "core/async/async_event.h"
#include "core/network/connectivity_gateway.h"
#include "core/network/connectivity_source.h"

#include <memory>
#include <stdexcept>

namespace testsupport {

class FakeConnectivitySource : public ConnectivitySource {
public:
    explicit FakeConnectivitySource(ConnectionKinds kinds = {ConnectionKind::Wifi}) : kinds(std::move(kinds)) {}

    // The probe answers with `kinds`, throws when `failProbe` is set, and waits for
    // releaseProbe() when `holdProbe` is set.
    QCoro::Task<ConnectionKinds> checkConnectivity() override {
        ++probes;
        if (holdProbe) {
            auto gate = m_gate;
            co_await gate->wait();
        }
        if (failProbe) throw std::runtime_error("sonda fallida (prueba)");
        auto copy = kinds;  // GCC 12 moves from a member named in co_return
        co_return copy;
    }
    void releaseProbe() { m_gate->set(); }
    // Sends a platform change event.
    void change(const ConnectionKinds &next) {
        kinds = next;
        emit kindsChanged(next);
    }

    ConnectionKinds kinds;
    bool failProbe = false;
    bool holdProbe = false;
    int probes = 0;

private:
    std::shared_ptr<AsyncEvent> m_gate = std::make_shared<AsyncEvent>();
};

class FakeConnectivityGateway : public ConnectivityGateway {
public:
    explicit FakeConnectivityGateway(bool online = true) : m_online(online) {}
    bool isOnline() const override { return m_online; }
    bool isReady() const override { return true; }
    QCoro::Task<> ready() override { co_return; }
    void setOnline(bool online) {
        if (online == m_online) return;
        m_online = online;
        emit onConnectivityChanged(online);
    }

private:
    bool m_online;
};

}  // namespace testsupport
