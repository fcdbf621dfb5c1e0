/*
 * Runs the SQL for cash_outflows_cache as closures handed to m_db, while the methods ending in In
 * take an open Db so that they can join a caller's transaction. A row first lives under the id the
 * device gave it; replaceIdIn later swaps it for the server's copy and keeps the first id in
 * local_id, which is how serverIdOfLocalIn and markPendingDeleteIn still find it. The
 * pending_delete flag takes a row out of the list and both sums without removing it, and
 * pending_sync lets a row without a store stay in a list of several stores.
 */
#include "core/database/daos/cash_outflow_cache_dao.h"

#include "core/database/daos/dao_rows.h"
#include "core/utils/iso_time.h"

namespace {

// REPLACE drops the old row of the same id before inserting, so a column not carried over would
// lose its value; that is why upsert reads shift_id and local_id first. Values are bound by
// position and must follow this column order.
const QString kUpsert = QStringLiteral(
    "INSERT OR REPLACE INTO cash_outflows_cache (id, date, location_id, amount, notes, user_id, shift_id, created_at, "
    "pending_sync, pending_delete, local_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

// The day queries compare the date column by plain equality, so this text must have the same form
// as the day they are given.
QString dayText(const CashOutflow &o) { return o.date ? isoDateOnly(*o.date) : QString(QLatin1String("")); }

// Columns are read by position, so the order here must match the SELECT in listForDay.
CashOutflow fromRow(const Statement &st) {
    CashOutflow o;
    o.id = daorows::textOrEmpty(st, 0);
    const QString date = daorows::textOrEmpty(st, 1);
    // Only the first ten characters are parsed: a stored "2024-03-05T22:10:00" gives the day
    // 2024-03-05, and its time plays no part. Shorter text leaves the date unset.
    if (date.size() >= 10) o.date = isotime::parseLenient(date.left(10));
    o.locationId = daorows::optText(st, 2);
    o.amount = daorows::optReal(st, 3).value_or(0);
    o.notes = daorows::optText(st, 4);
    o.userId = daorows::optText(st, 5);
    o.createdAt = daorows::optTime(st, 6);
    return o;
}

}  // namespace

QCoro::Task<QList<CashOutflow>> CashOutflowCacheDao::listForDay(QString day, std::optional<QString> locationId,
                                                              std::optional<QStringList> locationIdsOr) {
    QString sql = QStringLiteral(
        "SELECT id, date, location_id, amount, notes, user_id, created_at FROM cash_outflows_cache "
        "WHERE date = ? AND IFNULL(pending_delete,0) = 0");
    // Parameters are appended in the same order as their placeholders join the SQL text; the day
    // is first because its placeholder is.
    QList<SqlValue> params{day};
    if (locationId && !locationId->isEmpty()) {
        sql += QStringLiteral(" AND IFNULL(location_id,'') = ?");
        params << *locationId;
    } else if (locationIdsOr && !locationIdsOr->isEmpty()) {
        QStringList marks;
        // One placeholder is added per store, so two ids give IN (?,?) and the ids themselves
        // never enter the SQL text.
        for (const QString &id : *locationIdsOr) {
            marks << QStringLiteral("?");
            params << daorows::text(id);
        }
        // The outer parentheses are needed because AND binds tighter than OR: without them the
        // storeless rows would be listed whatever their day or pending_delete flag.
        sql += QStringLiteral(" AND (IFNULL(location_id,'') IN (") + marks.join(QLatin1Char(',')) +
               QStringLiteral(") OR (IFNULL(location_id,'') = '' AND IFNULL(pending_sync,0) = 1))");
    }
    sql += QStringLiteral(" ORDER BY created_at DESC");
    auto fn = [sql, params](Db &db) {
        auto st = db.prepare(sql);
        st.bindAll(params);
        QList<CashOutflow> out;
        while (st.step()) out.append(fromRow(st));
        return out;
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<> CashOutflowCacheDao::upsert(CashOutflow outflow, bool pendingDelete, bool pendingSync,
                                          std::optional<QString> shiftLocalId) {
    // The lookup and the write share one closure, so the values kept from the old row are the ones
    // read just before it is replaced.
    auto fn = [outflow = std::move(outflow), pendingDelete, pendingSync, shiftLocalId](Db &db) {
        SqlValue shift;
        if (shiftLocalId) shift = *shiftLocalId;
        // The id it was recorded with here stays with the row.
        SqlValue localId;
        auto read = db.prepare(QStringLiteral("SELECT shift_id, local_id FROM cash_outflows_cache WHERE id = ? LIMIT 1"));
        read.bindAll({daorows::text(outflow.id)});
        if (read.step()) {
            // A shift passed by the caller wins; otherwise the stored one is carried over. With no
            // stored row, both shift and local id stay unset.
            if (!shiftLocalId) shift = daorows::optText(read, 0);
            localId = daorows::optText(read, 1);
        }
        db.exec(kUpsert, {daorows::text(outflow.id), dayText(outflow), outflow.locationId, outflow.amount, outflow.notes,
                          outflow.userId, shift, daorows::timeText(outflow.createdAt), pendingSync, pendingDelete,
                          localId});
    };
    co_await m_db->run(std::move(fn));
}

// Matches on shift_id alone, whatever the day or store of the row. COALESCE turns the NULL that
// SUM gives over no rows into 0.
QCoro::Task<double> CashOutflowCacheDao::sumForShift(QString shiftLocalId) {
    auto fn = [shiftLocalId](Db &db) {
        const QVariant s = db.scalar(QStringLiteral("SELECT COALESCE(SUM(amount), 0) AS s FROM cash_outflows_cache "
                                                    "WHERE shift_id = ? AND IFNULL(pending_delete, 0) = 0"),
                                     {shiftLocalId});
        return s.isNull() ? 0.0 : s.toDouble();
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<double> CashOutflowCacheDao::sumForDayOutsideShifts(QString day, QString storeId,
                                                               std::optional<QDateTime> since) {
    // The store id is trimmed here and the column is cast to text and trimmed in the SQL, so a
    // stored number 7 and a stored " 7" both match "7". Rows with a NULL store match no id and are
    // not counted.
    auto fn = [day, storeId = storeId.trimmed(), since](Db &db) {
        const QList<SqlRow> rows = db.query(QStringLiteral("SELECT amount, created_at FROM cash_outflows_cache "
                                                           "WHERE date = ? AND trim(CAST(location_id AS TEXT)) = ? "
                                                           "AND (shift_id IS NULL OR shift_id = '') "
                                                           "AND IFNULL(pending_delete, 0) = 0"),
                                            {day, daorows::text(storeId)});
        double sum = 0;
        for (const SqlRow &row : rows) {
            // Times compared as instants: a row's time may be written on the machine's clock or in UTC.
            if (since) {
                // With a start time, a row whose own time is missing or unreadable is left out,
                // and one recorded exactly at the start counts. Without a start time, created_at
                // is not looked at.
                const std::optional<QDateTime> at = isotime::parseLenient(row.value("created_at").toString());
                if (!at || !at->isValid() || *at < *since) continue;
            }
            sum += row.value("amount").toDouble();
        }
        return sum;
    };
    co_return co_await m_db->run(std::move(fn));
}

void CashOutflowCacheDao::deleteByIdIn(Db &db, const QString &id) {
    db.exec(QStringLiteral("DELETE FROM cash_outflows_cache WHERE id = ?"), {id});
}

QCoro::Task<> CashOutflowCacheDao::deleteById(QString id) {
    auto fn = [id](Db &db) { deleteByIdIn(db, id); };
    co_await m_db->run(std::move(fn));
}

QCoro::Task<QSet<QString>> CashOutflowCacheDao::idsStillLocal() {
    auto fn = [](Db &db) {
        // In LIKE a bare underscore stands for any one character, so it is escaped; otherwise an
        // id such as "localX1" would match as well.
        auto st = db.prepare(
            QStringLiteral("SELECT id FROM cash_outflows_cache WHERE id LIKE 'local\\_%' ESCAPE '\\'"));
        QSet<QString> out;
        while (st.step()) out.insert(daorows::textOrEmpty(st, 0));
        return out;
    };
    co_return co_await m_db->run(std::move(fn));
}

// A row still under its own local id is passed over by id <> local_id. With id "57" and local_id
// "local_1", asking for "local_1" gives "57"; before the replacement it gives nullopt.
std::optional<QString> CashOutflowCacheDao::serverIdOfLocalIn(Db &db, const QString &localId) {
    const QVariant found = db.scalar(
        QStringLiteral("SELECT id FROM cash_outflows_cache WHERE local_id = ? AND id <> local_id LIMIT 1"), {localId});
    if (!found.isValid() || found.toString().isEmpty()) return std::nullopt;
    return found.toString();
}

// The deletion and the insertion in replaceIdIn must succeed or fail together, or a failure
// between them would lose the withdrawal; hence transaction rather than run.
QCoro::Task<> CashOutflowCacheDao::replaceId(QString localRowId, CashOutflow server) {
    auto fn = [localRowId, server = std::move(server)](Db &db) { replaceIdIn(db, localRowId, server); };
    co_await m_db->transaction(std::move(fn));
}

void CashOutflowCacheDao::keepAsOnServerIn(Db &db, const QString &id) {
    db.exec(QStringLiteral("UPDATE cash_outflows_cache SET pending_delete = 0, pending_sync = 0 WHERE id = ?"), {id});
}

void CashOutflowCacheDao::markPendingDeleteIn(Db &db, const QString &id) {
    // ?1 appears twice but takes one bound value, so the same id is tried against both columns.
    // pending_sync keeps its value.
    db.exec(QStringLiteral("UPDATE cash_outflows_cache SET pending_delete = 1 WHERE id = ?1 OR local_id = ?1"), {id});
}

void CashOutflowCacheDao::replaceIdIn(Db &db, const QString &localRowId, const CashOutflow &server) {
    // The withdrawal was made in the shift and at the time the device recorded: the server's
    // creation time is only when it arrived, and a later open-turn backfill would take a
    // row without its shift into whatever shift is open by then.
    SqlValue shift;
    // Time and store start from the server's copy and are overwritten below only when a stored row
    // has something to put in their place.
    SqlValue createdAt = daorows::timeText(server.createdAt);
    SqlValue location = server.locationId;
    auto read = db.prepare(
        QStringLiteral("SELECT shift_id, created_at, location_id FROM cash_outflows_cache WHERE id = ? LIMIT 1"));
    read.bindAll({daorows::text(localRowId)});
    bool found = read.step();
    if (!found) {
        // Replayed after the local row was already replaced (the entry could not be marked
        // done): the row stored under the server's id holds what the device recorded.
        read.reset();
        // A statement that has been stepped must be reset before new values are bound; the same
        // three columns are then read under the server's id.
        read.bindAll({daorows::text(server.id)});
        found = read.step();
    }
    if (found) {
        shift = daorows::optText(read, 0);
        if (const std::optional<QString> local = daorows::optText(read, 1); local && !local->isEmpty())
            createdAt = *local;
        const QString serverStore = server.locationId.value_or(QString()).trimmed();
        // The server's store wins unless it is missing or blank; only then does the recorded one
        // stay.
        if (serverStore.isEmpty()) location = daorows::optText(read, 2);
    }
    // Everything to be kept has been read by now, so the old row can go. Replacing "local_1" of
    // shift A with server id "57" leaves one row: id "57", shift A, local_id "local_1", both flags
    // 0. On a replay this deletes nothing and the insert rewrites row "57".
    db.exec(QStringLiteral("DELETE FROM cash_outflows_cache WHERE id = ?"), {localRowId});
    db.exec(QStringLiteral("INSERT OR REPLACE INTO cash_outflows_cache (id, date, location_id, amount, notes, "
                           "user_id, shift_id, created_at, pending_sync, pending_delete, local_id) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, 0, ?)"),
            {daorows::text(server.id), dayText(server), location, server.amount, server.notes, server.userId,
             shift, createdAt, daorows::text(localRowId)});
}
