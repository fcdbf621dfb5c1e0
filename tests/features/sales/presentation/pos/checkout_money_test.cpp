#include "features/sales/presentation/pos/checkout_money.h"

#include "core/utils/money.h"
#include "features/sales/presentation/pos/payment_row.h"
#include "features/sales/presentation/quick_sale_state.h"
#include "features/sales/presentation/quick_sale_test_data.h"
#include "support/test_text.h"

#include <gtest/gtest.h>

#include <limits>

using namespace checkout;
using quick_sale_test::currency;
using quick_sale_test::payLine;

namespace {
using testsupport::kNbsp;
using testsupport::moneyText;


using Lines = QList<PaymentDenominationLine>;

CurrencyInfo usd() {
    CurrencyInfo c = currency("2", 120, false, 2, QStringLiteral("USD"));
    c.symbol = QStringLiteral("US$");
    return c;
}

}  // namespace

TEST(CheckoutMoney, ChangeIsBrokenIntoNotesInWholeCents) {
    struct Case {
        const char *what;
        QList<double> values;
        double change;
        Lines expected;
    };
    const QList<double> notes = {100, 50, 20, 10, 5, 1};
    const Case cases[] = {
        {"the half below the smallest note is dropped", notes, 87.5, {{50, 1}, {20, 1}, {10, 1}, {5, 1}, {1, 2}}},
        {"three coins of 0.10 make 0.30", {0.1}, 0.3, {{0.1, 3}}},
        {"with a half coin", {500, 100, 50, 20, 10, 5, 1, 0.5}, 12.5, {{10, 1}, {1, 2}, {0.5, 1}}},
        {"without it", {1000, 500, 200, 100, 50, 20, 10, 5, 3, 1}, 12.5, {{10, 1}, {1, 2}}},
        {"one note of 50", notes, 50, {{50, 1}}},
        {"no change", notes, 0, {}},
        {"below half a cent", notes, 0.004, {}},
        {"negative", notes, -5, {}},
        {"not a number", notes, std::numeric_limits<double>::quiet_NaN(), {}},
        {"zero, negative and tiny notes are skipped", {0, -5, 0.001, 2}, 4, {{2, 2}}},
    };
    for (const Case &c : cases) EXPECT_EQ(changeBreakdown(c.values, c.change), c.expected) << c.what;
}

TEST(CheckoutMoney, NoteValuesAreDistinctWithinATenThousandth) {
    EXPECT_EQ(distinctNoteValues({20, 100, 50.00001, 50, 10, 100}), (QList<double>{100, 50.00001, 20, 10}));
    const Lines tender = {{100, 2}, {50, 1}};
    EXPECT_EQ(countFor(tender, 100.00005), 2);
    EXPECT_EQ(countFor(tender, 50.001), 0);
}

// What the counter shows must add up on screen: due + change = handed over, and handing over
// exactly the due leaves nothing missing. A foreign due is rounded up (1000 at 120 asks 8.34).
TEST(CheckoutMoney, TheCountersFiguresAddUpInTheCountedCurrency) {
    const double sale = 1000.0 / 120;
    struct Case {
        const char *what;
        double handed, amountDue;
        bool foreign;
        double due, change, missing;
        bool showMissing;
        double baseChange, baseRest;
    };
    const Case cases[] = {
        {"base: 1 × 100 + 2 × 20 against 150", 140, 150, false, 150, 0, 10, true, 0, 0},
        {"base: change of 12.5", 600, 587.5, false, 587.5, 12.5, 0, false, 0, 0},
        {"base: short within the payment tolerance", 99.995, 100, false, 100, 0, 0, false, 0, 0},
        {"base: 1.000 for a sale of 250", 1000, 250, false, 250, 750, 0, false, 0, 0},
        // 1,66 US$ is worth 199,20 $: the 0,80 left of the 200 owed goes back in pesos.
        {"foreign: 10 against 1000 at 120", 10, sale, true, 8.34, 1.66, 0, false, 199.2, 0.8},
        // 8,34 US$ at 120 is 1.000,80 $: the 0,80 beyond the sale are owed back, in pesos.
        {"foreign: exactly the due", 8.34, sale, true, 8.34, 0, 0, false, 0, 0.8},
        {"foreign: one cent short of the due", 8.33, sale, true, 8.34, 0, 0.01, true, 0, 0},
        {"foreign: 8 against 8.34", 8, sale, true, 8.34, 0, 0.34, true, 0, 0},
        {"foreign: an exact amount", 7, 5, true, 5, 2, 0, false, 240, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const CashCount count = countCash(c.handed, c.amountDue, c.foreign ? std::optional(usd()) : std::nullopt,
                                          c.foreign ? std::optional(120.0) : std::nullopt, 2);
        EXPECT_EQ(count.due, c.due);
        EXPECT_EQ(count.change, c.change);
        EXPECT_EQ(count.missing, c.missing);
        EXPECT_EQ(count.showMissing, c.showMissing);
        EXPECT_EQ(count.baseChange, c.baseChange);
        EXPECT_EQ(count.baseRest, c.baseRest);
        if (!c.showMissing && c.missing == 0) {
            EXPECT_NEAR(count.due + count.change, count.handed, 1e-9);  // adds up on screen
        }
    }
}

// The change owed is what was handed over at the rate less what the line pays in the base
// currency (the due asked in the other currency was rounded up, and that rounding belongs to the
// customer). It goes back in the other currency as far as its grid and its notes allow, each
// figure beside what it is worth, and the rest in the base currency: 200 owed at 120 is 1 CUC
// (120) and 80 in pesos, never "1 CUC (200)".
TEST(CheckoutMoney, ChangeGoesBackAsFarAsTheCurrencyCanAndTheRestInTheBase) {
    struct Case {
        int decimals;
        double rate, handed, baseDue;
        QList<double> notes;  // empty: any figure on the grid
        double due, change, baseChange, baseRest;
    };
    const Case cases[] = {
        {0, 120, 5, 500, {}, 5, 0, 0, 100},
        {0, 250, 2, 260, {}, 2, 0, 0, 240},
        {0, 120, 10, 1000, {}, 9, 1, 120, 80},
        {0, 120, 4, 480, {}, 4, 0, 0, 0},
        {2, 120, 10, 1000, {}, 8.34, 1.66, 199.2, 0.8},
        {2, 120, 10, 1000, {100, 50, 20, 10, 5, 1}, 8.34, 1, 120, 80},
        {2, 120, 10, 1000, {100, 50, 20, 10, 5, 1, 0.5, 0.1, 0.05, 0.01}, 8.34, 1.66, 199.2, 0.8},
        {2, 120, 20, 1000, {100, 50, 20, 10, 5}, 8.34, 10, 1200, 200},
        {2, 250, 2, 260, {}, 1.04, 0.96, 240, 0},
        {2, 24.5, 50, 1000, {}, 40.82, 9.18, 224.91, 0.09},
        {2, 120, 8.34, 1000, {}, 8.34, 0, 0, 0.8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.handed << " at " << c.rate << " with " << c.decimals << " decimals for "
                                        << c.baseDue << ", " << c.notes.size() << " notes");
        CurrencyInfo other = currency("9", c.rate, false, c.decimals, QStringLiteral("MLC"));
        const CashCount count = countCash(c.handed, c.baseDue / c.rate, other, c.rate, 2, c.baseDue, c.notes);
        EXPECT_EQ(count.due, c.due);
        EXPECT_EQ(count.change, c.change);
        EXPECT_EQ(count.baseChange, c.baseChange);
        EXPECT_EQ(count.baseRest, c.baseRest);
        // What goes back is worth what is owed, to the base currency's last decimal.
        EXPECT_NEAR(count.baseChange + count.baseRest, money::round(c.handed * c.rate - c.baseDue), 1e-9);
        EXPECT_NEAR(count.baseChange, money::round(count.change * c.rate), 1e-9);
    }

    // The line's base amount is what the change is counted from, not its foreign figure at the
    // rate: 8,34 US$ asked for 1.000, 10 handed, owes 200, not 199,20.
    const CashCount count = countCash(10, 8.34, usd(), 120.0, 2, 1000.0);
    EXPECT_EQ(count.change, 1.66);
    EXPECT_EQ(count.baseRest, 0.8);

    // Change below the other currency's smallest unit is given in the base currency.
    QuickSaleState state;
    state.currencies = {currency("1", std::nullopt, true, 2, QStringLiteral("CUP")),
                        currency("9", 120, false, 0, QStringLiteral("USD"))};
    QuickSalePayLine dollars = payLine(1, 500);
    dollars.currencyId = QStringLiteral("9");
    dollars.amountForeign = 5;
    dollars.exchangeRateSnapshot = 120;
    dollars.tenderDenominations = {{5, 1}};
    state.paymentEntries = {dollars};
    EXPECT_EQ(givenChangeText(changeGiven(state)), moneyText("100,00"));
}

// The after-sale dialog tells the change the counters showed, in the currency it is handed back
// in: a cashier told "240,00 $" for two dollars of change may hand back pesos. A foreign figure
// is given beside what it is worth, and what that currency cannot give goes back in pesos.
TEST(CheckoutMoney, ChangeGivenIsInTheCountedCurrencyWithItsBaseEquivalent) {
    QuickSaleState state;
    state.currencies = {currency("1", std::nullopt, true, 2, QStringLiteral("CUP")), usd(),
                        currency("3", 120, false, 0, QStringLiteral("CUC"))};
    state.currencies[2].symbol = QStringLiteral("CUC");
    QuickSalePayLine dollars = payLine(1, 1000);
    dollars.currencyId = QStringLiteral("2");
    dollars.amountForeign = 8.34;
    dollars.exchangeRateSnapshot = 120;
    QuickSalePayLine cuc = dollars;
    cuc.currencyId = QStringLiteral("3");
    cuc.amountForeign = 9;
    QuickSalePayLine pesos = payLine(1, 250);
    const auto counted = [](QuickSalePayLine line, Lines notes, Lines change = {}) {
        line.tenderDenominations = std::move(notes);
        line.changeDenominations = std::move(change);
        return line;
    };
    struct Case {
        const char *what;
        QList<QuickSalePayLine> lines;
        QString text;  // empty: no change shown
    };
    const Case cases[] = {
        {"1.000 $ counted for 250", {counted(pesos, {{500, 2}})}, moneyText("750,00")},
        {"10 CUC for 1.000 at 120: 1 CUC and 80 pesos", {counted(cuc, {{10, 1}}, {{1, 1}})},
         moneyText("1", "CUC") + " (" + moneyText("120,00") + ") + " + moneyText("80,00")},
        {"10 US$ with coins kept as change", {counted(dollars, {{10, 1}}, {{1, 1}, {0.5, 1}, {0.1, 1}, {0.05, 1}, {0.01, 1}})},
         moneyText("1,66", "US$") + " (" + moneyText("199,20") + ") + " + moneyText("0,80")},
        {"10 US$ with no note below 10 known: all in pesos", {counted(dollars, {{10, 1}})}, moneyText("200,00")},
        {"exactly the due asked, which is 0,80 $ beyond the sale",
         {counted(dollars, {{5, 1}, {1, 3}, {0.25, 1}, {0.05, 1}, {0.01, 4}})}, moneyText("0,80")},
        {"short", {counted(pesos, {{100, 2}})}, QString()},
        {"nothing counted", {pesos}, QString()},
        {"two base lines add up", {counted(pesos, {{500, 1}}), counted(pesos, {{300, 1}})}, moneyText("300,00")},
        {"pesos and dollars", {counted(pesos, {{500, 1}}), counted(dollars, {{10, 1}}, {{1, 1}})},
         moneyText("330,00") + " + " + moneyText("1,00", "US$") + " (" + moneyText("120,00") + ")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        state.paymentEntries = c.lines;
        const QList<GivenChange> given = changeGiven(state);
        EXPECT_EQ(given.isEmpty(), c.text.isEmpty());
        EXPECT_EQ(givenChangeText(given), c.text);
    }
}

TEST(CheckoutMoney, TypedDecimals) {
    struct Case {
        const char *text;
        std::optional<double> value;
    };
    const Case cases[] = {{"1,5", 1.5}, {" 12.50 ", 12.5}, {"", 0.0},      {"  ", 0.0},        {"7", 7.0},
                          {"1.", 1.0},  {",5", 0.5},       {"1.2.3", {}}, {"nan", {}},         {"inf", {}},
                          {"1e3", {}},  {"-5", {}},        {"abc", {}},   {"0x10", {}},        {".", {}}};
    for (const Case &c : cases) EXPECT_EQ(readDecimal(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(CheckoutMoney, CurrenciesForThePayment) {
    const QList<CurrencyInfo> list = {currency("3", 1.1, false, 2, QStringLiteral("eur")), usd(),
                                      currency("1", std::nullopt, true, 2, QStringLiteral("CUP"))};
    QStringList order;
    for (const CurrencyInfo &c : sortedCurrenciesForPay(list)) order << c.id;
    EXPECT_EQ(order, (QStringList{"1", "3", "2"}));  // base first, then by code: EUR before USD
    ASSERT_TRUE(baseCurrencyInfo(list));
    EXPECT_EQ(baseCurrencyInfo(list)->id, "1");

    EXPECT_TRUE(sameCurrencyId(QStringLiteral(" Usd "), QStringLiteral("usd")));
    EXPECT_FALSE(sameCurrencyId(std::nullopt, QString()));
    EXPECT_FALSE(sameCurrencyId(QString(), QString()));

    EXPECT_EQ(formatAmountForCurrency(usd(), 10), moneyText("10,00", "US$"));
    EXPECT_EQ(formatAmountForCurrency(std::nullopt, 1200), moneyText("1.200,00"));
    EXPECT_EQ(roundUpForCurrency(usd(), 600.0 / 120), 5);
    EXPECT_EQ(roundUpForCurrency(usd(), 1000.0 / 120), 8.34);
    EXPECT_EQ(plainDecimal(120), "120,00");
    EXPECT_EQ(plainDecimal(5), "5,00");
    EXPECT_EQ(plainDecimal(122.75), "122,75");

    // The base currency needs no rate; another one a rate above 0; an empty choice is refused.
    QList<CurrencyInfo> rated = list;
    rated.append(currency("4", 0, false, 2, QStringLiteral("MLC")));
    const std::optional<QString> base = QStringLiteral("1");
    EXPECT_TRUE(currencyChoiceAllowed(rated, base, QStringLiteral(" 1 ")));
    EXPECT_TRUE(currencyChoiceAllowed(rated, base, QStringLiteral("2")));
    EXPECT_FALSE(currencyChoiceAllowed(rated, base, QStringLiteral("4")));
    EXPECT_FALSE(currencyChoiceAllowed(rated, base, QStringLiteral("9")));
    EXPECT_FALSE(currencyChoiceAllowed(rated, base, QString()));
    EXPECT_FALSE(currencyChoiceAllowed(rated, std::nullopt, QStringLiteral("1")));  // no base, no rate
}

TEST(CheckoutPaymentRow, AmountTextAndLabels) {
    CurrencyInfo cup = currency("1", std::nullopt, true, 2, QStringLiteral("CUP"));
    const QList<CurrencyInfo> currencies = {cup, usd()};
    const QList<PaymentMethod> methods = {quick_sale_test::method(1, "Efectivo"),
                                          quick_sale_test::method(7, "Transferencia", 5)};
    QuickSalePayLine base = quick_sale_test::payLine(1, 150);
    QuickSalePayLine dollars = quick_sale_test::payLine(1, 1000);
    dollars.currencyId = QStringLiteral("2");
    dollars.amountForeign = 1000.0 / 120;
    dollars.exchangeRateSnapshot = 120;
    struct Case {
        const char *what;
        PaymentRow::Inputs inputs;
        QString text, label;
        std::optional<QString> dropdown;
    };
    const Case cases[] = {
        {"base line", {0, methods, currencies, QStringLiteral("1"), base, true}, "150,00", "Monto (CUP)", QStringLiteral("1")},
        {"dollars, rounded up", {1, methods, currencies, QStringLiteral("1"), dollars, true}, "8,34", "Importe en USD",
         QStringLiteral("2")},
        {"no base currency", {0, methods, currencies, std::nullopt, base, true}, "150,00", QString::fromUtf8("Monto (—)"),
         std::nullopt},
        {"no currencies", {0, methods, {}, QStringLiteral("1"), dollars, true}, "8,34", QString::fromUtf8("Monto (—)"),
         std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PaymentRow::amountFieldText(c.inputs), c.text) << c.what;
        EXPECT_EQ(PaymentRow::amountFieldLabel(c.inputs), c.label) << c.what;
        EXPECT_EQ(PaymentRow::currencyDropdownValue(c.inputs), c.dropdown) << c.what;
    }

    // The surcharge split of the line's amount; nothing for 0.005 or less, or without surcharge.
    PaymentRow::Inputs transfer{0, methods, currencies, QStringLiteral("1"), quick_sale_test::payLine(7, 105), true};
    EXPECT_EQ(PaymentRow::surchargeText(transfer),
              QStringLiteral("Base: ") + moneyText("100,00") + " · Recargo (5 %): +" + moneyText("5,00"));
    transfer.line.amount = 0.005;
    EXPECT_EQ(PaymentRow::surchargeText(transfer), "");
    EXPECT_EQ(PaymentRow::surchargeText({0, methods, currencies, QStringLiteral("1"), base, true}), "");
    // Cash by the name alone.
    EXPECT_TRUE(PaymentRow::isCashPaymentMethod({0, methods, currencies, QStringLiteral("1"), base, true}));
    EXPECT_FALSE(PaymentRow::isCashPaymentMethod(transfer));
}
