/*
 * Exercises the sales module's drawer, sidebar and shift header buttons as shown widgets, with
 * clicks and keys on one side and a fake sync engine, clock, connectivity gateway and auth
 * repository on the other. The shared fixture builds a router of placeholder pages, signs a user
 * in with chosen permission numbers, then hosts one menu at a time in a window of its own. Signing
 * in comes first, because the menus take a raw pointer to the bloc when they are bound. Tests then
 * change the fakes or press entries, and check texts, colours, the router's location and the calls
 * the fake engine recorded. Questions to the user are answered by a function installed in place of
 * the dialog and removed at the end of each test that sets one.
 */
#include "shared/widgets/return_presses_buttons.h"
#include "app/router/router.h"
#include "app/theme/app_theme.h"
#include "core/sync/sync_engine.h"
#include "features/auth/fake_auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/sales/presentation/sales_module/sales_module_drawer_content.h"
#include "features/sales/presentation/sales_module/sales_module_menu.h"
#include "features/sales/presentation/sales_module/sales_module_sidebar.h"
#include "features/sales/presentation/sales_module/shift_header_actions.h"
#include "features/sync/sync_test_doubles.h"
#include "services/dialogs.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/test_text.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Permission 1 must show all of these, and whichever of them a user is refused must collapse to no
// height. The order here is not checked: the expected order is taken from the menu's own entries.
const QStringList kGuardedKeys = {"pos",           "sales_history", "returns",
                                  "cash_outflows", "shifts",        "daily_summary",
                                  "inventory",     "inventory_movements", "payment_types"};

// Each route builds the same label, so tests tell pages apart by the router's location and not by
// what is displayed.
QWidget *stub(const RouteContext &) { return new QLabel(QStringLiteral("página")); }

// Call signIn() before drawer() or showMenu(). A test that needs its own engine must assign
// `engine` before drawer(), which passes it to bind().
class ScreenSalesModule : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<RouteDef> routes;
        for (const char *path : {"/home", "/sales", "/sales/history", "/sync-session", "/settings/bluetooth-printer",
                                 "/profile", "/inventory", "/daily-summary", "/inventory-movements"}) {
            routes.push_back({path, RouteDef::Kind::Root, {}, stub});
        }
        router = std::make_unique<Router>(std::move(routes));
        // Starting with one page on the stack lets tests tell the two ways of navigating apart: a
        // later size of 2 means a page was pushed, while 1 means the page was replaced.
        router->go(QStringLiteral("/home"));
    }
    void TearDown() override {
        QCoreApplication::processEvents();
        // The menus were bound to raw router and auth pointers, so the window goes while both
        // still exist. The bloc lasts until the fixture itself is destroyed.
        window.reset();
        // Pushed pages complete their waiting pushes as the router goes: let them finish.
        router.reset();
        QCoreApplication::processEvents();
        // processEvents() does not carry out deleteLater() requests made outside a running event
        // loop, so they are sent explicitly, or the objects would outlive the test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Makes the repository restore a user with these permissions, then runs the auth check on a
    // fresh bloc. No value means nobody is signed in, which differs from an empty list: that still
    // signs in a user, one without permissions.
    void signIn(std::optional<QList<int>> permissions) {
        authRepo->restoreResult = permissions ? std::optional<User>(userWith(*permissions)) : std::nullopt;
        auth = std::make_unique<AuthBloc>(authRepo);
        auth->add(AuthCheckRequested{});
        // The check completes asynchronously; a menu built before the state settles would start
        // from the wrong one. A failed ASSERT leaves this function only, not the calling test.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return permissions ? auth->state().is<Authenticated>() : auth->state().is<Unauthenticated>();
        }));
    }

    // A window holding `content`, shown.
    template <typename T>
    T *host(T *content) {
        // Replacing the window destroys the previous one with its menu, so row pointers taken from
        // an earlier menu are no longer valid.
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        // The layout reparents the content to the window, which from here on owns it.
        layout->addWidget(content);
        window->resize(320, 900);
        window->show();
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return content;
    }
    SalesModuleDrawerContent *drawer() {
        auto *content = new SalesModuleDrawerContent(true);
        content->bind({auth.get(), router.get(), engine, connectivity, clock});
        host(content);
        // Nothing here closes the drawer in response: the request is just counted, so a test can
        // go on clicking the same drawer afterwards.
        QObject::connect(content, &SalesModuleDrawerContent::closeRequested, [this] { ++closes; });
        return content;
    }
    // The drawer, or the sidebar (returned), shown for the signed-in user.
    SalesModuleSidebar *showMenu(bool inDrawer) {
        if (inDrawer) {
            drawer();
            // Null tells the caller that the drawer was shown, so checks meant for the sidebar can
            // be skipped.
            return nullptr;
        }
        auto *sidebar = new SalesModuleSidebar;
        sidebar->bind(auth.get(), router.get());
        return host(sidebar);
    }
    // Object names are the entry's key plus "_row" in the drawer or "_link" in the sidebar. The
    // result is null when the current window has no such entry.
    salesmenu::Row *row(const QString &name) { return window->findChild<salesmenu::Row *>(name); }
    // The keys of the visible entries, in order from top to bottom.
    QStringList visibleKeys(const QString &suffix) {
        QList<salesmenu::Row *> rows;
        for (auto *r : window->findChildren<salesmenu::Row *>()) {
            // findChildren() also returns the rows hidden from this user.
            if (r->isVisible()) rows << r;
        }
        // findChildren() follows the object tree, not the screen. Rows sit in different parents,
        // so their positions are compared in window coordinates.
        std::sort(rows.begin(), rows.end(), [&](auto *a, auto *b) {
            return a->mapTo(window.get(), QPoint()).y() < b->mapTo(window.get(), QPoint()).y();
        });
        QStringList keys;
        // The suffix must be the one of the menu shown: "sales_history_row" without "_row" gives
        // "sales_history".
        for (auto *r : rows) keys << r->objectName().chopped(suffix.size());
        return keys;
    }

    std::shared_ptr<FakeAuthRepository> authRepo = std::make_shared<FakeAuthRepository>();
    // Empty until signIn() runs, and replaced by each further call.
    std::unique_ptr<AuthBloc> auth;
    std::unique_ptr<Router> router;
    // Its statuses and times are the ones each test emits.
    std::shared_ptr<synctest::FakeSyncEngine> engine = std::make_shared<synctest::FakeSyncEngine>();
    // Starts online; tests switch it with setOnline().
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    // The drawer measures ages against this same clock, so a sync emitted as 20 minutes old reads
    // as exactly 20 minutes.
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    std::unique_ptr<QWidget> window;
    // Adds up over every drawer opened in a test and is not set back when a new one is shown.
    int closes = 0;
};

}  // namespace

// These are static functions that get the current time as an argument, so neither the fixture nor
// a window is needed.
TEST(SalesModuleDrawerText, LastSyncAgeAndQueueNote) {
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    struct Case {
        std::optional<qint64> secondsAgo;
        QString text;
    };
    // Smaller units are dropped, never rounded up: 7559 seconds are 2h 5m 59s and read "2h 5m",
    // 86399 seconds stay at "23h 59m", and 25 hours read "1d". A time 30 seconds in the future, as
    // when two clocks differ, reads like one just past.
    const Case cases[] = {
        {std::nullopt, "Sin sincronizar todavía"},
        {-30, "Última: hace unos segundos"},
        {29, "Última: hace unos segundos"},
        {45, "Última: hace 45s"},
        {20 * 60, "Última: hace 20m"},
        {60 * 60, "Última: hace 1h"},
        {2 * 3600 + 5 * 60 + 59, "Última: hace 2h 5m"},
        {24 * 3600 - 1, "Última: hace 23h 59m"},
        {25 * 3600, "Última: hace 1d"},
    };
    for (const Case &c : cases) {
        const auto at = c.secondsAgo ? std::optional<QDateTime>(now.addSecs(-*c.secondsAgo)) : std::nullopt;
        EXPECT_EQ(SalesModuleDrawerContent::formatLastSync(at, now), c.text);
    }
    // The counts are waiting, with error and blocked, the last one optional. A count of zero drops
    // its part together with the separator, so zeros alone give an empty text. Singular and plural
    // differ, and the closing hint depends on whether there are errors to retry or a notice to
    // read.
    EXPECT_EQ(SalesModuleDrawerContent::queueNote(1, 0), "1 op en cola");
    EXPECT_EQ(SalesModuleDrawerContent::queueNote(3, 2), "3 ops en cola · 2 con error — toca para reintentar");
    EXPECT_EQ(SalesModuleDrawerContent::queueNote(0, 0, 3), "3 bloqueados — revisa el aviso");
    EXPECT_EQ(SalesModuleDrawerContent::queueNote(1, 0, 1), "1 op en cola · 1 bloqueado — revisa el aviso");
    EXPECT_EQ(SalesModuleDrawerContent::queueNote(0, 1), "1 con error — toca para reintentar");
    EXPECT_EQ(SalesModuleDrawerContent::queueNote(0, 0), "");

    // Errors win over a recent sync, and never having synced is amber even offline. Otherwise age
    // matters only while online: 20 minutes is amber, 14 is still teal, and the same 20 minutes
    // offline stay teal.
    const QColor red("#E5484D"), amber("#D97706"), teal("#0F766E");
    const auto ago = [&](int minutes) { return std::optional<QDateTime>(now.addSecs(-60 * minutes)); };
    EXPECT_EQ(SalesModuleDrawerContent::syncAccentColor(1, ago(1), true, now), red);
    EXPECT_EQ(SalesModuleDrawerContent::syncAccentColor(0, std::nullopt, false, now), amber);
    EXPECT_EQ(SalesModuleDrawerContent::syncAccentColor(0, ago(20), false, now), teal);
    EXPECT_EQ(SalesModuleDrawerContent::syncAccentColor(0, ago(20), true, now), amber);
    EXPECT_EQ(SalesModuleDrawerContent::syncAccentColor(0, ago(14), true, now), teal);
}

// Sends engine signals to a drawer that is already open and checks that its sync row changes with
// each one.
TEST_F(ScreenSalesModule, DrawerSyncEntryFollowsTheEngine) {
    signIn(QList<int>{1});
    auto *content = drawer();
    auto *sync = row("sync_row");
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->subtitle(), "Sin sincronizar todavía");
    EXPECT_EQ(sync->pillText(), "");
    EXPECT_EQ(content->currentSyncAccent(), QColor("#D97706"));

    emit engine->lastSyncChanged(clock->nowUtc().addSecs(-20 * 60));
    emit engine->statusChanged(SyncIdle{2, 1, 0});
    EXPECT_EQ(sync->subtitle(), "Última: hace 20m · 2 ops en cola · 1 con error — toca para reintentar");
    // The pill adds the counts up: 2 waiting and 1 with error make 3.
    EXPECT_EQ(sync->pillText(), "3");
    EXPECT_EQ(sync->iconColor(), QColor("#E5484D"));

    // A run in progress and its outcome keep the last idle counts.
    emit engine->statusChanged(SyncInProgress{3, 1});
    emit engine->statusChanged(SyncCompleted{2});
    EXPECT_EQ(sync->pillText(), "3");
    emit engine->statusChanged(SyncIdle{0, 1, 0});
    EXPECT_EQ(sync->subtitle(), "Última: hace 20m · 1 con error — toca para reintentar");
    // The earlier 3 is replaced, not added to: just the one entry with error is left.
    EXPECT_EQ(sync->pillText(), "1");
    emit engine->statusChanged(SyncIdle{0, 0, 0});
    EXPECT_EQ(sync->subtitle(), "Última: hace 20m");
    EXPECT_EQ(sync->pillText(), "");
    EXPECT_EQ(sync->iconColor(), QColor("#D97706"));  // online, 20 minutes old
    connectivity->setOnline(false);
    // Going offline recolours the row at once, with no new signal from the engine.
    EXPECT_EQ(sync->iconColor(), QColor("#0F766E"));

    // Hidden, it follows nothing; shown again it reads the engine's current values.
    window->hide();
    emit engine->statusChanged(SyncIdle{5, 0, 0});
    EXPECT_EQ(sync->pillText(), "");
    window->show();
    // Emitting the signal does not change what the engine holds, so the count read on showing
    // again is 0 and not the 5 announced while hidden.
    EXPECT_EQ(content->pendingCount(), 0);
}

// Blocked work and work refused once (still retried) show in the note, the pill and the colour;
// a drawer opened while the engine reports an error or a completion keeps the queue's counts.
TEST_F(ScreenSalesModule, DrawerShowsBlockedAndRefusedWorkAlsoWhenOpenedAfterAnError) {
    signIn(QList<int>{1});
    auto fake = std::make_shared<synctest::FakeSyncEngine>();
    engine = fake;
    // Everything is set before the drawer exists, so what it shows must come from reading the
    // engine when it opens, not from signals.
    fake->setLastSync(clock->nowUtc().addSecs(-60));
    fake->setStatus(SyncIdle{0, 0, 3});
    // The error status does not bring the 3 blocked entries with it; they have to come from the
    // idle status before it.
    fake->setStatus(SyncError{QStringLiteral("Stock insuficiente"), 0});
    auto *content = drawer();
    auto *sync = row("sync_row");
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->subtitle(), "Última: hace 1m · 3 bloqueados — revisa el aviso");
    EXPECT_EQ(sync->pillText(), "3");
    EXPECT_EQ(content->currentSyncAccent(), QColor("#E5484D"));

    // Two waiting, one of them refused once: one in the queue, one with its error.
    fake->setStatus(SyncIdle{2, 0, 0, 1});
    fake->setStatus(SyncCompleted{1});
    window.reset();
    drawer();
    // The row found earlier was destroyed with its window, so it has to be looked up again in the
    // new one.
    sync = row("sync_row");
    EXPECT_EQ(sync->subtitle(), "Última: hace 1m · 1 op en cola · 1 con error — toca para reintentar");
    // The refused entry is one of the two waiting. The note moves it from the queue part to the
    // error part, 2 - 1 = 1 and 1, and the pill counts it once: 2, not 3.
    EXPECT_EQ(sync->pillText(), "2");
    EXPECT_EQ(sync->iconColor(), QColor("#E5484D"));
}

// Work held behind other work is named with what it waits for, beside what did not go.
TEST_F(ScreenSalesModule, DrawerNamesWhatEachHeldEntryWaitsFor) {
    signIn(QList<int>{1});
    auto fake = std::make_shared<synctest::FakeSyncEngine>();
    engine = fake;
    // The second field is the kind of entry. The tooltip must translate it, "shift_close" to
    // "cierre de turno", and carry the reason along.
    fake->held = {{7, QStringLiteral("shift_close"), QStringLiteral("L1"),
                   QStringLiteral("Espera a las ventas, devoluciones o retiros de su turno que aún no se subieron."),
                   clock->nowLocal()}};
    fake->setStatus(SyncIdle{1, 0, 0});
    drawer();
    auto *sync = row("sync_row");
    ASSERT_NE(sync, nullptr);
    // The held entries may reach the tooltip after the drawer is shown, so the test waits for a
    // text before checking it.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !sync->toolTip().isEmpty(); }));
    EXPECT_TRUE(sync->toolTip().contains(QStringLiteral("cierre de turno")));
    EXPECT_TRUE(sync->toolTip().contains(QStringLiteral("Espera a las ventas, devoluciones o retiros de su turno")))
        << sync->toolTip().toStdString();
}

namespace {
// Store 1's opening (queue entry 41, shift L1), not sent for `reason`, with 3 records behind it.
StuckShiftOpening stuckOpening(const QString &reason) {
    // Sets what the stuck-opening tests share. Whether the shift was closed here, its amounts and
    // whether it is blocked keep their defaults unless a test sets them.
    StuckShiftOpening opening;
    opening.entryId = 41;
    opening.shiftLocalId = QStringLiteral("L1");
    opening.locationId = 1;
    opening.storeName = QStringLiteral("Tienda Centro");
    opening.reason = reason;
    opening.waiting = 3;
    return opening;
}
}  // namespace

// A shop whose base currency has no cents reads the float and the count of a stuck shift whole in
// the question before joining the server's shift.
TEST_F(ScreenSalesModule, AShopWithoutCentsReadsTheStuckShiftsFloatAndCountWhole) {
    signIn(QList<int>{1});
    auto fake = std::make_shared<synctest::FakeSyncEngine>();
    engine = fake;
    StuckShiftOpening opening = stuckOpening(QStringLiteral("Servicio no disponible"));
    // The question mentions the float and the count for a shift that was closed on this device.
    opening.closedHere = true;
    opening.openingCash = 1500;
    opening.countedCash = 1480;
    // With no decimals 1500 reads "1.500", where the point separates thousands. The check against
    // ",00" below catches an amount that was still written with cents.
    opening.moneyDecimals = 0;
    fake->stuck = {opening};
    fake->setStatus(SyncIdle{3, 1, 0});
    drawer();
    QPushButton *join = nullptr;
    // The notice appears some time after the drawer does, and its buttons may exist before they
    // are visible, so the search repeats until a visible one has this text.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (auto *button : window->findChildren<QPushButton *>())
            if (button->isVisible() && button->text() == "Unirse al turno abierto del servidor") join = button;
        return join != nullptr;
    }));
    QList<Dialogs::Confirm> asked;
    // Stands in for the dialog: it records the question and answers it as declined, so no window
    // blocks the test.
    Dialogs::setAnswerer([&](const Dialogs::Confirm &question) -> std::optional<bool> {
        asked << question;
        return false;
    });
    join->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return asked.size() == 1; }));
    const QString message = asked.first().message;
    EXPECT_TRUE(message.contains("(" + testsupport::moneyText("1.500") + ")")) << message.toStdString();
    EXPECT_TRUE(message.contains("(" + testsupport::moneyText("1.480") + ")")) << message.toStdString();
    EXPECT_FALSE(message.contains(",00")) << message.toStdString();
    // The answerer holds references to this test's locals and must be removed before they go out
    // of scope.
    Dialogs::setAnswerer({});
}

// A shift opening no drain sends by itself any more is named under the sync entry with its reason,
// and both ways out are reached by keyboard right after the entry: sending it again, and joining
// the server's open shift, which asks first and does nothing when declined.
TEST_F(ScreenSalesModule, AStuckShiftOpeningOffersToSendItAgainOrToJoinTheServersShift) {
    signIn(QList<int>{1});
    auto fake = std::make_shared<synctest::FakeSyncEngine>();
    engine = fake;
    fake->stuck = {stuckOpening(QStringLiteral("Servicio no disponible"))};
    fake->setStatus(SyncIdle{3, 1, 0});
    drawer();
    QLabel *text = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        text = window->findChild<QLabel *>(QStringLiteral("stuck_opening_text"));
        return text && text->isVisible();
    }));
    EXPECT_EQ(text->text(), "La apertura de turno de «Tienda Centro» no se pudo enviar: Servicio no disponible. 3 "
                            "cambios de su turno (ventas, devoluciones, retiros o su cierre) esperan a que se envíe.");

    // Tab moves the focus, and focusWidget() returns a widget, only while the window is active.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The filter that lets Return press buttons lasts as long as this owner, which is until the
    // test ends.
    QObject returnFilterOwner;
    ReturnPressesButtons::install(&returnFilterOwner);
    row("sync_row")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // A single Tab from the sync row must land here; any focusable widget in between would make
    // the text check fail.
    auto *resend = qobject_cast<QPushButton *>(QApplication::focusWidget());
    ASSERT_NE(resend, nullptr);
    EXPECT_EQ(resend->text(), "Enviar de nuevo");
    QTest::keyClick(resend, Qt::Key_Return);
    // Sending again identifies the opening by its queue entry, 41, while joining below uses the
    // shift's local id, "L1".
    EXPECT_EQ(fake->sentAgain, QList<qint64>{41});

    QTest::keyClick(resend, Qt::Key_Tab);
    auto *join = qobject_cast<QPushButton *>(QApplication::focusWidget());
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->text(), "Unirse al turno abierto del servidor");
    QList<Dialogs::Confirm> asked;
    // Captured by reference, so changing it later changes the reply without installing a new
    // answerer.
    bool answer = false;
    Dialogs::setAnswerer([&](const Dialogs::Confirm &question) -> std::optional<bool> {
        asked << question;
        return answer;
    });
    QTest::keyClick(join, Qt::Key_Return);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first().confirmLabel, "Unirse al turno");
    EXPECT_TRUE(asked.first().message.contains("«Tienda Centro»")) << asked.first().message.toStdString();
    EXPECT_TRUE(fake->joined.isEmpty()) << "declined: nothing joined";

    answer = true;
    // The fake still records the attempt, so `joined` gets "L1" although the join is refused, and
    // the refusal's own text must reach the user as an error.
    fake->joinRefusal = QStringLiteral("El servidor no tiene un turno abierto en esta tienda. Envía la apertura de nuevo.");
    QTest::keyClick(join, Qt::Key_Return);
    EXPECT_EQ(fake->joined, QStringList{"L1"});
    ASSERT_TRUE(testsupport::waitUntil([&] { return BrenmoSnackbar::current(window.get()) != nullptr; }));
    EXPECT_EQ(BrenmoSnackbar::current(window.get())->message(), fake->joinRefusal);
    EXPECT_EQ(BrenmoSnackbar::current(window.get())->type(), SnackbarType::error);

    fake->joinRefusal.clear();
    QTest::keyClick(join, Qt::Key_Return);
    EXPECT_EQ(fake->joined, (QStringList{"L1", "L1"}));
    // The error bar from the refused attempt may still be current, so waiting for just any
    // snackbar would end too early; the type has to be success.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const auto *bar = BrenmoSnackbar::current(window.get());
        return bar && bar->type() == SnackbarType::success;
    }));
    Dialogs::setAnswerer({});
}

// A record the server refused for good is named under the sync entry with what it was, when, and
// the server's reason; «Descartar» says first what is lost and discards only once confirmed. The
// join question of a shift closed here says beforehand what becomes of its float and its count.
TEST_F(ScreenSalesModule, ARefusedRecordIsNamedAndDiscardedOnlyOnceConfirmed) {
    signIn(QList<int>{1});
    auto fake = std::make_shared<synctest::FakeSyncEngine>();
    engine = fake;
    const RefusedSyncEntry refused = synctest::refusedWithdrawal(52);
    fake->refused = {refused};
    // This reason marks an opening refused because the server already has an open shift, the case
    // in which joining that shift applies.
    StuckShiftOpening closedHere = stuckOpening(QString::fromUtf8(SyncEngine::kOpeningRefusedAsAlreadyOpen));
    closedHere.blocked = true;
    closedHere.closedHere = true;
    closedHere.openingCash = 50;
    closedHere.countedCash = 105;
    fake->stuck = {closedHere};
    // The counts agree with the entries above: 3 records waiting behind the opening, and 2
    // blocked, the withdrawal and the opening.
    fake->setStatus(SyncIdle{3, 0, 2});
    drawer();
    QLabel *text = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        text = window->findChild<QLabel *>(QStringLiteral("refused_entry_text"));
        return text && text->isVisible();
    }));
    // The text is checked in two pieces, so whatever stands between the amount and the date is
    // left open.
    EXPECT_TRUE(text->text().startsWith(QStringLiteral("El servidor rechazó retiro de caja de 20,00")))
        << text->text().toStdString();
    EXPECT_TRUE(text->text().contains(QStringLiteral("(04/03/2026 10:15): El día ya está cerrado en esta tienda")))
        << text->text().toStdString();

    QList<Dialogs::Confirm> asked;
    bool answer = false;
    Dialogs::setAnswerer([&](const Dialogs::Confirm &question) -> std::optional<bool> {
        asked << question;
        return answer;
    });
    auto *discard = window->findChild<QPushButton *>(QStringLiteral("refused_entry_discard"));
    ASSERT_NE(discard, nullptr);
    EXPECT_EQ(discard->text(), "Descartar");
    QTest::mouseClick(discard, Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().message.startsWith(refused.loss)) << asked.first().message.toStdString();
    EXPECT_TRUE(fake->discarded.isEmpty()) << "declined: nothing discarded";
    // The second click asks again; the earlier refusal is not remembered, and this time entry 52
    // is discarded.
    answer = true;
    QTest::mouseClick(discard, Qt::LeftButton);
    EXPECT_EQ(fake->discarded, QList<qint64>{52});
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const auto *bar = BrenmoSnackbar::current(window.get());
        return bar && bar->type() == SnackbarType::success;
    }));

    answer = false;
    // Emptied so that the size check below counts the join question alone, without the two about
    // discarding.
    asked.clear();
    auto *join = window->findChild<QPushButton *>(QStringLiteral("stuck_opening_join"));
    ASSERT_NE(join, nullptr);
    QTest::mouseClick(join, Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1);
    const QString question = asked.first().message;
    // The decimals were left at their default here, so 50 and 105 are written with cents.
    EXPECT_TRUE(question.contains(QStringLiteral("50,00")) && question.contains(QStringLiteral("105,00")))
        << question.toStdString();
    EXPECT_TRUE(question.contains(QStringLiteral("tu cierre no lo cierra"))) << question.toStdString();
    EXPECT_TRUE(fake->joined.isEmpty());
    Dialogs::setAnswerer({});
}

// A product count refused as its day closed meanwhile offers, beside «Descartar», to go onto its
// store's open reconciliation, asked first with the lines it carries; one whose store has none open
// only offers «Descartar».
TEST_F(ScreenSalesModule, ARefusedCountCanBeCarriedOntoTheOpenReconciliation) {
    signIn(QList<int>{1});
    auto fake = std::make_shared<synctest::FakeSyncEngine>();
    engine = fake;
    const RefusedSyncEntry count = synctest::refusedCount(61);
    // The extra argument is the id of the store's open reconciliation. It must come back unchanged
    // with the entry's id, as the pair 62 and "5" recorded by the fake.
    const RefusedSyncEntry carried = synctest::refusedCount(62, QStringLiteral("5"));
    fake->refused = {count, carried};
    fake->setStatus(SyncIdle{2, 0, 2});
    drawer();
    const auto visibleButtons = [&](const char *name) {
        QList<QPushButton *> shown;
        // Hidden buttons are found by name too, so only the visible ones count as offered.
        for (QPushButton *b : window->findChildren<QPushButton *>(QString::fromLatin1(name)))
            if (b->isVisible()) shown << b;
        return shown;
    };
    // Two visible discard buttons mean that both refused counts are laid out, so counting the
    // carry buttons right after is not too early.
    ASSERT_TRUE(testsupport::waitUntil([&] { return visibleButtons("refused_entry_discard").size() == 2; }));
    const QList<QPushButton *> carry = visibleButtons("refused_entry_carry");
    ASSERT_EQ(carry.size(), 1) << "only the count whose store has an open reconciliation";
    EXPECT_EQ(carry.first()->text(), QStringLiteral("Pasar al brenmo abierto del 05/03/2026"));

    QList<Dialogs::Confirm> asked;
    bool answer = false;
    Dialogs::setAnswerer([&](const Dialogs::Confirm &question) -> std::optional<bool> {
        asked << question;
        return answer;
    });
    QTest::mouseClick(carry.first(), Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().message.contains(count.counted) && asked.first().message.contains("05/03/2026"))
        << asked.first().message.toStdString();
    EXPECT_TRUE(fake->carried.isEmpty()) << "declined: nothing carried";
    answer = true;
    QTest::mouseClick(carry.first(), Qt::LeftButton);
    EXPECT_EQ(fake->carried, (QList<QPair<qint64, QString>>{{62, QStringLiteral("5")}}));
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const auto *bar = BrenmoSnackbar::current(window.get());
        return bar && bar->type() == SnackbarType::success;
    }));
    EXPECT_TRUE(BrenmoSnackbar::current(window.get())->message().contains(QStringLiteral("05/03/2026")));
    Dialogs::setAnswerer({});
}

// Activates the same entry offline by keyboard and then online by mouse; offline it must neither
// ask to close the drawer nor navigate.
TEST_F(ScreenSalesModule, ManualSyncOfflineWarnsAndKeepsTheDrawerOpen) {
    signIn(QList<int>{1});
    drawer();
    connectivity->setOnline(false);
    auto *sync = row("sync_row");
    sync->setFocus();
    QTest::keyClick(sync, Qt::Key_Space);
    auto *bar = BrenmoSnackbar::current(window.get());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->message(), "Sin internet. Conéctate y vuelve a intentar.");
    EXPECT_EQ(bar->type(), SnackbarType::warning);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(router->currentLocation(), "/home");

    connectivity->setOnline(true);
    QTest::mouseClick(sync, Qt::LeftButton);
    EXPECT_EQ(closes, 1);
    // The close request has already arrived when the click returns, but the page may be pushed a
    // little later, so the location is waited for.
    ASSERT_TRUE(testsupport::waitUntil([&] { return router->currentLocation().startsWith("/sync-session"); }));
    EXPECT_EQ(router->currentLocation(), "/sync-session?manual=1");
    EXPECT_EQ(router->stackLocations().size(), 2);  // pushed over the page
}

// The history entry replaces the page and the printer entry pushes one, which leaves a stack of 2:
// history with the printer settings over it. The drawer stays up between the clicks, so `closes`
// grows from 1 to 2.
TEST_F(ScreenSalesModule, DrawerActionsCloseFirstThenNavigate) {
    signIn(QList<int>{1});
    drawer();
    QTest::mouseClick(row("sales_history_row"), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(router->currentLocation(), "/sales/history");
    QTest::mouseClick(row("printer_row"), Qt::LeftButton);
    EXPECT_EQ(closes, 2);
    ASSERT_TRUE(testsupport::waitUntil([&] { return router->currentLocation() == "/settings/bluetooth-printer"; }));
    EXPECT_EQ(router->stackLocations().size(), 2);
    EXPECT_EQ(row("pos_row")->subtitle(), "Nueva venta en caja");
    EXPECT_EQ(row("inventory_row")->subtitle(), "Solo lectura");
    EXPECT_EQ(row("profile_row")->subtitle(), "Cuenta, impresora y cerrar sesión");
    EXPECT_EQ(row("logout_row")->labelColor(), QColor("#E5484D"));
}

TEST_F(ScreenSalesModule, MenuEntriesFollowThePermissionsInBothMenus) {
    struct Case {
        std::optional<QList<int>> permissions;  // none: not signed in
        QStringList guardedShown;
    };
    // Each case lists the guarded entries that exactly these permissions open. Unguarded ones are
    // expected in every case, even with nobody signed in.
    const Case cases[] = {
        {std::nullopt, {}},
        {QList<int>{1062}, {"cash_outflows", "daily_summary"}},
        // Holders of "daily_summary.create" alone are not sent where the router turns them away.
        {QList<int>{1063}, {}},
        {QList<int>{1074}, {"shifts"}},
        {QList<int>{1073}, {"shifts"}},
        {QList<int>{113, 10}, {"sales_history", "returns", "inventory"}},
        {QList<int>{12}, {"inventory_movements"}},
        {QList<int>{114, 1071}, {"pos", "payment_types"}},
        {QList<int>{1}, kGuardedKeys},
    };
    for (const bool inDrawer : {false, true}) {
        const QString suffix = inDrawer ? "_row" : "_link";
        for (const Case &c : cases) {
            SCOPED_TRACE((inDrawer ? "cajón " : "menú ") + (c.permissions ? QString::number(c.permissions->value(0)) : "sin sesión").toStdString());
            signIn(c.permissions);
            if (SalesModuleSidebar *sidebar = showMenu(inDrawer)) {
                EXPECT_EQ(sidebar->width(), SalesModuleSidebar::kWidth);
            }
            QStringList expected;
            for (const auto &entry : salesmenu::entries(inDrawer)) {
                // The expectation is built in the menu's own order, so the comparison below
                // catches a missing entry, an extra one and a wrong order alike. With 1074, for
                // example, it holds the unguarded entries plus "shifts".
                if (entry.rule == salesmenu::Rule::always || c.guardedShown.contains(entry.key)) expected << entry.key;
            }
            EXPECT_EQ(visibleKeys(suffix), expected);
            // Refused entries take no room.
            for (const QString &key : kGuardedKeys) {
                if (c.guardedShown.contains(key)) continue;
                // A refused row still exists inside its guard widget; it is the guard that must
                // shrink to nothing, or a gap would show between the entries.
                auto *guard = row(key + suffix)->parentWidget();
                EXPECT_EQ(guard->height(), 0) << key.toStdString();
            }
        }
    }
    // Same destinations, same order; the drawer adds the synchronisation entry.
    QStringList sidebarKeys, drawerKeys;
    for (const auto &entry : salesmenu::entries(false)) sidebarKeys << entry.key;
    for (const auto &entry : salesmenu::entries(true)) {
        if (!entry.drawerOnly) drawerKeys << entry.key;
    }
    EXPECT_EQ(sidebarKeys, drawerKeys);
}

// Reached with Tab, an entry shows one focus ring on its own rounded edge, in the app's theme:
// no second frame drawn inside the theme's button padding, offset from the entry.
TEST_F(ScreenSalesModule, TheFocusRingOfAnEntryLiesOnItsEdge) {
    // The ring's colour and the focused entry's tint are the theme's, so it must be installed
    // before the pixels are compared.
    AppTheme::install(*qApp);
    signIn(QList<int>{1});
    showMenu(false);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    for (bool inDrawer : {false, true}) {
        if (inDrawer) {
            drawer();
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        }
        const QString suffix = inDrawer ? "_row" : "_link";
        // Focus starts on the entry before the one under test, so a single Tab brings it to the
        // printer entry.
        row("pos" + suffix)->setFocus(Qt::OtherFocusReason);
        // A real Tab: the style draws keyboard focus only after the keyboard moved it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        auto *entry = row("printer" + suffix);
        ASSERT_EQ(QApplication::focusWidget(), entry) << suffix.toStdString();
        const QImage image = entry->grab().toImage();
        // Tells whether two colours match with each channel less than 12 apart, so blended pixels
        // still pass: against a red of 227, anything from 216 to 238 does.
        const auto near = [](QColor a, QRgb b) {
            const QColor c = QColor::fromRgb(b);
            return std::abs(a.red() - c.red()) < 12 && std::abs(a.green() - c.green()) < 12 && std::abs(a.blue() - c.blue()) < 12;
        };
        // The middle of the topmost pixel row is far from the rounded corners, where the ring
        // curves away.
        EXPECT_TRUE(near(image.pixelColor(image.width() / 2, 0), AppTheme::kPrimary)) << "no ring on the top edge";
        // Between the ring and the contents, only the entry's tint.
        QStringList marks;
        // Scans one row just below the ring and leaves out 12 pixels at each end, where the
        // rounded sides lie.
        for (int x = 12; x < image.width() - 12; ++x)
            if (!near(image.pixelColor(x, 4), 0xFFE3EFEC)) marks << QString::number(x);
        EXPECT_TRUE(marks.isEmpty()) << suffix.toStdString() << ": something drawn inside the entry at x = "
                                     << marks.mid(0, 8).join(", ").toStdString() << (marks.size() > 8 ? "…" : "");
    }
}

TEST_F(ScreenSalesModule, SidebarLinksGoByKeyboard) {
    signIn(QList<int>{1});
    auto *sidebar = new SalesModuleSidebar;
    sidebar->bind(auth.get(), router.get());
    host(sidebar);
    auto *link = window->findChild<salesmenu::Row *>("inventory_link");
    link->setFocus();
    // Runs only when the variable names a folder; it then saves a picture of the focused link and
    // changes nothing the checks below depend on.
    if (const QString dir = qEnvironmentVariable("LIRVANE_SCREENSHOT_DIR"); !dir.isEmpty()) {
        AppTheme::install(*qApp);
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QApplication::processEvents();
        window->grab().save(dir + QStringLiteral("/lirvane-sidebar-focus.png"));
    }
    QTest::keyClick(link, Qt::Key_Space);
    EXPECT_EQ(router->currentLocation(), "/inventory");
    // The same entry pushes its page from the drawer; from the sidebar it replaces the current
    // one.
    QTest::mouseClick(window->findChild<salesmenu::Row *>("printer_link"), Qt::LeftButton);
    EXPECT_EQ(router->currentLocation(), "/settings/bluetooth-printer");
    EXPECT_EQ(router->stackLocations().size(), 1);  // go, not push
}

// Every label of both menus shows whole, the longest ones on two lines, inside their rows.
TEST_F(ScreenSalesModule, MenuLabelsShowWhole) {
    signIn(QList<int>{1});
    for (const bool inDrawer : {false, true}) {
        SCOPED_TRACE(inDrawer ? "drawer" : "sidebar");
        showMenu(inDrawer);
        // Label sizes are final only once the pending layout events have been handled.
        QCoreApplication::processEvents();
        int rows = 0;
        for (auto *r : window->findChildren<salesmenu::Row *>()) {
            if (!r->isVisible()) continue;
            ++rows;
            auto *label = r->findChild<QLabel *>("menu_row_label");
            // Wraps the text at the label's actual width, with 1000 as ample height. A result
            // taller than the label means lines are cut off; a wider one means a single word does
            // not fit.
            const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 1000),
                                                                   Qt::TextWordWrap, label->text());
            EXPECT_LE(needed.width(), label->width()) << label->text().toStdString();
            EXPECT_LE(needed.height(), label->height()) << label->text().toStdString();
            EXPECT_TRUE(r->rect().contains(label->geometry())) << label->text().toStdString();
        }
        // Without a minimum the loop would also pass on a menu that shows no rows at all.
        EXPECT_GE(rows, 12);
    }
}

// The day's summary and the stock movements are reached from both menus, by keyboard alone.
TEST_F(ScreenSalesModule, DailySummaryAndStockMovementsAreReachableFromBothMenus) {
    // 1062 opens the daily summary and 12 the stock movements, so both entries are reached without
    // full permissions.
    signIn(QList<int>{1062, 12});
    // As the app does: Return presses the focused entry (for as long as this test runs).
    QObject returnFilterOwner;
    ReturnPressesButtons::install(&returnFilterOwner);
    for (const bool inDrawer : {false, true}) {
        const QString suffix = inDrawer ? "_row" : "_link";
        showMenu(inDrawer);
        const std::pair<const char *, const char *> targets[] = {
            {"daily_summary", "/daily-summary"}, {"inventory_movements", "/inventory-movements"}};
        for (const auto &[key, location] : targets) {
            // Going home first makes sure that the location checked below comes from this key
            // press and not from the previous target.
            router->go(QStringLiteral("/home"));
            auto *entry = row(key + suffix);
            ASSERT_NE(entry, nullptr) << key;
            EXPECT_TRUE(entry->isVisible()) << key;
            entry->setFocus();
            QTest::keyClick(entry, Qt::Key_Return);
            EXPECT_EQ(router->currentLocation(), location);
        }
        EXPECT_EQ(row(QStringLiteral("daily_summary") + suffix)->label(), "Brenmo Diario");
        EXPECT_EQ(row(QStringLiteral("inventory_movements") + suffix)->label(), "Movimientos de inventario");
    }
}

TEST_F(ScreenSalesModule, ShiftHeaderActions) {
    int opens = 0, closesAsked = 0;
    // Each call replaces the window and reads the current bloc, so signing in as another user
    // takes effect with the next build.
    const auto build = [&](const std::optional<Shift> &shift, bool loading) {
        window = std::make_unique<QWidget>();
        auto *layout = new QHBoxLayout(window.get());
        // The close callback is passed before the open one; swapped, the two counters would each
        // record the other button.
        for (QWidget *w : shiftHeaderActions(shift, loading, [&] { ++closesAsked; }, [&] { ++opens; }, auth.get())) {
            layout->addWidget(w);
        }
        window->show();
        QCoreApplication::processEvents();
    };
    const auto shown = [&](const char *name) {
        // A missing widget counts as not shown, so the negative checks hold whether a button is
        // hidden or was not created.
        auto *w = window->findChild<QWidget *>(name);
        return w && w->isVisible();
    };
    const auto labelText = [&](const char *name) { return window->findChild<QLabel *>(name)->text(); };

    signIn(QList<int>{1074});
    build(std::nullopt, true);
    auto *open = window->findChild<QPushButton *>("open_shift_button");
    EXPECT_EQ(labelText("open_shift_label"), "Consultando…");
    EXPECT_FALSE(open->isEnabled());
    // While the shift is still being looked up the button is disabled, so a click must not reach
    // the callback.
    QTest::mouseClick(open, Qt::LeftButton);
    EXPECT_EQ(opens, 0);

    Shift closed;
    closed.status = ShiftStatus::closed;
    // Having no shift and having a closed one must look the same. Each build gets one key press,
    // hence 2 openings in total.
    for (const auto &shift : {std::optional<Shift>(), std::optional<Shift>(closed)}) {
        build(shift, false);
        open = window->findChild<QPushButton *>("open_shift_button");
        EXPECT_EQ(labelText("open_shift_label"), "Abrir turno");
        open->setFocus();
        QTest::keyClick(open, Qt::Key_Space);
    }
    EXPECT_EQ(opens, 2);

    // A default Shift counts as open. Permission 1074 then shows that a shift is open but gives no
    // button to close it.
    Shift current;
    build(current, false);
    EXPECT_TRUE(shown("shift_open_pill"));
    EXPECT_EQ(labelText("shift_open_label"), "Turno abierto");
    EXPECT_FALSE(shown("close_shift_button"));
    EXPECT_FALSE(shown("open_shift_button"));

    // 1075 is what brings the close button for the same shift; the header is built again to pick
    // up the new user.
    signIn(QList<int>{1075});
    build(current, false);
    ASSERT_TRUE(shown("close_shift_button"));
    QTest::mouseClick(window->findChild<QPushButton *>("close_shift_button"), Qt::LeftButton);
    EXPECT_EQ(closesAsked, 1);
}
