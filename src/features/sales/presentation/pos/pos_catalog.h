#pragma once
// What the point of sale's catalogue step works out from the catalogue alone: the text a search
// filters by, the category key of each product, the products shown and the counts per category.
// Nothing here reads the local store.
#include "features/catalog/domain/product.h"
#include "features/catalog/domain/product_category.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

#include <memory>

namespace poscatalog {

inline const QString kAllKey = QStringLiteral("all");
inline const QString kUncategorizedKey = QStringLiteral("uncategorized");

// Grid tiles: 170 wide with 10 between them, 252 high.
inline constexpr int kTileSlot = 180;
inline constexpr int kTileGap = 10;
inline constexpr int kTileHeight = 252;
// From this window width on, the search area and the rows are centred at most 1600 wide.
inline constexpr int kWideLayoutMinWidth = 1648;
inline constexpr int kWideContentMaxWidth = 1600;

// A code waiting for its lookup: 8 to 14 ASCII digits and nothing else.
bool isTypedBarcode(const QString &trimmed);
// The search text trimmed; empty for a code waiting for its lookup, else in lower case.
QString effectiveSearchQuery(const QString &fieldText);
// By words in the lower-cased name: "cafe", "panaderia", "bebidas", "snacks", "almuerzo", else "otros".
QString fallbackCategoryFor(const Product &product);
// Without categories the fallback key; else the product's category id, or the id of the category
// whose name matches its category name (any letter case), else "uncategorized".
QString categoryKeyFor(const Product &product, const QList<ProductCategory> &categories);
// Offered to the category strip when the catalogue has no categories.
QList<ProductCategory> defaultCategories();
// Columns of the grid in `availableWidth`: the width over 180, rounded up, at least 1.
int gridColumns(int availableWidth);
// "Todo" for "all", else the key with its first character in upper case.
QString categoryHeading(const QString &key);

// The catalogue of the step with what every keystroke needs worked out once: the category key and
// the lower-cased name, sku and barcode of each product, and the counts per category. Rebuilt only
// when the catalogue or the categories change.
class Index {
public:
    // True when it was rebuilt. `catalog` is shared, not copied.
    bool update(std::shared_ptr<const QList<Product>> catalog, const QList<ProductCategory> &categories);

    // Positions in the catalogue of the products in `categoryKey` ("all": every one) whose name,
    // sku or barcode contains `query` (already lower-cased; empty matches all), in catalogue order.
    QVector<int> filter(const QString &categoryKey, const QString &query) const;

    const std::shared_ptr<const QList<Product>> &catalog() const { return m_catalog; }
    const QHash<QString, int> &counts() const { return m_counts; }
    const QList<ProductCategory> &categories() const { return m_categories; }
    int size() const { return m_catalog ? static_cast<int>(m_catalog->size()) : 0; }

private:
    struct Entry {
        QString key;
        QString name;
        QString sku;
        QString barcode;
    };
    std::shared_ptr<const QList<Product>> m_catalog;
    QList<ProductCategory> m_categories;
    QVector<Entry> m_entries;
    QHash<QString, int> m_counts;
};

}  // namespace poscatalog
