// The replay of stock movements recorded on this device.
#include "core/sync/sync_engine.h"
#include "core/utils/iso_time.h"
#include "core/utils/log.h"
#include "features/inventory_movements/data/inventory_movements_remote_source.h"

#include <QJsonObject>

// Posted inside the entry's idempotency scope, so a replay after a lost answer carries the same
// key and records the movement once. The server's answer is not kept: the movement list shows the
// server's history, which holds it from then on.
QCoro::Task<> SyncEngine::processInventoryMovementEntry(std::shared_ptr<InventoryMovementsRemoteSource> remote,
                                                        SyncQueueEntry entry, RequestContext context) {
    const QJsonValue requestJson = entry.payload.value(QLatin1String("request"));
    if (!requestJson.isObject()) {
        LOG_DEBUG("SyncEngine.inventoryMovement") << "queue#" << entry.id << " sin \"request\"; nada que enviar";
        co_return;
    }
    // A missing or non-numeric product, store or quantity fails the entry (an attempt counted).
    CreateInventoryMovementRequest request = CreateInventoryMovementRequest::fromJson(requestJson.toObject());
    // The time it was recorded, kept in the entry since it was queued: the shelf moved then, and a
    // count taken meanwhile is compared with the books of its own moment.
    if (!request.recordedAt)
        if (const auto at = isotime::parseLenient(entry.payload.value(QLatin1String("createdAt")).toString()))
            request.recordedAt = *at;
    context.cancellation ? context.cancellation->throwIfCancelled() : void();
    const InventoryMovement created = co_await remote->create(request, context);
    LOG_DEBUG("SyncEngine.inventoryMovement") << "movimiento " << entry.entityLocalId << " registrado como " << created.id;
}
