/*
 * Gives the conversion enums their stored names and decides whether a conversion may be recorded.
 * The check stops at the first objection: the product pair first, then the source quantity, then
 * the target one, so a caller gets one sentence at a time.
 */
#include "features/inventory/domain/inventory_conversion.h"

#include "core/utils/amount_input.h"
#include "core/utils/money.h"

#include <cmath>

QString inventoryConversionTriggerName(InventoryConversionTrigger trigger) {
    return trigger == InventoryConversionTrigger::autoOnSale ? QStringLiteral("AutoOnSale") : QStringLiteral("Manual");
}

QString inventoryConversionStatusName(InventoryConversionStatus status) {
    return status == InventoryConversionStatus::reverted ? QStringLiteral("Reverted") : QStringLiteral("Completed");
}

std::optional<QString> inventoryConversionRefusal(const QString &fromProductId, double fromQuantity,
                                                  const QString &toProductId, double toQuantity) {
    if (fromProductId.trimmed() == toProductId.trimmed())
        return QStringLiteral("Un producto no se convierte en sí mismo: elige otro producto de destino.");
    for (const auto &[side, quantity] : {std::pair{QStringLiteral("origen"), fromQuantity},
                                         std::pair{QStringLiteral("destino"), toQuantity}}) {
        // A NaN fails every comparison, so it would slip past the two limits below if it were not
        // stopped here; infinity is turned away here too.
        if (!std::isfinite(quantity) || !(quantity > 0))
            return QStringLiteral("La cantidad de %1 debe ser mayor que cero.").arg(side);
        if (quantity > amount_input::kMaxQuantity)
            return QStringLiteral("La cantidad de %1 supera el máximo permitido (1.000.000.000).").arg(side);
        // The 1e-12 absorbs binary rounding: a quantity 1e-13 under the tolerance still passes,
        // one 1e-11 under it is refused.
        if (quantity + 1e-12 < money::kQuantityTolerance)
            return QStringLiteral("La cantidad de %1 es menor que la unidad más pequeña del inventario (0,0001).")
                .arg(side);
    }
    return std::nullopt;
}
