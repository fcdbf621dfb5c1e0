/*
 * Builds the program's router in three parts: a table that turns locations into pages, a redirect
 * that decides from the update gate, the authentication state and the permissions whether a
 * location may open, and the wiring that runs both. The router passes a requested location through
 * the redirect until it settles, looks up the result in the table and calls that route's builder
 * with the parsed parameters and the extra value. Authentication and version changes make it judge
 * the current location again. Builders run long after the table is made, so they hold the AuthBloc
 * and the router through guarded pointers.
 */
#include "app/router/app_router.h"

#include "app/shell/pos_shell.h"
#include "app/splash_screen.h"
#include "core/app_version_gate/app_version_gate.h"
#include "core/di/service_locator.h"
#include "features/app_version/presentation/app_update_required_page.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/auth/presentation/login_page.h"
#include "features/auth/presentation/profile_page.h"
#include "features/daily_summary/presentation/cash_outflows_page.h"
#include "features/daily_summary/presentation/daily_summary_page.h"
#include "features/inventory/presentation/inventory_bloc.h"
#include "features/inventory/presentation/inventory_detail_page.h"
#include "features/inventory/presentation/inventory_list_page.h"
#include "features/inventory_movements/presentation/inventory_movement_create_page.h"
#include "features/inventory_movements/presentation/inventory_movement_detail_page.h"
#include "features/inventory_movements/presentation/inventory_movements_list_page.h"
#include "features/payment_types/presentation/payment_types_page.h"
#include "features/sales/presentation/quick_sale_bloc.h"
#include "features/sales/presentation/sale_create_page.h"
#include "features/sales/presentation/sale_detail_page.h"
#include "features/sales/presentation/sale_detail_sheet.h"
#include "features/sales/presentation/sale_return_create_page.h"
#include "features/sales/presentation/sale_return_detail_page.h"
#include "features/sales/presentation/sale_returns_list_page.h"
#include "features/sales/presentation/sales_list_page.h"
#include "features/sales/presentation/sales_pos_shell_page.h"
#include "features/shift/presentation/close_shift_page.h"
#include "features/shift/presentation/shift_overview_page.h"
#include "services/printing/bluetooth_printer_settings_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
using Kind = RouteDef::Kind;

// The page of /sales/returns/create opened without the order it belongs to.
QWidget *missingOrderPage() {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("missing_order_page"));
    auto *layout = new QVBoxLayout(page);
    auto *title = new QLabel(QStringLiteral("Devolución"), page);
    title->setObjectName(QStringLiteral("page_title"));
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    layout->addStretch();
    auto *message = new QLabel(
        QStringLiteral("Falta el identificador del pedido. Abre esta pantalla desde el detalle de una venta confirmada."),
        page);
    message->setObjectName(QStringLiteral("missing_order_message"));
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    layout->addWidget(message);
    layout->addStretch();
    return page;
}

// Order matters: the router takes the first pattern with the same number of segments whose fixed
// segments match, so a fixed pattern must come before one with a parameter in the same place. The
// builders outlive this call, which is why they capture `auth`, `can` and `options` by value.
std::vector<RouteDef> routeTable(QPointer<AuthBloc> auth, AppRouterOptions options) {
    // Asks the AuthBloc at each call, so a permission change counts from the next check; once the
    // AuthBloc is gone every permission is denied.
    auto can = [auth](const QString &code) { return auth && auth->hasPermission(code); };
    std::vector<RouteDef> routes;
    // The parent names the section that Router::go places below the page, so going back has
    // somewhere to land. An empty parent leaves the page alone in the stack. Router::push ignores
    // it and stacks just the page.
    auto root = [&](QString pattern, QString parent, std::function<QWidget *(const RouteContext &)> build) {
        routes.push_back({std::move(pattern), Kind::Root, std::move(parent), std::move(build)});
    };
    auto shell = [&](QString pattern, std::function<QWidget *(const RouteContext &)> build) {
        routes.push_back({std::move(pattern), Kind::Shell, QString(), std::move(build)});
    };

    root(QStringLiteral("/splash"), {}, [](const RouteContext &) { return new SplashScreen; });
    root(QStringLiteral("/login"), {}, [](const RouteContext &) { return new LoginPage; });
    root(QStringLiteral("/app/update"), {}, [](const RouteContext &) { return new AppUpdateRequiredPage; });
    // The two destinations are worked out when the screen is built, from the query and the
    // permissions held at that moment.
    root(QStringLiteral("/sync-session"), {}, [auth, can, options](const RouteContext &ctx) {
        const SyncSessionTargets targets = syncSessionTargets(ctx.parsed, can);
        auto *screen =
            new SyncSessionScreen(targets.target, targets.cancel, ctx.router, options.syncSessionLeaveDelayMs);
        screen->setAuthBloc(auth);
        screen->setManual(targets.manual);
        return screen;
    });
    root(QStringLiteral("/shift/close"), {}, [](const RouteContext &ctx) -> QWidget * {
        // The pointer form of any_cast gives null instead of throwing when the extra is missing or
        // of another type. The type must match exactly: a shared_ptr to a non-const Shift would
        // not be found. The second test covers a shared_ptr that holds nothing.
        const auto *shift = std::any_cast<std::shared_ptr<const Shift>>(&ctx.extra);
        // Router::makeEntry catches a std::exception from a builder and shows its text on an error
        // page, so the message is written for the user.
        if (!shift || !*shift) throw RouteBuildError("Abre el cierre de turno desde el turno activo.");
        return new CloseShiftPage(*shift);
    });
    root(QStringLiteral("/profile"), {}, [](const RouteContext &) { return new ProfilePage; });

    shell(QStringLiteral("/sales"), [](const RouteContext &) { return new SalesPosShellPage(sl.get<QuickSaleBloc>()); });
    root(QStringLiteral("/sales/create"), QStringLiteral("/sales"), [](const RouteContext &ctx) {
        QPointer<Router> router = ctx.router;
        auto onCreated = [router] {
            // The refresh has to be asked for here: when "/sales" already lies below this page,
            // go() keeps that page and drops only this one, so nothing is built anew. The guarded
            // router is tested afterwards because the callback can outlive it.
            refreshAfterSale();
            if (router) router->go(QStringLiteral("/sales"));
        };
        return new SaleCreatePage(onCreated, sl.get<SaleCreateBloc>());
    });
    root(QStringLiteral("/sales/detail/:id"), QStringLiteral("/sales"), [can](const RouteContext &ctx) {
        const QString id = ctx.param(QStringLiteral("id"));
        auto bloc = sl.get<SaleDetailBloc>();
        // Set before the fetch is added, so the test is already in place when the bloc handles the
        // event.
        bloc->setPermissionTest(can);
        bloc->add(SaleDetailFetched{id});
        return new SaleDetailPage(id, bloc);
    });
    shell(QStringLiteral("/sales/history"), [](const RouteContext &ctx) {
        QPointer<Router> router = ctx.router;
        auto open = [router](QString saleId) -> QCoro::Task<> { return showSaleDetailSheet(router, std::move(saleId)); };
        auto newSale = [router] {
            if (router) router->go(QStringLiteral("/sales"));
        };
        return new SalesListPage(open, newSale);
    });
    shell(QStringLiteral("/sales/shift"), [](const RouteContext &) { return new ShiftOverviewPage; });
    shell(QStringLiteral("/sales/cash-outflows"), [](const RouteContext &) { return new CashOutflowsPage; });
    // Without "saleOrderId" in the query the page receives an empty text.
    shell(QStringLiteral("/sales/returns"),
          [](const RouteContext &ctx) { return new SaleReturnsListPage(ctx.query(QStringLiteral("saleOrderId"))); });
    // Has to stay above "/sales/returns/:returnId": both patterns have three segments, and the
    // later one would accept "create" as a return id.
    root(QStringLiteral("/sales/returns/create"), QStringLiteral("/sales/returns"), [](const RouteContext &ctx) -> QWidget * {
        const QString saleOrderId = ctx.query(QStringLiteral("saleOrderId"));
        // A missing key and a value of blanks both end here. Trimming serves the test alone; the
        // page gets the id as it was given.
        if (saleOrderId.trimmed().isEmpty()) return missingOrderPage();
        return new SaleReturnCreatePage(saleOrderId);
    });
    root(QStringLiteral("/sales/returns/:returnId"), QStringLiteral("/sales/returns"), [](const RouteContext &ctx) {
        return new SaleReturnDetailPage(ctx.param(QStringLiteral("returnId")));
    });
    shell(QStringLiteral("/sales/payment-types"), [](const RouteContext &) { return new PaymentTypesPage; });
    shell(QStringLiteral("/settings/bluetooth-printer"), [](const RouteContext &) { return new BluetoothPrinterSettingsPage; });
    shell(QStringLiteral("/daily-summary"), [](const RouteContext &) { return new DailySummaryPage(sl.get<DailySummaryBloc>()); });
    shell(QStringLiteral("/inventory"), [](const RouteContext &ctx) {
        QPointer<Router> router = ctx.router;
        auto openItem = [router](QString itemId) {
            // The id is encoded as one path segment so an id holding "/" or "?" cannot change
            // which page opens; the detail route decodes it back.
            if (router) router->push(QStringLiteral("/inventory/") + location::encodeComponent(itemId));
        };
        return new InventoryListPage(openItem, sl.get<InventoryBloc>());
    });
    root(QStringLiteral("/inventory/:id"), QStringLiteral("/inventory"), [](const RouteContext &ctx) {
        return new InventoryDetailPage(ctx.param(QStringLiteral("id")));
    });
    shell(QStringLiteral("/inventory-movements"), [](const RouteContext &) { return new InventoryMovementsListPage; });
    // Before ":movementId", which would take "new" for an id. The list hands over its store and
    // its state holder, which the new movement is put into.
    root(QStringLiteral("/inventory-movements/new"), QStringLiteral("/inventory-movements"),
         [](const RouteContext &ctx) -> QWidget * {
             // The extra travels with the navigation and not in the location, so opening this path
             // by its text alone ends in the error below.
             const auto *args = std::any_cast<InventoryMovementCreateArgs>(&ctx.extra);
             if (!args || !args->bloc) throw RouteBuildError("Abre el nuevo movimiento desde la lista de movimientos.");
             return new InventoryMovementCreatePage(args->store, args->bloc);
         });
    root(QStringLiteral("/inventory-movements/:movementId"), QStringLiteral("/inventory-movements"),
         [](const RouteContext &ctx) { return new InventoryMovementDetailPage(ctx.param(QStringLiteral("movementId"))); });
    return routes;
}
}  // namespace

// The checks run by precedence: update gate, then authentication state, then permissions. The
// router calls this again with each answer until it gets none or the same location, so every chain
// has to settle. For example, signed out with no update due, "/app/update" gives "/splash", that
// gives "/login", and "/login" stays.
std::optional<QString> appRedirect(const QString &location, const AuthState &state,
                                   const RoutePermissions::PermissionTest &can, bool updateRequired) {
    const QString path = location::pathOf(location);
    const QString update = QStringLiteral("/app/update");
    // The update page itself is exempt, otherwise it would be redirected to itself. Line order
    // makes this win over the sign-in state.
    if (updateRequired && path != update) return update;
    if (path == update) return updateRequired ? std::nullopt : std::optional<QString>(QStringLiteral("/splash"));
    if (state.is<AuthInitial>()) {
        return path == QLatin1String("/splash") ? std::nullopt : std::optional<QString>(QStringLiteral("/splash"));
    }
    if (state.is<Unauthenticated>()) {
        return path == QLatin1String("/login") ? std::nullopt : std::optional<QString>(QStringLiteral("/login"));
    }
    if (state.is<Authenticated>()) {
        // The table has no page for this path, so it is mapped before the permission check;
        // "/sales" is then judged in the next pass.
        if (path == QLatin1String("/shift/open")) return QStringLiteral("/sales");
        // Signed-in users are moved off both entry pages through the synchronisation, which is how
        // a completed sign-in leads to it.
        if (path == QLatin1String("/login") || path == QLatin1String("/splash")) return QStringLiteral("/sync-session");
        return RoutePermissions::redirectPathIfDenied(path, can);
    }
    return std::nullopt;  // AuthLoading: nothing moves until the check is done
}

// The first permission held wins. Someone with "shift.view" and "daily_summary.view" gets
// "/sales/shift"; someone with none of the listed ones gets "/profile".
QString postSyncDestination(const RoutePermissions::PermissionTest &can) {
    if (can(QStringLiteral("sale.create"))) return QStringLiteral("/sales");
    if (can(QStringLiteral("sale.read"))) return QStringLiteral("/sales");
    if (can(QStringLiteral("shift.view"))) return QStringLiteral("/sales/shift");
    if (can(QStringLiteral("shift.open"))) return QStringLiteral("/sales/shift");
    if (can(QStringLiteral("daily_summary.view"))) return QStringLiteral("/daily-summary");
    return QStringLiteral("/profile");
}

// With "manual=1&back=%2Fsales%2Fhistory" both locations are "/sales/history". With "manual=1"
// alone the target is the post-sync page and cancel is "/sales". With `back` alone the target is
// `back` and cancel is the post-sync page.
SyncSessionTargets syncSessionTargets(const ParsedLocation &location, const RoutePermissions::PermissionTest &can) {
    const QString backValue = location.queryValue(QStringLiteral("back"));
    // queryValue answers an absent key with an empty text, so "back=" counts as no `back` at all.
    const std::optional<QString> back = backValue.isEmpty() ? std::nullopt : std::optional<QString>(backValue);
    const bool manual = location.queryValue(QStringLiteral("manual")) == QLatin1String("1");
    SyncSessionTargets targets;
    targets.target = back ? *back : postSyncDestination(can);
    // A run the app started itself (after sign-in, or from the profile) is left for the page the
    // user may see: "/login" would only be sent back here while signed in, trapping an offline start.
    targets.cancel = manual ? (back ? *back : QStringLiteral("/sales")) : postSyncDestination(can);
    targets.manual = manual;
    return targets;
}

// `authBloc` must not be null, since its signal is connected below; the router does not own it.
// The redirect has to be set before the first go(), or "/splash" would open unjudged.
std::unique_ptr<Router> createRouter(AuthBloc *authBloc, AppRouterOptions options) {
    QPointer<AuthBloc> auth(authBloc);
    auto router = std::make_unique<Router>(routeTable(auth, options));
    router->setShellBuilder([](QWidget *navigator) { return new PosShell(navigator); });
    // Going back from the last remaining shell page leads here instead of emptying the shell.
    router->setShellHome(QStringLiteral("/sales"));
    router->setRedirect([auth](const QString &location) -> std::optional<QString> {
        // With the AuthBloc gone there is no state to judge by, so the location stays as it is.
        if (!auth) return std::nullopt;
        auto can = [auth](const QString &code) { return auth && auth->hasPermission(code); };
        return appRedirect(location, auth->state(), can, AppVersionGate::instance().requiresUpdate());
    });
    // The refresh trigger: every authentication state and every stored version record.
    Router *raw = router.get();
    // With the router as receiver, Qt drops both connections when it is destroyed. refresh()
    // navigates only if the current location now resolves elsewhere, so a change without effect
    // leaves the pages alone.
    QObject::connect(authBloc, &StateHolderBase::stateChanged, raw, &Router::refresh);
    QObject::connect(&AppVersionGate::instance(), &AppVersionGate::changed, raw, &Router::refresh);
    router->go(QStringLiteral("/splash"));
    return router;
}
