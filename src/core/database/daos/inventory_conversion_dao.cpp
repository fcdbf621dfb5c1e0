/*
 * Stores product conversions and reads them back as InventoryConversion values. Writing and
 * reading share one column list and depend on its order, since values are bound and read by
 * position. A conversion is saved whole with its pending flag, and markSynced later clears that
 * flag, adding the server's id when there is one. Reading puts defaults in place of missing or
 * unreadable values, using a time taken from the clock before the closure runs.
 */
#include "core/database/daos/inventory_conversion_dao.h"

#include "core/database/daos/dao_rows.h"
#include "core/utils/iso_time.h"

namespace {

// The order here is also the order of the values in upsertIn and of the column numbers in fromRow:
// local_id is 0 and updated_at is 21. A column added in the middle shifts every number after it,
// so all three places and the count of marks must change together.
const QString kColumns = QStringLiteral(
    "local_id, server_id, organization_id, location_id, link_local_id, link_server_id, from_product_id, "
    "from_quantity, from_unit_cost_snapshot, to_product_id, to_quantity, to_unit_cost_snapshot, total_cost_flowed, "
    "triggered_by, related_sale_local_id, related_sale_server_id, user_id, timestamp, status, pending_sync, "
    "created_at, updated_at");

// Unreadable numbers read as absent rather than failing the read.
std::optional<qint64> tolerantInteger(const Statement &st, int col) {
    try {
        return daorows::optInteger(st, col);
    } catch (const RowTypeError &) {
        return std::nullopt;
    }
}

InventoryConversion fromRow(const Statement &st, const QDateTime &nowUtc) {
    InventoryConversion c;
    c.localId = daorows::textOrEmpty(st, 0);
    c.serverId = tolerantInteger(st, 1);
    c.organizationId = tolerantInteger(st, 2);
    c.locationId = daorows::textOrEmpty(st, 3);
    c.linkLocalId = daorows::optText(st, 4);
    c.linkServerId = tolerantInteger(st, 5);
    c.fromProductId = daorows::textOrEmpty(st, 6);
    c.fromQuantity = daorows::lenientReal(st, 7).value_or(0);
    c.fromUnitCostSnapshot = daorows::lenientReal(st, 8).value_or(0);
    c.toProductId = daorows::textOrEmpty(st, 9);
    c.toQuantity = daorows::lenientReal(st, 10).value_or(0);
    c.toUnitCostSnapshot = daorows::lenientReal(st, 11).value_or(0);
    c.totalCostFlowed = daorows::lenientReal(st, 12).value_or(0);
    // NULL counts as an automatic conversion, but any stored text other than "autoonsale", in
    // whatever case, reads as manual, the empty text included.
    const QString trigger = daorows::optText(st, 13).value_or(QStringLiteral("AutoOnSale")).toLower();
    c.triggeredBy = trigger == QLatin1String("autoonsale") ? InventoryConversionTrigger::autoOnSale
                                                           : InventoryConversionTrigger::manual;
    c.relatedSaleLocalId = daorows::optText(st, 14);
    c.relatedSaleServerId = tolerantInteger(st, 15);
    c.userId = daorows::optText(st, 16);
    // A row without a readable timestamp takes the time of this read, so two reads of it can give
    // different times.
    c.timestamp = daorows::optTime(st, 17).value_or(nowUtc);
    // Only "reverted", in any case, gives the reverted status; NULL and unknown texts read as
    // completed.
    const QString status = daorows::optText(st, 18).value_or(QStringLiteral("Completed")).toLower();
    c.status = status == QLatin1String("reverted") ? InventoryConversionStatus::reverted
                                                   : InventoryConversionStatus::completed;
    c.pendingSync = daorows::isOne(st, 19);
    c.createdAt = daorows::optTime(st, 20);
    c.updatedAt = daorows::optTime(st, 21);
    return c;
}

}  // namespace

// Replaces the whole row with the same local id, pending flag and server id included, so the
// caller must pass a complete conversion. Required texts go through daorows::text, which stores an
// empty text where a null QString would store NULL.
void InventoryConversionDao::upsertIn(Db &db, const InventoryConversion &c) {
    {
        db.exec(QStringLiteral("INSERT OR REPLACE INTO inventory_conversions (") + kColumns +
                    QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                {daorows::text(c.localId), c.serverId, c.organizationId, daorows::text(c.locationId), c.linkLocalId,
                 c.linkServerId, daorows::text(c.fromProductId), c.fromQuantity, c.fromUnitCostSnapshot,
                 daorows::text(c.toProductId), c.toQuantity, c.toUnitCostSnapshot, c.totalCostFlowed,
                 inventoryConversionTriggerName(c.triggeredBy), c.relatedSaleLocalId, c.relatedSaleServerId, c.userId,
                 daorows::text(isotime::format(c.timestamp)), inventoryConversionStatusName(c.status), c.pendingSync,
                 daorows::timeText(c.createdAt), daorows::timeText(c.updatedAt)});
    }
}

QCoro::Task<> InventoryConversionDao::upsert(InventoryConversion c) {
    auto fn = [c = std::move(c)](Db &db) { upsertIn(db, c); };
    co_await m_db->run(std::move(fn));
}

QCoro::Task<std::optional<InventoryConversion>> InventoryConversionDao::getByLocalId(QString localId) {
    const QDateTime now = m_clock->nowUtc();
    auto fn = [localId, now](Db &db) -> std::optional<InventoryConversion> {
        auto st = db.prepare(QStringLiteral("SELECT ") + kColumns +
                             QStringLiteral(" FROM inventory_conversions WHERE local_id = ? LIMIT 1"));
        st.bindAll({localId});
        if (!st.step()) return std::nullopt;
        return fromRow(st, now);
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<> InventoryConversionDao::markSynced(QString localId, std::optional<qint64> serverId) {
    const QString now = isotime::format(m_clock->nowUtc());
    auto fn = [localId, serverId, now](Db &db) {
        // Without an id from the server, server_id is left out of the statement, so one stored
        // earlier survives. A local id that matches no row changes nothing and raises no error.
        if (serverId)
            db.exec(QStringLiteral("UPDATE inventory_conversions SET pending_sync = 0, server_id = ?, updated_at = ? "
                                   "WHERE local_id = ?"),
                    {*serverId, now, localId});
        else
            db.exec(QStringLiteral("UPDATE inventory_conversions SET pending_sync = 0, updated_at = ? WHERE local_id = ?"),
                    {now, localId});
    };
    co_await m_db->run(std::move(fn));
}
