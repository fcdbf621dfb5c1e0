/*
 * Builds a lot from one server JSON object, filling gaps with defaults so that an incomplete
 * record still gives a usable lot. The server id has to be read before the local key, which is
 * derived from it.
 */
#include "features/inventory/domain/inventory_lot.h"

#include "core/utils/clock.h"
#include "core/utils/json_fields.h"

namespace {
// Gives Undefined unless the key holds an object, so decimalId can treat a missing nested record
// like a missing id.
QJsonValue nestedId(const QJsonObject &json, const char *key) {
    const QJsonValue v = json.value(QLatin1String(key));
    return v.isObject() ? v.toObject().value(QLatin1String("id")) : QJsonValue(QJsonValue::Undefined);
}

// The flat field wins over the nested one. With no "productId" and a "product" object whose id is
// 42, the result is "42"; with neither readable it is an empty string.
QString decimalId(const QJsonValue &direct, const QJsonValue &fallback) {
    auto n = jsonf::lenientInteger(direct);
    if (!n) n = jsonf::lenientInteger(fallback);
    return n ? QString::number(*n) : QString(QLatin1String(""));
}
}  // namespace

InventoryLot InventoryLot::fromServerJson(const QJsonObject &json, const Clock *clock) {
    const auto at = [&json](const char *k) { return json.value(QLatin1String(k)); };
    InventoryLot lot;
    lot.productId = decimalId(at("productId"), nestedId(json, "product"));
    lot.locationId = decimalId(at("locationId"), nestedId(json, "location"));
    lot.serverId = jsonf::lenientInteger(at("id"));
    // A server id of 7 gives "srv:7", and a "localId" in the JSON is then ignored.
    lot.localId = lot.serverId ? InventoryLotLocalIds::forServerId(*lot.serverId)
                               : jsonf::tryString(at("localId")).value_or(QString(QLatin1String("")));
    lot.organizationId = jsonf::lenientInteger(at("organizationId"));
    const auto received = jsonf::tryDate(at("receivedAt"));
    lot.receivedAt = received ? *received : (clock ? clock->nowUtc() : QDateTime::currentDateTimeUtc());
    lot.originalQuantity = jsonf::lenientDouble(at("originalQuantity")).value_or(0);
    lot.remainingQuantity = jsonf::lenientDouble(at("remainingQuantity")).value_or(0);
    lot.unitCost = jsonf::lenientDouble(at("unitCost")).value_or(0);
    lot.additionalLotCosts = jsonf::lenientDouble(at("additionalLotCosts")).value_or(0);
    lot.isActive = jsonf::flag(at("isActive"), QStringLiteral("isActive")).value_or(true);
    lot.notes = jsonf::tryString(at("notes"));
    lot.sourceMovementId = jsonf::tryString(at("sourceMovementId"));
    lot.createdAt = jsonf::tryDate(at("createdAt"));
    // "modifiedAt" takes precedence; "updatedAt" is tried when the first gives no date.
    lot.updatedAt = jsonf::tryDate(at("modifiedAt"));
    if (!lot.updatedAt) lot.updatedAt = jsonf::tryDate(at("updatedAt"));
    return lot;
}
