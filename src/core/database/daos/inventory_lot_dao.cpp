/*
 * Writes lots into the local table and, for one store, removes rows the server no longer lists.
 * Both public methods pass their lots through the same row writer inside one transaction. The
 * reconcile writes first, then reads the store's rows back and deletes from that result.
 */
#include "core/database/daos/inventory_lot_dao.h"

#include "core/database/daos/dao_rows.h"
#include "core/utils/iso_time.h"

#include <QSet>

namespace {

// Replaces a conflicting row whole and sets is_phantom and pending_sync to 0, so writing a lot
// clears both marks. Expects the caller to hold the transaction.
void writeLots(Db &db, const QList<InventoryLot> &lots) {
    auto write = db.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO inventory_lots (local_id, server_id, organization_id, product_id, location_id, "
        "received_at, original_quantity, remaining_quantity, unit_cost, additional_lot_costs, is_active, notes, "
        "source_movement_id, is_phantom, pending_sync, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, ?, ?)"));
    for (const InventoryLot &lot : lots) {
        write.bindAll({daorows::text(lot.localId), lot.serverId, lot.organizationId, daorows::text(lot.productId),
                       daorows::text(lot.locationId), daorows::text(isotime::format(lot.receivedAt)),
                       lot.originalQuantity, lot.remainingQuantity, lot.unitCost, lot.additionalLotCosts,
                       lot.isActive, lot.notes, lot.sourceMovementId, daorows::timeText(lot.createdAt),
                       daorows::timeText(lot.updatedAt)});
        write.exec();
        write.reset();
    }
}

}  // namespace

QCoro::Task<> InventoryLotDao::reconcileServerLotsForLocation(QList<InventoryLot> lots, QString storeId) {
    const QString store = storeId.trimmed();
    // A blank store ends the call before anything is written, the given lots included.
    if (store.isEmpty()) co_return;
    auto fn = [lots = std::move(lots), store](Db &db) {
        QSet<qint64> serverIds;
        for (const InventoryLot &lot : lots)
            if (lot.serverId) serverIds.insert(*lot.serverId);

        writeLots(db, lots);

        QStringList doomed;
        auto read = db.prepare(QStringLiteral(
            "SELECT local_id, server_id, is_phantom, pending_sync FROM inventory_lots WHERE location_id = ?"));
        read.bindAll({store});
        while (read.step()) {
            // Rows still pending are kept, even phantom ones.
            if (daorows::optInteger(read, 3).value_or(0) != 0) continue;
            const QString localId = daorows::textOrEmpty(read, 0);
            const auto serverId = daorows::optInteger(read, 1);
            const bool phantom = daorows::optInteger(read, 2).value_or(0) != 0;
            // All three conditions must hold. With stored "srv:" rows of server ids 7 and 8 and a
            // list holding only 7, row 8 goes; an empty list removes both.
            const bool goneFromServer = localId.startsWith(QLatin1String("srv:")) && serverId &&
                                        !serverIds.contains(*serverId);
            // Ids are collected first so the table is not changed while the select is still
            // stepping.
            if (phantom || goneFromServer) doomed << localId;
        }
        for (const QString &localId : doomed) {
            db.exec(QStringLiteral("DELETE FROM inventory_lots WHERE local_id = ?"), {localId});
            // Consumption rows go with their lot, or they would name a lot that is gone.
            db.exec(QStringLiteral("DELETE FROM sale_order_item_lot_consumptions WHERE lot_local_id = ?"), {localId});
            db.exec(QStringLiteral("DELETE FROM inventory_movement_lot_consumptions WHERE lot_local_id = ?"), {localId});
        }
    };
    co_await m_db->transaction(std::move(fn));
}

QCoro::Task<> InventoryLotDao::upsertLots(QList<InventoryLot> lots) {
    auto fn = [lots = std::move(lots)](Db &db) { writeLots(db, lots); };
    co_await m_db->transaction(std::move(fn));
}
