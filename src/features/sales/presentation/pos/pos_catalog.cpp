#include "features/sales/presentation/pos/pos_catalog.h"

#include <QRegularExpression>

#include <array>

namespace poscatalog {

namespace {

bool asciiDigitsOnly(const QString &text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

struct FallbackRule {
    QRegularExpression pattern;
    QString key;
};

// Word boundaries are ASCII ones (no Unicode properties), so "té" at the end of a name has none.
const std::array<FallbackRule, 5> &fallbackRules() {
    static const std::array<FallbackRule, 5> rules{{
        {QRegularExpression(QStringLiteral("caf[eé]|americano|expreso|latte|capu|cortad")), QStringLiteral("cafe")},
        {QRegularExpression(QStringLiteral("pan|tostada|bollo|croissant|empanada")), QStringLiteral("panaderia")},
        {QRegularExpression(QStringLiteral("agua|jugo|refresco|cerveza|gaseosa|t[eé]\\b|limon")), QStringLiteral("bebidas")},
        {QRegularExpression(QStringLiteral("galleta|chocolate|dulce|bombon|chips|snack|caramelo")), QStringLiteral("snacks")},
        {QRegularExpression(QStringLiteral("almuerzo|men[uú]|arroz|pollo|carne|pescado|cena|plato")),
         QStringLiteral("almuerzo")},
    }};
    return rules;
}

}  // namespace

bool isTypedBarcode(const QString &trimmed) {
    return trimmed.size() >= 8 && trimmed.size() <= 14 && asciiDigitsOnly(trimmed);
}

QString effectiveSearchQuery(const QString &fieldText) {
    const QString trimmed = fieldText.trimmed();
    if (isTypedBarcode(trimmed)) return QString();
    return trimmed.toLower();
}

QString fallbackCategoryFor(const Product &product) {
    const QString name = product.name.toLower();
    for (const FallbackRule &rule : fallbackRules())
        if (rule.pattern.match(name).hasMatch()) return rule.key;
    return QStringLiteral("otros");
}

QString categoryKeyFor(const Product &product, const QList<ProductCategory> &categories) {
    if (categories.isEmpty()) return fallbackCategoryFor(product);
    const QString id = product.categoryId.value_or(QString()).trimmed();
    if (!id.isEmpty()) return id;
    const QString name = product.categoryName.value_or(QString()).trimmed().toLower();
    if (name.isEmpty()) return kUncategorizedKey;
    for (const ProductCategory &category : categories)
        if (category.name.trimmed().toLower() == name) return category.id;
    return kUncategorizedKey;
}

QList<ProductCategory> defaultCategories() {
    return {{QStringLiteral("cafe"), QStringLiteral("Café")},
            {QStringLiteral("panaderia"), QStringLiteral("Panadería")},
            {QStringLiteral("bebidas"), QStringLiteral("Bebidas")},
            {QStringLiteral("snacks"), QStringLiteral("Snacks")},
            {QStringLiteral("almuerzo"), QStringLiteral("Almuerzo")}};
}

int gridColumns(int availableWidth) {
    if (availableWidth <= 0) return 1;
    return std::max(1, (availableWidth + kTileSlot - 1) / kTileSlot);
}

QString categoryHeading(const QString &key) {
    if (key == kAllKey) return QStringLiteral("Todo");
    if (key.isEmpty()) return key;
    return key.left(1).toUpper() + key.mid(1);
}

bool Index::update(std::shared_ptr<const QList<Product>> catalog, const QList<ProductCategory> &categories) {
    if (catalog == m_catalog && categories == m_categories) return false;
    m_catalog = std::move(catalog);
    m_categories = categories;
    m_entries.clear();
    m_counts.clear();
    if (!m_catalog) return true;
    m_entries.reserve(m_catalog->size());
    m_counts.insert(kAllKey, static_cast<int>(m_catalog->size()));
    for (const Product &product : *m_catalog) {
        Entry entry{categoryKeyFor(product, m_categories), product.name.toLower(),
                    product.sku.value_or(QString()).toLower(), product.barcode.value_or(QString()).toLower()};
        ++m_counts[entry.key];
        m_entries.push_back(std::move(entry));
    }
    return true;
}

QVector<int> Index::filter(const QString &categoryKey, const QString &query) const {
    QVector<int> shown;
    shown.reserve(m_entries.size());
    const bool anyCategory = categoryKey == kAllKey;
    for (int i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries[i];
        if (!anyCategory && entry.key != categoryKey) continue;
        if (!query.isEmpty() && !entry.name.contains(query) && !entry.sku.contains(query) &&
            !entry.barcode.contains(query))
            continue;
        shown.push_back(i);
    }
    return shown;
}

}  // namespace poscatalog
