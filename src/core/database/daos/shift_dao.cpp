/*
 * Keeps shifts in the local "shifts" table in step with the server's copies and with the queue of
 * unsent work. An opening or a close is written together with its queue entry, and the server's
 * answer later confirms it or takes it back, in one transaction with the queue change. Sales,
 * outflows, returns and stock movements point at a shift by its local id, so when two rows prove
 * to be the same shift, those references move to the row that stays. Functions whose names end in
 * In work on a connection the caller already holds; the coroutines hand closures to the database
 * that carry their own copies of the arguments.
 */
#include "core/database/daos/shift_dao.h"

#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/utils/iso_time.h"

#include <QJsonDocument>

#include <cmath>

namespace {

// Null and the empty string both count as no conflict. A row marked 'superseded' stays in the
// table but drops out of the queries that add this condition.
const char *const kNoConflict = "(conflict_state IS NULL OR conflict_state = '')";
const QString kShiftOpen = QStringLiteral("shift_open");
const QString kShiftClose = QStringLiteral("shift_close");

// Converts to UTC before formatting. Opening times are matched and sorted as text in SQL, so two
// spellings of the same instant would not be equal.
QString shiftUtcText(const QDateTime &time) { return isotime::format(time.toUTC()); }

// Gives nothing when the query finds no row; when several rows match, the ORDER BY and LIMIT of
// the caller's SQL decide which one is read.
std::optional<LocalShift> firstShift(Db &db, const QString &sql, SqlParams params) {
    const auto row = db.queryOne(sql, params);
    if (!row) return std::nullopt;
    return LocalShift::fromRow(*row);
}

// Writes the whole row. INSERT OR REPLACE drops a row with the same key before inserting, so
// nothing of the old row survives: callers have to pass a complete shift, not only the fields that
// changed.
void upsertIn(Db &db, const LocalShift &shift, const Clock *clock) {
    const SqlRow row = shift.toRow(clock);
    const QStringList &columns = LocalShift::columns();
    QList<SqlValue> values;
    values.reserve(columns.size());
    // Values follow the order of columns(), the same order that names them in the INSERT, so each
    // one lands in its own column.
    for (const QString &column : columns) values << SqlValue::fromVariant(row.value(column));
    // One placeholder per column, without a trailing comma: three columns give "?, " twice and
    // then "?", that is "?, ?, ?".
    const QString placeholders = QStringLiteral("?, ").repeated(columns.size() - 1) + QStringLiteral("?");
    db.exec(QStringLiteral("INSERT OR REPLACE INTO shifts (%1) VALUES (%2)")
                .arg(columns.join(QStringLiteral(", ")), placeholders),
            values);
}

}  // namespace

ShiftDao::ShiftDao(std::shared_ptr<AppDatabase> database, std::shared_ptr<const Clock> clock)
    : m_db(std::move(database)), m_clock(std::move(clock)) {}

// When several open rows exist for the location, one the server already knows wins over one with
// only a local id; among equals the latest opening wins.
std::optional<LocalShift> ShiftDao::getActiveForLocationIn(Db &db, qint64 locationId) {
    return firstShift(db,
                      QStringLiteral("SELECT * FROM shifts WHERE location_id = ? AND status = 'open' AND %1 "
                                     "ORDER BY CASE WHEN server_id IS NULL THEN 1 ELSE 0 END, opened_at DESC LIMIT 1")
                          .arg(QLatin1String(kNoConflict)),
                      {locationId});
}

QCoro::Task<std::optional<LocalShift>> ShiftDao::getActiveForLocation(qint64 locationId) {
    auto fn = [locationId](Db &db) { return getActiveForLocationIn(db, locationId); };
    co_return co_await m_db->run(std::move(fn));
}

// Applies neither the conflict nor the status condition, so a closed or superseded row can be
// returned too.
std::optional<LocalShift> ShiftDao::getByServerIdIn(Db &db, qint64 serverId) {
    return firstShift(db, QStringLiteral("SELECT * FROM shifts WHERE server_id = ? LIMIT 1"), {serverId});
}

QCoro::Task<std::optional<LocalShift>> ShiftDao::getByServerId(qint64 serverId) {
    auto fn = [serverId](Db &db) { return getByServerIdIn(db, serverId); };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<std::optional<LocalShift>> ShiftDao::getByLocalId(QString localId) {
    auto fn = [localId](Db &db) {
        return firstShift(db, QStringLiteral("SELECT * FROM shifts WHERE local_id = ? LIMIT 1"), {localId});
    };
    co_return co_await m_db->run(std::move(fn));
}

// Finds a shift by the exact text of its opening time. With several matches it prefers the row
// without a server id, the reverse of getActiveForLocationIn. An invalid time returns nothing
// without touching the database.
QCoro::Task<std::optional<LocalShift>> ShiftDao::getByOpening(qint64 locationId, QDateTime openedAt) {
    if (!openedAt.isValid()) co_return std::nullopt;
    const QString opened = shiftUtcText(openedAt);
    auto fn = [locationId, opened](Db &db) {
        return firstShift(db,
                          QStringLiteral("SELECT * FROM shifts WHERE location_id = ? AND opened_at = ? "
                                         "ORDER BY CASE WHEN server_id IS NULL THEN 0 ELSE 1 END LIMIT 1"),
                          {locationId, opened});
    };
    co_return co_await m_db->run(std::move(fn));
}

// The result holds only the closes that changed afterwards: an id with no summary row, no change
// time or an unreadable one is left out, so callers must expect missing keys.
QCoro::Task<QHash<qint64, ShiftChangedAfterClose>> ShiftDao::changesAfterClose(QList<qint64> reconciliationIds) {
    auto fn = [ids = std::move(reconciliationIds)](Db &db) {
        QHash<qint64, ShiftChangedAfterClose> changes;
        for (const qint64 id : ids) {
            const std::optional<SqlRow> row = db.queryOne(
                QStringLiteral("SELECT changed_after_close_at, late_record_count, total_sales, total_returns, "
                               "total_expenses, difference FROM daily_summaries WHERE id = ? AND "
                               "changed_after_close_at IS NOT NULL LIMIT 1"),
                {QString::number(id)});
            // The query already asks for a change time, so no row means either an unknown id or a
            // summary untouched since the close.
            if (!row) continue;
            const std::optional<QDateTime> at =
                isotime::parseLenient(row->value(QStringLiteral("changed_after_close_at")).toString());
            if (!at || !at->isValid()) continue;
            ShiftChangedAfterClose change;
            change.at = *at;
            change.records = row->value(QStringLiteral("late_record_count")).toInt();
            change.totalSales = row->value(QStringLiteral("total_sales")).toDouble();
            change.totalReturns = row->value(QStringLiteral("total_returns")).toDouble();
            change.totalOutflows = row->value(QStringLiteral("total_expenses")).toDouble();
            change.difference = row->value(QStringLiteral("difference")).toDouble();
            changes.insert(id, change);
        }
        return changes;
    };
    co_return co_await m_db->run(std::move(fn));
}

// The latest closes of the user, superseded rows excluded and cut at kClosedHistoryLimit;
// opened_at settles the order of shifts with the same closing time.
QCoro::Task<QList<LocalShift>> ShiftDao::getClosedByUser(qint64 userId) {
    auto fn = [userId](Db &db) {
        QList<LocalShift> shifts;
        const SqlRows rows = db.query(
            QStringLiteral("SELECT * FROM shifts WHERE status = 'closed' AND opened_by_user_id = ? AND %1 "
                           "ORDER BY closed_at DESC, opened_at DESC LIMIT %2")
                .arg(QLatin1String(kNoConflict))
                .arg(kClosedHistoryLimit),
            {userId});
        for (const SqlRow &row : rows) shifts.append(LocalShift::fromRow(row));
        return shifts;
    };
    co_return co_await m_db->run(std::move(fn));
}

// The closure holds its own share of the clock, so it does not depend on this object while it
// waits to run.
QCoro::Task<> ShiftDao::upsert(LocalShift shift) {
    std::shared_ptr<const Clock> clock = m_clock;
    auto fn = [shift = std::move(shift), clock](Db &db) { upsertIn(db, shift, clock.get()); };
    co_await m_db->run(std::move(fn));
}

QCoro::Task<LocalShift> ShiftDao::hydrateFromServer(Shift shift) {
    std::shared_ptr<const Clock> clock = m_clock;
    // The look-up and the write are one closure, so nothing slips in between.
    auto fn = [shift = std::move(shift), clock](Db &db) { return hydrateFromServerIn(db, shift, clock.get()); };
    co_return co_await m_db->run(std::move(fn));
}

// Stores the server's shift under the local row that already has its server id, or as a new row,
// and returns what is now stored. The clock must not be null: it supplies the creation time when
// none is stored.
LocalShift ShiftDao::hydrateFromServerIn(Db &db, const Shift &shift, const Clock *clock) {
    const auto existing =
        firstShift(db, QStringLiteral("SELECT * FROM shifts WHERE server_id = ? LIMIT 1"), {shift.id});
    // A shift closed on this device stays closed: its close may still be queued, and the
    // server's open copy only shows that it has not arrived yet.
    if (existing && existing->status == ShiftStatus::closed && shift.status == ShiftStatus::open) return *existing;
    // An existing local id is kept because sales, returns and outflows refer to it. A shift not
    // yet known here gets one made from the server's id: 42 becomes "srv-42".
    const QString localId = existing ? existing->localId : QStringLiteral("srv-%1").arg(shift.id);
    LocalShift row = LocalShift::fromServerShift(shift, localId, clock);
    LocalShift::Changes changes;
    // upsertIn replaces the whole row, so the first creation time has to be carried over or it
    // would be lost at every refresh.
    changes.createdAt = existing && existing->createdAt ? *existing->createdAt : clock->nowUtc();
    row = row.copyWith(changes, clock);
    upsertIn(db, row, clock);
    return row;
}

// Folds a shift closed here without a server id into the server's shift. Unlike mergeIn, it keeps
// the old row and marks it superseded. Returns false, with nothing written, when the row is
// missing, still open or already has a server id.
QCoro::Task<bool> ShiftDao::joinClosedShiftTo(QString localId, Shift serverShift) {
    std::shared_ptr<const Clock> clock = m_clock;
    const QString now = shiftUtcText(m_clock->nowUtc());
    auto fn = [localId, s = std::move(serverShift), clock, now](Db &db) {
        const auto row = firstShift(db, QStringLiteral("SELECT * FROM shifts WHERE local_id = ? LIMIT 1"), {localId});
        if (!row || row->serverId || row->status != ShiftStatus::closed) return false;
        // The server's shift is stored first because its local id is the target of the updates
        // below. The joined row has no server id, so the look-up by server id cannot find it.
        const LocalShift target = hydrateFromServerIn(db, s, clock.get());
        // Completing the queued opening and close takes them out of the unsent work; the server's
        // shift now stands for both.
        db.exec(QStringLiteral("UPDATE sync_queue SET is_completed = 1 WHERE entity_local_id = ? AND entity_type IN "
                               "(?, ?) AND is_completed = 0"),
                {localId, kShiftOpen, kShiftClose});
        db.exec(QStringLiteral("UPDATE sales SET shift_id = ? WHERE shift_id = ?"), {target.localId, localId});
        db.exec(QStringLiteral("UPDATE cash_outflows_cache SET shift_id = ? WHERE shift_id = ?"),
                {target.localId, localId});
        db.exec(QStringLiteral("UPDATE sale_returns_summary_cache SET shift_id = ? WHERE shift_id = ?"),
                {target.localId, localId});
        // Only movements whose id starts with "localsale:" follow the shift; others keep the shift
        // id they have.
        db.exec(QStringLiteral("UPDATE inventory_movements SET shift_id = ? WHERE shift_id = ? AND id LIKE ?"),
                {target.localId, localId, QStringLiteral("localsale:%")});
        db.exec(QStringLiteral("UPDATE shifts SET pending_sync = 0, conflict_state = 'superseded', updated_at = ? "
                               "WHERE local_id = ?"),
                {now, localId});
        return true;
    };
    co_return co_await m_db->transaction(std::move(fn));
}

// Writes the server's answer onto the local shift, after first merging rows that hold the same
// server id. It can delete rows and move references, so it belongs inside a transaction. An
// unknown local id changes nothing.
void ShiftDao::markAsSyncedIn(Db &db, const QString &localId, const Shift &s, const QString &now) {
    const auto row = firstShift(db, QStringLiteral("SELECT * FROM shifts WHERE local_id = ? LIMIT 1"), {localId});
    if (!row) return;
    QString target = localId;
    // Kept along with target through the loop, so that the choice after it looks at the status of
    // the row that survived, not of the one first asked for.
    ShiftStatus targetStatus = row->status;
    // Another row already holding this server id (an opening whose answer was lost, then the
    // server's copy stored by a read): the takings must not split over two rows.
    const SqlRows others =
        db.query(QStringLiteral("SELECT * FROM shifts WHERE server_id = ? AND local_id <> ?"), {s.id, localId});
    for (const SqlRow &otherRow : others) {
        const LocalShift other = LocalShift::fromRow(otherRow);
        // The local row survives only when it is closed and the other is still open, since it then
        // carries a close the other lacks. In the other cases, two open rows included, the other
        // row survives.
        const bool rowFurther = targetStatus == ShiftStatus::closed && other.status == ShiftStatus::open;
        if (rowFurther) {
            mergeIn(db, other.localId, target);
        } else {
            mergeIn(db, target, other.localId);
            // From here on the row under localId is gone. With "srv-42" as the survivor, further
            // merges and the final update go to "srv-42".
            target = other.localId;
            targetStatus = other.status;
        }
    }
    // An open answer for a shift already closed here confirms only the opening. The server id and
    // the opener's fields are stored, while status, closing figures and pending_sync stay, so the
    // local close is not undone.
    if (s.status == ShiftStatus::open && targetStatus == ShiftStatus::closed) {
        db.exec(QStringLiteral("UPDATE shifts SET server_id = ?, organization_id = ?, opened_by_user_id = ?, "
                               "opened_by_name = ?, opened_sent_by_user_id = ?, opened_sent_by_name = ?, "
                               "updated_at = ? WHERE local_id = ?"),
                QList<SqlValue>{s.id, s.organizationId, s.openedByUserId, s.openedByName, s.openedSentByUserId,
                                s.openedSentByName, now, target});
        return;
    }
    // Otherwise the server's copy wins for the fields listed, status and totals included, and the
    // row stops being pending or in conflict. Values the server leaves out, such as closing time
    // on an open shift, overwrite the stored ones with null.
    db.exec(QStringLiteral(
                "UPDATE shifts SET server_id = ?, organization_id = ?, location_id = ?, location_name = ?, "
                "opened_by_user_id = ?, opened_by_name = ?, opened_at = ?, opening_cash = ?, pending_sync = 0, "
                "conflict_state = NULL, status = ?, notes = ?, closed_at = ?, closed_by_user_id = ?, "
                "closed_by_name = ?, actual_cash = ?, total_sales = ?, total_returns = ?, total_outflows = ?, "
                "expected_cash = ?, difference = ?, daily_summary_id = ?, opened_sent_by_user_id = ?, "
                "opened_sent_by_name = ?, closed_sent_by_user_id = ?, closed_sent_by_name = ?, updated_at = ? "
                "WHERE local_id = ?"),
            QList<SqlValue>{s.id, s.organizationId, s.locationId, s.locationName, s.openedByUserId, s.openedByName,
                            shiftUtcText(s.openedAt), s.openingCash, shiftStatusName(s.status), s.notes,
                            s.closedAt ? SqlValue(shiftUtcText(*s.closedAt)) : SqlValue(), s.closedByUserId,
                            s.closedByName, s.actualCash, s.totalSales, s.totalReturns, s.totalOutflows,
                            s.expectedCash, s.difference, s.dailySummaryId, s.openedSentByUserId,
                            s.openedSentByName, s.closedSentByUserId, s.closedSentByName, now, target});
}

// Moves what belongs to the loser over to the survivor, then deletes the loser's row. The
// survivor's own columns are not changed here; the caller updates them. Needs a transaction, since
// stopping halfway would split the takings.
void ShiftDao::mergeIn(Db &db, const QString &loser, const QString &survivor) {
    // Without this check a row merged with itself would be deleted at the end.
    if (loser == survivor) return;
    const QString survivorSummary = DailySummaryDao::localIdForShiftClose(survivor);
    const QString loserSummary = DailySummaryDao::localIdForShiftClose(loser);
    // Only unfinished entries move, oldest first; completed ones keep the loser's id.
    const SqlRows entries = db.query(
        QStringLiteral("SELECT id, entity_type, operation, payload_json FROM sync_queue WHERE entity_local_id = ? "
                       "AND is_completed = 0 ORDER BY id"),
        {loser});
    for (const SqlRow &entry : entries) {
        const qint64 id = sqlrow::int64(entry, "id");
        // Asked again for each entry, so entries moved earlier count as well. If the loser has
        // entries 7 and 9 of the same type and operation and the survivor has none, 7 moves and 9
        // is then deleted.
        const QVariant taken = db.scalar(
            QStringLiteral("SELECT 1 FROM sync_queue WHERE entity_local_id = ? AND entity_type = ? AND operation = ? "
                           "AND is_completed = 0 LIMIT 1"),
            {survivor, entry.value("entity_type").toString(), entry.value("operation").toString()});
        if (taken.isValid()) {
            db.exec(QStringLiteral("DELETE FROM sync_queue WHERE id = ?"), {id});
            continue;
        }
        QJsonObject payload = QJsonDocument::fromJson(entry.value("payload_json").toString().toUtf8()).object();
        QString payloadText = entry.value("payload_json").toString();
        // The summary row is renamed or dropped below, so a payload naming it must point to the
        // survivor's summary. Payloads without this key keep their text exactly as stored.
        if (payload.contains(QStringLiteral("localSummaryId"))) {
            payload.insert(QStringLiteral("localSummaryId"), survivorSummary);
            payloadText = QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact));
        }
        db.exec(QStringLiteral("UPDATE sync_queue SET entity_local_id = ?, payload_json = ? WHERE id = ?"),
                {survivor, payloadText, id});
    }
    const QVariant survivorHasSummary =
        db.scalar(QStringLiteral("SELECT 1 FROM daily_summaries WHERE id = ? LIMIT 1"), {survivorSummary});
    // One summary per shift remains: the survivor's own if it has one, otherwise the loser's under
    // the survivor's id. Renaming without the check could put two summaries under one id.
    if (survivorHasSummary.isValid())
        db.exec(QStringLiteral("DELETE FROM daily_summaries WHERE id = ?"), {loserSummary});
    else
        db.exec(QStringLiteral("UPDATE daily_summaries SET id = ? WHERE id = ?"), {survivorSummary, loserSummary});
    db.exec(QStringLiteral("UPDATE sales SET shift_id = ? WHERE shift_id = ?"), {survivor, loser});
    db.exec(QStringLiteral("UPDATE cash_outflows_cache SET shift_id = ? WHERE shift_id = ?"), {survivor, loser});
    db.exec(QStringLiteral("UPDATE sale_returns_summary_cache SET shift_id = ? WHERE shift_id = ?"), {survivor, loser});
    db.exec(QStringLiteral("UPDATE inventory_movements SET shift_id = ? WHERE shift_id = ? AND id LIKE ?"),
            {survivor, loser, QStringLiteral("localsale:%")});
    // Comes last, once the records above have been pointed at the survivor.
    db.exec(QStringLiteral("DELETE FROM shifts WHERE local_id = ?"), {loser});
}

// The transaction makes the merge and the update one step: a failure in either leaves the rows as
// they were.
QCoro::Task<> ShiftDao::markAsSynced(QString localId, Shift s) {
    const QString now = shiftUtcText(m_clock->nowUtc());
    auto fn = [localId, s = std::move(s), now](Db &db) { markAsSyncedIn(db, localId, s, now); };
    co_await m_db->transaction(std::move(fn));
}

// The shift and its queued opening are stored together, so there is no moment with a tentative
// shift that nothing will send. confirmOpening or discardRejectedOpening settles it later.
QCoro::Task<> ShiftDao::insertTentativeOpening(LocalShift shift, QJsonObject openPayload) {
    std::shared_ptr<const Clock> clock = m_clock;
    const QDateTime nowLocal = m_clock->nowLocal();
    auto fn = [shift = std::move(shift), openPayload = std::move(openPayload), clock, nowLocal](Db &db) {
        upsertIn(db, shift, clock.get());
        SyncQueueDao::enqueueIn(db, shift.localId, kShiftOpen, SyncOperation::create, openPayload, nowLocal);
    };
    co_await m_db->transaction(std::move(fn));
}

QCoro::Task<> ShiftDao::confirmOpening(QString localId, Shift serverShift) {
    const QString now = shiftUtcText(m_clock->nowUtc());
    auto fn = [localId, s = std::move(serverShift), now](Db &db) {
        // Done before markAsSyncedIn, which may merge rows: mergeIn carries unfinished entries to
        // the survivor, and an opening the server has already answered would be queued again under
        // the new id.
        db.exec(QStringLiteral("UPDATE sync_queue SET is_completed = 1 WHERE entity_local_id = ? AND entity_type = ? "
                               "AND is_completed = 0"),
                {localId, kShiftOpen});
        markAsSyncedIn(db, localId, s, now);
    };
    co_await m_db->transaction(std::move(fn));
}

// Removes an opening only while it has no server id and no conflict. The deleted row count is the
// test: at zero the queue is left alone and the answer is false, so an opening confirmed in the
// meantime is kept.
QCoro::Task<bool> ShiftDao::discardRejectedOpening(QString localId) {
    auto fn = [localId](Db &db) {
        const int removed = db.exec(
            QStringLiteral("DELETE FROM shifts WHERE local_id = ? AND server_id IS NULL AND %1").arg(QLatin1String(kNoConflict)),
            {localId});
        if (removed == 0) return false;
        db.exec(QStringLiteral("DELETE FROM sync_queue WHERE entity_local_id = ? AND entity_type = ? AND is_completed = 0"),
                {localId, kShiftOpen});
        return true;
    };
    co_return co_await m_db->transaction(std::move(fn));
}

// Blocked entries and those out of attempts count as unfinished too; only is_completed is looked
// at.
QCoro::Task<bool> ShiftDao::hasUnfinishedOpening(QString localId) {
    auto fn = [localId](Db &db) {
        return db.scalar(QStringLiteral("SELECT 1 FROM sync_queue WHERE entity_local_id = ? AND entity_type = ? "
                                        "AND is_completed = 0 LIMIT 1"),
                         {localId, kShiftOpen})
            .isValid();
    };
    co_return co_await m_db->run(std::move(fn));
}

// Stores the closed shift and its queue entry together and returns the entry's id, which
// confirmClose and withdrawRefusedClose need to settle this very close.
QCoro::Task<qint64> ShiftDao::closeQueued(LocalShift closedShift, QJsonObject closePayload) {
    std::shared_ptr<const Clock> clock = m_clock;
    const QDateTime nowLocal = m_clock->nowLocal();
    auto fn = [shift = std::move(closedShift), payload = std::move(closePayload), clock, nowLocal](Db &db) {
        upsertIn(db, shift, clock.get());
        return SyncQueueDao::enqueueIn(db, shift.localId, kShiftClose, SyncOperation::create, payload, nowLocal);
    };
    co_return co_await m_db->transaction(std::move(fn));
}

QCoro::Task<> ShiftDao::confirmClose(QString localId, qint64 closeEntryId, Shift serverShift) {
    const QString now = shiftUtcText(m_clock->nowUtc());
    auto fn = [localId, closeEntryId, s = std::move(serverShift), now](Db &db) {
        // The entry goes first so that a merge inside markAsSyncedIn cannot hand an answered close
        // to the surviving row.
        db.exec(QStringLiteral("DELETE FROM sync_queue WHERE id = ?"), {closeEntryId});
        markAsSyncedIn(db, localId, s, now);
    };
    co_await m_db->transaction(std::move(fn));
}

// Puts the shift back as it was before the close. The caller supplies that earlier state in full,
// because upsertIn replaces the whole row.
QCoro::Task<bool> ShiftDao::withdrawRefusedClose(LocalShift before, qint64 closeEntryId) {
    std::shared_ptr<const Clock> clock = m_clock;
    auto fn = [before = std::move(before), closeEntryId, clock](Db &db) {
        const int removed =
            db.exec(QStringLiteral("DELETE FROM sync_queue WHERE id = ? AND is_completed = 0"), {closeEntryId});
        // An entry already completed or gone means the close can no longer be withdrawn, so the
        // row is not touched.
        if (removed == 0) return false;
        upsertIn(db, before, clock.get());
        return true;
    };
    co_return co_await m_db->transaction(std::move(fn));
}

// An SQL condition for queries that name sync_queue as q and bind the shift's local id as
// parameter 1; the numbered ?1 lets one bound value serve all four places. A sale is matched by
// either of its ids. An outflow without a shift counts when it has the shift's location and is
// dated no earlier than the day before the opening: opened on the 10th, it takes the 9th onward.
// The spare day allows for an opening stored in UTC, which can be a day ahead of the local date.
QString ShiftDao::unsentRecordCondition() {
    return QStringLiteral(
        "q.is_completed = 0 AND ("
        "(q.entity_type = 'sale' AND EXISTS (SELECT 1 FROM sales s WHERE "
        "(s.local_id = q.entity_local_id OR s.id = q.entity_local_id) AND s.shift_id = ?1)) "
        "OR (q.entity_type = 'sale_return' AND EXISTS (SELECT 1 FROM sale_returns_summary_cache r "
        "WHERE r.id = q.entity_local_id AND r.shift_id = ?1)) "
        "OR (q.entity_type = 'cash_outflow' AND EXISTS (SELECT 1 FROM cash_outflows_cache c "
        "WHERE c.id = q.entity_local_id AND (c.shift_id = ?1 "
        "OR (COALESCE(c.shift_id, '') = '' AND EXISTS (SELECT 1 FROM shifts sh WHERE "
        "sh.local_id = ?1 AND CAST(c.location_id AS INTEGER) = sh.location_id AND "
        "c.date >= date(substr(sh.opened_at, 1, 10), '-1 day')))))))");
}

// Lists the shift's unsent sales, returns and outflows in queue order. A blank id gives an empty
// list without a query.
QCoro::Task<QList<ShiftUnsentRecord>> ShiftDao::unsentRecordsOfShift(QString shiftLocalId) {
    const QString shift = shiftLocalId.trimmed();
    if (shift.isEmpty()) co_return QList<ShiftUnsentRecord>{};
    auto read = [shift](Db &db) {
        // The amount comes from a different table for each type. The ELSE branch can stand for
        // outflows because the condition lets through only the three types.
        const SqlRows rows = db.query(
            QStringLiteral(
                "SELECT q.id, q.entity_type, q.entity_local_id, q.blocked, q.attempts, q.last_error, "
                "CASE q.entity_type "
                "WHEN 'sale' THEN (SELECT s.total FROM sales s WHERE s.local_id = q.entity_local_id OR "
                "s.id = q.entity_local_id LIMIT 1) "
                "WHEN 'sale_return' THEN (SELECT json_extract(r.summary_json, '$.totalAmount') FROM "
                "sale_returns_summary_cache r WHERE r.id = q.entity_local_id LIMIT 1) "
                "ELSE (SELECT c.amount FROM cash_outflows_cache c WHERE c.id = q.entity_local_id LIMIT 1) END AS amount "
                "FROM sync_queue q WHERE ") +
                unsentRecordCondition() + QStringLiteral(" ORDER BY q.id"),
            {shift});
        QList<ShiftUnsentRecord> records;
        for (const SqlRow &row : rows) {
            ShiftUnsentRecord record;
            record.entryId = sqlrow::int64(row, "id");
            record.entityType = row.value(QStringLiteral("entity_type")).toString();
            record.entityLocalId = row.value(QStringLiteral("entity_local_id")).toString();
            record.blocked = row.value(QStringLiteral("blocked")).toInt() != 0;
            // Blocked and failed exclude each other: a blocked entry is not reported as failed,
            // however many attempts it has used.
            record.failed = !record.blocked && row.value(QStringLiteral("attempts")).toInt() >= SyncQueueDao::kMaxAttempts;
            const QVariant error = row.value(QStringLiteral("last_error"));
            if (!error.isNull() && !error.toString().trimmed().isEmpty()) record.lastError = error.toString().trimmed();
            const QVariant amount = row.value(QStringLiteral("amount"));
            bool readable = false;
            const double value = amount.toDouble(&readable);
            // A missing, non-numeric or non-finite amount stays unset, so that it is not mistaken
            // for a real amount of zero.
            if (!amount.isNull() && readable && std::isfinite(value)) record.amount = value;
            records.append(record);
        }
        return records;
    };
    co_return co_await m_db->run(std::move(read));
}

// Changes only a row still open. A shift already closed here keeps its pending_sync, which may
// stand for a close not yet sent. The closing time and totals are not filled in.
QCoro::Task<> ShiftDao::markClosedRemotely(QString localId) {
    const QString now = shiftUtcText(m_clock->nowUtc());
    auto fn = [localId, now](Db &db) {
        db.exec(QStringLiteral("UPDATE shifts SET status = 'closed', pending_sync = 0, updated_at = ? "
                               "WHERE local_id = ? AND status = 'open'"),
                {now, localId});
    };
    co_await m_db->run(std::move(fn));
}

// Refreshes the running figures of an open shift; once it is closed the condition matches nothing
// and the figures of the close stand.
QCoro::Task<> ShiftDao::updateTotals(QString localId, double totalSales, double totalReturns, double totalOutflows,
                                     double expectedCash) {
    const QString now = shiftUtcText(m_clock->nowUtc());
    auto fn = [=](Db &db) {
        db.exec(QStringLiteral("UPDATE shifts SET total_sales = ?, total_returns = ?, total_outflows = ?, "
                               "expected_cash = ?, updated_at = ? WHERE local_id = ? AND status = 'open'"),
                {totalSales, totalReturns, totalOutflows, expectedCash, now, localId});
    };
    co_await m_db->run(std::move(fn));
}

// Hides the shift from the active and history queries without deleting it, so records that point
// to it still find their row. A later full update in markAsSyncedIn clears the mark.
QCoro::Task<> ShiftDao::markAsSuperseded(QString localId) {
    const QString now = shiftUtcText(m_clock->nowUtc());
    auto fn = [localId, now](Db &db) {
        db.exec(QStringLiteral("UPDATE shifts SET pending_sync = 0, conflict_state = 'superseded', updated_at = ? "
                               "WHERE local_id = ?"),
                {now, localId});
    };
    co_await m_db->run(std::move(fn));
}

// Deletes the shift row alone; queue entries, summaries and records carrying its local id are not
// changed by this statement.
QCoro::Task<> ShiftDao::deleteByLocalId(QString localId) {
    auto fn = [localId](Db &db) { db.exec(QStringLiteral("DELETE FROM shifts WHERE local_id = ?"), {localId}); };
    co_await m_db->run(std::move(fn));
}
