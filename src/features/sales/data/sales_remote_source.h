#pragma once
// The only code that talks to the server's sale-order endpoints. The sales repository reads the
// list; the sync engine replays queued sales through the rest, inside the entry's idempotency
// scope (passed as the request context), so mutating calls carry an Idempotency-Key.
#include "core/api/api_request.h"
#include "features/sales/domain/sale.h"
#include "features/sales/domain/sale_request.h"

#include <QCoro/QCoroTask>

#include <memory>

class ApiClient;

class SalesRemoteSource {
public:
    explicit SalesRemoteSource(std::shared_ptr<ApiClient> apiClient);
    virtual ~SalesRemoteSource() = default;

    // GET "/sale-order". A bare array gets its total inferred from the query's "page" and
    // "perPage"; an answer that is neither an array nor an object is an empty page.
    virtual QCoro::Task<PaginatedSales> getSales(QueryParams query, RequestContext context = {});
    // GET "/sale-order/id" (query "id" and "saleOrderId"); only after a not-found answer the
    // second path "/sale-order/<id>". A blank id fails before any request.
    virtual QCoro::Task<Sale> getSaleById(QString id, RequestContext context = {});
    virtual QCoro::Task<Sale> createSale(CreateSaleRequest request, RequestContext context = {});
    virtual QCoro::Task<Sale> updateSale(UpdateSaleRequest request, RequestContext context = {});
    virtual QCoro::Task<Sale> confirmSale(QString id, RequestContext context = {});
    // `fromStatus`: the status this till saw when it cancelled; a server that knows it cancels only
    // from that status and refuses (409) when the sale changed meanwhile.
    virtual QCoro::Task<Sale> cancelSale(QString id, RequestContext context = {},
                                         std::optional<QString> fromStatus = std::nullopt);
    // Confirms the server's copy when the request had payments and the copy is still a draft.
    virtual QCoro::Task<Sale> confirmDraftSaleIfNeeded(Sale sale, bool requestHadPayments, RequestContext context = {});

    // The sale inside an answer: the nested "saleOrder", "order" or "SaleOrder" object when there
    // is one, else the unwrapped object itself. Throws ApiException "Respuesta de venta inesperada"
    // (with the status) when the answer is not an object; a malformed sale throws the reader's error.
    static Sale parseSaleEnvelope(const QJsonValue &data, int statusCode, const char *tag);
    // The page read from an unwrapped list answer (see getSales).
    static PaginatedSales parseSalesPage(const QJsonValue &unwrapped, const QueryParams &query);

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
