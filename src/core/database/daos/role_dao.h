#pragma once
// Owner of the table "roles", which is created with every tenant file and otherwise left alone.
#include "core/database/daos/dao_base.h"

class RoleDao : public DaoBase {
public:
    explicit RoleDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}
};
