#pragma once
// Owner of the table "sale_order_item_lot_consumptions", which is created with every tenant file and otherwise left alone.
#include "core/database/daos/dao_base.h"

class SaleOrderItemLotConsumptionDao : public DaoBase {
public:
    explicit SaleOrderItemLotConsumptionDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}
};
