#include "core/database/daos/product_dao.h"

#include "core/database/daos/dao_rows.h"
#include "core/database/daos/value_pool.h"
#include "core/utils/huge_pages.h"
#include "core/utils/json_fields.h"
#include "core/utils/text_arena.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringEncoder>
#include <sqlite3.h>

#include <vector>

namespace {

const QString kProductColumns = QStringLiteral(
    "id, name, sku, barcode, description, price, cost, category_id, category_name, image_url, "
    "image_local_path, is_available, is_for_sale, tipo, offer_location_ids, production_location_id, "
    "tracks_inventory");

const QString kUpsert = QStringLiteral("INSERT OR REPLACE INTO products (") + kProductColumns +
                        QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

// A store id that the JSON writer copies unchanged: printable ASCII other than a quote or a
// backslash (anything else is escaped, or leaves the fast paths below).
bool plainJsonChar(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }

// The stored form of the stores: compact JSON array of texts, NULL when there are none. Ids made
// only of plain characters are written directly, as the JSON writer would write them.
QByteArray offerIdsText(const QStringList &ids) {
    QByteArray out;
    out.reserve(2 + ids.size() * 8);
    out += '[';
    for (const QString &id : ids) {
        if (out.size() > 1) out += ',';
        out += '"';
        for (const QChar c : id) {
            if (c.unicode() > 0x7f || !plainJsonChar(static_cast<unsigned char>(c.unicode())))
                return QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact);
            out += static_cast<char>(c.unicode());
        }
        out += '"';
    }
    out += ']';
    return out;
}

// Reads the compact form offerIdsText writes (`[]`, `["1","2"]`: no blanks, no escapes, printable
// ASCII) straight from the stored bytes, never past `size`; false for anything else, which then
// takes the general reading.
bool parsePlainOfferIds(const char *data, qsizetype size, QStringList &out) {
    if (size < 2 || data[0] != '[' || data[size - 1] != ']') return false;
    qsizetype i = 1;
    const qsizetype end = size - 1;  // the closing bracket
    if (i == end) return true;
    for (;;) {
        if (i >= end || data[i] != '"') return false;
        const qsizetype start = ++i;
        while (i < end && data[i] != '"') {
            if (!plainJsonChar(static_cast<unsigned char>(data[i]))) return false;
            ++i;
        }
        if (i >= end) return false;  // no closing quote before the bracket
        out << QString::fromLatin1(data + start, i - start);
        ++i;  // past the closing quote
        if (i == end) return true;
        if (data[i] != ',') return false;
        ++i;
    }
}

QStringList offerIdsFromColumn(const Statement &st, int col) {
    if (sqlite3_column_type(st.handle(), col) == SQLITE_TEXT) {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(st.handle(), col));
        const qsizetype size = sqlite3_column_bytes(st.handle(), col);
        QStringList ids;
        if (data && parsePlainOfferIds(data, size, ids)) return ids;
    }
    return ProductDao::offerIdsFromDb(st.value(col));
}

// Values that repeat from product to product (categories, types, store lists): a whole catalogue
// in memory then holds each of them once.
struct RowPools {
    daorows::Pool<QString> categoryId, categoryName, tipo, productionLocationId;
    daorows::Pool<QStringList> offerIds;
};

std::optional<QString> pooledText(const Statement &st, int col, daorows::Pool<QString> *pool) {
    const char *data = nullptr;
    qsizetype size = 0;
    if (!pool || !daorows::storedText(st, col, data, size)) return daorows::optText(st, col);
    return pool->get(data, size, [&] { return *daorows::optText(st, col); });
}

// What daorows::optText gives; a non-empty stored text is made in `arena` when there is one.
std::optional<QString> arenaText(const Statement &st, int col, TextArena *arena) {
    const char *data = nullptr;
    qsizetype size = 0;
    if (!arena || !daorows::storedText(st, col, data, size) || size == 0) return daorows::optText(st, col);
    return arena->fromUtf8(QByteArrayView(data, size));
}

// What daorows::requiredText gives (it throws for anything but a text), made as arenaText makes it.
QString requiredArenaText(const Statement &st, int col, TextArena *arena) {
    const char *data = nullptr;
    qsizetype size = 0;
    if (!arena || !daorows::storedText(st, col, data, size) || size == 0) return daorows::requiredText(st, col);
    return arena->fromUtf8(QByteArrayView(data, size));
}

// `pools` and `texts`: shared values and the block the row's own texts go to, when reading many.
void fillFromRow(Product &p, const Statement &st, RowPools *pools, TextArena *texts) {
    p.id = requiredArenaText(st, 0, texts);
    p.name = requiredArenaText(st, 1, texts);
    p.sku = arenaText(st, 2, texts);
    p.barcode = arenaText(st, 3, texts);
    p.description = arenaText(st, 4, texts);
    p.price = daorows::optReal(st, 5);
    p.cost = daorows::optReal(st, 6);
    p.categoryId = pooledText(st, 7, pools ? &pools->categoryId : nullptr);
    p.categoryName = pooledText(st, 8, pools ? &pools->categoryName : nullptr);
    p.imageUrl = arenaText(st, 9, texts);
    p.imageLocalPath = arenaText(st, 10, texts);
    p.isAvailable = daorows::isOne(st, 11);
    p.isForSale = daorows::isOne(st, 12);
    p.tipo = pooledText(st, 13, pools ? &pools->tipo : nullptr);
    const char *data = nullptr;
    qsizetype size = 0;
    if (pools && daorows::storedText(st, 14, data, size))
        p.offerLocationIds = pools->offerIds.get(data, size, [&] { return offerIdsFromColumn(st, 14); });
    else
        p.offerLocationIds = offerIdsFromColumn(st, 14);
    p.productionLocationId = pooledText(st, 15, pools ? &pools->productionLocationId : nullptr);
    if (!daorows::isNull(st, 16)) p.tracksInventory = daorows::isOne(st, 16);
}

Product productFromRow(const Statement &st) {
    Product p;
    fillFromRow(p, st, nullptr, nullptr);
    return p;
}

// `expected`: the number of rows the statement will most likely give. A list of a whole catalogue
// that grows one row at a time moves every product it holds each time it outgrows its memory,
// which costs more than counting the rows first. Each product is read in its place in the list,
// and the products' own texts share a few large blocks.
QList<Product> readAll(Statement &st, qsizetype expected = 0) {
    QList<Product> out;
    out.reserve(expected);
    hugepages::prefer(out.data(), size_t(out.capacity()) * sizeof(Product));
    RowPools pools;
    TextArena texts;
    while (st.step()) fillFromRow(out.emplaceBack(), st, &pools, &texts);
    return out;
}

std::optional<QString> trimmedOrNull(const std::optional<QString> &s) {
    if (!s) return std::nullopt;
    return s->trimmed();
}

struct StoredImage {
    std::optional<QString> url;
    std::optional<QString> localPath;
};

// The cached picture survives only while the (trimmed) image URL stays the same.
std::optional<QString> keptImagePath(const StoredImage *stored, const Product &p) {
    if (!stored) return std::nullopt;
    const auto storedUrl = trimmedOrNull(stored->url);
    const auto newUrl = trimmedOrNull(p.imageUrl);
    if (!storedUrl || !newUrl || *storedUrl != *newUrl || !stored->localPath) return std::nullopt;
    const QString path = stored->localPath->trimmed();
    if (path.isEmpty()) return std::nullopt;
    return path;
}

// The cached picture path each product keeps, by its place in `products`. One lookup by id,
// prepared once and reused, runs per product that has a picture address (without one nothing is
// kept); a lookup per row costs less than one statement with hundreds of parameters per chunk.
std::vector<std::optional<QString>> keptImagePaths(Db &db, const QList<Product> &products) {
    std::vector<std::optional<QString>> kept(size_t(products.size()));
    std::optional<Statement> st;
    for (qsizetype i = 0; i < products.size(); ++i) {
        const Product &p = products[i];
        if (!p.imageUrl) continue;
        if (!st) st.emplace(db.prepare(QStringLiteral("SELECT image_url, image_local_path FROM products WHERE id = ?")));
        st->reset();
        st->bind(1, daorows::text(p.id));
        if (!st->step()) continue;
        const StoredImage stored{daorows::optText(*st, 0), daorows::optText(*st, 1)};
        kept[size_t(i)] = keptImagePath(&stored, p);
    }
    return kept;
}

// Binds one product's values straight into the upsert statement. Texts are encoded into one buffer
// reused from row to row that stays unchanged until the row is written (SQLITE_STATIC), so a row
// costs no allocation per column; the binder must therefore outlive the statement's use of the
// row it bound. Binds as SqlValue would: a null text binds NULL, except the id and the name, which
// bind as empty text.
class ProductBinder {
public:
    void bind(Statement &st, const Product &p, const std::optional<QString> &imagePath) {
        m_st = st.handle();
        m_db = sqlite3_db_handle(m_st);
        const std::optional<QString> &localPath = imagePath ? imagePath : p.imageLocalPath;
        QByteArray offerIds;
        if (!p.offerLocationIds.isEmpty()) offerIds = offerIdsText(p.offerLocationIds);
        // Room for every text at its longest UTF-8 form, so that no pointer moves while binding.
        qsizetype room = 1 + m_encoder.requiredSpace(p.id.size()) + m_encoder.requiredSpace(p.name.size());
        for (const auto *s : {&p.sku, &p.barcode, &p.description, &p.categoryId, &p.categoryName, &p.imageUrl,
                              &localPath, &p.tipo, &p.productionLocationId})
            if (*s) room += m_encoder.requiredSpace((*s)->size());
        if (qsizetype(m_buffer.size()) < room) m_buffer.resize(size_t(room));
        m_next = m_buffer.data();

        text(1, p.id);
        text(2, p.name);
        optText(3, p.sku);
        optText(4, p.barcode);
        optText(5, p.description);
        real(6, p.price);
        real(7, p.cost);
        optText(8, p.categoryId);
        optText(9, p.categoryName);
        optText(10, p.imageUrl);
        optText(11, localPath);
        check(sqlite3_bind_int64(m_st, 12, p.isAvailable ? 1 : 0));
        check(sqlite3_bind_int64(m_st, 13, p.isForSale ? 1 : 0));
        optText(14, p.tipo);
        if (offerIds.isNull())
            check(sqlite3_bind_null(m_st, 15));
        else
            check(sqlite3_bind_text64(m_st, 15, offerIds.constData(), sqlite3_uint64(offerIds.size()), SQLITE_TRANSIENT,
                                      SQLITE_UTF8));
        optText(16, p.productionLocationId);
        if (p.tracksInventory)
            check(sqlite3_bind_int64(m_st, 17, *p.tracksInventory ? 1 : 0));
        else
            check(sqlite3_bind_null(m_st, 17));
    }

private:
    void check(int rc) const {
        if (rc != SQLITE_OK) throw SqlError(rc, QString::fromUtf8(sqlite3_errmsg(m_db)));
    }
    void text(int index, QStringView s) {
        char *start = m_next;
        m_next = m_encoder.appendToBuffer(m_next, s);
        check(sqlite3_bind_text64(m_st, index, start, sqlite3_uint64(m_next - start), SQLITE_STATIC, SQLITE_UTF8));
    }
    void optText(int index, const std::optional<QString> &s) {
        if (!s || s->isNull())
            check(sqlite3_bind_null(m_st, index));
        else
            text(index, *s);
    }
    void real(int index, const std::optional<double> &d) {
        check(d ? sqlite3_bind_double(m_st, index, *d) : sqlite3_bind_null(m_st, index));
    }

    sqlite3_stmt *m_st = nullptr;
    sqlite3 *m_db = nullptr;
    QStringEncoder m_encoder{QStringEncoder::Utf8, QStringConverter::Flag::Stateless};
    std::vector<char> m_buffer;
    char *m_next = nullptr;
};

}  // namespace

QStringList ProductDao::offerIdsFromDb(const QVariant &stored) {
    if (!stored.isValid() || stored.isNull()) return {};
    const QString text = stored.toString();
    if (text.isEmpty()) return {};
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray()) return {};
    QStringList out;
    for (const QJsonValue &v : doc.array()) out << jsonf::textForm(v);
    return out;
}

QCoro::Task<QList<Product>> ProductDao::getAll() {
    auto fn = [](Db &db) {
        const qsizetype count = db.scalar(QStringLiteral("SELECT COUNT(*) FROM products")).toLongLong();
        auto st = db.prepare(QStringLiteral("SELECT ") + kProductColumns + QStringLiteral(" FROM products ORDER BY name ASC"));
        return readAll(st, count);
    };
    co_return co_await m_db->run(std::move(fn));
}

std::optional<Product> ProductDao::getByIdIn(Db &db, const QString &id) {
    auto st = db.prepare(QStringLiteral("SELECT ") + kProductColumns + QStringLiteral(" FROM products WHERE id = ?"));
    st.bindAll({id});
    if (!st.step()) return std::nullopt;
    return productFromRow(st);
}

QCoro::Task<std::optional<Product>> ProductDao::getById(QString id) {
    auto fn = [id](Db &db) { return getByIdIn(db, id); };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<bool> ProductDao::hasAny() {
    auto fn = [](Db &db) { return db.queryOne(QStringLiteral("SELECT 1 FROM products LIMIT 1")).has_value(); };
    co_return co_await m_db->run(std::move(fn));
}

namespace {

QString asciiLower(QString s) {
    for (QChar &c : s)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z') c = QChar(c.unicode() + ('a' - 'A'));
    return s;
}

// The engine's TRIM: spaces only.
QString trimSpaces(const QString &s) {
    qsizetype start = 0, end = s.size();
    while (start < end && s[start] == QLatin1Char(' ')) ++start;
    while (end > start && s[end - 1] == QLatin1Char(' ')) --end;
    return s.mid(start, end - start);
}

qint64 maxRowId(Db &db) { return db.scalar(QStringLiteral("SELECT MAX(rowid) FROM products")).toLongLong(); }

std::shared_ptr<const ProductDao::BarcodeIndex> buildIndex(Db &db, const QString &tenantPath) {
    auto index = std::make_shared<ProductDao::BarcodeIndex>();
    index->tenantPath = tenantPath;
    index->maxRowId = maxRowId(db);
    auto st = db.prepare(QStringLiteral("SELECT rowid, barcode FROM products WHERE barcode IS NOT NULL ORDER BY rowid"));
    while (st.step()) {
        const QString code = asciiLower(trimSpaces(daorows::textOrEmpty(st, 1)));
        if (!code.isEmpty() && !index->rowIdByCode.contains(code)) index->rowIdByCode.insert(code, st.int64(0));
    }
    return index;
}

std::optional<Product> scanForBarcode(Db &db, const QString &trimmed) {
    auto st = db.prepare(QStringLiteral("SELECT ") + kProductColumns +
                         QStringLiteral(" FROM products WHERE barcode IS NOT NULL AND TRIM(barcode) <> '' "
                                        "AND LOWER(TRIM(barcode)) = LOWER(?) LIMIT 1"));
    st.bindAll({trimmed});
    if (!st.step()) return std::nullopt;
    return productFromRow(st);
}

struct BarcodeAnswer {
    std::optional<Product> product;
    std::shared_ptr<const ProductDao::BarcodeIndex> index;
};

}  // namespace

QCoro::Task<std::optional<Product>> ProductDao::findByBarcodeIgnoreCase(QString code) {
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty()) co_return std::nullopt;
    const QString key = asciiLower(trimmed);
    auto fn = [trimmed, key, index = m_barcodeIndex, path = m_db->databasePath()](Db &db) mutable {
        if (!index || index->tenantPath != path || index->maxRowId != maxRowId(db)) index = buildIndex(db, path);
        const auto hit = index->rowIdByCode.constFind(key);
        if (hit == index->rowIdByCode.constEnd()) return BarcodeAnswer{std::nullopt, index};
        auto st = db.prepare(QStringLiteral("SELECT ") + kProductColumns + QStringLiteral(" FROM products WHERE rowid = ?"));
        st.bindAll({*hit});
        if (st.step()) {
            Product p = productFromRow(st);
            if (p.barcode && asciiLower(trimSpaces(*p.barcode)) == key) return BarcodeAnswer{std::move(p), index};
        }
        // The index no longer matches the table (rows deleted since): answer from the table itself.
        return BarcodeAnswer{scanForBarcode(db, trimmed), nullptr};
    };
    BarcodeAnswer answer = co_await m_db->run(std::move(fn));
    m_barcodeIndex = answer.index;
    co_return std::move(answer.product);
}

QCoro::Task<> ProductDao::refreshBarcodeIndex() {
    auto fn = [path = m_db->databasePath()](Db &db) { return buildIndex(db, path); };
    m_barcodeIndex = co_await m_db->run(std::move(fn));
}

QCoro::Task<> ProductDao::upsertAll(QList<Product> products) {
    m_barcodeIndex.reset();
    if (products.isEmpty()) {
        co_await m_db->database();
        co_return;
    }
    auto fn = [products = std::move(products)](Db &db) {
        db.transaction([&] {
            // Every kept path is read before the first write, so a product listed twice compares
            // with the row as it was stored, not as the list's earlier entry left it.
            const std::vector<std::optional<QString>> kept = keptImagePaths(db, products);
            ProductBinder binder;
            auto st = db.prepare(kUpsert);
            for (qsizetype i = 0; i < products.size(); ++i) {
                binder.bind(st, products[i], kept[size_t(i)]);
                st.exec();
                st.reset();
            }
        });
    };
    co_await m_db->run(std::move(fn));
}

QCoro::Task<> ProductDao::deleteExceptIds(QSet<QString> ids) {
    m_barcodeIndex.reset();
    auto fn = [ids = std::move(ids)](Db &db) {
        if (ids.isEmpty()) {
            db.exec(QStringLiteral("DELETE FROM products"));
            return;
        }
        QStringList stale;
        auto read = db.prepare(QStringLiteral("SELECT id FROM products"));
        while (read.step()) {
            const QString id = daorows::textOrEmpty(read, 0);
            if (!ids.contains(id)) stale << id;
        }
        if (stale.isEmpty()) return;
        db.transaction([&] {
            auto del = db.prepare(QStringLiteral("DELETE FROM products WHERE id = ?"));
            for (const QString &id : stale) {
                del.bindAll({id});
                del.exec();
                del.reset();
            }
        });
    };
    co_await m_db->run(std::move(fn));
}
