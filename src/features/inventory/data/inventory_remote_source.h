#pragma once
// Server calls of the stock: the paged stock list and the per-store product totals.
#include "core/api/api_request.h"
#include "core/api/paginated_response.h"
#include "features/inventory/data/stock_page_limits.h"
#include "features/inventory/domain/inventory_item.h"

#include <QCoro/QCoroTask>

#include <memory>

class ApiClient;

class InventoryRemoteSource {
public:
    static constexpr StockPageLimits kPageLimits{std::chrono::seconds(45), std::chrono::seconds(60),
                                                 std::chrono::seconds(120)};

    explicit InventoryRemoteSource(std::shared_ptr<ApiClient> apiClient, StockPageLimits pageLimits = kPageLimits)
        : m_apiClient(std::move(apiClient)), m_pageLimits(pageLimits) {}
    virtual ~InventoryRemoteSource() = default;

    // GET "/inventory" with the query as given, under the page limits.
    // A row of the wrong shape fails the whole page. Cancelling the context's token aborts it.
    virtual QCoro::Task<PaginatedResponse<InventoryItem>> getInventory(QueryParams query, RequestContext context = {});
    // GET "/inventory/by-product" for one store: a bare list, or one under "items", "Items",
    // "data" or "Data"; any other answer gives no line.
    virtual QCoro::Task<QList<InventoryByProductLine>> getInventoryByProduct(QString storeId);

    static QList<InventoryByProductLine> parseByProduct(const QJsonValue &unwrapped);

private:
    std::shared_ptr<ApiClient> m_apiClient;
    StockPageLimits m_pageLimits;
};
