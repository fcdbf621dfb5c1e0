#include "core/database/daos/catalog_sync_meta_dao.h"

#include "core/utils/iso_time.h"

QCoro::Task<> CatalogSyncMetaDao::setLastSyncedAt(QString entityType, QDateTime time) {
    const QString at = isotime::format(time);
    auto fn = [entityType, at](Db &db) {
        db.exec(QStringLiteral("INSERT OR REPLACE INTO catalog_sync_meta (entity_type, last_synced_at) VALUES (?, ?)"),
                {entityType, at});
    };
    co_await m_db->run(std::move(fn));
}
