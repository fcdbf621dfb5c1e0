/*
 * Drives the router made by createRouter with a fake signed-in user and checks where navigation
 * ends. A test signs in through the auth bloc, starts the router inside a window, then calls go,
 * push, pop or back and reads the location, the stack or the page's object name. Pages opened with
 * an id or query value are also asked for it, which shows that it was percent-decoded once. The
 * service locator and the version gate outlive a test, so both are cleared once the router is
 * gone. The redirect limit is checked on a small router with a rule of its own.
 */
#include "app/router/app_router.h"

#include "app/app_test_support.h"
#include "core/app_version_gate/app_version_gate.h"
#include "features/auth/fake_auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/inventory/presentation/inventory_bloc.h"
#include "features/inventory/presentation/inventory_detail_page.h"
#include "features/inventory/presentation/inventory_list_page.h"
#include "features/inventory_movements/data/inventory_movements_repository.h"
#include "features/inventory_movements/presentation/inventory_movement_create_page.h"
#include "features/inventory_movements/presentation/inventory_movements_bloc.h"
#include "features/inventory_movements/presentation/inventory_movement_detail_page.h"
#include "features/sales/presentation/sale_detail_page.h"
#include "features/sales/presentation/sale_return_create_page.h"
#include "features/sales/presentation/sale_return_detail_page.h"
#include "features/sales/presentation/sale_returns_list_page.h"
#include "support/run_task.h"
#include "support/settle_work.h"
#include "support/wait_until.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace {
// Gives the value a page was opened with as "name: value", so a SaleDetailPage with id V-1 asked
// for "id" yields "id: V-1". Page types are tried one by one, and a page of another type is
// searched for a label called page_argument_ plus the name, whose text is returned as it stands. A
// null page fails every cast and ends as an empty string.
QString argument(QWidget *page, const QString &name) {
    if (auto *detail = qobject_cast<SaleDetailPage *>(page)) return name + QStringLiteral(": ") + detail->id();
    if (auto *create = qobject_cast<SaleReturnCreatePage *>(page)) return name + QStringLiteral(": ") + create->saleOrderId();
    // The order id is optional on this page; without one the result is the name and colon with
    // nothing after them.
    if (auto *returns = qobject_cast<SaleReturnsListPage *>(page))
        return name + QStringLiteral(": ") + returns->saleOrderId().value_or(QString());
    if (auto *stock = qobject_cast<InventoryDetailPage *>(page)) return name + QStringLiteral(": ") + stock->id();
    if (auto *movement = qobject_cast<InventoryMovementDetailPage *>(page))
        return name + QStringLiteral(": ") + movement->movementId();
    auto *label = page ? page->findChild<QLabel *>(QStringLiteral("page_argument_") + name) : nullptr;
    return label ? label->text() : QString();
}

// Members are destroyed in reverse order, so the bloc and the window outlive the router that
// refers to them, even if TearDown did not reset it first.
class ScreenRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        apptest::registerRouteServices();
        window.resize(1280, 800);
    }
    // Order matters: pending reads finish while the pages and services they use still exist, then
    // the router goes, and the locator is emptied last. The gate is a process-wide instance, so a
    // version set by one test would otherwise redirect the next.
    void TearDown() override {
        apptest::settlePendingReads();
        router.reset();
        AppVersionGate::instance().set(nullptr);
        sl.reset();
    }

    // The fake's answer must be set before the check is requested, since the bloc restores the
    // session from it. The bloc handles the event later, hence the wait for the Authenticated
    // state.
    void signIn(QList<int> permissionIds) {
        repo->restoreResult = userWith(permissionIds);
        auth.add(AuthCheckRequested{});
        ASSERT_TRUE(testsupport::waitUntil([&] { return auth.state().is<Authenticated>(); }));
    }
    // Signing in comes first so that the router's redirect rules already see an authenticated user
    // with these permissions. The zero delay lets the synchronisation screen leave without a pause
    // that the waits would have to sit through.
    void start(QList<int> permissionIds) {
        signIn(permissionIds);
        router = createRouter(&auth, {.syncSessionLeaveDelayMs = 0});
        router->view()->setParent(&window);
        window.show();
    }
    QString at() const { return router->currentLocation(); }
    // Empty while there is no current page, so a wait can poll it during a navigation without a
    // null check.
    QString page() const { return router->currentPage() ? router->currentPage()->objectName() : QString(); }

    std::shared_ptr<FakeAuthRepository> repo = std::make_shared<FakeAuthRepository>();
    AuthBloc auth{repo};
    QWidget window;
    std::unique_ptr<Router> router;
};
}  // namespace

// One router serves the whole table, so each case starts from the page the previous one left.
TEST_F(ScreenRouterTest, EveryRouteBuildsItsPage) {
    start({1});
    // An empty argName means that the case has no argument to check.
    struct Case { const char *location; const char *page; const char *argName; const char *argValue; };
    // The encoded cases pin down a single decoding: "4%2F5" becomes "4/5", "a%252Fb" becomes
    // "a%2Fb" and not "a/b", and the malformed "%zz" is passed on unchanged instead of failing the
    // route.
    const Case cases[] = {
        {"/splash", "sync_session_screen", "", ""},  // signed in: the splash sends to the run
        {"/profile", "profile_page", "", ""},
        {"/app/update", "sync_session_screen", "", ""},  // no update required: by the splash to the run
        {"/sync-session?manual=1&back=%2Finventory", "sync_session_screen", "", ""},
        {"/sales", "sales_pos_shell_page", "", ""},
        {"/sales/create", "sale_create_page", "", ""},
        {"/sales/detail/V-1", "sale_detail_page", "id", "V-1"},
        {"/sales/history", "sales_list_page", "", ""},
        {"/sales/shift", "shift_overview_page", "", ""},
        {"/sales/cash-outflows", "cash_outflows_page", "", ""},
        {"/sales/returns", "sale_returns_list_page", "", ""},
        {"/sales/returns?saleOrderId=4", "sale_returns_list_page", "saleOrderId", "4"},
        {"/sales/returns/create?saleOrderId=4%2F5", "sale_return_create_page", "saleOrderId", "4/5"},
        {"/sales/returns/create?saleOrderId=%zz", "sale_return_create_page", "saleOrderId", "%zz"},
        {"/sales/returns/create", "missing_order_page", "", ""},
        {"/sales/returns/create?saleOrderId=", "missing_order_page", "", ""},
        {"/sales/returns/R%2015", "sale_return_detail_page", "", ""},
        {"/sales/payment-types", "payment_types_page", "", ""},
        {"/settings/bluetooth-printer", "bluetooth_printer_settings_page", "", ""},
        {"/daily-summary", "daily_summary_page", "", ""},
        {"/inventory", "inventory_list_page", "", ""},
        {"/inventory/it-9", "inventory_detail_page", "id", "it-9"},
        {"/inventory-movements", "inventory_movements_list_page", "", ""},
        {"/inventory-movements/a%2Fb", "inventory_movement_detail_page", "movementId", "a/b"},
        {"/inventory-movements/%zz", "inventory_movement_detail_page", "movementId", "%zz"},
        {"/inventory-movements/a%252Fb", "inventory_movement_detail_page", "movementId", "a%2Fb"},
        {"/inventory-movements/new", "router_error_page", "", ""},  // opened without its list
        {"/no/such/place", "router_not_found_page", "", ""},
        {"/shift/close", "router_error_page", "", ""},  // opened without its shift
    };
    // Records the locations announced during a case; it is cleared before each go, so hops of
    // earlier cases do not count.
    QStringList visited;
    QObject::connect(router.get(), &Router::locationChanged, [&](const QString &l) { visited << l; });
    for (const auto &c : cases) {
        visited.clear();
        router->go(c.location);
        EXPECT_TRUE(testsupport::waitUntil([&] { return page() == c.page; })) << c.location << " → " << page().toStdString();
        if (QString(c.location) == "/app/update") {
            // No update is required: the redirect settles on the synchronisation run without ever
            // showing the update page.
            EXPECT_FALSE(visited.contains("/app/update")) << visited.join(", ").toStdString();
            // With nothing visited the index is -1, for which value() returns an empty string, so
            // the check fails with a message instead of reading out of range.
            EXPECT_EQ(visited.value(visited.size() - 1), "/sync-session") << visited.join(", ").toStdString();
        }
        // Tests the first character, so "" skips the check.
        if (*c.argName) {
            EXPECT_EQ(argument(router->currentPage(), c.argName), QString(c.argName) + ": " + c.argValue) << c.location;
        }
        // This looks at the location typed in the table, so the splash and update cases, which
        // merely end on the run, are left out. The back parameter "%2Finventory" serves as both
        // the place to go after the run and the place to go on cancel.
        if (QString(c.location).startsWith("/sync-session")) {
            auto *screen = qobject_cast<SyncSessionScreen *>(router->currentPage());
            ASSERT_NE(screen, nullptr);
            EXPECT_EQ(screen->target(), "/inventory");
            EXPECT_EQ(screen->cancelLocation(), "/inventory");
        }
    }
    // The return's id is read here because argument() has no branch for this page; "%20" must
    // arrive as a space.
    router->go("/sales/returns/R%2015");
    auto *returnPage = qobject_cast<SaleReturnDetailPage *>(router->currentPage());
    ASSERT_NE(returnPage, nullptr);
    EXPECT_EQ(returnPage->returnId(), "R 15");
    router->go("/sales/returns/create");
    auto *message = router->currentPage()->findChild<QLabel *>("missing_order_message");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(),
              "Falta el identificador del pedido. Abre esta pantalla desde el detalle de una venta confirmada.");
}

// Going straight to a detail puts its section beneath it, so back has a page to pop to although
// the user never opened the section.
TEST_F(ScreenRouterTest, GoBuildsTheImpliedStackAndBackPopsToTheSection) {
    start({1});
    router->go("/sales/detail/5");
    EXPECT_EQ(router->stackLocations(), (QStringList{"/sales", "/sales/detail/5"}));
    router->back();
    EXPECT_EQ(at(), "/sales");
    EXPECT_EQ(page(), "sales_pos_shell_page");

    router->go("/inventory-movements/m1");
    EXPECT_EQ(router->stackLocations(), (QStringList{"/inventory-movements", "/inventory-movements/m1"}));
    // A shell section that is the only page goes to the point of sale.
    router->go("/sales/history");
    router->back();
    EXPECT_EQ(at(), "/sales");
    // At the point of sale there is nowhere further back, so the location stays.
    router->back();
    EXPECT_EQ(at(), "/sales");
}

// The row's id is encoded into the path and decoded once by the route: ":" becomes "%3A" and "%"
// becomes "%25", so "A%20B" travels as "A%2520B" and "7%2F1" as "7%252F1". Decoding twice would
// turn the last part into "7/1" and open another id.
TEST_F(ScreenRouterTest, TheStockListOpensARowByItsIdAsOneDecodedSegment) {
    start({1});
    router->go("/inventory");
    auto *list = qobject_cast<InventoryListPage *>(router->currentPage());
    ASSERT_NE(list, nullptr);
    // An id holding "%", "/" and ":" opens that row, not another nor none.
    list->openItem()(QStringLiteral("posbp:A%20B:7%2F1"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return page() == "inventory_detail_page"; }));
    EXPECT_EQ(at(), "/inventory/posbp%3AA%2520B%3A7%252F1");
    EXPECT_EQ(qobject_cast<InventoryDetailPage *>(router->currentPage())->id(), "posbp:A%20B:7%2F1");
    EXPECT_EQ(router->stackLocations(), (QStringList{"/inventory", "/inventory/posbp%3AA%2520B%3A7%252F1"}));
    // Back to the list, so the push the row started completes before the router goes.
    router->back();
    ASSERT_TRUE(testsupport::waitUntil([&] { return at() == "/inventory"; }));
    // The stock list's reads end before the tenant file goes (a read left waiting would leak).
    auto stock = sl.get<InventoryBloc>();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !stock->state().isLoading; }));
    EXPECT_TRUE(testsupport::settleStartedWork());
}

// The create page needs objects that a location cannot carry, so they travel as the push's extra
// argument. Without them the same location shows the error page, as the route table checks.
TEST_F(ScreenRouterTest, TheNewMovementRouteTakesTheListsStoreAndStateHolder) {
    start({1});
    router->go("/inventory-movements");
    auto bloc = std::make_shared<InventoryMovementsBloc>(sl.get<InventoryMovementsRepository>());
    Location store;
    store.id = QStringLiteral("1");
    store.name = QStringLiteral("Centro");
    auto opened = router->push("/inventory-movements/new", InventoryMovementCreateArgs{store, bloc});
    ASSERT_TRUE(testsupport::waitUntil([&] { return page() == "inventory_movement_create_page"; }));
    EXPECT_EQ(router->stackLocations(), (QStringList{"/inventory-movements", "/inventory-movements/new"}));
    router->pop();
    EXPECT_EQ(at(), "/inventory-movements");
    // The pop lets the waiting push finish; running the task to its end keeps it from being left
    // suspended when the test's locals go.
    testsupport::runTask(std::move(opened));
}

TEST_F(ScreenRouterTest, PushCompletesWithThePoppedResult) {
    start({1});
    router->go("/sales/returns");
    // The router is a parameter, not a capture, because the lambda object dies at the end of this
    // statement while the coroutine is still suspended. Parameters are kept in the coroutine's own
    // frame.
    auto task = [](Router *r) -> QCoro::Task<bool> {
        const std::any result = co_await r->push("/sales/returns/r1");
        // The emptiness check comes first because any_cast throws on an empty value.
        co_return result.has_value() && std::any_cast<bool>(result);
    }(router.get());
    // A QCoro task starts running when it is called, so the page is already there before anything
    // waits for the result.
    EXPECT_EQ(page(), "sale_return_detail_page");
    router->pop(true);
    EXPECT_TRUE(testsupport::runTask(std::move(task)));
    EXPECT_EQ(at(), "/sales/returns");

    // A pushed page removed by a go completes without a result.
    auto dropped = router->push("/inventory/x");
    router->go("/sales");
    EXPECT_FALSE(testsupport::runTask(std::move(dropped)).has_value());
}

// A handler that returns true keeps the action from the router, and one that returns false lets it
// pop the page. The captured flag switches between the two without setting a new handler.
TEST_F(ScreenRouterTest, APageBackHandlerTakesTheBackActionFirst) {
    start({1});
    router->go("/sales/returns");
    auto task = router->push("/sales/returns/r1");
    QWidget *detail = router->currentPage();
    int asked = 0;
    bool takes = true;
    Router::setBackHandler(detail, [&] {
        ++asked;
        return takes;
    });
    router->back();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(page(), "sale_return_detail_page") << "the page took the action";
    // A refusing page is not asked at all.
    Router::setRefusesBack(detail);
    // The count stays at 1: the refusal is looked at before the handler.
    router->back();
    EXPECT_EQ(asked, 1);
    Router::setRefusesBack(detail, false);
    takes = false;
    router->back();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(at(), "/sales/returns");
    // Closing by back gives the waiting push no result, unlike pop(true).
    EXPECT_FALSE(testsupport::runTask(std::move(task)).has_value());

    // Removing the handler gives the router's own back action again.
    router->push("/sales/returns/r2");
    Router::setBackHandler(router->currentPage(), [] { return true; });
    // An empty function clears the handler; were the one returning true still set, back would
    // leave the page on r2.
    Router::setBackHandler(router->currentPage(), {});
    router->back();
    EXPECT_EQ(at(), "/sales/returns");
}

TEST_F(ScreenRouterTest, PermissionRulesRedirectAtEveryNavigation) {
    start({113});  // sale.read only
    router->go("/sales");
    EXPECT_EQ(at(), "/sales/history");
    router->go("/daily-summary");
    EXPECT_EQ(at(), "/sales/history");
    router->go("/sales/detail/3");
    EXPECT_EQ(at(), "/sales/detail/3");
    router->go("/shift/open");
    EXPECT_EQ(at(), "/sales/history");  // to "/sales", which the rules turn into the history
}

// The locations are read straight after the gate is set, without a wait, so the gate's change must
// rerun the redirect within that call. The auth event is handled later by the bloc and does need
// one.
TEST_F(ScreenRouterTest, AuthChangesAndTheGateReRunTheRedirect) {
    start({114});
    router->go("/sales");
    auto info = std::make_shared<AppVersionInfo>();
    info->minSupportedVersion = "1.0.10";
    AppVersionGate::instance().set(info);
    EXPECT_EQ(at(), "/app/update");
    router->back();
    EXPECT_EQ(at(), "/app/update");  // the update page refuses the back action
    router->go("/sales/history");
    EXPECT_EQ(at(), "/app/update");

    // This info names no minimum version, so no update is required any more.
    AppVersionGate::instance().set(std::make_shared<AppVersionInfo>());
    // "/app/update" → "/splash" → "/sync-session" for a signed-in user.
    EXPECT_EQ(at(), "/sync-session");

    auth.add(AuthSessionExpired{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return at() == "/login"; }));
}

// The rule answers "/b" for "/a" and "/a" for anything else, so it never settles. "/b" has no
// route of its own, yet the error page appears, not the not-found page.
TEST_F(ScreenRouterTest, ARedirectLoopEndsOnTheErrorPage) {
    Router loop({{"/a", RouteDef::Kind::Root, {}, [](const RouteContext &) { return new QWidget; }}});
    int calls = 0;
    loop.setRedirect([&calls](const QString &location) -> std::optional<QString> {
        ++calls;
        return location == "/a" ? "/b" : "/a";
    });
    loop.go("/a");
    EXPECT_EQ(loop.currentPage()->objectName(), "router_error_page");
    // With a limit of n the rule is asked n + 1 times: n redirects are followed, and the last call
    // shows that the location still has not settled.
    EXPECT_EQ(calls, Router::kMaxRedirects + 1);
}

// The run ends by itself and the screen then leaves for the decoded back location, which this
// user's permissions allow.
TEST_F(ScreenRouterTest, ManualSyncRunReturnsToWhereItStarted) {
    start({113});
    router->go("/sync-session?manual=1&back=%2Fsales%2Fhistory");
    ASSERT_TRUE(testsupport::waitUntil([&] { return at() == "/sales/history"; }));
}
