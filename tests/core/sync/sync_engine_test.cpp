// The sync engine against the stand-in server on loopback with a real tenant database: the drain's
// statuses, failures, blocking and time limit, the replay of sales and stock conversions with their
// crash and lost-answer cases, and the stock reconcile after a drain.
#include "core/sync/sync_engine.h"

#include "core/api/api_client.h"
#include "core/api/idempotency_interceptor.h"
#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/inventory_conversion_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/inventory_lot_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_checkpoint_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "core/sync/record_origin_reader.h"
#include "core/sync/sync_stack.h"
#include "core/utils/money.h"
#include "features/catalog/data/catalog_test_support.h"
#include "features/inventory/data/inventory_conversion_remote_source.h"
#include "features/inventory/data/inventory_lot_remote_source.h"
#include "features/inventory/data/inventory_remote_source.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/sales/data/sales_remote_source.h"
#include "features/sales/data/sales_repository.h"
#include "support/backoffice_rows.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"
#include "support/wait_until.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <cmath>

using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

// The name is built from the id the same way addLocalProduct() builds it, so a line and its
// product row agree. The price is per unit: line("2", 2, 420) is a line worth 840.
CreateSaleLineRequest line(const QString &productId, qint64 quantity, double price) {
    CreateSaleLineRequest l;
    l.productId = productId;
    l.productName = QStringLiteral("Producto ") + productId;
    l.quantity = quantity;
    l.unitPrice = price;
    return l;
}

// Makes a request for store 1. With paid set it carries one payment covering the whole total, and
// the tests expect such a sale to end confirmed on the server; without payments it stays a draft.
CreateSaleRequest saleRequest(QList<CreateSaleLineRequest> lines, bool paid) {
    CreateSaleRequest r;
    r.locationId = QStringLiteral("1");
    r.items = std::move(lines);
    if (paid) {
        CreateSaleOrderPaymentRequest p;
        p.paymentMethodId = 1;
        // Read after the items are in place, since the amount comes from them. One payment settles
        // the sale in full.
        p.amount = r.total();
        r.payments = QList<CreateSaleOrderPaymentRequest>{p};
    }
    return r;
}

// Each test gets its own server, signed-in client and database. Members initialise in declaration
// order, and later ones read earlier ones (signedIn needs backoffice, db needs tenant, salesRemote
// needs signedIn), so keep that order when adding one.
class ServerSyncEngine : public ::testing::Test {
protected:
    testsupport::BackofficeServer backoffice;
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    std::unique_ptr<testsupport::TenantDb> tenant = std::make_unique<testsupport::TenantDb>();
    std::shared_ptr<AppDatabase> db = tenant->db();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    // Shared by the engine's stack and the tests. A test can use it to act on the server directly,
    // past the local database and the queue, as another device would.
    std::shared_ptr<SalesRemoteSource> salesRemote = std::make_shared<SalesRemoteSource>(signedIn.api);
    std::shared_ptr<PostSyncUiRefresh> refresh = std::make_shared<PostSyncUiRefresh>();
    std::shared_ptr<SyncQueueDao> queue;
    std::shared_ptr<SaleDao> saleDao;
    std::shared_ptr<InventoryRepository> inventory;
    std::shared_ptr<SalesRepository> sales;
    std::unique_ptr<synctest::SyncStack> stack;
    std::shared_ptr<SyncEngine> engine;
    // Read once per build(). A derived fixture that wants another limit must set it before calling
    // build().
    std::chrono::milliseconds entryTimeout = SyncEngine::kEntryTimeout;
    // Filled by the handler connected in build(). Tests clear it before a drain whose exact
    // sequence they compare.
    QList<SyncStatus> statuses;
    int refreshes = 0;

    void SetUp() override { build(); }
    // The engine goes first, while the list its handler writes to still exists: statuses is
    // declared after engine, so it would otherwise be destroyed before it.
    void TearDown() override {
        engine.reset();
        stack.reset();
    }

    // Creates the stack from the current db, connectivity and entryTimeout, then points the
    // fixture's shortcuts at its parts. SetUp() and reopen() both end here, so a pointer copied
    // out of the fixture before a reopen() still refers to the old objects.
    void build() {
        stack = std::make_unique<synctest::SyncStack>(
            signedIn.api, db, connectivity,
            synctest::SyncStackParts{.salesRemote = salesRemote, .postSync = refresh, .entryTimeout = entryTimeout});
        queue = stack->queue;
        saleDao = stack->saleDao;
        inventory = stack->inventory;
        sales = stack->sales;
        engine = stack->engine;
        // The counts the engine publishes as a test arranges its queue come before any drain's
        // status: left out, so that the lists below are the drains'.
        QObject::connect(engine.get(), &SyncEngine::statusChanged, [this](const SyncStatus &s) {
            // Only idle statuses at the head of the list are dropped. Once a drain has reported
            // progress its closing idle is kept, and after statuses.clear() the rule applies
            // afresh.
            if (statuses.isEmpty() && std::holds_alternative<SyncIdle>(s)) return;
            statuses.append(s);
        });
        QObject::connect(refresh.get(), &PostSyncUiRefresh::listsMayHaveChanged, [this] { ++refreshes; });
    }

    // Drops every object and opens the same file again, as after a crash.
    void reopen() {
        // The engine, repository and stack are let go before the database closes, so that none of
        // them works on it during the close.
        engine.reset();
        sales.reset();
        stack.reset();
        runTask(db->close());
        // The folder is read from the old object before the assignment replaces it. Binding the
        // same tenant name in that folder is what brings back the same rows.
        db = std::make_shared<AppDatabase>(db->databasesFolder());
        runTask(db->bindToTenant(QStringLiteral("org_test")));
        build();
    }

    // Writes straight to the tenant database, so a test can arrange states that would otherwise
    // take several drains, such as an entry with four failed attempts.
    void exec(const QString &text, QList<SqlValue> params = {}) {
        runTask(db->run([text, params](Db &d) { d.exec(text, params); }));
    }
    // Gives the first column of the first row as text, and an empty string when the query finds no
    // row.
    QString scalar(const QString &text, QList<SqlValue> params = {}) {
        return runTask(db->run([text, params](Db &d) {
            Statement st = d.prepare(text);
            st.bindAll(params);
            return st.step() ? st.text(0) : QString();
        }));
    }
    // Text that isn't a number, including the empty string for no row, becomes 0.
    int count(const QString &text, QList<SqlValue> params = {}) { return scalar(text, params).toInt(); }

    // Asks for a page of one sale and reads the total beside it, so the count does not depend on
    // the page size. It is itself a request and lands in the server's log; tests compare it with
    // an earlier reading, not with a fixed number.
    int serverOrders() {
        return runTask(salesRemote->getSales({{"page", 1}, {"perPage", 1}})).total;
    }
    // Counts logged requests since the last clearRequestLog(). The path only has to start with the
    // prefix, so "/inventory" also counts "/inventory-lot", and "/sale-order" also counts the
    // confirm under "/sale-order/".
    int requests(const std::string &method, const std::string &prefix) {
        int n = 0;
        for (const auto &r : backoffice.server().requestLog())
            if (r.method == method && r.path.rfind(prefix, 0) == 0) ++n;
        return n;
    }
    // A product already in the table is left as it is, so a repeated call does no harm.
    void addLocalProduct(const QString &id) {
        exec(QStringLiteral("INSERT OR IGNORE INTO products (id, name) VALUES (?, ?)"), {id, QStringLiteral("Producto ") + id});
    }
    // Queues an entry without going through a repository: no sale row is written and no stock
    // moves, so a test that needs the row inserts it itself. The type comes first here, whereas
    // the queue's own enqueue() takes the local id first.
    qint64 enqueueRaw(const QString &type, const QString &localId, QJsonObject payload = {},
                      SyncOperation op = SyncOperation::create) {
        return runTask(queue->enqueue(localId, type, op, payload));
    }
    // The entry must still be in the queue, because the result is dereferenced at once. Use it for
    // entries that failed or were blocked; sent ones are checked by counting rows.
    SqlRow queueRow(qint64 id) {
        return *runTask(db->run([id](Db &d) { return d.queryOne(QStringLiteral("SELECT * FROM sync_queue WHERE id = ?"), {id}); }));
    }
};

TEST_F(ServerSyncEngine, ReplaysTwoPaidSalesAndADraft) {
    addLocalProduct(QStringLiteral("2"));
    addLocalProduct(QStringLiteral("3"));
    const int before = serverOrders();
    const Sale a = runTask(sales->createSale(saleRequest({line("2", 2, 420)}, true)));
    const Sale b = runTask(sales->createSale(saleRequest({line("3", 1, 600), line("2", 1, 420)}, true)));
    const Sale draft = runTask(sales->createSale(saleRequest({line("3", 1, 600)}, false)));
    // Clears the requests made while arranging the test, so the counts below start with the drain.
    backoffice.server().clearRequestLog();

    runTask(engine->syncNow());

    EXPECT_EQ(serverOrders(), before + 3);
    // The first number is the drain's size and the second how many entries are done, so three
    // entries give four progress steps from 0 to 3, then the completion and an empty idle.
    EXPECT_EQ(statuses, (QList<SyncStatus>{SyncInProgress{3, 0}, SyncInProgress{3, 1}, SyncInProgress{3, 2},
                                           SyncInProgress{3, 3}, SyncCompleted{3}, SyncIdle{0, 0, 0}}));
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(scalar(QStringLiteral("SELECT last_synced_at FROM sync_checkpoints WHERE entity_type = "
                                       "'__app_sync_cycle__'")).isEmpty());
    EXPECT_TRUE(engine->lastSync().has_value());
    EXPECT_EQ(requests("GET", "/inventory-lot"), 1);
    // The plain prefix also matches the lot and by-product paths, so both are subtracted. With one
    // stock pull and one lot pull the sum is 2 - 1 - 0 = 1: the drain pulls stock once, not once
    // per sale.
    EXPECT_EQ(requests("GET", "/inventory") - requests("GET", "/inventory-lot") - requests("GET", "/inventory/by-product"), 1);
    for (const Sale &sale : {a, b, draft}) {
        // Looked up by the id the sale had when it was made. The row now carries the server's id,
        // and local_id is what still finds it.
        const auto row = runTask(saleDao->getByLocalId(sale.id));
        ASSERT_TRUE(row.has_value());
        EXPECT_NE(row->id, sale.id);
        EXPECT_TRUE(row->isSynced);
        EXPECT_FALSE(row->folio.startsWith(QLatin1String("PROVISIONAL-")));
        const Sale server = runTask(salesRemote->getSaleById(row->id));
        EXPECT_EQ(server.status, sale.id == draft.id ? SaleStatus::draft : SaleStatus::confirmed);
        EXPECT_EQ(server.folio, row->folio);
    }
    // Counts the stock exits a sale recorded on this device, whose ids start with "localsale:" and
    // the sale's original id.
    const auto exits = [this](const QString &localId) {
        return count(QStringLiteral("SELECT COUNT(*) FROM inventory_movements WHERE id LIKE ?"),
                     {QStringLiteral("localsale:") + localId + QStringLiteral(":%")});
    };
    EXPECT_EQ(exits(a.id), 0);
    EXPECT_EQ(exits(b.id), 0);
    // The draft keeps its single exit row after syncing, unlike the two paid sales. The next test
    // checks what that means for the stock figure.
    EXPECT_EQ(exits(draft.id), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sync_queue")), 0);
}

// The server takes no stock for a draft: once it holds this device's draft, the device's figure
// is the server's again, though the drain's stock pull brings no row of that product.
TEST_F(ServerSyncEngine, ADraftThatReachedTheServerGivesBackWhatItTookHere) {
    addLocalProduct(QStringLiteral("4"));
    runTask(inventory->syncFullInventoryToLocal(std::nullopt));
    // A checkpoint past every change the server made so far (its overlap included).
    runTask(inventory->recordStockCheckpoint(PullOutcome{PullResult::complete, std::nullopt},
                                             QDateTime::currentDateTimeUtc().addSecs(3600)));
    const auto localStock = [this] { return runTask(inventory->getCachedStockQuantitiesAtLocation("1")).value("4"); };
    const double before = localStock();
    // Leaves room for the two units the draft takes, so the figure stays above zero throughout.
    ASSERT_GT(before, 2);
    // An unpaid sale also lowers the local figure at once, before anything is sent.
    const Sale draft = runTask(sales->createSale(saleRequest({line("4", 2, 250)}, false)));
    EXPECT_DOUBLE_EQ(localStock(), before - 2);

    runTask(engine->syncNow());

    const auto row = runTask(saleDao->getByLocalId(draft.id));
    ASSERT_TRUE(row.has_value());
    EXPECT_TRUE(row->isSynced);
    EXPECT_EQ(row->status, SaleStatus::draft);
    // With the checkpoint set an hour ahead, this can't come from a pulled stock row. The figure
    // returns because the synced draft no longer counts against it.
    EXPECT_DOUBLE_EQ(localStock(), before);
    // The server's own figure agrees.
    runTask(inventory->syncFullInventoryToLocal(std::nullopt));
    EXPECT_DOUBLE_EQ(localStock(), before);
}

TEST_F(ServerSyncEngine, FailuresCountAttemptsBlockOrGiveUp) {
    // Four unsynced drafts whose id and local_id are equal, as for sales never sent. The raw queue
    // entries below refer to them by that id.
    for (const char *id : {"d1", "d2", "d3", "d4"})
        runTask(db->run([id](Db &d) {
            d.exec(QStringLiteral("INSERT INTO sales (id, local_id, status, is_synced, location_id) VALUES (?, ?, 'draft', 0, '1')"),
                   {QString::fromLatin1(id), QString::fromLatin1(id)});
        }));
    const QJsonObject body{{"locationId", 1}, {"items", QJsonArray{QJsonObject{{"productId", 2}, {"quantity", 1}}}}};
    enqueueRaw("sale", "d1", body);
    const qint64 second = enqueueRaw("sale", "d2", body);
    enqueueRaw("sale", "d3", body);
    // The second sale's create is answered 500.
    QObject::connect(engine.get(), &SyncEngine::statusChanged, [this](const SyncStatus &s) {
        // Added during the drain, when one of three entries is done, so the next create to arrive
        // is the second one. Set up beforehand, the fault would hit the first. Later drains in
        // this test hold fewer than three entries, so this doesn't fire again.
        if (s == SyncStatus(SyncInProgress{3, 1})) backoffice.server().addFault({"POST", "/sale-order", 500, "", 1, 0, false});
    });
    runTask(engine->syncNow());
    // A failed entry adds nothing to the done count, so progress stops at 2 of 3 and the
    // completion says 2. In the idle status the first number is pending entries, the second
    // given-up ones and the third blocked ones.
    EXPECT_EQ(statuses, (QList<SyncStatus>{SyncInProgress{3, 0}, SyncInProgress{3, 1}, SyncInProgress{3, 2},
                                           SyncCompleted{2}, SyncIdle{1, 0, 0, 1}}));
    SqlRow row = queueRow(second);
    EXPECT_EQ(row.value("attempts").toInt(), 1);
    // The reason as a person reads it: the server's sentence, no class name or status code.
    const QString reason = row.value("last_error").toString();
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(reason.contains("ApiException") || reason.contains("500")) << reason.toStdString();

    // Its fifth failure gives it up: no error status, since nothing is pending afterwards.
    exec(QStringLiteral("UPDATE sync_queue SET attempts = 4 WHERE id = ?"), {second});
    backoffice.server().addFault({"POST", "/sale-order", 500, "", 1, 0, false});
    statuses.clear();
    runTask(engine->syncNow());
    // The entry moves from pending to given up. Nothing was sent, so there is no completion
    // either.
    EXPECT_EQ(statuses, (QList<SyncStatus>{SyncInProgress{1, 0}, SyncIdle{0, 1, 0}}));

    // Insufficient stock by code blocks; a 409 saying so only counts an attempt.
    exec(QStringLiteral("DELETE FROM sync_queue"));
    const qint64 blocked = enqueueRaw("sale", "d2", body);
    // The custom code alone decides here: the message "No" says nothing about stock. The 409
    // further down is the reverse case, with a message about stock and no code.
    backoffice.server().addFault({"POST", "/sale-order", 400, R"({"message":"No","customStatusCode":"400013"})", 1, 0, false});
    runTask(engine->syncNow());
    EXPECT_EQ(queueRow(blocked).value("blocked").toInt(), 1);
    // A blocked entry leaves the pending count, and this drain ends idle, not in error.
    EXPECT_EQ(engine->status(), SyncStatus(SyncIdle{0, 0, 1}));
    EXPECT_EQ(runTask(engine->blockedEntries()).size(), 1);

    const qint64 conflict = enqueueRaw("sale", "d4", body);
    backoffice.server().addFault({"POST", "/sale-order", 409, R"({"message":"Stock insuficiente"})", 1, 0, false});
    // The blocked entry is not sent in this drain. If it were, its create would meet the 409
    // before d4's does.
    runTask(engine->syncNow());
    EXPECT_EQ(queueRow(conflict).value("blocked").toInt(), 0);
    EXPECT_EQ(queueRow(conflict).value("attempts").toInt(), 1);

    // Released, the blocked entry goes through.
    runTask(engine->retryBlockedQueueItems());
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sync_queue")), 0);

    // No sender exists for this type, so the entry fails without a sale being involved.
    const qint64 foo = enqueueRaw("foo", "x1");
    statuses.clear();
    runTask(engine->syncNow());
    EXPECT_EQ(queueRow(foo).value("last_error").toString(), "Este tipo de cambio no se puede enviar: foo");
    // The entry is still pending after its first failure and nothing else was sent, so the drain
    // ends in an error, unlike the given-up entry above.
    EXPECT_EQ(statuses.last(), SyncStatus(SyncError{"Este tipo de cambio no se puede enviar: foo", 0}));
}

TEST_F(ServerSyncEngine, OfflineDoesNothingAndQuickCallsDrainInTurn) {
    // Something must be waiting, or the offline calls would prove nothing by staying silent.
    enqueueRaw("foo", "x1");
    connectivity->setOnline(false);
    runTask(engine->syncNow());
    runTask(engine->retryFailedQueueItems());
    // The handler leaves out leading idle statuses, so an empty list means no progress, error or
    // completion was reported.
    EXPECT_TRUE(statuses.isEmpty());

    connectivity->setOnline(true);
    // Removes the unsendable entry, so the statuses below come from the one sale.
    exec(QStringLiteral("DELETE FROM sync_queue"));
    exec(QStringLiteral("INSERT INTO sales (id, local_id, status, is_synced, location_id) VALUES ('d1', 'd1', 'draft', 0, '1')"));
    enqueueRaw("sale", "d1", {{"locationId", 1}, {"items", QJsonArray{QJsonObject{{"productId", 2}, {"quantity", 1}}}}});
    bool firstDone = false;
    bool secondDone = false;
    // The coroutine keeps using its lambda's captures after it first suspends, so the lambda stays
    // in a named variable that outlives the wait below.
    auto first = [&]() -> QCoro::Task<> {
        co_await engine->syncNow();
        firstDone = true;
    };
    auto second = [&]() -> QCoro::Task<> {
        co_await engine->syncNow();
        secondDone = true;
    };
    auto a = first();
    // Started before the event loop gets to finish the first, so the second call arrives while a
    // drain may still be running.
    auto b = second();
    ASSERT_TRUE(testsupport::waitUntil([&] { return firstDone && secondDone; }));
    // The first call yields the first four statuses. The second runs after it, finds an empty
    // queue and adds only an idle, so the sale is sent once.
    EXPECT_EQ(statuses, (QList<SyncStatus>{SyncInProgress{1, 0}, SyncInProgress{1, 1}, SyncCompleted{1},
                                           SyncIdle{0, 0, 0}, SyncIdle{0, 0, 0}}));
}

// At start the engine shows what the file holds: the queue's counts and the last good cycle, which
// a restart keeps. A retry of the given-up entries sends them again.
TEST_F(ServerSyncEngine, StartShowsTheStoredStateAndARetrySendsGivenUpEntries) {
    exec(QStringLiteral("INSERT INTO sales (id, local_id, status, is_synced, location_id) VALUES ('d1', 'd1', 'draft', 0, '1')"));
    const qint64 id = enqueueRaw("sale", "d1", {{"locationId", 1}, {"items", QJsonArray{QJsonObject{{"productId", 2}, {"quantity", 1}}}}});
    // Five attempts put the entry among the given-up ones, which start() should report as one
    // failed and none pending.
    exec(QStringLiteral("UPDATE sync_queue SET attempts = 5, last_error = 'ApiException(500): Fallo' WHERE id = ?"), {id});
    QList<std::optional<QDateTime>> announced;
    QObject::connect(engine.get(), &SyncEngine::lastSyncChanged,
                     [&announced](const std::optional<QDateTime> &at) { announced.append(at); });
    // One millisecond earlier, as slack for the comparison with the recorded time.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    runTask(engine->recordSuccessfulAppSyncCycle());
    ASSERT_EQ(announced.size(), 1);
    ASSERT_TRUE(announced.first().has_value());
    const QDateTime recorded = *announced.first();
    EXPECT_GE(recorded, before);

    reopen();
    // A new engine knows no last sync until start() has read it from the file.
    EXPECT_FALSE(engine->lastSync().has_value());
    engine->start();
    // start() returns before its reads are done, so both the counts and the time have to be waited
    // for.
    ASSERT_TRUE(testsupport::waitUntil([this] { return engine->status() == SyncStatus(SyncIdle{0, 1, 0}) && engine->lastSync(); }));
    EXPECT_EQ(engine->lastSync()->toMSecsSinceEpoch(), recorded.toMSecsSinceEpoch());

    const int orders = serverOrders();
    // Makes the given-up entry pending again and drains it in the same call, so the server gains
    // exactly one order.
    runTask(engine->retryFailedQueueItems());
    EXPECT_EQ(serverOrders(), orders + 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE is_completed = 0")), 0);
    EXPECT_TRUE(runTask(saleDao->getByLocalId("d1"))->isSynced);
    EXPECT_EQ(engine->status(), SyncStatus(SyncIdle{0, 0, 0}));
}

TEST_F(ServerSyncEngine, AnotherAccountStartsFromNothingAndReadsItsOwnStatusAndLastSync) {
    // This entry is only a mark of the first account. It is already given up, so it is not sent,
    // and its count of 1 shows whose queue the engine is reading.
    const qint64 id = enqueueRaw("sale", "d1", {{"locationId", 1}});
    exec(QStringLiteral("UPDATE sync_queue SET attempts = 5, last_error = 'ApiException(500): Fallo' WHERE id = ?"), {id});
    engine->start();
    runTask(engine->recordSuccessfulAppSyncCycle());
    const std::optional<QDateTime> recorded = engine->lastSync();
    ASSERT_TRUE(testsupport::waitUntil([this] { return engine->status() == SyncStatus(SyncIdle{0, 1, 0}); }));
    const qsizetype before = statuses.size();
    engine->reloadForTenant();  // the same account: nothing moves
    EXPECT_EQ(statuses.size(), before);

    runTask(db->bindToTenant(QStringLiteral("org_otra")));
    engine->reloadForTenant();
    // Checked with no wait in between: the reload must clear the first account's figures at once,
    // not when the new reads finish.
    EXPECT_EQ(engine->status(), SyncStatus(SyncIdle{0, 0, 0}));
    EXPECT_FALSE(engine->lastSync().has_value());
    runTask(engine->refreshPendingStatus());  // the new account's own counts and time, read again
    EXPECT_EQ(engine->status(), SyncStatus(SyncIdle{0, 0, 0}));
    EXPECT_FALSE(engine->lastSync().has_value());

    runTask(db->unbindTenant());
    // With no tenant bound there is no database to read, and the status must still fall back to
    // zeros.
    engine->reloadForTenant();
    EXPECT_EQ(engine->status(), SyncStatus(SyncIdle{0, 0, 0}));

    runTask(db->bindToTenant(QStringLiteral("org_test")));
    // Back on the first account, the given-up entry and the recorded time are read again from its
    // file. That takes time, hence the wait.
    engine->reloadForTenant();
    ASSERT_TRUE(testsupport::waitUntil(
        [this] { return engine->status() == SyncStatus(SyncIdle{0, 1, 0}) && engine->lastSync().has_value(); }));
    EXPECT_EQ(engine->lastSync()->toMSecsSinceEpoch(), recorded->toMSecsSinceEpoch());
}

// A short time limit, for the entries that outlive it.
class ServerSyncEngineShortLimit : public ServerSyncEngine {
protected:
    void SetUp() override {
        // Set before build(), which hands the limit to the stack. The delayed answer in the test
        // below takes 1500 ms, five times as long.
        entryTimeout = 300ms;
        build();
    }
};

TEST_F(ServerSyncEngineShortLimit, AnEntryPastTheLimitCountsAnAttemptAndIsNotSentTwice) {
    exec(QStringLiteral("INSERT INTO sales (id, local_id, status, is_synced, location_id) VALUES ('d1', 'd1', 'draft', 0, '1')"));
    const qint64 id = enqueueRaw("sale", "d1", {{"locationId", 1}, {"items", QJsonArray{QJsonObject{{"productId", 2}, {"quantity", 1}}}}});
    const int before = serverOrders();
    // The server commits the order late, after the client gave the attempt up.
    backoffice.server().addFault({"POST", "/sale-order", 0, "", 1, 1500, false});
    runTask(engine->syncNow());
    const SqlRow row = queueRow(id);
    EXPECT_EQ(row.value("attempts").toInt(), 1);
    // No answer in time: the connection is the reason.
    EXPECT_EQ(row.value("last_error").toString(), "El servidor no respondió. Verifica tu conexión.");
    EXPECT_EQ(engine->status(), SyncStatus(SyncError{"El servidor no respondió. Verifica tu conexión.", 0}));
    EXPECT_FALSE(runTask(saleDao->getByLocalId("d1"))->isSynced);

    // The replay repeats the same idempotency key: the server answers with the order it made.
    ASSERT_TRUE(testsupport::waitUntil([&] { return serverOrders() == before + 1; }));
    runTask(engine->syncNow());
    // Still one more than at the start: the second send was answered with the first order.
    EXPECT_EQ(serverOrders(), before + 1);
    EXPECT_TRUE(runTask(saleDao->getByLocalId("d1"))->isSynced);
}

TEST_F(ServerSyncEngine, RememberedServerIdFetchesInsteadOfCreating) {
    const Sale onServer = runTask(salesRemote->createSale(saleRequest({line("2", 1, 420)}, false)));
    exec(QStringLiteral("INSERT INTO sales (id, local_id, status, is_synced, location_id, folio) VALUES ('l1', 'l1', 'draft', 0, '1', 'PROVISIONAL-L1')"));
    // The id in _serverOrderId says the create has already happened. The items are empty, so this
    // entry could not produce the right sale by creating one.
    enqueueRaw("sale", "l1", {{"locationId", 1}, {"_serverOrderId", onServer.id}, {"items", QJsonArray{}}});
    // Arranging the sale above posted to the same path, and that request must not be counted.
    backoffice.server().clearRequestLog();
    runTask(engine->syncNow());
    EXPECT_EQ(requests("POST", "/sale-order"), 0);
    const auto row = runTask(saleDao->getByLocalId("l1"));
    EXPECT_EQ(row->id, onServer.id);
    EXPECT_EQ(row->folio, onServer.folio);
}

TEST_F(ServerSyncEngine, QuantityIsSentWholeAndBadPayloadsFailTheEntry) {
    exec(QStringLiteral("INSERT INTO sales (id, local_id, status, is_synced, location_id) VALUES ('q1', 'q1', 'draft', 0, '1')"));
    // 2.7 arrives as 2: the fraction is cut off, where rounding would give 3.
    enqueueRaw("sale", "q1", {{"locationId", 1}, {"items", QJsonArray{QJsonObject{{"productId", 2}, {"quantity", 2.7}}}}});
    // This payload has no items at all. It must fail by itself, with a reason naming the field,
    // while q1 in the same drain goes through.
    const qint64 bad = enqueueRaw("sale", "q2", {{"locationId", 1}});
    runTask(engine->syncNow());
    const auto row = runTask(saleDao->getByLocalId("q1"));
    const Sale server = runTask(salesRemote->getSaleById(row->id));
    ASSERT_EQ(server.lines.size(), 1);
    EXPECT_EQ(server.lines.first().quantity, 2);
    EXPECT_EQ(queueRow(bad).value("attempts").toInt(), 1);
    EXPECT_TRUE(queueRow(bad).value("last_error").toString().contains("items"));
}

// A server that answers every create with a draft.
class ServerSyncEngineTwoStep : public ServerSyncEngine {
protected:
    void SetUp() override {
        backoffice::Options options = testsupport::BackofficeServer::defaultOptions();
        options.seed = "";
        options.twoStepSales = true;
        // The server changes its way of answering before the stack exists, so the engine meets
        // only two-step answers.
        backoffice.restartAs(options);
        build();
    }
};

TEST_F(ServerSyncEngineTwoStep, ADraftAnswerIsConfirmedAndAFailedConfirmWaitsInTheQueue) {
    addLocalProduct(QStringLiteral("2"));
    const Sale first = runTask(sales->createSale(saleRequest({line("2", 1, 420)}, true)));
    backoffice.server().clearRequestLog();
    runTask(engine->syncNow());
    EXPECT_EQ(requests("POST", "/sale-order"), 2);  // the create and its confirm
    const auto synced = runTask(saleDao->getByLocalId(first.id));
    EXPECT_EQ(runTask(salesRemote->getSaleById(synced->id)).status, SaleStatus::confirmed);

    // The confirm fails: the create completes, the confirm waits as its own entry.
    const Sale second = runTask(sales->createSale(saleRequest({line("2", 1, 420)}, true)));
    // The pattern covers paths below "/sale-order", so the create itself succeeds and only the
    // confirm is refused.
    backoffice.server().addFault({"POST", "/sale-order/*", 500, "", 1, 0, false});
    statuses.clear();
    runTask(engine->syncNow());
    // The create counts as done although its confirm failed. The confirm is then the one pending
    // entry, left for a later drain.
    EXPECT_EQ(statuses, (QList<SyncStatus>{SyncInProgress{1, 0}, SyncInProgress{1, 1}, SyncCompleted{1},
                                           SyncIdle{1, 0, 0}}));
    // Re-keyed, and still unsynced and confirmed while its confirmation waits.
    const auto rekeyed = runTask(saleDao->getByLocalId(second.id));
    ASSERT_TRUE(rekeyed.has_value());
    EXPECT_FALSE(rekeyed->isSynced);
    EXPECT_EQ(rekeyed->status, SaleStatus::confirmed);
    const auto pending = runTask(queue->getPending());
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending.first().operation, SyncOperation::confirm);
    // The new entry is filed under the server's id, since the sale row was already re-keyed when
    // it was queued.
    EXPECT_EQ(pending.first().entityLocalId, rekeyed->id);
    EXPECT_EQ(pending.first().payload, (QJsonObject{{"id", rekeyed->id}}));
    // Movement ids keep the sale's original local id after the re-keying, so second.id is used
    // here and not rekeyed->id.
    const QString exitsOfSecond = QStringLiteral("SELECT COUNT(*) FROM inventory_movements WHERE id LIKE 'localsale:") +
                                  second.id + QStringLiteral(":%'");
    EXPECT_EQ(count(exitsOfSecond), 1);

    runTask(engine->syncNow());
    const auto confirmed = runTask(saleDao->getByLocalId(second.id));
    EXPECT_EQ(confirmed->id, rekeyed->id);
    EXPECT_EQ(confirmed->status, SaleStatus::confirmed);
    EXPECT_TRUE(confirmed->isSynced);
    // The local exit goes only once the confirm is through. Until then it keeps the sold unit out
    // of this device's stock.
    EXPECT_EQ(count(exitsOfSecond), 0);
    EXPECT_EQ(engine->status(), SyncStatus(SyncIdle{0, 0, 0}));
}

TEST_F(ServerSyncEngineTwoStep, ARefusedConfirmOfAStillDraftSaleStands) {
    const Sale draft = runTask(salesRemote->createSale(saleRequest({line("2", 1, 420)}, false)));
    // The local row looks like a sale already synced as a draft: its id is the server's, and "loc"
    // stands for the id it was made under.
    exec(QStringLiteral("INSERT INTO sales (id, local_id, status, is_synced, location_id) VALUES (?, 'loc', 'draft', 1, '1')"),
         {draft.id});
    const qint64 id = enqueueRaw("sale", draft.id, {{"id", draft.id}}, SyncOperation::confirm);
    backoffice.server().addFault({"POST", "/sale-order/*", 409, R"({"message":"No se pudo confirmar"})", 1, 0, false});
    runTask(engine->syncNow());
    // A refusal alone does not settle the confirm. The server still holds a draft, so the entry
    // stays and counts a failure.
    EXPECT_EQ(queueRow(id).value("attempts").toInt(), 1);
    // Once the server's copy is confirmed, a refusal is settled by storing it.
    runTask(salesRemote->confirmSale(draft.id));
    // The refusal is forced again, but now the server's copy is confirmed. The engine has to look
    // at that copy, not at the answer, to tell the two cases apart.
    backoffice.server().addFault({"POST", "/sale-order/*", 409, R"({"message":"Ya confirmada"})", 1, 0, false});
    runTask(engine->syncNow());
    EXPECT_EQ(runTask(saleDao->getById(draft.id))->status, SaleStatus::confirmed);
    // Storing the server's copy must not overwrite local_id, which is how the sale is still found
    // by its first id.
    EXPECT_EQ(scalar(QStringLiteral("SELECT local_id FROM sales WHERE id = ?"), {draft.id}), "loc");
}

TEST_F(ServerSyncEngine, LostAnswersAndCrashesLeaveExactlyOneOrder) {
    addLocalProduct(QStringLiteral("2"));
    const int before = serverOrders();
    // The answer to the create is dropped after the server committed it.
    const Sale dropped = runTask(sales->createSale(saleRequest({line("2", 1, 420)}, true)));
    // The last value drops the answer, so the client sees a failure although the order exists.
    backoffice.server().addFault({"POST", "/sale-order", 0, "", 1, 0, true});
    runTask(engine->syncNow());
    EXPECT_FALSE(runTask(saleDao->getByLocalId(dropped.id))->isSynced);
    // The replay carries the same idempotency key, so the order count rises by one over both
    // drains.
    runTask(engine->syncNow());
    EXPECT_EQ(serverOrders(), before + 1);
    EXPECT_TRUE(runTask(saleDao->getByLocalId(dropped.id))->isSynced);

    // A crash after the create reached the server, before its id was remembered.
    const Sale beforeMerge = runTask(sales->createSale(saleRequest({line("2", 1, 420)}, true)));
    const auto payload = runTask(queue->getPendingPayloadMap(beforeMerge.id, "sale"));
    // Sent as the engine sends it: with what it says of the sale's making, kept for its replays.
    QString sending;
    // Serves both crash cases: sending is captured by reference and set before each run. The
    // payload comes from the first sale, which has the same line as the second.
    auto send = [this, &payload, &sending](RequestContext context) -> QCoro::Task<Sale> {
        CreateSaleRequest request = CreateSaleRequest::fromQueuePayload(*payload);
        request.origin = co_await fixedRecordOrigin(db, 0, QStringLiteral("sale"), sending, sending);
        co_return co_await salesRemote->createSale(request, context);
    };
    sending = beforeMerge.id;
    // Runs under the sale's local id, the key the engine's replay must repeat to be given this
    // same order and not a second one.
    runTask(IdempotencyInterceptor::runWithScope(beforeMerge.id, send));
    reopen();
    runTask(engine->syncNow());
    EXPECT_EQ(serverOrders(), before + 2);

    // A crash after the id was remembered, before the local row was re-keyed.
    const Sale afterMerge = runTask(sales->createSale(saleRequest({line("2", 1, 420)}, true)));
    sending = afterMerge.id;
    const Sale created = runTask(IdempotencyInterceptor::runWithScope(afterMerge.id, send));
    // The earlier sales have left the queue by now, so the first pending entry is this sale's.
    const qint64 entry = runTask(queue->getPending()).first().id;
    // Stores the server's id in the entry, which is as far as the engine had come when this crash
    // strikes.
    runTask(queue->mergePayloadField(entry, created.id));
    reopen();
    backoffice.server().clearRequestLog();
    runTask(engine->syncNow());
    EXPECT_EQ(requests("POST", "/sale-order"), 0);
    EXPECT_EQ(serverOrders(), before + 3);
    EXPECT_EQ(runTask(saleDao->getByLocalId(afterMerge.id))->id, created.id);
}

TEST_F(ServerSyncEngine, ASaleThatOpenedASackIsAcceptedWithNegativeStockRefused) {
    // Store 1 now refuses sales beyond its stock. It holds 3 kg loose, so a sale of 10 kg passes
    // only if the server has the conversion before the sale.
    backoffice.server().setAllowNegativeStock(1, false);
    addLocalProduct(QStringLiteral("10"));
    addLocalProduct(QStringLiteral("11"));
    // The local copy of the server's link 1: one unit of product 10 opens into 25 of product 11,
    // applied automatically when a sale runs short.
    exec(QStringLiteral("INSERT INTO product_conversion_links (local_id, server_id, from_product_id, from_quantity, "
                        "to_product_id, to_quantity, is_bidirectional, auto_apply_on_sale, is_active) "
                        "VALUES ('srv:1', 1, '10', 1, '11', 25, 1, 1, 1)"));
    // The store's figures as the server has them: 2 sacks (the demo sold one of its 3 yesterday)
    // and 3 kg loose.
    EXPECT_TRUE(runTask(inventory->getProductIdsAtLocation("1")).contains("11"));
    const auto before = runTask(inventory->getCachedStockQuantitiesAtLocation("1"));
    ASSERT_DOUBLE_EQ(before.value("10"), 2);
    ASSERT_DOUBLE_EQ(before.value("11"), 3);
    // 10 kg against 3 loose is 7 short, so making the sale also opens one sack and records a
    // conversion on this device.
    const Sale sale = runTask(sales->createSale(saleRequest({line("11", 10, 400)}, true)));
    const QString conversion = scalar(QStringLiteral("SELECT local_id FROM inventory_conversions"));
    ASSERT_FALSE(conversion.isEmpty());

    runTask(engine->syncNow());
    EXPECT_EQ(engine->status(), SyncStatus(SyncIdle{0, 0, 0}));
    EXPECT_TRUE(runTask(saleDao->getByLocalId(sale.id))->isSynced);
    const auto stored = runTask(InventoryConversionDao(db).getByLocalId(conversion));
    EXPECT_FALSE(stored->pendingSync);
    EXPECT_TRUE(stored->serverId.has_value());
    // One sack opened into 25 kg, 10 kg sold from the 28 loose: 1 sack and 18 kg, on the server
    // and, after the reconcile, in the store's figures, once each.
    const QHash<QString, double> expected{{QStringLiteral("10"), 1}, {QStringLiteral("11"), 18}};
    QHash<QString, double> onServer;
    for (const InventoryByProductLine &l : runTask(InventoryRemoteSource(signedIn.api).getInventoryByProduct("1")))
        if (expected.contains(l.productId)) onServer[l.productId] += l.totalQuantity;
    EXPECT_EQ(onServer, expected);
    const auto stock = runTask(inventory->getCachedStockQuantitiesAtLocation("1"));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_DOUBLE_EQ(stock.value(it.key()), it.value()) << it.key().toStdString();
}

// A sack of 11 units makes 25 loose ones. The back office books the sack's 11 × (25 / 11) units,
// 25.000000000000004 where the till sent 25: the same quantity on the stock grid, so the
// conversion is synced as the till recorded it, not rewritten as one the server booked otherwise.
TEST_F(ServerSyncEngine, AConversionBookedWithinTheStockGridKeepsItsQuantities) {
    const std::string server = backoffice.dbPath();
    testsupport::serverExec(server, "UPDATE product_conversion_links SET from_quantity = 11, to_quantity = 25 WHERE id = 1");
    // 20 units less one conversion of 11 leaves 9, so only one can be made. With no loose stock,
    // all 25 units sold must come from it.
    testsupport::serverExec(server, "UPDATE inventory_items SET current_stock = 20 WHERE product_id = 10 AND location_id = 1");
    testsupport::serverExec(server, "UPDATE inventory_items SET current_stock = 0 WHERE product_id = 11 AND location_id = 1");
    addLocalProduct(QStringLiteral("10"));
    addLocalProduct(QStringLiteral("11"));
    exec(QStringLiteral("INSERT INTO product_conversion_links (local_id, server_id, from_product_id, from_quantity, "
                        "to_product_id, to_quantity, is_bidirectional, auto_apply_on_sale, is_active) "
                        "VALUES ('srv:1', 1, '10', 11, '11', 25, 1, 1, 1)"));
    // Called for its effect: it loads the store's figures, which the cached read below then finds.
    runTask(inventory->getProductIdsAtLocation("1"));
    ASSERT_DOUBLE_EQ(runTask(inventory->getCachedStockQuantitiesAtLocation("1")).value("10"), 20);
    runTask(sales->createSale(saleRequest({line("11", 25, 40)}, true)));
    const QString conversion = scalar(QStringLiteral("SELECT local_id FROM inventory_conversions"));
    ASSERT_FALSE(conversion.isEmpty());

    runTask(engine->syncNow());
    // Read as its distance from 25: the file's text form of a number keeps 15 digits only.
    const std::optional<double> off = testsupport::serverNumber(
        server, "SELECT to_quantity - 25 FROM inventory_conversions ORDER BY id DESC LIMIT 1");
    ASSERT_TRUE(off);
    // Guards the test itself. If the server's figure were exactly 25, the checks below would pass
    // without touching the tolerance.
    ASSERT_NE(*off, 0.0) << "the server's figure is off the sent one in its last bits";
    ASSERT_LT(std::abs(*off), money::kQuantityTolerance);
    const auto stored = runTask(InventoryConversionDao(db).getByLocalId(conversion));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->pendingSync);
    EXPECT_TRUE(stored->serverId.has_value());
    EXPECT_EQ(stored->status, InventoryConversionStatus::completed);
    // Compared exactly on purpose. EXPECT_DOUBLE_EQ accepts neighbouring doubles, so it would take
    // 25.000000000000004 for 25 and miss a rewritten quantity.
    EXPECT_EQ(stored->fromQuantity, 11.0);
    EXPECT_EQ(stored->toQuantity, 25.0);
}

TEST_F(ServerSyncEngine, ReconcileOverlapCoversADeviceClockAhead) {
    // The device runs 3 minutes ahead of the server: its checkpoint is later than the server's
    // stamps of the changes that follow it.
    backoffice.server().setClockOffset(-180s);
    runTask(inventory->syncFullInventoryToLocal(std::nullopt));
    runTask(inventory->recordStockCheckpoint(PullOutcome{PullResult::complete, std::nullopt},
                                             QDateTime::currentDateTimeUtc()));
    const double before = runTask(inventory->getCachedStockQuantitiesAtLocation("1")).value("4");
    // A sale made elsewhere changes the server's stock of product 4 at store 1.
    runTask(salesRemote->createSale(saleRequest({line("4", 5, 250)}, true)));
    runTask(inventory->reconcileStockForLocation("1"));
    const auto stock = runTask(inventory->getCachedStockQuantitiesAtLocation("1"));
    // A pull starting exactly at the checkpoint would skip the change and leave the figure at
    // before. The overlap has to reach back more than the 3 minutes.
    EXPECT_DOUBLE_EQ(stock.value("4"), before - 5);
}

}  // namespace
