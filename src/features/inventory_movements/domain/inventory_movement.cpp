/*
 * Turns the two raw forms of a stock movement, a server JSON object and a row of the local table,
 * into an InventoryMovement, and gives types and causes their codes and Spanish labels. Both
 * readers pass their fields through small tolerant helpers, so an unreadable product or store id
 * becomes 0 and a missing text becomes none, while a row without its own id throws. The overloads
 * that read a type or a cause all end in the one taking optional text. The cause functions share
 * one table that must stay in enum order.
 */
#include "features/inventory_movements/domain/inventory_movement.h"

#include "core/utils/iso_time.h"
#include "core/utils/json_fields.h"
#include "shared/utils/formatters.h"

#include <QVariant>

#include <array>
#include <stdexcept>

namespace {

// Both texts are UTF-8 literals; the labels hold accented letters, so they are decoded with
// fromUtf8.
struct CauseText {
    InventoryMovementCause cause;
    const char *api;
    const char *label;
};

// apiValue and label index this table by the enum's numeric value, so the rows must follow the
// declaration order of InventoryMovementCause: customerReturn is 1 and must be row 1. A new cause
// needs its row at the matching position and a larger array size, or the lookups read the wrong
// row or run past the end.
const std::array<CauseText, 12> kCauses{{
    {InventoryMovementCause::purchase, "purchase", "Compra"},
    {InventoryMovementCause::customerReturn, "customer_return", "Devolución de cliente"},
    {InventoryMovementCause::transferIn, "transfer_in", "Transferencia recibida"},
    {InventoryMovementCause::initialStock, "initial_stock", "Stock inicial"},
    {InventoryMovementCause::sale, "sale", "Venta"},
    {InventoryMovementCause::damage, "damage", "Avería / merma"},
    {InventoryMovementCause::internalUse, "internal_use", "Uso interno"},
    {InventoryMovementCause::supplierReturn, "supplier_return", "Devolución a proveedor"},
    {InventoryMovementCause::transferOut, "transfer_out", "Transferencia enviada"},
    {InventoryMovementCause::expiration, "expiration", "Vencimiento"},
    {InventoryMovementCause::inventoryCount, "inventory_count", "Conteo de inventario"},
    {InventoryMovementCause::correction, "correction", "Corrección"},
}};

// A JSON number written without fraction or exponent (5, not 5.0).
bool isJsonInteger(const QJsonValue &value) {
    // isDouble is true for any JSON number; the variant's type tells whether it is held as a
    // 64-bit integer. Such a value can be read with toInteger, without a double, which cannot hold
    // every integer above 2^53.
    return value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong;
}

// An integer taken as it is; text parsed as a decimal integer; anything else 0.
qint64 wholeId(const QJsonValue &value) {
    // The text " 42 " gives 42; "42.5" and "abc" give 0, the same value an absent id has.
    if (jsonf::isNullish(value)) return 0;
    if (isJsonInteger(value)) return value.toInteger();
    if (!value.isString()) return 0;
    bool ok = false;
    const qint64 parsed = value.toString().trimmed().toLongLong(&ok, 10);
    return ok ? parsed : 0;
}

// Brings whole-number ids to one text form, so 15, "15" and " 015 " all become "15" and compare
// equal in InventoryMovement's operator==. Other text, such as a UUID, is kept as sent, without
// trimming; a missing id gives an empty string, not an error.
QString movementId(const QJsonValue &value) {
    if (jsonf::isNullish(value)) return QString();
    if (isJsonInteger(value)) return QString::number(value.toInteger());
    if (value.isString()) {
        bool ok = false;
        const qint64 parsed = value.toString().trimmed().toLongLong(&ok, 10);
        if (ok) return QString::number(parsed);
        return value.toString();
    }
    return jsonf::textForm(value);
}

// Text is not parsed: a stock sent as "12" gives none, and stockChange then falls back on the
// quantity of an adjustment. A stock of 0 stays a known figure.
std::optional<double> realOrNone(const QJsonValue &value) {
    if (!value.isDouble()) return std::nullopt;
    return value.toDouble();
}

// Goes through text so that integer and text columns read alike; NULL, "3.5" or a word gives 0.
qint64 columnId(const QVariant &value) {
    if (value.isNull()) return 0;
    bool ok = false;
    const qint64 parsed = value.toString().trimmed().toLongLong(&ok, 10);
    return ok ? parsed : 0;
}

// A column absent from the row arrives as an invalid QVariant and counts as NULL; an empty string
// stays a value.
std::optional<QString> columnText(const QVariant &value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    return value.toString();
}

}  // namespace

namespace InventoryMovementTypeX {

// The digits match requestCode, so a type kept as its word or as its code reads the same.
InventoryMovementType fromApi(const std::optional<QString> &text) {
    const QString word = text.value_or(QString()).trimmed().toLower();
    if (word == QLatin1String("exit") || word == QLatin1String("1")) return InventoryMovementType::exit;
    if (word == QLatin1String("adjustment") || word == QLatin1String("2")) return InventoryMovementType::adjustment;
    return InventoryMovementType::entry;
}

// The explicit optional picks the overload above; passing the plain text would call this one again
// without end.
InventoryMovementType fromApi(const QString &text) { return fromApi(std::optional<QString>(text)); }

InventoryMovementType fromApi(const QJsonValue &value) { return fromApi(jsonf::optTextForm(value)); }

// The enum position is the code sent, so reordering the values would change it.
int requestCode(InventoryMovementType type) { return static_cast<int>(type); }

QString label(InventoryMovementType type) {
    switch (type) {
    case InventoryMovementType::entry: return QStringLiteral("Entrada");
    case InventoryMovementType::exit: return QStringLiteral("Salida");
    case InventoryMovementType::adjustment: return QStringLiteral("Ajuste");
    }
    return QString();
}

}  // namespace InventoryMovementTypeX

namespace InventoryMovementCauseX {

std::optional<InventoryMovementCause> fromApi(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    QString word = text->trimmed().toLower();
    word.replace(QLatin1Char('-'), QLatin1Char('_'));
    if (word.isEmpty()) return std::nullopt;
    for (const CauseText &entry : kCauses)
        if (word == QLatin1String(entry.api)) return entry.cause;
    return std::nullopt;
}

std::optional<InventoryMovementCause> fromApi(const QString &text) { return fromApi(std::optional<QString>(text)); }

std::optional<InventoryMovementCause> fromApi(const QJsonValue &value) { return fromApi(jsonf::optTextForm(value)); }

QString apiValue(InventoryMovementCause cause) {
    return QString::fromUtf8(kCauses[static_cast<std::size_t>(cause)].api);
}

QString label(InventoryMovementCause cause) {
    return QString::fromUtf8(kCauses[static_cast<std::size_t>(cause)].label);
}

}  // namespace InventoryMovementCauseX

// An adjustment from 10 to 7 gives -3 whatever its quantity says; with either stock unknown, a
// quantity of -3 is returned as it is.
double InventoryMovement::stockChange() const {
    switch (type) {
    case InventoryMovementType::entry: return quantity;
    case InventoryMovementType::exit: return -quantity;
    case InventoryMovementType::adjustment: break;
    }
    if (previousStock && newStock) return *newStock - *previousStock;
    return quantity;
}

// changeSize strips an adjustment's own sign, so a change of -3 prints one minus sign and not two.
QString InventoryMovement::signedQuantityText() const {
    return (raisesStock() ? QStringLiteral("+") : QStringLiteral("\u2212")) + Formatters::quantity(changeSize());
}

InventoryMovement InventoryMovement::fromJson(const QJsonObject &json) {
    InventoryMovement m;
    m.id = movementId(jsonf::firstNonNull(json, {"id", "Id"}));
    m.productId = wholeId(jsonf::firstNonNull(json, {"productId", "ProductId"}));
    m.productName = jsonf::optTextForm(jsonf::firstNonNull(json, {"productName", "ProductName"})).value_or(QString());
    m.locationId = wholeId(jsonf::firstNonNull(json, {"locationId", "LocationId"}));
    m.locationName = jsonf::optTextForm(jsonf::firstNonNull(json, {"locationName", "LocationName"}));
    m.type = InventoryMovementTypeX::fromApi(jsonf::firstNonNull(json, {"type", "Type"}));
    m.cause = InventoryMovementCauseX::fromApi(jsonf::firstNonNull(json, {"cause", "Cause", "reason", "Reason"}));
    m.quantity = jsonf::number(jsonf::firstNonNull(json, {"quantity", "Quantity"}), QStringLiteral("quantity")).value_or(0);
    m.previousStock = realOrNone(jsonf::firstNonNull(json, {"previousStock", "PreviousStock"}));
    m.newStock = realOrNone(jsonf::firstNonNull(json, {"newStock", "NewStock"}));
    m.referenceDocument = jsonf::optTextForm(jsonf::firstNonNull(json, {"referenceDocument", "ReferenceDocument"}));
    const QJsonValue created = jsonf::firstNonNull(json, {"createdAt", "CreatedAt"});
    // A time that is not text, such as a number, leaves createdAt unset.
    if (created.isString()) m.createdAt = isotime::parseLenient(created.toString());
    m.isLocalPending = false;
    return m;
}

// Fills in no previous or new stock, so stockChange of an adjustment read from a row rests on its
// signed quantity.
InventoryMovement inventoryMovementFromDaoRow(const QVariantMap &row) {
    const QVariant id = row.value(QStringLiteral("id"));
    if (id.isNull() || id.toString().isEmpty()) throw std::invalid_argument("Fila de movimiento sin id");
    InventoryMovement m;
    m.id = id.toString();
    m.productId = columnId(row.value(QStringLiteral("product_id")));
    m.productName = columnText(row.value(QStringLiteral("product_name"))).value_or(QString());
    m.locationId = columnId(row.value(QStringLiteral("location_id")));
    m.locationName = columnText(row.value(QStringLiteral("location_name")));
    m.type = InventoryMovementTypeX::fromApi(columnText(row.value(QStringLiteral("type"))));
    m.cause = InventoryMovementCauseX::fromApi(columnText(row.value(QStringLiteral("reason"))));
    const QVariant quantity = row.value(QStringLiteral("quantity"));
    const int kind = quantity.typeId();
    // Text or NULL leaves the quantity at 0 without an error.
    if (kind == QMetaType::LongLong || kind == QMetaType::Int || kind == QMetaType::Double) m.quantity = quantity.toDouble();
    m.referenceDocument = columnText(row.value(QStringLiteral("reference_document")));
    if (const auto created = columnText(row.value(QStringLiteral("created_at")))) m.createdAt = isotime::parseLenient(*created);
    // The id prefix decides alone: any other id gives false, a local UUID included.
    m.isLocalPending = m.id.startsWith(QLatin1String("localsale:"));
    return m;
}
