/*
 * Reads and changes the stock rows of inventory_items. A product can have several rows at one
 * store: "posbp:" rows, "autoconv:" rows created here, and others, so sums, deductions and
 * additions work over a set of rows. Server figures written by writeServerStockIn or
 * writeStoreTotalsIn are followed by reapplyUnsentEffectsIn, which puts back the sales,
 * conversions, returns and movements the server has not received. Methods ending in In work on the
 * caller's Db and start no transaction; the coroutines wrap their work in a closure for the
 * database thread.
 */
#include "core/database/daos/inventory_item_dao.h"

#include "core/database/daos/dao_rows.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/database/daos/value_pool.h"
#include "core/utils/huge_pages.h"
#include "core/utils/iso_time.h"
#include "core/utils/log.h"
#include "core/utils/money.h"

#include <algorithm>
#include <cmath>
#include <QHash>
#include <QJsonDocument>
#include <QMutex>
#include <QPair>
#include <QSet>

#include <optional>

#include <sqlite3.h>

// The keys a row map may carry for this table. A new column has to be listed here before
// upsertAll, writeServerStockIn or writeStoreTotalsIn will accept it; until then checkColumns
// throws and nothing is written.
const QStringList InventoryItemDao::kColumns = {
    QStringLiteral("id"),           QStringLiteral("product_id"),     QStringLiteral("product_name"),
    QStringLiteral("product_image_url"), QStringLiteral("location_id"), QStringLiteral("location_name"),
    QStringLiteral("current_stock"), QStringLiteral("minimum_stock"), QStringLiteral("unit_of_measure"),
    QStringLiteral("display_whole_parent_units"), QStringLiteral("display_open_bag_in_child_sale_units"),
    QStringLiteral("display_open_bag_child_product_id"), QStringLiteral("created_at"), QStringLiteral("updated_at")};

namespace {

// Per-store rows first, then the others by id.
const QString kStockOrder = QStringLiteral(" ORDER BY CASE WHEN id LIKE 'posbp:%' THEN 0 ELSE 1 END ASC, id ASC");

// Binary leftovers of decimal quantities (0.3 - 0.1 - 0.2) are no stock: a result within the
// quantity tolerance of zero is zero.
double settled(double quantity) { return money::quantitiesEqual(quantity, 0.0) ? 0.0 : quantity; }

// In stock / below zero, with the same tolerance (SQL conditions, bound with the tolerance).
const QString kInStock = QStringLiteral("COALESCE(current_stock, 0) > ?");
// The tolerance is bound as a positive number and negated in the SQL. A NULL stock never satisfies
// this comparison, so such a row is not below zero.
const QString kBelowZero = QStringLiteral("current_stock < -?");

struct StockRow {
    QString id;
    double stock = 0;
};

// A sack's row shows its whole units and the loose units of its open bag. The server sent them
// as it last knew them; the device's own rows of the sack and of the loose product at the store
// hold the figures after the sales, pulls and per-store reads made since, so those are shown
// (the server's figure stays only for a loose product the device has no row of).
const QString kStockWholeUnits = QStringLiteral(
    "CASE WHEN COALESCE(display_open_bag_child_product_id, '') = '' THEN display_whole_parent_units ELSE "
    "(SELECT SUM(s.current_stock) FROM inventory_items s WHERE s.product_id = inventory_items.product_id AND "
    "s.location_id IS inventory_items.location_id) END");
// IS instead of = lets rows without a store match each other, as NULL = NULL is not true in SQL.
// Both expressions must stand above kItemColumns, which joins them at start-up: constants of one
// file are initialised in the order they are written.
const QString kStockOpenBagUnits = QStringLiteral(
    "CASE WHEN COALESCE(display_open_bag_child_product_id, '') = '' THEN display_open_bag_in_child_sale_units ELSE "
    "COALESCE((SELECT SUM(c.current_stock) FROM inventory_items c WHERE c.product_id = "
    "inventory_items.display_open_bag_child_product_id AND c.location_id IS inventory_items.location_id), "
    "display_open_bag_in_child_sale_units) END");

// The columns a stock row is read from, in the order readItem takes them.
const QString kItemColumns = QStringLiteral(
    "id, product_id, product_name, product_image_url, location_id, location_name, current_stock, minimum_stock, "
    "unit_of_measure, ") + kStockWholeUnits + QStringLiteral(", ") + kStockOpenBagUnits +
    QStringLiteral(", display_open_bag_child_product_id");

// A value read as a row map would give it (InventoryItem::fromRow): the stored kind is taken
// straight from the statement, any other kind through the same QVariant conversion.
std::optional<QString> itemText(const Statement &st, int col) {
    switch (sqlite3_column_type(st.handle(), col)) {
    case SQLITE_NULL: return std::nullopt;
    case SQLITE_TEXT: return st.text(col);
    default: return st.value(col).toString();
    }
}

std::optional<double> itemReal(const Statement &st, int col) {
    switch (sqlite3_column_type(st.handle(), col)) {
    case SQLITE_NULL: return std::nullopt;
    case SQLITE_INTEGER: return static_cast<double>(st.int64(col));
    case SQLITE_FLOAT: return st.real(col);
    // Text that is not a number gives 0 here, not an absent value as in daorows::lenientReal,
    // because QVariant's conversion returns 0 on failure.
    default: return st.value(col).toDouble();
    }
}

// Texts that repeat from row to row: a store's rows all name the same store, and units are few.
struct ItemPools {
    daorows::Pool<std::optional<QString>> locationId, locationName, unit;
};

// itemText, made once per distinct stored text when reading many rows.
std::optional<QString> pooledItemText(const Statement &st, int col, daorows::Pool<std::optional<QString>> *pool) {
    const char *data = nullptr;
    qsizetype size = 0;
    if (!pool || !daorows::storedText(st, col, data, size)) return itemText(st, col);
    return pool->get(data, size, [&] { return itemText(st, col); });
}

// Typed rows: one map per row (a node and a key per column) cost several times the read itself.
void fillItem(InventoryItem &item, const Statement &st, ItemPools *pools) {
    // The column numbers follow kItemColumns, not the table. Whole units, open bag units and the
    // open bag's product are 9, 10 and 11; an expression added to that list in the middle moves
    // the ones after it.
    item.id = itemText(st, 0).value_or(QString());
    item.productId = itemText(st, 1);
    item.productName = itemText(st, 2);
    item.productImageUrl = itemText(st, 3);
    item.locationId = pooledItemText(st, 4, pools ? &pools->locationId : nullptr);
    item.locationName = pooledItemText(st, 5, pools ? &pools->locationName : nullptr);
    item.currentStock = itemReal(st, 6).value_or(0);
    item.minimumStock = itemReal(st, 7).value_or(0);
    item.unitOfMeasure = pooledItemText(st, 8, pools ? &pools->unit : nullptr);
    item.displayWholeParentUnits = itemReal(st, 9);
    item.displayOpenBagInChildSaleUnits = itemReal(st, 10);
    item.displayOpenBagChildProductId = itemText(st, 11);
}

InventoryItem readItem(const Statement &st) {
    InventoryItem item;
    fillItem(item, st, nullptr);
    return item;
}

// `expected`: the number of rows the statement most likely gives, so the list takes its room once.
QList<InventoryItem> readItems(Db &db, const QString &sql, const QList<SqlValue> &params = {}, qsizetype expected = 0) {
    Statement st = db.prepare(sql);
    st.bindAll(params);
    QList<InventoryItem> out;
    out.reserve(expected);
    // Has to come after reserve, since the address and capacity passed are those of the buffer
    // reserve made. Rows beyond `expected` would still be appended, at the cost of a new buffer.
    hugepages::prefer(out.data(), size_t(out.capacity()) * sizeof(InventoryItem));
    // The pools live for one read only, so texts are shared among the rows of this list and
    // nothing is kept between calls.
    ItemPools pools;
    while (st.step()) fillItem(out.emplaceBack(), st, &pools);
    return out;
}

}  // namespace

// Writes the rows as given: it neither removes local rows of the same product nor reapplies unsent
// effects, which writeServerStockIn does. The column check comes before the transaction, so a bad
// key starts none.
QCoro::Task<> InventoryItemDao::upsertAll(QList<QVariantMap> rows) {
    daorows::checkColumns("inventory_items", kColumns, rows);
    auto fn = [rows = std::move(rows)](Db &db) {
        for (const QVariantMap &row : rows) daorows::insertOrReplaceMap(db, "inventory_items", row);
    };
    co_await m_db->transaction(std::move(fn));
}

QCoro::Task<QList<InventoryItem>> InventoryItemDao::getAll() {
    auto fn = [](Db &db) {
        // Counting first lets the list take its room once instead of growing by copies.
        const qsizetype count = db.scalar(QStringLiteral("SELECT COUNT(*) FROM inventory_items")).toLongLong();
        return readItems(db, QStringLiteral("SELECT ") + kItemColumns +
                                 QStringLiteral(" FROM inventory_items ORDER BY product_name ASC"), {}, count);
    };
    co_return co_await m_db->run(std::move(fn));
}

// Returns the row as a column-name map and adds the two display figures worked out from the
// device's own rows under the names of the stored columns.
QCoro::Task<std::optional<QVariantMap>> InventoryItemDao::getById(QString id) {
    auto fn = [id](Db &db) {
        return db.queryOne(QStringLiteral("SELECT *, ") + kStockWholeUnits +
                               QStringLiteral(" AS display_whole_parent_units, ") + kStockOpenBagUnits +
                               QStringLiteral(" AS display_open_bag_in_child_sale_units FROM inventory_items WHERE id = ?"),
                           {id});
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<QList<InventoryItem>> InventoryItemDao::getByLocation(QString storeId) {
    auto fn = [storeId](Db &db) {
        // Counted on the store index first, as getAll counts, so the list takes its room once.
        const qsizetype count =
            db.scalar(QStringLiteral("SELECT COUNT(*) FROM inventory_items WHERE location_id = ?"), {storeId}).toLongLong();
        return readItems(db,
                         QStringLiteral("SELECT ") + kItemColumns +
                             QStringLiteral(" FROM inventory_items WHERE location_id = ? ORDER BY product_name ASC"),
                         {storeId}, count);
    };
    co_return co_await m_db->run(std::move(fn));
}

// Remembers where the last page of the list ended, so the next one can start from that row instead
// of skipping `offset` rows again. It is shared by the closures of getListPage and read or changed
// only under its mutex. The name and id are kept as QVariant so that a NULL name stays NULL.
struct InventoryItemDao::ListCursor {
    QMutex mutex;
    bool valid = false;
    quint64 generation = 0;
    std::optional<QString> storeId;
    int nextOffset = 0;
    QVariant lastName;
    QVariant lastId;
};

std::shared_ptr<InventoryItemDao::ListCursor> InventoryItemDao::newListCursor() {
    return std::make_shared<ListCursor>();
}

// Gives one page of the list with the total number of rows. A page that follows directly on the
// last one read continues after the remembered row; any other request falls back to LIMIT and
// OFFSET. Both ways sort by name and then id, because names repeat and a page boundary inside
// equal names needs a fixed order.
QCoro::Task<InventoryItemDao::ListPage> InventoryItemDao::getListPage(std::optional<QString> storeId, int limit,
                                                                      int offset) {
    // Taken before the closure is queued and stored with the cursor, so a position left by an
    // earlier binding is not continued in the database of a later one.
    const quint64 generation = m_db->binding().generation;
    auto fn = [storeId, limit, offset, generation, cursor = m_listCursor](Db &db) {
        ListPage page;
        QString where = storeId ? QStringLiteral(" WHERE location_id = ?") : QString();
        QList<SqlValue> params;
        if (storeId) params << *storeId;
        Statement count = db.prepare(QStringLiteral("SELECT COUNT(*) FROM inventory_items") + where);
        count.bindAll(params);
        page.total = count.step() ? int(count.int64(0)) : 0;

        // Held until the closure ends, so the position is checked, used and replaced as one step.
        QMutexLocker lock(&cursor->mutex);
        // The position holds only for the same binding and store and for the exact offset where
        // the last page ended. After 50 rows read from offset 0, a request at offset 50 continues
        // from the cursor, while one at 100, or again at 0, uses OFFSET.
        const bool goOn = limit > 0 && offset > 0 && cursor->valid && cursor->generation == generation &&
                          cursor->storeId == storeId && cursor->nextOffset == offset;
        if (goOn) {
            // The rows after the last one read, in the list's order: names sort with NULL first.
            const QString after = cursor->lastName.isNull()
                                      ? QStringLiteral("((product_name IS NULL AND id > ?) OR product_name IS NOT NULL)")
                                      : QStringLiteral("(product_name, id) > (?, ?)");
            where += (where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ")) + after;
            // The values must follow the order of the marks: the store if given, then the name,
            // the id and the limit. The condition for a NULL name has no mark for the name, so
            // binding one there would shift the rest.
            if (!cursor->lastName.isNull()) params << SqlValue(cursor->lastName);
            params << SqlValue(cursor->lastId) << limit;
            where += QStringLiteral(" ORDER BY product_name ASC, id ASC LIMIT ?");
        } else {
            params << limit << offset;
            where += QStringLiteral(" ORDER BY product_name ASC, id ASC LIMIT ? OFFSET ?");
        }
        // The last row's name and id go on as stored (the next page compares them in SQL).
        Statement st = db.prepare(QStringLiteral("SELECT ") + kItemColumns + QStringLiteral(" FROM inventory_items") + where);
        st.bindAll(params);
        QVariant lastName;
        QVariant lastId;
        while (st.step()) {
            page.rows.append(readItem(st));
            lastId = st.value(0);
            lastName = st.value(2);
        }
        // An empty page leaves no row to continue from, so the cursor is dropped and the next
        // request uses OFFSET.
        cursor->valid = limit > 0 && !page.rows.isEmpty();
        if (cursor->valid) {
            cursor->generation = generation;
            cursor->storeId = storeId;
            // Counts the rows really read, not the limit: a page of 20 rows at offset 50 with
            // limit 50 sets 70, so only a request at 70 continues from here.
            cursor->nextOffset = offset + int(page.rows.size());
            cursor->lastName = lastName;
            cursor->lastId = lastId;
        }
        return page;
    };
    co_return co_await m_db->run(std::move(fn));
}

// Maps each product id to its price. A price that is NULL or unreadable counts as 0, so 0 does not
// tell a free product from one without a price.
QCoro::Task<QHash<QString, double>> InventoryItemDao::getProductPricesByProductId() {
    auto fn = [](Db &db) {
        QHash<QString, double> out;
        auto st = db.prepare(QStringLiteral("SELECT id, price FROM products"));
        while (st.step()) {
            if (daorows::isNull(st, 0)) continue;
            out.insert(daorows::textOrEmpty(st, 0), daorows::lenientReal(st, 1).value_or(0));
        }
        return out;
    };
    co_return co_await m_db->run(std::move(fn));
}

// Spreads a quantity over the product's rows at the store in kStockOrder. Each row gives at most
// what it has, except the last, which takes all that remains and may go below zero. With rows of 3
// and 5, selling 4 leaves 0 and 4; selling 10 leaves 0 and -2. The result is true when a row ended
// below zero, and also when the store has no row of the product at all, in which case nothing is
// written.
bool InventoryItemDao::deductStockForSaleIn(Db &db, const QString &productId, const QString &storeId, double quantity,
                                            const QDateTime &nowUtc) {
    // Written as a negation so that NaN is refused along with zero and negative quantities.
    if (!(quantity > 0)) return false;
    const QString now = isotime::format(nowUtc);
    // All rows are read before the first update, because the loop must know which one is last.
    QList<StockRow> rows;
    auto read = db.prepare(QStringLiteral("SELECT id, current_stock FROM inventory_items "
                                          "WHERE location_id = ? AND product_id = ?") + kStockOrder);
    read.bindAll({storeId, productId});
    while (read.step()) rows.append({daorows::textOrEmpty(read, 0), daorows::lenientReal(read, 1).value_or(0)});
    if (rows.isEmpty()) {
        LOG_DEBUG("InventoryItemDao.deductStockForSale") << "sin filas loc=" << storeId << " product=" << productId;
        return true;
    }
    bool wentNegative = false;
    double remaining = quantity;
    auto update = db.prepare(QStringLiteral("UPDATE inventory_items SET current_stock = ?, updated_at = ? WHERE id = ?"));
    for (qsizetype i = 0; i < rows.size() && remaining > 0; ++i) {
        const bool last = i == rows.size() - 1;
        const double stock = settled(rows[i].stock);
        // A row with nothing in it is passed over unless it is the last one, which has to absorb
        // the shortage even when it is already at or below zero.
        if (!last && stock <= 0) continue;
        const double taken = last ? remaining : std::min(remaining, stock);
        const double newStock = settled(stock - taken);
        update.bindAll({newStock, now, rows[i].id});
        update.exec();
        update.reset();
        // Settled so that a binary leftover such as 1e-17 becomes 0 and ends the loop instead of
        // touching one more row.
        remaining = settled(remaining - taken);
        if (newStock < 0) wentNegative = true;
    }
    return wentNegative;
}

// The deduction can update several rows, so it runs in one transaction and a failure halfway
// leaves none of them changed.
QCoro::Task<bool> InventoryItemDao::deductStockForSale(QString productId, QString storeId, double quantity) {
    if (!(quantity > 0)) co_return false;
    const QDateTime now = m_clock->nowUtc();
    auto fn = [productId, storeId, quantity, now](Db &db) {
        return deductStockForSaleIn(db, productId, storeId, quantity, now);
    };
    co_return co_await m_db->transaction(std::move(fn));
}

// Adds the whole quantity to one row, the first in kStockOrder, so a per-store row is preferred
// over the others. If the product has no row at the store, a new one is created with the quantity
// as its stock, no product name and a minimum of 0. The store name is used only for that new row;
// an existing row keeps its own.
void InventoryItemDao::addStockForProductAtLocationIn(Db &db, const QString &storeId, const QString &storeName,
                                                      const QString &productId, double quantity,
                                                      const QDateTime &nowUtc) {
    if (!(quantity > 0)) return;
    const QString now = isotime::format(nowUtc);
    auto read = db.prepare(QStringLiteral("SELECT id, current_stock FROM inventory_items "
                                          "WHERE product_id = ? AND location_id = ?") + kStockOrder +
                           QStringLiteral(" LIMIT 1"));
    read.bindAll({productId, storeId});
    if (read.step()) {
        const QString id = daorows::textOrEmpty(read, 0);
        const double stock = daorows::lenientReal(read, 1).value_or(0);
        db.exec(QStringLiteral("UPDATE inventory_items SET current_stock = ?, updated_at = ? WHERE id = ?"),
                {settled(stock + quantity), now, id});
        return;
    }
    // The id combines product, store and time, and its "autoconv:" start is what
    // deleteOtherLocalRows and the server writes look for when they clear local rows. Changing the
    // form here means changing those conditions too.
    const QString autoId = QStringLiteral("autoconv:%1:%2:%3")
                               .arg(productId, storeId)
                               .arg(nowUtc.toMSecsSinceEpoch() * 1000);
    db.exec(QStringLiteral("INSERT INTO inventory_items (id, product_id, product_name, location_id, location_name, "
                           "current_stock, minimum_stock, created_at, updated_at) VALUES (?, ?, NULL, ?, ?, ?, 0, ?, ?)"),
            {autoId, productId, storeId, daorows::text(storeName), quantity, now, now});
}

QCoro::Task<> InventoryItemDao::addStockForProductAtLocation(QString storeId, QString storeName, QString productId,
                                                             double quantity) {
    if (!(quantity > 0)) co_return;
    const QDateTime now = m_clock->nowUtc();
    auto fn = [storeId, storeName, productId, quantity, now](Db &db) {
        addStockForProductAtLocationIn(db, storeId, storeName, productId, quantity, now);
    };
    co_await m_db->transaction(std::move(fn));
}

// Sums all rows of the product at the store, negative ones included, and gives 0 when there are
// none. Rows of 5 and -2 give 3.
double InventoryItemDao::getStockForProductAtLocationIn(Db &db, const QString &storeId, const QString &productId) {
    auto st = db.prepare(QStringLiteral("SELECT current_stock FROM inventory_items WHERE product_id = ? AND location_id = ?"));
    st.bindAll({productId, storeId});
    double sum = 0;
    while (st.step()) sum += daorows::lenientReal(st, 0).value_or(0);
    return sum;
}

QCoro::Task<double> InventoryItemDao::getStockForProductAtLocation(QString storeId, QString productId) {
    auto fn = [storeId, productId](Db &db) { return getStockForProductAtLocationIn(db, storeId, productId); };
    co_return co_await m_db->run(std::move(fn));
}

// Lists rows, not products, with the largest shortage first, so a product with two rows below zero
// appears twice. Only the name is returned, with "Producto" standing in for a NULL one.
QCoro::Task<QList<NegativeStockItem>> InventoryItemDao::getNegativeStockForLocation(QString storeId) {
    auto fn = [storeId](Db &db) {
        auto st = db.prepare(QStringLiteral(
            "SELECT product_id, product_name, current_stock FROM inventory_items "
            "WHERE product_id IS NOT NULL AND location_id = ? AND ") + kBelowZero + QStringLiteral(" ORDER BY current_stock ASC"));
        st.bindAll({storeId, money::kQuantityTolerance});
        QList<NegativeStockItem> out;
        while (st.step()) {
            if (daorows::textOrEmpty(st, 0).isEmpty()) continue;
            out.append({daorows::optText(st, 1).value_or(QStringLiteral("Producto"))});
        }
        return out;
    };
    co_return co_await m_db->run(std::move(fn));
}

// The in-stock condition applies to each row before the sum: rows of 5 and -2 give 5 here, whereas
// getStockForProductAtLocation gives 3. A product with no row in stock is absent from the map, not
// present with 0.
QCoro::Task<QHash<QString, double>> InventoryItemDao::getStockQuantitiesForLocation(QString storeId) {
    auto fn = [storeId](Db &db) {
        auto st = db.prepare(QStringLiteral(
            "SELECT product_id, current_stock FROM inventory_items "
            "WHERE product_id IS NOT NULL AND location_id = ? AND ") + kInStock);
        st.bindAll({storeId, money::kQuantityTolerance});
        QHash<QString, double> out;
        while (st.step()) {
            const QString product = daorows::textOrEmpty(st, 0);
            if (product.isEmpty()) continue;
            out[product] += daorows::lenientReal(st, 1).value_or(0);
        }
        return out;
    };
    co_return co_await m_db->run(std::move(fn));
}

// One row in stock is enough to include the product, even if its other rows at the store are empty
// or below zero.
QCoro::Task<QSet<QString>> InventoryItemDao::getProductIdsForLocation(QString storeId) {
    auto fn = [storeId](Db &db) {
        auto st = db.prepare(QStringLiteral(
            "SELECT product_id FROM inventory_items "
            "WHERE product_id IS NOT NULL AND location_id = ? AND ") + kInStock);
        st.bindAll({storeId, money::kQuantityTolerance});
        QSet<QString> out;
        while (st.step()) out.insert(daorows::textOrEmpty(st, 0));
        return out;
    };
    co_return co_await m_db->run(std::move(fn));
}

// Removes only the "posbp:" rows of the store; "autoconv:" rows and the others stay.
QCoro::Task<> InventoryItemDao::deletePosByProductCacheForLocation(QString storeId) {
    auto fn = [storeId](Db &db) {
        db.exec(QStringLiteral("DELETE FROM inventory_items WHERE location_id = ? AND id LIKE ?"),
                {storeId, QStringLiteral("posbp:%")});
    };
    co_await m_db->run(std::move(fn));
}

namespace {

// A queue entry the drain will still send (the pending class of the queue; bound with the
// attempt limit). Blocked and failed entries wait on the cashier.
const QString kQueueWillSend = QStringLiteral("q.is_completed = 0 AND q.blocked = 0 AND q.attempts < ?");

// The per-store and conversion rows of a product in a store other than the kept one.
const QString kDeleteOtherLocalRows =
    QStringLiteral("DELETE FROM inventory_items WHERE product_id = ? AND location_id = ? AND id <> ? AND "
                   "(substr(id, 1, 6) = 'posbp:' OR substr(id, 1, 9) = 'autoconv:')");

// The kept id protects the row that now holds the server's figure, which may itself be a "posbp:"
// row. Rows with any other form of id are never removed here.
void deleteOtherLocalRows(Db &db, const QString &productId, const QString &storeId, const QString &keptId) {
    db.exec(kDeleteOtherLocalRows, {productId, storeId, keptId});
}

// INSERT OR REPLACE of a row map's columns (a QVariantMap keeps its keys sorted, so rows with the
// same columns give the same statement).
QString insertOrReplaceSql(const QVariantMap &row) {
    QStringList columns, marks;
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        columns << it.key();
        marks << QStringLiteral("?");
    }
    return QStringLiteral("INSERT OR REPLACE INTO inventory_items (%1) VALUES (%2)")
        .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
}

}  // namespace

// Writes a page of server rows and brings the local picture back in line. Each row is stored, then
// the local rows of the same product and store are removed, because their units are already in the
// server's figure and would count twice. Last, the effects the server has not received are applied
// again. The steps depend on each other, so the caller should run them in one transaction.
void InventoryItemDao::writeServerStockIn(Db &db, const QList<QVariantMap> &rows, const QDateTime &nowUtc) {
    // Must come first: insertOrReplaceSql puts the map's keys into the statement unescaped.
    daorows::checkColumns("inventory_items", kColumns, rows);
    // Each statement is compiled once a page, not once a row: compiling it cost more than running it.
    Statement dropLocal = db.prepare(kDeleteOtherLocalRows);
    std::optional<Statement> insert;
    QString insertSql;
    QSet<QPair<QString, QString>> seen;
    QList<QPair<QString, QString>> pairs;
    for (const QVariantMap &row : rows) {
        const QString sql = insertOrReplaceSql(row);
        // Rows with other columns than the row before need a statement of their own; while the
        // columns stay the same, the compiled one is used again.
        if (!insert || sql != insertSql) {
            insert.emplace(db.prepare(sql));
            insertSql = sql;
        }
        // SQLite numbers its marks from 1. The map is walked in the same key order that built the
        // SQL, so each value meets its own column.
        int index = 1;
        for (auto it = row.constBegin(); it != row.constEnd(); ++it) insert->bind(index++, SqlValue::fromVariant(it.value()));
        insert->exec();
        insert->reset();
        const QString product = row.value(QStringLiteral("product_id")).toString().trimmed();
        const QString store = row.value(QStringLiteral("location_id")).toString().trimmed();
        // A row without a product or a store is still stored, but has no pair by which to clear
        // local rows or reapply effects.
        if (product.isEmpty() || store.isEmpty()) continue;
        dropLocal.bindAll({product, store, row.value(QStringLiteral("id")).toString()});
        dropLocal.exec();
        dropLocal.reset();
        const QPair<QString, QString> pair{product, store};
        // Each pair must be listed once, since reapplyUnsentEffectsIn applies the effects for
        // every entry in the list. With a pair listed twice, an unsent sale of 2 units would take
        // 4.
        if (!seen.contains(pair)) {
            seen.insert(pair);
            pairs.append(pair);
        }
    }
    reapplyUnsentEffectsIn(db, pairs, nowUtc);
}

// Takes the totals of one store, one per product. A listed product ends with its total on a single
// chosen row and its other local rows removed, and the unsent effects are then applied again. Of
// the products not listed, only the "posbp:" rows are deleted; their other rows keep the stock
// they had.
void InventoryItemDao::writeStoreTotalsIn(Db &db, const QString &storeId, const QList<QVariantMap> &rows,
                                          const QDateTime &nowUtc) {
    daorows::checkColumns("inventory_items", kColumns, rows);
    const QString now = isotime::format(nowUtc);
    QStringList listed;
    for (const QVariantMap &row : rows) listed << row.value(QStringLiteral("product_id")).toString();
    {
        // The ids are collected first and deleted after the read, so the table does not change
        // under the open statement.
        QStringList doomed;
        auto read = db.prepare(QStringLiteral("SELECT id, product_id FROM inventory_items WHERE location_id = ? AND "
                                              "substr(id, 1, 6) = 'posbp:'"));
        read.bindAll({storeId});
        while (read.step())
            if (!listed.contains(daorows::textOrEmpty(read, 1))) doomed << daorows::textOrEmpty(read, 0);
        for (const QString &id : doomed) db.exec(QStringLiteral("DELETE FROM inventory_items WHERE id = ?"), {id});
    }
    QList<QPair<QString, QString>> pairs;
    for (const QVariantMap &row : rows) {
        const QString product = row.value(QStringLiteral("product_id")).toString();
        // Picks the row that will carry the total: a row that is neither "posbp:" nor "autoconv:"
        // first, then a "posbp:" row, then an "autoconv:" one. This differs from kStockOrder,
        // which puts "posbp:" rows ahead of all others.
        auto read = db.prepare(QStringLiteral(
            "SELECT id FROM inventory_items WHERE product_id = ? AND location_id = ? ORDER BY CASE WHEN "
            "substr(id, 1, 6) = 'posbp:' OR substr(id, 1, 9) = 'autoconv:' THEN 1 ELSE 0 END ASC, "
            "CASE WHEN substr(id, 1, 6) = 'posbp:' THEN 0 ELSE 1 END ASC, id ASC LIMIT 1"));
        read.bindAll({product, storeId});
        if (read.step()) {
            const QString id = daorows::textOrEmpty(read, 0);
            // Only stock and time change, so the name, image, minimum and display columns of the
            // existing row survive. A total of 0 is written too, which clears stock that is gone.
            db.exec(QStringLiteral("UPDATE inventory_items SET current_stock = ?, updated_at = ? WHERE id = ?"),
                    {row.value(QStringLiteral("current_stock")).toDouble(), now, id});
            deleteOtherLocalRows(db, product, storeId, id);
        } else if (row.value(QStringLiteral("current_stock")).toDouble() > 0) {
            daorows::insertOrReplaceMap(db, "inventory_items", row);
        } else {
            continue;  // nothing in stock and no row to correct
        }
        const QPair<QString, QString> pair{product, storeId};
        // Once per pair, for the same reason as in writeServerStockIn: a repeated pair would have
        // its effects applied twice.
        if (!pairs.contains(pair)) pairs.append(pair);
    }
    reapplyUnsentEffectsIn(db, pairs, nowUtc);
}

// Puts the device's unsent work on top of figures just taken from the server. It gathers sale
// exits, conversions, returns and movements into maps keyed by (product, store), then applies them
// to the given pairs only. It must run once after each overwrite of the stock: a second run
// without a new server figure would count the same work twice.
void InventoryItemDao::reapplyUnsentEffectsIn(Db &db, const QList<QPair<QString, QString>> &productStorePairs,
                                              const QDateTime &nowUtc) {
    if (productStorePairs.isEmpty()) return;
    // The exit rows of the sales not yet on the server, found from the sales rows themselves.
    QHash<QPair<QString, QString>, double> exits;
    {
        QStringList saleIds;
        // A cancelled sale takes nothing, whether or not its cancellation has reached the server.
        auto sales = db.prepare(QStringLiteral("SELECT local_id, id FROM sales WHERE is_synced = 0 AND "
                                               "status <> 'cancelled'"));
        while (sales.step()) {
            const QString local = daorows::textOrEmpty(sales, 0).trimmed();
            // Exit rows are named after the sale's local id; a sale without one is looked up by
            // its id instead.
            saleIds << (local.isEmpty() ? daorows::textOrEmpty(sales, 1).trimmed() : local);
        }
        auto movements = db.prepare(QStringLiteral(
            "SELECT product_id, location_id, quantity FROM inventory_movements WHERE id >= ? AND id < ?"));
        for (const QString &sale : saleIds) {
            if (sale.isEmpty()) continue;
            // Finds the rows whose id begins with the prefix by a range of text, as ';' is the
            // character right after ':'. For sale 42 the range runs from "localsale:42:" up to but
            // without "localsale:42;", which leaves out "localsale:421:1". The colon at the end of
            // the prefix is what keeps the two sales apart.
            const QString prefix = QStringLiteral("localsale:") + sale + QLatin1Char(':');
            movements.bindAll({prefix, prefix.left(prefix.size() - 1) + QLatin1Char(';')});
            while (movements.step())
                exits[{daorows::textOrEmpty(movements, 0), daorows::textOrEmpty(movements, 1)}] +=
                    daorows::lenientReal(movements, 2).value_or(0);
            movements.reset();
        }
    }
    // Conversions the drain will still send: the source went out, the product came in. One whose
    // entry is blocked or failed waits on the cashier and may never reach the server; the figures
    // follow the server's for it until a retry sends it.
    QHash<QPair<QString, QString>, double> conversions;
    {
        // EXISTS instead of a join counts a conversion once even if the queue holds several
        // entries for it.
        auto read = db.prepare(QStringLiteral(
            "SELECT c.location_id, c.from_product_id, c.from_quantity, c.to_product_id, c.to_quantity "
            "FROM inventory_conversions c WHERE c.pending_sync = 1 AND lower(c.status) <> 'reverted' AND EXISTS "
            "(SELECT 1 FROM sync_queue q WHERE q.entity_type = 'inventory_conversion' AND q.entity_local_id = "
            "c.local_id AND ") + kQueueWillSend + QStringLiteral(")"));
        read.bindAll({SyncQueueDao::kMaxAttempts});
        while (read.step()) {
            const QString store = daorows::textOrEmpty(read, 0);
            // The key is (product, store), the reverse of the order in which the query selects
            // them. Turning 1 sack into 20 loose units records -1 for the sack and +20 for the
            // loose product.
            conversions[{daorows::textOrEmpty(read, 1), store}] -= daorows::lenientReal(read, 2).value_or(0);
            conversions[{daorows::textOrEmpty(read, 3), store}] += daorows::lenientReal(read, 4).value_or(0);
        }
    }
    // Returns recorded here and not yet on the server gave their units back; stock movements
    // recorded here moved theirs.
    const QHash<QPair<QString, QString>, double> returned = pendingReturnUnitsIn(db);
    const QHash<QPair<QString, QString>, double> moved = pendingMovementUnitsIn(db);
    // Signed changes are split into what comes in and what goes out. With sales of 3, a movement
    // of -2, a conversion of -1 and returns of 4, `in` is 4, `out` is 5 and `deduct` is 5 - (-1) =
    // 6, so a server figure of 10 becomes 14 and then 8.
    for (const auto &pair : productStorePairs) {
        const double movedHere = moved.value(pair, 0.0);
        const double out = exits.value(pair, 0.0) + std::max(-movedHere, 0.0);
        const double change = conversions.value(pair, 0.0);
        const double in = std::max(change, 0.0) + returned.value(pair, 0.0) + std::max(movedHere, 0.0);
        // Adding comes before deducting because a deduction does nothing when the product has no
        // row. With 5 in and 2 out and no row yet, this order creates a row of 5 and leaves 3; the
        // reverse would lose the 2 and leave 5.
        if (in > 0) addStockForProductAtLocationIn(db, pair.second, QString(), pair.first, in, nowUtc);
        const double deduct = out - std::min(change, 0.0);
        if (deduct > 0) deductStockForSaleIn(db, pair.first, pair.second, deduct, nowUtc);
    }
}

namespace {

// The units a return gives back, per (product, store): its lines of products whose stock the store
// keeps (tracked and not made at a production store).
void addReturnUnits(Db &db, const SaleReturnDetail &detail, QHash<QPair<QString, QString>, double> &out) {
    // A return without a store gives no units back, as there is no place to add them.
    const QString store = detail.locationId.value_or(QString()).trimmed();
    if (store.isEmpty()) return;
    for (const SaleReturnLineItem &item : detail.items) {
        const QString productId = item.productId.value_or(QString()).trimmed();
        if (productId.isEmpty() || item.quantity <= 0) continue;
        // The decision rests on the product as stored on the device at this moment. A product the
        // device does not have counts as untracked, so its line adds nothing.
        const std::optional<Product> product = ProductDao::getByIdIn(db, productId);
        if (!product || !product->effectiveTracksInventory()) continue;
        if (product->productionLocationId && !product->productionLocationId->trimmed().isEmpty()) continue;
        // Several lines of the same product add up under one key.
        out[{productId, store}] += item.quantity;
    }
}

}  // namespace

// Adds up the units of returns still to be sent, as (product, store) totals. The queue entry only
// tells which returns are waiting; their lines come from the cached detail, so a queued return
// without a cached detail contributes nothing.
QHash<QPair<QString, QString>, double> InventoryItemDao::pendingReturnUnitsIn(Db &db) {
    QHash<QPair<QString, QString>, double> out;
    auto read = db.prepare(QStringLiteral(
        "SELECT d.id, d.detail_json FROM sync_queue q JOIN sale_returns_detail_cache d ON d.id = q.entity_local_id "
        "WHERE q.entity_type = 'sale_return' AND q.operation = 'create' AND ") + kQueueWillSend);
    read.bindAll({SyncQueueDao::kMaxAttempts});
    while (read.step()) {
        // The try stands inside the loop so that one unreadable detail is logged and left out
        // while the remaining returns still count.
        try {
            const QJsonDocument json = QJsonDocument::fromJson(daorows::textOrEmpty(read, 1).toUtf8());
            if (!json.isObject()) continue;
            addReturnUnits(db, SaleReturnDetail::fromJson(json.object()), out);
        } catch (const std::exception &error) {
            LOG_DEBUG("InventoryItemDao.pendingReturnUnits") << daorows::textOrEmpty(read, 0) << ": " << error.what();
        }
    }
    return out;
}

namespace {

// The change of stock a queued movement request makes: an entry adds, an exit takes. An
// adjustment sets the stock to its quantity and has no change of its own until the server says
// what the stock was; the device's form records none.
double queuedMovementChange(const CreateInventoryMovementRequest &request) {
    switch (request.type) {
    case InventoryMovementType::entry: return request.quantity;
    case InventoryMovementType::exit: return -request.quantity;
    case InventoryMovementType::adjustment: return 0;
    }
    // Reached only by a value outside the three types, which then moves no stock.
    return 0;
}

}  // namespace

// Nets the queued stock movements per (product, store): an entry of 10 and an exit of 4 give 6. It
// reads the request stored in the queue entry itself, and an entry whose payload holds no request
// object is passed over. As with returns, a failure concerns one entry and not the whole read.
QHash<QPair<QString, QString>, double> InventoryItemDao::pendingMovementUnitsIn(Db &db) {
    QHash<QPair<QString, QString>, double> out;
    auto read = db.prepare(QStringLiteral(
        "SELECT q.entity_local_id, q.payload_json FROM sync_queue q WHERE q.entity_type = 'inventory_movement' AND "
        "q.operation = 'create' AND ") + kQueueWillSend);
    read.bindAll({SyncQueueDao::kMaxAttempts});
    while (read.step()) {
        try {
            const QJsonObject payload = QJsonDocument::fromJson(daorows::textOrEmpty(read, 1).toUtf8()).object();
            const QJsonValue request = payload.value(QStringLiteral("request"));
            if (!request.isObject()) continue;
            const CreateInventoryMovementRequest movement = CreateInventoryMovementRequest::fromJson(request.toObject());
            const double change = queuedMovementChange(movement);
            // Adjustments have a change of 0 and leave no key. The request's ids become decimal
            // text because the stock rows are looked up by text ids, so product 12 at store 3 is
            // keyed ("12", "3").
            if (change != 0)
                out[{QString::number(movement.productId), QString::number(movement.locationId)}] += change;
        } catch (const std::exception &error) {
            LOG_DEBUG("InventoryItemDao.pendingMovementUnits") << daorows::textOrEmpty(read, 0) << ": " << error.what();
        }
    }
    return out;
}

// Shows a movement in the local stock as soon as it is recorded. It uses the same
// queuedMovementChange as pendingMovementUnitsIn, so the effect now and the one reapplied after a
// server write agree. An entry creates a row if there is none; an exit without a row changes
// nothing, and an adjustment leaves the stock as it is.
void InventoryItemDao::applyQueuedMovementIn(Db &db, const CreateInventoryMovementRequest &request,
                                             const QString &storeName, const QDateTime &nowUtc) {
    const double change = queuedMovementChange(request);
    const QString product = QString::number(request.productId);
    const QString store = QString::number(request.locationId);
    if (change > 0) addStockForProductAtLocationIn(db, store, storeName, product, change, nowUtc);
    if (change < 0) deductStockForSaleIn(db, product, store, -change, nowUtc);
}

// Works out the units through addReturnUnits, the same rules pendingReturnUnitsIn uses, so what is
// added here equals what is later reapplied while the return waits in the queue.
void InventoryItemDao::giveBackReturnUnitsIn(Db &db, const SaleReturnDetail &detail, const QDateTime &nowUtc) {
    QHash<QPair<QString, QString>, double> units;
    addReturnUnits(db, detail, units);
    for (auto it = units.constBegin(); it != units.constEnd(); ++it)
        addStockForProductAtLocationIn(db, it.key().second, detail.locationName.value_or(QString()), it.key().first,
                                       it.value(), nowUtc);
}

// The reverse of giveBackReturnUnitsIn, with the same choice of lines. The deduction may spread
// over several rows and go below zero if the returned units have been sold since.
void InventoryItemDao::takeBackReturnUnitsIn(Db &db, const SaleReturnDetail &detail, const QDateTime &nowUtc) {
    QHash<QPair<QString, QString>, double> units;
    addReturnUnits(db, detail, units);
    for (auto it = units.constBegin(); it != units.constEnd(); ++it)
        deductStockForSaleIn(db, it.key().first, it.key().second, it.value(), nowUtc);
}

// Moves the units of a sale's exit rows back into stock or out of it again, according to
// `direction`. The exit rows themselves are only read, so every call moves the units once more and
// the caller must keep track of whether they are in or out.
void InventoryItemDao::moveSaleExitUnitsIn(Db &db, const QString &saleLocalId, ExitUnits direction,
                                           const QDateTime &nowUtc) {
    const QString sale = saleLocalId.trimmed();
    if (sale.isEmpty()) return;
    // The same id range as in reapplyUnsentEffectsIn, closed by ';' so that another sale whose id
    // merely begins alike is not included.
    const QString prefix = QStringLiteral("localsale:") + sale + QLatin1Char(':');
    const SqlRows exits = db.query(
        QStringLiteral("SELECT product_id, location_id, quantity FROM inventory_movements WHERE id >= ? AND id < ?"),
        {prefix, prefix.left(prefix.size() - 1) + QLatin1Char(';')});
    for (const SqlRow &exit : exits) {
        const QString product = exit.value(QStringLiteral("product_id")).toString();
        const QString store = exit.value(QStringLiteral("location_id")).toString();
        const QVariant hasRow = db.scalar(
            QStringLiteral("SELECT 1 FROM inventory_items WHERE product_id = ? AND location_id = ? LIMIT 1"),
            {product, store});
        // A deduction on a product without a row took nothing, so nothing is given back either;
        // adding would create a row with stock that never existed.
        if (!hasRow.isValid()) continue;
        const double units = exit.value(QStringLiteral("quantity")).toDouble();
        if (direction == ExitUnits::giveBack)
            addStockForProductAtLocationIn(db, store, QString(), product, units, nowUtc);
        else
            deductStockForSaleIn(db, product, store, units, nowUtc);
    }
}

// Gives back the units a draft sale holds and tells whether the sale is a draft. True does not
// mean that units moved, since a draft may have no exit rows. Those rows stay in place, so a
// second call on the same draft would give the units back again.
bool InventoryItemDao::releaseDraftExitsIn(Db &db, const QString &saleLocalId, const QDateTime &nowUtc) {
    const QString sale = saleLocalId.trimmed();
    if (sale.isEmpty()) return false;
    const QVariant draft = db.scalar(
        QStringLiteral("SELECT 1 FROM sales WHERE local_id = ? AND status = 'draft' LIMIT 1"), {sale});
    if (!draft.isValid()) return false;
    moveSaleExitUnitsIn(db, sale, ExitUnits::giveBack, nowUtc);
    return true;
}

// Removes the exit rows of a sale and passes on the result of MovementDao::deleteLocalSaleRowsIn.
// With `giveBack` false the stock stays as it is, which fits a sale whose units were already
// returned, for example by releaseDraftExitsIn.
int InventoryItemDao::dropSaleExitsIn(Db &db, const QString &saleLocalId, bool giveBack, const QDateTime &nowUtc) {
    const QString sale = saleLocalId.trimmed();
    if (sale.isEmpty()) return 0;
    // Must come before the deletion, because the quantities to give back are read from the rows
    // about to be removed.
    if (giveBack) moveSaleExitUnitsIn(db, sale, ExitUnits::giveBack, nowUtc);
    return MovementDao::deleteLocalSaleRowsIn(db, sale);
}
