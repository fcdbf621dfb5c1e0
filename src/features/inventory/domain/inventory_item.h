#pragma once
// The stock of one product at one store (one row of "inventory_items"), and one product's total at
// a store as the per-store read answers it.
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

struct InventoryItem {
    // A server inventory id, "posbp:<store>:<product>" (per-store read) or "autoconv:…"
    // (automatic conversion).
    QString id;
    std::optional<QString> productId;
    std::optional<QString> productName;
    std::optional<QString> productImageUrl;
    std::optional<QString> locationId;
    std::optional<QString> locationName;
    double currentStock = 0;
    double minimumStock = 0;
    std::optional<QString> unitOfMeasure;
    std::optional<QDateTime> createdAt;  // only records read from server JSON carry the times
    std::optional<QDateTime> updatedAt;
    // Open-bag breakdown computed by the server for the product-and-store group.
    std::optional<double> displayWholeParentUnits;
    std::optional<double> displayOpenBagInChildSaleUnits;
    std::optional<QString> displayOpenBagChildProductId;
    std::optional<QString> displayOpenBagChildProductName;  // not stored locally

    bool operator==(const InventoryItem &) const = default;

    // Throws JsonFormatError when "currentStock" or "minimumStock" is not a number, or
    // "unitOfMeasure", "productImageUrl", "createdAt" or "updatedAt" is not a text.
    static InventoryItem fromJson(const QJsonObject &json);
    // The twelve stored columns (no times, no child product name).
    QVariantMap toRow() const;
    // A stored row back; without times and child product name.
    static InventoryItem fromRow(const QVariantMap &row);

    // Name, store, product id, child product name and unit, lower-cased, for the list search.
    QString searchHaystack() const;
    // "<product>|<store>", both trimmed: rows of one product at one store share it.
    QString inventoryGroupKey() const;
};

// Whether `item` is the row of its product-and-store group that shows the open-bag breakdown:
// the first row of `rows` in that group carrying a breakdown value.
bool inventoryIsFirstDisplayBreakdownRow(const InventoryItem &item, const QList<InventoryItem> &rows);

struct InventoryByProductLine {
    QString productId;
    QString productName;
    double totalQuantity = 0;
    std::optional<QString> unitOfMeasure;

    bool operator==(const InventoryByProductLine &) const = default;

    // Throws JsonFormatError when the name or the unit is not a text.
    static InventoryByProductLine fromJson(const QJsonObject &json);
};
