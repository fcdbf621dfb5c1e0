// The checkout in an offscreen window, driven with the real QuickSaleBloc over fake repositories.
#include "app/theme/app_theme.h"
#include "features/catalog/fake_catalog_repository.h"
#include "features/payment_types/fake_payment_methods_repository.h"
#include "features/sales/presentation/pos/checkout_money.h"
#include "features/sales/presentation/pos/checkout_scaffold.h"
#include "features/sales/presentation/pos/payment_row.h"
#include "features/sales/presentation/quick_sale_bloc.h"
#include "features/sales/presentation/quick_sale_test_data.h"
#include "services/haptics.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "support/visible_focus.h"
#include "support/wait_until.h"
#include "support/test_text.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace quick_sale_test;

namespace {
using testsupport::kNbsp;
using testsupport::moneyText;


using Lines = QList<PaymentDenominationLine>;

// The holder as the page would hold it, plus a way to put it in any state the handlers reach.
class CheckoutScreenQuickSaleBloc : public QuickSaleBloc {
public:
    using QuickSaleBloc::QuickSaleBloc;
    void publish(QuickSaleState next) { emitState(std::move(next)); }
};

class ScreenCheckout : public ::testing::Test {
protected:
    void SetUp() override {
        CurrencyInfo cup = currency("1", std::nullopt, true, 2, QStringLiteral("CUP"));
        CurrencyInfo usd = currency("2", 120, false, 2, QStringLiteral("USD"));
        usd.symbol = QStringLiteral("US$");
        catalog->currencies = {cup, usd};
        catalog->denominations = {{"1", {500, 100, 50, 20, 10, 5, 1, 0.5}}, {"2", {100, 50, 20, 10, 5, 1}}};
        methods->methods = {method(1, "Efectivo"), method(4, "Tarjeta", 3)};
    }
    void TearDown() override { Haptics::setListener({}); }

    // A checkout of the cart 2 × A + B + C (1187.50) at store 1, `width` wide.
    void start(int width, QList<CreateSaleLineRequest> cart = {lineOf("A", 250, 2), lineOf("B", 387.5), lineOf("C", 300)},
               bool embedded = true) {
        host.reset();
        bloc.reset();
        QuickSaleState initial;
        initial.selectedLocation = storeOf(QStringLiteral("1"));
        initial.activeShift = openShiftAt(*initial.selectedLocation);
        for (const CreateSaleLineRequest &line : cart) {
            initial.products.append(product(line.productId, line.unitPrice));
            initial.inventoryQtyByProductId.insert(line.productId, 1000);
        }
        initial.items = cart;
        bloc = std::make_unique<CheckoutScreenQuickSaleBloc>(catalog, nullptr, methods, nullptr, nullptr, std::move(initial));
        bloc->add(QuickSaleStepChanged{1});
        host = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        scaffold = new CheckoutScaffold(bloc.get(), [this] { ++customerPicks; }, catalog);
        scaffold->setEmbedded(embedded);
        layout->addWidget(scaffold);
        host->resize(width, 1000);
        host->show();
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    }
    const QuickSaleState &s() const { return bloc->state(); }

    template <typename T = QWidget>
    T *find(const char *name, QWidget *in = nullptr) {
        return (in ? in : host.get())->findChild<T *>(QLatin1String(name));
    }
    QString text(const char *name, QWidget *in = nullptr) { return find<QLabel>(name, in)->text(); }
    void click(const char *name, QWidget *in = nullptr) {
        auto *button = find<QAbstractButton>(name, in);
        ASSERT_TRUE(button) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QList<PaymentRow *> rows() { return scaffold->paymentRows(); }
    // Picks the item holding `value` with the arrow keys, as a cashier would (a refused choice
    // puts the drop-down back).
    void choose(QComboBox *combo, const QVariant &value) {
        combo->setFocus(Qt::TabFocusReason);
        const int wanted = combo->findData(value);
        ASSERT_GE(wanted, 0);
        const int steps = wanted - combo->currentIndex();
        for (int i = 0; i < std::abs(steps); ++i) QTest::keyClick(combo, steps > 0 ? Qt::Key_Down : Qt::Key_Up);
    }
    void type(QLineEdit *field, const QString &text) {
        field->setFocus(Qt::TabFocusReason);
        field->selectAll();
        if (text.isEmpty()) QTest::keyClick(field, Qt::Key_Backspace);
        else QTest::keyClicks(field, text);
    }
    // Replaces the whole text at once, as a paste does.
    void paste(QLineEdit *field, const QString &text) {
        field->setFocus(Qt::TabFocusReason);
        field->selectAll();
        field->insert(text);
    }
    // The counter's editor once its notes have been loaded, opened.
    DenominationEditor *openCounter(DenominationExpansion *counter) {
        EXPECT_TRUE(counter);
        if (!counter) return nullptr;
        EXPECT_TRUE(testsupport::waitUntil([&] { return !counter->isLoading(); }));
        if (!counter->isExpanded()) QTest::mouseClick(counter->header(), Qt::LeftButton);
        return counter->editor();
    }
    QString snackbar() {
        BrenmoSnackbar *bar = BrenmoSnackbar::current(host.get());
        return bar ? bar->message() : QString();
    }
    void saveShot(const char *name) {
        const QString dir = qEnvironmentVariableIsSet("LIRVANE_SCREENSHOT_DIR") ? qEnvironmentVariable("LIRVANE_SCREENSHOT_DIR")
                                                                               : QDir::tempPath();
        QApplication::processEvents();
        EXPECT_TRUE(host->grab().save(QDir(dir).filePath(QString::fromLatin1(name))));
    }

    std::shared_ptr<FakeCatalogRepository> catalog = std::make_shared<FakeCatalogRepository>();
    std::shared_ptr<FakePaymentMethodsRepository> methods = std::make_shared<FakePaymentMethodsRepository>();
    std::unique_ptr<CheckoutScreenQuickSaleBloc> bloc;
    std::unique_ptr<QWidget> host;
    CheckoutScaffold *scaffold = nullptr;
    int customerPicks = 0;
};

}  // namespace

TEST_F(ScreenCheckout, SplitInDollarsCountsNotesAndChange) {
    start(1000);
    EXPECT_EQ(text("checkout_total_amount"), moneyText("1.187,50"));
    EXPECT_EQ(find<BrenmoButton>("checkout_confirm")->text(), QStringLiteral("Confirmar venta · ") + moneyText("1.187,50"));

    click("checkout_add_method");
    ASSERT_EQ(rows().size(), 2);
    PaymentRow *cup = rows()[0];
    PaymentRow *usd = rows()[1];
    choose(usd->methodCombo(), QVariant::fromValue<qint64>(1));
    choose(usd->currencyCombo(), QStringLiteral("2"));
    EXPECT_EQ(text("payment_amount_label", usd), "Importe en USD");
    EXPECT_EQ(text("payment_amount_label", cup), "Monto (CUP)");
    type(usd->amountField(), "5");
    ASSERT_EQ(s().paymentEntries.size(), 2);
    EXPECT_EQ(s().paymentEntries[1].amountForeign, 5);
    EXPECT_EQ(text("payment_equivalent", usd), QStringLiteral("Equivale a ") + moneyText("600,00") + " contables (tasa 120,00)");
    // The other row follows at once; the focused one keeps the typed text.
    EXPECT_EQ(cup->amountField()->text(), "587,50");
    EXPECT_EQ(usd->amountField()->text(), "5");
    EXPECT_EQ(text("checkout_payment_sum"), moneyText("1.187,50"));
    EXPECT_FALSE(find<QLabel>("checkout_payment_gap")->isVisible());

    // The CUP row's counter: 1 × 500 and 1 × 100 against 587.50.
    DenominationEditor *editor = openCounter(cup->counter());
    ASSERT_TRUE(editor);
    EXPECT_EQ(find<QPushButton>("denomination_header", cup)->text(), "RECIBIDO EN EFECTIVO");
    ASSERT_EQ(editor->countFields().size(), 8);
    type(editor->countFields()[0], "1");
    type(editor->countFields()[1], "1");
    EXPECT_EQ(text("denomination_handed", editor), moneyText("600,00"));
    EXPECT_EQ(text("denomination_due", editor), moneyText("587,50"));
    EXPECT_EQ(text("denomination_change", editor), moneyText("12,50"));
    EXPECT_FALSE(find<QLabel>("denomination_missing", editor)->isVisible());
    EXPECT_EQ(s().paymentEntries[0].tenderDenominations, (Lines{{500, 1}, {100, 1}}));
    EXPECT_EQ(s().paymentEntries[0].changeDenominations, (Lines{{10, 1}, {1, 2}, {0.5, 1}}));

    // The dollar row counts dollars, its change also shown in the base currency.
    DenominationEditor *dollars = openCounter(usd->counter());
    ASSERT_TRUE(dollars);
    ASSERT_EQ(dollars->countFields().size(), 6);
    type(dollars->countFields()[4], "2");  // 2 × 5 against 5 owed
    EXPECT_EQ(text("denomination_change", dollars), moneyText("5,00", "US$"));
    EXPECT_EQ(text("denomination_base_equivalent", dollars), QStringLiteral("Equiv. base (CUP) ") + moneyText("600,00"));
    EXPECT_EQ(s().paymentEntries[1].changeDenominations, (Lines{{5, 1}}));
    saveShot("lirvane-checkout-split.png");
}

TEST_F(ScreenCheckout, CountFieldsMirrorTheStoredCounts) {
    catalog->denominations["1"] = {100, 50, 20, 10, 5, 1};
    start(1000, {lineOf("D", 150)});
    ASSERT_EQ(s().paymentEntries.size(), 1);
    DenominationEditor *editor = openCounter(find<DenominationExpansion>("denomination_expansion"));
    ASSERT_TRUE(editor);
    QList<QLineEdit *> fields = editor->countFields();

    // 1 × 100 + 2 × 20 against 150: ten short, no change.
    type(fields[0], "1");
    type(fields[2], "2");
    EXPECT_EQ(text("denomination_handed", editor), moneyText("140,00"));
    EXPECT_EQ(text("denomination_change", editor), moneyText("0,00"));
    EXPECT_EQ(text("denomination_missing", editor), QStringLiteral("Faltan ") + moneyText("10,00") + " en billetes.");
    EXPECT_TRUE(s().paymentEntries[0].changeDenominations.isEmpty());

    // 2 × 100: change 50 as one note. "007" is stored as 7 and shown so; "0" empties its field.
    type(fields[0], "2");
    type(fields[2], "0");
    EXPECT_EQ(fields[2]->text(), "");
    EXPECT_EQ(s().paymentEntries[0].changeDenominations, (Lines{{50, 1}}));
    type(fields[5], "007");
    EXPECT_EQ(fields[5]->text(), "7");
    EXPECT_EQ(s().paymentEntries[0].tenderDenominations, (Lines{{100, 2}, {1, 7}}));

    // A field holding a count is selected whole when it takes the focus.
    fields[1]->setFocus(Qt::TabFocusReason);
    fields[0]->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(testsupport::waitUntil([&] { return fields[0]->selectedText() == "2"; }));

    // A new amount due (the cart grows) brings a fresh editor with the stored counts and the new
    // change at once, while the stored change lines stay as last sent.
    click("ticket_increment");
    ASSERT_EQ(s().total(), 300);
    editor = find<DenominationExpansion>("denomination_expansion")->editor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->countFields()[0]->text(), "2");
    EXPECT_EQ(text("denomination_due", editor), moneyText("300,00"));
    EXPECT_EQ(text("denomination_missing", editor), QStringLiteral("Faltan ") + moneyText("93,00") + " en billetes.");
    EXPECT_EQ(s().paymentEntries[0].changeDenominations, (Lines{{50, 1}, {5, 1}, {1, 2}}));

    // No counter for a card.
    click("method_tile_4");
    EXPECT_FALSE(find<DenominationExpansion>("denomination_expansion"));
}

TEST_F(ScreenCheckout, ConfirmingSendsOrWarnsAndWaitsWhileSubmitting) {
    start(1000);
    ASSERT_TRUE(s().canSubmit());
    auto *confirm = find<BrenmoButton>("checkout_confirm");

    // Not balanced: the blocked reason as a warning, and nothing else.
    click("checkout_add_method");
    ASSERT_FALSE(s().canSubmit());
    const QuickSaleState before = s();
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_EQ(snackbar(), *before.submitBlockedReason());
    EXPECT_EQ(BrenmoSnackbar::current(host.get())->type(), SnackbarType::warning);
    EXPECT_EQ(s(), before);
    EXPECT_EQ(text("checkout_payment_gap"), QStringLiteral("Faltan ") + moneyText("1.187,50"));
    EXPECT_EQ(text("checkout_change_caption"), "RESTANTE");
    EXPECT_EQ(text("checkout_change_value"), moneyText("1.187,50"));

    // While the sale is being recorded, the ways back, the confirmation and the ticket buttons wait.
    click("checkout_single_method");
    QuickSaleState submitting = s();
    submitting.isSubmitting = true;
    host->resize(1000, 1000);
    scaffold->setEmbedded(false);
    bloc->publish(submitting);
    for (const char *name : {"checkout_confirm", "checkout_back", "checkout_app_bar_back", "ticket_decrement", "ticket_increment"})
        EXPECT_FALSE(find<QAbstractButton>(name)->isEnabled()) << name;
    EXPECT_TRUE(find<QAbstractButton>("checkout_rest")->isEnabled());
    QTest::keyClick(find<QWidget>("checkout_customer_row"), Qt::Key_Escape);
    EXPECT_EQ(s().currentStep, 1);

    submitting.isSubmitting = false;
    bloc->publish(submitting);
    // Esc and the back arrow go back to the cart.
    QTest::keyClick(find<QWidget>("checkout_customer_row"), Qt::Key_Escape);
    EXPECT_EQ(s().currentStep, 0);
}

// Three notes of 1.000 handed over on 2.810: the card, the counter and every amount shown agree.
TEST_F(ScreenCheckout, TheChangeIsOneFigureInTheMoneyForm) {
    AppTheme::install(*qApp);  // the app's own figures font, which a note column must fit
    catalog->denominations["1"] = {1000, 500, 100, 50, 20, 10, 5, 1};
    start(800, {lineOf("T", 2810)});
    EXPECT_EQ(text("checkout_ticket_notes_box"), "Para llevar, sin azúcar...");
    EXPECT_EQ(text("checkout_single_amount"), moneyText("2.810,00"));
    EXPECT_EQ(find<QLineEdit>("checkout_discount_field")->placeholderText(), "0,00");
    DenominationEditor *editor = openCounter(find<DenominationExpansion>("denomination_expansion"));
    ASSERT_TRUE(editor);
    // Every note is written whole, "1.000,00 $" too.
    for (QLabel *note : editor->findChildren<QLabel *>("denomination_value"))
        EXPECT_GE(note->contentsRect().width(), note->fontMetrics().horizontalAdvance(note->text())) << note->text().toStdString();
    type(editor->countFields()[0], "3");
    EXPECT_EQ(text("denomination_change", editor), moneyText("190,00"));
    EXPECT_EQ(text("checkout_paid_value"), moneyText("2.810,00"));
    EXPECT_EQ(text("checkout_change_caption"), "CAMBIO");
    EXPECT_EQ(text("checkout_change_value"), moneyText("190,00"));
    // Fewer notes than due: no change anywhere, and the card still reads 0.
    type(editor->countFields()[0], "2");
    EXPECT_EQ(text("denomination_change", editor), moneyText("0,00"));
    EXPECT_EQ(text("checkout_change_value"), moneyText("0,00"));
}

// A shop whose base currency has no cents reads every figure of the checkout whole: the ticket,
// the amount to collect, what was paid, the change and the confirmation.
TEST_F(ScreenCheckout, AShopWithoutCentsReadsEveryFigureWhole) {
    CurrencyInfo cup = currency("1", std::nullopt, true, 0, QStringLiteral("CUP"));
    catalog->currencies = {cup};
    catalog->denominations["1"] = {1000, 500, 100, 50, 20, 10, 5, 1};
    start(800, {lineOf("T", 2810)});
    ASSERT_TRUE(testsupport::waitUntil([&] { return !s().currencies.isEmpty(); }));
    DenominationEditor *editor = openCounter(find<DenominationExpansion>("denomination_expansion"));
    ASSERT_TRUE(editor);
    type(editor->countFields()[0], "3");
    const std::pair<const char *, QString> shown[] = {
        {"ticket_row_price", moneyText("2.810") + " c/u"},
        {"ticket_subtotal", moneyText("2.810")},
        {"checkout_total_amount", moneyText("2.810")},
        {"checkout_single_amount", moneyText("2.810")},
        {"checkout_paid_value", moneyText("2.810")},
        {"checkout_change_value", moneyText("190")},
    };
    for (const auto &[name, text] : shown) {
        auto *label = find<QLabel>(name);
        ASSERT_TRUE(label) << name;
        EXPECT_EQ(label->text(), text) << name;
    }
    EXPECT_EQ(find<QAbstractButton>("checkout_confirm")->text(), "Confirmar venta · " + moneyText("2.810"));
}

TEST_F(ScreenCheckout, DollarLineOnTwelveHundred) {
    start(1000, {lineOf("E", 1200)});
    EXPECT_EQ(text("checkout_single_amount"), moneyText("1.200,00"));
    auto *currency = find<QComboBox>("checkout_currency_combo");
    ASSERT_TRUE(currency->isVisible());
    EXPECT_EQ(currency->itemText(0), "CUP (base / contable)");
    EXPECT_EQ(currency->itemText(1), "USD (US$) · tasa 120,00");
    choose(currency, QStringLiteral("2"));
    ASSERT_EQ(s().paymentEntries.size(), 1);
    EXPECT_EQ(s().paymentEntries[0].currencyId, "2");

    EXPECT_EQ(text("checkout_total_amount"), moneyText("10,00", "US$"));
    EXPECT_EQ(text("checkout_total_note"), QStringLiteral("Equivale a ") + moneyText("1.200,00") + " contables");
    EXPECT_EQ(find<BrenmoButton>("checkout_confirm")->text(), QStringLiteral("Confirmar venta · ") + moneyText("1.200,00"));
    EXPECT_EQ(text("checkout_foreign_summary"),
              QStringLiteral("Pagado: ") + moneyText("10,00", "USD") + " · Contable: " + moneyText("1.200,00") + " (tasa 120,00)");
    // Efectivo in dollars: a counter of dollar notes.
    EXPECT_TRUE(find<DenominationExpansion>("denomination_expansion"));

    // "Resto" brings the line back to the whole sale.
    QuickSaleState partial = s();
    partial.paymentEntries[0] = partial.paymentEntries[0].copyWith({.amount = 600.0, .amountForeign = 5.0});
    bloc->publish(partial);
    EXPECT_EQ(text("checkout_total_amount"), moneyText("10,00", "US$"));  // what is to be charged
    EXPECT_EQ(text("checkout_change_caption"), "RESTANTE");
    click("checkout_rest");
    EXPECT_EQ(s().paymentEntries[0].amountForeign, 10);
    EXPECT_EQ(s().paymentEntries[0].amount, 1200);
    EXPECT_EQ(text("checkout_change_caption"), "CAMBIO");
}

// 10 US$ handed over for 9,17 US$ asked (1.100 at 120): the 100 pesos owed back are below the
// smallest dollar note, so the whole change goes back in pesos, and the change says so rather
// than "0,00 US$" under 10,00 and 9,17.
TEST_F(ScreenCheckout, AChangeBelowTheSmallestForeignNoteReadsInTheBaseCurrency) {
    start(1000, {lineOf("F", 1100)});
    choose(find<QComboBox>("checkout_currency_combo"), QStringLiteral("2"));
    // 9,17 US$ at 120 is worth 1.100,40: it covers the 1.100 of the sale, it is not worth it.
    EXPECT_EQ(text("checkout_total_amount"), moneyText("9,17", "US$"));
    EXPECT_EQ(text("checkout_total_note"), QStringLiteral("Cubre ") + moneyText("1.100,00") + " contables");
    DenominationEditor *editor = openCounter(find<DenominationExpansion>("denomination_expansion"));
    ASSERT_TRUE(editor);
    EXPECT_EQ(text("denomination_due", editor), moneyText("9,17", "US$"));
    type(editor->countFields()[3], "1");  // one 10
    EXPECT_EQ(text("denomination_handed", editor), moneyText("10,00", "US$"));
    EXPECT_EQ(text("denomination_change", editor), moneyText("100,00"));
    EXPECT_EQ(text("denomination_base_equivalent", editor), QStringLiteral("Equiv. base (CUP) ") + moneyText("100,00"));
}

TEST_F(ScreenCheckout, ForeignAmountsAskedAreRoundedUp) {
    start(1000, {lineOf("F", 1000)});
    choose(find<QComboBox>("checkout_currency_combo"), QStringLiteral("2"));
    EXPECT_EQ(text("checkout_total_amount"), moneyText("8,34", "US$"));
    EXPECT_EQ(text("checkout_foreign_summary"), QStringLiteral("Pagado: ") + moneyText("8,34", "USD") + " · Contable: " + moneyText("1.000,00") + " (tasa 120,00)");
    DenominationEditor *editor = openCounter(find<DenominationExpansion>("denomination_expansion"));
    ASSERT_TRUE(editor);
    EXPECT_EQ(text("denomination_due", editor), moneyText("8,34", "US$"));
    type(editor->countFields()[3], "1");  // one 10
    EXPECT_EQ(text("denomination_handed", editor), moneyText("10,00", "US$"));
    // What is owed back is the 1.200 handed over less the 1.000 of the sale: the dollar notes can
    // give back 1 US$, worth 120, and the other 80 go back in pesos; the change names both.
    EXPECT_EQ(text("denomination_change", editor), moneyText("1,00", "US$") + " + " + moneyText("80,00"));
    EXPECT_EQ(text("denomination_base_equivalent", editor), QStringLiteral("Equiv. base (CUP) ") + moneyText("200,00"));
    EXPECT_FALSE(find<QLabel>("denomination_missing", editor)->isVisibleTo(editor));
    type(editor->countFields()[3], "");
    type(editor->countFields()[4], "1");
    type(editor->countFields()[5], "3");  // 5 + 3 = 8
    EXPECT_EQ(text("denomination_missing", editor), QStringLiteral("Faltan ") + moneyText("0,34", "US$") + " en billetes.");
}

TEST_F(ScreenCheckout, SurchargesInTheTotalAndTheRows) {
    methods->methods.append(method(7, "Transferencia", 5));
    start(1000, {lineOf("D", 100)});
    EXPECT_FALSE(find<QLabel>("checkout_single_surcharge")->isVisible());
    click("method_tile_4");
    EXPECT_EQ(text("checkout_total_amount"), moneyText("103,00"));
    // The single line says why the total grew.
    EXPECT_TRUE(find<QLabel>("checkout_single_surcharge")->isVisible());
    EXPECT_EQ(text("checkout_single_surcharge"), QStringLiteral("Base: ") + moneyText("100,00") + " · Recargo (3 %): +" + moneyText("3,00"));
    EXPECT_EQ(text("checkout_paid_value"), moneyText("103,00"));
    EXPECT_EQ(text("checkout_change_caption"), "CAMBIO");
    EXPECT_EQ(text("checkout_change_value"), moneyText("0,00"));
    EXPECT_EQ(find<BrenmoButton>("checkout_confirm")->text(), QStringLiteral("Confirmar venta · ") + moneyText("103,00"));

    click("checkout_add_method");
    ASSERT_EQ(rows().size(), 2);
    choose(rows()[1]->methodCombo(), QVariant::fromValue<qint64>(7));
    type(rows()[1]->amountField(), "105");
    EXPECT_EQ(text("payment_surcharge", rows()[1]), QStringLiteral("Base: ") + moneyText("100,00") + " · Recargo (5 %): +" + moneyText("5,00"));
    EXPECT_EQ(text("checkout_payment_sum"), moneyText("105,00"));
    EXPECT_TRUE(find<QLabel>("checkout_payment_sum")->property("balanced").toBool());
    // Typing more than the sale: the other line drops to 0 and the surplus shows.
    type(rows()[1]->amountField(), "157,5");
    EXPECT_EQ(s().paymentEntries[1].amount, 157.5);
    EXPECT_EQ(text("checkout_payment_gap"), QStringLiteral("Sobran ") + moneyText("50,00"));
    EXPECT_FALSE(find<QLabel>("checkout_payment_sum")->property("balanced").toBool());
    // Unreadable text sends nothing; an empty field sends 0.
    for (const char *bad : {"1.2.3", "1e3", "nan", "inf"}) {
        paste(rows()[1]->amountField(), bad);
        EXPECT_EQ(s().paymentEntries[1].amount, 157.5) << bad;
    }
    paste(rows()[1]->amountField(), "20");
    EXPECT_EQ(s().paymentEntries[1].amount, 20);
    type(rows()[1]->amountField(), "");
    EXPECT_EQ(s().paymentEntries[1].amount, 0);
    // A line of 0 shows no surcharge.
    EXPECT_FALSE(find<QLabel>("payment_surcharge", rows()[1])->isVisible());
    // Removing a line goes back to one method.
    click("payment_remove", rows()[1]);
    EXPECT_EQ(s().paymentEntries.size(), 1);
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(ScreenCheckout, LayoutFollowsTheWindowWidth) {
    int haptics = 0;
    Haptics::setListener([&](Haptics::Kind kind) { haptics += kind == Haptics::Kind::selectionClick; });
    start(1190);
    EXPECT_FALSE(scaffold->isTwoColumn());
    EXPECT_FALSE(find<QWidget>("checkout_app_bar")->isVisible());
    EXPECT_TRUE(find<QWidget>("checkout_ticket_list")->isVisible());
    EXPECT_FALSE(find<QWidget>("checkout_ticket_summary")->isVisible());
    QList<QLabel *> names = host->findChildren<QLabel *>("ticket_row_name");
    ASSERT_EQ(names.size(), 3);
    EXPECT_EQ(names[0]->text(), "A");
    EXPECT_EQ(host->findChildren<QLabel *>("ticket_row_price")[1]->text(), moneyText("387,50") + " c/u");
    EXPECT_EQ(find<QAbstractButton>("ticket_decrement")->toolTip(), "Quitar uno");
    EXPECT_EQ(find<QAbstractButton>("ticket_increment")->toolTip(), "Agregar uno");
    QTest::mouseClick(host->findChildren<QAbstractButton *>("ticket_increment")[1], Qt::LeftButton);
    EXPECT_EQ(s().items[1].quantity, 2);
    EXPECT_EQ(s().items[1].discount, 0);
    QTest::mouseClick(host->findChildren<QAbstractButton *>("ticket_decrement")[0], Qt::LeftButton);
    EXPECT_EQ(s().items[0].quantity, 1);
    EXPECT_EQ(haptics, 2);
    EXPECT_EQ(host->findChildren<QLabel *>("ticket_quantity")[1]->text(), "2");
    saveShot("lirvane-checkout-1190.png");

    host->resize(1200, 1000);
    EXPECT_TRUE(testsupport::waitUntil([&] { return scaffold->isTwoColumn(); }));
    EXPECT_TRUE(find<QWidget>("checkout_ticket_summary")->isVisible());
    EXPECT_FALSE(find<QWidget>("checkout_ticket_list")->isVisible());
    EXPECT_EQ(host->findChildren<QLabel *>("ticket_summary_quantity").size(), 3);
    EXPECT_TRUE(find<QLabel>("checkout_ticket_notes_box")->isVisible());
    saveShot("lirvane-checkout-1200.png");

    // Not embedded: a title bar of its own whose arrow goes back to the cart.
    scaffold->setEmbedded(false);
    EXPECT_TRUE(find<QWidget>("checkout_app_bar")->isVisible());
    click("checkout_app_bar_back");
    EXPECT_EQ(s().currentStep, 0);
}

TEST_F(ScreenCheckout, CustomerDiscountAndRefusedCurrency) {
    CurrencyInfo mlc = currency("3", std::nullopt, false, 2, QStringLiteral("MLC"));
    catalog->currencies.append(mlc);
    start(1000);
    EXPECT_EQ(text("checkout_customer_text"), "Cliente — opcional");
    click("checkout_customer_row");
    EXPECT_EQ(customerPicks, 1);

    // A currency without rate is refused with the message, and the drop-down stays on CUP.
    const QuickSaleState before = s();
    choose(find<QComboBox>("checkout_currency_combo"), QStringLiteral("3"));
    EXPECT_EQ(snackbar(), checkout::kNoRateMessage);
    EXPECT_EQ(s(), before);
    EXPECT_EQ(find<QComboBox>("checkout_currency_combo")->currentData().toString(), "1");

    // The discount: "," reads as "."; an empty field sends 0; no sign gets in.
    click("checkout_discount_header");
    auto *discount = scaffold->discountField();
    ASSERT_TRUE(discount->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), discount);
    type(discount, "12,5");
    EXPECT_EQ(s().discountAmount, 12.5);
    EXPECT_EQ(s().paymentEntries[0].amount, 1175);
    type(discount, "");
    EXPECT_EQ(s().discountAmount, 0);
    type(discount, "-3");
    EXPECT_EQ(discount->text(), "3");
}

TEST_F(ScreenCheckout, WhatIsShownWithoutNotesOrMethods) {
    struct Case {
        const char *what;
        bool fail;
    };
    for (const Case &c : {Case{"no notes", false}, Case{"notes that cannot be loaded", true}}) {
        catalog->denominations["1"] = {};
        catalog->denominationsFail = c.fail;
        start(1000);
        auto *counter = find<DenominationExpansion>("denomination_expansion");
        ASSERT_TRUE(counter) << c.what;
        EXPECT_TRUE(testsupport::waitUntil([&] { return !counter->isLoading(); }));
        EXPECT_EQ(text("denomination_empty"), "Sin billetes configurados para esta moneda.") << c.what;
        EXPECT_FALSE(counter->header()->isVisible());
    }

    methods->methods.clear();
    start(1000);
    EXPECT_EQ(text("checkout_no_methods"),
              "Sin métodos de pago para esta tienda. Conéctate al menos una vez para sincronizarlos, o configúralos en "
              "el menú lateral.");
    EXPECT_FALSE(find<QWidget>("checkout_single_panel")->isVisible());
    QuickSaleState failed = s();
    failed.paymentMethodsError = QStringLiteral("No se pudieron cargar métodos de pago");
    bloc->publish(failed);
    EXPECT_EQ(text("checkout_no_methods"), "No se pudieron cargar métodos de pago");
    // The confirmation still answers, with the reason.
    click("checkout_confirm");
    EXPECT_EQ(snackbar(), "No hay métodos de pago para esta tienda.");
}

TEST_F(ScreenCheckout, OnlyMethodsNamedCashGetACounter) {
    methods->methods = {method(1, "Pago en Efectivo"), method(2, "Tarjeta"), method(3, "Cash")};
    start(1000);
    struct Case {
        qint64 method;
        bool counter;
    };
    for (const Case &c : {Case{1, true}, Case{2, false}, Case{3, false}, Case{1, true}}) {
        click(QStringLiteral("method_tile_%1").arg(c.method).toLatin1().constData());
        EXPECT_EQ(s().paymentEntries[0].paymentMethodId, c.method);
        EXPECT_EQ(find<DenominationExpansion>("denomination_expansion") != nullptr, c.counter) << c.method;
    }
}

TEST_F(ScreenCheckout, KeyboardOnly) {
    start(1000);
    // The customer row, then the tiles, "Resto", the currency and the rest in the order shown.
    auto *customer = find<QWidget>("checkout_customer_row");
    customer->setFocus(Qt::TabFocusReason);
    QStringList order;
    for (int i = 0; i < 9; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(order.mid(0, 3), (QStringList{"ticket_decrement", "ticket_increment", "ticket_decrement"}));
    EXPECT_EQ(order.mid(6, 3), (QStringList{"method_tile_1", "method_tile_4", "checkout_rest"}));

    // Enter on a tile chooses it; Enter on "Agregar método de pago" splits.
    QTest::keyClick(find<QWidget>("method_tile_4"), Qt::Key_Return);
    EXPECT_EQ(s().paymentEntries[0].paymentMethodId, 4);
    auto *add = find<QPushButton>("checkout_add_method");
    add->setFocus(Qt::TabFocusReason);
    QTest::keyClick(add, Qt::Key_Return);
    ASSERT_EQ(rows().size(), 2);

    // Every row gets its full height, the one with the note counter too (the wrapped hint below
    // the rows takes two lines at this width and once took them out of the first row).
    for (PaymentRow *row : rows())
        EXPECT_TRUE(testsupport::waitUntil([&] { return row->height() >= row->minimumSizeHint().height(); }))
            << row->height() << " < " << row->minimumSizeHint().height();
    // Inside a payment row Tab walks method, currency, amount, removal and the row's note counter,
    // then on to the next row's method.
    auto *method = find<QComboBox>("payment_method_combo", rows()[0]);
    method->setFocus(Qt::TabFocusReason);
    QStringList inRow;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        inRow << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(inRow, (QStringList{"payment_currency_combo", "payment_amount_field", "payment_remove",
                                  "denomination_header"}));
    EXPECT_TRUE(rows()[0]->isAncestorOf(QApplication::focusWidget())) << "the row's note counter";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find<QComboBox>("payment_method_combo", rows()[1]))
        << "then the next row's method";
}

// The chosen method's tile is filled with the colour other tiles show their focus in: focused, it
// still shows where the keyboard is.
TEST_F(ScreenCheckout, TheChosenMethodShowsItsFocus) {
    start(1000);
    auto *tile = find<QWidget>("method_tile_1");
    ASSERT_EQ(s().paymentEntries[0].paymentMethodId, 1);
    const QColor fill = QColor::fromRgba(AppTheme::kPrimary);
    const auto near = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
    };
    // Inside the tile, a few pixels in from its edge, where a tile without the focus shows its fill.
    const QPoint inside(tile->width() / 2, 4);
    ASSERT_TRUE(testsupport::waitUntil([&] { return near(tile->grab().toImage().pixelColor(inside), fill); }))
        << "the chosen tile is filled once its highlight has run";
    tile->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(tile->hasFocus());
    EXPECT_FALSE(near(tile->grab().toImage().pixelColor(inside), fill)) << "the focus shows on the fill";
}

// Every stop of the checkout shows where the keyboard is, «Descuento» among them.
TEST_F(ScreenCheckout, EveryStopOfTheCheckoutShowsItsFocus) {
    start(1000);
    auto *discount = find<QPushButton>("checkout_discount_header");
    ASSERT_NE(discount, nullptr);
    discount->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_TRUE(testsupport::focusIsVisible(discount));
    EXPECT_EQ(testsupport::stopsWithoutVisibleFocus(find<QWidget>("method_tile_1"), 30), QStringList{});
}

// The checkout opened again (the next sale) starts at its top with the focus on its first control,
// whatever the last one left: scrolled down, the focus on a control hidden since.
TEST_F(ScreenCheckout, EachOpeningStartsAtTheTopOnTheFirstControl) {
    start(1000);
    host->resize(1000, 360);
    auto *scroll = find<QScrollArea>("checkout_scroll");
    auto *customer = find<QWidget>("checkout_customer_row");
    EXPECT_TRUE(testsupport::waitUntil([&] { return customer->hasFocus(); }));
    auto *confirm = find<BrenmoButton>("checkout_confirm");
    confirm->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(testsupport::waitUntil([&] { return scroll->verticalScrollBar()->value() > 0; }));
    scaffold->hide();
    scaffold->show();
    EXPECT_TRUE(testsupport::waitUntil([&] { return customer->hasFocus(); }));
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    QTest::keyClick(customer, Qt::Key_Tab);
    EXPECT_TRUE(scaffold->isAncestorOf(QApplication::focusWidget()));
}

// Scrolling the checkout with the pointer over a drop-down of the payment scrolls the page; the
// payment's currency or method changes with the wheel only once the drop-down has the focus.
TEST_F(ScreenCheckout, TheWheelOverAPaymentDropDownScrollsThePage) {
    start(1000, {lineOf("E", 1200)});
    host->resize(1000, 360);
    auto *scroll = find<QScrollArea>("checkout_scroll");
    ASSERT_NE(scroll, nullptr);
    auto wheelDown = [](QWidget *over) {
        const QPointF at = QRectF(over->rect()).center();
        QWheelEvent wheel(at, over->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(over, &wheel);
    };
    for (const char *name : {"checkout_currency_combo", "payment_method_combo", "payment_currency_combo"}) {
        if (QLatin1String(name) != QLatin1String("checkout_currency_combo") && s().paymentEntries.size() < 2) {
            click("checkout_add_method");
            ASSERT_TRUE(testsupport::waitUntil([&] { return rows().size() == 2; }));
        }
        QComboBox *combo = nullptr;
        for (auto *candidate : host->findChildren<QComboBox *>(QLatin1String(name)))
            if (candidate->isVisibleTo(host.get())) combo = candidate;
        ASSERT_NE(combo, nullptr) << name;
        ASSERT_GE(combo->count(), 2) << name;
        scroll->ensureWidgetVisible(combo);
        QCoreApplication::processEvents();
        ASSERT_LT(scroll->verticalScrollBar()->value(), scroll->verticalScrollBar()->maximum()) << name;
        // Only passing over it: the focus is elsewhere.
        if (combo->hasFocus()) combo->clearFocus();
        const int index = combo->currentIndex();
        const auto entries = s().paymentEntries;
        const int scrolled = scroll->verticalScrollBar()->value();

        wheelDown(combo);
        EXPECT_EQ(combo->currentIndex(), index) << name;
        EXPECT_EQ(s().paymentEntries, entries) << name;
        EXPECT_GT(scroll->verticalScrollBar()->value(), scrolled) << name;
        EXPECT_FALSE(combo->hasFocus()) << name;

        // Chosen on purpose: focused, the wheel moves it on.
        combo->setCurrentIndex(0);
        combo->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(testsupport::waitUntil([&] { return combo->hasFocus(); }));
        wheelDown(combo);
        EXPECT_EQ(combo->currentIndex(), 1) << name;
    }
}

