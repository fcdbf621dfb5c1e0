// Stock worked on two tills of store 1, each with its own tenant file, against the stand-in server
// (2 sacks of rice, 3 kg loose, 24 bottles of oil): what the books hold after both tills sync is
// what the shelf holds.
#include "core/sync/two_tills.h"

#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/sale_dao.h"
#include "features/inventory/data/inventory_remote_source.h"
#include "features/inventory_movements/data/inventory_movements_remote_source.h"
#include "features/inventory_movements/data/inventory_movements_repository.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using testsupport::runTask;

namespace {

const QString kStockStore = QStringLiteral("1");
const QString kStockOil = QStringLiteral("1");
const QString kSackOfRice = QStringLiteral("10");
const QString kLooseRice = QStringLiteral("11");

// Sacks and loose kilograms of rice at store 1.
struct RiceAtStore {
    double sacks = 0;
    double kilograms = 0;
    friend bool operator==(const RiceAtStore &, const RiceAtStore &) = default;
    friend std::ostream &operator<<(std::ostream &out, const RiceAtStore &rice) {
        return out << rice.sacks << " sacos y " << rice.kilograms << " kg";
    }
};

class TwoTillsStock : public twotills::TwoTillsTest {
protected:
    void SetUp() override {
        a.pullCatalogAndStock();
        b.pullCatalogAndStock();
    }

    // The server's stock of a product at store 1.
    double server(const QString &product) {
        InventoryRemoteSource remote(a.signedIn.api);
        for (const InventoryByProductLine &line : runTask(remote.getInventoryByProduct(kStockStore)))
            if (line.productId == product) return line.totalQuantity;
        return 0;
    }
    void serverSql(const char *statement) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(backoffice.dbPath().c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 10000);
        EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    // What the open lots of oil at store 1 are worth on the server.
    double oilStockValue() {
        sqlite3 *db = nullptr;
        if (sqlite3_open(backoffice.dbPath().c_str(), &db) != SQLITE_OK) return -1;
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt *sum = nullptr;
        sqlite3_prepare_v2(db, "SELECT COALESCE(SUM(remaining_quantity * unit_cost), 0) FROM inventory_lots WHERE "
                               "product_id = 1 AND location_id = 1 AND is_active = 1", -1, &sum, nullptr);
        sqlite3_step(sum);
        const double value = sqlite3_column_double(sum, 0);
        sqlite3_finalize(sum);
        sqlite3_close(db);
        return value;
    }
    RiceAtStore serverRice() { return {server(kSackOfRice), server(kLooseRice)}; }
    // A till's conversions as "sacks>kilograms status, sent|unsent".
    static QStringList conversions(twotills::Till &till) {
        return runTask(till.db->run([](Db &d) {
            QStringList out;
            for (const SqlRow &row : d.query(QStringLiteral(
                     "SELECT from_quantity, to_quantity, status, pending_sync FROM inventory_conversions ORDER BY timestamp")))
                out << QStringLiteral("%1>%2 %3, %4")
                           .arg(row.value("from_quantity").toDouble())
                           .arg(row.value("to_quantity").toDouble())
                           .arg(row.value("status").toString(),
                                row.value("pending_sync").toInt() != 0 ? QStringLiteral("unsent") : QStringLiteral("sent"));
            return out;
        }));
    }
    RiceAtStore deviceRice(twotills::Till &till) {
        InventoryItemDao items(till.db);
        return {runTask(items.getStockForProductAtLocation(kStockStore, kSackOfRice)),
                runTask(items.getStockForProductAtLocation(kStockStore, kLooseRice))};
    }
    void sellLooseRice(twotills::Till &till, double kilograms) {
        till.sell(kLooseRice, "Arroz suelto (kg)", kilograms, 400);
    }
    // Both tills sell 10 kg loose offline (3 kg loose on the shelf): each opens a sack on its own,
    // while the shelf had one sack opened once (the second sale took from that open sack).
    void bothTillsSellTenKilograms(twotills::Till &first, twotills::Till &second) {
        a.offline();
        b.offline();
        sellLooseRice(a, 10);
        sellLooseRice(b, 10);
        ASSERT_EQ(deviceRice(a), (RiceAtStore{1, 18}));
        ASSERT_EQ(deviceRice(b), (RiceAtStore{1, 18}));
        first.sync();
        second.sync();
        EXPECT_TRUE(a.blocked().isEmpty());
        EXPECT_TRUE(b.blocked().isEmpty());
        EXPECT_EQ(serverRice(), (RiceAtStore{1, 8}));
        // The second till's sack was never opened on the books: its conversion says so.
        EXPECT_EQ(conversions(first), QStringList{QStringLiteral("1>25 Completed, sent")});
        EXPECT_EQ(conversions(second), QStringList{QStringLiteral("1>25 Reverted, sent")});
        for (twotills::Till *till : {&a, &b}) {
            till->pullCatalogAndStock();
            EXPECT_EQ(deviceRice(*till), (RiceAtStore{1, 8}));
        }
    }
    // Both tills sell 2 kg offline from the 3 kg loose; neither opens a sack, and the second
    // cashier really opens one at the shelf (1 sack and 24 kg left).
    void bothTillsSellTwoKilograms(bool allowNegative) {
        backoffice.server().setAllowNegativeStock(1, allowNegative);
        a.offline();
        b.offline();
        sellLooseRice(a, 2);
        sellLooseRice(b, 2);
        a.sync();
        b.sync();
        EXPECT_TRUE(a.blocked().isEmpty());
        EXPECT_TRUE(b.blocked().isEmpty()) << b.blocked().first().lastError.value_or(QString()).toStdString();
        EXPECT_EQ(b.unsent(), 0);
        EXPECT_EQ(serverRice(), (RiceAtStore{1, 24}));
    }
};

TEST_F(TwoTillsStock, ASackOpenedOnceIsBookedOnceWhicheverTillSyncsFirst) { bothTillsSellTenKilograms(a, b); }
TEST_F(TwoTillsStock, ASackOpenedOnceIsBookedOnceWhenTheOtherTillSyncsFirst) { bothTillsSellTenKilograms(b, a); }

TEST_F(TwoTillsStock, APaidSaleShortOfLooseUnitsOpensASackInsteadOfBeingRefused) { bothTillsSellTwoKilograms(false); }
TEST_F(TwoTillsStock, APaidSaleShortOfLooseUnitsOpensASackInsteadOfGoingNegative) { bothTillsSellTwoKilograms(true); }

// Till A sells 10 kg offline and opens a sack; till B sells 30 kg offline and opens both. Once A
// has synced, the books hold 18 kg loose, so they open only one more sack for B: B's conversion
// says one sack, as the books do, not the two it opened on its own.
TEST_F(TwoTillsStock, AConversionTheBooksOpenedInPartSaysWhatTheyOpened) {
    a.offline();
    b.offline();
    sellLooseRice(a, 10);
    sellLooseRice(b, 30);
    ASSERT_EQ(conversions(b), QStringList{QStringLiteral("2>50 Completed, unsent")});
    a.sync();
    b.sync();
    EXPECT_TRUE(b.blocked().isEmpty());
    EXPECT_EQ(serverRice(), (RiceAtStore{0, 13}));
    EXPECT_EQ(conversions(b), QStringList{QStringLiteral("1>25 Completed, sent")});
    b.pullCatalogAndStock();
    EXPECT_EQ(deviceRice(b), (RiceAtStore{0, 13}));
}

// Negative stock not allowed and nothing left to open: the tills sell 20 and 10 bottles of oil
// offline (the books hold 24; the shelf held more, a delivery not yet entered). The second sale was
// paid at the counter: it reaches the books with its money, and the shortfall shows as stock below
// zero instead of keeping the sale on the till for good.
TEST_F(TwoTillsStock, APaidSaleWithNothingLeftToOpenIsRecordedWithItsShortfall) {
    backoffice.server().setAllowNegativeStock(1, false);
    a.offline();
    b.offline();
    a.sell(kStockOil, "Aceite de girasol 1 L", 20, 950);
    const Sale late = b.sell(kStockOil, "Aceite de girasol 1 L", 10, 950);
    a.sync();
    b.sync();
    EXPECT_TRUE(b.blocked().isEmpty()) << b.blocked().first().lastError.value_or(QString()).toStdString();
    EXPECT_EQ(b.unsent(), 0);
    EXPECT_EQ(server(kStockOil), -6);
    const std::optional<Sale> stored = runTask(SaleDao(b.db).getByLocalId(late.id));
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->isSynced);
    EXPECT_FALSE(stored->folio.startsWith(QStringLiteral("PROVISIONAL-"))) << stored->folio.toStdString();
}

// A purchase of 10 bottles recorded offline, then a sale of 30 (the shelf goes 24, 34, 4), with
// negative stock not allowed: the sale is not refused for stock the purchase had brought.
TEST_F(TwoTillsStock, AnEntryRecordedBeforeASaleReachesTheServerBeforeIt) {
    backoffice.server().setAllowNegativeStock(1, false);
    ASSERT_EQ(server(kStockOil), 24);
    a.offline();
    InventoryMovementsRepository movements{std::make_shared<InventoryMovementsRemoteSource>(a.signedIn.api),
                                           a.stack->queue, a.connectivity, std::make_shared<MovementDao>(a.db)};
    CreateInventoryMovementRequest purchase;
    purchase.productId = 1;
    purchase.locationId = 1;
    purchase.type = InventoryMovementType::entry;
    purchase.quantity = 10;
    purchase.reason = InventoryMovementCause::purchase;
    runTask(movements.create(purchase, QStringLiteral("Centro"), QStringLiteral("Aceite de girasol 1 L")));
    a.sell(kStockOil, "Aceite de girasol 1 L", 30, 950);

    a.sync();
    EXPECT_TRUE(a.blocked().isEmpty());
    EXPECT_EQ(a.unsent(), 0);
    EXPECT_EQ(server(kStockOil), 4);
}

// One sack left and negative stock not allowed; both tills sell 10 kg offline and each opens "the"
// sack; till B's conversion was queued by a version that did not name the units its sale took, so
// the back office refuses it for want of a sack: it settles to the server's figures with a notice
// and leaves nothing blocked.
TEST_F(TwoTillsStock, AConversionRefusedForStockSettlesToTheServersFigures) {
    backoffice.server().setAllowNegativeStock(1, false);
    a.sell(kSackOfRice, "Arroz (saco 25 kg)", 1, 9000);
    a.pullCatalogAndStock();
    b.pullCatalogAndStock();
    ASSERT_EQ(serverRice(), (RiceAtStore{1, 3}));
    a.offline();
    b.offline();
    sellLooseRice(a, 10);
    sellLooseRice(b, 10);
    b.tenant.sql([](Db &d) {
        d.exec(QStringLiteral("UPDATE sync_queue SET payload_json = json_remove(payload_json, '$.requiredQuantity') "
                              "WHERE entity_type = 'inventory_conversion'"));
    });
    QStringList notices;
    QObject::connect(b.stack->engine.get(), &SyncEngine::userNotice,
                     [&notices](const QString &message) { notices << message; });
    a.sync();
    b.sync();
    EXPECT_TRUE(b.blocked().isEmpty());
    EXPECT_EQ(b.unsent(), 0);
    EXPECT_EQ(serverRice(), (RiceAtStore{0, 8}));
    EXPECT_EQ(deviceRice(b), (RiceAtStore{0, 8}));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().contains(QStringLiteral("Arroz (saco 25 kg)"))) << notices.first().toStdString();
    // Nothing was left behind: the drain stamps the time of the last synchronisation.
    EXPECT_TRUE(b.stack->engine->lastSync().has_value());
}

// 5 bottles sold from lots costed at 780, the catalogue cost raised to 1.000, and the sale
// cancelled: the 24 bottles are worth what they were worth before (18.720), not 19.820.
TEST_F(TwoTillsStock, UnitsThatComeBackKeepTheCostTheyLeftWith) {
    ASSERT_DOUBLE_EQ(oilStockValue(), 18720);
    const Sale sold = a.sell(kStockOil, "Aceite de girasol 1 L", 5, 950);
    serverSql("UPDATE products SET cost = 1000 WHERE id = 1");
    runTask(a.stack->sales->cancelSale(sold.id));
    a.sync();
    EXPECT_EQ(server(kStockOil), 24);
    EXPECT_DOUBLE_EQ(oilStockValue(), 18720);
}

}  // namespace
