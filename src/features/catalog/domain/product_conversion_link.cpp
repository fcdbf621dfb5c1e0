/*
 * Builds a ProductConversionLink from one server object and never rejects an unreadable id or
 * quantity: the product id is left empty and the quantity 0, so either value can mean that the
 * field gave no number.
 */
#include "features/catalog/domain/product_conversion_link.h"

#include "core/utils/json_fields.h"
#include "features/inventory/domain/inventory_lot.h"

ProductConversionLink ProductConversionLink::fromServerJson(const QJsonObject &json) {
    const auto at = [&json](const char *k) { return json.value(QLatin1String(k)); };
    // Passing the id through an integer gives one spelling: 12 and "12" both end as "12", so links
    // compare equal whichever form the server used.
    const auto idText = [](const QJsonValue &v) {
        const auto n = jsonf::lenientInteger(v);
        return n ? QString::number(*n) : QString();
    };
    ProductConversionLink l;
    l.serverId = jsonf::lenientInteger(at("id"));
    if (l.serverId) l.localId = InventoryLotLocalIds::forServerId(*l.serverId);
    else l.localId = jsonf::tryString(at("localId")).value_or(QString());
    l.organizationId = jsonf::lenientInteger(at("organizationId"));
    l.fromProductId = idText(at("fromProductId"));
    l.toProductId = idText(at("toProductId"));
    l.fromQuantity = jsonf::lenientDouble(at("fromQuantity")).value_or(0);
    l.toQuantity = jsonf::lenientDouble(at("toQuantity")).value_or(0);
    l.isBidirectional = jsonf::flag(at("isBidirectional"), QStringLiteral("isBidirectional")).value_or(false);
    l.autoApplyOnSale = jsonf::flag(at("autoApplyOnSale"), QStringLiteral("autoApplyOnSale")).value_or(false);
    l.isActive = jsonf::flag(at("isActive"), QStringLiteral("isActive")).value_or(true);
    l.createdAt = jsonf::tryDate(at("createdAt"));
    l.updatedAt = jsonf::tryDate(at("modifiedAt"));
    // The modification date under "modifiedAt" wins; "updatedAt" only fills in when that gave no
    // date.
    if (!l.updatedAt) l.updatedAt = jsonf::tryDate(at("updatedAt"));
    return l;
}
