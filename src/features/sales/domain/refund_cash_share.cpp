/*
 * Splits a sale's cash over its returns by taking the difference of two rounded running totals;
 * refundedBefore puts the returns in order and sums the earlier ones, which is the figure share
 * takes as its starting point.
 */
#include "features/sales/domain/refund_cash_share.h"

#include "core/utils/money.h"

#include <algorithm>

namespace refundcash {

double share(double saleTotal, double saleCash, bool hasPayments, double refundedBefore, double refund,
             int decimals) {
    const int grid = std::clamp(decimals, 0, 8);
    // Written as a negated comparison so that a NaN refund also ends here with 0.
    if (!(refund > 0)) return 0;
    if (!(saleTotal > 0)) return money::round(refund, grid);
    if (!hasPayments) return 0;
    const double cash = std::clamp(saleCash, 0.0, saleTotal);
    const double before = std::clamp(refundedBefore, 0.0, saleTotal);
    const double through = std::min(saleTotal, before + refund);
    // Rounding the running totals, not each share, keeps the sum exact. With a total of 30, cash
    // of 10 and three refunds of 10, the totals are 3.33, 6.67 and 10, so the shares are 3.33,
    // 3.34 and 3.33.
    const double handedBefore = money::round(cash * (before / saleTotal), grid);
    const double handedThrough = money::round(cash * (through / saleTotal), grid);
    return std::clamp(money::round(handedThrough - handedBefore, grid), 0.0, money::round(refund, grid));
}

namespace {

bool madeBefore(const ReturnOfSale &a, const ReturnOfSale &b) {
    // A return without a date counts as time 0, ahead of those dated after 1970.
    const qint64 at = a.createdAt ? a.createdAt->toMSecsSinceEpoch() : 0;
    const qint64 bt = b.createdAt ? b.createdAt->toMSecsSinceEpoch() : 0;
    if (at != bt) return at < bt;
    // Ids the server gave are numbers: 9 comes before 10.
    bool aNumber = false, bNumber = false;
    const qint64 an = a.id.toLongLong(&aNumber), bn = b.id.toLongLong(&bNumber);
    if (aNumber && bNumber) return an < bn;
    if (aNumber != bNumber) return aNumber;  // a return still on this till arrives after the sent ones
    return a.id < b.id;
}

}  // namespace

double refundedBefore(const QList<ReturnOfSale> &returns, const ReturnOfSale &target) {
    const bool listed = std::any_of(returns.begin(), returns.end(),
                                    [&](const ReturnOfSale &r) { return r.id == target.id; });
    double sum = 0;
    for (const ReturnOfSale &r : returns) {
        if (r.id == target.id || !(r.totalAmount > 0)) continue;
        if (!listed || madeBefore(r, target)) sum += r.totalAmount;
    }
    return sum;
}

}  // namespace refundcash
