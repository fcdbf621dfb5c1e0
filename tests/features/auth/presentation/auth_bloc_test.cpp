/*
 * Feeds events to AuthBloc over a fake repository and checks the states it passes through, the
 * permissions that follow from them and the repository calls made. The fixture records the state
 * at each change, so tests can check the order and number of changes and not just the final one.
 * Events are handled asynchronously: a test adds an event, waits for a state or call count, then
 * checks.
 */
#include "features/auth/presentation/auth_bloc.h"

#include "core/async/async_event.h"
#include "core/di/service_locator.h"
#include "features/auth/fake_auth_repository.h"
#include "features/sync/sync_test_doubles.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace {
// Members are initialised in the order declared, so the repository has to stand before the bloc
// that receives it.
class AuthBlocTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Connected before a test adds its first event. The initial state is therefore never in
        // the list: seen[0] is the first change.
        QObject::connect(&bloc, &StateHolderBase::stateChanged, [this] { seen.push_back(bloc.state()); });
    }

    std::shared_ptr<FakeAuthRepository> repo = std::make_shared<FakeAuthRepository>();
    AuthBloc bloc{repo};
    std::vector<AuthState> seen;
};
}  // namespace

TEST_F(AuthBlocTest, CheckWithoutStoredSignInEndsSignedOut) {
    EXPECT_TRUE(bloc.state().is<AuthInitial>());
    bloc.add(AuthCheckRequested{});
    // The fake has no stored user, so the check gives two changes: loading, then signed out
    // without a message.
    ASSERT_TRUE(testsupport::waitUntil([&] { return seen.size() == 2; }));
    EXPECT_TRUE(seen[0].is<AuthLoading>());
    EXPECT_EQ(seen[1], AuthState(Unauthenticated{}));
}

TEST_F(AuthBlocTest, CheckRestoresTheUserAndPermissionsFollowIt) {
    repo->restoreResult = userWith({113});
    // The hold stops the restore halfway, which makes the loading state observable; permissions
    // must still be refused there, although the user to restore is already scripted.
    repo->hold = std::make_shared<AsyncEvent>();
    EXPECT_FALSE(bloc.hasPermission("sale.read"));  // AuthInitial
    bloc.add(AuthCheckRequested{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return bloc.state().is<AuthLoading>(); }));
    EXPECT_FALSE(bloc.hasPermission("sale.read"));
    repo->hold->set();
    ASSERT_TRUE(testsupport::waitUntil([&] { return bloc.state().is<Authenticated>(); }));
    EXPECT_TRUE(bloc.hasPermission("sale.read"));
    EXPECT_FALSE(bloc.hasPermission("sale.create"));
    EXPECT_EQ(bloc.currentUser(), userWith({113}));
}

TEST_F(AuthBlocTest, AdministratorHoldsEveryCode) {
    // Permission id 1 stands for all codes, including one that no catalogue lists.
    repo->restoreResult = userWith({1});
    bloc.add(AuthCheckRequested{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return bloc.state().is<Authenticated>(); }));
    EXPECT_TRUE(bloc.hasPermission("sale.create"));
    EXPECT_TRUE(bloc.hasPermission("not.in.catalogue"));
}

TEST_F(AuthBlocTest, ExpiryAlwaysCarriesTheFixedMessageAndRepeatsEmitNothing) {
    bloc.add(AuthSessionExpired{QStringLiteral("otro texto")});
    // Both conditions are awaited because clearing the local session and publishing the state need
    // not finish together.
    ASSERT_TRUE(testsupport::waitUntil([&] { return repo->clearCalls == 1 && !seen.empty(); }));
    // The text carried by the event, "otro texto", is dropped in favour of the fixed message.
    EXPECT_EQ(bloc.state(), AuthState(Unauthenticated{AuthBloc::kSessionExpiredMessage}));
    // A repeated expiry clears the local session again, but the state equals the current one, so
    // no change is recorded and the list stays at one entry.
    bloc.add(AuthSessionExpired{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return repo->clearCalls == 2; }));
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(AuthBlocTest, FailedSignInsAreEachShown) {
    bloc.add(AuthLoginRequested{"a@b.c", "x"});
    ASSERT_TRUE(testsupport::waitUntil([&] { return seen.size() == 2; }));
    bloc.add(AuthLoginRequested{"a@b.c", "x"});
    // Two failures give four changes: loading, failed, loading, failed. The loading state in
    // between is what lets the same message be announced twice.
    ASSERT_TRUE(testsupport::waitUntil([&] { return seen.size() == 4; }));
    EXPECT_EQ(seen[1], AuthState(Unauthenticated{QStringLiteral("Credenciales inválidas")}));
    EXPECT_EQ(seen[3], seen[1]);
    EXPECT_TRUE(seen[2].is<AuthLoading>());
}

TEST_F(AuthBlocTest, SignOutSkipsLoadingAndOrganisationRefreshNeedsASignedInUser) {
    // Signed out, the organisation refresh asks nothing and changes nothing.
    bloc.add(AuthOrganizationMetadataRequested{});
    // Gives the event a turn to be handled; without it the zero count would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(repo->organizationCalls, 0);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(bloc.state().is<AuthInitial>());

    repo->loginResult = userWith({114});
    bloc.add(AuthLoginRequested{"a@b.c", "x"});
    ASSERT_TRUE(testsupport::waitUntil([&] { return bloc.state().is<Authenticated>(); }));
    // Signed in, it asks the repository once.
    bloc.add(AuthOrganizationMetadataRequested{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return repo->organizationCalls == 1; }));
    // Forgets the sign-in's changes, so the list compared below holds just what sign-out produced:
    // one state, with no loading before it.
    seen.clear();
    bloc.add(AuthLogoutRequested{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<AuthState>{AuthState(Unauthenticated{})});
    EXPECT_EQ(repo->logoutCalls, 1);
}

// Sign-out is the repository's sign-out and nothing more: the till's queued work stays on the till
// for whoever signs in next and is never sent on the way out, so a back office that does not answer
// never holds the sign-out.
TEST(AuthBlocSignOut, SendsNoQueuedWorkOnTheWayOut) {
    // Counts attempts to send the queue instead of sending; the count must stay at zero.
    class Engine : public synctest::FakeSyncEngine {
    public:
        QCoro::Task<> syncNow() override {
            ++drains;
            co_return;
        }
    };
    // The locator is shared by the whole process. It is emptied before registering the engine and
    // again at the end, so this engine does not reach other tests.
    sl.reset();
    auto engine = std::make_shared<Engine>();
    // The factory hands out the same object the test holds; otherwise its counter would say
    // nothing about what the bloc used.
    sl.registerSingleton<SyncEngine>([engine] { return engine; });
    auto repo = std::make_shared<FakeAuthRepository>();
    AuthBloc bloc{repo};
    repo->loginResult = userWith({114});
    bloc.add(AuthLoginRequested{"a@b.c", "x"});
    ASSERT_TRUE(testsupport::waitUntil([&] { return bloc.state().is<Authenticated>(); }));

    bloc.add(AuthLogoutRequested{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return bloc.state().is<Unauthenticated>(); }));
    EXPECT_EQ(repo->logoutCalls, 1);
    EXPECT_EQ(engine->drains, 0);
    sl.reset();
}
