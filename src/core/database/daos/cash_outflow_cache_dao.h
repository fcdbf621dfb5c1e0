#pragma once
// Till withdrawals kept for offline lists and sums ("cash_outflows_cache").
#include "core/database/daos/dao_base.h"

class CashOutflowCacheDao : public DaoBase {
public:
    explicit CashOutflowCacheDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}
};
