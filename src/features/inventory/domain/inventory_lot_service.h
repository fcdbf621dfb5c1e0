#pragma once
#include <memory>

// Lot bookkeeping of stock. Built after the three lot data-access objects; it holds nothing and
// has no operations.
class InventoryLotService {
public:
    InventoryLotService() = default;
    virtual ~InventoryLotService() = default;
};
