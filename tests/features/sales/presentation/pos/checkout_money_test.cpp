#include "features/sales/presentation/pos/checkout_money.h"
#include "features/sales/presentation/pos/payment_row.h"
#include "features/sales/presentation/quick_sale_test_data.h"

#include <gtest/gtest.h>

#include <limits>

using namespace checkout;
using quick_sale_test::currency;

namespace {

QString money(const char *figures, const char *symbol = "$") {
    return QString::fromUtf8(figures) + QChar(0x00A0) + QString::fromUtf8(symbol);
}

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

TEST(CheckoutMoney, CountingBaseNotes) {
    // 1 × 100 + 2 × 20 against 150: short by 10, no change.
    CashCount short140 = countCash(140, 150, std::nullopt, std::nullopt, 150, 2);
    EXPECT_EQ(short140.handed, 140);
    EXPECT_EQ(short140.due, 150);
    EXPECT_EQ(short140.change, 0);
    EXPECT_TRUE(short140.showMissing);
    EXPECT_EQ(short140.missing, 10);

    CashCount over = countCash(600, 587.5, std::nullopt, std::nullopt, 587.5, 2);
    EXPECT_EQ(over.change, 12.5);
    EXPECT_FALSE(over.showMissing);

    // Within the payment tolerance nothing is missing.
    EXPECT_FALSE(countCash(99.995, 100, std::nullopt, std::nullopt, 100, 2).showMissing);
}

TEST(CheckoutMoney, CountingForeignNotesWorksInTheBaseCurrency) {
    // A sale of 1000 at 120 asks 8.34 in the foreign currency.
    const double foreign = 1000.0 / 120;
    CashCount ten = countCash(10, foreign, usd(), 120, 1000, 2);
    EXPECT_EQ(ten.due, 8.34);
    EXPECT_EQ(ten.baseChange, 200);
    EXPECT_EQ(ten.change, 1.67);
    EXPECT_FALSE(ten.showMissing);

    CashCount eight = countCash(8, foreign, usd(), 120, 1000, 2);
    EXPECT_TRUE(eight.showMissing);
    EXPECT_EQ(eight.missing, 0.34);  // 0.33 would leave 0.40 unpaid
    EXPECT_EQ(eight.change, 0);

    // 8.33 falls short by 0.40 in the base currency: one cent more is asked.
    CashCount almost = countCash(8.33, foreign, usd(), 120, 1000, 2);
    EXPECT_TRUE(almost.showMissing);
    EXPECT_EQ(almost.missing, 0.01);

    // An exact amount asks exactly that; the surcharge is in the base amount due.
    EXPECT_EQ(countCash(5, 5, usd(), 120, 600, 2).due, 5);
    EXPECT_TRUE(countCash(5, 5.15, usd(), 120, 618, 2).showMissing);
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

    EXPECT_EQ(formatAmountForCurrency(usd(), 10), money("10,00", "US$"));
    EXPECT_EQ(formatAmountForCurrency(std::nullopt, 1200), money("1.200,00"));
    EXPECT_EQ(roundUpForCurrency(usd(), 600.0 / 120), 5);
    EXPECT_EQ(roundUpForCurrency(usd(), 1000.0 / 120), 8.34);
    EXPECT_EQ(plainDecimal(120), "120.0");
    EXPECT_EQ(plainDecimal(5), "5.0");
    EXPECT_EQ(plainDecimal(122.75), "122.75");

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
        {"base line", {0, methods, currencies, QStringLiteral("1"), base, true}, "150.00", "Monto (CUP)", QStringLiteral("1")},
        {"dollars, rounded up", {1, methods, currencies, QStringLiteral("1"), dollars, true}, "8.34", "Importe en USD",
         QStringLiteral("2")},
        {"no base currency", {0, methods, currencies, std::nullopt, base, true}, "150.00", QString::fromUtf8("Monto (—)"),
         std::nullopt},
        {"no currencies", {0, methods, {}, QStringLiteral("1"), dollars, true}, "8.34", QString::fromUtf8("Monto (—)"),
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
              QStringLiteral("Base: ") + money("100,00") + " · Recargo (5.0%): +" + money("5,00"));
    transfer.line.amount = 0.005;
    EXPECT_EQ(PaymentRow::surchargeText(transfer), "");
    EXPECT_EQ(PaymentRow::surchargeText({0, methods, currencies, QStringLiteral("1"), base, true}), "");
    // Cash by the name alone.
    EXPECT_TRUE(PaymentRow::isCashPaymentMethod({0, methods, currencies, QStringLiteral("1"), base, true}));
    EXPECT_FALSE(PaymentRow::isCashPaymentMethod(transfer));
}
