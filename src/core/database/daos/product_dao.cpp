#include "core/database/daos/product_dao.h"

#include "core/database/daos/dao_rows.h"
#include "core/utils/json_fields.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

const QString kColumns = QStringLiteral(
    "id, name, sku, barcode, description, price, cost, category_id, category_name, image_url, "
    "image_local_path, is_available, is_for_sale, tipo, offer_location_ids, production_location_id, "
    "tracks_inventory");

const QString kUpsert = QStringLiteral("INSERT OR REPLACE INTO products (") + kColumns +
                        QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

Product fromRow(const Statement &st) {
    Product p;
    p.id = daorows::requiredText(st, 0);
    p.name = daorows::requiredText(st, 1);
    p.sku = daorows::optText(st, 2);
    p.barcode = daorows::optText(st, 3);
    p.description = daorows::optText(st, 4);
    p.price = daorows::optReal(st, 5);
    p.cost = daorows::optReal(st, 6);
    p.categoryId = daorows::optText(st, 7);
    p.categoryName = daorows::optText(st, 8);
    p.imageUrl = daorows::optText(st, 9);
    p.imageLocalPath = daorows::optText(st, 10);
    p.isAvailable = daorows::isOne(st, 11);
    p.isForSale = daorows::isOne(st, 12);
    p.tipo = daorows::optText(st, 13);
    p.offerLocationIds = ProductDao::offerIdsFromDb(st.value(14));
    p.productionLocationId = daorows::optText(st, 15);
    if (!daorows::isNull(st, 16)) p.tracksInventory = daorows::isOne(st, 16);
    return p;
}

QList<Product> readAll(Statement &st) {
    QList<Product> out;
    while (st.step()) out.append(fromRow(st));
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

void bindProduct(Statement &st, const Product &p, const std::optional<QString> &imagePath) {
    SqlValue offerIds;
    if (!p.offerLocationIds.isEmpty()) {
        offerIds = QString::fromUtf8(
            QJsonDocument(QJsonArray::fromStringList(p.offerLocationIds)).toJson(QJsonDocument::Compact));
    }
    SqlValue tracks;
    if (p.tracksInventory) tracks = *p.tracksInventory;
    st.bindAll({daorows::text(p.id), daorows::text(p.name), p.sku, p.barcode, p.description, p.price, p.cost,
                p.categoryId, p.categoryName, p.imageUrl, imagePath ? imagePath : p.imageLocalPath, p.isAvailable,
                p.isForSale, p.tipo, offerIds, p.productionLocationId, tracks});
}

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
        auto st = db.prepare(QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM products ORDER BY name ASC"));
        return readAll(st);
    };
    co_return co_await m_db->run(std::move(fn));
}

std::optional<Product> ProductDao::getByIdIn(Db &db, const QString &id) {
    auto st = db.prepare(QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM products WHERE id = ?"));
    st.bindAll({id});
    if (!st.step()) return std::nullopt;
    return fromRow(st);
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
    auto st = db.prepare(QStringLiteral("SELECT ") + kColumns +
                         QStringLiteral(" FROM products WHERE barcode IS NOT NULL AND TRIM(barcode) <> '' "
                                        "AND LOWER(TRIM(barcode)) = LOWER(?) LIMIT 1"));
    st.bindAll({trimmed});
    if (!st.step()) return std::nullopt;
    return fromRow(st);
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
        auto st = db.prepare(QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM products WHERE rowid = ?"));
        st.bindAll({*hit});
        if (st.step()) {
            Product p = fromRow(st);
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
        // Stored image data, read per chunk before the write.
        QHash<QString, StoredImage> stored;
        for (qsizetype start = 0; start < products.size(); start += kImageReadChunk) {
            const qsizetype n = std::min<qsizetype>(kImageReadChunk, products.size() - start);
            QStringList marks;
            QList<SqlValue> ids;
            for (qsizetype i = 0; i < n; ++i) {
                marks << QStringLiteral("?");
                ids << daorows::text(products[start + i].id);
            }
            auto st = db.prepare(QStringLiteral("SELECT id, image_url, image_local_path FROM products WHERE id IN (") +
                                 marks.join(QLatin1Char(',')) + QLatin1Char(')'));
            st.bindAll(ids);
            while (st.step())
                stored.insert(daorows::textOrEmpty(st, 0), StoredImage{daorows::optText(st, 1), daorows::optText(st, 2)});
        }
        db.transaction([&] {
            auto st = db.prepare(kUpsert);
            for (const Product &p : products) {
                const auto it = stored.constFind(p.id);
                bindProduct(st, p, keptImagePath(it == stored.constEnd() ? nullptr : &*it, p));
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
