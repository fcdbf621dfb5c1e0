#pragma once
// Per pull stream, when it last ran (UTC ISO-8601 texts).
#include "core/database/app_database.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

class SyncCheckpointDao {
public:
    explicit SyncCheckpointDao(std::shared_ptr<AppDatabase> database);

    QCoro::Task<std::optional<QString>> getLastSyncedAt(QString key);
    // Upsert; the earlier full-pull time is kept unless this one is a full pull. The cursor is
    // replaced by the one given (NULL when none).
    QCoro::Task<> setLastSyncedAt(QString key, QDateTime time, bool fullPull = false,
                                  std::optional<QString> cursor = std::nullopt);
    QCoro::Task<std::optional<QString>> getLastCursor(QString key);

private:
    std::shared_ptr<AppDatabase> m_db;
};
