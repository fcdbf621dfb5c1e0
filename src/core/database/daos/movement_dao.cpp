/*
 * Writes and reads inventory_movements as maps keyed by column name, and separately reads the
 * movements still waiting in sync_queue. Rows of offline sales are recognised by the "localsale:"
 * start of their id, which the count, the bounded reads and the delete express as a key range. In
 * the offline-sale reads, a missing or blank store id is reduced to an empty text, which drops the
 * store condition. The queue readers share one query and don't look at inventory_movements, so a
 * queued movement is found there whether or not it has a row in that table.
 */
#include "core/database/daos/movement_dao.h"

#include "core/database/daos/dao_rows.h"
#include "core/database/daos/sync_queue_dao.h"

// The row maps are checked against this list, so a column added to the table must be added here
// before a map may carry it.
const QStringList MovementDao::kColumns = {
    QStringLiteral("id"),          QStringLiteral("product_id"),   QStringLiteral("product_name"),
    QStringLiteral("location_id"), QStringLiteral("location_name"), QStringLiteral("type"),
    QStringLiteral("quantity"),    QStringLiteral("reason"),        QStringLiteral("reference_document"),
    QStringLiteral("user_id"),     QStringLiteral("user_name"),     QStringLiteral("shift_id"),
    QStringLiteral("created_at")};

// Runs on the caller's handle, so the row can be written in the same transaction as other changes.
void MovementDao::insertRowIn(Db &db, const QVariantMap &row) {
    daorows::checkColumns("inventory_movements", kColumns, {row});
    daorows::insertOrReplaceMap(db, "inventory_movements", row);
}

QCoro::Task<> MovementDao::insertRow(QVariantMap row) {
    // Checked before the job is handed over, so a wrong key fails without reaching the database.
    daorows::checkColumns("inventory_movements", kColumns, {row});
    auto fn = [row = std::move(row)](Db &db) { daorows::insertOrReplaceMap(db, "inventory_movements", row); };
    co_await m_db->run(std::move(fn));
}

int MovementDao::deleteLocalSaleRowsIn(Db &db, const QString &saleLocalId) {
    const QString id = saleLocalId.trimmed();
    // A blank id would give the prefix "localsale::", which names no sale.
    if (id.isEmpty()) return 0;
    // A range on the primary key instead of LIKE: "_" and "%" in an id stay literal.
    const QString prefix = QStringLiteral("localsale:") + id + QLatin1Char(':');
    // The character after ':' is ';', so swapping the last one gives the first text beyond every
    // id with this prefix. For sale "42" the range runs from "localsale:42:" up to
    // "localsale:42;": "localsale:42:1:7" is deleted, while "localsale:421:1:7" sorts before the
    // range and stays.
    return db.exec(QStringLiteral("DELETE FROM inventory_movements WHERE id >= ? AND id < ?"),
                   {prefix, prefix.left(prefix.size() - 1) + QLatin1Char(';')});
}

QCoro::Task<int> MovementDao::deleteLocalSaleRows(QString saleLocalId) {
    auto fn = [saleLocalId](Db &db) { return deleteLocalSaleRowsIn(db, saleLocalId); };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<std::optional<QVariantMap>> MovementDao::getById(QString id) {
    auto fn = [id](Db &db) { return db.queryOne(QStringLiteral("SELECT * FROM inventory_movements WHERE id = ?"), {id}); };
    co_return co_await m_db->run(std::move(fn));
}

// Rows with the same created_at come in no fixed order here; the slice and the bounded read below
// add the id to settle ties.
QCoro::Task<QList<QVariantMap>> MovementDao::listOfflineSaleGenerated(std::optional<QString> storeId) {
    const QString store = storeId.value_or(QString()).trimmed();
    auto fn = [store](Db &db) {
        if (store.isEmpty())
            return db.query(QStringLiteral("SELECT * FROM inventory_movements WHERE id LIKE ? ORDER BY created_at DESC"),
                            {QStringLiteral("localsale:%")});
        return db.query(QStringLiteral("SELECT * FROM inventory_movements WHERE id LIKE ? AND location_id = ? "
                                       "ORDER BY created_at DESC"),
                        {QStringLiteral("localsale:%"), store});
    };
    co_return co_await m_db->run(std::move(fn));
}

namespace {

// The offline-sale rows as a range on the primary key ("localsale:" up to "localsale;"), with the
// store condition when a store is given.
QString offlineSaleWhere(const QString &store) {
    // Both forms already contain WHERE, so callers can append further conditions with AND.
    return store.isEmpty() ? QStringLiteral(" WHERE id >= 'localsale:' AND id < 'localsale;'")
                           : QStringLiteral(" WHERE id >= 'localsale:' AND id < 'localsale;' AND location_id = ?");
}

// Must match offlineSaleWhere: one value when it has a placeholder, none otherwise. Callers append
// their own values after it, because the store's placeholder comes first.
QList<SqlValue> storeParams(const QString &store) {
    return store.isEmpty() ? QList<SqlValue>{} : QList<SqlValue>{store};
}

}  // namespace

QCoro::Task<int> MovementDao::countOfflineSaleGenerated(std::optional<QString> storeId) {
    const QString store = storeId.value_or(QString()).trimmed();
    auto fn = [store](Db &db) {
        return db.query(QStringLiteral("SELECT COUNT(*) AS n FROM inventory_movements") + offlineSaleWhere(store),
                        storeParams(store))
            .value(0)
            .value(QStringLiteral("n"))
            .toInt();
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<QList<QVariantMap>> MovementDao::listOfflineSaleGeneratedSlice(std::optional<QString> storeId, int limit,
                                                                          int offset) {
    const QString store = storeId.value_or(QString()).trimmed();
    auto fn = [store, limit, offset](Db &db) {
        QList<SqlValue> params = storeParams(store);
        // With id as tie-breaker the order is total, so slices of an unchanged table neither
        // repeat nor skip rows: limit 10 and offset 20 give rows 21 to 30. Rows added between two
        // calls shift the later slices. SQLite takes a negative limit as no limit.
        params << qint64(limit) << qint64(offset);
        return db.query(QStringLiteral("SELECT * FROM inventory_movements") + offlineSaleWhere(store) +
                            QStringLiteral(" ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?"),
                        params);
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<QList<QVariantMap>> MovementDao::listOfflineSaleGeneratedFrom(std::optional<QString> storeId,
                                                                         QString createdFrom) {
    const QString store = storeId.value_or(QString()).trimmed();
    auto fn = [store, createdFrom](Db &db) {
        QList<SqlValue> params = storeParams(store);
        params << createdFrom;
        return db.query(QStringLiteral("SELECT * FROM inventory_movements") + offlineSaleWhere(store) +
                            QStringLiteral(" AND created_at >= ? ORDER BY created_at DESC, id DESC"),
                        params);
    };
    co_return co_await m_db->run(std::move(fn));
}

namespace {

// The CASE has no ELSE, so an entry that can still be sent gives NULL, even if an earlier attempt
// left an error. A blocked entry whose last_error is blank gives the fixed text, because NULLIF
// turns the blank into NULL and COALESCE replaces it. The text ends inside the WHERE clause so
// that readers can append conditions.
const QString kQueuedMovementSql = QStringLiteral(
    "SELECT entity_local_id, payload_json, created_at, CASE WHEN blocked = 1 OR attempts >= ? THEN "
    "COALESCE(NULLIF(trim(last_error), ''), 'Rechazado por el servidor') END FROM sync_queue "
    "WHERE entity_type = 'inventory_movement' AND operation = 'create' AND is_completed = 0");

QList<MovementDao::QueuedMovement> readQueuedMovements(Db &db, const QString &where, const QList<SqlValue> &params) {
    Statement st = db.prepare(kQueuedMovementSql + where + QStringLiteral(" ORDER BY id ASC"));
    // The attempt limit belongs to the placeholder in the SELECT list, which comes before those in
    // `where`, so it is bound first.
    QList<SqlValue> all{SyncQueueDao::kMaxAttempts};
    all += params;
    st.bindAll(all);
    QList<MovementDao::QueuedMovement> out;
    while (st.step())
        out.append({daorows::textOrEmpty(st, 0), daorows::textOrEmpty(st, 1), daorows::textOrEmpty(st, 2),
                    daorows::optText(st, 3)});
    return out;
}

}  // namespace

QCoro::Task<QList<MovementDao::QueuedMovement>> MovementDao::listQueuedMovements() {
    auto fn = [](Db &db) { return readQueuedMovements(db, QString(), {}); };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<std::optional<MovementDao::QueuedMovement>> MovementDao::getQueuedMovement(QString localId) {
    auto fn = [localId](Db &db) -> std::optional<QueuedMovement> {
        const QList<QueuedMovement> rows = readQueuedMovements(db, QStringLiteral(" AND entity_local_id = ?"), {localId});
        if (rows.isEmpty()) return std::nullopt;
        // Rows come in ascending queue id, so if a local id was queued more than once, the last
        // one is the entry with the highest id.
        return rows.last();
    };
    co_return co_await m_db->run(std::move(fn));
}
