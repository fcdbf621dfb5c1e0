#include "features/inventory/domain/inventory_conversion.h"

QString inventoryConversionTriggerName(InventoryConversionTrigger trigger) {
    return trigger == InventoryConversionTrigger::autoOnSale ? QStringLiteral("AutoOnSale") : QStringLiteral("Manual");
}

QString inventoryConversionStatusName(InventoryConversionStatus status) {
    return status == InventoryConversionStatus::reverted ? QStringLiteral("Reverted") : QStringLiteral("Completed");
}
