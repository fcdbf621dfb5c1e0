/*
 * Converts stock records between server JSON, stored rows and the in-memory structs, and derives
 * the text and keys that lists use to search and group them. The JSON readers try several
 * spellings of a field and differ in strictness: some skip blank text, some accept numbers written
 * as text, others insist on the type. Writing and reading a row rely on the same column names, so
 * a column has to be changed on both sides. The open-bag values stay optional all the way through,
 * because the choice of the row that shows the breakdown depends on whether they are present, not
 * on their size.
 */
#include "features/inventory/domain/inventory_item.h"

#include "core/utils/iso_time.h"
#include "core/utils/json_fields.h"

#include <QStringList>

namespace {

// Tries the keys in the order given and returns the first trimmed text that is not empty. A blank
// value does not end the search: with "productName" holding two spaces and "name" holding "Arroz",
// the result is "Arroz".
std::optional<QString> readOptionalString(const QJsonObject &json, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        const QJsonValue value = json.value(QLatin1String(key));
        if (jsonf::isNullish(value)) continue;
        const QString text = jsonf::textForm(value).trimmed();
        if (!text.isEmpty()) return text;
    }
    return std::nullopt;
}

// A number, or a text read as one with "," as the decimal separator; nothing otherwise.
std::optional<double> readDouble(const QJsonValue &value) {
    if (jsonf::isNullish(value)) return std::nullopt;
    if (value.isDouble()) return value.toDouble();
    QString text = jsonf::textForm(value).trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok) return std::nullopt;
    return number;
}

// Unlike readOptionalString, this returns the raw value at the first key that is not nullish,
// without looking at its content, so the caller decides how strictly to read it. The order of the
// keys is their priority.
QJsonValue firstPresent(const QJsonObject &json, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        const QJsonValue value = json.value(QLatin1String(key));
        if (!jsonf::isNullish(value)) return value;
    }
    return QJsonValue(QJsonValue::Undefined);
}

// Blank text counts as no time and never reaches the parser.
std::optional<QDateTime> readTime(const QJsonObject &json, const char *key) {
    const auto text = jsonf::text(json.value(QLatin1String(key)), QLatin1String(key));
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    return isotime::parseLenient(*text);
}

// QVariantMap::value gives an invalid variant for a key it does not hold, so a column absent from
// the query and a NULL column both end up as no value.
std::optional<QString> textColumn(const QVariantMap &row, const char *column) {
    const QVariant value = row.value(QLatin1String(column));
    if (value.isNull() || !value.isValid()) return std::nullopt;
    return value.toString();
}

std::optional<double> realColumn(const QVariantMap &row, const char *column) {
    const QVariant value = row.value(QLatin1String(column));
    if (value.isNull() || !value.isValid()) return std::nullopt;
    return value.toDouble();
}

// An absent value becomes a null variant, which textColumn and realColumn turn back into an absent
// one. Writing 0 instead would make a row without a breakdown look as if it had one.
QVariant orNull(const std::optional<QString> &value) { return value ? QVariant(*value) : QVariant(); }
QVariant orNull(const std::optional<double> &value) { return value ? QVariant(*value) : QVariant(); }

// Presence is what counts, so a value of 0 is still a breakdown. The child product id or name
// alone is not enough.
bool hasBreakdown(const InventoryItem &item) {
    return item.displayWholeParentUnits.has_value() || item.displayOpenBagInChildSaleUnits.has_value();
}

}  // namespace

InventoryItem InventoryItem::fromJson(const QJsonObject &json) {
    InventoryItem item;
    item.id = jsonf::optTextForm(json.value(QLatin1String("id"))).value_or(QString());
    item.productId = jsonf::optTextForm(json.value(QLatin1String("productId")));
    item.productName = readOptionalString(json, {"productName", "ProductName", "product_name", "name", "Name"});
    item.productImageUrl = jsonf::text(firstPresent(json, {"productImageUrl", "imageUrl"}), QStringLiteral("productImageUrl"));
    item.locationId = readOptionalString(json, {"locationId", "LocationId", "location_id"});
    item.locationName = readOptionalString(json, {"locationName", "LocationName", "location_name"});
    item.currentStock = jsonf::number(json.value(QLatin1String("currentStock")), QStringLiteral("currentStock")).value_or(0);
    item.minimumStock = jsonf::number(json.value(QLatin1String("minimumStock")), QStringLiteral("minimumStock")).value_or(0);
    item.unitOfMeasure = jsonf::text(json.value(QLatin1String("unitOfMeasure")), QStringLiteral("unitOfMeasure"));
    item.createdAt = readTime(json, "createdAt");
    item.updatedAt = readTime(json, "updatedAt");
    // These stay unset when missing, unlike the two stocks above, which fall back to 0: a default
    // of 0 here would make hasBreakdown true for records without a breakdown.
    item.displayWholeParentUnits =
        readDouble(firstPresent(json, {"displayWholeParentUnits", "display_whole_parent_units"}));
    item.displayOpenBagInChildSaleUnits =
        readDouble(firstPresent(json, {"displayOpenBagInChildSaleUnits", "display_open_bag_in_child_sale_units"}));
    item.displayOpenBagChildProductId =
        jsonf::optTextForm(firstPresent(json, {"displayOpenBagChildProductId", "display_open_bag_child_product_id"}));
    item.displayOpenBagChildProductName = jsonf::optTextForm(
        firstPresent(json, {"displayOpenBagChildProductName", "display_open_bag_child_product_name"}));
    return item;
}

QVariantMap InventoryItem::toRow() const {
    return QVariantMap{
        {QStringLiteral("id"), id},
        {QStringLiteral("product_id"), orNull(productId)},
        {QStringLiteral("product_name"), orNull(productName)},
        {QStringLiteral("product_image_url"), orNull(productImageUrl)},
        {QStringLiteral("location_id"), orNull(locationId)},
        {QStringLiteral("location_name"), orNull(locationName)},
        {QStringLiteral("current_stock"), currentStock},
        {QStringLiteral("minimum_stock"), minimumStock},
        {QStringLiteral("unit_of_measure"), orNull(unitOfMeasure)},
        {QStringLiteral("display_whole_parent_units"), orNull(displayWholeParentUnits)},
        {QStringLiteral("display_open_bag_in_child_sale_units"), orNull(displayOpenBagInChildSaleUnits)},
        {QStringLiteral("display_open_bag_child_product_id"), orNull(displayOpenBagChildProductId)},
    };
}

// Tolerates missing columns: the id becomes empty, the two stocks 0 and the other fields unset, so
// a row from a narrower query still gives an item.
InventoryItem InventoryItem::fromRow(const QVariantMap &row) {
    InventoryItem item;
    item.id = row.value(QStringLiteral("id")).toString();
    item.productId = textColumn(row, "product_id");
    item.productName = textColumn(row, "product_name");
    item.productImageUrl = textColumn(row, "product_image_url");
    item.locationId = textColumn(row, "location_id");
    item.locationName = textColumn(row, "location_name");
    item.currentStock = realColumn(row, "current_stock").value_or(0);
    item.minimumStock = realColumn(row, "minimum_stock").value_or(0);
    item.unitOfMeasure = textColumn(row, "unit_of_measure");
    item.displayWholeParentUnits = realColumn(row, "display_whole_parent_units");
    item.displayOpenBagInChildSaleUnits = realColumn(row, "display_open_bag_in_child_sale_units");
    item.displayOpenBagChildProductId = textColumn(row, "display_open_bag_child_product_id");
    return item;
}

// The result is lower-cased, so the text searched for must be lower-cased as well. The parts are
// joined by one space, which lets a search run across neighbouring fields: "Arroz" at "Centro"
// gives "arroz centro", and "arroz cen" finds it.
QString InventoryItem::searchHaystack() const {
    QStringList parts;
    for (const auto &value : {productName, locationName, productId, displayOpenBagChildProductName, unitOfMeasure})
        if (value && !value->trimmed().isEmpty()) parts << *value;
    return parts.join(QLatin1Char(' ')).toLower();
}

// A missing id and a blank one give the same key, so rows with neither product nor store all share
// "|".
QString InventoryItem::inventoryGroupKey() const {
    return productId.value_or(QString()).trimmed() + QLatin1Char('|') + locationId.value_or(QString()).trimmed();
}

// Depends on the order of the rows. If A, B and C share a group and only B and C carry values, the
// loop skips A and stops at B, so the answer is true for B and false for C. An item whose group
// has no such row in the list gets false.
bool inventoryIsFirstDisplayBreakdownRow(const InventoryItem &item, const QList<InventoryItem> &rows) {
    if (!hasBreakdown(item)) return false;
    const QString key = item.inventoryGroupKey();
    for (const InventoryItem &row : rows)
        if (row.inventoryGroupKey() == key && hasBreakdown(row)) return row.id == item.id;
    return false;
}

InventoryByProductLine InventoryByProductLine::fromJson(const QJsonObject &json) {
    InventoryByProductLine line;
    line.productId = jsonf::optTextForm(firstPresent(json, {"productId", "ProductId"})).value_or(QString());
    line.productName = jsonf::text(firstPresent(json, {"productName", "ProductName", "name", "Name"}),
                                   QStringLiteral("productName"))
                           .value_or(QString());
    // The total is read more leniently than the name: the text "12,5" gives 12.5, and text that is
    // no number gives 0 instead of an error.
    line.totalQuantity = readDouble(firstPresent(json, {"totalQuantity", "TotalQuantity", "total_quantity"})).value_or(0);
    line.unitOfMeasure =
        jsonf::text(firstPresent(json, {"unitOfMeasure", "UnitOfMeasure", "unit_of_measure"}), QStringLiteral("unitOfMeasure"));
    return line;
}
