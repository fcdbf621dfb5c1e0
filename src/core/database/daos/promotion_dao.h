#pragma once
// Owner of the table "promotions", which is created with every tenant file and otherwise left alone.
#include "core/database/daos/dao_base.h"

class PromotionDao : public DaoBase {
public:
    explicit PromotionDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}
};
