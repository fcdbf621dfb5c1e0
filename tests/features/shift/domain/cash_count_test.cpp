// The cash count's reading of typed amounts, its currency order and the text a field starts with.
#include "features/shift/domain/cash_count.h"

#include <gtest/gtest.h>

namespace {

// The id is the code in lower case, so the maps built from these currencies are keyed "cup" or
// "usd" while the code stays "CUP" or "USD". Rate and decimals keep the struct's defaults.
CurrencyInfo currency(const char *code, bool base, bool isDefault) {
    CurrencyInfo c;
    c.id = QString::fromLatin1(code).toLower();
    c.code = QString::fromLatin1(code);
    c.isBase = base;
    c.isDefault = isDefault;
    return c;
}

TEST(CashCount, TypedAmountsAreReadWithACommaOrAPoint) {
    // A comma marks the decimals, so the point in "1.234,5" only groups thousands. Text that is
    // not a plain amount reads as 0 and never throws, and so do a negative amount, an exponent,
    // "inf" and "nan".
    const std::pair<const char *, double> cases[] = {
        {"12,50", 12.5}, {" 7 ", 7}, {"", 0}, {"   ", 0}, {"1.234,5", 1234.5}, {"abc", 0}, {"-3,25", 0}, {"1e3", 0},
        {"inf", 0},      {"nan", 0},
    };
    for (const auto &[text, expected] : cases) EXPECT_DOUBLE_EQ(cashcount::readAmount(text), expected) << text;
}

TEST(CashCount, FieldsStartWithTheAmountInTheCurrencysDecimals) {
    EXPECT_EQ(cashcount::fieldText(12.5, 2), "12,50");
    // 7.125 is exact in binary, so this really is a half, and it rounds up to 7,13.
    EXPECT_EQ(cashcount::fieldText(7.125, 2), "7,13");
    EXPECT_EQ(cashcount::fieldText(1.5, 3), "1,500") << "never a text that reads back as 1500";
    EXPECT_EQ(cashcount::fieldText(3, 0), "3");
    // Zero and negative amounts leave the field empty instead of showing "0,00".
    EXPECT_EQ(cashcount::fieldText(0, 2), "");
    EXPECT_EQ(cashcount::fieldText(-4, 2), "");
}

TEST(CashCount, BaseCurrencyFirstThenTheDefaultThenByCode) {
    const QList<CurrencyInfo> sorted = cashcount::sorted({currency("USD", false, false), currency("EUR", false, false),
                                                          currency("MLC", false, true), currency("CUP", true, false)});
    QStringList codes;
    for (const CurrencyInfo &c : sorted) codes << c.code;
    EXPECT_EQ(codes, (QStringList{"CUP", "MLC", "EUR", "USD"}));
}

TEST(CashCount, EveryLoadedCurrencyIsReportedWithItsRateUnchanged) {
    CurrencyInfo usd = currency("USD", false, false);
    usd.exchangeRate = -2;
    // Only one amount is given for two currencies: CUP takes the 5, and USD is still reported,
    // with 0.
    const CurrencyCounts counts = cashcount::counts({currency("CUP", true, false), usd}, {5});
    ASSERT_EQ(counts.size(), 2);
    EXPECT_EQ(counts.value("cup"), (CountedCurrencyAmount{"cup", 5, std::nullopt, true, false, "CUP", 2}));
    EXPECT_EQ(counts.value("usd"), (CountedCurrencyAmount{"usd", 0, -2, false, false, "USD", 2}));
    EXPECT_FALSE(cashcount::usableRate(usd)) << "a negative rate is no rate";
}

TEST(CashCount, RatesShowWithTheDecimalsTheyConvertWith) {
    // Two decimals are the least shown, even for 120 or 0.5. More appear only as the rate needs
    // them, and the endless 1/3 stops at 8.
    const std::pair<double, int> cases[] = {{24.3456, 4}, {24.35, 2}, {120, 2}, {0.5, 2}, {1.0 / 3, 8}, {7.1234567, 7}};
    for (const auto &[rate, decimals] : cases) EXPECT_EQ(cashcount::rateDecimals(rate), decimals) << rate;
}

}  // namespace
