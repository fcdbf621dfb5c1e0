// The offline banner and the last-sync badge over an engine and a connectivity source that the
// test drives: the banner's table with its retry links, the badge's age, colour and tap.
#include "features/sync/presentation/last_sync_badge.h"
#include "features/sync/presentation/offline_banner.h"

#include "app/router/app_router.h"
#include "app/router/router.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/di/service_locator.h"
#include "core/sync/sync_entry_text.h"
#include "features/sync/presentation/sync_session_screen.h"
#include "features/sync/sync_test_doubles.h"
#include "shared/widgets/line_clamp_label.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"
#include "support/wait_until.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using synctest::FakeSyncEngine;
using testsupport::runTask;
using testsupport::waitUntil;
using Kind = OfflineBannerView::Kind;

namespace {

// Fixture that puts a fake engine and a fake connectivity source into the service locator, where
// widgets built afterwards find them. A test changes a fake through setStatus(), setLastSync() or
// setOnline() and reads the widget right after the call, since those updates arrive synchronously;
// only reasons loaded from entries and page changes need waitUntil().
class SyncIndicatorsTest : public ::testing::Test {
protected:
    // Must run before a widget is built. The factories capture this and hand out the fixture's own
    // members, so test and widget share the same fake and its counters can be read after a click.
    void SetUp() override {
        sl.reset();
        sl.registerSingleton<ConnectivityGateway>([this] { return connectivity; });
        sl.registerSingleton<SyncEngine>([this] { return engine; });
    }
    // Widgets go first, while the fakes they listen to are still registered. The locator is
    // emptied last but still before the fixture dies, because its factories capture this. A test
    // that never made a window deletes a null pointer, which does nothing.
    void TearDown() override {
        router.reset();
        delete window;
        sl.reset();
    }

    // Call it once per test, since window holds one widget and TearDown deletes just that one. The
    // window is really shown because isVisible() is false for a child of a hidden parent; only
    // then does it reflect the banner's own decision. The stretch takes the spare height.
    OfflineBanner *showBanner() {
        window = new QWidget;
        auto *layout = new QVBoxLayout(window);
        auto *banner = new OfflineBanner(window);
        layout->addWidget(banner);
        layout->addStretch();
        window->resize(800, 300);
        window->show();
        return banner;
    }
    // Reads the label's full text, so the comparisons cover the whole sentence and not what fits
    // in the 800 pixels.
    static QString shownText(OfflineBanner *banner) {
        return banner->findChild<LineClampLabel *>(QStringLiteral("offline_banner_text"))->fullText();
    }
    // Finds a link by object name, and gives null when the banner has no child of that name. A
    // hidden link is still found, so visibility is checked separately.
    static QPushButton *link(OfflineBanner *banner, const char *name) {
        return banner->findChild<QPushButton *>(QString::fromLatin1(name));
    }

    // Starts online, so a fresh banner over an idle engine has nothing to show.
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<FakeSyncEngine> engine = std::make_shared<FakeSyncEngine>();
    // Owned here through a raw pointer. A test that deletes it early must set it back to null, or
    // TearDown would delete it twice.
    QWidget *window = nullptr;
    // Filled only by the badge test; the banner tests need no routes.
    std::unique_ptr<Router> router;
};

}  // namespace

// Checks viewFor() alone, without widgets or the locator: connectivity, status and reason go in,
// and text, colour and links come out.
TEST(OfflineBannerRows, FirstMatchingRowOfTheTable) {
    const QString serverError = QStringLiteral("ApiException(500): Error del servidor");
    // One input pair with the view expected for it. The two flags say which retry link is offered;
    // no row expects both.
    struct Case {
        bool online;
        SyncStatus status;
        Kind kind;
        QString text;
        QRgb background;
        bool retrySync;
        bool retryBlocked;
    };
    // SyncIdle reads as waiting, failed, blocked and, fourth, refused but still retried. The
    // fourth is part of the first: {5, 0, 0, 2} gives 2 not uploaded and 5 - 2 = 3 pending, while
    // {2, 0, 0, 2} leaves 0 and drops the pending clause. The rows also fix the precedence:
    // offline hides an error, failed hides blocked ({3, 2, 1} never mentions the blocked one), and
    // blocked comes before pending.
    const Case cases[] = {
        {true, SyncIdle{0, 0, 0}, Kind::none, "", 0, false, false},
        {false, SyncIdle{0, 0, 0}, Kind::offline, "Sin conexión — los cambios se guardarán localmente",
         OfflineBanner::kAmber, false, false},
        {false, SyncError{serverError, 1}, Kind::offline, "Sin conexión — los cambios se guardarán localmente",
         OfflineBanner::kAmber, false, false},
        {true, SyncInProgress{0, 0}, Kind::syncing, "Sincronizando…", OfflineBanner::kTeal, false, false},
        {true, SyncInProgress{4, 1}, Kind::progress, "Subiendo cambios 1 de 4…", OfflineBanner::kTeal, false, false},
        {true, SyncCompleted{3}, Kind::completed, "Sincronización completa (3)", OfflineBanner::kGreen, false, false},
        // Kept in its log form, it reads without the class name and status code.
        {true, SyncError{serverError, 0}, Kind::error, "Error de sincronización: Error del servidor", OfflineBanner::kRed,
         true, false},
        {true, SyncError{"", 0}, Kind::error, "Error de sincronización", OfflineBanner::kRed, true, false},
        // What waits untried beside them is counted too: the figures are the whole queue's.
        {true, SyncIdle{3, 2, 1}, Kind::failed,
         "2 cambios no se subieron (sin stock) y 3 cambios pendientes. Usa «Sincronizar datos» o Reintentar.",
         OfflineBanner::kRed, true, false},
        {true, SyncIdle{5, 0, 0, 2}, Kind::failed,
         "2 cambios no se subieron (sin stock) y 3 cambios pendientes. Usa «Sincronizar datos» o Reintentar.",
         OfflineBanner::kRed, true, false},
        {true, SyncIdle{2, 0, 0, 2}, Kind::failed,
         "2 cambios no se subieron (sin stock). Usa «Sincronizar datos» o Reintentar.", OfflineBanner::kRed, true,
         false},
        {true, SyncIdle{3, 0, 1}, Kind::blocked, "1 cambio bloqueado necesita revisión: sin stock. 3 cambios pendientes.",
         OfflineBanner::kRed, false, true},
        {true, SyncIdle{0, 0, 1}, Kind::blocked, "1 cambio bloqueado necesita revisión: sin stock",
         OfflineBanner::kRed, false, true},
        {true, SyncIdle{3, 0, 0}, Kind::pending, "3 cambios pendientes — pulsa «Sincronizar datos» para subirlos",
         OfflineBanner::kAmber, false, false},
    };
    for (const Case &c : cases) {
        // Each row gets the same reason, so the table also shows which kinds use it: failed puts
        // it in parentheses, blocked after a colon, and the others ignore it.
        const OfflineBannerView view = OfflineBanner::viewFor(c.online, c.status, QStringLiteral("sin stock"));
        // The checks below are shared by the whole table; the trace tells which row failed.
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(view.kind, c.kind);
        EXPECT_EQ(view.text, c.text);
        EXPECT_EQ(view.background, c.background);
        EXPECT_EQ(view.retrySync, c.retrySync);
        EXPECT_EQ(view.retryBlocked, c.retryBlocked);
    }
    // One of four done is 0.25, which a double holds exactly, so plain equality is enough.
    EXPECT_EQ(OfflineBanner::viewFor(true, SyncInProgress{4, 1}).progress, 0.25);
    // Without a reason the blocked text ends at the verb, with no colon left hanging.
    EXPECT_EQ(OfflineBanner::viewFor(true, SyncIdle{0, 0, 2}).text, "2 cambios bloqueados necesitan revisión");
    // One of each reads in the singular.
    EXPECT_EQ(OfflineBanner::viewFor(true, SyncIdle{1, 0, 0}).text,
              "1 cambio pendiente — pulsa «Sincronizar datos» para subirlo");
    // Without a reason the failed text has no empty parentheses either.
    EXPECT_EQ(OfflineBanner::viewFor(true, SyncIdle{0, 1, 0}).text,
              "1 cambio no se subió. Usa «Sincronizar datos» o Reintentar.");
    EXPECT_EQ(OfflineBanner::viewFor(true, SyncIdle{0, 2, 0}).text,
              "2 cambios no se subieron. Usa «Sincronizar datos» o Reintentar.");
    // In the wide form the side menu has no «Sincronizar datos»: the hints name the header's
    // indicator, which opens the synchronisation there.
    using Control = OfflineBanner::SyncControl;
    // The empty third argument is the missing reason; it is spelled out only to reach the control
    // after it.
    EXPECT_EQ(OfflineBanner::viewFor(true, SyncIdle{1, 0, 0}, {}, Control::headerIndicator).text,
              "1 cambio pendiente — pulsa el indicador de sincronización, arriba a la derecha, para subirlo");
    EXPECT_EQ(OfflineBanner::viewFor(true, SyncIdle{3, 0, 0}, {}, Control::headerIndicator).text,
              "3 cambios pendientes — pulsa el indicador de sincronización, arriba a la derecha, para subirlos");
    EXPECT_EQ(OfflineBanner::viewFor(true, SyncIdle{0, 2, 0}, QStringLiteral("sin stock"), Control::headerIndicator).text,
              "2 cambios no se subieron (sin stock). Usa el indicador de sincronización, arriba a la derecha, o "
              "Reintentar.");
    EXPECT_EQ(OfflineBanner::viewFor(false, SyncIdle{}).icon, AppIcon::cloudOff);
    EXPECT_FALSE(OfflineBanner::viewFor(true, SyncInProgress{4, 1}).icon.has_value());  // the spinner
}

// Walks one banner through successive statuses. The fake engine counts the calls it receives,
// which shows which request each click made.
TEST_F(SyncIndicatorsTest, BannerFollowsConnectivityAndTheEngineAndItsLinksRetry) {
    OfflineBanner *banner = showBanner();
    EXPECT_FALSE(banner->isVisible());

    connectivity->setOnline(false);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(shownText(banner), "Sin conexión — los cambios se guardarán localmente");
    // Exactly one: building the banner added no refresh of its own.
    EXPECT_EQ(engine->refreshes, 1);  // a connectivity change asks for the counts again
    connectivity->setOnline(true);
    EXPECT_FALSE(banner->isVisible());

    // Failed entries: the link resets them and drains.
    engine->setStatus(SyncIdle{3, 2, 0});
    // Asserted rather than expected, because the click below makes sense only on a visible link.
    ASSERT_TRUE(link(banner, "offline_banner_retry_sync")->isVisible());
    EXPECT_FALSE(link(banner, "offline_banner_retry_blocked")->isVisible());
    QTest::mouseClick(link(banner, "offline_banner_retry_sync"), Qt::LeftButton);
    EXPECT_EQ(engine->failedRetries, 1);
    // The banner makes a single request, the retry of failed entries, and does not ask for a drain
    // on top of it.
    EXPECT_EQ(engine->drains, 0);

    // A failed drain: the link drains without a reset.
    engine->setStatus(SyncError{QStringLiteral("ApiException(500): Error del servidor"), 0});
    // An error kept in its log form reads without the class name and status code.
    EXPECT_EQ(shownText(banner), "Error de sincronización: Error del servidor");
    // The same button as before; the status showing at the time of the click decides which request
    // it sends.
    QTest::mouseClick(link(banner, "offline_banner_retry_sync"), Qt::LeftButton);
    EXPECT_EQ(engine->drains, 1);
    EXPECT_EQ(engine->failedRetries, 1);

    engine->setStatus(SyncInProgress{4, 1});
    auto *bar = banner->findChild<QProgressBar *>(QStringLiteral("offline_banner_progress"));
    ASSERT_TRUE(bar->isVisible());
    // Measured as a share of the bar's range, so the check holds whatever minimum and maximum the
    // bar uses. The casts come before the division, which in integers would give 0.
    EXPECT_DOUBLE_EQ(double(bar->value() - bar->minimum()) / double(bar->maximum() - bar->minimum()), 0.25);
    EXPECT_FALSE(link(banner, "offline_banner_retry_sync")->isVisible());
    EXPECT_EQ(shownText(banner), "Subiendo cambios 1 de 4…");

    engine->setStatus(SyncIdle{3, 0, 0});
    EXPECT_FALSE(bar->isVisible());
    // Pending changes alone offer no retry link; their text points to the synchronisation control
    // instead.
    EXPECT_FALSE(link(banner, "offline_banner_retry_sync")->isVisible());
}

// Every row of the table shows as soon as its status arrives, routine ones too: a drain, its
// result and pending changes; and the banner takes no room again once nothing is waiting.
TEST_F(SyncIndicatorsTest, EveryRowShowsAsSoonAsItsStatusArrives) {
    OfflineBanner *banner = showBanner();
    // A status and how its text begins. The pending row stops after the count, so it does not
    // depend on which control the hint names.
    struct Case {
        SyncStatus status;
        const char *textStart;
    };
    const Case cases[] = {
        {SyncInProgress{0, 0}, "Sincronizando…"},
        {SyncInProgress{4, 1}, "Subiendo cambios 1 de 4…"},
        {SyncCompleted{4}, "Sincronización completa (4)"},
        {SyncIdle{2, 0, 0}, "2 cambios "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.textStart);
        engine->setStatus(c.status);
        EXPECT_TRUE(banner->isVisible());
        EXPECT_TRUE(shownText(banner).startsWith(QString::fromUtf8(c.textStart))) << shownText(banner).toStdString();
        // Going back to an empty queue after each row checks the hiding, and makes the next row
        // appear from a hidden banner.
        engine->setStatus(SyncIdle{0, 0, 0});
        EXPECT_FALSE(banner->isVisible());
    }
}

TEST_F(SyncIndicatorsTest, BlockedEntriesShowTheNewestReasonAndAllOfThemInTheTooltip) {
    // Listed newest first, 12 before 7. The banner takes its one reason from the first entry and
    // keeps this order in the tooltip.
    engine->blocked = {
        {12, "sale", "v-2", QStringLiteral("ApiException(400): Stock insuficiente para Café"), QDateTime()},
        {7, "sale", "v-1", QStringLiteral("ApiException(400): Stock insuficiente para Pan"), QDateTime()},
    };
    // Set before the banner exists, so the banner has to read the current status when built and
    // not just react to later changes.
    engine->setStatus(SyncIdle{0, 0, 2});
    OfflineBanner *banner = showBanner();
    ASSERT_TRUE(banner->isVisible());
    // The row is visible at once, but the reasons are fetched separately and join the text later,
    // hence the wait.
    ASSERT_TRUE(waitUntil([&] { return shownText(banner).contains("Café"); })) << shownText(banner).toStdString();
    EXPECT_EQ(shownText(banner),
              "2 cambios bloqueados necesitan revisión: Stock insuficiente para Café");
    EXPECT_EQ(banner->toolTip(), "Stock insuficiente para Café\n"
                                 "Stock insuficiente para Pan");
    QTest::mouseClick(link(banner, "offline_banner_retry_blocked"), Qt::LeftButton);
    EXPECT_EQ(engine->blockedRetries, 1);
    // Both counters are zero if their sum is: the blocked link sends neither a drain nor a retry
    // of failed entries.
    EXPECT_EQ(engine->drains + engine->failedRetries, 0);
    // Failed entries come first.
    engine->setStatus(SyncIdle{0, 1, 2});
    EXPECT_EQ(banner->view().kind, Kind::failed);
    // The blocked reasons must not stay behind under a row that speaks of failed entries.
    EXPECT_TRUE(banner->toolTip().isEmpty());
}

// An entry the server refuses for good (a sale with a 400) ends failed: the banner says which one
// it is and why, not only how many.
TEST_F(SyncIndicatorsTest, FailedEntriesNameTheNewestOneAndItsReason) {
    testsupport::TenantDb tenant;
    auto queue = std::make_shared<SyncQueueDao>(tenant.db());
    // The factory holds its own reference to the DAO, so the locator keeps it alive until reset.
    sl.registerSingleton<SyncQueueDao>([queue] { return queue; });
    // A sale the server has not numbered yet is named by the first six characters of its id in
    // capitals: 0a1b2c3d-... becomes PROVISIONAL-0A1B2C.
    const QString sale = QStringLiteral("0a1b2c3d-0000-4000-8000-000000000001");
    const qint64 older = runTask(queue->enqueue(QStringLiteral("local_r"), QStringLiteral("sale_return"),
                                                SyncOperation::create, QJsonObject{}));
    const qint64 newer = runTask(queue->enqueue(sale, QStringLiteral("sale"), SyncOperation::create, QJsonObject{}));
    // Using up the allowed attempts is what makes an entry failed; the error of the last attempt
    // stays as its reason.
    for (const auto &[id, error] : {std::pair{older, QStringLiteral("ApiException(400): Venta no encontrada.")},
                                    std::pair{newer, QStringLiteral("ApiException(422): Producto inactivo")}})
        for (int i = 0; i < SyncQueueDao::kMaxAttempts; ++i) runTask(queue->incrementAttempts(id, error));
    engine->setStatus(SyncIdle{0, 2, 0});
    OfflineBanner *banner = showBanner();
    ASSERT_TRUE(waitUntil([&] { return shownText(banner).contains("PROVISIONAL"); })) << shownText(banner).toStdString();
    EXPECT_EQ(shownText(banner), "2 cambios no se subieron (venta PROVISIONAL-0A1B2C: Producto "
                                 "inactivo). Usa «Sincronizar datos» o Reintentar.");
    // Newest first, one entry per line. The return's local id is no use to a reader, so only its
    // type is named. Here the reason keeps its full stop, as no sentence follows it.
    EXPECT_EQ(banner->toolTip(), "venta PROVISIONAL-0A1B2C: Producto inactivo\n"
                                 "devolución: Venta no encontrada.");
    QTest::mouseClick(link(banner, "offline_banner_retry_sync"), Qt::LeftButton);
    EXPECT_EQ(engine->failedRetries, 1);
    // Nothing failed any more: the reasons go with the row.
    engine->setStatus(SyncIdle{1, 0, 0});
    EXPECT_EQ(banner->view().kind, Kind::pending);
    EXPECT_TRUE(banner->toolTip().isEmpty());
    // An id that is already a server number is shown as it is.
    EXPECT_EQ(OfflineBanner::entryName(QStringLiteral("sale"), QStringLiteral("812")), "venta 812");

    // Refused once and still retried (as read after a restart): not "pending", but named with its
    // reason; the one that waits untried beside it is counted as pending.
    runTask(tenant.db()->run([](Db &d) { d.exec(QStringLiteral("DELETE FROM sync_queue")); }));
    const qint64 refused = runTask(queue->enqueue(sale, QStringLiteral("sale"), SyncOperation::create, QJsonObject{}));
    // A single attempt, so the entry is refused but not yet failed.
    runTask(queue->incrementAttempts(refused, QStringLiteral("items: Producto 999999 no encontrado.")));
    // One waiting and that same one refused: 1 - 1 = 0 are left as pending, so the text has no
    // pending clause.
    engine->setStatus(SyncIdle{1, 0, 0, 1});
    ASSERT_TRUE(waitUntil([&] { return shownText(banner).contains("999999"); })) << shownText(banner).toStdString();
    // The reason's own full stop gives way to the one after the parenthesis.
    EXPECT_EQ(shownText(banner), "1 cambio no se subió (venta PROVISIONAL-0A1B2C: items: Producto 999999 no "
                                 "encontrado). Usa «Sincronizar datos» o Reintentar.");
    EXPECT_EQ(banner->view().kind, Kind::failed);
    // Left unsent by a server that did not answer.
    runTask(tenant.db()->run([](Db &d) { d.exec(QStringLiteral("DELETE FROM sync_queue")); }));
    const qint64 unanswered = runTask(queue->enqueue(sale, QStringLiteral("sale"), SyncOperation::create, QJsonObject{}));
    runTask(queue->incrementAttempts(unanswered, QString::fromUtf8(kSyncNoAnswerText)));
    // Two waiting with one refused leaves 2 - 1 = 1 pending. That second change exists only in the
    // count; the queue holds one row.
    engine->setStatus(SyncIdle{2, 0, 0, 1});
    // Waits for a word of the new reason, because the sale's name was already in the previous
    // text.
    ASSERT_TRUE(waitUntil([&] { return shownText(banner).contains("Verifica"); })) << shownText(banner).toStdString();
    // Only the reason's last full stop is dropped; the one between its two sentences stays.
    EXPECT_EQ(shownText(banner), "1 cambio no se subió (venta PROVISIONAL-0A1B2C: El servidor no respondió. "
                                 "Verifica tu conexión) y 1 cambio pendiente. Usa «Sincronizar datos» o Reintentar.");
    // A reason closed otherwise keeps its own sign.
    for (const char *reason : {"¿Sin stock?", "Sin stock…", "Sin stock..."})
        EXPECT_EQ(OfflineBanner::viewFor(true, SyncIdle{0, 1, 0}, QString::fromUtf8(reason)).text,
                  QStringLiteral("1 cambio no se subió (%1). Usa «Sincronizar datos» o Reintentar.")
                      .arg(QString::fromUtf8(reason)));
    // Gone before the tenant file they read.
    delete window;
    // TearDown deletes window again, so it must be null by then.
    window = nullptr;
    // Drops the locator's hold on the DAO while the tenant file is still open; tenant is a local
    // and is gone before TearDown runs.
    sl.reset();
}

// Checks the badge's static functions with a fixed now, so ages are exact and no clock is
// involved.
TEST(LastSyncBadgeTexts, AgeLabelColourAndTooltip) {
    const QDateTime now(QDate(2025, 3, 5), QTime(9, 7, 30), Qt::UTC);
    struct Case {
        qint64 secondsAgo;
        const char *label;
        QRgb color;
    };
    // Ages are cut to whole minutes before they are judged: 179 s is 2min and still green, 180 s
    // is 3min and grey. Likewise 60 min 59 s counts as 60 and stays amber, while 61 min turns red.
    // From 24 hours the label counts whole days, so 49 h is 2d. The rows sit on both sides of
    // those limits; where grey turns amber is tied down only to somewhere between 10 and 45
    // minutes.
    const Case cases[] = {
        {59, "<1min", LastSyncBadge::kGreen},      {60, "1min", LastSyncBadge::kGreen},
        {179, "2min", LastSyncBadge::kGreen},      {3 * 60, "3min", LastSyncBadge::kGrey},
        {10 * 60 + 59, "10min", LastSyncBadge::kGrey}, {45 * 60, "45min", LastSyncBadge::kAmber},
        {60 * 60 + 59, "1h", LastSyncBadge::kAmber}, {61 * 60, "1h 1min", LastSyncBadge::kRed},
        {120 * 60, "2h", LastSyncBadge::kRed},     {23 * 3600 + 59 * 60, "23h 59min", LastSyncBadge::kRed},
        {24 * 3600, "hace 1d", LastSyncBadge::kRed}, {49 * 3600, "hace 2d", LastSyncBadge::kRed},
    };
    for (const Case &c : cases) {
        const std::optional<QDateTime> last = now.addSecs(-c.secondsAgo);
        EXPECT_EQ(LastSyncBadge::labelFor(last, now), c.label) << c.secondsAgo;
        EXPECT_EQ(LastSyncBadge::colorFor(true, last, now), QColor::fromRgba(c.color)) << c.secondsAgo;
        // Offline wins over age: even a sync 59 seconds old is red.
        EXPECT_EQ(LastSyncBadge::colorFor(false, last, now), QColor::fromRgba(LastSyncBadge::kRed)) << c.secondsAgo;
    }
    EXPECT_EQ(LastSyncBadge::labelFor(std::nullopt, now), "sin sync");
    // Never synced is grey while online, not red, so a new installation does not look like a
    // fault.
    EXPECT_EQ(LastSyncBadge::colorFor(true, std::nullopt, now), QColor::fromRgba(LastSyncBadge::kGrey));
    EXPECT_EQ(LastSyncBadge::colorFor(false, std::nullopt, now), QColor::fromRgba(LastSyncBadge::kRed));

    EXPECT_EQ(LastSyncBadge::tooltipFor(true, std::nullopt), "Aún sin sincronizar. Tocá para abrir Sincronización.");
    // Built in local time and passed as UTC. Getting 09:07 back proves that the tooltip converts
    // to local time, in whatever zone the test runs.
    const QDateTime local(QDate(2025, 3, 5), QTime(9, 7), Qt::LocalTime);
    EXPECT_EQ(LastSyncBadge::tooltipFor(true, local.toUTC()),
              "Última sincronización: 05/03/2025 09:07\nTocá para abrir Sincronización.");
    EXPECT_EQ(LastSyncBadge::tooltipFor(false, local.toUTC()),
              "Sin conexión. Última sync: 05/03/2025 09:07\nTocá para abrir Sincronización.");
}

TEST_F(SyncIndicatorsTest, BadgeFollowsTheEngineAndOpensTheRunThatComesBackHere) {
    // Shared by the badge and the test, so the age changes only when the test moves the clock.
    auto clock = std::make_shared<testsupport::FakeClock>(QDateTime(QDate(2026, 2, 1), QTime(10, 0), Qt::UTC));
    auto session = std::make_shared<synctest::ScriptedSyncSession>();
    sl.registerSingleton<SyncSessionService>([session] { return session; });
    using RouteKind = RouteDef::Kind;
    std::vector<RouteDef> routes;
    // A page builder that makes a new page with its own badge. The badge is a child of the page
    // and lives as long as it does.
    routes.push_back({QStringLiteral("/sales/history"), RouteKind::Root, {}, [clock](const RouteContext &) {
                          auto *page = new QWidget;
                          page->setObjectName(QStringLiteral("history_page"));
                          new LastSyncBadge(page, clock);
                          return page;
                      }});
    routes.push_back({QStringLiteral("/sync-session"), RouteKind::Root, {}, [](const RouteContext &ctx) {
                          // The predicate accepts every location, so the back parameter is used as
                          // given.
                          const auto targets = syncSessionTargets(ctx.parsed, [](const QString &) { return true; });
                          return new SyncSessionScreen(targets.target, targets.cancel, ctx.router, 10);
                      }});
    router = std::make_unique<Router>(std::move(routes));
    window = new QWidget;
    router->view()->setParent(window);
    window->resize(600, 400);
    // The page fills the window, as in the app.
    router->view()->setGeometry(window->rect());
    window->show();
    // The query is there on purpose: coming back must restore the whole location, not only the
    // path.
    router->go("/sales/history?status=draft");
    auto *badge = router->currentPage()->findChild<LastSyncBadge *>(QStringLiteral("last_sync_badge"));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), "sin sync");

    // 45 minutes before the fake now, which falls in the amber range.
    engine->setLastSync(clock->nowUtc().addSecs(-45 * 60));
    EXPECT_EQ(badge->text(), "45min");
    EXPECT_EQ(badge->color(), QColor::fromRgba(LastSyncBadge::kAmber));
    connectivity->setOnline(false);
    EXPECT_EQ(badge->color(), QColor::fromRgba(LastSyncBadge::kRed));
    EXPECT_TRUE(badge->toolTip().startsWith("Sin conexión. Última sync: "));
    connectivity->setOnline(true);

    // The age moves on with the clock at the next repaint.
    clock->advanceMs(16 * 60 * 1000);
    // Looked up by type alone, which relies on the badge's repaint timer being the timer found.
    auto *timer = badge->findChild<QTimer *>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 60000);
    // Fires the timer by hand instead of waiting a real minute. It goes through the meta-object
    // because timeout is a private signal that outside code cannot emit.
    QMetaObject::invokeMethod(timer, "timeout");
    EXPECT_EQ(badge->text(), "1h 1min");

    // A tap (Space with the focus on it) opens the run, which comes back to the page on cancel.
    badge->setFocus();
    QTest::keyClick(badge, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return router->currentPage()->objectName() == "sync_session_screen"; }));
    // The page's location is percent-encoded, so its own ? and = stay inside the single back
    // parameter instead of splitting the query.
    EXPECT_EQ(router->currentLocation(), "/sync-session?manual=1&back=%2Fsales%2Fhistory%3Fstatus%3Ddraft");
    auto *screen = qobject_cast<SyncSessionScreen *>(router->currentPage());
    // Target and cancel location are both the decoded page, so finishing and cancelling lead to
    // the same place.
    EXPECT_EQ(screen->target(), "/sales/history?status=draft");
    EXPECT_EQ(screen->cancelLocation(), "/sales/history?status=draft");
    // The screen starts the run by itself; cancelling before that would not test leaving a run
    // under way.
    ASSERT_TRUE(waitUntil([&] { return session->runs == 1; }));
    auto *cancel = screen->findChild<QPushButton *>(QStringLiteral("sync_session_cancel"));
    // Clicked once the footer has been laid out with it, as a person sees it.
    ASSERT_TRUE(waitUntil([&] { return cancel->height() > 0; }));
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Read without a wait: the click itself takes the router back, with the query intact.
    EXPECT_EQ(router->currentLocation(), "/sales/history?status=draft");
}
