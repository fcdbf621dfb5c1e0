#pragma once
// JSON documents cached by key in "settings_cache" (user profile, subscription, grouped settings,
// sale rebuild events).
#include "core/database/daos/json_cache_dao.h"

class SettingsCacheDao : public JsonCacheDao {
public:
    explicit SettingsCacheDao(std::shared_ptr<AppDatabase> db,
                              std::shared_ptr<Clock> clock = std::make_shared<SystemClock>())
        : JsonCacheDao(std::move(db), "settings_cache", std::move(clock)) {}

    // The back office's business-day offset as it last named it (seconds east of UTC, as text).
    static inline const QString kBusinessDayOffsetKey = QStringLiteral("business_day_offset_seconds");

    QCoro::Task<> deleteKey(QString key) { return removeKey(std::move(key)); }
};
