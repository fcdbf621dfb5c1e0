// The synchronisation page in its states, the offline banner's rows and the last-sync badge's ages,
// grabbed to pictures so the look can be checked by eye (the pictures go to $LIRVANE_SCREENSHOT_DIR
// or the temporary folder).
#include "features/sync/presentation/last_sync_badge.h"
#include "features/sync/presentation/offline_banner.h"
#include "features/sync/presentation/sync_session_screen.h"

#include "app/router/router.h"
#include "app/theme/app_theme.h"
#include "core/di/service_locator.h"
#include "features/sync/sync_test_doubles.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/wait_until.h"

#include <QDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using synctest::stepsDoneUpTo;

namespace {

QString shotPath(const QString &name) {
    const QString dir = qEnvironmentVariableIsSet("LIRVANE_SCREENSHOT_DIR")
                            ? qEnvironmentVariable("LIRVANE_SCREENSHOT_DIR")
                            : QDir::tempPath();
    return QDir(dir).filePath(name);
}

class ScreenSyncGallery : public ::testing::Test {
protected:
    void SetUp() override {
        AppTheme::install(*qApp);
        sl.reset();
        sl.registerSingleton<SyncSessionService>([this] { return session; });
        sl.registerSingleton<ConnectivityGateway>([this] { return connectivity; });
        sl.registerSingleton<SyncEngine>([this] { return engine; });
    }
    void TearDown() override {
        sl.reset();
        qApp->setStyleSheet(QString());
    }

    std::shared_ptr<synctest::ScriptedSyncSession> session = std::make_shared<synctest::ScriptedSyncSession>();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<synctest::FakeSyncEngine> engine = std::make_shared<synctest::FakeSyncEngine>();
};

}  // namespace

TEST_F(ScreenSyncGallery, RendersTheRunPageInItsStates) {
    Router router(std::vector<RouteDef>{
        {"/sales", RouteDef::Kind::Root, {}, [](const RouteContext &) { return new QWidget; }},
        {"/sync-session", RouteDef::Kind::Root, {}, [](const RouteContext &ctx) {
             return new SyncSessionScreen(QStringLiteral("/sales"), QStringLiteral("/sales"), ctx.router, 600000);
         }},
    });
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router.view());
    window.resize(1280, 1000);
    window.show();
    router.go(QStringLiteral("/sync-session"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return session->runs == 1; }));

    QList<SyncStepStatus> partial = stepsDoneUpTo(12);
    partial[9] = partial[9].copyWith(StepResult::failed,
                                     QStringLiteral("ApiException(500): Error del servidor al leer los retiros de caja "
                                                    "de la tienda; se intentará en la próxima sincronización"));
    const std::pair<const char *, SyncSessionState> states[] = {
        {"running", SyncSessionRunning{stepsDoneUpTo(5), 5}},
        {"success", SyncSessionSuccess{stepsDoneUpTo(12), std::chrono::milliseconds(1400), 1, 2}},
        {"partial", SyncSessionSuccess{partial, std::chrono::milliseconds(6100), 0}},
        {"offline", SyncSessionFailed{stepsDoneUpTo(1, StepResult::failed, QStringLiteral("Sin conexión")),
                                      QStringLiteral("No hay conexión a internet. Conéctate e intenta de nuevo."),
                                      false}},
    };
    for (const auto &[name, state] : states) {
        session->emitNext(state);
        QTest::qWait(50);
        EXPECT_TRUE(window.grab().save(shotPath(QStringLiteral("lirvane-sync-session-%1.png").arg(name))));
    }
    // Narrow window: the column shrinks, long messages wrap to two lines.
    window.resize(420, 900);
    QTest::qWait(50);
    EXPECT_TRUE(window.grab().save(shotPath(QStringLiteral("lirvane-sync-session-narrow.png"))));
}

TEST_F(ScreenSyncGallery, RendersTheBannerRowsAndTheBadgeAges) {
    auto clock = std::make_shared<testsupport::FakeClock>(QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC));
    QWidget window;
    window.setProperty("role", "page");
    auto *layout = new QVBoxLayout(&window);
    layout->setSpacing(12);
    const QList<SyncStatus> statuses = {SyncInProgress{4, 1}, SyncCompleted{3},
                                        SyncError{QStringLiteral("ApiException(500): Error del servidor"), 0},
                                        SyncIdle{3, 2, 0}, SyncIdle{3, 0, 1}, SyncIdle{3, 0, 0}};
    BlockedSyncEntry blocked;
    blocked.lastError = QStringLiteral("Sin stock suficiente de «Arroz 1 kg» en la tienda");
    engine->blocked = {blocked};
    QList<OfflineBanner *> banners;
    for (int i = 0; i < statuses.size() + 1; ++i) {
        auto *banner = new OfflineBanner(&window);
        banners << banner;
        layout->addWidget(banner);
    }
    auto *badges = new QHBoxLayout;
    QList<LastSyncBadge *> badgeList;
    for (int minutes : {0, 3, 45, 61, 120, 24 * 60, -1}) {
        auto *badge = new LastSyncBadge(&window, clock);
        badge->setProperty("minutes", minutes);
        badgeList << badge;
        badges->addWidget(badge);
    }
    badges->addStretch();
    layout->addLayout(badges);
    layout->addStretch();
    window.resize(900, 560);
    window.show();
    QApplication::processEvents();
    // Every banner follows the same engine: each is given its own row by a status set just for it.
    for (int i = 0; i < banners.size(); ++i) {
        if (i == 0) {
            connectivity->setOnline(false);
        } else {
            connectivity->setOnline(true);
            engine->setStatus(statuses[i - 1]);
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return banners[i]->isVisible(); }));
        QApplication::processEvents();
        QPixmap row = banners[i]->grab();
        EXPECT_TRUE(row.save(shotPath(QStringLiteral("lirvane-offline-banner-%1.png").arg(i))));
    }
    for (LastSyncBadge *badge : badgeList) {
        const int minutes = badge->property("minutes").toInt();
        if (minutes >= 0) engine->setLastSync(clock->nowUtc().addSecs(-minutes * 60 - 59 * (minutes == 0)));
        else engine->setLastSync(std::nullopt);
        QApplication::processEvents();
        EXPECT_TRUE(badge->grab().save(shotPath(QStringLiteral("lirvane-last-sync-badge-%1.png").arg(minutes))));
    }
}
