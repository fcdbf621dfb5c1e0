// Every page the router shows starts with the focus on its first control, at both widths and for
// each role that can open it, so the first key a keyboard user types lands on the page.
#include "app/router/app_router.h"

#include "app/app_test_support.h"
#include "core/app_version_gate/app_version_gate.h"
#include "features/auth/fake_auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/inventory_movements/presentation/inventory_movement_create_page.h"
#include "features/inventory_movements/presentation/inventory_movements_bloc.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <optional>

namespace {

QString pageFocusName(const QWidget *w) {
    if (!w) return QStringLiteral("<nothing>");
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

// The first control of a page as a keyboard user meets it: walking the Tab order from the page,
// the first visible, enabled Tab stop inside it that is neither in the bar at its top (back,
// refresh) nor a scroll area that only holds other controls; those are taken only when nothing
// else is there. None when the page holds no control at all.
QWidget *pageFocusFirstStop(QWidget *page) {
    QWidget *fallback = nullptr;
    for (QWidget *w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        if (!page->isAncestorOf(w) || !w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
        QWidget *target = w;
        while (target->focusProxy()) target = target->focusProxy();
        bool inBar = false;
        for (QWidget *p = w; p != page; p = p->parentWidget()) inBar = inBar || p->property("role") == "app_bar";
        if (inBar || qobject_cast<QScrollArea *>(w)) {
            if (!fallback) fallback = target;
            continue;
        }
        return target;
    }
    return fallback;
}

// The server's cashier role.
const QList<int> kPageFocusCashier{2, 10, 12, 23, 29, 105, 113, 114, 118, 1055, 1062, 1071, 1073, 1074, 1075};

struct PageFocusRoute {
    const char *location;
    const char *page;
    const char *wide;    // the first control at 1440 px ("" for the page itself: it holds none)
    const char *narrow;  // at 800 px
    bool cashier;        // whether the cashier reaches it
};

// What the stand-in services let each page show: empty lists, failed reads.
const PageFocusRoute kPageFocusRoutes[] = {
    {"/profile", "profile_page", "back_button", "back_button", true},
    {"/sales", "sales_pos_shell_page", "catalog_retry_button", "catalog_retry_button", true},
    {"/sales/create", "sale_create_page", "location_card", "location_card", true},
    {"/sales/detail/V-1", "sale_detail_page", "retry_button", "retry_button", true},
    {"/sales/history", "sales_list_page", "sales_search_field", "sales_search_field", true},
    {"/sales/shift", "shift_overview_page", "qt_tabwidget_tabbar", "qt_tabwidget_tabbar", true},
    {"/sales/cash-outflows", "cash_outflows_page", "", "", true},
    {"/sales/returns", "sale_returns_list_page", "", "", true},
    {"/sales/returns/create?saleOrderId=4", "sale_return_create_page", "", "", true},
    {"/sales/returns/create", "missing_order_page", "", "", true},
    {"/sales/returns/R1", "sale_return_detail_page", "", "", true},
    {"/sales/payment-types", "payment_types_page", "", "", true},
    {"/settings/bluetooth-printer", "bluetooth_printer_settings_page", "connection_kind_tcp", "connection_kind_tcp", false},
    {"/daily-summary", "daily_summary_page", "summary_tabs", "date_button", true},
    {"/inventory", "inventory_list_page", "inventory_search_field", "inventory_search_field", true},
    {"/inventory/it-9", "inventory_detail_page", "retry_button", "retry_button", true},
    {"/inventory-movements", "inventory_movements_list_page", "", "", true},
    {"/inventory-movements/new", "inventory_movement_create_page", "type_entry", "type_entry", true},
    {"/inventory-movements/m1", "inventory_movement_detail_page", "retry_button", "retry_button", true},
    {"/shift/close", "router_error_page", "", "", true},  // opened without its shift
    {"/sync-session?manual=1", "sync_session_screen", "QScrollArea", "QScrollArea", true},
    {"/no/such/page", "router_not_found_page", "", "", true},
};

class ScreenPageFocus : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        apptest::registerRouteServices();
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        window.resize(GetParam(), GetParam() > 1000 ? 900 : 700);
    }
    void TearDown() override {
        apptest::settlePendingReads();
        if (pushed) {
            if (router->canPop()) router->pop();
            testsupport::runTask(std::move(*pushed));
        }
        router.reset();
        auth.reset();
        AppVersionGate::instance().set(nullptr);
        sl.reset();
    }
    void start(std::optional<QList<int>> permissions) {
        if (permissions) {
            repo->restoreResult = userWith(*permissions);
            auth->add(AuthCheckRequested{});
            ASSERT_TRUE(testsupport::waitUntil([&] { return auth->state().is<Authenticated>(); }));
        }
        // The run's success page stays until the next page is opened.
        router = createRouter(auth.get(), {.syncSessionLeaveDelayMs = 600000});
        window.layout()->addWidget(router->view());
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    QString page() const { return router->currentPage() ? router->currentPage()->objectName() : QString(); }
    // Opens the location and lets the page's reads answer.
    void open(const QString &location) {
        if (location == "/inventory-movements/new") {
            // Only its list opens it, handing over its store and its state holder.
            router->go("/inventory-movements");
            Location store;
            store.id = QStringLiteral("1");
            store.name = QStringLiteral("Centro");
            auto bloc = std::make_shared<InventoryMovementsBloc>(sl.get<InventoryMovementsRepository>());
            pushed.emplace(router->push(location, InventoryMovementCreateArgs{store, bloc}));
        } else {
            router->go(location);
        }
        apptest::settlePendingReads();
        QCoreApplication::processEvents();
    }
    // The focus is on the page's first control, or on the page itself when it holds none.
    void expectFirstControl(const QString &where, const char *expectedName) {
        QWidget *current = router->currentPage();
        ASSERT_NE(current, nullptr) << where.toStdString();
        QWidget *focused = QApplication::focusWidget();
        QWidget *first = pageFocusFirstStop(current);
        EXPECT_EQ(focused, first ? first : current)
            << where.toStdString() << ": focus on " << pageFocusName(focused).toStdString() << ", first control "
            << pageFocusName(first).toStdString();
        EXPECT_EQ(first ? pageFocusName(first) : QString(), QString::fromLatin1(expectedName)) << where.toStdString();
    }

    std::shared_ptr<FakeAuthRepository> repo = std::make_shared<FakeAuthRepository>();
    std::unique_ptr<AuthBloc> auth = std::make_unique<AuthBloc>(repo);
    QWidget window;
    std::unique_ptr<Router> router;
    std::optional<QCoro::Task<std::any>> pushed;
};

}  // namespace

TEST_P(ScreenPageFocus, EveryRouteOpensWithTheFocusOnItsFirstControlForEachRole) {
    const bool wide = GetParam() > 1000;
    for (const auto &[role, permissions] : {std::pair{"admin", QList<int>{1}}, std::pair{"cashier", kPageFocusCashier}}) {
        if (router) {
            apptest::settlePendingReads();
            QWidget *view = router->view();
            router.reset();
            delete view;
            // The form pushed for the first role went with its router: its wait is over.
            if (pushed) testsupport::runTask(std::move(*pushed));
            pushed.reset();
            auth = std::make_unique<AuthBloc>(repo);
        }
        start(permissions);
        QStringList covered;
        for (const PageFocusRoute &route : kPageFocusRoutes) {
            if (QString(role) == "cashier" && !route.cashier) continue;
            const QString where = QString("%1 %2 at %3").arg(role, route.location).arg(GetParam());
            open(route.location);
            ASSERT_TRUE(testsupport::waitUntil([&] { return page() == route.page; }))
                << where.toStdString() << " shows " << page().toStdString();
            expectFirstControl(where, wide ? route.wide : route.narrow);
            if (const auto found = router->match(location::pathOf(route.location))) covered << found->route->pattern;
        }
        if (QString(role) == "admin") {
            // The table walks every route but the three that a signed-in user is sent away from.
            QStringList missing;
            for (const QString &pattern : router->patterns())
                if (!covered.contains(pattern)) missing << pattern;
            EXPECT_EQ(missing, (QStringList{"/splash", "/login", "/app/update"}));
        }
    }
}

TEST_P(ScreenPageFocus, TheSignedOutPagesAndTheUpdatePageToo) {
    start(std::nullopt);
    ASSERT_TRUE(testsupport::waitUntil([&] { return page() == "splash_screen"; }));
    expectFirstControl("/splash", "");
    repo->restoreResult.reset();
    auth->add(AuthCheckRequested{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return page() == "login_page"; }));
    expectFirstControl("/login", "email_field");
    auto info = std::make_shared<AppVersionInfo>();
    info->minSupportedVersion = "1.0.10";
    AppVersionGate::instance().set(info);
    ASSERT_TRUE(testsupport::waitUntil([&] { return router->currentLocation() == "/app/update"; }));
    expectFirstControl("/app/update", "QScrollArea");
}

TEST_P(ScreenPageFocus, APageCoveredAndShownAgainGetsBackTheControlItHad) {
    start(QList<int>{1});
    open("/sales/history");
    auto *filter = router->currentPage()->findChild<QWidget *>("filter_button");
    ASSERT_NE(filter, nullptr);
    filter->setFocus(Qt::TabFocusReason);
    pushed.emplace(router->push("/sales/detail/V-2"));
    apptest::settlePendingReads();
    expectFirstControl("detail over the history", "retry_button");
    router->pop();
    testsupport::runTask(std::move(*pushed));
    pushed.reset();
    EXPECT_EQ(QApplication::focusWidget(), filter) << pageFocusName(QApplication::focusWidget()).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Screen, ScreenPageFocus, ::testing::Values(1440, 800));
