/*
 * Tables of inputs and expected texts for money, quantities and dates. Figures use a dot between
 * thousands and a comma before decimals; dates read day/month/year and drop the seconds. Amount
 * texts are also read back through amount_input, so the two sides must agree on the format.
 */
#include "shared/utils/formatters.h"

#include "core/utils/amount_input.h"
#include "support/test_text.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <limits>

namespace {
using testsupport::kNbsp;
using testsupport::moneyText;
}  // namespace

// 1.005 is stored as a double slightly below that figure, yet must give 1,01, so rounding the raw
// binary value is not enough. 999.999 carries into a new group, and -0.001 rounds to zero and
// loses its sign. 2e17 is there for size: in hundredths it is 2e19, more than a 64-bit integer
// holds. NaN and both infinities show as zero.
TEST(Formatters, CurrencyGroupsThousandsByHand) {
    struct Case { double in; QString out; };
    const Case cases[] = {
        {1234.5, moneyText("1.234,50")},       {1000000, moneyText("1.000.000,00")},
        {-0.5, moneyText("-0,50")},            {0, moneyText("0,00")},
        {999.999, moneyText("1.000,00")},      {1.005, moneyText("1,01")},
        {-1234567.891, moneyText("-1.234.567,89")}, {-0.001, moneyText("0,00")},
        {100, moneyText("100,00")},            {123456.7, moneyText("123.456,70")},
        {1e15, moneyText("1.000.000.000.000.000,00")},
        {2e17, moneyText("200.000.000.000.000.000,00")},
        {std::numeric_limits<double>::quiet_NaN(), moneyText("0,00")},
        {std::numeric_limits<double>::infinity(), moneyText("0,00")},
        {-std::numeric_limits<double>::infinity(), moneyText("0,00")},
    };
    for (const auto &c : cases) EXPECT_EQ(Formatters::currency(c.in), c.out) << c.in;
}

// The number of decimals is held between 0 and 8: asking for 12 gives 0,12345679, and asking for
// -3 gives a plain 5. Ties move away from zero on both sides, so -0.125 becomes -0,13.
TEST(Formatters, CurrencyWithOwnDecimalsAndSymbol) {
    struct Case { double in; int decimals; const char *symbol; QString out; };
    const Case cases[] = {
        {10, 2, "US$", "10,00" + kNbsp + "US$"},
        {1234.5, 0, "$", "1.235" + kNbsp + "$"},        // half away from zero, no decimal comma
        {-0.125, 2, "$", "-0,13" + kNbsp + "$"},
        {0.123456789, 12, "BTC", "0,12345679" + kNbsp + "BTC"},  // at most 8 decimals
        {5, -3, "$", "5" + kNbsp + "$"},
    };
    for (const auto &c : cases) EXPECT_EQ(Formatters::currency(c.in, c.decimals, c.symbol), c.out) << c.in;
}

TEST(Formatters, NumbersQuantitiesAndAmountFieldsInTheSameForm) {
    // Trailing zeros are dropped down to minDecimals and digits are rounded at maxDecimals: 120
    // with 2 to 6 keeps 120,00, while 1234.5 with 0 to 3 stops at 1.234,5. NaN shows as zero with
    // the minimum decimals, 0,0.
    struct Case { double in; int minDecimals; int maxDecimals; QString out; };
    const Case cases[] = {
        {120, 2, 6, "120,00"},        {0.008333, 2, 6, "0,008333"}, {1234.5, 0, 3, "1.234,5"},
        {-1, 0, 3, "-1"},             {2.25, 0, 1, "2,3"},         {-0.0001, 0, 2, "0"},
        {1e6, 0, 0, "1.000.000"},     {std::numeric_limits<double>::quiet_NaN(), 1, 2, "0,0"},
    };
    for (const auto &c : cases) EXPECT_EQ(Formatters::number(c.in, c.minDecimals, c.maxDecimals), c.out) << c.in;
    // Units show without decimals; a weighed quantity keeps up to three.
    EXPECT_EQ(Formatters::quantity(1), "1");
    EXPECT_EQ(Formatters::quantity(-1250), "-1.250");
    EXPECT_EQ(Formatters::quantity(2.5), "2,5");
    EXPECT_EQ(Formatters::quantity(1.0 / 3), "0,333");
    // A field's text is the figure as totals show it, and an amount field reads it back whole.
    EXPECT_EQ(Formatters::amountInput(2810), "2.810,00");
    EXPECT_EQ(amount_input::readAmount(Formatters::amountInput(4470)).value, 4470);
    // Three decimals are asked for because the default two would turn the amount into 1.234.567,89
    // and it would not read back whole.
    EXPECT_EQ(amount_input::readAmount(Formatters::amountInput(1234567.891, 3)).value, 1234567.891);
    EXPECT_EQ(Formatters::amountInput(1500, 0), "1.500");
    // The text is "1.500", where the dot groups thousands; read as a decimal point it would come
    // back as 1.5.
    EXPECT_EQ(amount_input::readAmount(Formatters::amountInput(1500, 0)).value, 1500);
    EXPECT_EQ(Formatters::amountInput(8.335, 3), "8,335");
    EXPECT_EQ(Formatters::amountInput(std::numeric_limits<double>::infinity()), "0,00");
}

// No zone conversion takes place: 23:59 in UTC stays 23:59 on the same day wherever the test runs.
// Seconds are cut and not rounded, so 09:05:59 shows as 09:05. An invalid date gives empty text.
TEST(Formatters, DatesUseTheValuesOwnFields) {
    const QDateTime local(QDate(2026, 2, 3), QTime(9, 5, 59), Qt::LocalTime);
    EXPECT_EQ(Formatters::dateTime(local), "03/02/2026 09:05");
    EXPECT_EQ(Formatters::date(local), "03/02/2026");
    const QDateTime utc(QDate(2026, 12, 31), QTime(23, 59), Qt::UTC);
    EXPECT_EQ(Formatters::dateTime(utc), "31/12/2026 23:59");
    EXPECT_EQ(Formatters::date(QDateTime()), "");
}

// 03:30 UTC on 1 March less five hours is 22:30 on 28 February, so the day and month can change
// too. In the last case 02:00 at one hour ahead is 01:00 UTC, which gives 20:00 on 31 December.
TEST(Formatters, BusinessTimeIsAFixedFiveHoursBehindUtc) {
    struct Case { QDateTime in; QString out; };
    const Case cases[] = {
        {QDateTime(QDate(2026, 3, 1), QTime(3, 30), Qt::UTC), "28/02/2026 22:30"},
        // Summer: no daylight-saving rule.
        {QDateTime(QDate(2026, 7, 15), QTime(12, 0, 45), Qt::UTC), "15/07/2026 07:00"},
        // An instant given in another offset is converted to UTC first.
        {QDateTime(QDate(2026, 1, 1), QTime(2, 0), QTimeZone(3600)), "31/12/2025 20:00"},
    };
    for (const auto &c : cases) EXPECT_EQ(Formatters::cubaDateTimeFromUtc(c.in), c.out);
    EXPECT_EQ(Formatters::cubaDateTimeFromUtc(QDateTime()), "");
}

// now is passed in, which keeps the boundaries exact. Units are cut, not rounded: 59 min 59 s is
// still 59 min, and 6 days 23 hours is still 6 days. From 7 days on the plain date is shown.
TEST(Formatters, RelativeDateBoundaries) {
    const QDateTime now(QDate(2026, 5, 20), QTime(12, 0), Qt::UTC);
    struct Case { qint64 secondsAgo; QString out; };
    const Case cases[] = {
        {-3600, "Ahora"},
        {0, "Ahora"},
        {59, "Ahora"},
        {60, "Hace 1 min"},
        {59 * 60 + 59, "Hace 59 min"},
        {3600, "Hace 1h"},
        {23 * 3600 + 59 * 60, "Hace 23h"},
        {24 * 3600, "Hace 1d"},
        {6 * 86400 + 23 * 3600, "Hace 6d"},
        {7 * 86400, "13/05/2026"},
    };
    for (const auto &c : cases) {
        // The sign is turned round, so -3600 is a moment one hour in the future; it reads "Ahora"
        // as well.
        EXPECT_EQ(Formatters::relativeDate(now.addSecs(-c.secondsAgo), now), c.out) << c.secondsAgo;
    }
}
