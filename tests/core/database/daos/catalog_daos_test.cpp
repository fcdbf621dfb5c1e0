/*
 * Checks the cached catalogue: products, locations, contacts, currencies, conversion links and the
 * small JSON and download-time caches. Tests write through the DAOs and compare what comes back
 * with the stored columns, read by raw SQL, which also plants values a normal write would not
 * leave. Much of it concerns what a refresh must preserve, such as picture paths and exchange
 * rates, and how oddly stored values read. For products, fast paths for stores, whole-catalogue
 * reads and barcode lookups are held to the result of the plain reading. Steps within a test share
 * one database and depend on their order.
 */
#include "core/database/daos/catalog_sync_meta_dao.h"
#include "core/database/daos/category_dao.h"
#include "core/database/daos/contact_dao.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/currency_denominations_dao.h"
#include "core/database/daos/dao_rows.h"
#include "core/database/daos/dashboard_cache_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/settings_cache_dao.h"
#include "support/fake_clock.h"
#include "support/tenant_db.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <algorithm>

using testsupport::runTask;

namespace {

// An empty name is replaced by one built from the id, so this helper cannot make a nameless
// product; the test that needs one builds it by hand.
Product product(const QString &id, const QString &name = {}) {
    Product p;
    p.id = id;
    p.name = name.isEmpty() ? QStringLiteral("Producto ") + id : name;
    return p;
}

class DbProductDao : public testsupport::TenantDbTest {
protected:
    ProductDao dao{db};
    // The column name is pasted into the statement because SQL cannot bind it, so pass only
    // literal names of real columns. The id is bound.
    QVariant column(const QString &id, const char *col) {
        const QString c = QString::fromLatin1(col);
        return tenant.sql([id, c](Db &d) { return d.scalar(QStringLiteral("SELECT ") + c + QStringLiteral(" FROM products WHERE id = ?"), {id}); });
    }
};

}  // namespace

TEST_F(DbProductDao, UpsertKeepsTheCachedPictureOnlyWhileTheUrlIsUnchanged) {
    tenant.sql([](Db &d) {
        // Four stored rows for the ways an upsert can meet an existing picture: the same address
        // apart from surrounding blanks, a different address, a blank path, and a path with no
        // address beside it.
        d.exec(QStringLiteral("INSERT INTO products (id, name, image_url, image_local_path) VALUES "
                              "('same', 'A', ' http://img/a.png ', '  /cache/a.png  '), "
                              "('changed', 'B', 'http://img/b.png', '/cache/b.png'), "
                              "('blankpath', 'C', 'http://img/c.png', '   '), "
                              "('nourl', 'D', NULL, '/cache/d.png')"));
    });
    Product same = product("same");
    same.imageUrl = QStringLiteral("http://img/a.png");
    Product changed = product("changed");
    changed.imageUrl = QStringLiteral("http://img/b2.png");
    Product blank = product("blankpath");
    blank.imageUrl = QStringLiteral("http://img/c.png");
    Product noUrl = product("nourl");
    noUrl.imageUrl = QStringLiteral("http://img/d.png");
    Product fresh = product("fresh");
    // Nothing is stored under this id, so the path the product brings itself is the one written.
    fresh.imageLocalPath = QStringLiteral("/own/path.png");
    runTask(dao.upsertAll({same, changed, blank, noUrl, fresh}));

    // The blanks around the stored address do not count as a change, and the path is written back
    // trimmed.
    EXPECT_EQ(column("same", "image_local_path").toString(), "/cache/a.png");
    // A new address means the cached file shows the old picture, so the path is dropped.
    EXPECT_TRUE(column("changed", "image_local_path").isNull());
    EXPECT_TRUE(column("blankpath", "image_local_path").isNull());
    // A path stored without an address cannot be shown to belong to the new one, so it is not
    // kept.
    EXPECT_TRUE(column("nourl", "image_local_path").isNull());
    EXPECT_EQ(column("fresh", "image_local_path").toString(), "/own/path.png");
}

TEST_F(DbProductDao, UpsertOfManyKeepsStoredPathsAndALaterDuplicateWins) {
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral("INSERT INTO products (id, name, image_url, image_local_path) VALUES "
                              "('p401', 'x', 'u', '/c/401'), ('p7', 'y', 'u', '/c/7')"));
    });
    // All but the altered p7 carry the address "u", the one stored for p401 and p7, so their paths
    // may survive.
    QList<Product> list;
    for (int i = 1; i <= 401; ++i) {
        Product p = product(QStringLiteral("p%1").arg(i));
        p.imageUrl = QStringLiteral("u");
        list << p;
    }
    list[6].imageUrl = QStringLiteral("otra");  // p7 first arrives with another picture…
    list << product("p1", "Segunda versión");
    Product again = product("p7", "p7 otra vez");
    again.imageUrl = QStringLiteral("u");  // …then with the stored one again
    list << again;
    runTask(dao.upsertAll(list));
    // The list has 403 entries, but p1 and p7 come twice, which leaves 401 rows.
    EXPECT_EQ(tenant.sql([](Db &d) { return d.scalar(QStringLiteral("SELECT COUNT(*) FROM products")); }).toInt(), 401);
    EXPECT_EQ(column("p401", "image_local_path").toString(), "/c/401") << "the list's last product read too";
    EXPECT_EQ(column("p1", "name").toString(), "Segunda versión") << "the later row wins";
    // The first p7 entry, with the address "otra", would clear the path. If the second entry were
    // compared with that result instead of the row as it was before the call, /c/7 would be lost.
    EXPECT_EQ(column("p7", "image_local_path").toString(), "/c/7")
        << "each entry compares with the row as stored before the write";
}

TEST_F(DbProductDao, RowMappingRoundTripAndStoredOddities) {
    Product p = product("1", "Arroz");
    p.sku = QStringLiteral("SKU");
    p.price = 10.5;
    p.cost = 7;
    p.categoryId = QStringLiteral("c1");
    p.isAvailable = false;
    p.tipo = QStringLiteral("servicio");
    p.offerLocationIds = {QStringLiteral("3"), QStringLiteral("4")};
    p.productionLocationId = QStringLiteral("9");
    p.tracksInventory = false;
    // Left at its defaults to show how unset fields are stored.
    Product empty = product("2", "Bolsa");
    runTask(dao.upsertAll({p, empty}));

    const auto back = runTask(dao.getById(QStringLiteral("1")));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sku, p.sku);
    EXPECT_EQ(back->price, 10.5);
    EXPECT_EQ(back->cost, 7.0);
    EXPECT_FALSE(back->isAvailable);
    EXPECT_TRUE(back->isForSale);
    EXPECT_EQ(back->offerLocationIds, p.offerLocationIds);
    EXPECT_EQ(back->productionLocationId, p.productionLocationId);
    // Compared with a value because the field can also be unset: an optional that holds false
    // still tests as true. The EXPECT_FALSE on product 2 further down checks that there is no
    // value at all.
    EXPECT_EQ(back->tracksInventory, false);
    EXPECT_TRUE(column("2", "offer_location_ids").isNull()) << "an empty list is stored as NULL";
    EXPECT_TRUE(column("2", "tracks_inventory").isNull());
    EXPECT_FALSE(runTask(dao.getById(QStringLiteral("2")))->tracksInventory);

    tenant.sql([](Db &d) {
        // Stored flags count as true only when they are exactly 1: NULL, 2 and 5 all read as
        // false. For the stores, valid JSON that is an object and not an array gives an empty
        // list.
        d.exec(QStringLiteral("UPDATE products SET is_available = NULL, is_for_sale = 2, tracks_inventory = 5, "
                              "offer_location_ids = '{\"a\":1}' WHERE id = '1'"));
        d.exec(QStringLiteral("UPDATE products SET offer_location_ids = '[7, \"8\"]', tracks_inventory = 1 WHERE id = '2'"));
    });
    const auto odd = runTask(dao.getById(QStringLiteral("1")));
    EXPECT_FALSE(odd->isAvailable);
    EXPECT_FALSE(odd->isForSale);
    EXPECT_EQ(odd->tracksInventory, false);
    EXPECT_TRUE(odd->offerLocationIds.isEmpty());
    const auto two = runTask(dao.getById(QStringLiteral("2")));
    // The number 7 in the array becomes the text "7", so ids compare alike however they were
    // written.
    EXPECT_EQ(two->offerLocationIds, (QStringList{"7", "8"}));
    EXPECT_EQ(two->tracksInventory, true);
    EXPECT_EQ(ProductDao::offerIdsFromDb(QStringLiteral("not json")), QStringList());
    EXPECT_EQ(ProductDao::offerIdsFromDb(QString()), QStringList());
}

// The stores are read from the stored text directly when it has the compact form the object
// writes; every other stored value must read exactly as the general JSON reading gives it.
TEST_F(DbProductDao, StoredStoresReadAsTheGeneralReadingGivesThem) {
    runTask(dao.upsertAll({product("1")}));
    // The stored value can be text, bytes, a number or null, so cases are not limited to what the
    // DAO would write.
    struct Case {
        SqlValue stored;
        QStringList expected;
    };
    // The first few are in the compact form; the ids made of commas and brackets must not be taken
    // for separators. Then come forms that need real parsing: blanks, numbers, nested values and
    // escapes. Text that is cut short or has something after the closing bracket must give an
    // empty list, never the part read so far. For the trailing comma the expected value is taken
    // from the general reading itself, so that case only asks that both agree.
    const QList<Case> cases = {
        {QStringLiteral("[\"1\",\"2\"]"), {"1", "2"}},
        {QStringLiteral("[]"), {}},
        {QStringLiteral("[\"\"]"), {""}},
        {QStringLiteral("[\",\",\"]\",\"[\"]"), {",", "]", "["}},
        {QStringLiteral("[7, \"8\"]"), {"7", "8"}},
        {QStringLiteral(" [\"1\"]"), {"1"}},
        {QStringLiteral("[true,null,{\"a\":1},[1,2],2.5]"), {"true", "null", "{\"a\":1}", "[1,2]", "2.5"}},
        {QStringLiteral("[\"a\\\"b\",\"c\\\\d\",\"\\u00e9\"]"), {"a\"b", "c\\d", "é"}},
        {QStringLiteral("[\"é\"]"), {"é"}},
        {QStringLiteral("{\"a\":1}"), {}},
        {QStringLiteral("not json"), {}},
        {QStringLiteral(""), {}},
        {QStringLiteral("["), {}},
        {QStringLiteral("[\"1\""), {}},
        {QStringLiteral("[\"1]"), {}},
        {QStringLiteral("[\"1\"]x"), {}},
        {QStringLiteral("[\"1\"\"2\"]"), {}},
        {QStringLiteral("[\"1\",]"), ProductDao::offerIdsFromDb(QStringLiteral("[\"1\",]"))},
        {QString(QStringLiteral("[\"1\"]") + QChar(0)), {}},
        {QByteArray("[\"1\"]"), {"1"}},
        {5, {}},
        {nullptr, {}},
    };
    for (const Case &c : cases) {
        tenant.sql([stored = c.stored](Db &d) {
            // Binding the value avoids having to escape quotes, backslashes or the zero character
            // in the statement.
            d.exec(QStringLiteral("UPDATE products SET offer_location_ids = ? WHERE id = '1'"), {stored});
        });
        const QVariant raw = column("1", "offer_location_ids");
        const auto back = runTask(dao.getById(QStringLiteral("1")));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->offerLocationIds, c.expected) << raw.toString().toStdString();
        // Compares with offerIdsFromDb on the very value read from the column, so the two ways of
        // reading cannot drift apart.
        EXPECT_EQ(back->offerLocationIds, ProductDao::offerIdsFromDb(raw)) << raw.toString().toStdString();
        // Reads the same row through the whole-catalogue path too. The table holds one product, so
        // it is at position 0.
        EXPECT_EQ(runTask(dao.getAll()).value(0).offerLocationIds, c.expected) << raw.toString().toStdString();
    }
}

// Whatever the ids hold, they are stored as the JSON writer writes them and read back unchanged;
// texts bind as before (a null optional text is NULL, an empty one is '').
TEST_F(DbProductDao, StoredStoresAndTextsAreWrittenAsTheGeneralWriterWritesThem) {
    // Characters that JSON has to escape, such as quotes, backslashes and tabs, beside ones it can
    // leave as they are, like accents and emoji. An empty id must survive as well.
    const QList<QStringList> idLists = {
        {"1", "2"},
        {"a\"b", "c\\d", "é", "tab\t", "", "del\x7f", "😀"},
        {"x/y", "{}", "[1]"},
    };
    int n = 0;
    for (const QStringList &ids : idLists) {
        // Each list gets a product with a new id, so no round reads what an earlier one stored.
        Product p = product(QString::number(++n), QStringLiteral("Café ñandú 😀"));
        p.offerLocationIds = ids;
        p.sku = QString();
        p.barcode = QStringLiteral("");
        p.description = QStringLiteral("línea\nsegunda");
        runTask(dao.upsertAll({p}));
        // Built with Qt's own writer, so the stored text has to match it character by character
        // and not merely parse to the same list.
        const QString expected =
            QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
        EXPECT_EQ(column(p.id, "offer_location_ids").toString(), expected);
        const auto back = runTask(dao.getById(p.id));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->offerLocationIds, ids);
        EXPECT_EQ(back->name, p.name);
        EXPECT_EQ(back->description, p.description);
        // A null QString in the field is stored as NULL, whereas the empty but non-null barcode
        // beside it stays empty text.
        EXPECT_TRUE(column(p.id, "sku").isNull());
        // The variants are compared because toString would turn a NULL into the same empty text
        // and hide the difference.
        EXPECT_EQ(column(p.id, "barcode"), QVariant(QStringLiteral("")));
    }
    // Built directly, because the helper would fill in a name.
    Product unnamed;
    unnamed.id = QStringLiteral("sin nombre");
    runTask(dao.upsertAll({unnamed}));
    EXPECT_EQ(column(unnamed.id, "name"), QVariant(QStringLiteral(""))) << "a null name is stored as empty text";
}

TEST_F(DbProductDao, ReadsOrderLookupsAndWrongStoredKinds) {
    EXPECT_FALSE(runTask(dao.hasAny()));
    EXPECT_FALSE(runTask(dao.getById(QStringLiteral("nope"))));
    runTask(dao.upsertAll({product("b", "Zumo"), product("a", "Arroz"), product("c", "Miel")}));
    EXPECT_TRUE(runTask(dao.hasAny()));
    QStringList names;
    for (const auto &p : runTask(dao.getAll())) names << p.name;
    // Sorted by name, neither by id nor in the order of insertion.
    EXPECT_EQ(names, (QStringList{"Arroz", "Miel", "Zumo"}));

    // SQLite keeps a blob as a blob even in a text column, so this name is not text. The name is
    // strict about it and one such row fails the whole read, while the optional text columns in
    // the next test accept blobs and numbers.
    tenant.sql([](Db &d) { d.exec(QStringLiteral("INSERT INTO products (id, name) VALUES ('n', X'41')")); });
    EXPECT_THROW(runTask(dao.getAll()), RowTypeError);
}

// The whole catalogue is read with its texts sharing large blocks; each product must read exactly
// as the one-product read gives it, whatever was stored: texts that need more than one block,
// empty texts, numbers and blobs in text columns, a leading byte order mark, bytes that are not
// UTF-8, characters beyond the basic plane, and a text longer than a block takes.
TEST_F(DbProductDao, WholeCatalogueReadsEveryTextAsTheOneProductReadDoes) {
    QList<Product> many;
    // The ids are padded to four digits, from p0000 to p2999, and every text differs by product,
    // so a text handed to the wrong product would show.
    for (int i = 0; i < 3000; ++i) {
        Product p = product(QStringLiteral("p%1").arg(i, 4, 10, QLatin1Char('0')));
        p.sku = QStringLiteral("SKU-%1").arg(i);
        p.barcode = QStringLiteral("77%1").arg(i, 10, 10, QLatin1Char('0'));
        p.description = QStringLiteral("Descripción número %1 con ñ y 😀").arg(i);
        p.imageUrl = QStringLiteral("https://img.example/p/%1.png").arg(i);
        many << p;
    }
    runTask(dao.upsertAll(many));
    tenant.sql([](Db &d) {
        // The casts make SQLite keep the raw bytes as text; without them they would stay blobs and
        // test another path. SQLite does not check that such text is valid UTF-8. The long
        // description is bound through the single placeholder.
        d.exec(QStringLiteral(
            "INSERT INTO products (id, name, sku, barcode, description, image_url, image_local_path) VALUES"
            " ('empty', '', '', '', '', '', ''),"
            " ('kinds', 'Números', 42, 3.5, x'c3b161', 7, x''),"
            " ('bytes', CAST(x'efbbbf426f6d' AS TEXT), CAST(x'ff41c3' AS TEXT), NULL, NULL, NULL, NULL),"
            " ('long', 'Largo', NULL, NULL, ?, NULL, NULL)"),
               {QString(300000, QLatin1Char('d'))});
    });
    const QList<Product> all = runTask(dao.getAll());
    // The 3000 generated products and the four planted rows.
    ASSERT_EQ(all.size(), 3004);
    for (const Product &p : all) {
        // The one-product read is the reference. Any difference from it is a fault of the shared
        // blocks and not of the stored value.
        const auto one = runTask(dao.getById(p.id));
        ASSERT_TRUE(one) << p.id.toStdString();
        SCOPED_TRACE(p.id.toStdString());
        // Pairs of pointers to the optional text fields, so one loop covers all five without
        // copying the texts.
        for (const auto &[mine, theirs] : {std::pair{&p.sku, &one->sku}, std::pair{&p.barcode, &one->barcode},
                                           std::pair{&p.description, &one->description},
                                           std::pair{&p.imageUrl, &one->imageUrl},
                                           std::pair{&p.imageLocalPath, &one->imageLocalPath}}) {
            // An assertion and not an expectation, since the lines below dereference both sides.
            ASSERT_EQ(mine->has_value(), theirs->has_value());
            if (*mine) {
                EXPECT_EQ(**mine, **theirs);
                // QString treats a null and an empty string as equal, so the comparison above
                // cannot tell them apart and nullness is checked on its own.
                EXPECT_EQ((*mine)->isNull(), (*theirs)->isNull());
            }
        }
        EXPECT_EQ(p.name, one->name);
        EXPECT_EQ(p.name.isNull(), one->name.isNull());
    }
    // Dereferences what it finds, so it may be called only with ids known to be in the list.
    auto find = [&](const char *id) { return *std::find_if(all.begin(), all.end(), [&](const Product &p) { return p.id == id; }); };
    EXPECT_EQ(find("kinds").sku, "42");
    // The literal is split because "a" is also a hexadecimal digit and would otherwise be read as
    // part of the escape before it. The blob in the column reads as UTF-8 text.
    EXPECT_EQ(find("kinds").description, QString::fromUtf8("\xc3\xb1" "a"));
    // Comparing with an empty text also proves the field has a value; NULL would come back as no
    // value.
    EXPECT_EQ(find("empty").sku, "");
    EXPECT_EQ(find("bytes").name, "Bom");  // a leading byte order mark is dropped
    EXPECT_EQ(find("long").description->size(), 300000);
    EXPECT_EQ(find("p2999").description, QStringLiteral("Descripción número 2999 con ñ y 😀"));
}

TEST_F(DbProductDao, BarcodeLookupIgnoresCaseAndBlanks) {
    Product p = product("1");
    p.barcode = QStringLiteral(" ABC123 ");
    Product blank = product("2");
    // A code of blanks only must not become something that a blank search could find, as the last
    // check confirms.
    blank.barcode = QStringLiteral("   ");
    runTask(dao.upsertAll({p, blank}));
    const auto found = runTask(dao.findByBarcodeIgnoreCase(QStringLiteral("abc123")));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "1");
    // The searched text loses its surrounding blanks, the tab included, before the comparison.
    EXPECT_TRUE(runTask(dao.findByBarcodeIgnoreCase(QStringLiteral("  AbC123\t"))));
    // The whole code has to match; being the beginning of one is not enough.
    EXPECT_FALSE(runTask(dao.findByBarcodeIgnoreCase(QStringLiteral("abc12"))));
    EXPECT_FALSE(runTask(dao.findByBarcodeIgnoreCase(QStringLiteral("   "))));
}

TEST_F(DbProductDao, BarcodeLookupFollowsChangesMadeElsewhere) {
    Product p = product("1");
    p.barcode = QStringLiteral("AAA");
    Product twin = product("2");
    // The same code as product 1 once case and blanks are ignored, which sets up the tie below.
    twin.barcode = QStringLiteral("aaa ");
    runTask(dao.upsertAll({p, twin}));
    EXPECT_EQ(runTask(dao.findByBarcodeIgnoreCase(QStringLiteral("aaa")))->id, "1") << "the first row wins";

    // Another writer of the same file: a changed code, a deleted row, a new row.
    ProductDao other(db);
    p.barcode = QStringLiteral("BBB");
    runTask(other.upsertAll({p}));
    // The fallback to an empty Product turns a missing result into a failed comparison instead of
    // dereferencing an empty optional.
    EXPECT_EQ(runTask(dao.findByBarcodeIgnoreCase(QStringLiteral("bbb"))).value_or(Product()).id, "1");
    // Once product 1 has moved to BBB, its twin becomes the first holder of the old code. An index
    // that only added new codes would still answer 1.
    EXPECT_EQ(runTask(dao.findByBarcodeIgnoreCase(QStringLiteral("AAA"))).value_or(Product()).id, "2");
    // Deleted by plain SQL, with no DAO involved and no refresh asked for, yet the next lookup
    // must already miss it.
    tenant.sql([](Db &d) { d.exec(QStringLiteral("DELETE FROM products WHERE id = '2'")); });
    EXPECT_FALSE(runTask(dao.findByBarcodeIgnoreCase(QStringLiteral("aaa"))));
    // The stored code begins with a tab. Tabs are stripped from the searched text but not from
    // stored codes, so the two do not meet.
    tenant.sql([](Db &d) { d.exec(QStringLiteral("INSERT INTO products (id, name, barcode) VALUES ('3', 'x', '\tCCC')")); });
    EXPECT_FALSE(runTask(dao.findByBarcodeIgnoreCase(QStringLiteral("ccc"))))
        << "only spaces are trimmed from stored codes";
    Product third = product("3");
    third.barcode = QStringLiteral(" ccc");
    // The same product written again with a leading space, which is trimmed from stored codes, so
    // the lookup now succeeds.
    runTask(other.upsertAll({third}));
    EXPECT_EQ(runTask(dao.findByBarcodeIgnoreCase(QStringLiteral("CCC"))).value_or(Product()).id, "3");
    // An in-place update outside the data-access objects is seen after an explicit refresh.
    tenant.sql([](Db &d) { d.exec(QStringLiteral("UPDATE products SET barcode = 'DDD' WHERE id = '3'")); });
    // Needed after an update made by plain SQL; without this call the lookup is not promised to
    // see DDD. The old code must disappear at the same time.
    runTask(dao.refreshBarcodeIndex());
    EXPECT_EQ(runTask(dao.findByBarcodeIgnoreCase(QStringLiteral("ddd"))).value_or(Product()).id, "3");
    EXPECT_FALSE(runTask(dao.findByBarcodeIgnoreCase(QStringLiteral("ccc"))));
}

TEST_F(DbProductDao, DeleteExceptIds) {
    runTask(dao.upsertAll({product("1"), product("2"), product("3")}));
    // Keeping every stored id deletes nothing, and the unknown 9 is simply ignored.
    runTask(dao.deleteExceptIds({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("9")}));
    EXPECT_EQ(runTask(dao.getAll()).size(), 3);
    runTask(dao.deleteExceptIds({QStringLiteral("2")}));
    const auto left = runTask(dao.getAll());
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].id, "2");
    // An empty list keeps nothing and so empties the table. A caller holding a failed or empty
    // download must not pass it on here.
    runTask(dao.deleteExceptIds({}));
    EXPECT_FALSE(runTask(dao.hasAny()));
}

TEST(DbCatalogDaos, UnboundTenantFailsExceptWhereNothingIsAsked) {
    // Declared first so that it is destroyed last, after the database and the DAOs that use its
    // folder.
    testsupport::TempEnv env;
    // No tenant is ever bound to this database, so whatever really needs one has to throw.
    auto unbound = std::make_shared<AppDatabase>(QDir(env.path()).filePath(QStringLiteral("databases")));
    ProductDao products(unbound);
    ProductConversionLinkDao links(unbound);
    SettingsCacheDao settings(unbound);
    EXPECT_THROW(runTask(products.getAll()), NoTenantBoundError);
    // For products even an empty list needs a bound tenant, unlike the conversion links below,
    // whose empty list returns at once.
    EXPECT_THROW(runTask(products.upsertAll({})), NoTenantBoundError);
    EXPECT_THROW(runTask(settings.get(QStringLiteral("k"))), NoTenantBoundError);
    // A blank code is answered before the database is needed, which is why this does not throw.
    EXPECT_FALSE(runTask(products.findByBarcodeIgnoreCase(QStringLiteral("  "))));
    EXPECT_NO_THROW(runTask(links.upsertAll({})));
    CategoryDao category(unbound);
    EXPECT_EQ(category.appDatabase(), unbound);
}

class DbLocationDao : public testsupport::TenantDbTest {
protected:
    LocationDao dao{db};
};

TEST_F(DbLocationDao, PhotoPathSurvivesUpsertsAndCanBeCleared) {
    Location l;
    // Carries no photo path of its own, which is what lets the second write show that the stored
    // path is kept.
    l.id = QStringLiteral("1");
    l.name = QStringLiteral("Centro");
    l.latitude = 23.1;
    l.offersPickup = true;
    l.businessHours = QJsonObject{{QStringLiteral("lun"), QStringLiteral("9-5")}};
    runTask(dao.upsertAll({l}));
    runTask(dao.setPhotoLocalPath(QStringLiteral("1"), QStringLiteral("  /photos/1.jpg ")));
    // This getter trims the path, while the location read whole gives it with its blanks, as
    // checked further down.
    EXPECT_EQ(runTask(dao.getPhotoLocalPath(QStringLiteral("1"))), QStringLiteral("/photos/1.jpg"));

    l.photoUrl = QStringLiteral("http://new/url.png");
    // Unlike a product's picture, the photo path stays even though the address has changed.
    runTask(dao.upsertAll({l}));
    const auto back = runTask(dao.getById(QStringLiteral("1")));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->photoLocalPath, QStringLiteral("  /photos/1.jpg ")) << "kept as stored, whatever the URL";
    EXPECT_EQ(back->latitude, 23.1);
    EXPECT_TRUE(back->offersPickup);
    // Opening hours were set on the object that was written, yet they do not come back from the
    // cache.
    EXPECT_FALSE(back->businessHours);

    Location own = l;
    own.photoLocalPath = QStringLiteral("/mine.jpg");
    // A path carried by the location itself replaces the stored one.
    runTask(dao.upsertAll({own}));
    EXPECT_EQ(runTask(dao.getPhotoLocalPath(QStringLiteral("1"))), QStringLiteral("/mine.jpg"));

    // A blank path reads as none through the getter, just as a cleared one does.
    runTask(dao.setPhotoLocalPath(QStringLiteral("1"), QStringLiteral("   ")));
    EXPECT_FALSE(runTask(dao.getPhotoLocalPath(QStringLiteral("1"))));
    runTask(dao.setPhotoLocalPath(QStringLiteral("1"), std::nullopt));
    EXPECT_FALSE(runTask(dao.getById(QStringLiteral("1")))->photoLocalPath);
    // Setting a path for an unknown location neither throws nor leaves a path to be read.
    runTask(dao.setPhotoLocalPath(QStringLiteral("ghost"), QStringLiteral("/x")));
    EXPECT_FALSE(runTask(dao.getPhotoLocalPath(QStringLiteral("ghost"))));
}

TEST_F(DbLocationDao, OrderAndDeleteExceptIds) {
    Location a, b;
    a.id = QStringLiteral("a");
    a.name = QStringLiteral("Zeta");
    b.id = QStringLiteral("b");
    b.name = QStringLiteral("Alfa");
    runTask(dao.upsertAll({a, b}));
    // An empty list changes nothing here, in contrast with deleteExceptIds, where an empty list
    // removes everything.
    runTask(dao.upsertAll({}));
    const auto all = runTask(dao.getAll());
    ASSERT_EQ(all.size(), 2);
    // By name, Alfa precedes Zeta although its id is the later one and it was inserted second.
    EXPECT_EQ(all[0].name, "Alfa");
    runTask(dao.deleteExceptIds({QStringLiteral("a")}));
    EXPECT_EQ(runTask(dao.getAll()).size(), 1);
    runTask(dao.deleteExceptIds({}));
    EXPECT_TRUE(runTask(dao.getAll()).isEmpty());
}

TEST_F(DbLocationDao, ContactsRoundTripAndEmptyLeadDate) {
    ContactDao contacts(db);
    Contact c;
    c.id = QStringLiteral("7");
    c.name = QStringLiteral("Ana");
    c.type = QStringLiteral("customer");
    c.isActive = false;
    c.isCustomer = true;
    c.leadStatus = QStringLiteral("nuevo");
    c.leadConvertedAt = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
    Contact other;
    other.id = QStringLiteral("8");
    other.name = QStringLiteral("Beto");
    runTask(contacts.upsertAll({c, other}));
    // Planted by hand: an empty text in the date column has to read as no date, not as an invalid
    // one.
    tenant.sql([](Db &d) { d.exec(QStringLiteral("UPDATE contacts SET lead_converted_at = '' WHERE id = '8'")); });
    runTask(contacts.upsertAll({}));
    const auto all = runTask(contacts.getAll());
    ASSERT_EQ(all.size(), 2);
    // The type and the active flag were set before writing but do not survive, while the lead date
    // comes back to the second.
    EXPECT_EQ(all[0].leadConvertedAt, c.leadConvertedAt);
    EXPECT_FALSE(all[0].type) << "not stored";
    EXPECT_TRUE(all[0].isActive) << "not stored: reads as active";
    EXPECT_TRUE(all[0].isCustomer);
    EXPECT_FALSE(all[1].leadConvertedAt);
}

class DbCurrencyDao : public testsupport::TenantDbTest {
protected:
    CurrencyDao dao{db};
};

TEST_F(DbCurrencyDao, SettingsRefreshKeepsRateAndBaseFlag) {
    // Rows are maps from column to value, so a caller can send only the columns it knows.
    runTask(dao.upsertAll({QVariantMap{{"id", "usd"}, {"name", "Dólar"}, {"code", "USD"}, {"symbol", "$"},
                                       {"is_default", false}, {"exchange_rate", 320.5}, {"is_base", true}},
                           QVariantMap{{"id", "cup"}, {"name", "Peso"}}}));
    // This refresh names neither the rate nor the base flag. Only the columns present are written,
    // so 320.5 and the flag of the first write must still be there; a full replacement of the row
    // would reset them.
    runTask(dao.upsertAll({QVariantMap{{"id", "usd"}, {"name", "Dólar EE.UU."}, {"code", "USD"}, {"symbol", "US$"},
                                       {"is_default", true}}}));
    const auto rows = runTask(dao.getAll());
    ASSERT_EQ(rows.size(), 2);
    const QVariantMap usd = rows[0];
    EXPECT_EQ(usd.value("name").toString(), "Dólar EE.UU.");
    EXPECT_EQ(usd.value("symbol").toString(), "US$");
    EXPECT_EQ(usd.value("is_default").toInt(), 1);
    EXPECT_EQ(usd.value("exchange_rate").toDouble(), 320.5);
    EXPECT_EQ(usd.value("is_base").toInt(), 1);
    const QVariantMap cup = rows[1];
    EXPECT_EQ(cup.value("is_default").toInt(), 0) << "a new row takes the defaults";
    EXPECT_TRUE(cup.value("exchange_rate").isNull());
}

TEST_F(DbCurrencyDao, RejectsUnknownColumnsAndMissingIdsBeforeWriting) {
    // The first map is valid and only the second is not. The check covers the whole list before
    // any write, so currency "a" must not be stored either.
    EXPECT_THROW(runTask(dao.upsertAll({QVariantMap{{"id", "a"}, {"name", "A"}},
                                        QVariantMap{{"id", "b"}, {"name", "B"}, {"name; DROP TABLE currencies", 1}}})),
                 std::invalid_argument);
    // An id of blanks only counts as missing.
    EXPECT_THROW(runTask(dao.upsertAll({QVariantMap{{"id", "  "}, {"name", "A"}}})), std::invalid_argument);
    EXPECT_TRUE(runTask(dao.getAll()).isEmpty());
}

TEST_F(DbCurrencyDao, DenominationsOrderReplaceAndRowIds) {
    CurrencyDenominationsDao denoms(db);
    // Short form for one denomination: server id, value, sort order and whether it is active.
    auto d = [](std::optional<QString> id, double value, int order, bool active = true) {
        return CurrencyDenomination{std::move(id), value, order, active};
    };
    // Five entries leave four rows. The two of value 100 have no id and share value and order, so
    // they get the same row id and merge. The currency id is trimmed before it is stored.
    runTask(denoms.replaceForCurrency(QStringLiteral(" usd "),
                                      {d(QStringLiteral("5"), 5, 1), d(std::nullopt, 100, 0), d(std::nullopt, 100, 0),
                                       d(QStringLiteral(" "), 20, 0, false), d(QStringLiteral("old"), 1, 2)}));
    auto list = runTask(denoms.getByCurrencyId(QStringLiteral("usd")));
    ASSERT_EQ(list.size(), 4);
    // Sorted by order first and then by the larger value: 100 and 20 share order 0, then comes 5
    // with order 1 and last the one with order 2.
    EXPECT_EQ(list[0].value, 100.0);
    EXPECT_EQ(list[1].value, 20.0);
    EXPECT_FALSE(list[1].isActive);
    EXPECT_FALSE(list[1].id) << "a blank server id is stored as NULL";
    EXPECT_EQ(list[2].id, QStringLiteral("5"));
    const auto rowIds = tenant.sql([](Db &db) {
        QStringList ids;
        for (const auto &r : db.query(QStringLiteral("SELECT row_id FROM currency_denominations ORDER BY row_id")))
            ids << r.value("row_id").toString();
        return ids;
    });
    // With a server id, the row id is the currency and that id. Without one it is built from value
    // and order, the value always written with a decimal, so 100 becomes "usd#v:100.0:0".
    EXPECT_EQ(rowIds, (QStringList{"usd#5", "usd#old", "usd#v:100.0:0", "usd#v:20.0:0"}));
    EXPECT_EQ(CurrencyDenominationsDao::rowIdFor(QStringLiteral("c"), d(std::nullopt, 0.5, 3)), "c#v:0.5:3");

    // The new list replaces the old one entirely: of the four rows only the one given again
    // remains.
    runTask(denoms.replaceForCurrency(QStringLiteral("usd"), {d(QStringLiteral("5"), 5, 1)}));
    EXPECT_EQ(runTask(denoms.getByCurrencyId(QStringLiteral("usd"))).size(), 1);
    tenant.sql([](Db &db) {
        // Inserted without a sort order, and it comes ahead of the row whose order is 1.
        db.exec(QStringLiteral("INSERT INTO currency_denominations (row_id, currency_id, value, is_active) "
                               "VALUES ('x', 'usd', 50, 1)"));
        db.exec(QStringLiteral("UPDATE currency_denominations SET is_active = 7 WHERE row_id = 'usd#5'"));
    });
    list = runTask(denoms.getByCurrencyId(QStringLiteral("usd")));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].value, 50.0);
    EXPECT_TRUE(list[0].isActive);
    EXPECT_FALSE(list[1].isActive) << "any value other than 1 is inactive";
    // A blank currency id reads as an empty list, and writing under it stores nothing, so the
    // table still holds its two rows.
    EXPECT_TRUE(runTask(denoms.getByCurrencyId(QStringLiteral("  "))).isEmpty());
    runTask(denoms.replaceForCurrency(QStringLiteral(" "), {d(std::nullopt, 1, 0)}));
    EXPECT_EQ(tenant.sql([](Db &db) { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM currency_denominations")); }).toInt(), 2);
}

TEST_F(DbCurrencyDao, ConversionLinksActiveQueriesAndReplace) {
    ProductConversionLinkDao links(db);
    // The server id, quantities and creation time are the same for all links, so the tests turn
    // only on direction and activity.
    auto link = [](const char *id, const char *from, const char *to, bool bidi, bool active) {
        ProductConversionLink l;
        l.localId = QString::fromLatin1(id);
        l.serverId = 5;
        l.fromProductId = QString::fromLatin1(from);
        l.toProductId = QString::fromLatin1(to);
        l.fromQuantity = 1;
        l.toQuantity = 50;
        l.isBidirectional = bidi;
        l.isActive = active;
        l.createdAt = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        return l;
    };
    // Four links around P: one leading to it, two leaving it, of which one works both ways, and
    // one that is switched off.
    runTask(links.upsertAll({link("into", "bag", "P", false, true), link("outBidi", "P", "x", true, true),
                             link("outOneWay", "P", "y", false, true), link("inactive", "z", "P", true, false)}));
    QStringList ids;
    for (const auto &l : runTask(links.getActiveLinksWithDest(QStringLiteral("P")))) ids << l.localId;
    ids.sort();
    // A link counts as leading to P when P is its target, or its source and the link works both
    // ways. The one-way link out of P does not, and the inactive one is left out in spite of
    // pointing at P.
    EXPECT_EQ(ids, (QStringList{"into", "outBidi"}));
    EXPECT_EQ(runTask(links.getAllActive()).size(), 3);
    const auto back = runTask(links.getActiveLinksWithDest(QStringLiteral("bag")));
    // The bag is only the source of a one-way link, so nothing leads to it.
    EXPECT_TRUE(back.isEmpty());
    const auto into = runTask(links.getActiveLinksWithDest(QStringLiteral("P")));
    // Searched by id because the order of the result is not relied on.
    const auto it = std::find_if(into.begin(), into.end(), [](const auto &l) { return l.localId == "into"; });
    ASSERT_NE(it, into.end());
    EXPECT_EQ(*it, link("into", "bag", "P", false, true));
    EXPECT_EQ(it->createdAt, QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC));

    // Replacing drops every active link of before, not just those with the same id.
    runTask(links.replaceAll({link("only", "a", "b", false, true)}));
    const auto all = runTask(links.getAllActive());
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].localId, "only");
    runTask(links.clear());
    EXPECT_TRUE(runTask(links.getAllActive()).isEmpty());
}

TEST_F(DbCurrencyDao, JsonCachesAndCatalogueDownloadTimes) {
    // Shared between the test and both caches, so moving it forward changes the time the next
    // write records.
    auto clock = std::make_shared<testsupport::FakeClock>();
    SettingsCacheDao settings(db, clock);
    DashboardCacheDao dashboard(db, clock);
    EXPECT_FALSE(runTask(settings.get(QStringLiteral("grouped_settings"))));
    runTask(settings.put(QStringLiteral("grouped_settings"), QStringLiteral("{\"a\":1}")));
    // One minute passes between the writes, so the time checked below can only come from the
    // second one.
    clock->advanceMs(60'000);
    runTask(settings.put(QStringLiteral("grouped_settings"), QStringLiteral("{\"a\":2}")));
    const auto entry = runTask(settings.getEntry(QStringLiteral("grouped_settings")));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->dataJson, "{\"a\":2}");
    ASSERT_TRUE(entry->cachedAt);
    EXPECT_EQ(*entry->cachedAt, clock->nowLocal());
    EXPECT_EQ(entry->cachedAt->timeSpec(), Qt::LocalTime) << "cached_at is device-local, without zone";
    // Writing the same key again replaced its row and did not add another.
    EXPECT_EQ(tenant.sql([](Db &db) { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM settings_cache")); }).toInt(), 1);

    runTask(dashboard.put(QStringLiteral("payment_methods_admin"), QStringLiteral("[]")));
    EXPECT_EQ(runTask(dashboard.get(QStringLiteral("payment_methods_admin"))), QStringLiteral("[]"));
    // The two caches are separate: a key written to the settings is not found in the dashboard
    // cache.
    EXPECT_FALSE(runTask(dashboard.get(QStringLiteral("grouped_settings"))));
    runTask(settings.deleteKey(QStringLiteral("grouped_settings")));
    EXPECT_FALSE(runTask(settings.get(QStringLiteral("grouped_settings"))));

    CatalogSyncMetaDao meta(db);
    runTask(meta.setLastSyncedAt(QStringLiteral("products"), QDateTime(QDate(2025, 3, 7), QTime(10, 0), Qt::LocalTime)));
    runTask(meta.setLastSyncedAt(QStringLiteral("products"), QDateTime(QDate(2025, 3, 8), QTime(11, 0), Qt::LocalTime)));
    const auto stored = tenant.sql([](Db &db) { return db.query(QStringLiteral("SELECT * FROM catalog_sync_meta")); });
    // One row per catalogue name: the second download time overwrote the first, and it is stored
    // as device-local time without a zone.
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].value("last_synced_at").toString(), "2025-03-08T11:00:00.000");
}
