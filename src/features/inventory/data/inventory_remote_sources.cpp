/*
 * Sends the stock requests and turns their answers into domain objects. Each call waits for the
 * ApiClient, strips the answer's envelope with unwrapFully and hands the rest to a parser. The two
 * paged lists also carry the time limits given to their source, set through stockPage; the product
 * totals and the conversion do not. The static parsers work on unwrapped JSON alone and need no
 * client.
 */
#include "core/api/api_client.h"
#include "core/api/unwrap.h"
#include "core/utils/json_fields.h"
#include "features/inventory/data/inventory_conversion_remote_source.h"
#include "features/inventory/data/inventory_lot_remote_source.h"
#include "features/inventory/data/inventory_remote_source.h"

namespace {

// Starts from the context, so its cancel token stays attached, and then sets the four limits on
// top.
RequestOptions stockPage(const StockPageLimits &limits, RequestContext context) {
    RequestOptions options = RequestOptions::withContext(std::move(context));
    options.connectTimeout = limits.connect;
    options.sendTimeout = limits.send;
    options.receiveTimeout = limits.receive;
    options.totalTimeout = limits.total;
    return options;
}

}  // namespace

// The parameters are taken by value so that they live in the coroutine while it is suspended;
// references to a caller's temporaries could dangle.
QCoro::Task<PaginatedResponse<InventoryItem>> InventoryRemoteSource::getInventory(QueryParams query,
                                                                                 RequestContext context) {
    const ApiResponse response =
        co_await m_apiClient->get(QStringLiteral("/inventory"), query, stockPage(m_pageLimits, std::move(context)));
    co_return PaginatedResponse<InventoryItem>::fromJson(unwrapFully(response.data), &InventoryItem::fromJson);
}

QList<InventoryByProductLine> InventoryRemoteSource::parseByProduct(const QJsonValue &unwrapped) {
    QJsonValue list = unwrapped;
    if (unwrapped.isObject()) {
        const QJsonObject object = unwrapped.toObject();
        // Cleared so that an object with none of the keys below fails the array test and gives an
        // empty list.
        list = QJsonValue(QJsonValue::Undefined);
        // The first key with a value wins, even if it is no array: a null "items" moves on to
        // "data", but an "items" holding an object ends the search and gives no lines.
        for (const char *key : {"items", "Items", "data", "Data"}) {
            const QJsonValue value = object.value(QLatin1String(key));
            if (!jsonf::isNullish(value)) {
                list = value;
                break;
            }
        }
    }
    if (!list.isArray()) return {};
    return jsonf::readObjects(list.toArray(), &InventoryByProductLine::fromJson);
}

QCoro::Task<QList<InventoryByProductLine>> InventoryRemoteSource::getInventoryByProduct(QString storeId) {
    QueryParams query;
    // The id is sent as given, even when blank; the lot list below trims it and leaves a blank one
    // out.
    query.append({QStringLiteral("locationId"), storeId});
    const ApiResponse response = co_await m_apiClient->get(QStringLiteral("/inventory/by-product"), query);
    co_return parseByProduct(unwrapFully(response.data));
}

QCoro::Task<PaginatedResponse<InventoryLot>> InventoryLotRemoteSource::list(QString storeId, int page,
                                                                            RequestContext context) {
    QueryParams query{{QStringLiteral("page"), page}, {QStringLiteral("perPage"), kPerPage}};
    // An id of " 7 " is sent as "7".
    const QString store = storeId.trimmed();
    if (!store.isEmpty()) query.append({QStringLiteral("locationId"), store});
    const ApiResponse response =
        co_await m_apiClient->get(QStringLiteral("/inventory-lot"), query, stockPage(m_pageLimits, std::move(context)));
    co_return PaginatedResponse<InventoryLot>::fromJson(
        unwrapFully(response.data), [](const QJsonObject &json) { return InventoryLot::fromServerJson(json); });
}

std::optional<qint64> InventoryConversionRemoteSource::parseAppliedId(const QJsonValue &unwrapped) {
    // The id is read from an object only; a bare number as the answer gives none.
    if (!unwrapped.isObject()) return std::nullopt;
    return jsonf::lenientInteger(unwrapped.toObject().value(QLatin1String("id")));
}

AppliedConversion InventoryConversionRemoteSource::parseApplied(const QJsonValue &unwrapped) {
    AppliedConversion out;
    out.id = parseAppliedId(unwrapped);
    // An answer that is no object keeps the defaults: applied, with no id and no quantities.
    if (!unwrapped.isObject()) return out;
    const QJsonObject json = unwrapped.toObject();
    // Only a JSON false clears the flag; a missing, null or text value such as "false" leaves it
    // true.
    out.applied = json.value(QLatin1String("applied")).toBool(true);
    const auto quantity = [&json](QLatin1String key) -> std::optional<double> {
        const QJsonValue value = json.value(key);
        // Only JSON numbers count, so a quantity of 0 stays 0 while "3" as text becomes none. The
        // caller can thus tell "nothing taken" from "not stated".
        return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
    };
    out.fromQuantity = quantity(QLatin1String("fromQuantity"));
    out.toQuantity = quantity(QLatin1String("toQuantity"));
    return out;
}

QCoro::Task<AppliedConversion> InventoryConversionRemoteSource::apply(QJsonObject payload, RequestContext context) {
    const ApiResponse response = co_await m_apiClient->post(QStringLiteral("/inventory-conversion/apply"),
                                                            QJsonValue(payload), RequestOptions::withContext(context));
    co_return parseApplied(unwrapFully(response.data));
}
