// Sale returns recorded offline and replayed by the sync engine against the stand-in server with a
// real tenant file: the pending copy moves to the server's id, a lost answer is not sent twice,
// and unreadable or refused entries count an attempt and keep the pending copy.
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
#include "support/backoffice_rows.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

// Replays sale returns and compares three places after each drain: the server's returns, the
// device's summary and detail caches, and the sync_queue rows. A return is recorded by the
// repository while connectivity is off, or written by hand as a pending copy plus a queue row when
// the payload must be odd. Repository and engine share the queue, cache and DAOs, so both work on
// the same rows. Each test first places a sale on the server and on the device, because a return
// names the server's ids for the sale and its lines.
class ServerSaleReturnReplay : public ::testing::Test {
protected:
    testsupport::BackofficeServer backoffice;
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    testsupport::TenantDb tenant;
    std::shared_ptr<AppDatabase> db = tenant.db();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<SalesRemoteSource> salesRemote = std::make_shared<SalesRemoteSource>(signedIn.api);
    std::shared_ptr<SaleReturnsRemoteSource> returnsRemote = std::make_shared<SaleReturnsRemoteSource>(signedIn.api);
    // One queue object for the inventory, sales and returns repositories and for the engine's
    // stack.
    std::shared_ptr<SyncQueueDao> queue = std::make_shared<SyncQueueDao>(db);
    std::shared_ptr<SaleDao> saleDao = std::make_shared<SaleDao>(db);
    std::shared_ptr<ShiftDao> shiftDao = std::make_shared<ShiftDao>(db);
    std::shared_ptr<SaleReturnCacheDao> cache = std::make_shared<SaleReturnCacheDao>(db);
    std::shared_ptr<SyncCheckpointDao> checkpoints = std::make_shared<SyncCheckpointDao>(db);
    std::shared_ptr<InventoryRepository> inventory = std::make_shared<InventoryRepository>(
        std::make_shared<InventoryRemoteSource>(signedIn.api), std::make_shared<InventoryLotRemoteSource>(signedIn.api),
        std::make_shared<InventoryItemDao>(db), std::make_shared<InventoryLotDao>(db), checkpoints, connectivity,
        std::make_shared<ProductDao>(db), std::make_shared<MovementDao>(db), std::make_shared<LocationDao>(db), shiftDao,
        std::make_shared<ProductConversionLinkDao>(db), std::make_shared<InventoryConversionDao>(db), queue);
    std::shared_ptr<SalesRepository> sales = std::make_shared<SalesRepository>(
        salesRemote, saleDao, queue, connectivity, inventory, std::make_shared<DailySummaryDao>(db), shiftDao);
    SaleReturnsRepository returns{returnsRemote, cache, connectivity, queue, sales, shiftDao};
    // Built in place from the members above, so it has to stay declared below them; moved higher,
    // it would read members not yet constructed.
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
    std::shared_ptr<SyncEngine> engine = stack->engine;

    void TearDown() override {
        engine.reset();
        stack.reset();
    }

    // Reads the first column of the first row as a number, and gives 0 when the query returns no
    // row.
    int count(const QString &text, QList<SqlValue> params = {}) {
        return runTask(db->run([text, params](Db &d) {
            Statement st = d.prepare(text);
            st.bindAll(params);
            return st.step() ? st.text(0).toInt() : 0;
        }));
    }
    QStringList ids(const QString &table) {
        // A table name cannot be bound as a parameter, so it is put into the text; callers pass
        // fixed names. The ordering makes the result comparable with a literal list.
        const QString text = QStringLiteral("SELECT id FROM %1 ORDER BY id").arg(table);
        const SqlRows rows = runTask(db->run([text](Db &d) { return d.query(text); }));
        QStringList out;
        for (const SqlRow &row : rows) out << row.value("id").toString();
        return out;
    }
    SqlRow queueRow(qint64 id) {
        // Dereferences the result unchecked, so the id must be of an entry still in the table; one
        // that the drain has removed would be undefined behaviour here.
        return *runTask(db->run([id](Db &d) { return d.queryOne(QStringLiteral("SELECT * FROM sync_queue WHERE id = ?"), {id}); }));
    }
    int serverReturns() { return runTask(returnsRemote->list(1, 1)).page.total; }
    QStringList returnKeys() {
        // Keys come in the order the requests arrived, one for each POST, so a repeated send shows
        // up as a second element.
        QStringList keys;
        for (const auto &r : backoffice.server().requestLog())
            if (r.method == "POST" && r.path == "/sale-return") keys << QString::fromStdString(r.idempotencyKey);
        return keys;
    }

    // A paid sale of three units at 10 made on the server and pulled to this device.
    Sale syncedSale() {
        CreateSaleLineRequest line;
        line.productId = QStringLiteral("2");
        line.productName = QStringLiteral("Producto 2");
        line.quantity = 3;
        line.unitPrice = 10;
        CreateSaleRequest request;
        request.locationId = QStringLiteral("1");
        request.items = {line};
        CreateSaleOrderPaymentRequest payment;
        payment.paymentMethodId = 1;
        // Three units at 10 make 30, so the payment covers the sale exactly.
        payment.amount = 30;
        request.payments = QList<CreateSaleOrderPaymentRequest>{payment};
        const Sale created = runTask(salesRemote->createSale(request));
        const Sale sale = runTask(salesRemote->confirmDraftSaleIfNeeded(created, true));
        // The offline return carries only line ids and quantities, so the device needs this stored
        // sale to value it.
        runTask(saleDao->upsertSale(sale, true));
        return sale;
    }
    SaleReturnDetail recordOffline(const Sale &sale, int quantity) {
        CreateSaleReturnRequest request;
        request.saleOrderId = sale.id;
        // The line id is optional and is dereferenced here, so the sale must be one whose lines
        // already have the server's ids.
        request.items = {CreateSaleReturnLineRequest{*sale.lines.first().id, quantity}};
        // Offline only while the return is created, which makes the repository queue it and keep a
        // pending copy. Connectivity is back before the helper returns, so the next syncNow() can
        // send it.
        connectivity->setOnline(false);
        SaleReturnDetail pending = runTask(returns.createReturn(request));
        connectivity->setOnline(true);
        return pending;
    }
};

TEST_F(ServerSaleReturnReplay, AnOfflineReturnReachesTheServerOnceAndTakesItsId) {
    const Sale sale = syncedSale();
    ASSERT_DOUBLE_EQ(sale.lines.first().subtotal, 30);
    const int before = serverReturns();
    const SaleReturnDetail pending = recordOffline(sale, 2);
    // Two of the three units at 10, valued on the device before the server has seen the return.
    EXPECT_DOUBLE_EQ(pending.totalAmount, 20);
    EXPECT_EQ(ids("sale_returns_summary_cache"), QStringList{pending.id});

    runTask(engine->syncNow());

    EXPECT_EQ(serverReturns(), before + 1);
    // A page of one row, relying on the newest return being listed first.
    const auto newest = runTask(returnsRemote->list(1, 1)).page;
    ASSERT_EQ(newest.items.size(), 1);
    const SaleReturnDetail server = runTask(returnsRemote->getById(newest.items.first().id));
    // Comparing with the whole list of ids proves that the pending row was replaced: a leftover
    // local copy would make two.
    EXPECT_EQ(ids("sale_returns_summary_cache"), QStringList{server.id});
    EXPECT_EQ(ids("sale_returns_detail_cache"), QStringList{server.id});
    const auto cached = runTask(cache->getDetail(server.id));
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->status, QStringLiteral("completed"));
    EXPECT_DOUBLE_EQ(cached->totalAmount, 20);
    EXPECT_EQ(cached->items, server.items);
    // Counts unfinished entries only, so the check holds whether a finished row is deleted or just
    // marked.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE is_completed = 0")), 0);
    EXPECT_EQ(engine->status(), SyncStatus(SyncIdle{0, 0, 0}));
}

TEST_F(ServerSaleReturnReplay, ALostAnswerIsReplayedWithTheSameKeyAndNotCreatedTwice) {
    const Sale sale = syncedSale();
    const int before = serverReturns();
    const SaleReturnDetail pending = recordOffline(sale, 1);
    // returnKeys() reads the whole log, so clearing it leaves only the sends that follow.
    backoffice.server().clearRequestLog();
    // The server commits the return, then the connection drops before the answer.
    backoffice.server().addFault({"POST", "/sale-return", 0, "", 1, 0, true});
    runTask(engine->syncNow());
    // A single failed attempt leaves the entry pending, so the next drain takes it again without a
    // manual retry.
    const auto entries = runTask(queue->getPending());
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(queueRow(entries.first().id).value("attempts").toInt(), 1);
    // The server already has the return, while the device counted a failure and, knowing no server
    // id, still holds the pending copy.
    EXPECT_EQ(serverReturns(), before + 1);
    EXPECT_EQ(ids("sale_returns_detail_cache"), QStringList{pending.id});

    runTask(engine->syncNow());
    // The total stays at before + 1 although a second POST arrived: the server did not create
    // another return.
    EXPECT_EQ(serverReturns(), before + 1);
    const QStringList keys = returnKeys();
    ASSERT_EQ(keys.size(), 2);
    // Two empty keys would also be equal, so the first must be shown to hold something before they
    // are compared.
    EXPECT_FALSE(keys[0].isEmpty());
    EXPECT_EQ(keys[0], keys[1]);
    EXPECT_FALSE(ids("sale_returns_detail_cache").contains(pending.id));
    // Together with the check above, one row that is not the pending one means the copy now stands
    // under another id.
    EXPECT_EQ(ids("sale_returns_detail_cache").size(), 1);
    EXPECT_TRUE(runTask(queue->getPending()).isEmpty());
}

// Two offline returns of a discounted sale that together return all of it: the one that leaves no
// unit unreturned gives back exactly what is left (a cent more here than its share). The server
// values them in the order they reach it, so when the first fails once the second waits for it
// instead of going ahead: each then refunds on the server what the device valued it at, and the
// shift's figures the device counts are the server's.
TEST_F(ServerSaleReturnReplay, ReturnsOfOneSaleGoInTheOrderTheyWereRecordedSoEachRefundsWhatTheDeviceValued) {
    CreateSaleRequest request;
    request.locationId = QStringLiteral("1");
    for (const auto &[product, price] : {std::pair<const char *, double>{"2", 420}, {"4", 250}}) {
        CreateSaleLineRequest line;
        line.productId = QString::fromLatin1(product);
        line.productName = QStringLiteral("Producto");
        // Two units of each product, so half of a line is one whole unit.
        line.quantity = 2;
        line.unitPrice = price;
        request.items << line;
    }
    // 2 x 420 + 2 x 250 = 1340, and less 299.77 that leaves 1040.23. Half of it is 520.115, which
    // is not a whole number of cents, so the two returns cannot be equal.
    request.discountAmount = 299.77;
    CreateSaleOrderPaymentRequest payment;
    payment.paymentMethodId = 1;
    payment.amount = 1040.23;
    request.payments = QList<CreateSaleOrderPaymentRequest>{payment};
    const Sale sale = runTask(salesRemote->confirmDraftSaleIfNeeded(runTask(salesRemote->createSale(request)), true));
    runTask(saleDao->upsertSale(sale, true));
    ASSERT_DOUBLE_EQ(sale.total, 1040.23);
    // Builds the same request each time it is called; only the order of the two returns makes
    // their amounts differ.
    const auto halfOfEachLine = [&sale] {
        CreateSaleReturnRequest half;
        half.saleOrderId = sale.id;
        for (const SaleLine &line : sale.lines) half.items << CreateSaleReturnLineRequest{*line.id, 1};
        return half;
    };
    connectivity->setOnline(false);
    const SaleReturnDetail first = runTask(returns.createReturn(halfOfEachLine()));
    const SaleReturnDetail rest = runTask(returns.createReturn(halfOfEachLine()));
    connectivity->setOnline(true);
    // The first gets 520.11 and the second what is left, 1040.23 - 520.11 = 520.12. These checks
    // fix the cent of difference that the rest of the test depends on.
    ASSERT_DOUBLE_EQ(first.totalAmount, 520.11);
    ASSERT_DOUBLE_EQ(rest.totalAmount, 520.12);

    // Only these four fields are set; the others keep their defaults, under which the fault spoils
    // the first POST and the second drain goes through.
    backoffice::Fault refused;
    refused.method = "POST";
    refused.path = "/sale-return";
    refused.status = 500;
    refused.body = R"({"message":"Error interno del servidor."})";
    backoffice.server().addFault(refused);
    runTask(engine->syncNow());
    // Had the second gone ahead, it would have reached the server first and been valued at 520.11,
    // leaving 520.12 for the other: each a cent away from what the device recorded.
    EXPECT_EQ(runTask(queue->getUnsentCount()), 2) << "the second return waits for the first";
    // Sends both in the recorded order, now that the first is accepted.
    runTask(engine->syncNow());

    EXPECT_EQ(runTask(queue->getUnsentCount()), 0);
    // Matched by client_reference, where the server keeps the id the device gave the pending copy.
    // A total alone would not show the two amounts swapped.
    for (const SaleReturnDetail *recorded : {&first, &rest}) {
        SCOPED_TRACE(recorded->id.toStdString());
        const std::optional<double> refunded = testsupport::serverNumber(
            backoffice.dbPath(),
            "SELECT total_amount FROM sale_returns WHERE client_reference = '" + recorded->id.toStdString() + "'");
        ASSERT_TRUE(refunded.has_value());
        EXPECT_DOUBLE_EQ(*refunded, recorded->totalAmount);
    }
}

// Unreadable, an entry counts an attempt; refused for good (a line of another sale), it is held at
// once with the server's reason. Either way the pending copy stays.
TEST_F(ServerSaleReturnReplay, UnreadableOrRefusedEntriesKeepThePendingCopy) {
    const Sale sale = syncedSale();
    struct Case {
        const char *name;
        QJsonObject payload;
        QString error;
        // Defaults to false, so the cases that count an attempt leave it out.
        bool refusedForGood = false;
    };
    const QJsonObject foreignLine{{"saleOrderId", sale.id.toLongLong()},
                                  {"items", QJsonArray{QJsonObject{{"saleOrderItemId", 999999}, {"quantity", 1}}}}};
    // Text in place of the object and an empty payload end with the same message, since both leave
    // no request object to read.
    const Case cases[] = {
        {"request is text", QJsonObject{{"request", "x"}}, QStringLiteral("Formato inválido: \"request\" debe ser un objeto")},
        {"request without a payload at all", QJsonObject{}, QStringLiteral("Formato inválido: \"request\" debe ser un objeto")},
        {"line of another sale (422)", QJsonObject{{"request", foreignLine}}, QStringLiteral("items: La línea 999999 no pertenece"),
         true},
    };
    const int before = serverReturns();
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new local id for each case, from local_case1 on, so the cached copies of earlier cases
        // cannot satisfy the checks of a later one.
        const QString localId = QStringLiteral("local_case%1").arg(++n);
        SaleReturnDetail pending;
        pending.id = localId;
        pending.status = QStringLiteral("Pendiente sinc.");
        // The pending copy is written by hand because the repository is not used to queue these
        // payloads. Detail and summary are separate tables, and both are checked after the drain.
        runTask(cache->upsertDetail(pending));
        runTask(cache->upsertSummary(pending.toSummary(), QStringLiteral("shift-a"), QStringLiteral("44")));
        // Queued under the same local id as the cached copy, which is what ties the entry to it.
        const qint64 entry = runTask(queue->enqueue(localId, QStringLiteral("sale_return"), SyncOperation::create, c.payload));
        runTask(engine->syncNow());
        const SqlRow row = queueRow(entry);
        // The two outcomes exclude each other: an unreadable entry has attempts 1 and blocked 0, a
        // refused one attempts 0 and blocked 1. Neither is marked completed.
        EXPECT_EQ(row.value("attempts").toInt(), c.refusedForGood ? 0 : 1);
        EXPECT_EQ(row.value("blocked").toInt(), c.refusedForGood ? 1 : 0);
        EXPECT_EQ(row.value("is_completed").toInt(), 0);
        // Only the start is compared, because the server's reason goes on after the line number.
        EXPECT_TRUE(row.value("last_error").toString().startsWith(c.error)) << row.value("last_error").toString().toStdString();
        EXPECT_TRUE(ids("sale_returns_detail_cache").contains(localId));
        EXPECT_TRUE(ids("sale_returns_summary_cache").contains(localId));
        // An entry with one attempt is still pending, so without this the next case's drain would
        // pick it up again.
        runTask(db->run([entry](Db &d) { d.exec(QStringLiteral("DELETE FROM sync_queue WHERE id = ?"), {entry}); }));
    }
    // The third case did reach the server, so an unchanged total shows that the refusal created
    // nothing there.
    EXPECT_EQ(serverReturns(), before);
}

}  // namespace
