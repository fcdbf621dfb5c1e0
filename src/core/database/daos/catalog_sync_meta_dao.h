#pragma once
// Time of the last complete catalogue download per entity type ("catalog_sync_meta"): a list
// cut before its last page writes none, so its row also says that the list is whole.
#include "core/database/daos/dao_base.h"

#include <QDateTime>
#include <QString>

#include <optional>

class CatalogSyncMetaDao : public DaoBase {
public:
    explicit CatalogSyncMetaDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}

    QCoro::Task<> setLastSyncedAt(QString entityType, QDateTime time);
    // The stored time of the last complete download of that list, as stored; none before one.
    QCoro::Task<std::optional<QString>> getLastSyncedAt(QString entityType);
};
