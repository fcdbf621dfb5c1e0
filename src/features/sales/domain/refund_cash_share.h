#pragma once
// How much of a return's refund leaves the drawer in cash. A sale's returns hand back, together,
// at most the cash the sale took: each one is given the sale's cash in proportion to what it and
// the returns before it give back, less what those already handed back, every figure on the base
// grid. So the shares of all a sale's returns add up to the cash it took, cent for cent, and an
// order on account (no payment at all) never hands back cash.
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace refundcash {

// `saleCash` is what the sale's cash payments paid (change excluded); `hasPayments` is false for an
// order on account; `refundedBefore` is what the sale's earlier returns gave back. A sale with no
// total gives the whole refund as cash, as it took no other money.
double share(double saleTotal, double saleCash, bool hasPayments, double refundedBefore, double refund,
             int decimals);

// A return of a sale as the order of its returns needs it: they count in the order they were made
// (then by id), the same order the back office books them in.
struct ReturnOfSale {
    QString id;
    std::optional<QDateTime> createdAt;
    double totalAmount = 0;
};
// What the returns made before `target` gave back; a return not in the list comes after them all.
double refundedBefore(const QList<ReturnOfSale> &returns, const ReturnOfSale &target);

}  // namespace refundcash
