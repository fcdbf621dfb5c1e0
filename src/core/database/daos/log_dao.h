#pragma once
// Owner of the table "logs", which is created with every tenant file and otherwise left alone.
#include "core/database/daos/dao_base.h"

class LogDao : public DaoBase {
public:
    explicit LogDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}
};
