#pragma once
// Stock movements written by offline sales ("inventory_movements"), as row maps.
#include "core/database/daos/dao_base.h"

class MovementDao : public DaoBase {
public:
    explicit MovementDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}
};
