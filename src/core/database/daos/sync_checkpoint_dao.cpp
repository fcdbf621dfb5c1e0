/*
 * Keeps one row per pull stream in sync_checkpoints, with entity_type as the key. The two getters
 * each read one column of that row, and setLastSyncedAt writes the whole row in a single upsert.
 */
#include "core/database/daos/sync_checkpoint_dao.h"

SyncCheckpointDao::SyncCheckpointDao(std::shared_ptr<AppDatabase> database) : m_db(std::move(database)) {}

QCoro::Task<std::optional<QString>> SyncCheckpointDao::getLastSyncedAt(QString key) {
    auto fn = [key](Db &db) -> std::optional<QString> {
        const QVariant value =
            db.scalar(QStringLiteral("SELECT last_synced_at FROM sync_checkpoints WHERE entity_type = ?"), {key});
        // A null value becomes nullopt, so the caller sees "nothing recorded" instead of an empty
        // text.
        if (value.isNull()) return std::nullopt;
        return value.toString();
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<> SyncCheckpointDao::setLastSyncedAt(QString key, QDateTime time, bool fullPull,
                                                std::optional<QString> cursor) {
    const QString iso = time.toUTC().toString(Qt::ISODateWithMs);
    // The full-pull time is the same instant as the sync time, or NULL for a partial pull. NULL
    // makes the COALESCE below keep the stored value: a full pull at 08:00 and a partial one at
    // 09:00 leave last_synced_at at 09:00 and last_full_pull_at at 08:00.
    const std::optional<QString> fullPullAt = fullPull ? std::optional<QString>(iso) : std::nullopt;
    auto fn = [key, iso, fullPullAt, cursor](Db &db) {
        db.exec(QStringLiteral(
                    "INSERT INTO sync_checkpoints (entity_type, last_synced_at, last_cursor, last_full_pull_at) "
                    "VALUES (?, ?, ?, ?) ON CONFLICT(entity_type) DO UPDATE SET "
                    "last_synced_at = excluded.last_synced_at, last_cursor = excluded.last_cursor, "
                    "last_full_pull_at = COALESCE(excluded.last_full_pull_at, sync_checkpoints.last_full_pull_at)"),
                {key, iso, cursor, fullPullAt});
    };
    co_await m_db->run(std::move(fn));
}

QCoro::Task<std::optional<QString>> SyncCheckpointDao::getLastCursor(QString key) {
    auto fn = [key](Db &db) -> std::optional<QString> {
        const QVariant value =
            db.scalar(QStringLiteral("SELECT last_cursor FROM sync_checkpoints WHERE entity_type = ?"), {key});
        if (value.isNull()) return std::nullopt;
        return value.toString();
    };
    co_return co_await m_db->run(std::move(fn));
}
