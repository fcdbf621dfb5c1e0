#pragma once
// What a record made on this device says of its making, read from its own row and its queue
// entry: every sending of one entry (the live one and each replay) carries the same, so the
// back office answers a replay from the record the first sending left.
#include "core/api/record_origin.h"
#include "core/database/app_database.h"
#include "core/utils/iso_time.h"

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QTimeZone>

#include <memory>

namespace recordorigin {

// The record's time, its shift on this device and that shift's server id, by entity type. A shift
// event is its own shift; its time is the opening's or the close's.
inline QString queryFor(const QString &entityType) {
    if (entityType == QLatin1String("sale"))
        return QStringLiteral("SELECT s.created_at AS at, NULL AS ms, s.shift_id AS shift, sh.server_id AS server FROM "
                              "sales s LEFT JOIN shifts sh ON sh.local_id = s.shift_id WHERE s.local_id = ?1 OR "
                              "s.id = ?1 LIMIT 1");
    if (entityType == QLatin1String("sale_return"))
        return QStringLiteral("SELECT NULL AS at, r.sort_ts AS ms, r.shift_id AS shift, sh.server_id AS server FROM "
                              "sale_returns_summary_cache r LEFT JOIN shifts sh ON sh.local_id = r.shift_id WHERE "
                              "r.id = ?1 LIMIT 1");
    if (entityType == QLatin1String("cash_outflow"))
        return QStringLiteral("SELECT c.created_at AS at, NULL AS ms, c.shift_id AS shift, sh.server_id AS server FROM "
                              "cash_outflows_cache c LEFT JOIN shifts sh ON sh.local_id = c.shift_id WHERE "
                              "c.id = ?1 LIMIT 1");
    // A conversion the till made at a sale opened the sack when it was recorded; it has no shift.
    if (entityType == QLatin1String("inventory_conversion"))
        return QStringLiteral("SELECT timestamp AS at, NULL AS ms, NULL AS shift, NULL AS server FROM "
                              "inventory_conversions WHERE local_id = ?1 LIMIT 1");
    if (entityType == QLatin1String("shift_open"))
        return QStringLiteral("SELECT opened_at AS at, NULL AS ms, local_id AS shift, server_id AS server FROM shifts "
                              "WHERE local_id = ?1 LIMIT 1");
    if (entityType == QLatin1String("shift_close"))
        return QStringLiteral("SELECT closed_at AS at, NULL AS ms, local_id AS shift, server_id AS server FROM shifts "
                              "WHERE local_id = ?1 LIMIT 1");
    return {};
}

}  // namespace recordorigin

// `rowId` is the record's own row (a withdrawal's local row; else the queued id). The shift is
// named only for a sale, a return or a withdrawal, and only when known: the server's id of its
// shift, or none for a record made outside every shift. The maker is whoever queued the entry.
// Read once and kept in the entry's payload ("_origin"): the row's time and shift may later take
// the server's values, and a replay under the same key must be the same request. `entryId` 0 or
// less: the pending entry of that type and id.
inline QCoro::Task<RecordOrigin> fixedRecordOrigin(std::shared_ptr<AppDatabase> database, qint64 entryId,
                                                   QString entityType, QString entityLocalId, QString rowId) {
    const QString query = recordorigin::queryFor(entityType);
    const bool shiftEvent = entityType.startsWith(QLatin1String("shift_"));
    auto read = [query, entryId, entityType, localId = entityLocalId.trimmed(), rowId = rowId.trimmed(),
                 shiftEvent](Db &db) {
        RecordOrigin origin;
        const std::optional<SqlRow> entry =
            entryId > 0 ? db.queryOne(QStringLiteral("SELECT id, user_id, payload_json FROM sync_queue WHERE id = ?"),
                                      {entryId})
                        : db.queryOne(QStringLiteral("SELECT id, user_id, payload_json FROM sync_queue WHERE "
                                                     "entity_type = ? AND entity_local_id = ? AND is_completed = 0 "
                                                     "ORDER BY id LIMIT 1"),
                                      {entityType, localId});
        QJsonObject payload;
        if (entry) {
            payload = QJsonDocument::fromJson(entry->value(QStringLiteral("payload_json")).toString().toUtf8()).object();
            const QJsonValue kept = payload.value(QStringLiteral("_origin"));
            if (kept.isObject()) return RecordOrigin::fromJson(kept.toObject());
            const QString maker = entry->value(QStringLiteral("user_id")).toString().trimmed();
            if (!maker.isEmpty()) origin.madeByUserId = maker;
        }
        if (!query.isEmpty()) {
            if (const std::optional<SqlRow> row = db.queryOne(query, {rowId})) {
                const QVariant ms = row->value(QStringLiteral("ms"));
                if (!ms.isNull() && ms.toLongLong() > 0)
                    origin.recordedAt = QDateTime::fromMSecsSinceEpoch(ms.toLongLong(), QTimeZone::utc());
                else if (const auto at = isotime::parseLenient(row->value(QStringLiteral("at")).toString()))
                    origin.recordedAt = *at;
                const QString shift = row->value(QStringLiteral("shift")).toString().trimmed();
                const QVariant server = row->value(QStringLiteral("server"));
                if (!shiftEvent && shift.isEmpty()) {
                    origin.shiftKnown = true;  // made outside every shift
                } else if (!shiftEvent && !server.isNull()) {
                    origin.shiftKnown = true;
                    origin.shiftId = server.toLongLong();
                }
            }
        }
        if (entry) {
            payload.insert(QStringLiteral("_origin"), origin.toJson());
            db.exec(QStringLiteral("UPDATE sync_queue SET payload_json = ? WHERE id = ?"),
                    {QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)),
                     entry->value(QStringLiteral("id"))});
        }
        return origin;
    };
    co_return co_await database->transaction(std::move(read));
}
