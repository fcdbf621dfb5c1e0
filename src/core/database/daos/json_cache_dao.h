#pragma once
// Key-value caches of JSON documents: "settings_cache" and "dashboard_cache". Each entry carries
// the device-local time it was written.
#include "core/database/daos/dao_base.h"
#include "core/utils/clock.h"

#include <QDateTime>
#include <QString>

#include <optional>

struct JsonCacheEntry {
    QString dataJson;
    std::optional<QDateTime> cachedAt;
};

class JsonCacheDao : public DaoBase {
public:
    // The stored JSON text of the key, or nothing.
    QCoro::Task<std::optional<QString>> get(QString key);
    // The stored JSON text with its time, or nothing.
    QCoro::Task<std::optional<JsonCacheEntry>> getEntry(QString key);
    // Replaces the entry, stamped with the current local time.
    QCoro::Task<> put(QString key, QString json);

protected:
    JsonCacheDao(std::shared_ptr<AppDatabase> db, const char *table, std::shared_ptr<Clock> clock);
    QCoro::Task<> removeKey(QString key);

private:
    const char *m_table;
    std::shared_ptr<Clock> m_clock;
};
