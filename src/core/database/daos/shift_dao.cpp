#include "core/database/daos/shift_dao.h"

#include "core/utils/iso_time.h"

namespace {

const char *const kNoConflict = "(conflict_state IS NULL OR conflict_state = '')";

QString utcText(const QDateTime &time) { return isotime::format(time.toUTC()); }

std::optional<LocalShift> firstShift(Db &db, const QString &sql, SqlParams params) {
    const auto row = db.queryOne(sql, params);
    if (!row) return std::nullopt;
    return LocalShift::fromRow(*row);
}

void upsertIn(Db &db, const LocalShift &shift, const Clock *clock) {
    const SqlRow row = shift.toRow(clock);
    const QStringList &columns = LocalShift::columns();
    QList<SqlValue> values;
    values.reserve(columns.size());
    for (const QString &column : columns) values << SqlValue::fromVariant(row.value(column));
    const QString placeholders = QStringLiteral("?, ").repeated(columns.size() - 1) + QStringLiteral("?");
    db.exec(QStringLiteral("INSERT OR REPLACE INTO shifts (%1) VALUES (%2)")
                .arg(columns.join(QStringLiteral(", ")), placeholders),
            values);
}

}  // namespace

ShiftDao::ShiftDao(std::shared_ptr<AppDatabase> database, std::shared_ptr<const Clock> clock)
    : m_db(std::move(database)), m_clock(std::move(clock)) {}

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

QCoro::Task<> ShiftDao::upsert(LocalShift shift) {
    std::shared_ptr<const Clock> clock = m_clock;
    auto fn = [shift = std::move(shift), clock](Db &db) { upsertIn(db, shift, clock.get()); };
    co_await m_db->run(std::move(fn));
}

QCoro::Task<LocalShift> ShiftDao::hydrateFromServer(Shift shift) {
    std::shared_ptr<const Clock> clock = m_clock;
    // The look-up and the write are one closure, so nothing slips in between.
    auto fn = [shift = std::move(shift), clock](Db &db) {
        const auto existing =
            firstShift(db, QStringLiteral("SELECT * FROM shifts WHERE server_id = ? LIMIT 1"), {shift.id});
        const QString localId = existing ? existing->localId : QStringLiteral("srv-%1").arg(shift.id);
        LocalShift row = LocalShift::fromServerShift(shift, localId, clock.get());
        LocalShift::Changes changes;
        changes.createdAt = existing && existing->createdAt ? *existing->createdAt : clock->nowUtc();
        row = row.copyWith(changes, clock.get());
        upsertIn(db, row, clock.get());
        return row;
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<> ShiftDao::markAsSynced(QString localId, Shift s) {
    const QString now = utcText(m_clock->nowUtc());
    auto fn = [localId, s = std::move(s), now](Db &db) {
        db.exec(QStringLiteral(
                    "UPDATE shifts SET server_id = ?, organization_id = ?, location_id = ?, location_name = ?, "
                    "opened_by_user_id = ?, opened_by_name = ?, opened_at = ?, opening_cash = ?, pending_sync = 0, "
                    "conflict_state = NULL, status = ?, notes = ?, closed_at = ?, closed_by_user_id = ?, "
                    "closed_by_name = ?, actual_cash = ?, total_sales = ?, total_returns = ?, total_outflows = ?, "
                    "expected_cash = ?, difference = ?, daily_summary_id = ?, updated_at = ? WHERE local_id = ?"),
                QList<SqlValue>{s.id, s.organizationId, s.locationId, s.locationName, s.openedByUserId, s.openedByName,
                                utcText(s.openedAt), s.openingCash, shiftStatusName(s.status), s.notes,
                                s.closedAt ? SqlValue(utcText(*s.closedAt)) : SqlValue(), s.closedByUserId,
                                s.closedByName, s.actualCash, s.totalSales, s.totalReturns, s.totalOutflows,
                                s.expectedCash, s.difference, s.dailySummaryId, now, localId});
    };
    co_await m_db->run(std::move(fn));
}

QCoro::Task<> ShiftDao::markAsSuperseded(QString localId) {
    const QString now = utcText(m_clock->nowUtc());
    auto fn = [localId, now](Db &db) {
        db.exec(QStringLiteral("UPDATE shifts SET pending_sync = 0, conflict_state = 'superseded', updated_at = ? "
                               "WHERE local_id = ?"),
                {now, localId});
    };
    co_await m_db->run(std::move(fn));
}

QCoro::Task<> ShiftDao::deleteByLocalId(QString localId) {
    auto fn = [localId](Db &db) { db.exec(QStringLiteral("DELETE FROM shifts WHERE local_id = ?"), {localId}); };
    co_await m_db->run(std::move(fn));
}
