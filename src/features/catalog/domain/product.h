#pragma once
// A catalogue product as the server sends it and the local catalogue keeps it.
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// One picture of a product; read from the product JSON and otherwise unused.
struct ProductImage {
    QString id;
    QString url;
    bool isMain = false;
    int displayOrder = 0;

    static ProductImage fromJson(const QJsonObject &json);
};

struct Product {
    QString id;
    QString name;
    std::optional<QString> sku;
    std::optional<QString> barcode;
    std::optional<QString> description;
    std::optional<double> price;  // sale price
    std::optional<double> cost;   // cost price
    std::optional<QString> categoryId;
    std::optional<QString> categoryName;
    std::optional<QString> imageUrl;
    // Path of a locally cached copy of the picture; only ever carried over from the local row.
    std::optional<QString> imageLocalPath;
    bool isAvailable = true;
    bool isForSale = true;
    // Product type as the server names it ("servicio…" marks services, "elabor…" prepared goods).
    std::optional<QString> tipo;
    // Stores that offer the product; empty means every store.
    QStringList offerLocationIds;
    // The one store where the product is made; empty text counts as none.
    std::optional<QString> productionLocationId;
    // Whether sales move stock; null lets `tipo` decide.
    std::optional<bool> tracksInventory;

    // Throws JsonFormatError when a field has the wrong JSON type.
    static Product fromJson(const QJsonObject &json);

    bool effectiveTracksInventory() const;
    // For sale and available: the back office withdraws a product from sale for good with the
    // first flag and for a while (sold out, out of season) with the second; the till sells neither.
    bool isOnSale() const { return isForSale && isAvailable; }
    // `stockedProductIds`: ids of the products that have stock at that store.
    bool isSellableAtStore(const QString &storeId, const QSet<QString> &stockedProductIds) const;
    bool isOfferedAtLocation(const QString &locationId) const;

    // Everything the till shows or sells by: a refresh that changes only a price, a flag or the
    // stores must reach the screen. The description and cost, which no sale reads, differ freely.
    friend bool operator==(const Product &a, const Product &b) {
        return a.id == b.id && a.name == b.name && a.sku == b.sku && a.barcode == b.barcode &&
               a.imageLocalPath == b.imageLocalPath && a.price == b.price && a.isAvailable == b.isAvailable &&
               a.isForSale == b.isForSale && a.categoryId == b.categoryId && a.categoryName == b.categoryName &&
               a.imageUrl == b.imageUrl && a.tipo == b.tipo && a.offerLocationIds == b.offerLocationIds &&
               a.productionLocationId == b.productionLocationId && a.tracksInventory == b.tracksInventory;
    }
};
