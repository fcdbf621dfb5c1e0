#include "core/utils/money.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

TEST(Money, NeverLetsNaNOrInfinityThrough) {
    EXPECT_EQ(money::round(std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ(money::round(std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(money::sanitize(-std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_FALSE(std::signbit(money::round(-0.001, 2)));
}

TEST(Money, NamedTolerances) {
    EXPECT_TRUE(money::paymentsBalance(10.0, 10.0089));
    EXPECT_FALSE(money::paymentsBalance(10.0, 10.009));
    EXPECT_FALSE(money::paymentsBalance(1.009, 1.0));  // 0.008999999999999897 in doubles
    EXPECT_TRUE(money::paymentsBalance(100.008, 100.0));
    EXPECT_TRUE(money::amountsEqual(5.0, 5.01));
    EXPECT_FALSE(money::amountsEqual(5.0, 5.011));
    EXPECT_TRUE(money::quantitiesEqual(1.0, 1.0001));
    EXPECT_FALSE(money::quantitiesEqual(1.0, 1.0002));
}
