/*
 * Stores the conversion links between products and finds the active ones that can yield a given
 * product. Reads go through one select helper that takes the condition as text, and writes go
 * through insertAll. That helper opens no transaction itself: upsertAll and replaceAll run it
 * inside one, so a failure partway leaves the earlier links in place.
 */
#include "core/database/daos/product_conversion_link_dao.h"

#include "core/database/daos/dao_rows.h"

namespace {

// linkFromRow reads these columns by position and insertAll binds in the same order, so the three
// must change together.
const QString kLinkColumns = QStringLiteral(
    "local_id, server_id, organization_id, from_product_id, from_quantity, to_product_id, to_quantity, "
    "is_bidirectional, auto_apply_on_sale, is_active, created_at, updated_at");

ProductConversionLink linkFromRow(const Statement &st) {
    ProductConversionLink l;
    l.localId = daorows::textOrEmpty(st, 0);
    l.serverId = daorows::optInteger(st, 1);
    l.organizationId = daorows::optInteger(st, 2);
    l.fromProductId = daorows::textOrEmpty(st, 3);
    // A quantity that lenientReal can't give becomes 0 and doesn't fail the read, so code that
    // divides by it must check for zero.
    l.fromQuantity = daorows::lenientReal(st, 4).value_or(0);
    l.toProductId = daorows::textOrEmpty(st, 5);
    l.toQuantity = daorows::lenientReal(st, 6).value_or(0);
    l.isBidirectional = daorows::isOne(st, 7);
    l.autoApplyOnSale = daorows::isOne(st, 8);
    l.isActive = daorows::isOne(st, 9);
    l.createdAt = daorows::optTime(st, 10);
    l.updatedAt = daorows::optTime(st, 11);
    return l;
}

// `where` goes into the SQL as it is, so it must be fixed text, with values passed in `params` in
// placeholder order. No order is asked for, so callers can't rely on one.
QList<ProductConversionLink> select(Db &db, const QString &where, const QList<SqlValue> &params) {
    auto st = db.prepare(QStringLiteral("SELECT ") + kLinkColumns + QStringLiteral(" FROM product_conversion_links WHERE ") + where);
    st.bindAll(params);
    QList<ProductConversionLink> out;
    while (st.step()) out.append(linkFromRow(st));
    return out;
}

void insertAll(Db &db, const QList<ProductConversionLink> &links) {
    auto st = db.prepare(QStringLiteral("INSERT OR REPLACE INTO product_conversion_links (") + kLinkColumns +
                         QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const ProductConversionLink &l : links) {
        st.bindAll({daorows::text(l.localId), l.serverId, l.organizationId, daorows::text(l.fromProductId),
                    l.fromQuantity, daorows::text(l.toProductId), l.toQuantity, l.isBidirectional, l.autoApplyOnSale,
                    l.isActive, daorows::timeText(l.createdAt), daorows::timeText(l.updatedAt)});
        st.exec();
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        st.reset();
    }
}

}  // namespace

QCoro::Task<QList<ProductConversionLink>> ProductConversionLinkDao::getAllActive() {
    auto fn = [](Db &db) { return select(db, QStringLiteral("is_active = 1"), {}); };
    co_return co_await m_db->run(std::move(fn));
}

QList<ProductConversionLink> ProductConversionLinkDao::getActiveLinksWithDestIn(Db &db, const QString &productId) {
    // For a link from A to B, asking for B finds it, and asking for A finds it only when it is
    // two-way. The link is returned as stored, so the caller must compare the product with
    // toProductId to know which way to apply it.
    return select(db, QStringLiteral("is_active = 1 AND (to_product_id = ? OR (is_bidirectional = 1 AND from_product_id = ?))"),
                  {productId, productId});
}

QCoro::Task<QList<ProductConversionLink>> ProductConversionLinkDao::getActiveLinksWithDest(QString productId) {
    auto fn = [productId](Db &db) { return getActiveLinksWithDestIn(db, productId); };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<> ProductConversionLinkDao::upsertAll(QList<ProductConversionLink> links) {
    if (links.isEmpty()) co_return;
    auto fn = [links = std::move(links)](Db &db) { insertAll(db, links); };
    co_await m_db->transaction(std::move(fn));
}

QCoro::Task<> ProductConversionLinkDao::clear() {
    auto fn = [](Db &db) { db.exec(QStringLiteral("DELETE FROM product_conversion_links")); };
    co_await m_db->run(std::move(fn));
}

QCoro::Task<> ProductConversionLinkDao::replaceAll(QList<ProductConversionLink> links) {
    // Unlike upsertAll, an empty list is not skipped here: it leaves the table empty.
    auto fn = [links = std::move(links)](Db &db) {
        db.exec(QStringLiteral("DELETE FROM product_conversion_links"));
        insertAll(db, links);
    };
    co_await m_db->transaction(std::move(fn));
}
