#pragma once
// Server calls of the stock movements ("/inventory-movement").
#include "core/api/paginated_response.h"
#include "core/api/request_context.h"
#include "features/inventory_movements/domain/create_inventory_movement_request.h"
#include "features/inventory_movements/domain/inventory_movement.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class ApiClient;

class InventoryMovementsRemoteSource {
public:
    static constexpr int kPerPage = 50;

    explicit InventoryMovementsRemoteSource(std::shared_ptr<ApiClient> apiClient)
        : m_apiClient(std::move(apiClient)) {}
    virtual ~InventoryMovementsRemoteSource() = default;

    // One page of the history, newest first, of one store when given. An item that cannot be read
    // fails the whole page; every failure reaches the caller.
    virtual QCoro::Task<PaginatedResponse<InventoryMovement>> fetchPage(std::optional<qint64> storeId, int page);
    // One movement by its trimmed id; none for a blank id (no request) and on any failure (logged).
    virtual QCoro::Task<std::optional<InventoryMovement>> getById(QString id);
    // Records the movement; the answer must be an object. Only the queue replay calls it.
    virtual QCoro::Task<InventoryMovement> create(CreateInventoryMovementRequest request, RequestContext context = {});

    static PaginatedResponse<InventoryMovement> parsePage(const QJsonValue &body);

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
