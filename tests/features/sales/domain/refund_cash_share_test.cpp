// The cash a return hands back from the drawer: on the base grid, nothing for an order on account,
// and the shares of all a sale's returns adding up to the cash it took.
#include "features/sales/domain/refund_cash_share.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct ShareCase {
    const char *name;
    double saleTotal, saleCash;
    bool hasPayments;
    int decimals;
    QList<double> refunds;
    QList<double> expectedShares;
};

}  // namespace

TEST(RefundCashShare, TheSharesOfASalesReturnsAddUpToItsCash) {
    const ShareCase cases[] = {
        {"half cash, returned line by line", 200.5, 100.25, true, 2, {100.25, 100.25}, {50.13, 50.12}},
        {"an order on account", 300, 0, false, 2, {150, 150}, {0, 0}},
        {"without cents", 300, 101, true, 0, {100, 100, 100}, {34, 33, 34}},
        {"all cash", 55.5, 55.5, true, 2, {20, 35.5}, {20, 35.5}},
        {"cash paid beyond the total counts up to it", 100, 120, true, 2, {40, 60}, {40, 60}},
        {"a sale with no total gives back in cash", 0, 0, false, 2, {10.004}, {10}},
        {"thirds", 10, 10, true, 2, {3.33, 3.33, 3.34}, {3.33, 3.33, 3.34}},
    };
    for (const ShareCase &c : cases) {
        SCOPED_TRACE(c.name);
        double before = 0, handed = 0;
        for (qsizetype i = 0; i < c.refunds.size(); ++i) {
            const double share = refundcash::share(c.saleTotal, c.saleCash, c.hasPayments, before, c.refunds[i], c.decimals);
            EXPECT_DOUBLE_EQ(share, c.expectedShares[i]) << "return " << i;
            before += c.refunds[i];
            handed += share;
        }
        if (c.hasPayments && c.saleTotal > 0) {
            EXPECT_NEAR(handed, std::min(c.saleCash, c.saleTotal), 1e-9) << "the returns hand back what the sale took";
        }
    }
}

// Returns count in the order they were made, then by the server's number (9 before 10); one still
// on this till comes after those sent with the same time, and one not listed after them all.
TEST(RefundCashShare, EarlierReturnsAreThoseMadeBefore) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    const QList<refundcash::ReturnOfSale> returns = {
        {QStringLiteral("10"), at, 5},
        {QStringLiteral("9"), at, 7},
        {QStringLiteral("local_a"), at, 11},
        {QStringLiteral("3"), at.addSecs(60), 13},
    };
    EXPECT_EQ(refundcash::refundedBefore(returns, returns[1]), 0);
    EXPECT_EQ(refundcash::refundedBefore(returns, returns[0]), 7);
    EXPECT_EQ(refundcash::refundedBefore(returns, returns[2]), 12);
    EXPECT_EQ(refundcash::refundedBefore(returns, returns[3]), 23);
    EXPECT_EQ(refundcash::refundedBefore(returns, {QStringLiteral("new"), at, 1}), 36);
}
