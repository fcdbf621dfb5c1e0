#pragma once
// What the point of sale's catalogue step works out from the catalogue alone: the text a search
// filters by, the category key of each product, the products shown and the counts per category.
// Nothing here reads the local store.
#include "features/catalog/domain/product.h"
#include "features/catalog/domain/product_category.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QList>
#include <QString>
#include <QThreadPool>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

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
// Lower case without accents or other marks ("Azúcar" → "azucar", "Piña" → "pina"), so a cashier
// typing without accents finds what the catalogue spells with them.
QString searchFolded(const QString &text);
// The search text trimmed; empty for a code waiting for its lookup, else folded as searchFolded.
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
// the lower-cased name, sku and barcode of each product, and the counts per category. Built whole
// and never changed after: one index may be read on the UI thread while the next one is built on
// another.
class Index {
public:
    Index() = default;
    // `catalog` is shared, not copied; null is the empty catalogue. With `previous`, the index
    // takes over its products key when both catalogues list the same products in the same order.
    Index(std::shared_ptr<const QList<Product>> catalog, const QList<ProductCategory> &categories,
          const Index *previous = nullptr);

    // Positions in the catalogue of the products in `categoryKey` ("all": every one) whose name,
    // sku or barcode contains `query` (already lower-cased; empty matches all), in catalogue order.
    // The rows the index was filtered for when it was built are answered as they were kept.
    QVector<int> filter(const QString &categoryKey, const QString &query) const;
    // Whether the rows of this category and search were filtered when the index was built.
    bool keeps(const QString &categoryKey, const QString &query) const;

    const std::shared_ptr<const QList<Product>> &catalog() const { return m_catalog; }
    const QHash<QString, int> &counts() const { return m_counts; }
    const QList<ProductCategory> &categories() const { return m_categories; }
    int size() const { return m_catalog ? static_cast<int>(m_catalog->size()) : 0; }
    // Shared by indexes whose catalogues list the same products (by id) in the same order, the
    // same rows of both are the same products: a catalogue read again with new names, prices or
    // stock. The list then changes its rows in place instead of starting over.
    const std::shared_ptr<const void> &productsKey() const { return m_productsKey; }

private:
    friend class IndexBuilder;
    // Filters the index for `categoryKey` and `query` once, where it is built, and keeps the rows
    // (those of `previous` when they are the same, so the list sees its own rows come back).
    // Only before the index is shared.
    void keepFilter(const QString &categoryKey, const QString &query, const Index *previous);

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
    std::shared_ptr<const void> m_productsKey;
    struct Kept {
        QString category;
        QString query;
        QVector<int> rows;
    };
    std::optional<Kept> m_kept;
};

// Keeps the index the page answers with and builds the next one. A small catalogue is indexed at
// once: it is `current()` when the request returns. A catalogue of more than `kInlineLimit`
// products is picked and indexed on a worker thread of the background pool, and the page keeps
// answering with the index it has until the new one is handed over whole (through the UI thread's
// event loop, with `ready`). Requests that come while a build runs wait for it and
// are then built as one, from the latest: a build never sees half of a change. A replaced index of
// a large catalogue is also let go on the pool, as freeing it costs about as much as building it.
class IndexBuilder : public QObject {
    Q_OBJECT
public:
    using Catalogue = std::shared_ptr<const QList<Product>>;
    // Picks the step's catalogue. For a large catalogue it runs on a worker thread: it must read
    // only what it holds by value.
    using Picker = std::function<QList<Product>()>;
    // A catalogue this small is indexed in about a millisecond (2.5 µs a product): at once, without
    // a round through the pool and the event loop.
    static constexpr int kInlineLimit = 500;

    explicit IndexBuilder(QObject *parent = nullptr);
    ~IndexBuilder() override;

    // A catalogue picked from `sourceSize` products (at most), with `categories`.
    void setCatalogue(Picker pick, qsizetype sourceSize, const QList<ProductCategory> &categories);
    // The catalogue asked for last, with `categories`; nothing when they are those asked for last.
    void setCategories(const QList<ProductCategory> &categories);
    // The category and search the list shows. A build filters its index for those it finds here
    // when its index is done, so the handover needs no filter of the whole catalogue on the UI
    // thread; the search typed after that is filtered on handover, as any key.
    void setFilter(const QString &categoryKey, const QString &query);

    // The index to answer with: never null, the empty one before the first build.
    const std::shared_ptr<const Index> &current() const { return m_current; }
    // A newer catalogue or categories than the current index's are being indexed.
    bool pending() const { return m_wanted != m_shown; }
    // Catalogues above this size are indexed on the pool (tests use 0 to send every one there).
    void setInlineLimit(int products) { m_inlineLimit = products; }
    // The pool that builds and lets go of indexes; null: the application's background pool,
    // whose jobs give way to the UI thread (a build of tens of thousands of products takes a
    // core for a tenth of a second, in which the page must keep answering scans).
    void setPool(QThreadPool *pool);

signals:
    // An index built on the pool is now `current()`.
    void ready();

private:
    struct Built {
        std::shared_ptr<const Index> index;
        quint64 generation = 0;
    };
    // What the list shows, read by a build on the pool.
    struct Shown {
        QMutex mutex;
        QString category = kAllKey;
        QString query;
    };
    void startNext();
    void install(Built built, bool announce);

    std::shared_ptr<const Index> m_current;
    const std::shared_ptr<Shown> m_shownFilter = std::make_shared<Shown>();
    int m_inlineLimit = kInlineLimit;
    QThreadPool *m_pool = nullptr;
    // What was asked for last: the catalogue (picked, or still to pick) and the categories.
    Picker m_pick;
    Catalogue m_picked;
    qsizetype m_sourceSize = 0;
    QList<ProductCategory> m_categories;
    quint64 m_wanted = 0;
    quint64 m_shown = 0;
    // The request that set the catalogue asked for last.
    quint64 m_pickGeneration = 0;
    bool m_running = false;
};

}  // namespace poscatalog
