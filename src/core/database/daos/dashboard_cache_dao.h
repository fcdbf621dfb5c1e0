#pragma once
// JSON documents cached by key in "dashboard_cache" (the payment-method lists).
#include "core/database/daos/json_cache_dao.h"

class DashboardCacheDao : public JsonCacheDao {
public:
    explicit DashboardCacheDao(std::shared_ptr<AppDatabase> db,
                               std::shared_ptr<Clock> clock = std::make_shared<SystemClock>())
        : JsonCacheDao(std::move(db), "dashboard_cache", std::move(clock)) {}
};
