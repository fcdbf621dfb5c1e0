// The replay of sale returns recorded on this device.
#include "core/database/daos/sale_return_cache_dao.h"
#include "core/sync/sync_engine.h"
#include "core/utils/json_fields.h"
#include "core/utils/log.h"
#include "features/sales/data/sale_returns_remote_source.h"

#include <QJsonObject>

// The return is posted inside the entry's idempotency scope: a replay after a lost answer sends
// the same key and the server answers with the return it already made, so no check for a return
// already created is needed here.
QCoro::Task<> SyncEngine::processSaleReturnEntry(SyncQueueEntry entry, RequestContext context,
                                                 std::shared_ptr<SaleReturnsRemoteSource> remote,
                                                 std::shared_ptr<SaleReturnCacheDao> cache) {
    const QJsonValue requestJson = entry.payload.value(QLatin1String("request"));
    // Counted as an attempt like any failure (not given up at once).
    if (!requestJson.isObject()) throw JsonFormatError("Formato inválido: \"request\" debe ser un objeto");
    CreateSaleReturnRequest request = CreateSaleReturnRequest::fromJson(requestJson.toObject());
    request.origin = co_await recordOriginOf(entry);
    context.cancellation ? context.cancellation->throwIfCancelled() : void();
    SaleReturnDetail created = co_await remote->create(request, context);
    LOG_DEBUG("SyncEngine.saleReturn") << "devolución " << entry.entityLocalId << " creada como " << created.id;
    ensureDrainScope();
    co_await cache->replacePendingId(entry.entityLocalId, std::move(created));
}
