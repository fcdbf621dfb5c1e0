// Sales, orders and returns recorded offline with the demo's rice (a 25 kg sack opened
// automatically to sell loose kilograms), replayed to the stand-in server: after the sync the
// device and the server hold the same sacks and kilograms as the shelf.
#include "core/api/api_client.h"
#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/inventory_conversion_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/inventory_lot_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/sale_return_cache_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_checkpoint_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_stack.h"
#include "features/catalog/data/catalog_test_support.h"
#include "features/inventory/data/inventory_conversion_remote_source.h"
#include "features/inventory/data/inventory_lot_remote_source.h"
#include "features/inventory/data/inventory_remote_source.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/sales/data/sale_returns_remote_source.h"
#include "features/sales/data/sale_returns_repository.h"
#include "features/sales/data/sales_remote_source.h"
#include "features/sales/data/sales_repository.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <gtest/gtest.h>

using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

// Checks that the stock a device computes for itself while selling, ordering and returning agrees
// with the stock the server reaches once the same records are replayed. The fixture builds one set
// of DAOs and hands it to the sales, returns and inventory repositories as well as to the sync
// stack, so whatever a repository queues is what the engine later drains. Each test starts from 2
// sacks and 3 loose kilograms, acts through the repositories, calls syncAndPull and then compares
// device() with server(). Nothing reaches the server's figures until the drain, so the checks made
// before it look at the device's own arithmetic.
const QString kRiceSack = QStringLiteral("10");
const QString kRiceLoose = QStringLiteral("11");

// Sacks and loose kilograms of rice at store 1.
struct RiceShelf {
    double sacks = 0;
    double kilograms = 0;
    // The doubles are compared exactly, which holds here because the tests move whole sacks and
    // whole kilograms.
    friend bool operator==(const RiceShelf &, const RiceShelf &) = default;
    // GoogleTest prints a failed comparison through this operator, so a mismatch reads as stock
    // instead of raw bytes.
    friend std::ostream &operator<<(std::ostream &out, const RiceShelf &shelf) {
        return out << shelf.sacks << " sacos y " << shelf.kilograms << " kg";
    }
};

class ServerRiceStock : public ::testing::Test {
protected:
    testsupport::BackofficeServer backoffice;
    // Members are initialised in declaration order: the server must exist before the sign-in, and
    // the sign-in before the remote sources that take its api.
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    testsupport::TenantDb tenant;
    std::shared_ptr<AppDatabase> db = tenant.db();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<SalesRemoteSource> salesRemote = std::make_shared<SalesRemoteSource>(signedIn.api);
    std::shared_ptr<SaleReturnsRemoteSource> returnsRemote = std::make_shared<SaleReturnsRemoteSource>(signedIn.api);
    std::shared_ptr<InventoryRemoteSource> inventoryRemote = std::make_shared<InventoryRemoteSource>(signedIn.api);
    std::shared_ptr<SyncQueueDao> queue = std::make_shared<SyncQueueDao>(db);
    std::shared_ptr<SaleDao> saleDao = std::make_shared<SaleDao>(db);
    std::shared_ptr<ShiftDao> shiftDao = std::make_shared<ShiftDao>(db);
    std::shared_ptr<SaleReturnCacheDao> cache = std::make_shared<SaleReturnCacheDao>(db);
    std::shared_ptr<SyncCheckpointDao> checkpoints = std::make_shared<SyncCheckpointDao>(db);
    std::shared_ptr<InventoryItemDao> items = std::make_shared<InventoryItemDao>(db);
    std::shared_ptr<InventoryRepository> inventory = std::make_shared<InventoryRepository>(
        inventoryRemote, std::make_shared<InventoryLotRemoteSource>(signedIn.api), items,
        std::make_shared<InventoryLotDao>(db), checkpoints, connectivity, std::make_shared<ProductDao>(db),
        std::make_shared<MovementDao>(db), std::make_shared<LocationDao>(db), shiftDao,
        std::make_shared<ProductConversionLinkDao>(db), std::make_shared<InventoryConversionDao>(db), queue);
    std::shared_ptr<SalesRepository> sales = std::make_shared<SalesRepository>(
        salesRemote, saleDao, queue, connectivity, inventory, std::make_shared<DailySummaryDao>(db), shiftDao);
    SaleReturnsRepository returns{returnsRemote, cache, connectivity, queue, sales, shiftDao};
    // The stack receives the fixture's own queue, DAOs and inventory repository. With separate
    // ones, the engine and the tests could each work from different objects.
    std::unique_ptr<synctest::SyncStack> stack = std::make_unique<synctest::SyncStack>(
        signedIn.api, db, connectivity,
        synctest::SyncStackParts{.queue = queue,
                                 .checkpoints = checkpoints,
                                 .saleDao = saleDao,
                                 .shiftDao = shiftDao,
                                 .returnCache = cache,
                                 .salesRemote = salesRemote,
                                 .returnsRemote = returnsRemote,
                                 .inventory = inventory});
    // A second owner of the engine beside the stack, which is why TearDown has to let go of both.
    std::shared_ptr<SyncEngine> engine = stack->engine;

    // The catalogue's rice and its open-bag link, and the server's stock, on this device.
    void SetUp() override {
        runTask(db->run([](Db &d) {
            d.exec(QStringLiteral("INSERT INTO products (id, name) VALUES ('10', 'Arroz (saco 25 kg)'), "
                                  "('11', 'Arroz suelto (kg)')"));
            // One unit of product 10 becomes 25 of product 11, and the link is marked to apply by
            // itself on a sale. Selling 10 kg with 3 loose therefore opens one sack: 3 + 25 - 10
            // leaves 18 kg and 1 sack.
            d.exec(QStringLiteral("INSERT INTO product_conversion_links (local_id, server_id, from_product_id, "
                                  "from_quantity, to_product_id, to_quantity, is_bidirectional, auto_apply_on_sale, "
                                  "is_active) VALUES ('srv:1', 1, '10', 1, '11', 25, 1, 1, 1)"));
        }));
        runTask(inventory->syncFullInventoryToLocal(std::nullopt));
        // A fatal failure in SetUp keeps the test body from running, so no test goes on from a
        // different starting stock.
        ASSERT_EQ(device(), (RiceShelf{2, 3}));
    }
    void TearDown() override {
        // The fixture's reference goes first, so this member does not keep the engine alive after
        // the stack is destroyed.
        engine.reset();
        stack.reset();
    }

    RiceShelf device() {
        return {runTask(items->getStockForProductAtLocation("1", kRiceSack)),
                runTask(items->getStockForProductAtLocation("1", kRiceLoose))};
    }
    // Reads the server's stock over its API, not from the device's tables. A product missing from
    // the answer keeps the default 0.
    RiceShelf server() {
        RiceShelf shelf;
        for (const InventoryByProductLine &line : runTask(inventoryRemote->getInventoryByProduct("1"))) {
            if (line.productId == kRiceSack) shelf.sacks = line.totalQuantity;
            if (line.productId == kRiceLoose) shelf.kilograms = line.totalQuantity;
        }
        return shelf;
    }
    // Drains the queue, then pulls every stock row again, as the guided synchronisation does.
    void syncAndPull() {
        connectivity->setOnline(true);
        // The drain comes before the pull so that the stock pulled already includes the records
        // that were queued.
        runTask(engine->syncNow());
        runTask(inventory->syncFullInventoryToLocal(std::nullopt));
    }
    // A paid sale carries one payment for its whole amount, while an unpaid one leaves payments
    // unset and is stored as a draft order.
    Sale sellLoose(int kilograms, bool paid) {
        CreateSaleLineRequest line;
        line.productId = kRiceLoose;
        line.productName = QStringLiteral("Arroz suelto (kg)");
        line.quantity = kilograms;
        line.unitPrice = 400;
        CreateSaleRequest request;
        request.locationId = QStringLiteral("1");
        request.items = {line};
        if (paid) {
            CreateSaleOrderPaymentRequest payment;
            payment.paymentMethodId = 1;
            // Matches quantity times unit price, so 10 kg are paid with 4000 and nothing is left
            // owing.
            payment.amount = 400.0 * kilograms;
            request.payments = QList<CreateSaleOrderPaymentRequest>{payment};
        }
        return runTask(sales->createSale(request));
    }
    // Counts the conversion rows on the device whatever their state, so 0 means that no sack was
    // opened here at all.
    int pendingConversions() {
        return runTask(db->run([](Db &d) {
            return d.scalar(QStringLiteral("SELECT COUNT(*) FROM inventory_conversions")).toInt();
        }));
    }
};

TEST_F(ServerRiceStock, AReturnMadeOfflinePutsItsUnitsBackBeforeTheNextSale) {
    // Online: 10 kg sold opens a sack (1 sack and 18 kg on both sides).
    const Sale first = sellLoose(10, true);
    syncAndPull();
    ASSERT_EQ(device(), (RiceShelf{1, 18}));
    ASSERT_EQ(server(), (RiceShelf{1, 18}));
    // The sales pull brings the server's copy with its line ids, which a return names.
    runTask(sales->syncRecentSalesToLocal(1, 50, std::nullopt));
    // The local id finds the row, and the id that row holds after the sync is the one used to read
    // the sale again.
    const Sale synced = runTask(sales->getSaleById(runTask(saleDao->getByLocalId(first.id))->id));
    ASSERT_TRUE(synced.isSynced);
    ASSERT_EQ(synced.lines.size(), 1);
    // The line id is dereferenced for the return below, so the test stops here if the pull did not
    // bring it.
    ASSERT_TRUE(synced.lines.first().id.has_value());

    // Offline: 5 kg come back, then 20 kg are sold: the shelf's 23 kg are enough.
    connectivity->setOnline(false);
    CreateSaleReturnRequest request;
    request.saleOrderId = synced.id;
    // Both ids are the server's, and 5 of the 10 kg sold come back.
    request.items = {CreateSaleReturnLineRequest{*synced.lines.first().id, 5}};
    runTask(returns.createReturn(request));
    // 18 + 5 = 23 kg. The returned kilograms stay loose and the opened sack is not put back.
    EXPECT_EQ(device(), (RiceShelf{1, 23}));
    // A pull before the return is sent keeps it.
    connectivity->setOnline(true);
    // The server still holds 18 kg, as it has not heard of the return. Taking its figure as it
    // stands would lose the 5 kg returned here.
    runTask(inventory->syncFullInventoryToLocal(std::nullopt));
    EXPECT_EQ(device(), (RiceShelf{1, 23}));
    connectivity->setOnline(false);
    sellLoose(20, true);
    // 23 - 20 = 3 kg with the second sack untouched. Had the return been lost, 18 kg would not
    // cover the sale and another sack would have been opened.
    EXPECT_EQ(device(), (RiceShelf{1, 3}));

    syncAndPull();
    EXPECT_EQ(device(), (RiceShelf{1, 3}));
    EXPECT_EQ(server(), (RiceShelf{1, 3}));
}

// 10 kg ordered offline with 3 kg loose: an unpaid order opens no sack, so neither keeping it nor
// cancelling it leaves a sack opened; confirming it opens the sack then, as a paid sale does.
TEST_F(ServerRiceStock, AnUnpaidOrderKeptOpensNoSackUntilItIsConfirmed) {
    connectivity->setOnline(false);
    const Sale draft = sellLoose(10, false);
    EXPECT_EQ(pendingConversions(), 0);
    // The order still takes its units on the device: 3 - 10 = -7 kg, with both sacks closed.
    EXPECT_EQ(device(), (RiceShelf{2, -7}));
    syncAndPull();
    // The unpaid order did not lower the server's stock, and the pull replaces the device's -7
    // with the server's 3.
    EXPECT_EQ(device(), (RiceShelf{2, 3}));
    EXPECT_EQ(server(), (RiceShelf{2, 3}));

    // Looked up by local id, because the confirmation below needs the id the row holds after the
    // sync.
    const auto stored = runTask(saleDao->getByLocalId(draft.id));
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->status, SaleStatus::draft);
    connectivity->setOnline(false);
    runTask(sales->confirmSale(stored->id));
    // Confirming opens the sack on the device before anything is sent: 3 + 25 - 10 = 18 kg.
    EXPECT_EQ(device(), (RiceShelf{1, 18}));
    syncAndPull();
    EXPECT_EQ(device(), (RiceShelf{1, 18}));
    EXPECT_EQ(server(), (RiceShelf{1, 18}));
}

TEST_F(ServerRiceStock, AnUnpaidOrderCancelledOpensNoSack) {
    connectivity->setOnline(false);
    const Sale draft = sellLoose(10, false);
    // The order is cancelled before it was ever sent, so its 10 kg go back locally: -7 + 10 = 3.
    runTask(sales->cancelSale(draft.id));
    EXPECT_EQ(device(), (RiceShelf{2, 3}));
    syncAndPull();
    EXPECT_EQ(device(), (RiceShelf{2, 3}));
    EXPECT_EQ(server(), (RiceShelf{2, 3}));
}

TEST_F(ServerRiceStock, AnUnpaidOrderConfirmedBeforeItIsSentOpensTheSackThen) {
    connectivity->setOnline(false);
    const Sale draft = sellLoose(10, false);
    runTask(sales->confirmSale(draft.id));
    // The confirmation records exactly one conversion, although the order itself had made none.
    EXPECT_EQ(pendingConversions(), 1);
    EXPECT_EQ(device(), (RiceShelf{1, 18}));
    syncAndPull();
    EXPECT_EQ(device(), (RiceShelf{1, 18}));
    EXPECT_EQ(server(), (RiceShelf{1, 18}));
}

}  // namespace
