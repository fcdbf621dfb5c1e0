#pragma once
// Stock per product and store ("inventory_items"), as row maps.
#include "core/database/daos/dao_base.h"

class InventoryItemDao : public DaoBase {
public:
    explicit InventoryItemDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}
};
