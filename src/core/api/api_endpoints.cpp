/*
 * Builds API paths around an identifier supplied by the caller. Each path function passes the id
 * through encodeSegment and joins it to fixed text, so the results are relative to the API's base
 * address. Ids must arrive unencoded, because an existing percent sign is encoded again.
 */
#include "core/api/api_endpoints.h"

#include <QUrl>

namespace ApiEndpoints {

// For example, "a/b c" becomes "a%2Fb%20c", and an already encoded "%2F" would become "%252F".
QString encodeSegment(const QString &id) {
    // Unreserved characters of a path component stay; everything else becomes %XX of its UTF-8.
    return QString::fromLatin1(QUrl::toPercentEncoding(id, "!~*'()"));
}

QString currencyDenominations(const QString &id) { return "/currency/" + encodeSegment(id) + "/denominations"; }
QString shiftById(const QString &id) { return "/shift/" + encodeSegment(id); }
QString shiftClose(const QString &id) { return "/shift/" + encodeSegment(id) + "/close"; }
QString saleOrderDetail(const QString &id) { return "/sale-order/" + encodeSegment(id); }
QString confirmSaleOrder(const QString &id) { return "/sale-order/" + encodeSegment(id) + "/confirm"; }
QString cancelSaleOrder(const QString &id) { return "/sale-order/" + encodeSegment(id) + "/cancel"; }
QString dailySummaryRecalculate(const QString &id) { return "/daily-summary/" + encodeSegment(id) + "/recalculate"; }
QString dailySummaryFinalize(const QString &id) { return "/daily-summary/" + encodeSegment(id) + "/finalize"; }
QString dailySummaryPhysicalCount(const QString &id) { return "/daily-summary/" + encodeSegment(id) + "/physical-count"; }
QString dailySummaryPhysicalCountSummary(const QString &id) {
    return "/daily-summary/" + encodeSegment(id) + "/physical-count/summary";
}
// Here the id follows physical-count, whereas the other physical-count paths place it directly
// after daily-summary.
QString dailySummaryPhysicalCountItems(const QString &id) {
    return "/daily-summary/physical-count/" + encodeSegment(id) + "/items";
}

}  // namespace ApiEndpoints
