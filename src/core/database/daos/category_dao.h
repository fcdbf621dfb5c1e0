#pragma once
// Owner of the table "product_categories", which is created with every tenant file and otherwise left alone.
#include "core/database/daos/dao_base.h"

class CategoryDao : public DaoBase {
public:
    explicit CategoryDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}
};
