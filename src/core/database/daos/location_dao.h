#pragma once
// The organisation's stores ("locations"). The opening hours are not stored.
#include "core/database/daos/dao_base.h"
#include "features/catalog/domain/location.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class LocationDao : public DaoBase {
public:
    explicit LocationDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}

    QCoro::Task<QList<Location>> getAll();
    QCoro::Task<std::optional<Location>> getById(QString id);
    static std::optional<Location> getByIdIn(Db &db, const QString &id);
    // Writes the stores in one transaction; a store without its own photo path keeps the stored
    // one, whatever its photo URL (the photo cache clears stale paths itself).
    QCoro::Task<> upsertAll(QList<Location> locations);
    QCoro::Task<> deleteExceptIds(QSet<QString> ids);
    // The stored photo path trimmed; nothing when there is no row or the path is blank.
    QCoro::Task<std::optional<QString>> getPhotoLocalPath(QString id);
    // Sets (or with nothing, clears) the photo path of an existing store.
    QCoro::Task<> setPhotoLocalPath(QString id, std::optional<QString> path);
};
