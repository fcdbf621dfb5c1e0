#pragma once
// Server calls of the stock lots: the paged lot list of one store.
#include "core/api/paginated_response.h"
#include "core/api/request_context.h"
#include "features/inventory/domain/inventory_lot.h"

#include <QCoro/QCoroTask>

#include <memory>

class ApiClient;

class InventoryLotRemoteSource {
public:
    static constexpr int kPerPage = 100;

    explicit InventoryLotRemoteSource(std::shared_ptr<ApiClient> apiClient) : m_apiClient(std::move(apiClient)) {}
    virtual ~InventoryLotRemoteSource() = default;

    // GET "/inventory-lot" ("page", "perPage" 100, and "locationId" unless the trimmed id is blank).
    // Cancelling the context's token aborts it.
    virtual QCoro::Task<PaginatedResponse<InventoryLot>> list(QString storeId, int page, RequestContext context = {});

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
