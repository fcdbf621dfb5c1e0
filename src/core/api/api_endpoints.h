#pragma once
#include <QString>

// Paths that embed an identifier. Every identifier is percent-encoded as one path segment, so an
// id holding "/", "?" or "#" cannot change the endpoint.
namespace ApiEndpoints {

QString encodeSegment(const QString &id);

QString currencyDenominations(const QString &id);
QString shiftById(const QString &id);
QString shiftClose(const QString &id);
QString saleOrderDetail(const QString &id);
QString confirmSaleOrder(const QString &id);
QString cancelSaleOrder(const QString &id);
QString dailySummaryRecalculate(const QString &id);
QString dailySummaryFinalize(const QString &id);
QString dailySummaryPhysicalCount(const QString &id);
QString dailySummaryPhysicalCountSummary(const QString &id);
QString dailySummaryPhysicalCountItems(const QString &id);

}  // namespace ApiEndpoints
