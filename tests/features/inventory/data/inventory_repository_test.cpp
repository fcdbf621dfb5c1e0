// The stock repository on a real tenant database with scripted server answers: the local list,
// the stock and lot pulls with their outcomes, the per-store read and one server figure per
// product and store with the unsent local effects applied again.
#include "features/inventory/data/inventory_repository.h"

#include "core/api/api_exception.h"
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
#include "core/utils/iso_time.h"
#include "core/utils/json_fields.h"
#include "features/inventory/data/inventory_lot_remote_source.h"
#include "features/inventory/data/inventory_remote_source.h"
#include "features/sales/data/sales_repository.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <functional>

using testsupport::runTask;

namespace {

// The first pair with that key wins, and a missing key gives an invalid QVariant. The full pull
// test relies on that to show that a pull without a start time sends no updatedAfter at all.
QVariant param(const QueryParams &query, const char *key) {
    for (const auto &[name, value] : query)
        if (name == QLatin1String(key)) return value;
    return {};
}

// Fixed UTC instant from which the scripted rows take their change times, so expected checkpoints
// can be written as kBase plus a number of seconds.
const QDateTime kBase(QDate(2026, 1, 10), QTime(8, 0), Qt::UTC);

// Stands in for the server's stock endpoints. Each test assigns the functions it needs before the
// repository calls them, since calling an empty std::function throws std::bad_function_call. The
// base gets a null pointer, which is enough because both calls used here are overridden.
class ScriptedInventoryRemote : public InventoryRemoteSource {
public:
    ScriptedInventoryRemote() : InventoryRemoteSource(nullptr) {}
    std::function<PaginatedResponse<InventoryItem>(int page)> answer;
    std::function<QList<InventoryByProductLine>()> byProduct;
    QList<QueryParams> queries;

    QCoro::Task<PaginatedResponse<InventoryItem>> getInventory(QueryParams query, RequestContext) override {
        // Recorded before the script runs, so a request whose answer throws still counts in
        // queries.
        queries.append(query);
        // The page number comes out of the query itself, so a script sees the page the repository
        // really asked for, and an exception thrown by the script leaves through the coroutine as
        // a failed request would.
        co_return answer(param(query, "page").toInt());
    }
    QCoro::Task<QList<InventoryByProductLine>> getInventoryByProduct(QString) override { co_return byProduct(); }
};

// Lot counterpart of the stock script. It ignores the store and passes on only the page number, so
// a test decides by page alone whether to answer, throw or run past the limit.
class ScriptedLotRemote : public InventoryLotRemoteSource {
public:
    ScriptedLotRemote() : InventoryLotRemoteSource(nullptr) {}
    std::function<PaginatedResponse<InventoryLot>(int page)> answer;
    QCoro::Task<PaginatedResponse<InventoryLot>> list(QString, int page, RequestContext) override {
        co_return answer(page);
    }
};

// Builds one stock row at store 1. Without an explicit product, row n belongs to product 1000 + n,
// so a row id is never mistaken for a product id. The name is padded to three digits (P007, P250)
// so that sorting by text gives the numeric order.
InventoryItem serverRow(int n, const QDateTime &updatedAt, double stock = 1, QString product = {}) {
    InventoryItem item;
    item.id = QString::number(n);
    item.productId = product.isEmpty() ? QString::number(1000 + n) : product;
    item.locationId = QStringLiteral("1");
    item.productName = QStringLiteral("P%1").arg(n, 3, 10, QLatin1Char('0'));
    item.currentStock = stock;
    item.updatedAt = updatedAt;
    return item;
}

// `total` rows changed at kBase + i seconds (or all at one instant), `perPage` a page.
PaginatedResponse<InventoryItem> pageOf(int page, int total, bool sameInstant = false, int perPage = 100) {
    PaginatedResponse<InventoryItem> result;
    result.page = page;
    result.pageSize = perPage;
    result.total = total;
    // Pages count from 1: page 3 of 250 rows runs i from 200 to 249 and yields ids 201 to 250. A
    // page past the end, or a total of 0, gives no items but still reports the total.
    for (int i = (page - 1) * perPage; i < qMin(total, page * perPage); ++i)
        result.items.append(serverRow(i + 1, sameInstant ? kBase : kBase.addSecs(i)));
    return result;
}

// A lot of product 7 at store 1. Its local id is derived from the server id by the production
// helper, so different server ids stand for different lots in the table.
InventoryLot lot(qint64 serverId) {
    InventoryLot l;
    l.serverId = serverId;
    l.localId = InventoryLotLocalIds::forServerId(serverId);
    l.productId = QStringLiteral("7");
    l.locationId = QStringLiteral("1");
    l.receivedAt = kBase;
    return l;
}

// Fixture that puts the real DAOs on the tenant database and fakes only the clock, the connection
// and the two remotes. These are shared by every repository a test builds, so a second repo() call
// sees the rows, checkpoints and recorded queries of the first.
class DbInventoryRepository : public testsupport::TenantDbTest {
protected:
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<ScriptedInventoryRemote> remote = std::make_shared<ScriptedInventoryRemote>();
    std::shared_ptr<ScriptedLotRemote> lots = std::make_shared<ScriptedLotRemote>();
    std::shared_ptr<SyncCheckpointDao> checkpoints = std::make_shared<SyncCheckpointDao>(db);

    // Builds a fresh repository on each call, so anything that must survive between two calls has
    // to be in the database or the fakes. A small maxPages lets a test reach the page limit with
    // few rows: 2 stops after 200 of 250.
    std::unique_ptr<InventoryRepository> repo(int maxPages = InventoryRepository::kMaxPages) {
        return std::make_unique<InventoryRepository>(
            remote, lots, std::make_shared<InventoryItemDao>(db, clock), std::make_shared<InventoryLotDao>(db),
            checkpoints, connectivity, std::make_shared<ProductDao>(db), std::make_shared<MovementDao>(db),
            std::make_shared<LocationDao>(db), std::make_shared<ShiftDao>(db, clock),
            std::make_shared<ProductConversionLinkDao>(db), std::make_shared<InventoryConversionDao>(db, clock),
            std::make_shared<SyncQueueDao>(db, clock), clock, maxPages);
    }

    void exec(const QString &text, QList<SqlValue> params = {}) {
        tenant.sql([text, params](Db &d) { d.exec(text, params); });
    }
    QString scalar(const QString &text, QList<SqlValue> params = {}) {
        return tenant.sql([text, params](Db &d) {
            Statement st = d.prepare(text);
            st.bindAll(params);
            return st.step() ? st.text(0) : QString();
        });
    }
    // Sums every row of the product at the store, so a duplicate row would show up as too much
    // stock. A missing row and a zero row both give 0; rowIds tells them apart.
    double stock(const QString &product, const QString &store = QStringLiteral("1")) {
        return scalar(QStringLiteral("SELECT COALESCE(SUM(current_stock), 0) FROM inventory_items WHERE product_id = ? "
                                     "AND location_id = ?"),
                      {product, store})
            .toDouble();
    }
    // Sorted ids of the product's rows across all stores. Used to check that a server figure ends
    // up in a single row and that no row appears for a product that should have none.
    QStringList rowIds(const QString &product) {
        return tenant.sql([product](Db &d) {
            QStringList ids;
            for (const SqlRow &row : d.query(QStringLiteral("SELECT id FROM inventory_items WHERE product_id = ? "
                                                            "ORDER BY id"),
                                             {product}))
                ids << row.value("id").toString();
            return ids;
        });
    }
    void addStock(const QString &id, const QString &product, double quantity, const QString &store = QStringLiteral("1")) {
        exec(QStringLiteral("INSERT INTO inventory_items (id, product_id, location_id, current_stock) VALUES (?, ?, ?, ?)"),
             {id, product, store, quantity});
    }
    // A sale never sent has the same id and local_id; one the server knows carries the server's id
    // and keeps its local one. The exit rows are tied to the local id, so tests pass that one to
    // addExit and exitRows.
    void addSale(const QString &id, const QString &localId, bool synced,
                 const QString &status = QStringLiteral("confirmed")) {
        exec(QStringLiteral("INSERT INTO sales (id, local_id, status, is_synced, location_id) VALUES (?, ?, ?, ?, '1')"),
             {id, localId, status, synced});
    }
    // Shares the database, clock and connection with repo(), so a cancellation made through it is
    // visible to the next pull. Two collaborators are null, which limits tests to sales calls that
    // get by without them.
    std::unique_ptr<SalesRepository> salesRepo() {
        return std::make_unique<SalesRepository>(nullptr, std::make_shared<SaleDao>(db, clock),
                                                 std::make_shared<SyncQueueDao>(db, clock), connectivity, nullptr,
                                                 std::make_shared<DailySummaryDao>(db),
                                                 std::make_shared<ShiftDao>(db, clock), clock);
    }
    // The server holds `quantity` of the product at store 1, in its row 50.
    void serverHolds(const QString &product, double quantity) {
        // Scripts the list pull and the per-store read with the same quantity, so a test can use
        // either path and expect the same stock. A total of 1 with a page size of 100 means one
        // page is the whole answer.
        remote->answer = [product, quantity](int page) {
            PaginatedResponse<InventoryItem> r;
            r.total = 1;
            r.pageSize = 100;
            r.page = page;
            r.items = {serverRow(50, kBase, quantity, product)};
            return r;
        };
        remote->byProduct = [product, quantity] {
            return QList<InventoryByProductLine>{{product, "Arroz", quantity, std::nullopt}};
        };
    }
    // The colon before the wildcard ends the sale id, so counting local-a does not also count a
    // sale named local-ab.
    int exitRows(const QString &saleLocalId) {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM inventory_movements WHERE id LIKE ?"),
                      {QStringLiteral("localsale:") + saleLocalId + QStringLiteral(":%")})
            .toInt();
    }
    // Writes the exit row a local sale leaves, with an id such as localsale:local-a:0:7. It leaves
    // inventory_items alone, so the units are missing from the stock only once a pull or a read
    // applies them. The middle part is fixed at 0, so one sale can have one such row per product.
    void addExit(const QString &saleLocalId, const QString &product, int quantity) {
        exec(QStringLiteral("INSERT INTO inventory_movements (id, product_id, location_id, type, quantity, reason) "
                            "VALUES (?, ?, '1', 'exit', ?, 'sale')"),
             {QStringLiteral("localsale:%1:0:%2").arg(saleLocalId, product), product, quantity});
    }
};

// 250 rows make pages of 100, 100 and 50, and page 4 is empty while still reporting the total of
// 250.
TEST_F(DbInventoryRepository, LocalListPagesByAHundredWithCatalogueNames) {
    tenant.sql([](Db &d) {
        // Row 1 is stored without a name, so its name can only come from the products table.
        for (int i = 1; i <= 250; ++i)
            d.exec(QStringLiteral("INSERT INTO inventory_items (id, product_id, product_name, location_id) VALUES (?, ?, ?, '1')"),
                   {QString::number(i), QString::number(i), i == 1 ? QVariant() : QVariant(QStringLiteral("P%1").arg(i, 3, 10, QLatin1Char('0')))});
        // The spaces around the name are deliberate: the list is expected to return it trimmed.
        d.exec(QStringLiteral("INSERT INTO products (id, name) VALUES ('1', ' Arroz ')"));
    });
    auto repository = repo();
    const auto first = runTask(repository->getInventory(std::nullopt, 1));
    // The padded store id must select the same rows as the plain one; taken literally, it would
    // match none.
    const auto third = runTask(repository->getInventory(QStringLiteral(" 1 "), 3));
    const auto fourth = runTask(repository->getInventory(std::nullopt, 4));
    EXPECT_EQ(first.items.size(), 100);
    EXPECT_EQ(third.items.size(), 50);
    EXPECT_TRUE(fourth.items.isEmpty());
    for (const auto &page : {first, third, fourth}) {
        EXPECT_EQ(page.total, 250);
        EXPECT_EQ(page.pageSize, 100);
    }
    EXPECT_EQ(third.page, 3);
    EXPECT_EQ(first.items.first().productName, "Arroz");  // the nameless row sorts first
    // The catalogue name is filled in on reading only; the stored column stays empty.
    EXPECT_EQ(scalar(QStringLiteral("SELECT product_name FROM inventory_items WHERE id = '1'")), "");
    EXPECT_EQ(runTask(repository->getInventoryById(QStringLiteral("250")))->productName, "P250");
    EXPECT_FALSE(runTask(repository->getInventoryById(QStringLiteral("x"))).has_value());
}

TEST_F(DbInventoryRepository, FullPullAsksAscendingSinceInUtcAndEndsComplete) {
    remote->answer = [](int page) { return pageOf(page, 250); };
    // 10:00 at three hours ahead of UTC is 07:00 UTC, so sending the local time unconverted would
    // ask three hours too late and skip changes.
    const QDateTime since(QDate(2026, 1, 9), QTime(10, 0), QTimeZone(3 * 3600));
    const PullOutcome outcome = runTask(repo()->syncFullInventoryToLocal(since));
    EXPECT_EQ(outcome.result, PullResult::complete);
    // The last of 250 rows has index 249, hence kBase plus 249 seconds.
    EXPECT_EQ(outcome.lastUpdatedAt, kBase.addSecs(249));
    // An assertion rather than an expectation, because the next lines index into the list and
    // would read past its end if no request was made.
    ASSERT_EQ(remote->queries.size(), 3);
    EXPECT_EQ(param(remote->queries[0], "updatedAfter").toString(), "2026-01-09T07:00:00.000Z");
    EXPECT_EQ(param(remote->queries[0], "perPage").toInt(), 100);
    EXPECT_EQ(param(remote->queries[0], "sortOrder").toString(), "asc");
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM inventory_items")), "250");

    // The remote is shared between repositories, so the earlier requests must go before the next
    // run is counted.
    remote->queries.clear();
    remote->answer = [](int page) { return pageOf(page, 0); };
    EXPECT_EQ(runTask(repo()->syncFullInventoryToLocal(std::nullopt)).result, PullResult::complete);
    EXPECT_EQ(remote->queries.size(), 1);
    EXPECT_FALSE(param(remote->queries[0], "updatedAfter").isValid());
}

// With two pages allowed, 200 of 250 rows arrive. Since rows come in ascending order of change,
// the next pull can start at the last row reached without missing the other 50.
TEST_F(DbInventoryRepository, CappedPullReportsTheLastRowReached) {
    remote->answer = [](int page) { return pageOf(page, 250); };
    PullOutcome outcome = runTask(repo(2)->syncFullInventoryToLocal(kBase.addDays(-1)));
    EXPECT_EQ(outcome.result, PullResult::capped);
    EXPECT_EQ(outcome.lastUpdatedAt, kBase.addSecs(199));  // the 200th row
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM inventory_items")), "200");

    // Every row changed at the checkpoint's instant: no progress, so the run's start is reported.
    remote->answer = [](int page) { return pageOf(page, 250, true); };
    outcome = runTask(repo(2)->syncFullInventoryToLocal(kBase));
    // Starting again at kBase would fetch the same 200 rows each time, so the outcome must carry a
    // later time than the one asked from. The comparison with the clock holds only while the fake
    // clock stands still during the pull.
    EXPECT_EQ(outcome, (PullOutcome{PullResult::capped, clock->nowUtc()}));
}

TEST_F(DbInventoryRepository, UnreadablePageEndsThePullAsFailedKeepingEarlierPages) {
    remote->answer = [](int page) {
        // Page 1 succeeds and page 2 cannot be read, so exactly 100 rows must be left in the
        // table.
        if (page == 2) throw JsonFormatError("currentStock");
        return pageOf(page, 250);
    };
    EXPECT_EQ(runTask(repo()->syncFullInventoryToLocal(std::nullopt)).result, PullResult::failed);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM inventory_items")), "100");

    // Offline, the pull reports failed without asking the server. The list is cleared first
    // because the previous run left its requests in it.
    connectivity->setOnline(false);
    remote->queries.clear();
    EXPECT_EQ(runTask(repo()->syncFullInventoryToLocal(std::nullopt)).result, PullResult::failed);
    EXPECT_TRUE(remote->queries.isEmpty());
}

// Starts with two local rows of product 7, which the pull must replace with the server's row. Of
// the three exits only the 3 units of the unsent sale count: the 4 of the sent sale are already in
// the server's figure, and the 5 of the orphan belong to no sale.
TEST_F(DbInventoryRepository, OneServerFigureLessWhatTheServerHasNotSeen) {
    const QString p = QStringLiteral("7");
    addStock(QStringLiteral("posbp:1:7"), p, 8);
    addStock(QStringLiteral("autoconv:7:1:1"), p, 2);
    addSale(QStringLiteral("local-a"), QStringLiteral("local-a"), false);  // not sent yet
    addExit(QStringLiteral("local-a"), p, 3);
    addSale(QStringLiteral("981"), QStringLiteral("local-b"), true);  // on the server already
    addExit(QStringLiteral("local-b"), p, 4);
    addExit(QStringLiteral("gone"), p, 5);  // an orphan exit row: never applied
    // A pending conversion at the store made 25 units of 7 out of one unit of 10; its entry waits
    // to be sent.
    exec(QStringLiteral("INSERT INTO inventory_conversions (local_id, location_id, from_product_id, from_quantity, "
                        "to_product_id, to_quantity, timestamp, pending_sync) VALUES ('c1', '1', '10', 1, '7', 25, "
                        "'2026-01-10T08:00:00Z', 1)"));
    // The conversion is marked pending in its own table and also has a queue entry, the state of
    // one made here and not yet sent.
    exec(QStringLiteral("INSERT INTO sync_queue (operation, entity_type, entity_local_id, payload_json, created_at) "
                        "VALUES ('create', 'inventory_conversion', 'c1', '{}', '2026-01-10T08:00:00')"));

    remote->answer = [p](int page) {
        PaginatedResponse<InventoryItem> r;
        r.total = 2;
        r.pageSize = 100;
        r.page = page;
        r.items = {serverRow(50, kBase, 20, p), serverRow(51, kBase, 4, QStringLiteral("10"))};
        return r;
    };
    auto repository = repo();
    EXPECT_EQ(runTask(repository->syncFullInventoryToLocal(std::nullopt)).result, PullResult::complete);
    EXPECT_EQ(rowIds(p), QStringList{"50"});
    // 20 from the server, 25 made by the pending conversion, less 3 sold and unsent: 42.
    // Subtracting the sent sale as well would give 38.
    EXPECT_DOUBLE_EQ(stock(p), 20 + 25 - 3);
    // The same conversion used up one unit of product 10, so the server's 4 becomes 3.
    EXPECT_DOUBLE_EQ(stock(QStringLiteral("10")), 4 - 1);

    // The per-store read writes its total into the same row; a row is created only where none is.
    remote->byProduct = [] {
        // Three cases in one answer: product 7 already has a row, product 9 has none and gets one,
        // and product 12 has neither a row nor stock and must get none.
        return QList<InventoryByProductLine>{{"7", "Arroz", 30, std::nullopt},
                                             {"9", "Sal", 5, QStringLiteral("kg")},
                                             {"12", "Azúcar", 0, std::nullopt}};
    };
    addStock(QStringLiteral("posbp:1:99"), QStringLiteral("99"), 6);  // no longer listed
    const QSet<QString> ids = runTask(repository->getProductIdsAtLocation(QStringLiteral(" 1 ")));
    // Only products with stock are returned, so 12 is left out although the server lists it.
    EXPECT_EQ(ids, (QSet<QString>{"7", "9"}));
    EXPECT_EQ(rowIds(p), QStringList{"50"});
    EXPECT_DOUBLE_EQ(stock(p), 30 + 25 - 3);
    EXPECT_EQ(rowIds(QStringLiteral("9")), QStringList{"posbp:1:9"});
    EXPECT_TRUE(rowIds(QStringLiteral("12")).isEmpty());
    // A per-store row whose product the server no longer lists is removed, so its 6 units do not
    // linger as stock.
    EXPECT_TRUE(rowIds(QStringLiteral("99")).isEmpty());

    // The server failing: the local figures answer.
    remote->byProduct = []() -> QList<InventoryByProductLine> { throw ServerException(); };
    // The local answer also has product 10, whose row came from the list pull and stayed although
    // the per-store answer did not list it.
    EXPECT_EQ(runTask(repository->getProductIdsAtLocation(QStringLiteral("1"))),
              (QSet<QString>{"7", "9", "10"}));
    EXPECT_DOUBLE_EQ(stock(p), 30 + 25 - 3);
}

// Three sales have exit rows, but only the confirmed unsent one lowers the server's 10, giving 7.
// The draft held by the server and the cancelled sale must not count.
TEST_F(DbInventoryRepository, ACancelledSaleTakesNoStock) {
    const QString p = QStringLiteral("7");
    serverHolds(p, 10);
    addSale(QStringLiteral("982"), QStringLiteral("local-c"), true, QStringLiteral("draft"));  // a draft on the server
    addExit(QStringLiteral("local-c"), p, 4);
    addSale(QStringLiteral("local-a"), QStringLiteral("local-a"), false);  // paid offline, not sent yet
    addExit(QStringLiteral("local-a"), p, 3);
    // Cancelled here before its exit rows went with a cancellation: still no stock taken.
    addSale(QStringLiteral("983"), QStringLiteral("local-d"), false, QStringLiteral("cancelled"));
    addExit(QStringLiteral("local-d"), p, 5);
    auto inventory = repo();
    runTask(inventory->syncFullInventoryToLocal(std::nullopt));
    EXPECT_DOUBLE_EQ(stock(p), 10 - 3);

    // Cancelled by its server id, while its exit rows are found by its local id. The rows go, but
    // the stock stays at 7: the draft never lowered this figure, so giving 4 back would wrongly
    // make 11.
    const Sale cancelled = runTask(salesRepo()->cancelSale(QStringLiteral("982")));
    EXPECT_EQ(cancelled.status, SaleStatus::cancelled);
    EXPECT_EQ(exitRows(QStringLiteral("local-c")), 0);
    EXPECT_EQ(exitRows(QStringLiteral("local-a")), 1);
    EXPECT_DOUBLE_EQ(stock(p), 10 - 3);
    // The confirmed offline sale keeps taking its units from every server figure until its
    // server copy arrives; the cancelled ones take none.
    runTask(inventory->syncFullInventoryToLocal(std::nullopt));
    EXPECT_DOUBLE_EQ(stock(p), 10 - 3);
    EXPECT_EQ(runTask(inventory->getCachedStockQuantitiesAtLocation(QStringLiteral("1"))).value(p), 10 - 3);
    // The per-store read goes through other code than the list pull and must apply the same local
    // effects.
    runTask(inventory->getProductIdsAtLocation(QStringLiteral("1")));
    EXPECT_DOUBLE_EQ(stock(p), 10 - 3);
}

// Two equal drafts of 4 leave 2 of 10. Cancelling one must give back its own 4 and leave the other
// draft's units and exit rows untouched.
TEST_F(DbInventoryRepository, CancellingADraftNeverSentGivesItsUnitsBackAtOnce) {
    const QString p = QStringLiteral("7");
    exec(QStringLiteral("INSERT INTO products (id, name) VALUES ('7', 'Arroz'), ('8', 'Sal')"));
    addStock(QStringLiteral("50"), p, 10);
    auto sales = salesRepo();
    const CreateSaleLineRequest rice{p, QStringLiteral("Arroz"), 4, 10.0, 0};
    const CreateSaleLineRequest salt{QStringLiteral("8"), QStringLiteral("Sal"), 2, 1.0, 0};  // no stock row for it
    CreateSaleRequest request;
    request.locationId = QStringLiteral("1");
    request.items = {rice, salt};
    const Sale draft = runTask(sales->createSale(request));
    const Sale kept = runTask(sales->createSale(request));
    EXPECT_DOUBLE_EQ(stock(p), 10 - 4 - 4);
    // A pull in between takes the units again from the server's figure.
    serverHolds(p, 10);
    // The pull overwrites the row with the server's 10 and subtracts both unsent drafts again.
    // Without that, the later cancellation would raise the stock to 14.
    runTask(repo()->syncFullInventoryToLocal(std::nullopt));
    EXPECT_DOUBLE_EQ(stock(p), 10 - 4 - 4);

    runTask(sales->cancelSale(draft.id));
    EXPECT_DOUBLE_EQ(stock(p), 10 - 4);
    EXPECT_EQ(exitRows(draft.id), 0);
    // One row for rice and one for salt: an exit is recorded even for a product that has no stock
    // row.
    EXPECT_EQ(exitRows(kept.id), 2);
    // Nothing was taken from a product without a stock row, so nothing comes back to it.
    EXPECT_TRUE(rowIds(QStringLiteral("8")).isEmpty());
    // A further pull must arrive at the same 6, now from the server's 10 less the one draft left.
    runTask(repo()->syncFullInventoryToLocal(std::nullopt));
    EXPECT_DOUBLE_EQ(stock(p), 10 - 4);
}

// The server takes no stock for a draft. Once it holds one of this device's drafts, the units
// the draft took here go back at once (no pull need bring that product's row); confirming the
// draft here takes them again until the server's copy of the confirmation arrives, and
// cancelling it gives back only what the figures still hold.
TEST_F(DbInventoryRepository, ADraftTheServerHoldsTakesStockOnlyWhileConfirmedHere) {
    const QString p = QStringLiteral("7");
    addStock(QStringLiteral("50"), p, 10);
    struct Case {
        const char *localStatus;  // the sale's status here when the server's draft copy arrives
        bool released;
    };
    // Only a sale that is still a draft here gives its units back. A confirmed one goes on holding
    // them, and for a cancelled one there is nothing left to return.
    const Case cases[] = {{"draft", true}, {"confirmed", false}, {"cancelled", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.localStatus);
        // Each case starts from the same state, since releasing units in one would change the
        // stock the next one expects.
        exec(QStringLiteral("DELETE FROM sales"));
        exec(QStringLiteral("DELETE FROM inventory_movements"));
        exec(QStringLiteral("UPDATE inventory_items SET current_stock = 6"));  // 10 less the draft's 4
        addSale(QStringLiteral("982"), QStringLiteral("local-d"), true, QString::fromLatin1(c.localStatus));
        addExit(QStringLiteral("local-d"), p, 4);
        const bool released = tenant.sql([](Db &d) {
            return InventoryItemDao::releaseDraftExitsIn(d, QStringLiteral("local-d"), kBase);
        });
        EXPECT_EQ(released, c.released);
        EXPECT_DOUBLE_EQ(stock(p), c.released ? 10 : 6);
        // The release changes the figures but keeps the exit row, which confirming the draft later
        // needs in order to take the 4 units again.
        EXPECT_EQ(exitRows(QStringLiteral("local-d")), 1);
    }

    // The draft as the server holds it, its units back in the figures.
    exec(QStringLiteral("UPDATE sales SET status = 'draft'"));
    exec(QStringLiteral("UPDATE inventory_items SET current_stock = 10"));
    serverHolds(p, 10);
    auto inventory = repo();
    auto sales = salesRepo();
    runTask(inventory->syncFullInventoryToLocal(std::nullopt));
    EXPECT_DOUBLE_EQ(stock(p), 10);
    // Confirmed by its local id, yet the returned sale carries the server's id.
    const Sale confirmed = runTask(sales->confirmSale(QStringLiteral("local-d")));
    EXPECT_EQ(confirmed.id, "982");
    EXPECT_DOUBLE_EQ(stock(p), 10 - 4);
    runTask(inventory->syncFullInventoryToLocal(std::nullopt));
    // The server still reports 10, so the 4 units must be taken once more from the new figure, and
    // only once.
    EXPECT_DOUBLE_EQ(stock(p), 10 - 4);
    runTask(sales->cancelSale(QStringLiteral("982")));
    EXPECT_DOUBLE_EQ(stock(p), 10);
    EXPECT_EQ(exitRows(QStringLiteral("local-d")), 0);
    runTask(inventory->syncFullInventoryToLocal(std::nullopt));
    // With the exit row gone, the pull has nothing to subtract and the stock stays at the server's
    // 10.
    EXPECT_DOUBLE_EQ(stock(p), 10);
}

TEST_F(DbInventoryRepository, PerStoreRowIdsAndAutomaticConversionSources) {
    // Row ids are percent-encoded from UTF-8: a space becomes %20, a slash %2F, and ñ its two
    // bytes C3 B1. The marks in the second case must pass unchanged. A change in the encoding
    // would give existing products new row ids.
    EXPECT_EQ(InventoryRepository::posByProductRowId("A B", "7/1"), "posbp:A%20B:7%2F1");
    EXPECT_EQ(InventoryRepository::posByProductRowId("x-_.!~*'()", "ñ"), "posbp:x-_.!~*'():%C3%B1");
    // The first link works both ways and applies automatically; the second has automatic use
    // switched off and must not appear.
    exec(QStringLiteral("INSERT INTO product_conversion_links (local_id, server_id, from_product_id, from_quantity, "
                        "to_product_id, to_quantity, is_bidirectional, auto_apply_on_sale, is_active) VALUES "
                        "('srv:1', 1, '10', 1, '11', 25, 1, 1, 1), ('srv:2', 2, '20', 1, '21', 2, 0, 0, 1)"));
    const auto links = runTask(repo()->getAutoApplyLinksByDestProductId());
    EXPECT_EQ(links.size(), 2);
    EXPECT_EQ(links.value("11"), (QList<AutoApplySource>{{"10", 1, 25}}));
    // The two-way link is also listed in reverse with its quantities swapped: 25 units of 11 make
    // one of 10.
    EXPECT_EQ(links.value("10"), (QList<AutoApplySource>{{"11", 25, 1}}));
}

TEST_F(DbInventoryRepository, LotPullsCompleteCappedAndFailed) {
    auto lotCount = [this] { return scalar(QStringLiteral("SELECT COUNT(*) FROM inventory_lots")).toInt(); };
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral("INSERT INTO inventory_lots (local_id, server_id, product_id, location_id, received_at) "
                              "VALUES ('srv:99', 99, '7', '1', '2026-01-01T00:00:00Z')"));
    });
    // The very first page fails, so the pull has seen nothing and must leave the stored lot alone.
    lots->answer = [](int page) -> PaginatedResponse<InventoryLot> {
        if (page == 1) throw ServerException();
        return {};
    };
    EXPECT_EQ(runTask(repo()->syncLotsForLocation(QStringLiteral("1"))).result, PullResult::failed);
    EXPECT_EQ(lotCount(), 1);

    // Stopped at the page limit: what it collected is written and nothing is deleted.
    lots->answer = [](int page) {
        PaginatedResponse<InventoryLot> r;
        r.page = page;
        r.pageSize = 1;
        r.total = 5;
        r.items = {lot(page)};
        return r;
    };
    EXPECT_EQ(runTask(repo(2)->syncLotsForLocation(QStringLiteral("1"))).result, PullResult::capped);
    EXPECT_EQ(lotCount(), 3);

    // A complete pull that finds no lot removes the store's server lots.
    lots->answer = [](int page) {
        PaginatedResponse<InventoryLot> r;
        r.page = page;
        r.total = 0;
        return r;
    };
    EXPECT_EQ(runTask(repo()->syncLotsForLocation(QStringLiteral("1"))).result, PullResult::complete);
    EXPECT_EQ(lotCount(), 0);
}

TEST_F(DbInventoryRepository, ReconcileAsksFromTheCheckpointLessTheOverlapUnlessCapped) {
    remote->answer = [](int page) { return pageOf(page, 0); };
    // The script is set although the test checks only stock requests, so that a request for lots
    // gets an empty page instead of calling an unset function.
    lots->answer = [](int page) {
        PaginatedResponse<InventoryLot> r;
        r.page = page;
        return r;
    };
    auto repository = repo();
    // After a complete pull the next one starts from the second time, kBase plus 600 seconds, less
    // an overlap of 300, and not from the last row's change time.
    runTask(repository->recordStockCheckpoint(PullOutcome{PullResult::complete, kBase}, kBase.addSecs(600)));
    runTask(repository->reconcileStockForLocation(QStringLiteral("1")));
    ASSERT_EQ(remote->queries.size(), 1);
    EXPECT_EQ(param(remote->queries[0], "updatedAfter").toString(), isotime::format(kBase.addSecs(300)));

    // After a capped pull the next one must start exactly at the last row reached. Starting from
    // the later time would skip the rows that the page limit left unread.
    runTask(repository->recordStockCheckpoint(PullOutcome{PullResult::capped, kBase}, kBase.addSecs(600)));
    runTask(repository->reconcileStockForLocation(QStringLiteral("1")));
    ASSERT_EQ(remote->queries.size(), 2);
    EXPECT_EQ(param(remote->queries[1], "updatedAfter").toString(), isotime::format(kBase));

    // A blank store id must end the call before any request, so the count stays at 2.
    runTask(repository->reconcileStockForLocation(QStringLiteral("  ")));
    EXPECT_EQ(remote->queries.size(), 2);
}

}  // namespace
