/*
 * Converts a movement request to JSON and back. The same form is posted to the server and stored
 * in the sync queue, so fromJson must keep reading what toJson wrote into entries still waiting. A
 * missing product, location or quantity throws, while the other fields fall back to a default or
 * stay unset.
 */
#include "features/inventory_movements/domain/create_inventory_movement_request.h"

#include "core/api/record_origin.h"
#include "core/utils/json_fields.h"

namespace {

qint64 requiredInteger(const QJsonObject &json, const char *key) {
    const auto value = jsonf::integer(json.value(QLatin1String(key)), QString::fromLatin1(key));
    // Throwing keeps a missing id from turning into 0 and pointing at a wrong record; the message
    // names the key.
    if (!value) throw JsonFormatError(QStringLiteral("Formato inválido: falta \"%1\"").arg(QLatin1String(key)).toStdString());
    return *value;
}

}  // namespace

QJsonObject CreateInventoryMovementRequest::toJson() const {
    QJsonObject json{
        {QStringLiteral("productId"), productId},
        {QStringLiteral("locationId"), locationId},
        {QStringLiteral("type"), InventoryMovementTypeX::requestCode(type)},
        {QStringLiteral("quantity"), quantity},
        {QStringLiteral("reason"), InventoryMovementCauseX::apiValue(reason)},
    };
    // A blank reference is left out of the JSON, and " F-12 " is written as "F-12".
    const QString reference = referenceDocument.value_or(QString()).trimmed();
    if (!reference.isEmpty()) json.insert(QStringLiteral("referenceDocument"), reference);
    if (supplierContactId) json.insert(QStringLiteral("supplierContactId"), *supplierContactId);
    // RecordOrigin both writes and reads the recorded time, so its key and format stay the same in
    // the two directions.
    RecordOrigin origin;
    origin.recordedAt = recordedAt;
    origin.writeTo(json);
    return json;
}

CreateInventoryMovementRequest CreateInventoryMovementRequest::fromJson(const QJsonObject &json) {
    CreateInventoryMovementRequest request;
    request.productId = requiredInteger(json, "productId");
    request.locationId = requiredInteger(json, "locationId");
    // toJson writes the type with requestCode, so fromApi has to understand those codes for a
    // queued entry to keep its type.
    request.type = InventoryMovementTypeX::fromApi(json.value(QLatin1String("type")));
    const auto quantity = jsonf::number(json.value(QLatin1String("quantity")), QStringLiteral("quantity"));
    if (!quantity) throw JsonFormatError("Formato inválido: falta \"quantity\"");
    request.quantity = *quantity;
    // A reason that fromApi does not recognise becomes a correction instead of making the entry
    // unreadable.
    request.reason = InventoryMovementCauseX::fromApi(json.value(QLatin1String("reason")))
                         .value_or(InventoryMovementCause::correction);
    request.referenceDocument = jsonf::optTextForm(json.value(QLatin1String("referenceDocument")));
    const QJsonValue supplier = json.value(QLatin1String("supplierContactId"));
    // Only a JSON number is read; null or text leaves the supplier unset without an error, unlike
    // the required ids.
    if (supplier.isDouble()) request.supplierContactId = jsonf::integer(supplier, QStringLiteral("supplierContactId"));
    request.recordedAt = RecordOrigin::fromJson(json).recordedAt;
    return request;
}
