#include "core/database/daos/inventory_item_dao.h"

#include "core/database/daos/dao_rows.h"
#include "core/utils/iso_time.h"
#include "core/utils/log.h"
#include "core/utils/money.h"

#include <algorithm>
#include <cmath>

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
const QString kBelowZero = QStringLiteral("current_stock < -?");

struct StockRow {
    QString id;
    double stock = 0;
};

}  // namespace

QCoro::Task<> InventoryItemDao::upsertAll(QList<QVariantMap> rows) {
    daorows::checkColumns("inventory_items", kColumns, rows);
    auto fn = [rows = std::move(rows)](Db &db) {
        for (const QVariantMap &row : rows) daorows::insertOrReplaceMap(db, "inventory_items", row);
    };
    co_await m_db->transaction(std::move(fn));
}

QCoro::Task<QList<QVariantMap>> InventoryItemDao::getAll() {
    auto fn = [](Db &db) { return db.query(QStringLiteral("SELECT * FROM inventory_items ORDER BY product_name ASC")); };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<std::optional<QVariantMap>> InventoryItemDao::getById(QString id) {
    auto fn = [id](Db &db) { return db.queryOne(QStringLiteral("SELECT * FROM inventory_items WHERE id = ?"), {id}); };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<QList<QVariantMap>> InventoryItemDao::getByLocation(QString storeId) {
    auto fn = [storeId](Db &db) {
        return db.query(QStringLiteral("SELECT * FROM inventory_items WHERE location_id = ? ORDER BY product_name ASC"),
                        {storeId});
    };
    co_return co_await m_db->run(std::move(fn));
}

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

bool InventoryItemDao::deductStockForSaleIn(Db &db, const QString &productId, const QString &storeId, double quantity,
                                            const QDateTime &nowUtc) {
    if (!(quantity > 0)) return false;
    const QString now = isotime::format(nowUtc);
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
        if (!last && stock <= 0) continue;
        const double taken = last ? remaining : std::min(remaining, stock);
        const double newStock = settled(stock - taken);
        update.bindAll({newStock, now, rows[i].id});
        update.exec();
        update.reset();
        remaining = settled(remaining - taken);
        if (newStock < 0) wentNegative = true;
    }
    return wentNegative;
}

QCoro::Task<bool> InventoryItemDao::deductStockForSale(QString productId, QString storeId, double quantity) {
    if (!(quantity > 0)) co_return false;
    const QDateTime now = m_clock->nowUtc();
    auto fn = [productId, storeId, quantity, now](Db &db) {
        return deductStockForSaleIn(db, productId, storeId, quantity, now);
    };
    co_return co_await m_db->transaction(std::move(fn));
}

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

QCoro::Task<QStringList> InventoryItemDao::getProductIdsForLocation(QString storeId) {
    auto fn = [storeId](Db &db) {
        auto st = db.prepare(QStringLiteral(
            "SELECT product_id FROM inventory_items "
            "WHERE product_id IS NOT NULL AND location_id = ? AND ") + kInStock);
        st.bindAll({storeId, money::kQuantityTolerance});
        QStringList out;
        while (st.step()) out << daorows::textOrEmpty(st, 0);
        return out;
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<> InventoryItemDao::deletePosByProductCacheForLocation(QString storeId) {
    auto fn = [storeId](Db &db) {
        db.exec(QStringLiteral("DELETE FROM inventory_items WHERE location_id = ? AND id LIKE ?"),
                {storeId, QStringLiteral("posbp:%")});
    };
    co_await m_db->run(std::move(fn));
}
