#pragma once
// Sale returns kept as JSON for offline lists ("sale_returns_summary_cache", "sale_returns_detail_cache").
#include "core/database/daos/dao_base.h"

class SaleReturnCacheDao : public DaoBase {
public:
    explicit SaleReturnCacheDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}
};
