/*
 * Covers the money rules: rounding to a number of places, which amounts may be sent, and how close
 * two amounts must be to count as equal. Rounding goes by the decimal form of a value, with halves
 * going away from zero, and a zero result carries no minus sign. Values that are not finite round
 * to zero but are refused for sending.
 */
#include "core/utils/money.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// 1.005 is stored slightly below its printed value, so multiplying by 100 and rounding would give
// 1.00, while working on the digits gives 1.01. Rows such as 9.995 check that a carry runs through
// to 10.0.
TEST(Money, RoundsHalfAwayFromZeroOnTheDecimalForm) {
    struct Case { double in; int decimals; double out; };
    const Case cases[] = {
        {1.005, 2, 1.01},   {10.075, 2, 10.08}, {-0.125, 2, -0.13}, {2.675, 2, 2.68},
        {1.004, 2, 1.0},    {0.5, 0, 1.0},      {-0.5, 0, -1.0},    {1234.5, 2, 1234.5},
        {0.0, 2, 0.0},      {123456789.125, 2, 123456789.13},      {0.00000001, 8, 0.00000001},
        {1.23456789, 4, 1.2346}, {9.995, 2, 10.0}, {-9.995, 2, -10.0}, {0.004, 2, 0.0},
        {1e-20, 2, 0.0},    {99.99, 0, 100.0},
    };
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(money::round(c.in, c.decimals), c.out) << c.in << " @" << c.decimals;
    }
}

// Past about 1.8e19 units the digits no longer fit a machine integer; such values (and any value
// whose decimal form ends before the asked places) are their own rounding.
TEST(Money, KeepsLargeAndTinyValuesExact) {
    struct Case { double in; int decimals; double out; };
    const double tiny = std::numeric_limits<double>::denorm_min();
    const Case cases[] = {
        {1.85e17, 2, 1.85e17},  {2e17, 2, 2e17},        {1e20, 2, 1e20},
        {-3e18, 2, -3e18},      {2e11, 8, 2e11},        {1e300, 2, 1e300},
        {-1e300, 0, -1e300},    {123456789012.125, 2, 123456789012.13},
        {99999999999.995, 2, 100000000000.0}, {tiny, 2, 0.0}, {-tiny, 8, 0.0},
        {std::numeric_limits<double>::max(), 2, std::numeric_limits<double>::max()},
    };
    // 2e17 at two places would be 2e19 units, and so would 2e11 at eight, so both must come back
    // unchanged. The comparison is exact, without the slack EXPECT_DOUBLE_EQ allows.
    for (const auto &c : cases) {
        EXPECT_EQ(money::round(c.in, c.decimals), c.out) << c.in << " @" << c.decimals;
    }
    // -0.0 compares equal to 0.0, so only the sign bit can show a minus left on a zero.
    EXPECT_FALSE(std::signbit(money::round(-tiny, 2)));
    EXPECT_FALSE(std::signbit(money::round(-0.0, 2)));
}

TEST(Money, NeverLetsNaNOrInfinityThrough) {
    EXPECT_EQ(money::round(std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ(money::round(std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(money::sanitize(-std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_FALSE(std::signbit(money::round(-0.001, 2)));
}

TEST(Money, OnlyAmountsTheServerTakesAreSendable) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double ok : {0.0, -5.5, 1e12, -1e12}) {
        EXPECT_TRUE(money::isSendable(ok)) << ok;
        EXPECT_NO_THROW(money::requireSendable(ok)) << ok;
    }
    // The limit of 1e12 is itself accepted in both signs. 1e9 * 1e308 overflows a double and
    // arrives as infinity.
    for (double bad : {1e12 + 1, -1e13, 1e9 * 1e308, inf, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_FALSE(money::isSendable(bad)) << bad;
        EXPECT_THROW(money::requireSendable(bad), money::AmountOutOfRange) << bad;
    }
    try {
        money::requireSendable(inf);
    } catch (const money::AmountOutOfRange &e) {
        EXPECT_STREQ(e.what(), "El importe supera el máximo permitido (1.000.000.000.000).");
    }
}

TEST(Money, NamedTolerances) {
    EXPECT_TRUE(money::paymentsBalance(10.0, 10.0089));
    // The limit lies between 0.0089 and 0.009, so a difference of 0.009 that comes out slightly
    // low in binary, as in the next line, still fails.
    EXPECT_FALSE(money::paymentsBalance(10.0, 10.009));
    EXPECT_FALSE(money::paymentsBalance(1.009, 1.0));  // 0.008999999999999897 in doubles
    EXPECT_TRUE(money::paymentsBalance(100.008, 100.0));
    EXPECT_FALSE(money::amountsEqual(150.0, 150.01)) << "a whole cent is a difference";
    EXPECT_TRUE(money::amountsEqual(150.0, 150.005));
    // 150.01 - 150 is 0.009999999999990905 in doubles: still a whole cent.
    EXPECT_FALSE(money::amountsEqual(150.0 + 0.009999999999990905, 150.0));
    EXPECT_TRUE(money::amountsEqual(150.0, 150.0099));
    EXPECT_FALSE(money::amountsEqual(5.0, 5.011));
    EXPECT_TRUE(money::quantitiesEqual(1.0, 1.0001));
    EXPECT_FALSE(money::quantitiesEqual(1.0, 1.0002));
}
