/*
 * Keeps daily summaries as column-name maps and carries some of their figures over to the shifts
 * table. upsertAll is the main way in: it checks the column names, then writes each row and lets
 * followLateRecordsIn correct the matching closed shift within the same transaction. The remaining
 * writers change single columns of a stored row or delete it, and those ending in In run on a
 * connection the caller already holds.
 */
#include "core/database/daos/daily_summary_dao.h"

#include "core/database/daos/dao_rows.h"

// upsertAll checks its maps against this list, so a new table column must be added here before a
// map may carry it.
const QStringList DailySummaryDao::kColumns = {
    QStringLiteral("id"),           QStringLiteral("date"),          QStringLiteral("opening_cash"),
    QStringLiteral("actual_cash"),  QStringLiteral("expected_cash"), QStringLiteral("difference"),
    QStringLiteral("total_sales"),  QStringLiteral("total_returns"), QStringLiteral("total_expenses"),
    QStringLiteral("status"),       QStringLiteral("is_closed"),     QStringLiteral("notes"),
    QStringLiteral("inventory_items_json"), QStringLiteral("location_id"), QStringLiteral("pending_sync"),
    QStringLiteral("physical_count_sync_json"), QStringLiteral("period_start"), QStringLiteral("closed_at"),
    QStringLiteral("has_negative_stock_alert"), QStringLiteral("shift_id"), QStringLiteral("changed_after_close_at"),
    QStringLiteral("late_record_count")};

QCoro::Task<QList<QVariantMap>> DailySummaryDao::getAll() {
    auto fn = [](Db &db) { return db.query(QStringLiteral("SELECT * FROM daily_summaries ORDER BY date DESC")); };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<QList<QVariantMap>> DailySummaryDao::getByDatePrefix(QString prefix) {
    // An empty prefix has no last character to raise, so every summary is returned instead.
    if (prefix.isEmpty()) co_return co_await getAll();
    // Texts that begin with the prefix are exactly those from the prefix up to (not including) the
    // prefix with its last character raised by one.
    QString upper = prefix;
    // "2024-03" gives the range from "2024-03" up to "2024-04", which holds "2024-03-31".
    // "2024-09" ends at "2024-0:", as the colon follows 9 in character order.
    upper[upper.size() - 1] = QChar(upper.at(upper.size() - 1).unicode() + 1);
    auto fn = [prefix, upper](Db &db) {
        return db.query(QStringLiteral("SELECT * FROM daily_summaries WHERE date >= ? AND date < ? "
                                       "AND typeof(date) = 'text' ORDER BY date DESC"),
                        {prefix, upper});
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<> DailySummaryDao::upsertAll(QList<QVariantMap> rows) {
    // Runs before the closure takes `rows` over and before a transaction is opened.
    daorows::checkColumns("daily_summaries", kColumns, rows);
    auto fn = [rows = std::move(rows)](Db &db) {
        for (const QVariantMap &row : rows) {
            daorows::insertOrReplaceMap(db, "daily_summaries", row);
            // Follows in the same transaction, so a summary and its shift's figures cannot be
            // stored one without the other.
            followLateRecordsIn(db, row);
        }
    };
    co_await m_db->transaction(std::move(fn));
}

// The back office worked a closed shift's figures out again when a record of it arrived after its
// close; the shift's own row then says what its reconciliation says, so the history and the
// device's day figures read one amount, not the one of the close.
void DailySummaryDao::followLateRecordsIn(Db &db, const QVariantMap &row) {
    const QString changedAt = row.value(QStringLiteral("changed_after_close_at")).toString();
    const QString shiftId = row.value(QStringLiteral("shift_id")).toString();
    // Both values are needed: without a change time the figures of the close still stand, and
    // without a shift id there is no row to correct.
    if (changedAt.isEmpty() || shiftId.isEmpty()) return;
    // COALESCE keeps the shift's own figure wherever the summary has NULL. The summary's
    // total_expenses goes into the shift's total_outflows. shift_id may hold either the local or
    // the server id, hence it is bound twice, and the cast lets a numeric server_id 42 equal the
    // text "42". Shifts that are not closed are left untouched.
    db.exec(QStringLiteral("UPDATE shifts SET total_sales = COALESCE(?, total_sales), total_returns = COALESCE(?, total_returns), "
                           "total_outflows = COALESCE(?, total_outflows), expected_cash = COALESCE(?, expected_cash) "
                           "WHERE status = 'closed' AND (local_id = ? OR CAST(server_id AS TEXT) = ?)"),
            {SqlValue::fromVariant(row.value(QStringLiteral("total_sales"))),
             SqlValue::fromVariant(row.value(QStringLiteral("total_returns"))),
             SqlValue::fromVariant(row.value(QStringLiteral("total_expenses"))),
             SqlValue::fromVariant(row.value(QStringLiteral("expected_cash"))), shiftId, shiftId});
}

QCoro::Task<std::optional<QVariantMap>> DailySummaryDao::getById(QString id) {
    auto fn = [id](Db &db) { return db.queryOne(QStringLiteral("SELECT * FROM daily_summaries WHERE id = ?"), {id}); };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<> DailySummaryDao::deleteById(QString id) {
    auto fn = [id](Db &db) { db.exec(QStringLiteral("DELETE FROM daily_summaries WHERE id = ?"), {id}); };
    co_await m_db->run(std::move(fn));
}

void DailySummaryDao::updatePhysicalCountSyncJsonIn(Db &db, const QString &id, const QString &json) {
    // Touches this one column; pending_sync keeps its value, so the call does not queue the
    // summary by that flag.
    db.exec(QStringLiteral("UPDATE daily_summaries SET physical_count_sync_json = ? WHERE id = ?"),
            {daorows::text(json), id});
}

QCoro::Task<> DailySummaryDao::updatePhysicalCountSyncJson(QString id, QString json) {
    auto fn = [id, json](Db &db) { updatePhysicalCountSyncJsonIn(db, id, json); };
    co_await m_db->run(std::move(fn));
}

// Gives true when a summary was marked and false when the store has no open one.
QCoro::Task<bool> DailySummaryDao::markHasNegativeStockAlertForLocation(QString storeId) {
    auto fn = [storeId](Db &db) { return markHasNegativeStockAlertForLocationIn(db, storeId); };
    co_return co_await m_db->run(std::move(fn));
}

bool DailySummaryDao::markHasNegativeStockAlertForLocationIn(Db &db, const QString &storeId) {
    {
        // Picks the newest summary still open, by date and then by period_start where a day has
        // several. A NULL is_closed counts as open.
        const QVariant id = db.scalar(
            QStringLiteral("SELECT id FROM daily_summaries WHERE location_id = ? AND (is_closed IS NULL OR is_closed = 0) "
                           "ORDER BY date DESC, period_start DESC LIMIT 1"),
            {storeId});
        if (id.isNull()) return false;
        // pending_sync is raised together with the alert, so the row is also flagged as having a
        // change to send. The update goes by id, so older open summaries of the store keep their
        // state.
        return db.exec(QStringLiteral("UPDATE daily_summaries SET has_negative_stock_alert = 1, pending_sync = 1 "
                                      "WHERE id = ?"),
                       {SqlValue::fromVariant(id)}) > 0;
    }
}

// Derived from the shift's id alone, so the same shift gets the same summary id each time: " s1 "
// and "s1" both give "local:shift-close:s1". A repeated close therefore addresses one row, not a
// second.
QString DailySummaryDao::localIdForShiftClose(const QString &shiftLocalId) {
    return QStringLiteral("local:shift-close:") + shiftLocalId.trimmed();
}
