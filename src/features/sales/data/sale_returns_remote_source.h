#pragma once
// The only code that talks to the server's "/sale-return" endpoints. Every call raises the
// ApiException family on transport errors and error statuses; a body the return readers cannot
// read fails the call as well.
#include "core/api/paginated_response.h"
#include "core/api/request_context.h"
#include "features/sales/domain/sale_return.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <memory>
#include <optional>

class ApiClient;

// One page of the list with the latest "updatedAt" among its items (the summary keeps no such
// field), so that a pull knows where the next one may start.
struct SaleReturnListPage {
    PaginatedResponse<SaleReturnSummary> page;
    std::optional<QDateTime> latestUpdatedAt;
};

class SaleReturnsRemoteSource {
public:
    explicit SaleReturnsRemoteSource(std::shared_ptr<ApiClient> apiClient);
    virtual ~SaleReturnsRemoteSource() = default;

    // GET "/sale-return" with "page" and "perPage"; with `updatedAfter` also that time in UTC and
    // "sortOrder" "asc" (oldest change first).
    virtual QCoro::Task<SaleReturnListPage> list(int page, int perPage,
                                                 std::optional<QDateTime> updatedAfter = std::nullopt,
                                                 RequestContext context = {});
    // GET "/sale-return/id"; the answer must be an object.
    virtual QCoro::Task<SaleReturnDetail> getById(QString id, RequestContext context = {});
    // GET "/sale-return/by-sale-order": a bare array, or the array under "items", "Items" or
    // "data"; anything else is an empty list.
    virtual QCoro::Task<QList<SaleReturnSummary>> getBySaleOrder(QString saleOrderId, RequestContext context = {});
    // POST "/sale-return" inside the caller's idempotency scope (the sync engine's entry).
    virtual QCoro::Task<SaleReturnDetail> create(CreateSaleReturnRequest request, RequestContext context = {});

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
