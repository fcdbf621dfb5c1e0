#pragma once
// Mirror of the server's received stock lots ("inventory_lots").
#include "core/database/daos/dao_base.h"

class InventoryLotDao : public DaoBase {
public:
    explicit InventoryLotDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}
};
