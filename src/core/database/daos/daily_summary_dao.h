#pragma once
// Daily cash reconciliations, server copies and local drafts ("daily_summaries"), as row maps.
#include "core/database/daos/dao_base.h"

class DailySummaryDao : public DaoBase {
public:
    explicit DailySummaryDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}
};
