#pragma once
// Owner of the table "inventory_movement_lot_consumptions", which is created with every tenant file and otherwise left alone.
#include "core/database/daos/dao_base.h"

class InventoryMovementLotConsumptionDao : public DaoBase {
public:
    explicit InventoryMovementLotConsumptionDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}
};
