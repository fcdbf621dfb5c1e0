#pragma once
// Product conversions made on this device ("inventory_conversions").
#include "core/database/daos/dao_base.h"

class InventoryConversionDao : public DaoBase {
public:
    explicit InventoryConversionDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}
};
