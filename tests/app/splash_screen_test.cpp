/*
 * Runs a real SplashScreen against a fake version repository and a small Router, and checks where
 * it navigates, what it leaves in AppVersionGate and in which order its animations start. The
 * fixture registers the repository with the service locator and goes to /splash before a test
 * builds its splash. Results arrive while events are processed, so the tests poll with waitUntil
 * rather than reading them straight away.
 */
#include "app/router/router.h"
#include "app/splash_screen.h"
#include "core/app_version_gate/app_version_gate.h"
#include "core/async/async_event.h"
#include "core/di/service_locator.h"
#include "features/app_version/data/app_version_repository.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace {
class FakeVersionRepository : public AppVersionRepository {
public:
    FakeVersionRepository() : AppVersionRepository(nullptr, nullptr) {}
    std::shared_ptr<const AppVersionInfo> answer;
    // Null lets getVersion answer without waiting; an event parks it until the test calls set().
    std::shared_ptr<AsyncEvent> hold;
    QCoro::Task<std::shared_ptr<const AppVersionInfo>> getVersion() override {
        // The local copy keeps the event alive while the coroutine is suspended, even if the test
        // replaces the member.
        auto gate = hold;
        if (gate) co_await gate->wait();
        auto copy = answer;  // GCC 12 moves from a member named in co_return
        co_return copy;
    }
};

class ScreenSplash : public ::testing::Test {
protected:
    void SetUp() override {
        sl.registerSingleton<AppVersionRepository>([this] { return repository; });
        router = std::make_unique<Router>(std::vector<RouteDef>{
            {"/splash", RouteDef::Kind::Root, {}, [](const RouteContext &) { return new QWidget; }},
            {"/login", RouteDef::Kind::Root, {}, [](const RouteContext &) { return new QWidget; }},
            {"/app/update", RouteDef::Kind::Root, {}, [](const RouteContext &) { return new QWidget; }},
        });
        router->go("/splash");
    }
    void TearDown() override {
        sl.reset();
        // The gate is a shared instance that outlives the fixture, so a record left in it would be
        // seen by the next test.
        AppVersionGate::instance().set(nullptr);
    }

    std::shared_ptr<FakeVersionRepository> repository = std::make_shared<FakeVersionRepository>();
    std::unique_ptr<Router> router;
};
}  // namespace

TEST_F(ScreenSplash, BuildBelowTheMinimumGoesToTheUpdatePage) {
    repository->answer = std::make_shared<const AppVersionInfo>(
        AppVersionInfo{"1.0.10", "1.0.10", std::nullopt, std::nullopt});
    SplashScreen splash(router.get());
    splash.resize(800, 600);
    splash.show();
    // Nothing of the text is visible at the start; the dots already cycle unseen.
    EXPECT_EQ(splash.textOpacity(), 0.0);
    EXPECT_EQ(splash.logoScale(), 0.0);
    EXPECT_TRUE(splash.dotsRunning());
    EXPECT_FALSE(splash.pulseRunning());
    ASSERT_TRUE(testsupport::waitUntil([&] { return router->currentLocation() == "/app/update"; }));
    // Both sides are shared pointers, so the gate must hold the very record the repository
    // returned, not an equal copy.
    EXPECT_EQ(AppVersionGate::instance().info(), repository->answer);
}

TEST_F(ScreenSplash, ClosedSplashStillFillsTheGateButDoesNotNavigate) {
    repository->hold = std::make_shared<AsyncEvent>();
    auto record = std::make_shared<const AppVersionInfo>(AppVersionInfo{"1.1", "1.0.0", std::nullopt, std::nullopt});
    repository->answer = record;
    {
        // The inner scope destroys the splash while getVersion is still parked on the event.
        SplashScreen splash(router.get());
        splash.show();
    }
    router->go("/login");
    repository->hold->set();
    // Waiting for the record first proves that the late answer was handled; otherwise the location
    // check could pass merely because nothing had happened yet.
    ASSERT_TRUE(testsupport::waitUntil([&] { return AppVersionGate::instance().info() == record; }));
    EXPECT_EQ(router->currentLocation(), "/login");
}

TEST_F(ScreenSplash, AnimationsRunInTheirOrder) {
    // The repository's answer is left null here, so the animations are checked without a version
    // record.
    SplashScreen splash(router.get());
    splash.show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return splash.logoOpacity() > 0; }));
    EXPECT_EQ(splash.textOpacity(), 0.0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return splash.pulseRunning(); }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return splash.textOpacity() >= 1.0; }));
    EXPECT_GE(splash.logoScale(), 0.99);
    EXPECT_TRUE(splash.pulseRunning());
}
