/*
 * Drives the connectivity service with a fake source whose first probe can be held back or made to
 * fail, and whose change events are sent by hand. The service probes without being asked; ready()
 * ends when that probe does, even if it failed, and the signal reports only switches between
 * online and offline. The last test runs on the platform's own source.
 */
#include "core/network/connectivity_service.h"

#include "support/fake_connectivity.h"
#include "support/run_task.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using testsupport::FakeConnectivitySource;
using testsupport::runTask;

TEST(ConnectivityService, OfflineUntilFirstProbeThenReady) {
    auto source = std::make_shared<FakeConnectivitySource>(ConnectionKinds{ConnectionKind::Wifi});
    // Set before the service exists, so the probe can't finish early and the initial offline state
    // can be observed.
    source->holdProbe = true;
    ConnectivityService service(source);
    QSignalSpy changes(&service, &ConnectivityGateway::onConnectivityChanged);
    EXPECT_FALSE(service.isOnline());
    EXPECT_FALSE(service.isReady());
    source->releaseProbe();
    runTask(service.ready());
    EXPECT_TRUE(service.isReady());
    EXPECT_TRUE(service.isOnline());
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.at(0).at(0).toBool(), true);
    EXPECT_EQ(source->probes, 1);
}

TEST(ConnectivityService, FailedProbeCountsAsOfflineAndStillReady) {
    auto source = std::make_shared<FakeConnectivitySource>();
    source->failProbe = true;
    ConnectivityService service(source);
    QSignalSpy changes(&service, &ConnectivityGateway::onConnectivityChanged);
    runTask(service.ready());
    EXPECT_FALSE(service.isOnline());
    // The service starts offline and a failed probe leaves it there, so there is no change to
    // announce.
    EXPECT_EQ(changes.size(), 0);
}

TEST(ConnectivityService, ChangeEventsWithoutRepeats) {
    auto source = std::make_shared<FakeConnectivitySource>(ConnectionKinds{ConnectionKind::Wifi});
    ConnectivityService service(source);
    runTask(service.ready());
    // Attached only after ready(), so the switch to online made by the first probe isn't counted.
    QSignalSpy changes(&service, &ConnectivityGateway::onConnectivityChanged);

    source->change({ConnectionKind::Wifi});      // same as online already: nothing
    source->change({ConnectionKind::Wifi});      // repeat of the previous event: dropped
    source->change({ConnectionKind::Ethernet});  // still online: nothing
    EXPECT_EQ(changes.size(), 0);
    source->change({ConnectionKind::None});
    ASSERT_EQ(changes.size(), 1);
    EXPECT_FALSE(changes.at(0).at(0).toBool());
    EXPECT_FALSE(service.isOnline());
    // One real connection outweighs None in the same list, so this counts as online again.
    source->change({ConnectionKind::None, ConnectionKind::Vpn});
    ASSERT_EQ(changes.size(), 2);
    EXPECT_TRUE(changes.at(1).at(0).toBool());
}

TEST(ConnectivityService, PlatformSourceAnswersWithoutNetworkManager) {
    // Whatever the machine offers (NetworkManager or only its interfaces), the first probe ends.
    ConnectivityService service;
    // Only readiness is checked, because being online depends on the machine running the test.
    runTask(service.ready(), std::chrono::seconds(10));
    EXPECT_TRUE(service.isReady());
}
