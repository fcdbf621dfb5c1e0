// The sale detail driven by objectName over the real sales repository and a tenant file: the
// actions each status and each user's rights allow, confirming and cancelling, totals, payments
// and a sale with no local copy; and the sheet that shows it over the sales list.
#include "features/sales/presentation/sale_detail_page.h"

#include "app/router/router.h"
#include "core/di/service_locator.h"
#include "features/sales/presentation/sale_detail_sheet.h"
#include "features/sales/presentation/sale_status_badge.h"
#include "sales_screen_support.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/sale_return_cache_dao.h"
#include "features/sales/data/sale_returns_repository.h"
#include "services/dialogs.h"
#include "services/printing/bluetooth_printer_service.h"
#include "services/printing/pc_escpos_prefs.h"
#include "services/printing/pc_receipt_transport.h"
#include "support/tcp_sink.h"
#include "shared/widgets/brenmo_button.h"
#include "support/visible_focus.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <future>
#include <optional>

using testsupport::runTask;
using testsupport::waitUntil;

namespace {

using salestest::kNbsp;

const QDateTime kAt(QDate(2026, 3, 10), QTime(11, 15), Qt::LocalTime);

class ScreenSaleDetail : public salestest::SalesScreenFixture {
protected:
    void TearDown() override {
        Dialogs::setAnswerer({});
        if (page) {
            EXPECT_TRUE(waitUntil([this] {
                const auto *loaded = page->bloc()->state().as<SaleDetailLoaded>();
                return !page->bloc()->state().is<SaleDetailLoading>() && !(loaded && loaded->isActionLoading);
            }));
        }
        SalesScreenFixture::TearDown();
        sl.reset();  // the printer a test registered goes with it
    }

    void open(const QString &id, QList<int> permissions = {113, 114, 116, 118}) {
        signIn(std::move(permissions));
        auto bloc = std::make_shared<SaleDetailBloc>(salesRepo);
        QPointer<AuthBloc> authRef(auth.get());
        bloc->setPermissionTest([authRef](const QString &code) { return authRef && authRef->hasPermission(code); });
        bloc->add(SaleDetailFetched{id});
        page = new SaleDetailPage(id, bloc, auth.get());
        show(page);
        ASSERT_TRUE(waitUntil([this] { return !page->bloc()->state().is<SaleDetailLoading>(); }));
        QApplication::processEvents();
    }
    // The receipt printer the print flow looks up, printing to `sink`.
    std::shared_ptr<BluetoothPrinterService> printTo(const testsupport::TcpSink &sink) {
        auto transport = std::make_shared<PcReceiptTransport>();
        auto printer = std::make_shared<BluetoothPrinterService>(std::make_shared<LocationDao>(tenant.db()), transport,
                                                                 QStringList{});
        sl.registerSingleton<ReceiptPrintTransport>([transport] { return transport; });
        sl.registerSingleton<BluetoothPrinterService>([printer] { return printer; });
        runTask(PcEscposPrefs::saveTcp(QStringLiteral("127.0.0.1"), sink.port()));
        return printer;
    }
    BrenmoButton *button(const char *name) const {
        for (auto *b : window.findChildren<BrenmoButton *>(QLatin1String(name)))
            if (b->isVisibleTo(&window)) return b;
        return nullptr;
    }
    QString badge() const {
        for (auto *b : window.findChildren<SaleStatusBadge *>())
            if (b->isVisibleTo(&window)) return b->text();
        return QString();
    }
    SaleStatus storedStatus(const QString &id) { return runTask(saleDao->getById(id))->status; }
    // From now on every change of a sale's status is noted, in order (on the database's own
    // connection, for this test only).
    void countStatusWrites() {
        tenant.sql([](Db &db) {
            db.exec(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS status_writes (status TEXT)"));
            db.exec(QStringLiteral("DELETE FROM status_writes"));
            db.exec(QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS note_status_write AFTER UPDATE OF status ON sales "
                                   "BEGIN INSERT INTO status_writes VALUES (NEW.status); END"));
        });
    }
    QStringList statusWrites() {
        return tenant.sql([](Db &db) {
            QStringList out;
            Statement st = db.prepare(QStringLiteral("SELECT status FROM status_writes ORDER BY rowid"));
            while (st.step()) out << st.text(0);
            return out;
        });
    }

    // Keeps the database thread busy while it lives, so every job queued meanwhile waits.
    class DatabaseHold {
    public:
        explicit DatabaseHold(const std::shared_ptr<AppDatabase> &db) {
            std::shared_future<void> released = m_release.get_future().share();
            m_held.emplace(db->run([released](Db &) { released.wait(); }));
        }
        ~DatabaseHold() {
            m_release.set_value();
            runTask(std::move(*m_held));
        }

    private:
        std::promise<void> m_release;
        std::optional<QCoro::Task<>> m_held;
    };

    QPointer<SaleDetailPage> page;
};

TEST_F(ScreenSaleDetail, DraftConfirmsAndThenOffersPrintReturnAndItsReturns) {
    Sale draft = salestest::makeSale("41", SaleStatus::draft, 80, kAt);
    draft.lines = {salestest::saleLine("l1", "Café molido", 2, 25), salestest::saleLine("l2", "Azúcar", 3, 10)};
    store(draft);
    open("41");
    EXPECT_EQ(visibleText("app_bar_title"), "Detalle de Orden");
    EXPECT_EQ(visibleText("sale_folio"), "V-41");
    EXPECT_EQ(badge(), "Borrador");
    EXPECT_EQ(visibleText("sale_total"), "80,00" + kNbsp + "$");
    EXPECT_EQ(visibleText("products_title"), "Productos (2)");
    EXPECT_EQ(visibleText("line_detail"), "2 × 25,00" + kNbsp + "$");
    EXPECT_EQ(visibleText("location_value"), "Tienda Centro");
    EXPECT_EQ(visibleText("date_value"), "10/03/2026 11:15");
    EXPECT_FALSE(visible("customer_value"));
    ASSERT_NE(button("confirm_order_button"), nullptr);
    ASSERT_NE(button("cancel_order_button"), nullptr);
    EXPECT_EQ(button("print_receipt_button"), nullptr);
    EXPECT_EQ(button("register_return_button"), nullptr);

    countStatusWrites();
    {
        // The database holds the confirm until the test lets it go.
        DatabaseHold hold(tenant.db());
        press(button("confirm_order_button"));
        // While the confirm runs both buttons are busy and a second press of either does nothing.
        ASSERT_NE(button("confirm_order_button"), nullptr);
        ASSERT_NE(button("cancel_order_button"), nullptr);
        EXPECT_TRUE(button("confirm_order_button")->isLoading());
        EXPECT_TRUE(button("cancel_order_button")->isLoading());
        for (const char *name : {"confirm_order_button", "cancel_order_button"}) {
            button(name)->setFocus(Qt::TabFocusReason);
            QTest::keyClick(button(name), Qt::Key_Space);
        }
        QApplication::processEvents();
    }
    ASSERT_TRUE(waitUntil([&] { return badge() == "Confirmada"; }));
    EXPECT_EQ(barText(), "Orden confirmada");
    EXPECT_EQ(storedStatus("41"), SaleStatus::confirmed);
    EXPECT_EQ(statusWrites(), QStringList{"confirmed"}) << "one request";
    EXPECT_EQ(queued(), 1);
    EXPECT_EQ(button("confirm_order_button"), nullptr);
    EXPECT_EQ(button("cancel_order_button"), nullptr);
    EXPECT_NE(button("print_receipt_button"), nullptr);
    EXPECT_NE(button("register_return_button"), nullptr);
    EXPECT_NE(button("sale_returns_button"), nullptr);
}

// Confirmed from the keyboard, the order's content is built again without its two buttons: the
// focus stays on the detail (its first control), not on whatever lies behind it.
TEST_F(ScreenSaleDetail, AfterConfirmingTheFocusStaysOnTheDetail) {
    store(salestest::makeSale("41", SaleStatus::draft, 80, kAt));
    open("41");
    auto *behind = new QPushButton(QStringLiteral("Detrás"), &window);
    behind->setObjectName(QStringLiteral("page_behind"));
    window.layout()->addWidget(behind);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    BrenmoButton *confirm = button("confirm_order_button");
    ASSERT_NE(confirm, nullptr);
    confirm->setFocus(Qt::TabFocusReason);
    QTest::keyClick(confirm, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return badge() == "Confirmada"; }));
    EXPECT_TRUE(waitUntil([&] {
        QWidget *focused = QApplication::focusWidget();
        return focused && focused->isVisible() && page->isAncestorOf(focused) &&
               !qobject_cast<QScrollArea *>(focused);
    })) << testsupport::nameOf(QApplication::focusWidget()).toStdString();
}

TEST_F(ScreenSaleDetail, CancelAsksFirstAndNoSendsNothing) {
    store(salestest::makeSale("42", SaleStatus::draft, 10, kAt));
    open("42");
    QList<Dialogs::Confirm> asked;
    Dialogs::setAnswerer([&](const Dialogs::Confirm &c) {
        asked << c;
        return std::optional<bool>(false);
    });
    press(button("cancel_order_button"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].title, "Cancelar orden");
    EXPECT_EQ(asked[0].message, "¿Estás seguro de que deseas cancelar esta orden? Esta acción no se puede deshacer.");
    EXPECT_EQ(asked[0].cancelLabel, "No, volver");
    EXPECT_EQ(asked[0].confirmLabel, "Sí, cancelar");
    QApplication::processEvents();
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(storedStatus("42"), SaleStatus::draft);

    Dialogs::setAnswerer([](const Dialogs::Confirm &) { return std::optional<bool>(true); });
    press(button("cancel_order_button"));
    ASSERT_TRUE(waitUntil([&] { return badge() == "Cancelada"; }));
    EXPECT_EQ(barText(), "Orden cancelada");
    // A cancelled sale offers no action at all.
    for (const char *name : {"confirm_order_button", "cancel_order_button", "print_receipt_button",
                             "register_return_button", "sale_returns_button"})
        EXPECT_EQ(button(name), nullptr) << name;
}

TEST_F(ScreenSaleDetail, ActionsFollowTheUsersRights) {
    store(salestest::makeSale("43", SaleStatus::draft, 10, kAt));
    store(salestest::makeSale("44", SaleStatus::confirmed, 10, kAt));
    store(salestest::makeSale("45", SaleStatus::fullyReturned, 10, kAt));
    struct Case {
        const char *id;
        QList<int> rights;
        QStringList shown;
    };
    const Case cases[] = {
        {"43", {113}, {}},
        {"43", {113, 114}, {"confirm_order_button"}},
        {"43", {113, 116}, {"cancel_order_button"}},
        {"44", {113}, {"print_receipt_button", "sale_returns_button"}},
        {"44", {118}, {"print_receipt_button", "register_return_button"}},
        {"45", {113, 118}, {"print_receipt_button", "sale_returns_button"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + QString::number(c.rights.size()).toStdString());
        open(c.id, c.rights);
        QStringList shown;
        for (const char *name : {"confirm_order_button", "cancel_order_button", "print_receipt_button",
                                 "register_return_button", "sale_returns_button"})
            if (button(name)) shown << name;
        EXPECT_EQ(shown, c.shown);
        delete page;
        delete window.layout();
    }
    // Without the right the holder refuses the action even when asked directly.
    open("43", {113});
    countStatusWrites();
    page->bloc()->add(SaleDetailConfirmRequested{"43"});
    // Refused as it arrives: the action never shows busy, and a write queued for the database
    // thread would have landed before the reads below, which queue after it.
    ASSERT_TRUE(page->bloc()->state().is<SaleDetailLoaded>());
    EXPECT_FALSE(page->bloc()->state().as<SaleDetailLoaded>()->isActionLoading);
    EXPECT_EQ(statusWrites(), QStringList{});
    EXPECT_EQ(storedStatus("43"), SaleStatus::draft);
    EXPECT_EQ(queued(), 0);
}

TEST_F(ScreenSaleDetail, TotalsDiscountAndPayments) {
    Sale sale = salestest::makeSale("46", SaleStatus::confirmed, 95, kAt);
    sale.discountAmount = 5;
    sale.contactName = QStringLiteral("María López");
    sale.userName = QStringLiteral("Ana");
    sale.notes = QStringLiteral("Entregar por la tarde");
    sale.lines = {salestest::saleLine("l1", "Café molido", 4, 25)};
    SaleOrderPayment cash;
    cash.amount = 50;
    cash.paymentMethodId = 1;
    cash.paymentMethodName = QStringLiteral("  Efectivo ");
    SaleOrderPayment bare;
    bare.amount = 45;
    sale.payments = {cash, bare};
    store(sale);
    open("46");
    EXPECT_EQ(visibleText("subtotal_value"), "100,00" + kNbsp + "$");
    EXPECT_EQ(visibleText("discount_value"), "- 5,00" + kNbsp + "$");
    EXPECT_EQ(visibleText("total_value"), "95,00" + kNbsp + "$");
    EXPECT_EQ(visibleText("customer_value"), "María López");
    EXPECT_EQ(visibleText("seller_value"), "Ana");
    EXPECT_EQ(visibleText("notes_value"), "Entregar por la tarde");
    EXPECT_EQ(visibleText("payment_label_0"), "Efectivo");
    EXPECT_EQ(visibleText("payment_amount_0"), "50,00" + kNbsp + "$");
    EXPECT_EQ(visibleText("payment_label_1"), "Pago");

    // Without a discount only the total shows; without payments no payments card.
    Sale plain = salestest::makeSale("47", SaleStatus::confirmed, 30, kAt);
    store(plain);
    delete page;
    delete window.layout();
    open("47");
    EXPECT_FALSE(visible("subtotal_value"));
    EXPECT_FALSE(visible("discount_value"));
    EXPECT_EQ(visibleText("total_value"), "30,00" + kNbsp + "$");
    EXPECT_FALSE(visible("payments_card"));

    // A card's surcharge is in the total the customer paid, shown as its own row as on the receipt.
    Sale card = salestest::makeSale("48", SaleStatus::confirmed, 1301.2, kAt);
    card.lines = {salestest::saleLine("l1", "Café molido", 52, 25)};
    store(card);
    delete page;
    delete window.layout();
    open("48");
    EXPECT_EQ(visibleText("subtotal_value"), "1.300,00" + kNbsp + "$");
    EXPECT_FALSE(visible("discount_value"));
    EXPECT_EQ(visibleText("surcharge_value"), "+ 1,20" + kNbsp + "$");
    EXPECT_EQ(visibleText("total_value"), "1.301,20" + kNbsp + "$");
}

// A shop whose base currency has no cents reads every figure of a sale whole: its header, lines,
// subtotal, discount, surcharge, total and payments.
TEST_F(ScreenSaleDetail, AShopWithoutCentsReadsEveryFigureWhole) {
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral("INSERT INTO currencies (id, name, code, symbol, exchange_rate, is_base, decimals) "
                              "VALUES ('1', 'Peso', 'CUP', '$', 1, 1, 0)"));
    });
    Sale sale = salestest::makeSale("49", SaleStatus::confirmed, 2905, kAt);
    sale.discountAmount = 10;
    sale.lines = {salestest::saleLine("l1", "Café molido", 2, 1455)};
    SaleOrderPayment cash;
    cash.amount = 2905;
    cash.paymentMethodName = QStringLiteral("Efectivo");
    sale.payments = {cash};
    store(sale);
    open("49");
    const std::pair<const char *, QString> shown[] = {
        {"sale_total", "2.905" + kNbsp + "$"},       {"line_detail", "2 × 1.455" + kNbsp + "$"},
        {"line_subtotal", "2.910" + kNbsp + "$"},    {"subtotal_value", "2.910" + kNbsp + "$"},
        {"discount_value", "- 10" + kNbsp + "$"},    {"surcharge_value", "+ 5" + kNbsp + "$"},
        {"total_value", "2.905" + kNbsp + "$"},      {"payment_amount_0", "2.905" + kNbsp + "$"},
    };
    for (const auto &[name, text] : shown) EXPECT_EQ(visibleText(name), text) << name;
}

// A card sale recorded at the till keeps what the customer paid, its surcharge included, as its
// total: the detail shows that total with the surcharge as its own row, and the reprint is the
// receipt printed right after the sale.
// A sale the back office booked to its maker but got from someone else names both, as the server's
// answer told them, from the till's own copy.
TEST_F(ScreenSaleDetail, ASaleSentBySomeoneElseNamesItsMakerAndItsSender) {
    const Sale answered = Sale::fromJson(QJsonObject{{"id", 52},
                                                     {"userId", 3},
                                                     {"userName", "Cajero Demo"},
                                                     {"sentByUserId", 1},
                                                     {"sentByName", "Administración Demo"}});
    Sale sale = salestest::makeSale("52", SaleStatus::confirmed, 80, kAt);
    sale.userName = answered.userName;
    sale.sentByUserId = answered.sentByUserId;
    sale.sentByName = answered.sentByName;
    store(sale);
    open("52");
    EXPECT_EQ(visibleText("seller_value"), "registrado por Cajero Demo, enviado por Administración Demo");
}

TEST_F(ScreenSaleDetail, CardSurchargeSaleShowsItsStoredTotalAndReprintsTheFirstReceipt) {
    testsupport::TcpSink sink;
    const auto printer = printTo(sink);

    CreateSaleLineRequest line;
    line.productId = QStringLiteral("6");
    line.productName = QStringLiteral("Café molido");
    line.quantity = 4;
    line.unitPrice = 25;
    CreateSaleOrderPaymentRequest card;
    card.paymentMethodId = 4;
    card.amount = 103;
    card.baseAmount = 100;
    CreateSaleRequest request;
    request.locationId = QStringLiteral("1");
    request.items = {line};
    request.payments = QList<CreateSaleOrderPaymentRequest>{card};
    // What the checkout hands to the after-sale dialog, which prints the first receipt.
    const Sale handedAfterCheckout = runTask(salesRepo->createSale(request));
    ASSERT_EQ(handedAfterCheckout.total, 103);

    open(handedAfterCheckout.id);
    EXPECT_EQ(visibleText("subtotal_value"), "100,00" + kNbsp + "$");
    EXPECT_EQ(visibleText("surcharge_value"), "+ 3,00" + kNbsp + "$");
    EXPECT_EQ(visibleText("total_value"), "103,00" + kNbsp + "$");

    press(button("print_receipt_button"));
    ASSERT_TRUE(waitUntil([&] { return barText() == "Comprobante impreso ✓"; }));
    ASSERT_TRUE(sink.waitForClosed());
    const QByteArray reprint = sink.received();
    EXPECT_TRUE(reprint.contains(BluetoothPrinterService::latin1(BluetoothPrinterService::padBetween(
        QStringLiteral("Recargo (3.0%):"), QStringLiteral("+$3,00")))));
    EXPECT_TRUE(reprint.contains(BluetoothPrinterService::latin1(
        BluetoothPrinterService::padBetween(QStringLiteral("TOTAL:"), QStringLiteral("$103,00")))));
    EXPECT_EQ(reprint, runTask(printer->buildReceiptBytes(handedAfterCheckout, ReceiptPrintMeta{})));
}

// 2 × oil sold, one bottle returned at this till: the reprint marks the returned bottle under its
// line and what was given back under the total, instead of passing for the ordinary receipt.
TEST_F(ScreenSaleDetail, AReprintOfAPartlyReturnedSaleMarksWhatWasReturned) {
    auto returns = std::make_shared<SaleReturnsRepository>(
        nullptr, std::make_shared<SaleReturnCacheDao>(tenant.db()),
        std::make_shared<testsupport::FakeConnectivityGateway>(false), queue, salesRepo, nullptr);
    sl.registerSingleton<SaleReturnsRepository>([returns] { return returns; });
    testsupport::TcpSink sink;
    printTo(sink);

    Sale sale;
    sale.id = QStringLiteral("70");
    sale.folio = QStringLiteral("V-000070");
    sale.status = SaleStatus::confirmed;
    sale.locationId = QStringLiteral("1");
    SaleLine oil;
    oil.id = QStringLiteral("701");
    oil.productId = QStringLiteral("1");
    oil.productName = QStringLiteral("Aceite de girasol 1 L");
    oil.quantity = 2;
    oil.unitPrice = 950;
    oil.subtotal = 1900;
    sale.lines = {oil};
    SaleOrderPayment cash;
    cash.amount = 1900;
    cash.paymentMethodName = QStringLiteral("Efectivo");
    sale.payments = {cash};
    sale.total = 1900;
    sale.createdAt = QDateTime::currentDateTimeUtc();
    store(sale);
    CreateSaleReturnRequest request;
    request.saleOrderId = sale.id;
    request.items = {CreateSaleReturnLineRequest{QStringLiteral("701"), 1}};
    runTask(returns->createReturn(request));

    open(sale.id);
    press(button("print_receipt_button"));
    ASSERT_TRUE(waitUntil([&] { return barText() == "Comprobante impreso ✓"; }));
    ASSERT_TRUE(sink.waitForClosed());
    const QByteArray reprint = sink.received();
    const auto line = [](const char *left, const char *right) {
        return BluetoothPrinterService::latin1(
            BluetoothPrinterService::padBetween(QString::fromUtf8(left), QString::fromUtf8(right)));
    };
    EXPECT_TRUE(reprint.contains(line("2x Aceite de girasol 1 L", "$1.900,00") + "   Devuelto: 1\n"))
        << reprint.toStdString();
    EXPECT_TRUE(reprint.contains(line("Devuelto:", "-$950,00"))) << reprint.toStdString();
    EXPECT_TRUE(reprint.contains(line("TOTAL:", "$1.900,00")));
}

TEST_F(ScreenSaleDetail, NoLocalCopyShowsTheErrorWithRetry) {
    open("99");
    const QString message =
        "No hay copia local de esta venta. Conéctate y usa «Sincronizar datos» para descargar el historial.";
    EXPECT_EQ(visibleText("error_message"), message);
    EXPECT_EQ(barText(), message);
    ASSERT_TRUE(visible("retry_button"));
    // Once the sale arrives, "Reintentar" reads it.
    store(salestest::makeSale("99", SaleStatus::confirmed, 12, kAt));
    press(find<QPushButton>("retry_button"));
    ASSERT_TRUE(waitUntil([&] { return visibleText("sale_folio") == "V-99"; }));
}

TEST_F(ScreenSaleDetail, ConfirmOfAVanishedRowSaysSoAndQueuesNothing) {
    store(salestest::makeSale("48", SaleStatus::draft, 10, kAt));
    open("48");
    tenant.sql([](Db &db) { db.exec(QStringLiteral("DELETE FROM sales WHERE id = '48'")); });
    press(button("confirm_order_button"));
    ASSERT_TRUE(waitUntil([&] { return visibleText("error_message") == "Venta no encontrada"; }));
    EXPECT_EQ(barText(), "Venta no encontrada");
    EXPECT_EQ(queued(), 0);
}

// The sheet over a page of a router: 92 % of the window, dragged between 50 and 97 %; a page
// opened from it shows above it and the sheet comes back when that page closes.
TEST_F(ScreenSaleDetail, SheetSizesAndPagesOpenedAboveIt) {
    store(salestest::makeSale("50", SaleStatus::confirmed, 10, kAt));
    signIn({113, 118});
    sl.registerFactory<SaleDetailBloc>([this] { return std::make_shared<SaleDetailBloc>(salesRepo); });
    std::vector<RouteDef> routes;
    auto plain = [](const char *name) {
        return [name](const RouteContext &) {
            auto *w = new QWidget;
            w->setObjectName(QLatin1String(name));
            return w;
        };
    };
    routes.push_back({QStringLiteral("/sales/history"), RouteDef::Kind::Root, {}, plain("history_page")});
    routes.push_back({QStringLiteral("/sales/returns"), RouteDef::Kind::Root, {}, [](const RouteContext &ctx) {
                          auto *w = new QLabel(ctx.query(QStringLiteral("saleOrderId")));
                          w->setObjectName(QStringLiteral("returns_page"));
                          return w;
                      }});
    Router router(std::move(routes));
    show(router.view(), QSize(800, 1000));
    router.go(QStringLiteral("/sales/history"));
    auto task = showSaleDetailSheet(&router, QStringLiteral("50"), auth.get());
    auto *sheet = window.findChild<SaleDetailSheet *>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return button("sale_returns_button") != nullptr; }));
    EXPECT_EQ(sheet->panel()->height(), qRound(sheet->height() * 0.92));
    sheet->setHeightFraction(0.2);
    EXPECT_EQ(sheet->panel()->height(), qRound(sheet->height() * 0.5));
    sheet->setHeightFraction(1.0);
    EXPECT_EQ(sheet->panel()->height(), qRound(sheet->height() * 0.97));

    press(button("sale_returns_button"));
    ASSERT_TRUE(waitUntil([&] { return router.currentLocation() == "/sales/returns?saleOrderId=50"; }));
    EXPECT_FALSE(sheet->isVisible());
    router.pop();
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    EXPECT_EQ(router.currentLocation(), "/sales/history");

    sheet->dismiss();
    runTask(std::move(task));
    sl.reset();
}

// The sale's sheet by keyboard: it opens on the sale's first control, Tab stops only where the
// focus shows (never the page, its scroll area or the sheet itself), and a long sale is read with
// Page Down, Page Up, End and Home from whichever control has the focus, also when its body holds
// no control at all (the arrows, which move between buttons, scroll once the body was clicked).
TEST_F(ScreenSaleDetail, TheSheetStopsOnlyWhereTheFocusShowsAndALongSaleScrollsByKeyboard) {
    struct Case {
        const char *id;
        SaleStatus status;
        QStringList stops;
    };
    const Case cases[] = {
        {"50", SaleStatus::confirmed, {"Atrás", "Imprimir comprobante", "Registrar devolución", "Devoluciones de este pedido"}},
        {"51", SaleStatus::cancelled, {"Atrás"}},
    };
    signIn({113, 118});
    sl.registerFactory<SaleDetailBloc>([this] { return std::make_shared<SaleDetailBloc>(salesRepo); });
    std::vector<RouteDef> routes;
    routes.push_back({QStringLiteral("/sales/history"), RouteDef::Kind::Root, {}, [](const RouteContext &) { return new QWidget; }});
    Router router(std::move(routes));
    show(router.view(), QSize(800, 700));
    router.go(QStringLiteral("/sales/history"));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        Sale sale = salestest::makeSale(c.id, c.status, 40, kAt);
        for (int i = 0; i < 40; ++i) sale.lines.append(salestest::saleLine(QStringLiteral("l%1").arg(i), "Café molido", 1, 1));
        store(sale);
        auto task = showSaleDetailSheet(&router, QString::fromLatin1(c.id), auth.get());
        auto *sheet = window.findChild<SaleDetailSheet *>();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(waitUntil([&] { return visible("sale_folio"); }));
        // The focus lands on the sale's first control once the sale shows.
        ASSERT_TRUE(waitUntil([&] {
            return testsupport::spokenNameOf(QApplication::focusWidget()) == c.stops.value(c.stops.size() > 1 ? 1 : 0);
        })) << testsupport::nameOf(QApplication::focusWidget()).toStdString();

        QStringList unseen;
        QWidget *back = sheet->findChild<QWidget *>("back_button");
        const QStringList ring = testsupport::tabStopNames(back, 12, &unseen);
        EXPECT_EQ(ring.join(" | ").toStdString(), c.stops.join(" | ").toStdString());
        EXPECT_EQ(unseen, QStringList{});

        auto *scroll = sheet->findChild<QScrollArea *>("sale_detail_scroll");
        QScrollBar *bar = scroll->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << "a sale long enough to scroll";
        for (QWidget *from : {back, static_cast<QWidget *>(button("print_receipt_button"))}) {
            if (!from) continue;
            SCOPED_TRACE(testsupport::nameOf(from).toStdString());
            from->setFocus(Qt::TabFocusReason);
            bar->setValue(0);
            QTest::keyClick(from, Qt::Key_PageDown);
            EXPECT_GT(bar->value(), 0);
            const int afterPage = bar->value();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
            EXPECT_EQ(bar->value(), bar->maximum());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
            EXPECT_EQ(bar->value(), 0);
            bar->setValue(afterPage);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp);
            EXPECT_LT(bar->value(), afterPage);
        }
        // A click on the body leaves the focus on the page: the arrows scroll it then.
        QWidget *detail = sheet->findChild<QWidget *>("sale_detail_page");
        detail->setFocus(Qt::MouseFocusReason);
        bar->setValue(0);
        QTest::keyClick(detail, Qt::Key_Down);
        EXPECT_GT(bar->value(), 0);
        QTest::keyClick(detail, Qt::Key_Up);
        EXPECT_EQ(bar->value(), 0);

        sheet->dismiss();
        runTask(std::move(task));
    }
    sl.reset();
}

}  // namespace
