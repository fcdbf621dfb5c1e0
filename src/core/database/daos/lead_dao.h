#pragma once
// Owner of the table "leads", which is created with every tenant file and otherwise left alone.
#include "core/database/daos/dao_base.h"

class LeadDao : public DaoBase {
public:
    explicit LeadDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}
};
