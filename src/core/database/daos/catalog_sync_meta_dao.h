#pragma once
// Time of the last catalogue download per entity type ("catalog_sync_meta").
#include "core/database/daos/dao_base.h"

#include <QDateTime>
#include <QString>

class CatalogSyncMetaDao : public DaoBase {
public:
    explicit CatalogSyncMetaDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}

    QCoro::Task<> setLastSyncedAt(QString entityType, QDateTime time);
};
