#pragma once
// Server calls of the stock lots: the paged lot list of one store.
#include "core/api/paginated_response.h"
#include "core/api/request_context.h"
#include "features/inventory/data/stock_page_limits.h"
#include "features/inventory/domain/inventory_lot.h"

#include <QCoro/QCoroTask>

#include <memory>

class ApiClient;

class InventoryLotRemoteSource {
public:
    static constexpr int kPerPage = 100;

    static constexpr StockPageLimits kPageLimits{std::chrono::seconds(45), std::chrono::seconds(45),
                                                 std::chrono::seconds(120)};

    explicit InventoryLotRemoteSource(std::shared_ptr<ApiClient> apiClient, StockPageLimits pageLimits = kPageLimits)
        : m_apiClient(std::move(apiClient)), m_pageLimits(pageLimits) {}
    virtual ~InventoryLotRemoteSource() = default;

    // GET "/inventory-lot" ("page", "perPage" 100, and "locationId" unless the trimmed id is blank).
    // Under the page limits; cancelling the context's token aborts it.
    virtual QCoro::Task<PaginatedResponse<InventoryLot>> list(QString storeId, int page, RequestContext context = {});

private:
    std::shared_ptr<ApiClient> m_apiClient;
    StockPageLimits m_pageLimits;
};
