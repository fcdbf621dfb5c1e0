// The return create screen driven by objectName over the real sales and returns repositories and
// a tenant file (offline: the return is kept pending and queued): the quantity bounds, lines
// without id, the refusals, a failed registration that keeps the form, and the way to the list.
#include "features/sales/presentation/sale_return_create_page.h"

#include "app/router/router.h"
#include "core/database/daos/sale_return_cache_dao.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "core/di/service_locator.h"
#include "features/sales/data/sale_returns_repository.h"
#include "features/sales/presentation/sale_detail_sheet.h"
#include "features/sales/presentation/sale_return_detail_page.h"
#include "features/sales/presentation/sale_returns_list_page.h"
#include "sales_screen_support.h"
#include "shared/widgets/brenmo_button.h"
#include "support/visible_focus.h"

#include <QListView>
#include <QPlainTextEdit>
#include <QToolButton>

using testsupport::runTask;
using testsupport::waitUntil;

namespace {

using salestest::kNbsp;

// Shared by the sales in these tests, all of which start out confirmed at this moment.
const QDateTime kSoldAt(QDate(2026, 3, 10), QTime(11, 15), Qt::LocalTime);

// The total of 55 is the sum of the two lines, 3 × 15 + 1 × 10, so keep them in step when changing
// either. The second line has an empty id on purpose: it is the one that must never be returnable.
Sale returnableSale(const QString &id = QStringLiteral("812")) {
    Sale sale = salestest::makeSale(id, SaleStatus::confirmed, 55, kSoldAt);
    sale.lines = {salestest::saleLine("4410", "Café molido", 3, 15), salestest::saleLine("", "Bolsa", 1, 10)};
    return sale;
}

// Each test stores a sale, calls open() and then drives the page through its buttons. The route
// builders and locator entries capture this fixture, so they must be gone before it is destroyed.
class ScreenSaleReturnCreate : public salestest::SalesScreenFixture {
protected:
    void SetUp() override {
        SalesScreenFixture::SetUp();
        // The pages built by the routes get the repository through their constructor. This entry
        // gives code that resolves it through the locator the same instance, and so the same
        // pending returns.
        sl.registerSingleton<SaleReturnsRepository>([this] { return returnsRepo; });
        std::vector<RouteDef> routes;
        // A bare widget takes the place of the list, so the tests that use this router check only
        // that the location changed, not what the list shows.
        routes.push_back({QStringLiteral("/sales/returns"), RouteDef::Kind::Root, {}, [](const RouteContext &) {
                              auto *w = new QWidget;
                              w->setObjectName(QStringLiteral("returns_list_stand"));
                              return w;
                          }});
        routes.push_back({QStringLiteral("/sales/returns/create"), RouteDef::Kind::Root, QStringLiteral("/sales/returns"),
                          [this](const RouteContext &ctx) -> QWidget * {
                              // The id comes from the saleOrderId query parameter that open() puts
                              // in the location.
                              return new SaleReturnCreatePage(ctx.query(QStringLiteral("saleOrderId")), salesRepo,
                                                              returnsRepo, auth.get());
                          }});
        router = std::make_unique<Router>(std::move(routes));
    }
    void TearDown() override {
        // A load or a registration may still be running on the repositories when a test ends, so
        // let it finish before anything is torn down. When the test has moved on to the list,
        // page() is null and there is nothing to wait for.
        if (auto *p = page()) {
            EXPECT_TRUE(waitUntil([p] { return !p->isLoading() && !p->isSubmitting(); }));
        }
        SalesScreenFixture::TearDown();
        router.reset();
        // Drops the registrations whose lambdas hold this fixture's pointer; left in place, they
        // would dangle in the next test.
        sl.reset();
    }
    // Null whenever the current page is of another type, which is how open() and TearDown tell
    // that the create screen is not showing.
    SaleReturnCreatePage *page() const { return qobject_cast<SaleReturnCreatePage *>(router->currentPage()); }
    // Signs in first because the page receives the session when the route builds it. The default
    // includes 118, the permission that opens the form: with 113 alone the screen is the closed
    // one. An ASSERT failing in here ends only this helper, not the test that called it.
    void open(const QString &id, QList<int> permissions = {113, 118}) {
        signIn(std::move(permissions));
        // The view is put in the window once per test; later calls only navigate. A test that
        // replaces the router must therefore do so before its first open().
        if (!window.isVisible()) show(router->view());
        router->go(QStringLiteral("/sales/returns/create?saleOrderId=") + id);
        ASSERT_NE(page(), nullptr);
        ASSERT_TRUE(waitUntil([this] { return !page()->isLoading(); }));
        QApplication::processEvents();
    }
    // Builds object names such as "plus_button_0" from the kind and the zero-based position of the
    // line in the sale.
    QToolButton *step(const char *kind, int line) const {
        return find<QToolButton>(QStringLiteral("%1_button_%2").arg(QLatin1String(kind)).arg(line));
    }
    // QAbstractButton::click() does nothing on a disabled button, so a click past a bound would
    // pass unnoticed; that is why the tests also check isEnabled().
    void click(QToolButton *button) {
        ASSERT_NE(button, nullptr);
        button->click();
    }

    std::shared_ptr<SaleReturnCacheDao> cacheDao = std::make_shared<SaleReturnCacheDao>(tenant.db());
    // Default initialisers run in declaration order, so cacheDao has to stay declared above this
    // member. The gateway built with false keeps this repository offline for the whole test,
    // whatever the locator holds.
    std::shared_ptr<SaleReturnsRepository> returnsRepo = std::make_shared<SaleReturnsRepository>(
        nullptr, cacheDao, std::make_shared<testsupport::FakeConnectivityGateway>(false), queue, salesRepo, nullptr, clock);
    std::unique_ptr<Router> router;
};

// Walks the first line from 0 up to its 3 sold units and back, checking that the button leading
// past each bound is off, and then tries to register with every quantity at 0.
TEST_F(ScreenSaleReturnCreate, QuantitiesStayBetweenZeroAndTheSoldQuantity) {
    store(returnableSale());
    open("812");
    EXPECT_EQ(visibleText("app_bar_title"), "Registrar devolución");
    EXPECT_EQ(visibleText("order_folio"), "Pedido V-812");
    EXPECT_EQ(visibleText("order_total"), "Total vendido 55,00" + kNbsp + "$");
    EXPECT_TRUE(visible("missing_ids_warning"));
    EXPECT_EQ(find<QWidget>("return_line_0")->findChild<QLabel *>("line_sold")->text(), "Vendido: 3 · 15,00" + kNbsp + "$ c/u");
    // The label exists only on a line whose id is empty, so on a normal line the lookup finds
    // nothing rather than a hidden widget.
    EXPECT_EQ(find<QWidget>("return_line_0")->findChild<QLabel *>("line_without_id"), nullptr);
    EXPECT_EQ(find<QWidget>("return_line_1")->findChild<QLabel *>("line_without_id")->text(), "Sin ID de línea");

    EXPECT_FALSE(step("minus", 0)->isEnabled());
    for (int i = 0; i < 3; ++i) click(step("plus", 0));
    EXPECT_EQ(visibleText("quantity_0"), "3");
    EXPECT_FALSE(step("plus", 0)->isEnabled());
    EXPECT_TRUE(step("minus", 0)->isEnabled());
    for (int i = 0; i < 3; ++i) click(step("minus", 0));
    EXPECT_EQ(visibleText("quantity_0"), "0");
    EXPECT_FALSE(step("minus", 0)->isEnabled());
    // The line without id keeps both buttons off.
    EXPECT_FALSE(step("plus", 1)->isEnabled());
    EXPECT_FALSE(step("minus", 1)->isEnabled());

    // Nothing chosen: the warning, and nothing recorded.
    press(find<BrenmoButton>("register_return_button"));
    ASSERT_TRUE(waitUntil([&] { return barText() == "Indica al menos una cantidad a devolver (líneas con ID de pedido)."; }));
    // Checked after the warning has appeared, when the press has been dealt with; checked earlier,
    // an empty queue would prove nothing.
    EXPECT_EQ(queued(), 0);
}

// The form says what goes back and how: only the sale's cash share leaves the drawer, in the base
// currency, the rest by the other methods it was paid with (a sale of 45 paid 15 in cash (in
// dollars) and 30 by transfer gives back 15 a unit, 5 of them in cash).
TEST_F(ScreenSaleReturnCreate, TheFormSaysWhatGoesBackInCashAndByTheOtherMethods) {
    Sale sale = salestest::makeSale(QStringLiteral("815"), SaleStatus::confirmed, 45, kSoldAt);
    sale.lines = {salestest::saleLine("4410", "Café molido", 3, 15)};
    SaleOrderPayment dollars;
    dollars.amount = 15;
    dollars.paymentMethodName = QStringLiteral("Efectivo USD");
    dollars.currencyCode = QStringLiteral("USD");
    // The cash share is worked out from the base amount of 15, not from this figure, which is 15 /
    // 120 = 0.125 rounded to two decimals.
    dollars.amountForeign = 0.13;
    dollars.exchangeRateSnapshot = 120;
    SaleOrderPayment transfer;
    transfer.amount = 30;
    transfer.paymentMethodName = QStringLiteral("Transferencia");
    sale.payments = {dollars, transfer};
    store(sale);
    open("815");
    EXPECT_EQ(visibleText("return_refund"), "A devolver: 0,00" + kNbsp + "$");
    click(step("plus", 0));
    // One unit is 45 / 3 = 15. Cash made up 15 of the 45 paid, a third, so 5 comes from the drawer
    // and the remaining 10 goes by the transfer.
    EXPECT_EQ(visibleText("return_refund"), "A devolver: 15,00" + kNbsp + "$ · en efectivo de caja (moneda base): 5,00" +
                                                kNbsp + "$ · por los otros medios de pago: 10,00" + kNbsp + "$");
    click(step("plus", 0));
    click(step("plus", 0));
    EXPECT_EQ(visibleText("return_refund"), "A devolver: 45,00" + kNbsp + "$ · en efectivo de caja (moneda base): 15,00" +
                                                kNbsp + "$ · por los otros medios de pago: 30,00" + kNbsp + "$");
}

// The refund and its cash share are on the base currency's grid the device stores, and shown
// without decimals there: a unit of 3 × 100 less 10 gives back 97 (not 96,67); of a sale of 300
// paid 101 in cash and 199 by transfer, a unit of 100 hands back 34 from the drawer (not 33,67).
TEST_F(ScreenSaleReturnCreate, TheRefundShownIsOnTheBaseCurrencysGrid) {
    // With no decimals in the base currency, amounts are rounded to whole units and lose the ",00"
    // seen in the other tests. The row has to be there before the sale is opened.
    tenant.sql([](Db &db) {
        db.exec(QStringLiteral("INSERT INTO currencies (id, name, code, is_base, decimals) VALUES ('cup', 'CUP', 'CUP', 1, 0)"));
    });
    SaleOrderPayment cash;
    cash.amount = 290;
    cash.paymentMethodName = QStringLiteral("Efectivo");
    Sale sale = salestest::makeSale(QStringLiteral("816"), SaleStatus::confirmed, 290, kSoldAt);
    sale.lines = {salestest::saleLine("4410", "Café molido", 3, 100)};
    sale.discountAmount = 10;
    sale.payments = {cash};
    store(sale);
    open("816");
    EXPECT_EQ(visibleText("order_total"), "Total vendido 290" + kNbsp + "$");
    click(step("plus", 0));
    // The sale was paid wholly in cash, so the refund and its cash part are the same 97 and the
    // text has no part for other methods.
    EXPECT_EQ(visibleText("return_refund"), "A devolver: 97" + kNbsp + "$ · en efectivo de caja (moneda base): 97" +
                                                kNbsp + "$");

    SaleOrderPayment transfer;
    transfer.amount = 199;
    // Apart from the amounts, the name is the only field set here that differs from the cash
    // payment.
    transfer.paymentMethodName = QStringLiteral("Transferencia");
    // The first sale holds its own copy of this payment, so changing the amount here does not
    // touch it.
    cash.amount = 101;
    Sale mixed = salestest::makeSale(QStringLiteral("817"), SaleStatus::confirmed, 300, kSoldAt);
    mixed.lines = {salestest::saleLine("4411", "Azúcar", 3, 100)};
    mixed.payments = {cash, transfer};
    store(mixed);
    open("817");
    click(step("plus", 0));
    // The cash share of one unit is 100 × 101 / 300 = 33.67, rounded to 34. The other methods give
    // back the rest, 66, so the two parts still add up to the 100 shown.
    EXPECT_EQ(visibleText("return_refund"), "A devolver: 100" + kNbsp + "$ · en efectivo de caja (moneda base): 34" +
                                                kNbsp + "$ · por los otros medios de pago: 66" + kNbsp + "$");
}

// An order confirmed on account took no money in: returning a unit of it hands back nothing from
// the drawer, as the shift counts it.
TEST_F(ScreenSaleReturnCreate, AnOrderOnAccountIsRefundedWithNoCash) {
    Sale sale = salestest::makeSale(QStringLiteral("818"), SaleStatus::confirmed, 300, kSoldAt);
    // No payments are set on this sale, which is what makes it an order on account. One of its two
    // units is worth 300 / 2 = 150.
    sale.lines = {salestest::saleLine("4412", "Arroz", 2, 150)};
    store(sale);
    open("818");
    click(step("plus", 0));
    EXPECT_EQ(visibleText("return_refund"),
              "A devolver: 150,00" + kNbsp + "$ · nada en efectivo de caja: el pedido se tomó a cuenta, sin cobro");
}

// An earlier return that is still pending already lowers what a line offers: 3 − 2 leaves one unit
// of the first line and 2 − 2 leaves none of the third. The line without id sits between them at
// position 1.
TEST_F(ScreenSaleReturnCreate, EachLineOffersOnlyWhatEarlierReturnsLeft) {
    Sale sale = returnableSale();
    sale.lines.append(salestest::saleLine("4411", "Azúcar", 2, 5));
    store(sale);
    CreateSaleReturnRequest earlier;
    earlier.saleOrderId = sale.id;
    earlier.items = {CreateSaleReturnLineRequest{"4410", 2}, CreateSaleReturnLineRequest{"4411", 2}};
    runTask(returnsRepo->createReturn(earlier));  // still pending
    open("812");
    // Looks the label up afresh on each call because the second open() builds a new page, and a
    // pointer kept from the first one would no longer be valid.
    const auto nothingLeft = [this](int line) {
        return find<QWidget>(QStringLiteral("return_line_%1").arg(line))->findChild<QLabel *>("line_nothing_left");
    };
    EXPECT_EQ(nothingLeft(0), nullptr);
    click(step("plus", 0));
    EXPECT_EQ(visibleText("quantity_0"), "1");
    EXPECT_FALSE(step("plus", 0)->isEnabled()) << "one of three units is left";
    ASSERT_NE(nothingLeft(2), nullptr);
    EXPECT_EQ(nothingLeft(2)->text(), "Sin unidades por devolver.");
    EXPECT_TRUE(nothingLeft(2)->isVisible());
    EXPECT_FALSE(step("plus", 2)->isEnabled());
    EXPECT_FALSE(step("minus", 2)->isEnabled());

    press(find<BrenmoButton>("register_return_button"));
    ASSERT_TRUE(waitUntil([&] { return router->currentLocation() == "/sales/returns"; }));
    // The earlier return and the one just registered, both waiting to be sent.
    EXPECT_EQ(queued(), 2);
    // Everything is on its way back: no line can be chosen any more.
    open("812");
    ASSERT_NE(nothingLeft(0), nullptr);
    EXPECT_FALSE(step("plus", 0)->isEnabled());
    press(find<BrenmoButton>("register_return_button"));
    ASSERT_TRUE(waitUntil([&] { return barText() == "Indica al menos una cantidad a devolver (líneas con ID de pedido)."; }));
    // Still the two from before: the refused press added nothing.
    EXPECT_EQ(queued(), 2);
}

// Covers the reasons the form is not offered: the sale's status, no local copy of the sale, and a
// user without the permission.
TEST_F(ScreenSaleReturnCreate, OnlyConfirmedSalesTakeReturns) {
    struct Case {
        SaleStatus status;
        const char *message;
    };
    const Case cases[] = {
        {SaleStatus::draft, "Solo se pueden registrar devoluciones sobre pedidos confirmados."},
        {SaleStatus::cancelled, "Solo se pueden registrar devoluciones sobre pedidos confirmados."},
        {SaleStatus::fullyReturned, "Este pedido está en devolución total; no se pueden registrar más devoluciones."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // An id of its own for each status keeps the stored sales apart and makes each open() go
        // to a different location.
        Sale sale = returnableSale(QStringLiteral("s%1").arg(int(c.status)));
        sale.status = c.status;
        store(sale);
        open(sale.id);
        EXPECT_EQ(visibleText("not_confirmed_message"), c.message);
        EXPECT_TRUE(visible("back_to_sale_button"));
        EXPECT_FALSE(visible("register_return_button"));
    }
    // No local copy: the store's message and "Reintentar".
    open("nope");
    EXPECT_EQ(visibleText("load_error_message"),
              "No hay copia local de esta venta. Conéctate y usa «Sincronizar datos» para descargar el historial.");
    EXPECT_TRUE(visible("retry_button"));
    // Without the right: the closed screen.
    store(returnableSale("x1"));
    // Only 113 is granted. The sale itself is confirmed and stored, so the refusal can come only
    // from the missing permission.
    open("x1", {113});
    EXPECT_EQ(visibleText("denied_title"), "Sin permiso para registrar devoluciones");
    EXPECT_EQ(visibleText("denied_message"), "Se requiere el permiso «Crear Devolución de Venta».");
}

// A refusal by the repository must leave the page ready for another try: the quantity and both
// texts kept, the button enabled and nothing queued.
TEST_F(ScreenSaleReturnCreate, AFailedRegistrationKeepsTheForm) {
    // The sale is stored as not yet synced, which is what makes the repository refuse the return
    // with kSaleNotSynced.
    store(returnableSale(), /*synced=*/false);
    open("812");
    click(step("plus", 0));
    find<QPlainTextEdit>("reason_field")->setPlainText("Envase roto");
    find<QPlainTextEdit>("notes_field")->setPlainText("Trae el ticket");
    press(find<BrenmoButton>("register_return_button"));
    ASSERT_TRUE(waitUntil([&] { return barText() == SaleReturnsRepository::kSaleNotSynced; }));
    EXPECT_FALSE(page()->isSubmitting());
    EXPECT_EQ(visibleText("quantity_0"), "1");
    EXPECT_EQ(find<QPlainTextEdit>("reason_field")->toPlainText(), "Envase roto");
    EXPECT_EQ(find<QPlainTextEdit>("notes_field")->toPlainText(), "Trae el ticket");
    EXPECT_TRUE(find<BrenmoButton>("register_return_button")->isEnabled());
    EXPECT_EQ(queued(), 0);
}

TEST_F(ScreenSaleReturnCreate, ARecordedReturnOpensTheListWithItsPendingDetail) {
    store(returnableSale());
    open("812");
    click(step("plus", 0));
    click(step("plus", 0));
    // A reason of nothing but spaces does not stop the return from being recorded.
    find<QPlainTextEdit>("reason_field")->setPlainText("   ");
    press(find<BrenmoButton>("register_return_button"));
    ASSERT_TRUE(waitUntil([&] { return router->currentLocation() == "/sales/returns"; }));
    EXPECT_EQ(barText(), "Devolución guardada; se enviará al recuperar conexión.");
    EXPECT_EQ(queued(), 1);
    // The detail appears after the location has changed, so it needs a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return window.findChild<SaleReturnDetailPage *>() != nullptr; }));
    auto *detail = window.findChild<SaleReturnDetailPage *>();
    // The server has not given the return an id yet, so it carries a local one with this prefix.
    EXPECT_TRUE(detail->returnId().startsWith("local_"));
    EXPECT_NE(window.findChild<SaleDetailSheet *>(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !detail->isLoading(); }));
    // Its amount is this device's estimate until the server confirms it.
    auto *note = detail->findChild<QLabel *>("return_total_note");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), "Importe estimado; el servidor lo confirma al sincronizar.");
}

// By keyboard alone: the detail shown right after the return is recorded closes with Esc onto the
// real returns list, whose row of that return has the focus, drawn so a person sees it.
TEST_F(ScreenSaleReturnCreate, EscFromTheDetailOfARecordedReturnLeavesTheFocusOnItsRowVisibly) {
    auto postSync = std::make_shared<PostSyncUiRefresh>();
    std::vector<RouteDef> routes;
    // This test needs the real list, since it checks where the focus lands. The lambda holds
    // postSync by value, which keeps it alive as long as the router.
    routes.push_back({QStringLiteral("/sales/returns"), RouteDef::Kind::Root, {}, [this, postSync](const RouteContext &) {
                          return new SaleReturnsListPage(QString(), returnsRepo, auth.get(), postSync);
                      }});
    routes.push_back({QStringLiteral("/sales/returns/create"), RouteDef::Kind::Root, QStringLiteral("/sales/returns"),
                      [this](const RouteContext &ctx) -> QWidget * {
                          return new SaleReturnCreatePage(ctx.query(QStringLiteral("saleOrderId")), salesRepo,
                                                          returnsRepo, auth.get());
                      }});
    // Replaces the router made in SetUp. Nothing has been shown yet, so the first open() puts this
    // router's view in the window.
    router = std::make_unique<Router>(std::move(routes));
    store(returnableSale());
    open("812");
    window.activateWindow();
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // focus checks below depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    click(step("plus", 0));
    press(find<BrenmoButton>("register_return_button"));
    ASSERT_TRUE(waitUntil([&] { return router->currentLocation() == "/sales/returns"; }));
    ASSERT_TRUE(waitUntil([&] {
        auto *detail = window.findChild<SaleReturnDetailPage *>();
        return detail && detail->isVisible() && !detail->isLoading();
    }));
    // Taken before Esc, because closing the sheet destroys the detail page.
    const QString recorded = window.findChild<SaleReturnDetailPage *>()->returnId();
    QWidget *inSheet = QApplication::focusWidget();
    // Goes to the focused widget, as a real key press would; the sheet itself gets the key only if
    // nothing has the focus.
    QTest::keyClick(inSheet ? inSheet : window.findChild<SaleDetailSheet *>(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return window.findChild<SaleReturnDetailPage *>() == nullptr; }));
    auto *list = qobject_cast<SaleReturnsListPage *>(router->currentPage());
    ASSERT_NE(list, nullptr);
    auto *rows = window.findChild<QListView *>("returns_list");
    // The list has to finish loading before the row can be current, so both conditions are awaited
    // together. On failure the name of the widget that does have the focus is printed.
    EXPECT_TRUE(waitUntil([&] { return !list->isLoading() && QApplication::focusWidget() == rows; }))
        << testsupport::nameOf(QApplication::focusWidget()).toStdString();
    QWidget *focused = QApplication::focusWidget();
    ASSERT_TRUE(rows->currentIndex().isValid());
    EXPECT_EQ(rows->currentIndex().data(SaleReturnListModel::ReturnIdRole).toString(), recorded);
    // The wait above is an EXPECT, so the test goes on after a failure and the focus may be null
    // here.
    if (focused) {
        EXPECT_TRUE(testsupport::focusIsVisible(focused)) << testsupport::nameOf(focused).toStdString();
    }
}

// Online the return still waits for the next synchronisation, and the message says that instead
// of a lost connection.
TEST_F(ScreenSaleReturnCreate, OnlineTheMessageSpeaksOfTheNextSynchronisation) {
    // Only the locator's gateway is online; returnsRepo keeps the offline one it was built with.
    // The return is therefore queued as in the other tests, and what changes is the wording of the
    // message.
    sl.registerSingleton<ConnectivityGateway>([] { return std::make_shared<testsupport::FakeConnectivityGateway>(true); });
    store(returnableSale());
    open("812");
    click(step("plus", 0));
    press(find<BrenmoButton>("register_return_button"));
    ASSERT_TRUE(waitUntil([&] { return router->currentLocation() == "/sales/returns"; }));
    EXPECT_EQ(barText(), "Devolución guardada; se enviará con la próxima sincronización.");
    EXPECT_EQ(queued(), 1);
    // TearDown waits only for the create page, which is no longer current here, so the detail's
    // load is waited for in the test itself.
    ASSERT_TRUE(waitUntil([&] {
        auto *detail = window.findChild<SaleReturnDetailPage *>();
        return detail && !detail->isLoading();
    }));
}

}  // namespace
