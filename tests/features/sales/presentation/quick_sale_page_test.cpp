// The point-of-sale page in an offscreen window, over the real repositories and the stand-in
// server (see the fixture): search and barcodes, the catalogue, the stores, the shift actions, and
// sales from cart to printed receipt.
#include "features/sales/quick_sale_server_fixture.h"

#include "app/shell/page_app_bar.h"
#include "core/database/daos/currency_denominations_dao.h"
#include "features/sales/presentation/pos/denomination_expansion.h"
#include "features/sales/presentation/pos/held_pool.h"
#include "features/sales/presentation/pos/pos_catalog.h"
#include "features/sales/presentation/pos/pos_pickers.h"
#include "features/shift/presentation/shift_status_widgets.h"
#include "features/sales/presentation/pos/pos_category_strip.h"
#include "core/sync/sync_session/sync_session_service.h"
#include "features/sales/presentation/pos/quick_sale_customer_pick_card.h"
#include "services/scanner/barcode_scanner_service.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/return_presses_buttons.h"
#include "support/fake_clock.h"
#include "support/screenshot_dir.h"

#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>

using namespace quicksaletest;
using testsupport::runTask;
using testsupport::waitUntil;

namespace {

class ScreenQuickSalePage : public QuickSaleServerFixture {
protected:
    // Presses the add button of the product's row or tile, scrolling it into view first.
    void pressAdd(const char *productId) {
        const int row = rowOf(productId);
        ASSERT_GE(row, 0) << productId;
        const QModelIndex index = model()->index(row);
        products()->scrollTo(index);
        QCoreApplication::processEvents();
        const auto parts = products()->productDelegate()->partsOf(products()->visualRect(index), inCart(productId));
        const qint64 before = inCart(productId);
        QTest::mouseClick(products()->viewport(), Qt::LeftButton, {}, parts.add.center());
        ASSERT_TRUE(waitUntil([&] { return inCart(productId) > before; })) << productId;
    }
    // Types into the row's quantity field and leaves it with Enter (or with Tab when `tab`).
    void typeQuantity(const char *productId, const QString &value, bool tab = false) {
        products()->editQuantity(rowOf(productId));
        PosQtyField *field = products()->openQtyField();
        ASSERT_NE(field, nullptr);
        ASSERT_EQ(field->productId(), productId);
        field->selectAll();
        if (value.isEmpty()) QTest::keyClick(field, Qt::Key_Backspace);
        else QTest::keyClicks(field, value);
        QTest::keyClick(field, tab ? Qt::Key_Tab : Qt::Key_Return);
    }
    void goToCheckout() {
        if (page()->desktopLayout()) click(findVisible<QPushButton>("checkout_button"));
        else click(findVisible<QPushButton>("floating_cart_bar"));
        ASSERT_TRUE(waitUntil([&] { return s().currentStep == 1 && page()->checkout()->isVisible(); }));
    }
    void confirmSale() {
        auto *confirm = findVisible<BrenmoButton>("checkout_confirm");
        ASSERT_NE(confirm, nullptr);
        ASSERT_TRUE(waitUntil([&] { return s().canSubmit() && confirm->isEnabled(); }))
            << s().submitBlockedReason().value_or(QString()).toStdString();
        click(confirm);
        ASSERT_TRUE(waitUntil([&] { return confirmation() != nullptr; }));
        QCoreApplication::processEvents();
    }
    QString metaValue(const char *name) const {
        auto *cell = find<ReceiptMetaCell>(QLatin1String(name));
        return cell ? cell->displayedValue() : QString();
    }
    // Keys as a keyboard-wedge scanner sends them: a burst with no pause, each with its own time
    // stamp; `gapMs` above the scanner's limit makes them a person's typing instead.
    // With the test's key clock installed (`timeKeysByTestClock`) the pace is the clock's: a burst
    // stays a burst however slowly the machine handles each key, and typing stays typing.
    void sendKeys(const QString &chars, int gapMs = 0) {
        for (const QChar c : chars) {
            if (keyClock) keyClock->advanceMs(gapMs > 0 ? gapMs : 5);
            else if (gapMs > 0) pass(gapMs);
            sendKey(c);
        }
    }
    // The scanner (and the page's waits measured against a burst's gap) read the test's clock.
    void timeKeysByTestClock() {
        keyClock = std::make_shared<testsupport::FakeClock>();
        page()->scanner()->setClock(keyClock);
    }
    // The pause that ends a burst without its Enter, on the test's key clock.
    void pauseAfterBurst() {
        keyClock->advanceMs(3 * BarcodeScannerService::kMaxInterKeyGapMs);
        QCoreApplication::processEvents();
    }
    std::shared_ptr<testsupport::FakeClock> keyClock;
    // One key pressed and released on the focused widget, with its own time stamp.
    void sendKey(QChar c) {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        const int key = c == QLatin1Char('\r') ? int(Qt::Key_Return) : (c.isLetter() ? c.toUpper().unicode() : c.unicode());
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, 30 + key % 50, key, 0, QString(c));
        down.setTimestamp(keyTime += 5);
        QApplication::sendEvent(target, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, 30 + key % 50, key, 0, QString(c));
        up.setTimestamp(keyTime += 1);
        QApplication::sendEvent(target, &up);
    }
    quint64 keyTime = 1000;

    QByteArray printReceipt() {
        testsupport::TcpSink printer;
        runTask(PcEscposPrefs::saveTcp(QStringLiteral("127.0.0.1"), printer.port()));
        click(findVisible<QPushButton>("print_button"));
        EXPECT_TRUE(sees(QStringLiteral("Comprobante impreso ✓"))) << barText().toStdString();
        EXPECT_TRUE(printer.waitForClosed());
        return printer.received();
    }
};

class ScreenQuickSaleWidths : public ScreenQuickSalePage, public ::testing::WithParamInterface<int> {};

struct ShiftCase {
    int width;
    bool online;
};
class ScreenQuickSaleShift : public ScreenQuickSalePage, public ::testing::WithParamInterface<ShiftCase> {};

}  // namespace

TEST_F(ScreenQuickSalePage, PastedBarcodeIsLookedUpAfterItsPauseAndOtherTextsStaySearches) {
    open(1180);
    ASSERT_EQ(model()->rowCount(), 5);

    paste(search(), QStringLiteral("7501234567890"));
    // While the code waits for its lookup the catalogue is not filtered by it.
    EXPECT_EQ(model()->rowCount(), 5);
    EXPECT_EQ(text("product_count"), "5 productos");
    EXPECT_EQ(inCart("4"), 0);
    ASSERT_TRUE(waitUntil([&] { return inCart("4") == 1; }));
    EXPECT_EQ(search()->text(), "");
    EXPECT_EQ(s().items.size(), 1);
    EXPECT_EQ(hapticsOf(Haptics::Kind::lightImpact), 1);

    struct Case {
        const char *typed;
        int rows;
    };
    const Case cases[] = {{"7501234", 1}, {"750123456789012", 0}, {"75012345a", 0}, {"leche", 0}, {"ref-", 1}};
    for (const Case &c : cases) {
        paste(search(), QString::fromLatin1(c.typed));
        pass(4 * QuickSalePage::kBarcodePauseMs);
        EXPECT_EQ(search()->text(), c.typed);
        EXPECT_EQ(model()->rowCount(), c.rows) << c.typed;
        EXPECT_EQ(inCart("4"), 1) << c.typed;
        EXPECT_FALSE(page()->barcodePending()) << c.typed;
    }
    paste(search(), QString());
    EXPECT_EQ(model()->rowCount(), 5);
}

TEST_F(ScreenQuickSalePage, GridColumnsFollowTheWidthAndRowsShowTheirCode) {
    struct Case {
        int width;
        int columns;
    };
    for (const Case &c : {Case{700, 4}, Case{720, 4}, Case{721, 5}, Case{180, 1}, Case{181, 2}, Case{0, 1}})
        EXPECT_EQ(poscatalog::gridColumns(c.width), c.columns) << c.width;

    open(1180);
    EXPECT_EQ(model()->index(rowOf("4")).data(PosProductListModel::CodeTextRole).toString(), "Código: REF-355");
    EXPECT_EQ(model()->index(rowOf("3")).data(PosProductListModel::CodeTextRole).toString(), "Barras: 7700000000031");
    EXPECT_EQ(model()->index(rowOf("20")).data(PosProductListModel::PriceTextRole).toString(), "Sin precio");
    EXPECT_EQ(model()->index(rowOf("4")).data(PosProductListModel::PriceTextRole).toString(), moneyText("250,00"));

    click(findVisible<QToolButton>("catalog_grid_button"));
    ASSERT_TRUE(products()->gridMode());
    EXPECT_EQ(products()->columnCount(), poscatalog::gridColumns(products()->viewport()->width()));
    EXPECT_GE(products()->columnCount(), 2);
    // Tiles add as rows do; the one without a price does nothing.
    pressAdd("5");
    EXPECT_EQ(inCart("5"), 1);
    products()->pressAdd(rowOf("20"));
    EXPECT_EQ(inCart("20"), 0);
    click(findVisible<QToolButton>("catalog_list_button"));
    EXPECT_FALSE(products()->gridMode());
}

// A shop without cents reads its prices whole, in the list and in the grid, as the ticket shows them.
TEST_F(ScreenQuickSalePage, AShopWithoutCentsReadsItsPricesWhole) {
    exec(QStringLiteral("UPDATE currencies SET decimals = 0 WHERE id = '1'"));
    open(1180);
    ASSERT_TRUE(waitUntil([&] { return !s().currencies.isEmpty(); }));
    EXPECT_EQ(model()->index(rowOf("4")).data(PosProductListModel::PriceTextRole).toString(), moneyText("250"));
    EXPECT_EQ(model()->index(rowOf("14")).data(Qt::AccessibleDescriptionRole).toString(), moneyText("100"));
    pressAdd("4");
    EXPECT_EQ(model()->index(rowOf("4")).data(Qt::AccessibleDescriptionRole).toString(),
              moneyText("250") + ", 1 en el ticket");
    // The ticket beside the catalogue reads whole before the checkout is ever opened.
    EXPECT_EQ(s().currentStep, 0);
    EXPECT_EQ(findVisible<QLabel>("ticket_total_value")->text(), moneyText("250"));
    EXPECT_EQ(findVisible<QLabel>("checkout_amount")->text(), moneyText("250"));
}

TEST_F(ScreenQuickSalePage, NegativeStockBannerNamesThreeAndStaysClosedUntilTheNextStockLoad) {
    exec(QStringLiteral("UPDATE inventory_items SET current_stock = -2"));
    open(1180);
    ASSERT_EQ(s().negativeStockItems.size(), 5);
    auto *banner = findVisible<QWidget>("negative_stock_banner");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(text("negative_stock_title"), "Stock negativo en 5 productos");
    const auto &items = s().negativeStockItems;
    EXPECT_EQ(text("negative_stock_names"), items[0].productName + ", " + items[1].productName + ", " +
                                                items[2].productName + " (+2 más)");

    click(findVisible<QToolButton>("negative_stock_dismiss"));
    ASSERT_TRUE(waitUntil([&] { return findVisible<QWidget>("negative_stock_banner") == nullptr; }));

    bloc->add(QuickSaleLocationSelected{*s().selectedLocation});
    settle();
    EXPECT_NE(findVisible<QWidget>("negative_stock_banner"), nullptr);
}

TEST_F(ScreenQuickSalePage, OpeningAShiftNeedsAStoreWithAWholeNumberIdOtherThanZero) {
    exec(QStringLiteral("UPDATE locations SET id = '0'"));
    open(1180);
    ASSERT_TRUE(s().selectedLocation);
    for (const char *id : {"0", "tienda-x", " 0 "}) {
        Location store;
        store.id = QString::fromLatin1(id);
        store.name = QStringLiteral("Tienda Centro");
        bloc->add(QuickSaleLocationSelected{store});
        settle();
        auto *openButton = findVisible<QPushButton>("open_shift_button");
        ASSERT_NE(openButton, nullptr) << id;
        click(openButton);
        EXPECT_TRUE(sees(QStringLiteral("La tienda seleccionada no tiene un identificador válido."))) << id;
        BrenmoSnackbar::current(&window)->dismiss();
    }
}

// Opened from the header (or the store chip of narrow windows) with the keyboard alone: the float
// typed, Enter; offline the dialog holds its note until Esc.
TEST_P(ScreenQuickSaleShift, OpeningAShiftShowsItOpenAndTentativeWhenOffline) {
    const ShiftCase c = GetParam();
    open(c.width);
    ASSERT_TRUE(s().selectedLocation);
    ASSERT_FALSE(s().activeShift);
    connectivity->setOnline(c.online);
    if (!c.online) remote->beforeOpen = [] { throw NetworkException(); };
    auto *openButton = findVisible<QPushButton>("open_shift_button");
    ASSERT_NE(openButton, nullptr);
    openButton->setFocus(Qt::TabFocusReason);
    QTest::keyClick(openButton, Qt::Key_Space);

    auto *dialog = findVisible<QWidget>("open_shift_dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text("open_shift_location"), "Tienda Centro");
    auto *cash = findVisible<QLineEdit>("opening_cash_field");
    ASSERT_NE(cash, nullptr);
    ASSERT_TRUE(waitUntil([&] { return cash->hasFocus(); }));
    // Typed by a fast cashier, keys 20 ms apart: an amount field takes every key, none is taken
    // for the start of a scan.
    sendKeys(QStringLiteral("2000"), 20);
    pass(2 * BarcodeScannerService::kMaxInterKeyGapMs);
    ASSERT_EQ(cash->text(), "2000");
    QTest::keyClick(cash, Qt::Key_Return);
    if (!c.online) {
        EXPECT_TRUE(sees(QStringLiteral("Turno abierto sin red. Se sincronizará cuando vuelvas a estar en línea.")));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Escape);
    }
    ASSERT_TRUE(waitUntil([&] { return s().activeShift.has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return findVisible<QWidget>("open_shift_dialog") == nullptr; }));
    QCoreApplication::processEvents();

    EXPECT_EQ(s().activeShift->openingCash, 2000);
    EXPECT_EQ(s().isShiftTentative, !c.online);
    if (page()->desktopLayout()) {
        EXPECT_EQ(text("shift_open_label"), "Turno abierto");
    } else {
        auto *close = findVisible<QPushButton>("close_shift_button");
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->text(), "Turno abierto · Cerrar");
    }
    EXPECT_EQ(findVisible<QPushButton>("open_shift_button"), nullptr);
    EXPECT_EQ(text("tentative_shift_label"), c.online ? "" : "Tentativo");
}

INSTANTIATE_TEST_SUITE_P(Screen, ScreenQuickSaleShift,
                         ::testing::Values(ShiftCase{1180, false}, ShiftCase{1179, false}, ShiftCase{1648, true},
                                           ShiftCase{1179, true}),
                         [](const ::testing::TestParamInfo<ShiftCase> &info) {
                             return std::to_string(info.param.width) + (info.param.online ? "_online" : "_offline");
                         });

TEST_P(ScreenQuickSaleWidths, ShiftClosedElsewhereShowsItsBannerUntilDismissed) {
    // This device still holds shift 777, which the server no longer has.
    localRow(QStringLiteral("c1"), 1, 777, false);
    open(GetParam());
    ASSERT_TRUE(waitUntil([&] { return s().shiftNotice.has_value(); }));
    EXPECT_FALSE(s().activeShift);
    settle();
    auto *banner = findVisible<QWidget>("shift_reconciliation_banner");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(text("shift_banner_title"), "Turno cerrado por otro dispositivo");
    EXPECT_EQ(text("shift_banner_text"),
              "El turno #777 fue cerrado en otro dispositivo. Para seguir vendiendo, abre uno nuevo.");
    EXPECT_NE(findVisible<QPushButton>("open_shift_button"), nullptr);
    // Shown once: on wide windows by the frame, above the catalogue and the ticket alike.
    int shown = 0;
    for (auto *b : window.findChildren<ShiftReconciliationBanner *>()) shown += b->isVisibleTo(&window);
    EXPECT_EQ(shown, 1);
    if (page()->desktopLayout()) {
        EXPECT_EQ(banner->parentWidget()->parentWidget()->objectName(), "desktop_banners");
    }

    click(findVisible<QToolButton>("shift_banner_dismiss"));
    ASSERT_TRUE(waitUntil([&] { return findVisible<QWidget>("shift_reconciliation_banner") == nullptr; }));
    EXPECT_FALSE(s().shiftNotice);
}

TEST_F(ScreenQuickSalePage, StoreFollowsTheShellBothWaysAndAllStoresKeepsIt) {
    addStore(QStringLiteral("2"), QStringLiteral("Tienda Norte"));
    open(1180);
    ASSERT_FALSE(s().selectedLocation);
    ASSERT_FALSE(locationCubit->state().selected);
    EXPECT_NE(findVisible<QLabel>("store_required_warning"), nullptr);

    // The shell's chip selects a store: the point of sale takes it.
    const Location north = locationCubit->state().locations.at(1);
    ASSERT_EQ(north.id, "2");
    locationCubit->select(north);
    ASSERT_TRUE(waitUntil([&] { return s().selectedLocation && s().selectedLocation->id == "2"; }));
    settle();

    // The point of sale selects a store: the shell follows.
    bloc->add(QuickSaleLocationSelected{locationCubit->state().locations.at(0)});
    ASSERT_TRUE(waitUntil([&] { return locationCubit->state().selected && locationCubit->state().selected->id == "1"; }));
    settle();

    // All stores leaves the point of sale where it is, and the header names that store.
    locationCubit->select(std::nullopt);
    pass(50);
    ASSERT_TRUE(s().selectedLocation);
    EXPECT_EQ(s().selectedLocation->id, "1");
    ASSERT_TRUE(locationCubit->state().selected);
    EXPECT_EQ(locationCubit->state().selected->id, "1");

    // The next person's turn on the till: the application holds no store yet while the point of
    // sale still works on store 1, its shift and products. The header says so, not "Seleccionar tienda".
    auto next = std::make_unique<CurrentLocationCubit>(catalog);
    testsupport::runTask(next->bootstrap());
    ASSERT_FALSE(next->state().selected);
    page()->bind(auth.get(), next.get(), router.get());
    ASSERT_TRUE(waitUntil([&] { return next->state().selected.has_value(); }));
    EXPECT_EQ(next->state().selected->id, "1");
    settle();
    auto *chip = findVisible<QWidget>("store_selector_chip");
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->accessibleName(), "Tienda: Tienda Centro");
    page()->bind(auth.get(), locationCubit.get(), router.get());
}

// Picking a store in the header from the keyboard leaves the focus on the store chip (of the header
// built again for the new store), ready for the next key.
TEST_F(ScreenQuickSalePage, AStorePickedInTheHeaderKeepsTheFocusOnItsChip) {
    addStore(QStringLiteral("2"), QStringLiteral("Tienda Norte"));
    open(1440);
    // An active window, as a cashier's is: only then does Qt hand the focus of a hidden control on.
    window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &window; }));
    auto *chip = findVisible<QWidget>("store_selector_chip");
    ASSERT_NE(chip, nullptr);
    chip->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return chip->hasFocus(); }));
    QTest::keyClick(chip, Qt::Key_Return);
    QListWidget *list = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && (list = w->findChild<QListWidget *>("store_picker_list"))) return true;
        return false;
    }));
    // As the dialog goes, the window is active again (the app sees to it when no window manager does).
    QObject::connect(qobject_cast<QDialog *>(list->window()), &QDialog::finished, &window,
                     [&] { window.activateWindow(); });
    list->setFocus(Qt::TabFocusReason);
    list->setCurrentRow(list->count() - 1);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return s().selectedLocation && s().selectedLocation->id == "2"; }));
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &window; }));
    settle();
    auto onTheChip = [&] {
        QWidget *focused = QApplication::focusWidget();
        return focused && focused->objectName() == "store_selector_chip" && focused->isVisible();
    };
    EXPECT_TRUE(waitUntil(onTheChip)) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
    // The shift of the new store is read again (loading, then loaded): the header is built anew
    // twice, and hiding the old one hands the focus to the page's next control on the way.
    bloc->add(QuickSaleActiveShiftRefreshRequested{});
    ASSERT_TRUE(waitUntil([&] { return s().activeShiftLoading; }));
    ASSERT_TRUE(waitUntil([&] { return !s().activeShiftLoading; }));
    settle();
    EXPECT_TRUE(waitUntil(onTheChip)) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
}

// Started again with a store kept from the last run: the page opens on that store (its stock, its
// shift), not on "select a store" under a header that names it.
TEST_F(ScreenQuickSalePage, OpensOnTheStoreTheApplicationAlreadyHolds) {
    addStore(QStringLiteral("2"), QStringLiteral("Tienda Norte"));
    appStoreAtOpen = QStringLiteral("2");
    open(1440);
    ASSERT_TRUE(waitUntil([&] { return s().selectedLocation && s().selectedLocation->id == "2"; }))
        << (s().selectedLocation ? s().selectedLocation->id.toStdString() : "no store");
    settle();
    EXPECT_EQ(findVisible<QWidget>("store_required_warning"), nullptr);
    EXPECT_EQ(locationCubit->state().selected->id, "2");
}

TEST_F(ScreenQuickSalePage, NarrowStoreChipOpensThePickerOfTheStores) {
    addStore(QStringLiteral("2"), QStringLiteral("Tienda Norte"), QStringLiteral("Av. Norte 5"));
    open(1179);
    ASSERT_FALSE(page()->desktopLayout());
    auto *chip = findVisible<QPushButton>("pos_location_chip");
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(text("pos_location_title"), "Selecciona una tienda");
    click(chip);
    auto *list = findVisible<QListWidget>("pos_store_pick_list");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text(), "Tienda Norte\nAv. Norte 5");
    // Reached by the keyboard, the current row shows by its tint alone: no frame offset inside it,
    // so it looks the same with the focus and without.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    list->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(list->currentRow(), 1);
    const QRect current = list->visualItemRect(list->item(1));
    const QImage focused = list->viewport()->grab(current).toImage();
    list->clearFocus();
    EXPECT_TRUE(list->viewport()->grab(current).toImage() == focused) << "the focus draws something inside the row";
    list->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return s().selectedLocation && s().selectedLocation->id == "2"; }));
    settle();
    EXPECT_EQ(text("pos_location_title"), "Tienda Norte");
    EXPECT_EQ(text("pos_location_address"), "Av. Norte 5");
    EXPECT_EQ(locationCubit->state().selected->id, "2");
}

TEST_P(ScreenQuickSaleWidths, ReferenceSaleFromCartToPrintedReceiptAndTheNextSale) {
    shiftOpenOnDevice();
    open(GetParam());
    EXPECT_EQ(page()->desktopLayout(), GetParam() >= 1180);
    pressAdd("4");
    pressAdd("4");
    pressAdd("3");
    pressAdd("5");
    ASSERT_EQ(s().total(), 1187.5);
    search()->setText(QStringLiteral("cerveza"));
    goToCheckout();

    // 587.50 in pesos counted as 500 + 100, and USD 5 (600 at 120).
    bloc->add(QuickSaleSplitPaymentsRequested{});
    bloc->add(QuickSalePayTypeChanged{1, 1});
    bloc->add(QuickSalePayCurrencyChanged{1, QStringLiteral("2")});
    bloc->add(QuickSalePayAmountChanged{1, 5});
    ASSERT_EQ(s().paymentEntries.size(), 2);
    ASSERT_EQ(s().paymentEntries[0].amount, 587.5);
    bloc->add(QuickSalePayDenominationsChanged{0, {{500, 1}, {100, 1}}, {{10, 1}, {1, 2}, {0.5, 1}}});
    page()->checkout()->discountField()->setText(QStringLiteral("0"));
    confirmSale();

    EXPECT_EQ(text("confirmed_total"), moneyText("1.187,50"));
    EXPECT_EQ(text("change_text"), "Vuelto: " + moneyText("12,50"));
    EXPECT_EQ(metaValue("meta_cashier"), "Ana");
    EXPECT_EQ(metaValue("meta_store"), "Tienda Centro");
    // The stored sale keeps its own form.
    const QList<SqlRow> stored = tenant.sql([](Db &d) { return d.query(QStringLiteral("SELECT total FROM sales")); });
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].value("total").toDouble(), 1187.5);

    const QByteArray receipt = printReceipt();
    // The payment in US$ prints what was handed over and at which rate.
    EXPECT_TRUE(receipt.contains(
        QStringLiteral("Método de pago: Efectivo $587,50 ·\nEfectivo 5,00 USD (tasa 120) = $600,00\n").toLatin1()))
        << receipt.toStdString();
    EXPECT_TRUE(receipt.contains("Tienda Centro"));

    // The next sale: the pull of recent sales starts (online now) and the stock list reloads.
    connectivity->setOnline(true);
    backoffice.server().clearRequestLog();
    click(findVisible<QPushButton>("new_sale_button"));
    ASSERT_TRUE(waitUntil([&] { return s().items.isEmpty() && s().currentStep == 0; }));
    EXPECT_EQ(page()->checkout()->discountField()->text(), "0");
    EXPECT_EQ(search()->text(), "");
    EXPECT_EQ(model()->rowCount(), 5);
    EXPECT_TRUE(s().paymentEntries.isEmpty());
    EXPECT_FALSE(s().createdSale.has_value() && confirmation());
    EXPECT_EQ(inventoryBloc->refreshes, 1);
    EXPECT_TRUE(waitUntil([&] { return !requestsFor("GET", "/sale-order").empty(); }));
    pass(100);
    EXPECT_EQ(inventoryBloc->refreshes, 1);
}

INSTANTIATE_TEST_SUITE_P(Screen, ScreenQuickSaleWidths, ::testing::Values(1179, 1180, 1648));

TEST_F(ScreenQuickSalePage, CardSurchargeIsChargedShownWithoutChangeAndPrinted) {
    shiftOpenOnDevice();
    open(1180);
    pressAdd("14");
    goToCheckout();
    bloc->add(QuickSaleSinglePaymentSelected{4});
    ASSERT_TRUE(waitUntil([&] { return s().paymentEntries.size() == 1 && s().paymentEntries[0].amount == 103; }));
    confirmSale();
    EXPECT_EQ(text("confirmed_total"), moneyText("103,00"));
    EXPECT_EQ(findVisible<QLabel>("change_text"), nullptr);
    const QByteArray receipt = printReceipt();
    EXPECT_TRUE(receipt.contains("Recargo")) << receipt.toStdString();
    EXPECT_TRUE(receipt.contains("$103,00")) << receipt.toStdString();
    EXPECT_TRUE(receipt.contains(QStringLiteral("Método de pago: Tarjeta").toLatin1())) << receipt.toStdString();
}

// A scan's first digit reaches the search before anyone can know it is a scan: the list is not
// filtered for it (a whole-catalogue filter and paint at every scan), while a digit a person types
// filters the list once the scanner's gap has passed.
TEST_F(ScreenQuickSalePage, AScansFirstDigitNeverFiltersTheListAPersonsDigitDoes) {
    open(1440);
    auto scanClock = std::make_shared<testsupport::FakeClock>();
    page()->scanner()->setClock(scanClock);
    search()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return search()->hasFocus(); }));
    const int all = model()->rowCount();
    ASSERT_GT(all, 1);

    int fewest = all;
    QObject watcher;
    const auto count = [&] { fewest = std::min(fewest, model()->rowCount()); };
    QObject::connect(model(), &QAbstractItemModel::modelReset, &watcher, count);
    QObject::connect(model(), &QAbstractItemModel::rowsRemoved, &watcher, count);
    QObject::connect(model(), &QAbstractItemModel::layoutChanged, &watcher, count);
    for (const QChar c : QStringLiteral("7700000000147\r")) {
        scanClock->advanceMs(5);
        sendKey(c);
        count();
    }
    ASSERT_TRUE(waitUntil([&] { return inCart("14") == 1; }));
    scanClock->advanceMs(500);
    QCoreApplication::processEvents();
    EXPECT_EQ(fewest, all);
    EXPECT_EQ(model()->rowCount(), all);

    // A person's digit: the list follows once the gap has passed.
    ASSERT_TRUE(waitUntil([&] { return search()->hasFocus(); }));
    sendKey(QLatin1Char('7'));
    EXPECT_EQ(search()->text(), "7");
    scanClock->advanceMs(BarcodeScannerService::kMaxInterKeyGapMs + 10);
    EXPECT_TRUE(waitUntil([&] { return model()->rowCount() < all; }));
    EXPECT_EQ(search()->text(), "7");
}

TEST_F(ScreenQuickSalePage, ScannerBurstsAddTheirProductAndTypingStaysInTheFocusedField) {
    shiftOpenOnDevice();
    open(1180);
    timeKeysByTestClock();
    search()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return search()->hasFocus(); }));

    // Ended by Enter, and without it (the pause after the burst ends it).
    sendKeys(QStringLiteral("7501234567890\r"));
    ASSERT_TRUE(waitUntil([&] { return inCart("4") == 1; }));
    EXPECT_EQ(search()->text(), "");
    EXPECT_EQ(model()->rowCount(), 5);
    search()->setFocus(Qt::OtherFocusReason);
    sendKeys(QStringLiteral("7700000000147"));
    pauseAfterBurst();
    ASSERT_TRUE(waitUntil([&] { return inCart("14") == 1; }));
    EXPECT_EQ(search()->text(), "");
    EXPECT_EQ(catalog->lookups, 2);

    // A person typing is a search.
    search()->setFocus(Qt::OtherFocusReason);
    sendKeys(QStringLiteral("ref"), 2 * BarcodeScannerService::kMaxInterKeyGapMs);
    pauseAfterBurst();
    EXPECT_EQ(search()->text(), "ref");
    EXPECT_EQ(model()->rowCount(), 1);
    // Letters start no wait for a typed code, and no lookup came of them.
    EXPECT_FALSE(page()->barcodePending());
    EXPECT_FALSE(page()->barcodeLookupBusy());
    EXPECT_EQ(catalog->lookups, 2);

    // In the checkout's discount, an amount field, a burst without its Enter is a fast cashier's
    // typing: it reaches the field as typed and adds nothing.
    paste(search(), QString());
    goToCheckout();
    click(findVisible<QPushButton>("checkout_discount_header"));
    QLineEdit *discount = page()->checkout()->discountField();
    ASSERT_TRUE(waitUntil([&] { return discount->isVisible(); }));
    discount->setFocus(Qt::OtherFocusReason);
    discount->selectAll();
    ASSERT_TRUE(waitUntil([&] { return discount->hasFocus(); }));
    const QString discountBefore = discount->text();
    sendKeys(QStringLiteral("1234"));
    pauseAfterBurst();
    EXPECT_NE(discountBefore, "1234");
    EXPECT_EQ(discount->text(), "1234");
    EXPECT_EQ(catalog->lookups, 2);
    EXPECT_EQ(s().items.size(), 2);
}

// The hands stay on the keyboard, in the narrow form too (a desktop has no on-screen keyboard to
// put away): after a scan the next letters typed are a search.
TEST_P(ScreenQuickSaleWidths, AfterAScanTheFocusIsBackInTheSearch) {
    open(GetParam());
    timeKeysByTestClock();
    search()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return search()->hasFocus(); }));
    sendKeys(QStringLiteral("7501234567890\r"));
    ASSERT_TRUE(waitUntil([&] { return inCart("4") == 1; }));
    EXPECT_TRUE(waitUntil([&] { return search()->hasFocus(); }));
    sendKeys(QStringLiteral("ref"), 2 * BarcodeScannerService::kMaxInterKeyGapMs);
    EXPECT_EQ(search()->text(), "ref");
}

// A cashier types names as fast as a scanner types codes, each ended by Enter at once: a name that
// is no product's code is a search, and its Enter is the search's. The one product it leaves goes
// into the cart and the field empties for the next name; a name that leaves several stays in the
// field to choose from; only a name that finds nothing says so.
class ScreenQuickSaleFastTyping : public ScreenQuickSalePage, public ::testing::WithParamInterface<int> {};

TEST_P(ScreenQuickSaleFastTyping, ANameTypedAsFastAsAScanAndEndedByEnterIsASearch) {
    open(GetParam());
    timeKeysByTestClock();
    search()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return search()->hasFocus(); }));

    sendKeys(QStringLiteral("agua\r"));
    ASSERT_TRUE(waitUntil([&] { return inCart("14") == 1; })) << barText().toStdString();
    EXPECT_EQ(search()->text(), "");
    sendKeys(QStringLiteral("cola\r"));
    ASSERT_TRUE(waitUntil([&] { return inCart("4") == 1; })) << search()->text().toStdString();
    EXPECT_EQ(search()->text(), "");
    EXPECT_TRUE(search()->hasFocus());

    sendKeys(QStringLiteral("5 ml\r"));
    ASSERT_TRUE(waitUntil([&] { return search()->text() == "5 ml"; })) << barText().toStdString();
    EXPECT_EQ(model()->rowCount(), 2);
    pass(50);
    EXPECT_EQ(barText(), "");
    EXPECT_EQ(s().items.size(), 2);

    // A real scan of a code no product has still says so.
    paste(search(), QString());
    page()->handleBarcodeScan(QStringLiteral("7700000000999"));
    EXPECT_TRUE(sees(QStringLiteral("Producto no encontrado")));
    EXPECT_EQ(s().items.size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Screen, ScreenQuickSaleFastTyping, ::testing::Values(1440, 800));

// A scan while the list has the focus brings it back to the search as well.
TEST_F(ScreenQuickSalePage, AfterAScanFromTheListTheFocusIsBackInTheSearch) {
    open(1440);
    search()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return search()->hasFocus(); }));
    QTest::keyClick(search(), Qt::Key_Down);
    ASSERT_TRUE(products()->hasFocus());
    page()->handleBarcodeScan(QStringLiteral("7700000000147"));
    ASSERT_TRUE(waitUntil([&] { return inCart("14") == 1; }));
    EXPECT_TRUE(search()->hasFocus());

    // With lines in the cart, one customer card: the ticket column's.
    QCoreApplication::processEvents();
    int cards = 0;
    for (auto *card : page()->findChildren<QuickSaleCustomerPickCard *>()) cards += card->isVisible() ? 1 : 0;
    EXPECT_EQ(cards, 1);
}

// From the keyboard: Enter on a search that leaves one product adds it (and only then), and F12
// charges without walking to "Cobrar" with Tab.
TEST_F(ScreenQuickSalePage, EnterAddsTheOnlyProductFoundAndF12Charges) {
    shiftOpenOnDevice();
    open(1440);
    paste(search(), QStringLiteral("ref"));
    ASSERT_EQ(model()->rowCount(), 1);
    QTest::keyClick(search(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return inCart("4") == 1; }));
    paste(search(), QString());
    ASSERT_GT(model()->rowCount(), 1);
    QTest::keyClick(search(), Qt::Key_Return);
    pass(50);
    EXPECT_EQ(s().items.size(), 1);
    EXPECT_EQ(findVisible<QPushButton>("checkout_button")->toolTip(), "Cobrar (F12)");
    QTest::keyClick(search(), Qt::Key_F12);
    ASSERT_TRUE(waitUntil([&] { return s().currentStep == 1; }));
}

// No sale goes into no shift, whichever way the cashier charges: F12, "Cobrar", the narrow form's
// bar and cart button; and once the shift was closed meanwhile and read again, the confirmation
// refuses by click and by Enter. Each refusal says it with the no-shift card's words.
class ScreenQuickSaleNoShift : public ScreenQuickSalePage, public ::testing::WithParamInterface<int> {
protected:
    void dismissBar() {
        if (auto *bar = BrenmoSnackbar::current(&window)) bar->dismiss();
        for (auto *bar : BrenmoSnackbar::waiting(&window)) bar->dismiss();
        ASSERT_TRUE(waitUntil([&] { return barText().isEmpty(); }));
    }
    qsizetype salesStored() {
        return tenant.sql([](Db &d) { return d.query(QStringLiteral("SELECT id FROM sales")); }).size();
    }
};

TEST_P(ScreenQuickSaleNoShift, NoSaleWithoutAnOpenShiftOnAnyPath) {
    ReturnPressesButtons::install(&window);
    open(GetParam());
    ASSERT_FALSE(s().activeShift);
    const QString noShift =
        QStringLiteral("No hay turno abierto. En Tienda Centro no hay un turno activo. Ábrelo para registrar ventas.");
    paste(search(), QStringLiteral("agua"));
    ASSERT_EQ(model()->rowCount(), 1);
    QTest::keyClick(search(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return inCart("14") == 1; }));

    const auto refused = [&](const char *path, const std::function<void()> &charge) {
        dismissBar();
        charge();
        EXPECT_TRUE(sees(noShift)) << path << ": " << barText().toStdString();
        pass(20);
        EXPECT_EQ(s().currentStep, 0) << path;
    };
    refused("F12", [&] { QTest::keyClick(search(), Qt::Key_F12); });
    if (page()->desktopLayout()) {
        refused("Cobrar", [&] { click(findVisible<QPushButton>("checkout_button")); });
    } else {
        refused("barra", [&] { click(findVisible<QPushButton>("floating_cart_bar")); });
        refused("carrito", [&] { click(findVisible<QToolButton>("pos_cart_button")); });
    }

    // With the shift open, F12 charges in either form.
    shiftOpenOnDevice();
    search()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(search(), Qt::Key_F12);
    ASSERT_TRUE(waitUntil([&] { return s().currentStep == 1 && page()->checkout()->isVisible(); }));
    auto *confirm = findVisible<BrenmoButton>("checkout_confirm");
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(waitUntil([&] { return s().canSubmit(); })) << s().submitBlockedReason().value_or(QString()).toStdString();

    // Closed meanwhile from "Turnos" and read again: neither Enter nor a click records the sale.
    exec(QStringLiteral("UPDATE shifts SET status = 'closed'"));
    bloc->add(QuickSaleActiveShiftRefreshRequested{});
    ASSERT_TRUE(waitUntil([&] { return !s().activeShift && !s().activeShiftLoading; }));
    dismissBar();
    confirm->setFocus(Qt::TabFocusReason);
    QTest::keyClick(confirm, Qt::Key_Return);
    EXPECT_TRUE(sees(noShift)) << barText().toStdString();
    dismissBar();
    click(confirm);
    EXPECT_TRUE(sees(noShift)) << barText().toStdString();
    settle();
    EXPECT_FALSE(s().createdSale);
    EXPECT_EQ(salesStored(), 0);
}

INSTANTIATE_TEST_SUITE_P(Screen, ScreenQuickSaleNoShift, ::testing::Values(1440, 800));

// In the narrow form the shift's control, built anew whenever the shift is read again (opened, a
// sale, a sync), stands right after the store chip in the Tab order both ways.
TEST_F(ScreenQuickSalePage, NarrowShiftCloseFollowsTheStoreChipInTheTabOrderAfterEachRebuild) {
    open(800);
    ASSERT_FALSE(page()->desktopLayout());
    const auto focusName = [] {
        QWidget *focused = QApplication::focusWidget();
        return focused ? focused->objectName() : QStringLiteral("(nada)");
    };
    const auto walk = [&](const char *when) {
        auto *chip = findVisible<QPushButton>("pos_location_chip");
        ASSERT_NE(chip, nullptr);
        ASSERT_NE(findVisible<QPushButton>("close_shift_button"), nullptr) << when;
        chip->setFocus(Qt::TabFocusReason);
        QTest::keyClick(chip, Qt::Key_Tab);
        EXPECT_EQ(focusName(), "close_shift_button") << when;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(focusName(), "pos_location_chip") << when;
        search()->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 8 && focusName() != "close_shift_button"; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(focusName(), "close_shift_button") << when << ": Mayús+Tab desde la búsqueda";
    };
    shiftOpenOnDevice();
    walk("abierto");
    // Read again (after a sale, a sync): the control is built anew.
    bloc->add(QuickSaleActiveShiftRefreshRequested{});
    settle();
    walk("leído de nuevo");
}

TEST_F(ScreenQuickSalePage, FloatingBarSlidesAwayWhenTheCartEmptiesAndBackWithALine) {
    shiftOpenOnDevice();
    open(1179);
    auto *bar = find<QPushButton>("floating_cart_bar");
    ASSERT_NE(bar, nullptr);
    auto *fade = qobject_cast<QGraphicsOpacityEffect *>(bar->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    pressAdd("14");
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible() && fade->opacity() == 1.0; }));
    const QRect resting = bar->geometry();
    EXPECT_EQ(resting.bottom() + 1 + 16, bar->parentWidget()->height());
    EXPECT_FALSE(bar->testAttribute(Qt::WA_TransparentForMouseEvents));

    typeQuantity("14", QStringLiteral("0"));
    ASSERT_TRUE(waitUntil([&] { return s().items.isEmpty(); }));
    QCoreApplication::processEvents();
    // On its way out it takes no taps.
    EXPECT_TRUE(bar->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(bar->focusPolicy(), Qt::NoFocus);
    QTest::mouseClick(bar, Qt::LeftButton);
    EXPECT_EQ(barText(), "");
    ASSERT_TRUE(waitUntil([&] { return !bar->isVisible(); }));
    EXPECT_GT(bar->geometry().top(), resting.top());
    EXPECT_EQ(fade->opacity(), 0.0);
    EXPECT_EQ(s().currentStep, 0);

    pressAdd("14");
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible() && bar->geometry() == resting && fade->opacity() == 1.0; }));
    click(bar);
    ASSERT_TRUE(waitUntil([&] { return s().currentStep == 1; }));
}

TEST_F(ScreenQuickSalePage, ClosingTheShiftGoesToTheWizardAndTheShiftIsReadAgainOnReturn) {
    // The server cannot be reached, so the page keeps the device's shift (the server lacks it).
    remote->beforeGetActive = [] { throw NetworkException(); };
    localRow(QStringLiteral("s1"), 1, 41, false);
    open(1180);
    ASSERT_TRUE(s().activeShift);
    ASSERT_EQ(s().activeShift->id, 41);
    const auto leaveTheWizard = [&](bool closed) {
        click(findVisible<QPushButton>("close_shift_button"));
        ASSERT_TRUE(waitUntil([&] { return findVisible<QWidget>("close_shift_stub") != nullptr; }));
        ASSERT_NE(closeShiftArgument, nullptr);
        EXPECT_EQ(closeShiftArgument->id, 41);
        router->pop(closed);
        ASSERT_TRUE(waitUntil([&] { return router->currentLocation() == "/sales"; }));
        pass(50);
        settle();
    };
    // Left without closing: read again, still open.
    leaveTheWizard(false);
    EXPECT_TRUE(s().activeShift.has_value());
    // Closed meanwhile elsewhere (from "Turnos"): back on the page, the shift reads closed even
    // though nothing was closed from here, and no sale can go into it.
    exec(QStringLiteral("UPDATE shifts SET status = 'closed'"));
    leaveTheWizard(false);
    EXPECT_FALSE(s().activeShift.has_value());
    EXPECT_NE(findVisible<QPushButton>("open_shift_button"), nullptr);
}

// Pictures of the page as the cashier sees it, into LIRVANE_SCREENSHOT_DIR (else the temporary
// folder): wide and narrow, with a shift opened offline and two products in the cart.
TEST_P(ScreenQuickSaleWidths, PicturesOfThePageWithATentativeShift) {
    localRow(QStringLiteral("t1"), 1, std::nullopt, true);
    exec(QStringLiteral("UPDATE inventory_items SET current_stock = -1 WHERE product_id = '5'"));
    open(GetParam());
    ASSERT_TRUE(s().isShiftTentative);
    pressAdd("4");
    pressAdd("3");
    pass(300);
    EXPECT_EQ(text("tentative_shift_label"), "Tentativo");
    const QString dir = testsupport::screenshotDir();
    const QPixmap shot = window.grab();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QDir(dir).filePath(QStringLiteral("lirvane-pos-%1.png").arg(GetParam()))));
}

// At the narrowest desktop width: the search and the category strip take the catalogue column's
// width, the chips keep their whole height beside a scroll bar, and the header's shift button its
// whole label.
TEST_F(ScreenQuickSalePage, HeaderAndCatalogueKeepTheirWidthAndLabels) {
    // Every product in a category of its own, with long names, so the chips overflow the strip.
    exec(QStringLiteral("UPDATE products SET category_id = 'cat' || id, "
                        "category_name = 'Categoría de nombre largo ' || id"));
    open(1180);
    settle();
    auto *column = findVisible<QWidget>("catalog_column");
    auto *area = findVisible<QWidget>("search_area");
    ASSERT_NE(column, nullptr);
    ASSERT_NE(area, nullptr);
    EXPECT_GE(area->width(), column->width() - 4);

    auto *strip = findVisible<PosCategoryStrip>("pos_category_strip");
    ASSERT_NE(strip, nullptr);
    auto *viewport = strip->findChild<QScrollArea *>()->viewport();
    ASSERT_FALSE(strip->entries().isEmpty());
    for (const PosCategoryStrip::Entry &entry : strip->entries()) {
        QPushButton *chip = strip->chip(entry.id);
        ASSERT_NE(chip, nullptr);
        EXPECT_LE(chip->mapTo(viewport, QPoint(0, chip->height())).y(), viewport->height()) << entry.label.toStdString();
        auto *name = chip->findChild<QLabel *>("category_chip_label");
        ASSERT_NE(name, nullptr);
        EXPECT_GE(name->width(), name->sizeHint().width()) << entry.label.toStdString();
    }

    auto *openButton = findVisible<QPushButton>("open_shift_button");
    ASSERT_NE(openButton, nullptr);
    auto *label = openButton->findChild<QLabel *>("open_shift_label");
    ASSERT_NE(label, nullptr);
    EXPECT_GE(label->width(), label->sizeHint().width());

    // The narrow form's shift button, beside the store chip.
    window.resize(420, 800);
    settle();
    openButton = findVisible<QPushButton>("open_shift_button");
    ASSERT_NE(openButton, nullptr);
    label = openButton->findChild<QLabel *>("open_shift_label");
    ASSERT_NE(label, nullptr);
    EXPECT_GE(label->width(), label->sizeHint().width());
}

namespace {

// A guided run whose states a test announces; it runs nothing itself.
class AnnouncedSyncSession : public SyncSessionService {
public:
    AnnouncedSyncSession()
        : SyncSessionService(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr) {}
    void announce(SyncSessionState state) { emitState(std::move(state)); }
};

// The steps of a run that got as far as `doneSteps` steps, the next one failed.
QList<SyncStepStatus> posSyncStepsDoneUpTo(int doneSteps) {
    QList<SyncStepStatus> steps = pendingSyncSteps();
    for (int i = 0; i < steps.size(); ++i) {
        if (i < doneSteps) steps[i] = steps[i].copyWith(StepResult::done);
        else if (i == doneSteps) steps[i] = steps[i].copyWith(StepResult::failed, QStringLiteral("Error del servidor"));
    }
    return steps;
}

}  // namespace

// After a run that pulled the catalogue, the till sells at the new prices without leaving the
// page: a tapped and a scanned product give the same price, a product withdrawn from sale leaves
// the grid, and the line already in the ticket keeps the price it was added at.
TEST_F(ScreenQuickSalePage, AfterASyncThatPulledTheCatalogueTapAndScanChargeTheNewPrice) {
    auto session = std::make_shared<AnnouncedSyncSession>();
    sl.registerSingleton<SyncSessionService>([session] { return std::static_pointer_cast<SyncSessionService>(session); });
    open(1180);
    pressAdd("4");
    ASSERT_EQ(s().items.size(), 1);
    ASSERT_EQ(s().items[0].unitPrice, 250.0);
    ASSERT_GE(rowOf("5"), 0);

    // What the run's catalogue pull wrote: product 4 now at 400, product 5 marked unavailable.
    exec(QStringLiteral("UPDATE products SET price = 400 WHERE id = '4'"));
    exec(QStringLiteral("UPDATE products SET is_available = 0 WHERE id = '5'"));
    // A run that failed before its catalogue step changes nothing.
    session->announce(SyncSessionFailed{posSyncStepsDoneUpTo(1), QStringLiteral("Error del servidor"), false});
    pass(50);
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(model()->productAt(rowOf("4")).price, 250.0);

    // One that pulled it, even when a later step failed, makes the page read it again.
    session->announce(SyncSessionSuccess{posSyncStepsDoneUpTo(5), std::chrono::milliseconds(10), 0, 0});
    ASSERT_TRUE(waitUntil([&] {
        return rowOf("5") < 0 && model()->productAt(rowOf("4")).price == 400.0 && !page()->catalogIndex()->pending() &&
               idle();
    }));

    pressAdd("4");
    page()->handleBarcodeScan(QStringLiteral("7501234567890"));
    ASSERT_TRUE(waitUntil([&] { return inCart("4") == 3 && !page()->barcodeLookupBusy(); }));
    ASSERT_EQ(s().items.size(), 2);
    EXPECT_EQ(s().items[0].unitPrice, 250.0);
    EXPECT_EQ(s().items[0].quantity, 1);
    EXPECT_EQ(s().items[1].unitPrice, 400.0);
    EXPECT_EQ(s().items[1].quantity, 2);
}

TEST_F(ScreenQuickSalePage, ScanWithTwoStoresAndNoneSelectedAsksForTheStoreFirst) {
    addStore(QStringLiteral("2"), QStringLiteral("Tienda Norte"));
    open(1180);
    page()->handleBarcodeScan(QStringLiteral("7501234567890"));
    EXPECT_TRUE(sees(QStringLiteral("Tienes más de una tienda: selecciona cuál antes de escanear o agregar productos.")));
    EXPECT_EQ(catalog->lookups, 0);
    EXPECT_TRUE(s().items.isEmpty());
}

TEST_F(ScreenQuickSalePage, WithoutStoresTheProductsSaleFlagDecides) {
    exec(QStringLiteral("DELETE FROM locations"));
    exec(QStringLiteral("UPDATE products SET is_for_sale = 0 WHERE id = '3'"));
    open(1180);
    ASSERT_TRUE(s().locations.isEmpty());
    page()->handleBarcodeScan(QStringLiteral("7700000000031"));
    EXPECT_TRUE(sees(QStringLiteral("Producto no disponible para esta tienda.")));
    page()->handleBarcodeScan(QStringLiteral(" 7501234567890 "));
    ASSERT_TRUE(waitUntil([&] { return inCart("4") == 1; }));
}

TEST_F(ScreenQuickSalePage, LookupRefusalsSayWhyAndLeaveTheCart) {
    addProduct({"30", "Café molido", 90, 0, "CAF", "7700000000300"});  // no stock row at the store
    open(1180);
    struct Case {
        const char *code;
        bool failLookup;
        const char *message;
    };
    const Case cases[] = {
        {"7501234567890", true, "Error al buscar el producto"},
        {"9999999999999", false, "Producto no encontrado"},
        {"7700000000300", false, "Producto no disponible para esta tienda."},
        {"7700000000208", false, "Este producto no tiene precio de venta."},
    };
    for (const Case &c : cases) {
        catalog->failLookups = c.failLookup;
        page()->handleBarcodeScan(QString::fromLatin1(c.code));
        EXPECT_TRUE(sees(QString::fromUtf8(c.message))) << c.code << " → " << barText().toStdString();
        EXPECT_FALSE(page()->barcodeLookupBusy()) << c.code;
        EXPECT_TRUE(s().items.isEmpty()) << c.code;
    }
    EXPECT_EQ(hapticsOf(Haptics::Kind::heavyImpact), 1);
}

// No scan is lost: codes that arrive while a lookup waits on a slow catalogue read (the page just
// shown again, the server away) wait their turn and are looked up in order, and one that finds
// nothing says so; codes scanned while the catalogue is read again wait for it.
TEST_F(ScreenQuickSalePage, ScansDuringALookupOrAReloadWaitTheirTurnAndEachIsAnswered) {
    open(1180);
    catalog->lookupGate = std::make_shared<AsyncEvent>();
    page()->handleBarcodeScan(QStringLiteral("7501234567890"));
    ASSERT_TRUE(page()->barcodeLookupBusy());
    page()->handleBarcodeScan(QStringLiteral("7700000000147"));
    page()->handleBarcodeScan(QStringLiteral("2000000000053"));
    EXPECT_EQ(catalog->lookups, 1);
    catalog->lookupGate->set();
    ASSERT_TRUE(waitUntil([&] { return !page()->barcodeLookupBusy(); }));
    EXPECT_EQ(inCart("4"), 1);
    EXPECT_EQ(inCart("14"), 1);
    EXPECT_EQ(catalog->lookups, 3);
    EXPECT_TRUE(sees(QStringLiteral("Producto no encontrado")));

    // The catalogue read again, as when the page comes back: the scan waits for it.
    bloc->add(QuickSaleStarted{});
    ASSERT_TRUE(s().isCatalogLoading);
    page()->handleBarcodeScan(QStringLiteral("7700000000147"));
    ASSERT_TRUE(waitUntil([&] { return !s().isCatalogLoading && !page()->barcodeLookupBusy(); }));
    EXPECT_EQ(inCart("14"), 2);
}

TEST_F(ScreenQuickSalePage, ACatalogueSwapKeepsTheShownIndexUntilTheNewOneIsWholeAndLosesNoScanOrKey) {
    open(1180);
    // Every catalogue is indexed on a pool the test lets go only when it has looked in between.
    postest::HeldPool held;
    poscatalog::IndexBuilder *index = page()->catalogIndex();
    index->setPool(&held.pool);
    index->setInlineLimit(0);
    const auto restore = qScopeGuard([index] {
        index->setPool(nullptr);
        index->setInlineLimit(poscatalog::IndexBuilder::kInlineLimit);
    });
    timeKeysByTestClock();
    auto shownNames = [&] {
        QStringList names;
        for (int row = 0; row < model()->rowCount(); ++row) names << model()->productAt(row).name;
        names.sort();
        return names;
    };

    // A pull renames a product and brings a new one with its stock.
    exec(QStringLiteral("UPDATE products SET name = 'Refresco de naranja 355 ml' WHERE id = '4'"));
    addProduct({"30", "Refresco de limón 355 ml", 120, 8, "LIM-355", "7700000000307"});
    addStock(QStringLiteral("1"), QStringLiteral("30"), QStringLiteral("Refresco de limón 355 ml"), 8);
    bloc->add(QuickSaleLocalCatalogRefresh{});
    ASSERT_TRUE(waitUntil([&] { return s().inventoryProductIdsAtLocation.contains(QStringLiteral("30")) && idle(); }));
    ASSERT_TRUE(index->pending());
    EXPECT_EQ(model()->rowCount(), 5);

    // Scans go on while the new catalogue is indexed: one of a product on both catalogues, one of
    // the new product.
    search()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return search()->hasFocus(); }));
    sendKeys(QStringLiteral("7700000000147\r"));
    ASSERT_TRUE(waitUntil([&] { return inCart("14") == 1; }));
    sendKeys(QStringLiteral("7700000000307\r"));
    ASSERT_TRUE(waitUntil([&] { return inCart("30") == 1; }));
    // Keys filter the index on screen, the old one.
    paste(search(), QStringLiteral("refresco de"));
    EXPECT_EQ(shownNames(), QStringList{"Refresco de cola 355 ml"});
    EXPECT_TRUE(index->pending());

    held.release();
    ASSERT_TRUE(waitUntil([&] { return !index->pending(); }));
    // The new index, filtered by the text typed in between.
    EXPECT_EQ(search()->text(), "refresco de");
    EXPECT_EQ(shownNames(), (QStringList{"Refresco de limón 355 ml", "Refresco de naranja 355 ml"}));
    EXPECT_EQ(text("product_count"), "2 productos");
    // Each scan reached the cart once.
    EXPECT_EQ(inCart("14"), 1);
    EXPECT_EQ(inCart("30"), 1);
    EXPECT_EQ(s().items.size(), 2);
    EXPECT_EQ(catalog->lookups, 2);
}

TEST_F(ScreenQuickSalePage, APullOfTheSameProductsChangesTheRowsInPlaceAndKeepsTheOpenQuantityField) {
    exec(QStringLiteral("UPDATE inventory_items SET current_stock = 100"));
    open(1180);
    QSignalSpy resets(model(), &QAbstractItemModel::modelReset);
    // The cashier is typing a quantity when the pull's catalogue arrives.
    products()->editQuantity(rowOf("3"));
    QPointer<PosQtyField> field = products()->openQtyField();
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, QStringLiteral("7"));
    const int fieldRow = rowOf("3");

    // The same products in the same order, one renamed and one re-priced: each row shows its own
    // product read again, and the list is not started over.
    exec(QStringLiteral("UPDATE products SET name = 'Refresco de naranja 355 ml' WHERE id = '4'"));
    exec(QStringLiteral("UPDATE products SET price = 400 WHERE id = '3'"));
    bloc->add(QuickSaleLocalCatalogRefresh{});
    ASSERT_TRUE(waitUntil([&] {
        return model()->productAt(rowOf("4")).name == "Refresco de naranja 355 ml" && !page()->catalogIndex()->pending() &&
               idle();
    }));
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(model()->rowCount(), 5);
    EXPECT_EQ(rowOf("3"), fieldRow);
    EXPECT_EQ(model()->index(fieldRow).data(PosProductListModel::PriceTextRole).toString(), moneyText("400,00"));
    ASSERT_TRUE(field);
    EXPECT_EQ(products()->openQtyField(), field.data());
    EXPECT_EQ(field->text(), "7");
    EXPECT_EQ(products()->currentIndex().row(), fieldRow);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return inCart("3") == 7; }));

    // A pull that brings another product starts the list over.
    addProduct({"30", "Refresco de limón 355 ml", 120, 8, "LIM-355", "7700000000307"});
    addStock(QStringLiteral("1"), QStringLiteral("30"), QStringLiteral("Refresco de limón 355 ml"), 8);
    bloc->add(QuickSaleLocalCatalogRefresh{});
    ASSERT_TRUE(waitUntil([&] { return model()->rowCount() == 6 && !page()->catalogIndex()->pending() && idle(); }));
    EXPECT_EQ(resets.size(), 1);
    EXPECT_EQ(text("product_count"), "6 productos");
}

TEST_F(ScreenQuickSalePage, ALargeStoresPullReachesThePageAndWhatItLeftAsItWasStaysShared) {
    // 600 more products in stock: a catalogue and a stock this large are compared with the held
    // ones off the UI thread.
    const QString numbers = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) ");
    exec(numbers + QStringLiteral("INSERT INTO products (id, name, price, sku, is_for_sale, tracks_inventory) "
                                  "SELECT 'g' || i, 'Galleta ' || i, 10, 'GAL-' || i, 1, 1 FROM n"));
    exec(numbers + QStringLiteral("INSERT INTO inventory_items (id, product_id, product_name, location_id, current_stock) "
                                  "SELECT 'posbp:1:g' || i, 'g' || i, 'Galleta ' || i, '1', 5 FROM n"));
    open(1180);
    ASSERT_TRUE(waitUntil([&] { return model()->rowCount() == 605 && !page()->catalogIndex()->pending(); }));

    // A pull renames one product, empties the stock of another and changes a third one's.
    exec(QStringLiteral("UPDATE products SET name = 'Galleta de avena' WHERE id = 'g600'"));
    exec(QStringLiteral("UPDATE inventory_items SET current_stock = 0 WHERE product_id = 'g1'"));
    exec(QStringLiteral("UPDATE inventory_items SET current_stock = 7 WHERE product_id = 'g2'"));
    bloc->add(QuickSaleLocalCatalogRefresh{});
    ASSERT_TRUE(waitUntil([&] {
        return !s().inventoryProductIdsAtLocation.contains(QStringLiteral("g1")) &&
               s().inventoryQtyByProductId.value(QStringLiteral("g2")) == 7 && !page()->catalogIndex()->pending() &&
               rowOf("g1") < 0;
    }));
    ASSERT_GE(rowOf("g600"), 0);
    EXPECT_EQ(model()->productAt(rowOf("g600")).name, "Galleta de avena");
    EXPECT_EQ(model()->rowCount(), 604);
    EXPECT_EQ(text("product_count"), "604 productos");

    // Only a quantity changes: the catalogue and the set of stocked products come back as the very
    // ones held, and the page keeps its list.
    const QList<Product> products = s().products;
    const QSet<QString> stocked = s().inventoryProductIdsAtLocation;
    exec(QStringLiteral("UPDATE inventory_items SET current_stock = 9 WHERE product_id = 'g3'"));
    bloc->add(QuickSaleLocalCatalogRefresh{});
    ASSERT_TRUE(waitUntil([&] { return s().inventoryQtyByProductId.value(QStringLiteral("g3")) == 9; }));
    EXPECT_TRUE(s().products.isSharedWith(products));
    EXPECT_TRUE(s().inventoryProductIdsAtLocation.constBegin() == stocked.constBegin());
    EXPECT_FALSE(page()->catalogIndex()->pending());
    EXPECT_EQ(model()->rowCount(), 604);
}

TEST_F(ScreenQuickSalePage, RowFieldLimitsTheQuantityAndEmptyOrZeroRemoves) {
    exec(QStringLiteral("UPDATE inventory_items SET current_stock = 2000000 WHERE product_id = '4'"));
    open(1180);
    struct Case {
        const char *typed;
        qint64 limited;
        bool changed;
    };
    for (const Case &c : {Case{"1000000", 999999, true}, Case{"999999", 999999, false}, Case{"", 0, true},
                          Case{"0", 0, false}, Case{"99999999999999999999999", 999999, true}}) {
        bool changed = false;
        EXPECT_EQ(PosQtyField::limitedQuantity(QString::fromLatin1(c.typed), &changed), c.limited) << c.typed;
        EXPECT_EQ(changed, c.changed) << c.typed;
    }
    // Typed into the row and left: the field shows the limit and the cart takes it.
    products()->editQuantity(rowOf("4"));
    QPointer<PosQtyField> field = products()->openQtyField();
    ASSERT_NE(field, nullptr);
    field->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    // The digits get the height of the row's slot, not what the theme's input padding leaves.
    {
        QStyleOptionFrame frame;
        frame.initFrom(field);
        const QRect textArea = field->style()->subElementRect(QStyle::SE_LineEditContents, &frame, field);
        EXPECT_GE(textArea.height(), field->fontMetrics().height()) << textArea.height() << " in " << field->height();
    }
    // Typed by a person: keys with their own time stamps, slower than a scanner.
    sendKeys(QStringLiteral("1000000"), 2 * BarcodeScannerService::kMaxInterKeyGapMs);
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "999999");
    ASSERT_TRUE(waitUntil([&] { return inCart("4") == 999999; }));
    EXPECT_EQ(model()->index(rowOf("4")).data(PosProductListModel::QuantityRole).toLongLong(), 999999);
    // A pause, so the next key is not taken for the tail of a burst.
    pass(2 * BarcodeScannerService::kMaxInterKeyGapMs);

    typeQuantity("4", QStringLiteral("5"));
    ASSERT_TRUE(waitUntil([&] { return inCart("4") == 5; }));
    typeQuantity("4", QString(), /*tab=*/true);
    ASSERT_TRUE(waitUntil([&] { return inCart("4") == 0; }));
    typeQuantity("4", QStringLiteral("3"));
    ASSERT_TRUE(waitUntil([&] { return inCart("4") == 3; }));
    typeQuantity("4", QStringLiteral("0"));
    ASSERT_TRUE(waitUntil([&] { return inCart("4") == 0; }));

    // Without a price a quantity is refused; 0 still removes.
    typeQuantity("20", QStringLiteral("2"));
    EXPECT_TRUE(sees(QStringLiteral("Este producto no tiene precio de venta.")));
    EXPECT_EQ(inCart("20"), 0);
}

TEST_F(ScreenQuickSalePage, QuantityFieldCommitsToItsOwnProductWhenTheListChangesUnderIt) {
    exec(QStringLiteral("UPDATE inventory_items SET current_stock = 100"));
    open(1180);
    products()->editQuantity(rowOf("3"));
    PosQtyField *field = products()->openQtyField();
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, QStringLiteral("7"));
    // A scan adds another product while the field is open; the field still belongs to "3".
    page()->handleBarcodeScan(QStringLiteral("7501234567890"));
    ASSERT_TRUE(waitUntil([&] { return inCart("4") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return inCart("3") == 7; }));
    EXPECT_EQ(inCart("5"), 0);
}

TEST_F(ScreenQuickSalePage, BackInTheCheckoutReturnsToTheCatalogue) {
    shiftOpenOnDevice();
    open(1180);
    pressAdd("14");
    goToCheckout();
    router->back();
    ASSERT_TRUE(waitUntil([&] { return s().currentStep == 0; }));
    EXPECT_EQ(router->currentLocation(), "/sales");
    // In the catalogue the back action is the router's (the shell's home stays).
    router->back();
    EXPECT_EQ(router->currentLocation(), "/sales");
    EXPECT_EQ(s().currentStep, 0);
}

// The narrow form shows one app bar, the page's, in the shell's place (never "Lirvane" above a
// heading of its own), and one store selector: the page's chip, not the shell's strip beside it.
TEST_F(ScreenQuickSalePage, NarrowFormHasOneAppBarAndOneStoreSelectorInEachStep) {
    addStore(QStringLiteral("2"), QStringLiteral("Tienda Norte"));
    open(800);
    ASSERT_FALSE(page()->desktopLayout());
    const auto bars = [&] {
        QStringList titles;
        for (const PageAppBar *bar : window.findChildren<PageAppBar *>())
            if (bar->isVisibleTo(&window)) titles << bar->title();
        return titles;
    };
    ASSERT_TRUE(waitUntil([&] { return bars() == QStringList{QStringLiteral("Nueva venta")}; })) << bars().join(u'|').toStdString();
    EXPECT_EQ(findVisible<QWidget>("mobile_store_strip"), nullptr);
    EXPECT_NE(findVisible<QPushButton>("pos_location_chip"), nullptr);
    EXPECT_NE(findVisible<QToolButton>("shell_menu_button"), nullptr);

    bloc->add(QuickSaleLocationSelected{locationCubit->state().locations.at(0)});
    settle();
    // Beside the chip, "Abrir turno" keeps a finger's height.
    auto *openShift = findVisible<QPushButton>("open_shift_button");
    ASSERT_NE(openShift, nullptr);
    EXPECT_GE(openShift->height(), 44);
    shiftOpenOnDevice();
    pressAdd("14");
    auto *cart = findVisible<QToolButton>("pos_cart_button");
    ASSERT_NE(cart, nullptr);
    ASSERT_TRUE(waitUntil([&] { return cart->isEnabled(); }));
    click(cart);
    ASSERT_TRUE(waitUntil([&] { return s().currentStep == 1 && bars() == QStringList{QStringLiteral("Cobrar")}; }))
        << bars().join(u'|').toStdString();
    EXPECT_EQ(findVisible<QWidget>("mobile_store_strip"), nullptr);
    click(findVisible<QPushButton>("pos_checkout_back"));
    ASSERT_TRUE(waitUntil([&] { return s().currentStep == 0 && bars() == QStringList{QStringLiteral("Nueva venta")}; }));
}

TEST_F(ScreenQuickSalePage, DimmedFloatingBarSaysWhyTheCheckoutCannotOpen) {
    shiftOpenOnDevice();
    open(1179);
    auto *bar = find<QPushButton>("floating_cart_bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());
    pressAdd("14");
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible(); }));
    bloc->add(QuickSaleDiscountUpdated{100});
    ASSERT_TRUE(waitUntil([&] { return s().total() <= 0; }));
    click(bar);
    EXPECT_TRUE(sees(QStringLiteral("El total debe ser mayor que cero.")));
    EXPECT_EQ(s().currentStep, 0);
    EXPECT_EQ(hapticsOf(Haptics::Kind::heavyImpact), 1);

    bloc->add(QuickSaleDiscountUpdated{0});
    ASSERT_TRUE(waitUntil([&] { return s().canGoCheckout(); }));
    click(bar);
    ASSERT_TRUE(waitUntil([&] { return s().currentStep == 1; }));
    EXPECT_EQ(hapticsOf(Haptics::Kind::mediumImpact), 1);
}

// The shop's internet line drops while the till stays on its network: the server is out of reach,
// and the cashier still counts the notes with the device's copy of them and is told the change.
TEST_F(ScreenQuickSalePage, TheTillCountsNotesAndGivesChangeWhileTheServerIsStopped) {
    QList<CurrencyDenomination> notes;
    for (double value : {1000.0, 500.0, 100.0, 50.0}) {
        CurrencyDenomination note;
        note.value = value;
        notes.append(note);
    }
    runTask(std::make_shared<CurrencyDenominationsDao>(db)->replaceForCurrency(QStringLiteral("1"), notes));
    connectivity->setOnline(true);  // the network is up; the server is not
    backoffice.server().stop();
    shiftOpenOnDevice();
    open(1440);
    pressAdd("4");  // 250
    goToCheckout();

    auto *counter = findVisible<DenominationExpansion>(QStringLiteral("denomination_expansion"));
    ASSERT_NE(counter, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !counter->isLoading(); }));
    if (!counter->isExpanded()) QTest::mouseClick(counter->header(), Qt::LeftButton);
    DenominationEditor *editor = counter->editor();
    ASSERT_NE(editor, nullptr) << "Sin billetes configurados para esta moneda.";
    ASSERT_EQ(editor->countFields().size(), 4);
    QTest::keyClicks(editor->countFields()[0], QStringLiteral("1"));  // one note of 1.000
    ASSERT_TRUE(waitUntil([&] { return !s().paymentEntries.isEmpty() && !s().paymentEntries[0].tenderDenominations.isEmpty(); }));

    confirmSale();
    EXPECT_EQ(text(QStringLiteral("change_text")), "Vuelto: " + moneyText("750,00"));
}

// The window dragged across the narrow threshold and back with the shift open: the header's
// shift controls are built anew at each crossing while the shell changes its frame, and nothing
// leaves a layout while that layout is laid out.
TEST_F(ScreenQuickSalePage, ResizingAcrossTheNarrowThresholdWithTheShiftOpenKeepsItsControls) {
    remote->beforeGetActive = [] { throw NetworkException(); };
    localRow(QStringLiteral("s1"), 1, 41, false);
    open(1440);
    ASSERT_TRUE(s().activeShift);
    for (const int width : {800, 1440, 1179, 1180, 800, 1440}) {
        window.resize(width, 900);
        const bool desktop = width >= 1180;
        ASSERT_TRUE(waitUntil([&] { return page() && page()->desktopLayout() == desktop; })) << width;
        // The open shift shows in the frame of that width.
        if (desktop) {
            EXPECT_TRUE(waitUntil([&] { return text("shift_open_label") == "Turno abierto"; })) << width;
        } else {
            EXPECT_TRUE(waitUntil([&] { return findVisible<QPushButton>("close_shift_button") != nullptr; })) << width;
        }
        EXPECT_EQ(findVisible<QWidget>("pos_location_chip") != nullptr, !desktop) << width;
    }
    // Still a working page.
    pressAdd("14");
    EXPECT_EQ(inCart("14"), 1);
}

namespace {

// Where the focus is when a scan arrives.
enum class ScanTarget { focusedRow, searchField, openingCashDialog, checkoutAmount };

class ScreenQuickSaleScanTargets : public ScreenQuickSalePage, public ::testing::WithParamInterface<ScanTarget> {
protected:
    // A scanner's burst: digits 5 ms apart by the scanner's clock, then Return.
    void scan(const QString &code) {
        page()->scanner()->setClock(scanClock);
        for (const QChar c : code + QLatin1Char('\r')) {
            scanClock->advanceMs(5);
            sendKey(c);
        }
    }
    std::shared_ptr<testsupport::FakeClock> scanClock = std::make_shared<testsupport::FakeClock>();
};

}  // namespace

// A scan changes nothing but the cart, wherever the focus is: the first digit, which reaches the
// focused control before anyone can know it belongs to a scan, is taken back; over a dialog and in
// the checkout the code adds nothing.
TEST_P(ScreenQuickSaleScanTargets, AScanChangesNothingButTheCart) {
    // The opening dialog is only there while the store has no shift; the checkout needs one.
    if (GetParam() != ScanTarget::openingCashDialog) shiftOpenOnDevice();
    open(1440);
    pressAdd("4");
    ASSERT_EQ(inCart("4"), 1);
    QString before;                   // the focused control's value before the scan
    std::function<QString()> shown;   // and after it
    bool adds = true;                 // whether the scanned product goes into the cart
    switch (GetParam()) {
    case ScanTarget::focusedRow: {
        // Down from the search onto the product already in the cart.
        search()->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(waitUntil([&] { return search()->hasFocus(); }));
        QTest::keyClick(search(), Qt::Key_Down);
        ASSERT_TRUE(products()->hasFocus());
        products()->setCurrentIndex(model()->index(rowOf("4")));
        before = QStringLiteral("1");
        shown = [this] { return QString::number(inCart("4")); };
        break;
    }
    case ScanTarget::searchField:
        paste(search(), QStringLiteral("ref"));
        // The page empties its search for a scan.
        before = QString();
        shown = [this] { return search()->text(); };
        break;
    case ScanTarget::openingCashDialog: {
        auto *openButton = findVisible<QPushButton>("open_shift_button");
        ASSERT_NE(openButton, nullptr);
        click(openButton);
        auto *cash = findVisible<QLineEdit>("opening_cash_field");
        ASSERT_NE(cash, nullptr);
        ASSERT_TRUE(waitUntil([&] { return cash->hasFocus(); }));
        cash->setText(QStringLiteral("500"));
        cash->selectAll();
        before = QStringLiteral("500");
        shown = [this] {
            auto *field = findVisible<QLineEdit>("opening_cash_field");
            return field ? field->text() : QStringLiteral("(cerrado)");
        };
        adds = false;
        break;
    }
    case ScanTarget::checkoutAmount: {
        goToCheckout();
        click(findVisible<QPushButton>("checkout_add_method"));
        ASSERT_TRUE(waitUntil([&] { return findVisible<QLineEdit>("payment_amount_field") != nullptr; }));
        auto *amount = findVisible<QLineEdit>("payment_amount_field");
        ASSERT_FALSE(s().paymentEntries.isEmpty());
        amount->setFocus(Qt::OtherFocusReason);
        amount->selectAll();
        ASSERT_TRUE(waitUntil([&] { return amount->hasFocus(); }));
        before = amount->text();
        const double paid = s().paymentEntries[0].amount;
        shown = [this, amount = QPointer<QLineEdit>(amount), paid] {
            // The line's amount stays too.
            if (s().paymentEntries.isEmpty() || s().paymentEntries[0].amount != paid) return QStringLiteral("(otro importe)");
            return amount ? amount->text() : QStringLiteral("(sin campo)");
        };
        adds = false;
        break;
    }
    }
    const int lookupsBefore = catalog->lookups;

    scan(QStringLiteral("7700000000147"));
    if (adds) {
        ASSERT_TRUE(waitUntil([&] { return inCart("14") == 1; }));
    }
    QCoreApplication::processEvents();

    EXPECT_EQ(shown(), before);
    EXPECT_EQ(inCart("4"), 1);
    EXPECT_EQ(inCart("14"), adds ? 1 : 0);
    EXPECT_EQ(s().items.size(), adds ? 2u : 1u);
    EXPECT_EQ(catalog->lookups, lookupsBefore + (adds ? 1 : 0));
    EXPECT_EQ(barText(), QString());
    if (GetParam() == ScanTarget::openingCashDialog) {
        // The dialog is still open, its Enter not taken for "Abrir turno".
        EXPECT_NE(findVisible<QWidget>("open_shift_dialog"), nullptr);
        EXPECT_FALSE(s().activeShift);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, ScreenQuickSaleScanTargets,
                         ::testing::Values(ScanTarget::focusedRow, ScanTarget::searchField,
                                           ScanTarget::openingCashDialog, ScanTarget::checkoutAmount),
                         [](const ::testing::TestParamInfo<ScanTarget> &info) -> std::string {
                             switch (info.param) {
                             case ScanTarget::focusedRow: return "focusedRow";
                             case ScanTarget::searchField: return "searchField";
                             case ScanTarget::openingCashDialog: return "openingCashDialog";
                             case ScanTarget::checkoutAmount: return "checkoutAmount";
                             }
                             return "unknown";
                         });

// A small laptop's window with a line in the cart: the floating bar covers nothing. The customer
// card sits above it, and the product list reaches down to the card with no empty band between.
TEST_F(ScreenQuickSalePage, NarrowCartKeepsTheCustomerCardAboveTheBarAndTheListDownToTheCard) {
    open(800);
    window.resize(800, 700);
    bloc->add(QuickSaleLocationSelected{locationCubit->state().locations.at(0)});
    settle();
    pressAdd("14");
    auto *bar = find<QPushButton>("floating_cart_bar");
    auto *card = find<QWidget>("customer_pick_card");
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible() && card->isVisible(); }));
    const auto inWindow = [&](QWidget *w) { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); };
    // Once the bar has slid into place.
    ASSERT_TRUE(waitUntil([&] { return inWindow(bar).bottom() + 1 + 16 == window.height(); }));
    QCoreApplication::processEvents();
    const QRect listArea = inWindow(products()->viewport());
    EXPECT_LE(inWindow(card).bottom(), inWindow(bar).top() - 1) << "the bar covers the customer card";
    EXPECT_GE(listArea.bottom(), inWindow(card).top() - 16) << "an empty band lies between the list and the card";
    EXPECT_GE(listArea.height(), 3 * 80) << "fewer than three product rows show";
}
