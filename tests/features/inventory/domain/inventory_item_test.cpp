// Stock records read from server JSON and from stored rows, and the list's derived values.
#include "features/inventory/domain/inventory_item.h"

#include "core/utils/json_fields.h"
#include "features/inventory/data/inventory_conversion_remote_source.h"
#include "features/inventory/data/inventory_remote_source.h"

#include <QJsonArray>
#include <gtest/gtest.h>

namespace {

// Text names are trimmed, and a key holding only spaces counts as absent, so the reader moves on
// from productName to name. With no name at all the field stays empty rather than becoming an
// empty string.
TEST(InventoryItemJson, NamesBreakdownAndStrictNumbers) {
    EXPECT_EQ(InventoryItem::fromJson({{"id", 1}, {"product_name", " Arroz "}}).productName, "Arroz");
    EXPECT_EQ(InventoryItem::fromJson({{"id", 1}, {"productName", "  "}, {"name", "Frijol"}}).productName, "Frijol");
    EXPECT_FALSE(InventoryItem::fromJson({{"id", 1}}).productName.has_value());

    // Both spellings of the whole units are given to fix which one wins: the camelCase "3,5" is
    // taken, its decimal comma read as 3.5, and the snake_case 9 is ignored. The unreadable "x"
    // leaves its optional field empty instead of throwing.
    const InventoryItem item = InventoryItem::fromJson({{"id", 12},
                                                        {"productId", 7},
                                                        {"locationId", 3},
                                                        {"currentStock", 4.5},
                                                        {"updatedAt", "2026-01-10T08:00:00Z"},
                                                        {"displayWholeParentUnits", "3,5"},
                                                        {"display_whole_parent_units", 9},
                                                        {"display_open_bag_in_child_sale_units", "x"},
                                                        {"displayOpenBagChildProductId", 11},
                                                        {"displayOpenBagChildProductName", "Suelto"}});
    EXPECT_EQ(item.id, "12");
    EXPECT_EQ(item.productId, "7");
    EXPECT_EQ(item.locationId, "3");
    EXPECT_DOUBLE_EQ(item.currentStock, 4.5);
    // The JSON has no minimum stock, and the missing number reads as zero.
    EXPECT_EQ(item.minimumStock, 0);
    EXPECT_EQ(item.displayWholeParentUnits, 3.5);
    EXPECT_FALSE(item.displayOpenBagInChildSaleUnits.has_value());
    EXPECT_EQ(item.displayOpenBagChildProductId, "11");
    EXPECT_EQ(item.updatedAt, QDateTime(QDate(2026, 1, 10), QTime(8, 0), Qt::UTC));

    // currentStock is stricter than the breakdown quantities: text throws even when it spells a
    // number, and a unit of measure that is not text throws too.
    EXPECT_THROW(InventoryItem::fromJson({{"id", 1}, {"currentStock", "4"}}), JsonFormatError);
    EXPECT_THROW(InventoryItem::fromJson({{"id", 1}, {"unitOfMeasure", 3}}), JsonFormatError);
}

TEST(InventoryItemJson, StoredRowKeepsNoTimesNorChildName) {
    const InventoryItem item = InventoryItem::fromJson({{"id", 5},
                                                        {"productId", "7"},
                                                        {"currentStock", -2},
                                                        {"createdAt", "2026-01-10T08:00:00Z"},
                                                        {"displayOpenBagChildProductName", "Suelto"}});
    const QVariantMap row = item.toRow();
    // The count pins the stored columns, so adding one to toRow or dropping one must change it
    // here as well.
    EXPECT_EQ(row.size(), 12);
    EXPECT_FALSE(row.contains("created_at"));
    const InventoryItem back = InventoryItem::fromRow(row);
    EXPECT_EQ(back.id, "5");
    // A negative stock survives both conversions; it is not raised to zero.
    EXPECT_EQ(back.currentStock, -2);
    EXPECT_FALSE(back.createdAt.has_value());
    EXPECT_FALSE(back.displayOpenBagChildProductName.has_value());
}

TEST(InventoryItemDerived, SearchTextGroupAndFirstBreakdownRow) {
    InventoryItem a;
    a.id = "a";
    a.productId = " 7 ";
    a.locationId = "3";
    a.productName = "Arroz Largo";
    a.unitOfMeasure = "  ";
    a.locationName = "Tienda Playa";
    // The blank unit is left out, and the product id goes in untrimmed: one of the two spaces
    // before the 7 is the separator, the other belongs to " 7 ". The group key below does trim it.
    EXPECT_EQ(a.searchHaystack(), "arroz largo tienda playa  7 ");
    EXPECT_EQ(a.inventoryGroupKey(), "7|3");

    // b is copied before a gets its whole units, so b carries the open bag quantity alone. All
    // three rows share the group "7|3".
    InventoryItem b = a;
    b.id = "b";
    a.displayWholeParentUnits = 2;
    b.displayOpenBagInChildSaleUnits = 5;
    InventoryItem plain = a;
    plain.id = "c";
    plain.displayWholeParentUnits.reset();
    // plain stands first but has no breakdown quantity, so it is passed over. That makes a the
    // first row of its group with one, and b comes too late although it has one as well.
    const QList<InventoryItem> rows{plain, a, b};
    EXPECT_TRUE(inventoryIsFirstDisplayBreakdownRow(a, rows));
    EXPECT_FALSE(inventoryIsFirstDisplayBreakdownRow(b, rows));
    EXPECT_FALSE(inventoryIsFirstDisplayBreakdownRow(plain, rows));
}

TEST(InventoryByProductAnswers, EveryShapeGivesTheSameLines) {
    // The two lines mix key spellings, numeric and text ids, and a quantity with a decimal comma,
    // yet both must give the same kind of record.
    const QJsonArray lines{QJsonObject{{"productId", 7}, {"productName", "Arroz"}, {"totalQuantity", "2,5"}},
                           QJsonObject{{"ProductId", "8"}, {"Name", "Frijol"}, {"total_quantity", 1}}};
    const QList<InventoryByProductLine> expected{{"7", "Arroz", 2.5, std::nullopt}, {"8", "Frijol", 1, std::nullopt}};
    EXPECT_EQ(InventoryRemoteSource::parseByProduct(lines), expected);
    EXPECT_EQ(InventoryRemoteSource::parseByProduct(QJsonObject{{"items", lines}}), expected);
    EXPECT_EQ(InventoryRemoteSource::parseByProduct(QJsonObject{{"Data", lines}}), expected);
    // An unknown wrapper key or a value that is no container gives an empty list, not an
    // exception.
    EXPECT_TRUE(InventoryRemoteSource::parseByProduct(QJsonObject{{"other", lines}}).isEmpty());
    EXPECT_TRUE(InventoryRemoteSource::parseByProduct(QJsonValue(3)).isEmpty());
}

TEST(InventoryConversionAnswers, AppliedIdFromNumberOrText) {
    EXPECT_EQ(InventoryConversionRemoteSource::parseAppliedId(QJsonObject{{"id", 57}}), 57);
    EXPECT_EQ(InventoryConversionRemoteSource::parseAppliedId(QJsonObject{{"id", "57"}}), 57);
    // An answer without an id, or one that is not an object, gives no value, so the caller can
    // tell it from a real id.
    EXPECT_FALSE(InventoryConversionRemoteSource::parseAppliedId(QJsonObject{{"ok", true}}).has_value());
    EXPECT_FALSE(InventoryConversionRemoteSource::parseAppliedId(QJsonArray{}).has_value());
}

}  // namespace
