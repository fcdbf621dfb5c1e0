// The whole application offscreen against the stand-in back office on loopback: signing in on the
// sign-in page leads to the guided synchronisation run, whose page follows the twelve steps of the
// real run, leaves for the home page, and leaves the last sync on the shell's badge; signing out
// forgets the account's sync status.
#include "app/lirvane_app.h"

#include "app/app_test_support.h"
#include "app/router/router.h"
#include "core/database/daos/settings_cache_dao.h"
#include "core/sync/sync_stack.h"
#include "features/auth/data/auth_remote_source.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/sync/presentation/last_sync_badge.h"
#include "features/sync/presentation/offline_banner.h"
#include "support/backoffice_fixture.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/temp_env.h"
#include "support/wait_until.h"

#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::runTask;
using testsupport::waitUntil;

namespace {

// Runs the real application, API client, database and sync stack; the secure store and the
// connectivity gateway are the fakes in this fixture, and the server is the local one. The app
// finds its services through the locator, whose factories hand out this fixture's members, so the
// test and the app look at the same engine.
class ScreenLirvaneAppSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registrations left in the shared locator must go first, or the app could pick up
        // services of an earlier test.
        sl.reset();
        HttpClientOptions options = defaultApiClientOptions();
        options.baseUrl = QString::fromStdString(backoffice.baseUrl());
        api = std::make_shared<ApiClient>(tokens, options);
        // The repository gets the same token storage as the API client and the same database as
        // the sync stack, so what a sign-in stores is what the later requests and the run work
        // with.
        auth = std::make_shared<AuthRepository>(std::make_shared<AuthRemoteSource>(api), tokens,
                                                std::make_shared<SettingsCacheDao>(db), db);
        stack = std::make_unique<synctest::SyncStack>(api, auth, db, connectivity, std::make_shared<SystemClock>());
        sl.registerSingleton<ApiClient>([this] { return api; });
        sl.registerSingleton<ConnectivityGateway>([this] { return connectivity; });
        // These factories read the members through this when they are called, so the stack has to
        // be built before the app asks for anything and the locator emptied before the stack goes.
        sl.registerSingleton<SyncEngine>([this] { return stack->engine; });
        sl.registerSingleton<SyncSessionService>([this] { return stack->service; });
        sl.registerSingleton<PostSyncUiRefresh>([this] { return stack->postSync; });
        sl.registerSingleton<SalesRepository>([this] { return stack->sales; });
        sl.registerSingleton<CatalogRepository>([this] { return stack->catalog; });
        sl.registerSingleton<SaleReturnsRepository>([this] { return stack->returns; });
        sl.registerSingleton<CashOutflowRepository>([this] { return stack->outflows; });
        sl.registerFactory<AuthBloc>([this] { return std::make_shared<AuthBloc>(auth); });
        sl.registerSingleton<CurrentLocationCubit>([this] { return std::make_shared<CurrentLocationCubit>(stack->catalog); });
        apptest::registerRouteServices();
        // Started once the services are registered and before the test creates the window.
        stack->engine->start();
    }
    // Takes things down from user to used: pending reads end while their services still exist,
    // then the window goes, then the locator's references, then the stack, and the database is
    // closed last.
    void TearDown() override {
        apptest::settlePendingReads();
        app.reset();
        sl.reset();
        stack.reset();
        // An exception from closing is swallowed, so a failed close does not turn a passed test
        // into a failed one.
        try {
            runTask(db->close());
        } catch (...) {
        }
    }

    QString at() const { return app->router()->currentLocation(); }
    // Searches the whole window, so it reaches the shell's badge and banner as well as the current
    // page. Gives null when no child has both the name and the type.
    template <typename T = QWidget>
    T *find(const char *name) const {
        return app->findChild<T *>(QString::fromLatin1(name));
    }

    // Members are built in this order and destroyed in reverse: the environment comes first
    // because the database file lies in it, and so it also outlives the database object.
    testsupport::TempEnv env;
    testsupport::BackofficeServer backoffice;
    std::shared_ptr<TokenStorage> tokens =
        std::make_shared<TokenStorage>(std::make_shared<testsupport::InMemorySecureStore>());
    std::shared_ptr<AppDatabase> db = std::make_shared<AppDatabase>(env.file(QStringLiteral("databases")));
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    // Empty until SetUp, because the client needs the address of the running server.
    std::shared_ptr<ApiClient> api;
    std::shared_ptr<AuthRepository> auth;
    std::unique_ptr<synctest::SyncStack> stack;
    std::unique_ptr<LirvaneApp> app;
};

}  // namespace

TEST_F(ScreenLirvaneAppSyncTest, SignInRunsTheTwelveStepsOnScreenThenOpensTheHomePage) {
    // The 300 ms delay keeps the finished page up long enough to be checked before the app moves
    // to the home page.
    app = std::make_unique<LirvaneApp>(AppRouterOptions{.syncSessionLeaveDelayMs = 300});
    app->resize(1280, 800);
    app->show();
    ASSERT_TRUE(waitUntil([&] { return at() == "/login"; }, std::chrono::seconds(20))) << at().toStdString();

    // What the page shows at every state of the run: read right after the page has redrawn, by a
    // listener connected once the page is there (so after the page's own).
    QStringList subtitles;
    QStringList titles;
    // Called for each state of the service. It does nothing unless the current page has both
    // labels. Every title is kept, while a subtitle is added only when it differs from the last
    // one, so several states within one step count once, yet a step shown again after another
    // would appear twice and fail the comparison below.
    auto record = [&] {
        QWidget *page = app->router()->currentPage();
        auto *title = page ? page->findChild<QLabel *>(QStringLiteral("sync_session_title")) : nullptr;
        auto *subtitle = page ? page->findChild<QLabel *>(QStringLiteral("sync_session_subtitle")) : nullptr;
        if (!title || !subtitle) return;
        titles << title->text();
        if (subtitles.isEmpty() || subtitles.last() != subtitle->text()) subtitles << subtitle->text();
    };
    // A default-constructed connection tests as false, so the recorder is attached on the first
    // arrival at the page and not a second time, which would record every state twice.
    QMetaObject::Connection following;
    QObject::connect(app->router(), &Router::locationChanged, app.get(), [&](const QString &location) {
        if (location == "/sync-session" && !following)
            following = QObject::connect(stack->service.get(), &SyncSessionService::stateChanged, app.get(), record);
    });

    QTest::keyClicks(find<QLineEdit>("email_field"), QString::fromUtf8(testsupport::demo::kAdmin));
    // The password is asked of the server, so it matches the account it was started with. Return
    // in this field submits the form.
    QTest::keyClicks(find<QLineEdit>("password_field"),
                     QString::fromStdString(backoffice.password(testsupport::demo::kAdmin)));
    QTest::keyClick(find<QLineEdit>("password_field"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return at() == "/sync-session"; }, std::chrono::seconds(20))) << at().toStdString();
    // A recorded title also guarantees a recorded subtitle, since the first one is added
    // unconditionally; last() below relies on that.
    ASSERT_TRUE(waitUntil([&] { return titles.contains("¡Listo!"); }, std::chrono::seconds(60)))
        << titles.join(" | ").toStdString();
    EXPECT_EQ(at(), "/sync-session");  // still on show for the leave delay
    QStringList labels;
    for (SyncStep step : kSyncSteps) labels << syncStepLabel(step);
    // The last subtitle is the summary with the time taken, so it is cut off: twelve step labels
    // and the summary make 13 entries, and the first 12 must equal the labels in the order of
    // kSyncSteps.
    QStringList seen = subtitles.mid(0, subtitles.size() - 1);
    EXPECT_EQ(seen, labels) << subtitles.join(" | ").toStdString();
    EXPECT_TRUE(subtitles.last().startsWith("Tomó ")) << subtitles.last().toStdString();
    ASSERT_TRUE(waitUntil([&] { return at() == "/sales"; }, std::chrono::seconds(20))) << at().toStdString();

    // The run left its checkpoints, the account's preference and the engine's last sync time.
    for (const char *key : {"catalog", "inventory", "sales", "sale_returns"})
        EXPECT_TRUE(runTask(stack->checkpoints->getLastSyncedAt(QString::fromLatin1(key))).has_value()) << key;
    QSettings settings;
    EXPECT_FALSE(settings.value(QStringLiteral("org_1/sync_session_last_success_iso")).toString().isEmpty());
    // Must hold a value here, or the check after signing out that it is gone would prove nothing.
    ASSERT_TRUE(stack->engine->lastSync().has_value());
    // The shell: no banner while online with nothing waiting; the badge says it was just now.
    ASSERT_TRUE(waitUntil([&] { return find<LastSyncBadge>("last_sync_badge") != nullptr; }));
    EXPECT_EQ(find<LastSyncBadge>("last_sync_badge")->text(), "<1min");
    EXPECT_EQ(find<LastSyncBadge>("last_sync_badge")->color(), QColor::fromRgba(LastSyncBadge::kGreen));
    auto *banner = find<OfflineBanner>("offline_banner");
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisible());
    // Checked without waiting, so the banner and the badge have to change within the call itself,
    // not on a later pass of the event loop.
    connectivity->setOnline(false);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(find<LastSyncBadge>("last_sync_badge")->color(), QColor::fromRgba(LastSyncBadge::kRed));
    connectivity->setOnline(true);

    // Signing out: the engine no longer shows this account's last sync.
    app->authBloc()->add(AuthLogoutRequested{});
    ASSERT_TRUE(waitUntil([&] { return at() == "/login"; }, std::chrono::seconds(20))) << at().toStdString();
    // The same engine object is still running; signing out has to clear its last sync and return
    // its status to idle with zero counts.
    EXPECT_FALSE(stack->engine->lastSync().has_value());
    EXPECT_EQ(stack->engine->status(), SyncStatus(SyncIdle{0, 0, 0}));
}
