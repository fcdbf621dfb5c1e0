#pragma once
// Owner of the table "suppliers", which is created with every tenant file and otherwise left alone.
#include "core/database/daos/dao_base.h"

class SupplierDao : public DaoBase {
public:
    explicit SupplierDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}
};
