#include "features/sales/presentation/pos/pos_catalog.h"

#include "core/async/background_pool.h"

#include <QFutureWatcher>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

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
// One set per thread: indexes are also built on worker threads, and one expression is not to be
// matched from two threads at once.
const std::array<FallbackRule, 5> &fallbackRules() {
    static thread_local const std::array<FallbackRule, 5> rules{{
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

QString searchFolded(const QString &text) {
    const QString lower = text.toLower();
    bool plain = true;
    for (const QChar c : lower) plain = plain && c.unicode() < 0x80;
    if (plain) return lower;
    // "Azúcar" is found by "azucar": accents and other marks are dropped after decomposition.
    QString folded;
    const QString decomposed = lower.normalized(QString::NormalizationForm_D);
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing) folded.append(c);
    return folded;
}

QString effectiveSearchQuery(const QString &fieldText) {
    const QString trimmed = fieldText.trimmed();
    if (isTypedBarcode(trimmed)) return QString();
    return searchFolded(trimmed);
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

namespace {

bool sameProducts(const QList<Product> &a, const QList<Product> &b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id) return false;
    return true;
}

}  // namespace

Index::Index(std::shared_ptr<const QList<Product>> catalog, const QList<ProductCategory> &categories,
             const Index *previous)
    : m_catalog(std::move(catalog)), m_categories(categories) {
    const QList<Product> none;
    m_productsKey = previous && previous->m_productsKey &&
                            sameProducts(m_catalog ? *m_catalog : none, previous->m_catalog ? *previous->m_catalog : none)
                        ? previous->m_productsKey
                        : std::make_shared<const int>(0);
    if (!m_catalog) return;
    m_entries.reserve(m_catalog->size());
    m_counts.insert(kAllKey, static_cast<int>(m_catalog->size()));
    for (const Product &product : *m_catalog) {
        Entry entry{categoryKeyFor(product, m_categories), searchFolded(product.name),
                    searchFolded(product.sku.value_or(QString())), product.barcode.value_or(QString()).toLower()};
        ++m_counts[entry.key];
        m_entries.push_back(std::move(entry));
    }
}

bool Index::keeps(const QString &categoryKey, const QString &query) const {
    return m_kept && m_kept->category == categoryKey && m_kept->query == query;
}

void Index::keepFilter(const QString &categoryKey, const QString &query, const Index *previous) {
    m_kept.reset();
    QVector<int> rows = filter(categoryKey, query);
    if (previous && previous->keeps(categoryKey, query) && previous->m_kept->rows == rows) rows = previous->m_kept->rows;
    m_kept = Kept{categoryKey, query, std::move(rows)};
}

QVector<int> Index::filter(const QString &categoryKey, const QString &query) const {
    if (keeps(categoryKey, query)) return m_kept->rows;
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

// ---- Building the next index


IndexBuilder::IndexBuilder(QObject *parent)
    : QObject(parent), m_current(std::make_shared<const Index>()), m_pool(asyncutil::backgroundPool()) {}

void IndexBuilder::setPool(QThreadPool *pool) { m_pool = pool ? pool : asyncutil::backgroundPool(); }

// A build still running on the pool finishes there; its watcher goes with the builder, so nothing
// comes back to it.
IndexBuilder::~IndexBuilder() = default;

void IndexBuilder::setCatalogue(Picker pick, qsizetype sourceSize, const QList<ProductCategory> &categories) {
    m_pick = std::move(pick);
    m_picked.reset();
    m_sourceSize = sourceSize;
    m_categories = categories;
    m_pickGeneration = ++m_wanted;
    startNext();
}

void IndexBuilder::setCategories(const QList<ProductCategory> &categories) {
    if (categories == m_categories) return;
    m_categories = categories;
    ++m_wanted;
    startNext();
}

void IndexBuilder::setFilter(const QString &categoryKey, const QString &query) {
    QMutexLocker lock(&m_shownFilter->mutex);
    m_shownFilter->category = categoryKey;
    m_shownFilter->query = query;
}

void IndexBuilder::startNext() {
    if (m_running || m_wanted == m_shown) return;
    // The work holds copies of what it reads (shared, not deep copies): the builder's own may
    // change on this thread while it runs.
    // The index shown now is compared with the new one there too (whether the same products stay
    // in the same rows); a build that outlives it holds it until then.
    // The list's rows are filtered there as well, for the category and search shown when the
    // index is done (read then, not now: the cashier may type while the build runs).
    auto work = [pick = m_pick, picked = m_picked, categories = m_categories, generation = m_wanted,
                 previous = m_current, shown = m_shownFilter,
                 background = m_pool == asyncutil::backgroundPool()]() -> Built {
        if (background) asyncutil::giveWayToTheUiThread();
        Catalogue catalogue = picked;
        if (!catalogue && pick) catalogue = std::make_shared<const QList<Product>>(pick());
        auto index = std::make_shared<Index>(std::move(catalogue), categories, previous.get());
        QString category, query;
        {
            QMutexLocker lock(&shown->mutex);
            category = shown->category;
            query = shown->query;
        }
        index->keepFilter(category, query, previous.get());
        return Built{std::move(index), generation};
    };
    if (m_sourceSize <= m_inlineLimit) {
        install(work(), false);
        return;
    }
    m_running = true;
    auto *watcher = new QFutureWatcher<Built>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_running = false;
        install(watcher->result(), true);
        startNext();
    });
    watcher->setFuture(QtConcurrent::run(m_pool, std::move(work)));
}

void IndexBuilder::install(Built built, bool announce) {
    // The catalogue asked for last is picked once; later category changes index it again as it is.
    if (!m_picked && built.generation >= m_pickGeneration) {
        m_picked = built.index->catalog();
        m_pick = {};
    }
    // A build that a newer request overtook is still newer than what is shown: it is shown until
    // the newest one is ready.
    m_shown = built.generation;
    std::shared_ptr<const Index> old = std::exchange(m_current, std::move(built.index));
    // The page lets go of the old catalogue as it hears of the new one; the old index is then the
    // last to hold it.
    if (announce) emit ready();
    if (old->size() > m_inlineLimit) {
        m_pool->start([old = std::move(old), background = m_pool == asyncutil::backgroundPool()]() mutable {
            if (background) asyncutil::giveWayToTheUiThread();
            old.reset();
        });
    }
}

}  // namespace poscatalog
