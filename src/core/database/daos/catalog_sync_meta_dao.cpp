/*
 * Stores a formatted time under an entity type and hands it back as text, without parsing it
 * again.
 */
#include "core/database/daos/catalog_sync_meta_dao.h"

#include "core/utils/iso_time.h"

QCoro::Task<> CatalogSyncMetaDao::setLastSyncedAt(QString entityType, QDateTime time) {
    // Formatted once, before the closure is built, so the closure carries plain text.
    const QString at = isotime::format(time);
    auto fn = [entityType, at](Db &db) {
        db.exec(QStringLiteral("INSERT OR REPLACE INTO catalog_sync_meta (entity_type, last_synced_at) VALUES (?, ?)"),
                {entityType, at});
    };
    co_await m_db->run(std::move(fn));
}

QCoro::Task<std::optional<QString>> CatalogSyncMetaDao::getLastSyncedAt(QString entityType) {
    auto fn = [entityType](Db &db) -> std::optional<QString> {
        const QVariant value =
            db.scalar(QStringLiteral("SELECT last_synced_at FROM catalog_sync_meta WHERE entity_type = ?"), {entityType});
        // A missing row and a row with a NULL time both give nullopt, so callers cannot tell them
        // apart.
        if (!value.isValid() || value.isNull()) return std::nullopt;
        return value.toString();
    };
    co_return co_await m_db->run(std::move(fn));
}
