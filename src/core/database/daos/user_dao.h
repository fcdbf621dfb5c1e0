#pragma once
// Owner of the table "managed_users", which is created with every tenant file and otherwise left alone.
#include "core/database/daos/dao_base.h"

class UserDao : public DaoBase {
public:
    explicit UserDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}
};
