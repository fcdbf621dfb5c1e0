/*
 * Each call goes through the shared API client, strips the response wrapper with unwrapFully and
 * hands the remaining JSON to InventoryMovement::fromJson. The calls differ in how a failure
 * leaves them: the page read and the post let exceptions travel to the caller, while the read by
 * id turns them into an empty result. Nothing is kept between calls besides the client pointer.
 */
#include "features/inventory_movements/data/inventory_movements_remote_source.h"

#include "core/api/api_client.h"
#include "core/api/unwrap.h"
#include "core/utils/error_text.h"
#include "core/utils/log.h"

#include <stdexcept>

namespace {
const QString kPath = QStringLiteral("/inventory-movement");
}  // namespace

PaginatedResponse<InventoryMovement> InventoryMovementsRemoteSource::parsePage(const QJsonValue &body) {
    // The outer object travels beside the unwrapped payload, so fields around the items can still
    // be read; a body that is a bare array has none to pass.
    const std::optional<QJsonObject> envelope = body.isObject() ? std::optional<QJsonObject>(body.toObject()) : std::nullopt;
    return PaginatedResponse<InventoryMovement>::fromJson(unwrapFully(body), &InventoryMovement::fromJson, envelope);
}

QCoro::Task<PaginatedResponse<InventoryMovement>> InventoryMovementsRemoteSource::fetchPage(std::optional<qint64> storeId,
                                                                                           int page) {
    QueryParams query{{QStringLiteral("page"), page},
                      {QStringLiteral("perPage"), kPerPage},
                      {QStringLiteral("orderBy"), QStringLiteral("createdAt")},
                      {QStringLiteral("sortOrder"), QStringLiteral("desc")}};
    if (storeId) query.append({QStringLiteral("locationId"), *storeId});
    const ApiResponse response = co_await m_apiClient->get(kPath, query);
    co_return parsePage(response.data);
}

QCoro::Task<std::optional<InventoryMovement>> InventoryMovementsRemoteSource::getById(QString id) {
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty()) co_return std::nullopt;
    try {
        const QueryParams query{{QStringLiteral("id"), trimmed}};
        const ApiResponse response = co_await m_apiClient->get(kPath + QStringLiteral("/id"), query);
        const QJsonValue payload = unwrapFully(response.data);
        // A payload such as null or an array gives none without a log line, since only thrown
        // errors reach the catch below.
        if (!payload.isObject()) co_return std::nullopt;
        co_return InventoryMovement::fromJson(payload.toObject());
    } catch (...) {
        LOG_DEBUG("InventoryMovementsRemoteSource.getById") << describeError(std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<InventoryMovement> InventoryMovementsRemoteSource::create(CreateInventoryMovementRequest request,
                                                                      RequestContext context) {
    const ApiResponse response =
        co_await m_apiClient->post(kPath, QJsonValue(request.toJson()), RequestOptions::withContext(context));
    const QJsonValue payload = unwrapFully(response.data);
    // The server has already answered the post here, so this error means an unreadable answer, not
    // that the movement was refused.
    if (!payload.isObject()) throw std::runtime_error("Respuesta de movimiento inválida");
    co_return InventoryMovement::fromJson(payload.toObject());
}
