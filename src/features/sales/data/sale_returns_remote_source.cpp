/*
 * Turns calls about sale returns into requests through the shared ApiClient, and the JSON answers
 * into domain objects. Each method builds its query or body, awaits the client with the caller's
 * context, strips the answer with unwrapFully and hands the rest to the fromJson readers. Nothing
 * is cached or retried here. An answer of the wrong shape raises ApiException when one return is
 * expected, while a sale's list without an array counts as empty.
 */
#include "features/sales/data/sale_returns_remote_source.h"

#include "core/api/api_client.h"
#include "core/api/unwrap.h"
#include "core/utils/iso_time.h"
#include "core/utils/json_fields.h"
#include "core/utils/server_time.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

const QString kReturnsPath = QStringLiteral("/sale-return");

// Both getById and create end here, so an array, null or text body fails the call instead of
// reaching fromJson as the empty object that toObject gives for a non-object.
SaleReturnDetail requireDetail(const QJsonValue &unwrapped) {
    if (!unwrapped.isObject())
        throw ApiException(QStringLiteral("Respuesta del servidor no válida: la devolución no es un objeto"));
    return SaleReturnDetail::fromJson(unwrapped.toObject());
}

// The item's "updatedAt", when it is a readable time.
std::optional<QDateTime> updatedAtOf(const QJsonObject &item) {
    const QJsonValue value = item.value(QLatin1String("updatedAt"));
    // A missing key gives an undefined value, which is no string either, so it ends here as none.
    if (!value.isString()) return std::nullopt;
    return parseServerCubaTime(value.toString());
}

}  // namespace

SaleReturnsRemoteSource::SaleReturnsRemoteSource(std::shared_ptr<ApiClient> apiClient)
    : m_apiClient(std::move(apiClient)) {}

QCoro::Task<SaleReturnListPage> SaleReturnsRemoteSource::list(int page, int perPage,
                                                              std::optional<QDateTime> updatedAfter,
                                                              RequestContext context) {
    QueryParams query{{QStringLiteral("page"), page}, {QStringLiteral("perPage"), perPage}};
    if (updatedAfter) {
        // Converted to UTC first, so the text sent does not depend on the zone the caller's value
        // carries.
        query.append({QStringLiteral("updatedAfter"), isotime::format(updatedAfter->toUTC())});
        query.append({QStringLiteral("sortOrder"), QStringLiteral("asc")});
    }
    const ApiResponse response = co_await m_apiClient->get(kReturnsPath, query, RequestOptions::withContext(std::move(context)));
    // The envelope is the body as it came, before unwrapping, for fromJson to use beside the
    // unwrapped value. A body that is not an object, such as a bare array, leaves it empty.
    std::optional<QJsonObject> envelope;
    if (response.data.isObject()) envelope = response.data.toObject();
    SaleReturnListPage result;
    // Reading an item also raises latestUpdatedAt, because the time is lost once the item is a
    // summary. Items at 10:00, 10:05 and 10:02 leave 10:05, and one without a readable time
    // changes nothing.
    auto read = [&result](const QJsonObject &item) {
        const std::optional<QDateTime> updatedAt = updatedAtOf(item);
        if (updatedAt && (!result.latestUpdatedAt || *updatedAt > *result.latestUpdatedAt))
            result.latestUpdatedAt = updatedAt;
        return SaleReturnSummary::fromJson(item);
    };
    result.page = PaginatedResponse<SaleReturnSummary>::fromJson(unwrapFully(response.data), read, envelope);
    co_return result;
}

QCoro::Task<SaleReturnDetail> SaleReturnsRemoteSource::getById(QString id, RequestContext context) {
    const QueryParams query{{QStringLiteral("id"), id}};
    const ApiResponse response =
        co_await m_apiClient->get(kReturnsPath + QStringLiteral("/id"), query, RequestOptions::withContext(std::move(context)));
    co_return requireDetail(unwrapFully(response.data));
}

QCoro::Task<QList<SaleReturnSummary>> SaleReturnsRemoteSource::getBySaleOrder(QString saleOrderId,
                                                                             RequestContext context) {
    const QueryParams query{{QStringLiteral("saleOrderId"), saleOrderId}};
    const ApiResponse response = co_await m_apiClient->get(kReturnsPath + QStringLiteral("/by-sale-order"), query,
                                                           RequestOptions::withContext(std::move(context)));
    const QJsonValue unwrapped = unwrapFully(response.data);
    QJsonArray elements;
    if (unwrapped.isArray()) {
        elements = unwrapped.toArray();
    } else if (unwrapped.isObject()) {
        const QJsonValue inner = jsonf::firstNonNull(unwrapped.toObject(), {"items", "Items", "data"});
        if (inner.isArray()) elements = inner.toArray();
    }
    QList<SaleReturnSummary> out;
    out.reserve(elements.size());
    for (const QJsonValue &element : elements) {
        // One unreadable element fails the whole list rather than being dropped, so a caller
        // cannot take a shortened list for all the sale's returns.
        if (!element.isObject())
            throw ApiException(QStringLiteral("Respuesta del servidor no válida: un elemento de la lista no es un objeto"));
        out.append(SaleReturnSummary::fromJson(element.toObject()));
    }
    co_return out;
}

QCoro::Task<SaleReturnDetail> SaleReturnsRemoteSource::create(CreateSaleReturnRequest request, RequestContext context) {
    QJsonObject body = request.toJson();
    // An origin, when there is one, writes into the finished body, so this has to come before the
    // post.
    if (request.origin) request.origin->writeTo(body);
    const ApiResponse response =
        co_await m_apiClient->post(kReturnsPath, QJsonValue(body), RequestOptions::withContext(std::move(context)));
    co_return requireDetail(unwrapFully(response.data));
}
