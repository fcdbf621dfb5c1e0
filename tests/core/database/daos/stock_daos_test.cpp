/*
 * Exercises the DAOs behind a till's stock figures against a tenant database: stock rows per
 * product and store, received lots, conversions between products, offline sale movements, and what
 * survives when a server page arrives. Row ids matter throughout: the tests use srv- for server
 * rows, posbp: for per-store reads and autoconv: for stock added by conversions. Data goes in
 * through a DAO or raw SQL, a task or a static method inside a transaction changes it, and the
 * result is read back. The fake clock makes generated ids and timestamps exact.
 */
#include "core/database/daos/inventory_conversion_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/inventory_lot_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/sale_return_cache_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "features/inventory/presentation/inventory_list_page.h"
#include "support/fake_clock.h"
#include "support/tenant_db.h"

#include <gtest/gtest.h>

#include <algorithm>

using testsupport::runTask;

namespace {

// The name column is present even when no name is given, holding NULL; a test that needs the
// column to be absent must remove the key. Stock is a QVariant so that NULL can be passed too.
QVariantMap item(const char *id, const char *product, const char *store, QVariant stock, QVariant name = {}) {
    return QVariantMap{{"id", id}, {"product_id", product}, {"location_id", store}, {"current_stock", stock},
                       {"product_name", name}};
}

class DbInventoryItemDao : public testsupport::TenantDbTest {
protected:
    // Comes before the DAO because members are initialised in declaration order and the DAO takes
    // this clock.
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    InventoryItemDao dao{db, clock};
    // Dereferences the result without a check, so the row must exist. A NULL stock reads as 0
    // here.
    double stockOf(const char *id) { return runTask(dao.getById(QString::fromLatin1(id)))->value("current_stock").toDouble(); }
};

}  // namespace

TEST_F(DbInventoryItemDao, DeductionTakesPerStoreRowsFirst) {
    struct Case {
        const char *name;
        QList<QVariantMap> rows;
        double quantity;
        // What the deduction should return: true when the sale took more than the rows held.
        bool negative;
        // Stock expected in each row afterwards. In the first case 5 is taken from 3 and 4: the
        // posbp row gives its 3 and the server row the other 2, leaving 0 and 2, although the
        // server row was written first. A shortfall lands on the last row, so 5 from an empty row
        // and a row of 2 leaves 0 and -3.
        QList<std::pair<const char *, double>> after;
    } cases[] = {
        {"posbp first, then the server row",
         {item("srv-9", "p", "1", 4), item("posbp:1:p", "p", "1", 3)}, 5, false, {{"posbp:1:p", 0}, {"srv-9", 2}}},
        {"a single row goes below zero", {item("srv-1", "p", "1", 2)}, 5, true, {{"srv-1", -3}}},
        {"an empty row before the last is skipped",
         {item("posbp:1:p", "p", "1", 0), item("srv-2", "p", "1", 2)}, 5, true, {{"posbp:1:p", 0}, {"srv-2", -3}}},
        {"decimal quantities leave no residue",
         {item("posbp:1:p", "p", "1", 0.1), item("srv-3", "p", "1", 0.2)}, 0.3, false, {{"posbp:1:p", 0}, {"srv-3", 0}}},
        {"NULL stock counts as zero", {item("srv-4", "p", "1", QVariant())}, 1, true, {{"srv-4", -1}}},
    };
    for (const auto &c : cases) {
        // Cases reuse the same product, store and row ids, so rows of an earlier case would add to
        // the stock of the next.
        tenant.sql([](Db &d) { d.exec(QStringLiteral("DELETE FROM inventory_items")); });
        runTask(dao.upsertAll(c.rows));
        // One row shares only the product and the other only the store; both must still hold 10
        // after the sale.
        runTask(dao.upsertAll({item("other-store", "p", "2", 10), item("other-product", "q", "1", 10)}));
        EXPECT_EQ(runTask(dao.deductStockForSale(QStringLiteral("p"), QStringLiteral("1"), c.quantity)), c.negative) << c.name;
        for (const auto &[id, expected] : c.after) EXPECT_NEAR(stockOf(id), expected, 1e-12) << c.name << " " << id;
        EXPECT_EQ(stockOf("other-store"), 10.0) << c.name;
        EXPECT_EQ(stockOf("other-product"), 10.0) << c.name;
    }
    // The table now holds only the rows of the last case, hence srv-4. Its timestamp is the fake
    // clock's start time, which shows that a deduction stamps the row.
    const auto touched = runTask(dao.getById(QStringLiteral("srv-4")));
    EXPECT_EQ(touched->value("updated_at").toString(), "2026-01-15T12:00:00.000Z");
}

// Decimal quantities leave binary leftovers (0.3 - 0.1 - 0.2 is 2.78e-17): within the quantity
// tolerance they are zero, neither "in stock" nor "below zero".
TEST_F(DbInventoryItemDao, LeftoversWithinTheQuantityToleranceAreZero) {
    struct Case {
        const char *name;
        QList<QVariantMap> rows;
        // Deducted one after another, so that rounding errors can build up between the calls.
        QList<double> takes;
        // Concerns the last deduction only. In the fourth case 0.3 loses 0.1, 0.1 and 0.2, and
        // just the third one goes below zero.
        bool lastNegative;
        double left;  // the product's stock at the store afterwards, exactly
    } cases[] = {
        {"0.3 from rows of 0.1 and 0.2", {item("posbp:1:p", "p", "1", 0.1), item("srv-1", "p", "1", 0.2)}, {0.3}, false, 0},
        {"three times 0.1 from 0.3", {item("srv-1", "p", "1", 0.3)}, {0.1, 0.1, 0.1}, false, 0},
        {"0.7 from 0.1 + 0.2 + 0.4",
         {item("posbp:1:p", "p", "1", 0.1), item("srv-1", "p", "1", 0.2), item("srv-2", "p", "1", 0.4)}, {0.7}, false, 0},
        {"a real shortfall still goes below zero", {item("srv-1", "p", "1", 0.3)}, {0.1, 0.1, 0.2}, true, -0.1},
    };
    for (const auto &c : cases) {
        tenant.sql([](Db &d) { d.exec(QStringLiteral("DELETE FROM inventory_items")); });
        runTask(dao.upsertAll(c.rows));
        bool negative = false;
        // Overwritten on each turn, which leaves the answer of the last deduction.
        for (double take : c.takes) negative = runTask(dao.deductStockForSale(QStringLiteral("p"), QStringLiteral("1"), take));
        EXPECT_EQ(negative, c.lastNegative) << c.name;
        const double left = runTask(dao.getStockForProductAtLocation(QStringLiteral("1"), QStringLiteral("p")));
        // Zero is compared exactly because a leftover such as 2.78e-17 must not survive. A real
        // shortfall of -0.1 may carry a rounding error, so it gets a margin.
        if (c.left == 0) {
            EXPECT_EQ(left, 0.0) << c.name;  // exactly: no binary leftover
        } else {
            EXPECT_NEAR(left, c.left, 1e-12) << c.name;
        }
        // The three reads below must agree with the remaining stock: a product is listed as in
        // stock only above zero, and as negative only below it.
        const bool inStock = runTask(dao.getProductIdsForLocation(QStringLiteral("1"))).contains("p");
        EXPECT_EQ(inStock, c.left > 0) << c.name;
        EXPECT_EQ(runTask(dao.getStockQuantitiesForLocation(QStringLiteral("1"))).contains("p"), c.left > 0) << c.name;
        EXPECT_EQ(runTask(dao.getNegativeStockForLocation(QStringLiteral("1"))).isEmpty(), c.left >= 0) << c.name;
    }

    // Leftovers already stored by an older build read as zero too.
    tenant.sql([](Db &d) { d.exec(QStringLiteral("DELETE FROM inventory_items")); });
    // The first two rows hold leftovers of either sign. The third, 0.0002, is small but lies
    // outside the tolerance, so r must still count as in stock.
    runTask(dao.upsertAll({item("a", "p", "1", 2.78e-17), item("b", "q", "1", -2.78e-17), item("c", "r", "1", 0.0002)}));
    EXPECT_EQ(runTask(dao.getProductIdsForLocation(QStringLiteral("1"))), (QSet<QString>{"r"}));
    EXPECT_TRUE(runTask(dao.getNegativeStockForLocation(QStringLiteral("1"))).isEmpty());
    // Adding back what was missing lands on zero as well.
    runTask(dao.upsertAll({item("d", "s", "1", -0.3)}));
    // With plain doubles, -0.3 plus three times 0.1 ends near 2.78e-17, so the exact zero below
    // depends on the sum being cleaned when it is stored.
    for (int i = 0; i < 3; ++i)
        runTask(dao.addStockForProductAtLocation(QStringLiteral("1"), QStringLiteral("Centro"), QStringLiteral("s"), 0.1));
    EXPECT_EQ(stockOf("d"), 0.0);
}

TEST_F(DbInventoryItemDao, DeductionWithoutRowsOrQuantityChangesNothing) {
    runTask(dao.upsertAll({item("srv-1", "p", "1", 2)}));
    // A product without any row has nothing to cover the sale, so the answer is true, as for a
    // shortfall.
    EXPECT_TRUE(runTask(dao.deductStockForSale(QStringLiteral("ghost"), QStringLiteral("1"), 1)));
    // Zero and negative quantities return false and leave the row alone. In particular, deducting
    // -2 does not add 2.
    EXPECT_FALSE(runTask(dao.deductStockForSale(QStringLiteral("p"), QStringLiteral("1"), 0)));
    EXPECT_FALSE(runTask(dao.deductStockForSale(QStringLiteral("p"), QStringLiteral("1"), -2)));
    EXPECT_EQ(stockOf("srv-1"), 2.0);
    // Still NULL, so neither call stamped the row, and upsertAll had not filled in a time of its
    // own.
    EXPECT_TRUE(runTask(dao.getById(QStringLiteral("srv-1")))->value("updated_at").isNull());
}

TEST_F(DbInventoryItemDao, AddingStockCreatesOrRaisesARow) {
    // There is no row for the product at this store yet, so this call creates one.
    runTask(dao.addStockForProductAtLocation(QStringLiteral("1"), QStringLiteral("Centro"), QStringLiteral("p"), 2));
    auto rows = runTask(dao.getByLocation(QStringLiteral("1")));
    ASSERT_EQ(rows.size(), 1);
    // The generated id joins a prefix, the product, the store and the clock's time, so a row
    // created at another moment would get a different id.
    const QString id = rows[0].id;
    // The fake clock's 2026-01-15T12:00:00Z in microseconds since 1970.
    EXPECT_EQ(id, QStringLiteral("autoconv:p:1:1768478400000000"));
    EXPECT_EQ(rows[0].currentStock, 2.0);
    EXPECT_EQ(rows[0].minimumStock, 0.0);
    EXPECT_EQ(rows[0].locationName, "Centro");
    // The call passes a store name but no product name, so the new row has none.
    EXPECT_FALSE(rows[0].productName.has_value());
    // With the clock moved on, a second created row would have an id of its own and show up in the
    // row count. One row holding 2 + 3 = 5 proves the first was raised instead.
    clock->advanceMs(1000);
    runTask(dao.addStockForProductAtLocation(QStringLiteral("1"), QStringLiteral("Centro"), QStringLiteral("p"), 3));
    // Adding zero changes nothing: the stock stays at 5 and no row appears.
    runTask(dao.addStockForProductAtLocation(QStringLiteral("1"), QStringLiteral("Centro"), QStringLiteral("p"), 0));
    rows = runTask(dao.getByLocation(QStringLiteral("1")));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].currentStock, 5.0);
}

// A pulled page whose rows do not all carry the same columns: each row gets only its own values
// (a missing column is NULL or its default), and each server row takes the place of its product's
// per-store and conversion rows in its own store only.
TEST_F(DbInventoryItemDao, ServerPageWritesEachRowWithItsOwnColumns) {
    // The page below brings p and q for store 1, so the first two rows must go. The third belongs
    // to store 2 and the fourth to a product the page does not mention, so both must stay.
    runTask(dao.upsertAll({item("posbp:1:p", "p", "1", 9), item("autoconv:1:q", "q", "1", 4),
                           item("posbp:2:p", "p", "2", 7), item("posbp:1:z", "z", "1", 1)}));
    QVariantMap withMinimum = item("srv-a", "p", "1", 5, "Arroz");
    withMinimum.insert("minimum_stock", 2);
    QVariantMap withoutName = item("srv-b", "q", "1", 3);
    // Takes the column out of this row altogether, which differs from carrying a NULL name.
    withoutName.remove("product_name");
    QVariantMap again = item("srv-c", "r", "1", 1, "Café");
    // Follows a row that lacks both name and minimum, so values that slipped from one row to the
    // next would show up here or in srv-b.
    again.insert("minimum_stock", 4);
    const QDateTime now = clock->nowUtc();
    tenant.sql([&](Db &d) {
        // The static form works on the caller's connection inside the caller's transaction and is
        // handed the time, whereas the task methods use the DAO's own clock.
        d.transaction([&] { InventoryItemDao::writeServerStockIn(d, {withMinimum, withoutName, again}, now); });
    });
    struct Expected {
        const char *id;
        QVariant name;
        // For srv-b this is 0, the default of a column its row did not carry.
        double minimum;
        double stock;
    } rows[] = {{"srv-a", "Arroz", 2, 5}, {"srv-b", QVariant(), 0, 3}, {"srv-c", "Café", 4, 1},
                {"posbp:2:p", QVariant(), 0, 7}, {"posbp:1:z", QVariant(), 0, 1}};
    for (const Expected &e : rows) {
        const auto row = runTask(dao.getById(QString::fromLatin1(e.id)));
        ASSERT_TRUE(row.has_value()) << e.id;
        // Checked apart from the text, because toString turns a NULL into an empty string and
        // would hide the difference.
        EXPECT_EQ(row->value("product_name").isNull(), e.name.isNull()) << e.id;
        if (!e.name.isNull()) {
            EXPECT_EQ(row->value("product_name").toString(), e.name.toString()) << e.id;
        }
        EXPECT_EQ(row->value("minimum_stock").toDouble(), e.minimum) << e.id;
        EXPECT_EQ(row->value("current_stock").toDouble(), e.stock) << e.id;
    }
    EXPECT_FALSE(runTask(dao.getById(QStringLiteral("posbp:1:p"))).has_value());
    EXPECT_FALSE(runTask(dao.getById(QStringLiteral("autoconv:1:q"))).has_value());
}

TEST_F(DbInventoryItemDao, StockReadsPerStore) {
    runTask(dao.upsertAll({item("a", "p", "1", 3, "Arroz"), item("b", "p", "1", -1, "Arroz"), item("c", "q", "1", -5),
                           item("d", "r", "1", 0, "Miel"), item("e", "", "1", -9, "Sin id"), item("f", "s", "1", 2, "Sal"),
                           item("g", "p", "2", 7, "Arroz")}));
    // The rows of p at store 1 are summed with their signs, 3 + -1 = 2, and the 7 at store 2 is
    // left out.
    EXPECT_EQ(runTask(dao.getStockForProductAtLocation(QStringLiteral("1"), QStringLiteral("p"))), 2.0);
    EXPECT_EQ(runTask(dao.getStockForProductAtLocation(QStringLiteral("1"), QStringLiteral("zzz"))), 0.0);
    // Only rows above zero count here, so p gives 3 rather than the net 2. The empty r, the
    // negative q and the row without a product id do not appear.
    const auto quantities = runTask(dao.getStockQuantitiesForLocation(QStringLiteral("1")));
    EXPECT_EQ(quantities, (QHash<QString, double>{{"p", 3.0}, {"s", 2.0}}));
    EXPECT_EQ(runTask(dao.getProductIdsForLocation(QStringLiteral("1"))), (QSet<QString>{"p", "s"}));
    // Works row by row: p is listed for its -1 row although its total is positive. The unnamed q
    // is shown as "Producto", and the row with an empty product id is left out in spite of its -9.
    EXPECT_EQ(runTask(dao.getNegativeStockForLocation(QStringLiteral("1"))),
              (QList<NegativeStockItem>{{"Producto"}, {"Arroz"}}));
    EXPECT_EQ(runTask(dao.getAll()).size(), 7);

    tenant.sql([](Db &d) { d.exec(QStringLiteral("INSERT INTO products (id, name, price) VALUES ('p', 'Arroz', 2.5), ('q', 'Sal', NULL)")); });
    // A NULL price reads as 0 rather than dropping the product from the result.
    EXPECT_EQ(runTask(dao.getProductPricesByProductId()), (QHash<QString, double>{{"p", 2.5}, {"q", 0.0}}));

    runTask(dao.upsertAll({item("posbp:1:p", "p", "1", 4), item("posbp:2:p", "p", "2", 4)}));
    // Only the posbp rows of the given store go; the one of store 2 stays.
    runTask(dao.deletePosByProductCacheForLocation(QStringLiteral("1")));
    EXPECT_FALSE(runTask(dao.getById(QStringLiteral("posbp:1:p"))));
    EXPECT_TRUE(runTask(dao.getById(QStringLiteral("posbp:2:p"))));
    // The stock column is called current_stock, and an unknown key such as "stock" is refused with
    // an exception.
    EXPECT_THROW(runTask(dao.upsertAll({QVariantMap{{"id", "x"}, {"stock", 1}}})), std::invalid_argument);
}

// The typed reads give what reading the row map did (InventoryItem::fromRow over SELECT *),
// whatever kind each value was stored as: numbers in text columns, text in number columns, blobs,
// NULLs and empty texts.
TEST_F(DbInventoryItemDao, TypedRowsReadLikeTheRowMaps) {
    // Raw SQL rather than upsertAll, so that values of unusual kinds reach the columns unaltered
    // by the DAO.
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral(
            "INSERT INTO inventory_items (id, product_id, product_name, product_image_url, location_id, location_name,"
            " current_stock, minimum_stock, unit_of_measure, display_whole_parent_units,"
            " display_open_bag_in_child_sale_units, display_open_bag_child_product_id) VALUES"
            " ('plain', '7', 'Arroz', 'http://img/a.png', '1', 'Centro', 3.5, 1, 'kg', 3.5, 0.5, '9'),"
            " ('nulls', NULL, NULL, NULL, '1', NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
            " ('empties', '', '', '', '1', '', 0, 0, '', NULL, NULL, ''),"
            " ('kinds', 42, 3.25, x'c3b161', '1', 7, '4.5', 'nada', 12, '4.5', x'31', 5.0),"
            " (77, '8', 'Zumo', NULL, '1', 'Centro', -2, -0.5, 'unidad', NULL, NULL, NULL)"));
    });
    // Built through the generic row map, the yardstick for the typed reads. The five names (NULL,
    // empty, 3.25, Arroz, Zumo) all differ, so sorting by name alone gives a fixed order.
    QList<InventoryItem> expected;
    tenant.sql([&](Db &d) {
        for (const QVariantMap &row : d.query(QStringLiteral("SELECT * FROM inventory_items WHERE location_id = '1'"
                                                              " ORDER BY product_name ASC")))
            expected << InventoryItem::fromRow(row);
    });
    // All five rows are in store 1, which is why the reads for one store and for all stores can be
    // held against the same list.
    ASSERT_EQ(expected.size(), 5);
    EXPECT_EQ(runTask(dao.getByLocation(QStringLiteral("1"))), expected);
    EXPECT_EQ(runTask(dao.getAll()), expected);
    EXPECT_EQ(runTask(dao.getListPage(QStringLiteral("1"), 10, 0)).rows, expected);
    // A few of the conversions spelled out, so both sides cannot drift together.
    const InventoryItem kinds = *std::find_if(expected.begin(), expected.end(), [](const InventoryItem &i) { return i.id == "kinds"; });
    EXPECT_EQ(kinds.productId, "42");
    EXPECT_EQ(kinds.productName, "3.25");
    // The blob's bytes are the UTF-8 text "ña". The literal is split in two because "a" is a hex
    // digit and would otherwise be read as part of the escape before it.
    EXPECT_EQ(kinds.productImageUrl, QString::fromUtf8("\xc3\xb1" "a"));
    EXPECT_EQ(kinds.currentStock, 4.5);
    // The stored text "nada" is not a number, so it reads as 0.
    EXPECT_EQ(kinds.minimumStock, 0.0);
    EXPECT_EQ(kinds.displayOpenBagChildProductId, "5.0");  // a TEXT column keeps the number as text
    const InventoryItem nulls = *std::find_if(expected.begin(), expected.end(), [](const InventoryItem &i) { return i.id == "nulls"; });
    // NULL is treated by field: the product id and the display figure stay empty, while the stock
    // becomes 0.
    EXPECT_FALSE(nulls.productId.has_value());
    EXPECT_EQ(nulls.currentStock, 0.0);
    EXPECT_FALSE(nulls.displayWholeParentUnits.has_value());
}

TEST_F(DbInventoryItemDao, ListPagesReadOneAfterAnotherMatchTheSortedList) {
    // Nameless rows (sorted first), equal names tied by id, two stores.
    QList<QVariantMap> rows;
    // 137 is no multiple of the page size of 20, so the last page is a partial one.
    for (int i = 0; i < 137; ++i) {
        // Every tenth row has no name and the others share just seven names, N0 to N6, so the
        // order within a name rests on the id.
        const QVariant name = i % 10 == 0 ? QVariant() : QVariant(QStringLiteral("N%1").arg(i % 7));
        // Ids are padded to three digits so that they sort as text in numeric order. The pointer
        // from qPrintable lives only until the end of this statement, which is enough because item
        // copies the text into its map.
        rows << item(qPrintable(QStringLiteral("r%1").arg(i, 3, 10, QLatin1Char('0'))), "p", i % 3 ? "1" : "2", 1, name);
    }
    runTask(dao.upsertAll(rows));
    // The expected order comes from a query of its own. An empty store is bound as NULL, which
    // makes the condition true for every row.
    auto sorted = [&](std::optional<QString> store) {
        QStringList ids;
        tenant.sql([&](Db &d) {
            for (const QVariantMap &row :
                 d.query(QStringLiteral("SELECT id FROM inventory_items WHERE ?1 IS NULL OR location_id = ?1 "
                                        "ORDER BY product_name ASC, id ASC"),
                         {store}))
                ids << row.value("id").toString();
        });
        return ids;
    };
    auto ids = [](const InventoryItemDao::ListPage &page) {
        QStringList out;
        for (const InventoryItem &row : page.rows) out << row.id;
        return out;
    };
    for (const std::optional<QString> &store : {std::optional<QString>(), std::optional<QString>("1")}) {
        QStringList all;
        // Eight pages cover the 137 rows. Store 1 has only 91, so its pages from offset 100 on are
        // empty, yet they must still report the full total.
        for (int offset = 0; offset < 160; offset += 20) {
            const auto page = runTask(dao.getListPage(store, 20, offset));
            EXPECT_EQ(page.total, sorted(store).size());
            all += ids(page);
        }
        EXPECT_EQ(all, sorted(store));
    }

    // A page not right after the last one read, or of another store, skips its offset in the list.
    const QStringList everyRow = sorted(std::nullopt);
    // Reading store 1 first means the next call, though it asks for offset 20, does not continue
    // the page read before it.
    runTask(dao.getListPage(QStringLiteral("1"), 20, 0));
    EXPECT_EQ(ids(runTask(dao.getListPage(std::nullopt, 20, 20))), everyRow.mid(20, 20));
    // Jumps ahead: the page before ended at row 40, and this one starts at 60.
    EXPECT_EQ(ids(runTask(dao.getListPage(std::nullopt, 20, 60))), everyRow.mid(60, 20));
    EXPECT_EQ(ids(runTask(dao.getListPage(std::nullopt, 20, 0))), everyRow.mid(0, 20));

    // A row written between two pages, before where the last page ended: the next page neither
    // repeats the last row nor skips one.
    const QStringList first = ids(runTask(dao.getListPage(std::nullopt, 20, 0)));
    // The new row has no name and "a-new" sorts before "r000", so it becomes the very first row
    // and pushes the others down by one. Skipping 20 rows by count would then return the last row
    // of the first page again.
    runTask(dao.upsertAll({item("a-new", "p", "1", 1)}));
    const QStringList second = ids(runTask(dao.getListPage(std::nullopt, 20, 20)));
    // The rows expected are those of the list as it was before the insert, which shows the page
    // goes on from where the last one ended.
    EXPECT_EQ(second, everyRow.mid(20, 20));
    EXPECT_FALSE(second.contains(first.last()));
}

TEST_F(DbInventoryItemDao, LotReconcileKeepsPendingAndLocalLots) {
    InventoryLotDao lots(db);
    // Builds a lot as the server would send it, with its local id derived from the server id, such
    // as srv:2 for 2. The raw SQL below refers to lots by these ids.
    auto lot = [](qint64 serverId, const char *store) {
        InventoryLot l;
        l.serverId = serverId;
        l.localId = InventoryLotLocalIds::forServerId(serverId);
        l.productId = QStringLiteral("p");
        l.locationId = QString::fromLatin1(store);
        l.receivedAt = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        l.originalQuantity = 10;
        return l;
    };
    // Lot 3 belongs to store 2 although store 1 is being reconciled. It is stored all the same and
    // must survive the later passes over store 1.
    runTask(lots.reconcileServerLotsForLocation({lot(1, "1"), lot(2, "1"), lot(3, "2")}, QStringLiteral("1")));
    tenant.sql([](Db &d) {
        // Two lots that the server's next list will not name: srv:4 still has something to send,
        // and local-a has no server id.
        d.exec(QStringLiteral("INSERT INTO inventory_lots (local_id, server_id, product_id, location_id, received_at, pending_sync) VALUES "
                              "('srv:4', 4, 'p', '1', 'x', 1), ('local-a', NULL, 'p', '1', 'x', 0)"));
        // Has no server id either, just like local-a, so only the phantom mark sets it apart for
        // removal.
        d.exec(QStringLiteral("INSERT INTO inventory_lots (local_id, product_id, location_id, received_at, is_phantom) VALUES "
                              "('phantom', 'p', '1', 'x', 1)"));
        // Consumption rows pointing at lot 2, which is about to go, and at lot 1, which stays.
        d.exec(QStringLiteral("INSERT INTO sale_order_item_lot_consumptions (local_id, sale_id, lot_local_id) VALUES "
                              "('c1', 's', 'srv:2'), ('c2', 's', 'srv:1')"));
        d.exec(QStringLiteral("INSERT INTO inventory_movement_lot_consumptions (local_id, movement_id, lot_local_id) VALUES "
                              "('m1', 'mv', 'srv:2')"));
    });
    // The list now names only lot 1, so srv:2 and the phantom are removed. The spaces around the
    // store id check that it is trimmed; otherwise no lot of store 1 would match.
    runTask(lots.reconcileServerLotsForLocation({lot(1, "1")}, QStringLiteral(" 1 ")));
    const auto left = tenant.sql([](Db &d) {
        QStringList out;
        for (const auto &r : d.query(QStringLiteral("SELECT local_id FROM inventory_lots ORDER BY local_id"))) out << r.value("local_id").toString();
        return out;
    });
    EXPECT_EQ(left, (QStringList{"local-a", "srv:1", "srv:3", "srv:4"}));
    // The consumptions of lot 2 go along with it, in the sale table and in the movement table, so
    // none is left pointing at a missing lot.
    EXPECT_EQ(tenant.sql([](Db &d) { return d.scalar(QStringLiteral("SELECT group_concat(local_id) FROM sale_order_item_lot_consumptions")); }).toString(), "c2");
    EXPECT_EQ(tenant.sql([](Db &d) { return d.scalar(QStringLiteral("SELECT COUNT(*) FROM inventory_movement_lot_consumptions")); }).toInt(), 0);
    // A blank store id changes nothing, so an empty list cannot wipe lots when the store is
    // unknown.
    runTask(lots.reconcileServerLotsForLocation({}, QStringLiteral("  ")));
    EXPECT_EQ(tenant.sql([](Db &d) { return d.scalar(QStringLiteral("SELECT COUNT(*) FROM inventory_lots")); }).toInt(), 4);
    // For a real store an empty list does count: srv:1 goes, while local-a and the pending srv:4
    // remain.
    runTask(lots.reconcileServerLotsForLocation({}, QStringLiteral("1")));
    EXPECT_EQ(tenant.sql([](Db &d) { return d.scalar(QStringLiteral("SELECT COUNT(*) FROM inventory_lots WHERE location_id = '1'")); }).toInt(), 2);
}

TEST_F(DbInventoryItemDao, ConversionsAndOfflineSaleMovements) {
    InventoryConversionDao conversions(db, clock);
    // Trigger, status and the pending flag are left at their defaults, which the checks below read
    // back.
    InventoryConversion c;
    c.localId = QStringLiteral("uuid-1");
    c.locationId = QStringLiteral("1");
    c.linkLocalId = QStringLiteral("srv:5");
    c.linkServerId = 5;
    c.fromProductId = QStringLiteral("bag");
    c.fromQuantity = 1;
    c.toProductId = QStringLiteral("g");
    c.toQuantity = 50;
    c.relatedSaleLocalId = QStringLiteral("sale-1");
    c.timestamp = QDateTime(QDate(2025, 1, 1), QTime(10, 0), Qt::UTC);
    runTask(conversions.upsert(c));
    auto back = runTask(conversions.getByLocalId(QStringLiteral("uuid-1")));
    ASSERT_TRUE(back);
    // Compares the whole object, so a field lost or altered on the way to the table and back would
    // fail here.
    EXPECT_EQ(*back, c);
    EXPECT_TRUE(back->pendingSync);
    // Pins the exact spelling written to the table, which the enum values alone would not show.
    EXPECT_EQ(tenant.sql([](Db &d) { return d.scalar(QStringLiteral("SELECT triggered_by || '/' || status FROM inventory_conversions")); }).toString(),
              "AutoOnSale/Completed");

    // Without a server id the row merely stops being pending and is stamped. The second call adds
    // id 44 to the same row.
    runTask(conversions.markSynced(QStringLiteral("uuid-1")));
    back = runTask(conversions.getByLocalId(QStringLiteral("uuid-1")));
    EXPECT_FALSE(back->pendingSync);
    EXPECT_FALSE(back->serverId);
    EXPECT_EQ(back->updatedAt, clock->nowUtc());
    runTask(conversions.markSynced(QStringLiteral("uuid-1"), 44));
    EXPECT_EQ(runTask(conversions.getByLocalId(QStringLiteral("uuid-1")))->serverId, 44);

    tenant.sql([](Db &d) {
        // Puts in values the DAO would not write itself. Trigger and status are read whatever
        // their letter case, an unreadable timestamp becomes the clock's time, and a server id
        // that is no number reads as none.
        d.exec(QStringLiteral("UPDATE inventory_conversions SET triggered_by = 'manual', status = 'REVERTED', timestamp = 'garbage', "
                              "server_id = 'x' WHERE local_id = 'uuid-1'"));
    });
    back = runTask(conversions.getByLocalId(QStringLiteral("uuid-1")));
    EXPECT_EQ(back->triggeredBy, InventoryConversionTrigger::manual);
    EXPECT_EQ(back->status, InventoryConversionStatus::reverted);
    EXPECT_EQ(back->timestamp, clock->nowUtc());
    EXPECT_FALSE(back->serverId);
    EXPECT_FALSE(runTask(conversions.getByLocalId(QStringLiteral("nope"))));

    MovementDao movements(db);
    // Sale exits that differ only in id, store and time. The listing below tells those made by
    // offline sales by their "localsale:" ids.
    auto movement = [](const char *id, const char *store, const char *at) {
        return QVariantMap{{"id", id}, {"type", "exit"}, {"reason", "sale"}, {"quantity", 1}, {"location_id", store},
                           {"created_at", at}};
    };
    runTask(movements.insertRow(movement("localsale:s1:0:p", "1", "2025-01-01T10:00:00.000Z")));
    runTask(movements.insertRow(movement("localsale:s2:0:p", "2", "2025-01-02T10:00:00.000Z")));
    // The newest of the three, so it would come first if the listing did not leave it out for its
    // id.
    runTask(movements.insertRow(movement("server-9", "1", "2025-01-03T10:00:00.000Z")));
    // A blank store, like no store at all, means every store.
    EXPECT_EQ(runTask(movements.listOfflineSaleGenerated(QStringLiteral("  "))).size(), 2);
    // Newest first: the movement of 2 January comes before that of 1 January.
    EXPECT_EQ(runTask(movements.listOfflineSaleGenerated()).first().value("id").toString(), "localsale:s2:0:p");
    const auto one = runTask(movements.listOfflineSaleGenerated(QStringLiteral(" 1 ")));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].value("id").toString(), "localsale:s1:0:p");
    EXPECT_EQ(runTask(movements.getById(QStringLiteral("server-9")))->value("type").toString(), "exit");
    // An unknown column is refused here as well, instead of being dropped without notice.
    EXPECT_THROW(runTask(movements.insertRow(QVariantMap{{"id", "x"}, {"bogus", 1}})), std::invalid_argument);
}

// A sack's card shows the device's figures: its own rows and the loose product's rows at the store
// after the sales and per-store reads made since the server sent its breakdown.
TEST_F(DbInventoryItemDao, ASacksBreakdownIsTheDevicesSackAndLooseRows) {
    // The server's breakdown for store 1: two whole sacks and 3 kg loose from an open one, with
    // product 11 as the loose product.
    QVariantMap sack = item("srv-10", "10", "1", 2, "Arroz (saco 25 kg)");
    sack.insert("display_whole_parent_units", 2);
    sack.insert("display_open_bag_in_child_sale_units", 3);
    sack.insert("display_open_bag_child_product_id", "11");
    // The same sack at store 2, where product 11 has no row, so there is nothing on the device to
    // replace the server's figure of 6.
    QVariantMap elsewhere = sack;
    elsewhere.insert("id", "srv-10b");
    elsewhere.insert("location_id", "2");
    elsewhere.insert("display_open_bag_in_child_sale_units", 6);
    const QDateTime now = clock->nowUtc();
    tenant.sql([&](Db &d) {
        d.transaction([&] {
            InventoryItemDao::writeServerStockIn(
                d, {sack, elsewhere, item("srv-11", "11", "1", 3, "Arroz suelto (kg)")}, now);
            // An offline sale of 10 kg opened a sack: 1 sack and 18 kg.
            InventoryItemDao::deductStockForSaleIn(d, "10", "1", 1, now);
            // The opened sack is turned into 25 kg before the sale takes its 10: 3 + 25 - 10 = 18
            // kg loose, while the sacks go from 2 to 1.
            InventoryItemDao::addStockForProductAtLocationIn(d, "1", "Centro", "11", 25, now);
            InventoryItemDao::deductStockForSaleIn(d, "11", "1", 10, now);
        });
    });
    const InventoryItem row = runTask(dao.getListPage(QStringLiteral("1"), 10, 0)).rows.first();
    ASSERT_EQ(row.id, "srv-10");
    // The stored breakdown still said 2 and 3, so 1 and 18 must come from the current stock rows.
    EXPECT_EQ(row.displayWholeParentUnits, 1.0);
    EXPECT_EQ(row.displayOpenBagInChildSaleUnits, 18.0);
    const InventoryCard card = InventoryCard::of(row, true, QStringLiteral("Arroz suelto (kg)"));
    EXPECT_EQ(card.mainQuantity, "1");
    EXPECT_EQ(card.openBagLine, QStringLiteral("~18 · Arroz suelto (kg)"));
    // Reading the row by id must give the same adjusted breakdown as the list page.
    EXPECT_EQ(InventoryItem::fromRow(*runTask(dao.getById("srv-10"))), row);
    // A per-store read of the loose product alone moves the card too.
    tenant.sql([&](Db &d) {
        // The per-store total takes the place of what was held for the product: the card shows 12,
        // not 18 + 12.
        d.transaction([&] { InventoryItemDao::writeStoreTotalsIn(d, "1", {item("posbp:1:11", "11", "1", 12)}, now); });
    });
    EXPECT_EQ(runTask(dao.getListPage(QStringLiteral("1"), 10, 0)).rows.first().displayOpenBagInChildSaleUnits, 12.0);
    // Without a row of the loose product at its store the server's figure stays.
    EXPECT_EQ(InventoryItem::fromRow(*runTask(dao.getById("srv-10b"))).displayOpenBagInChildSaleUnits, 6.0);
}

// A pull writes the server's figure and then applies what the server does not hold yet: the
// returns recorded here and the conversions the drain will still send. A conversion whose entry
// is blocked or failed is left out, so the figures are the server's for it.
TEST_F(DbInventoryItemDao, APullKeepsPendingReturnsAndSendableConversions) {
    const QDateTime now = clock->nowUtc();
    // A return of 5 units of product 11 together with one unit of a service, recorded here and not
    // yet sent.
    SaleReturnDetail pending;
    pending.id = QStringLiteral("local_r1");
    pending.locationId = QStringLiteral("1");
    pending.status = QStringLiteral("Pendiente sinc.");
    SaleReturnLineItem returned;
    returned.productId = QStringLiteral("11");
    returned.quantity = 5;
    SaleReturnLineItem service;
    service.productId = QStringLiteral("8");
    service.quantity = 1;
    pending.items = {returned, service};
    // Has the same lines under another id. Its queue entry runs out of attempts further down, so
    // its 5 units must not be added.
    SaleReturnDetail refused = pending;
    refused.id = QStringLiteral("local_r2");
    // Each sack becomes 25 units of product 11. The calls below use 1, 2, 4 and 8 sacks, so every
    // combination of applied conversions gives a different total and a wrong one can be told from
    // the number.
    const auto conversion = [](const char *id, double sacks) {
        InventoryConversion c;
        c.localId = QString::fromLatin1(id);
        c.locationId = QStringLiteral("1");
        c.fromProductId = QStringLiteral("10");
        c.fromQuantity = sacks;
        c.toProductId = QStringLiteral("11");
        c.toQuantity = 25 * sacks;
        c.timestamp = QDateTime(QDate(2025, 1, 1), QTime(10, 0), Qt::UTC);
        c.status = InventoryConversionStatus::completed;
        c.pendingSync = true;
        return c;
    };
    tenant.sql([&](Db &d) {
        // Product 8 is marked as a service, so its returned line must not create stock.
        d.exec(QStringLiteral("INSERT INTO products (id, name, tipo) VALUES ('10', 'Saco', NULL), ('11', 'Suelto', NULL), "
                              "('8', 'Entrega', 'Servicio')"));
        d.transaction([&] {
            for (const SaleReturnDetail &r : {pending, refused}) {
                SaleReturnCacheDao::upsertDetailIn(d, r);
                SyncQueueDao::enqueueIn(d, r.id, "sale_return", SyncOperation::create, QJsonObject{}, now);
            }
            InventoryConversionDao::upsertIn(d, conversion("conv-sendable", 1));
            InventoryConversionDao::upsertIn(d, conversion("conv-blocked", 2));
            InventoryConversionDao::upsertIn(d, conversion("conv-failed", 4));
            // Gets no queue entry below, so nothing would send it and its 8 sacks must be left
            // out, even though the row itself is pending.
            InventoryConversionDao::upsertIn(d, conversion("conv-no-entry", 8));
            for (const char *id : {"conv-sendable", "conv-blocked", "conv-failed"})
                SyncQueueDao::enqueueIn(d, id, "inventory_conversion", SyncOperation::create, QJsonObject{}, now);
            // The queue has to be in its final state before the server's page is written, because
            // that write decides by it which changes to apply on top.
            d.exec(QStringLiteral("UPDATE sync_queue SET blocked = 1 WHERE entity_local_id = 'conv-blocked'"));
            // Reaching the limit of attempts makes an entry count as failed, for a conversion and
            // for a return alike.
            d.exec(QStringLiteral("UPDATE sync_queue SET attempts = ? WHERE entity_local_id IN ('conv-failed', 'local_r2')"),
                   {SyncQueueDao::kMaxAttempts});
            InventoryItemDao::writeServerStockIn(
                d, {item("srv-10", "10", "1", 10), item("srv-11", "11", "1", 3), item("srv-8", "8", "1", 0)}, now);
        });
    });
    // Only the sendable conversion applies: 10 - 1 = 9. The blocked one would have brought it down
    // to 7.
    EXPECT_EQ(runTask(dao.getStockForProductAtLocation("1", "10")), 9.0);
    // The server's 3, plus 25 from the one sendable sack, plus the 5 units of the return still
    // waiting.
    EXPECT_EQ(runTask(dao.getStockForProductAtLocation("1", "11")), 3.0 + 25 + 5);
    // The returned service line left the server's 0 as it was.
    EXPECT_EQ(runTask(dao.getStockForProductAtLocation("1", "8")), 0.0);
    // Once the return's entry is done (the server holds it), the pull's figure is the server's.
    tenant.sql([&](Db &d) {
        d.transaction([&] {
            d.exec(QStringLiteral("UPDATE sync_queue SET is_completed = 1 WHERE entity_local_id = 'local_r1'"));
            // The server's 8 already holds the returned 5, so only the conversion's 25 is added.
            // It is added to the new figure and not to the 33 stored before, so repeated pulls do
            // not pile it up.
            InventoryItemDao::writeServerStockIn(d, {item("srv-11", "11", "1", 8)}, now);
        });
    });
    EXPECT_EQ(runTask(dao.getStockForProductAtLocation("1", "11")), 8.0 + 25);
}
