// The sync engine against the stand-in server in this process, on loopback.
// - The drain: 2,000 sales recorded offline at one store (paid in cash), 500 of which sell loose
//   rice by the sack's worth, so each opens a sack and queues a stock conversion: 2,500 entries
//   sent one at a time, then the store's stock reconcile. Counters give the wall time per entry;
//   the CPU time is the UI thread's (the server's threads are not in it).
// - The full stock pull: 50,000 stock rows (5,000 products at 10 stores) read in pages of 100 and
//   written page by page into the tenant file.
#include "bench_server.h"
#include "core/database/app_database.h"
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
#include "core/sync/sync_engine.h"
#include "core/utils/clock.h"
#include "features/inventory/data/inventory_conversion_remote_source.h"
#include "features/inventory/data/inventory_lot_remote_source.h"
#include "features/inventory/data/inventory_remote_source.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/sales/data/sales_remote_source.h"
#include "features/sales/data/sales_repository.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using benchsupport::ensureApp;
using benchsupport::SwitchableConnectivity;
using benchsupport::wait;
using namespace std::chrono_literals;

// Must stay a multiple of kSackSales, because the drain picks its sack sales by the whole
// quotient: 2000 / 500 makes it every fourth sale.
constexpr int kDrainSales = 2000;
constexpr int kSackSales = 500;
constexpr int kPullProducts = 5000;
constexpr int kPullStores = 10;

// Runs statements straight on the server's database file (the server allows other writers).
void onServerDb(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("server db");
    // Waits up to ten seconds for a lock the server may hold, where SQLite would otherwise give up
    // at once with a busy error.
    sqlite3_busy_timeout(db, 10000);
    char *error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The text is copied before sqlite3_free releases it. On success the pointer stays null and
    // the message is empty.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    // Thrown only after the handle is closed, so a failed statement does not leave the connection
    // open.
    if (rc != SQLITE_OK) throw std::runtime_error("server db: " + message);
}

// One signed-in device with its own server and tenant file. Members are destroyed in reverse
// order, so the engine and repositories go first and the folder holding the files goes last.
struct Client {
    QTemporaryDir dir;
    benchsupport::SignedInServer backoffice;
    std::shared_ptr<AppDatabase> db;
    // The same object goes to both repositories and the engine, so one change of its flag puts the
    // whole client offline or online.
    std::shared_ptr<SwitchableConnectivity> connectivity = std::make_shared<SwitchableConnectivity>();
    std::shared_ptr<SyncQueueDao> queue;
    std::shared_ptr<InventoryRepository> inventory;
    std::unique_ptr<SalesRepository> sales;
    std::unique_ptr<SyncEngine> engine;

    // The order matters: the application object comes first, signing in supplies the api that the
    // remote sources are built on, and the DAOs need a database already bound to a tenant.
    Client() {
        ensureApp();
        benchsupport::startSignedIn(backoffice, dir.path());
        db = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("databases")));
        wait(db->bindToTenant(QStringLiteral("org_bench_sync")));
        const auto api = backoffice.api;
        queue = std::make_shared<SyncQueueDao>(db);
        auto saleDao = std::make_shared<SaleDao>(db);
        auto checkpoints = std::make_shared<SyncCheckpointDao>(db);
        auto salesRemote = std::make_shared<SalesRemoteSource>(api);
        inventory = std::make_shared<InventoryRepository>(
            std::make_shared<InventoryRemoteSource>(api), std::make_shared<InventoryLotRemoteSource>(api),
            std::make_shared<InventoryItemDao>(db), std::make_shared<InventoryLotDao>(db), checkpoints, connectivity,
            std::make_shared<ProductDao>(db), std::make_shared<MovementDao>(db), std::make_shared<LocationDao>(db),
            std::make_shared<ShiftDao>(db), std::make_shared<ProductConversionLinkDao>(db),
            std::make_shared<InventoryConversionDao>(db), queue);
        // Shares the queue with the engine below, which is how sales recorded here offline become
        // the entries that syncNow sends.
        sales = std::make_unique<SalesRepository>(salesRemote, saleDao, queue, connectivity, inventory,
                                                  std::make_shared<DailySummaryDao>(db), std::make_shared<ShiftDao>(db));
        // The collaborators left null are not needed for what this queue holds, sales and stock
        // conversions, whose sources are both given. The entry timeout is spelled out only because
        // the argument after it is set too.
        engine = std::make_unique<SyncEngine>(
            db, queue, saleDao, salesRemote, connectivity, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
            std::make_shared<ShiftDao>(db), nullptr, checkpoints, std::make_shared<PostSyncUiRefresh>(), nullptr,
            inventory, std::make_shared<InventoryConversionDao>(db),
            std::make_shared<InventoryConversionRemoteSource>(api), nullptr, std::make_shared<SystemClock>(),
            SyncEngine::kEntryTimeout, 1ms);
    }
    void exec(const QString &sql) {
        // The text is captured by value, so the closure owns it while the database runs it, and
        // the wait makes each call finish before the next begins.
        wait(db->run([sql](Db &d) { d.exec(sql); }));
    }
};

CreateSaleRequest paidSale(const QString &productId, qint64 quantity, double price) {
    CreateSaleLineRequest line;
    line.productId = productId;
    line.productName = QStringLiteral("Producto ") + productId;
    line.quantity = quantity;
    line.unitPrice = price;
    CreateSaleRequest request;
    request.locationId = QStringLiteral("1");
    request.items = {line};
    CreateSaleOrderPaymentRequest payment;
    payment.paymentMethodId = 1;
    // Taken from the request once its items are set, so the payment covers the sale exactly.
    // Moving this above the items would pay the total of an empty sale.
    payment.amount = request.total();
    request.payments = QList<CreateSaleOrderPaymentRequest>{payment};
    return request;
}

// Each iteration records the sales offline with the clock stopped, then goes online and times only
// the drain.
void BM_SyncDrain2000SalesAnd500Conversions(benchmark::State &state) {
    Client c;
    // Enough stock on the server that no sale or conversion is refused.
    onServerDb(c.backoffice.databasePath,
               "UPDATE inventory_items SET current_stock = 1000000 WHERE location_id = 1 AND product_id IN (2, 10, 11)");
    // The tenant file starts without these products, and the conversion link and the sales refer
    // to them. Rows already present are left as they are.
    c.exec(QStringLiteral("INSERT OR IGNORE INTO products (id, name) VALUES ('2', 'Producto 2'), ('10', 'Saco'), "
                          "('11', 'Suelto')"));
    // One unit of product 10 opens into 25 of product 11. A sack sale takes exactly 25, so it uses
    // up what it opened and the next one again finds no loose stock.
    c.exec(QStringLiteral("INSERT INTO product_conversion_links (local_id, server_id, from_product_id, from_quantity, "
                          "to_product_id, to_quantity, is_bidirectional, auto_apply_on_sale, is_active) "
                          "VALUES ('srv:1', 1, '10', 1, '11', 25, 1, 1, 1)"));
    int entries = 0;
    double wallMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Must come before the sales are created: offline they stay in the queue, while online
        // they could be sent straight away and leave the drain less to do.
        c.connectivity->online = false;
        // Sacks to open locally, no loose rice: every sack sale opens one.
        c.exec(QStringLiteral("DELETE FROM inventory_items WHERE location_id = '1' AND product_id IN ('10', '11')"));
        // The 100,000 sacks far exceed the 500 that an iteration opens, so local stock never runs
        // out.
        c.exec(QStringLiteral("INSERT OR REPLACE INTO inventory_items (id, product_id, location_id, current_stock, "
                              "updated_at) VALUES ('bench-10', '10', '1', 100000, '2026-01-01T00:00:00.000Z')"));
        for (int i = 0; i < kDrainSales; ++i) {
            // True for i = 0, 4, 8 and so on up to 1996, which gives exactly 500 sack sales spread
            // evenly among the others.
            const bool sack = i % (kDrainSales / kSackSales) == 0;
            wait(c.sales->createSale(sack ? paidSale(QStringLiteral("11"), 25, 400) : paidSale(QStringLiteral("2"), 1, 420)));
        }
        // Read before going online, while everything recorded is still waiting. It is the divisor
        // for the time per entry.
        entries = wait(c.queue->getPendingCount());
        c.connectivity->online = true;
        state.ResumeTiming();
        // A clock of its own, since the counter below needs the drain's wall time as a number and
        // the library keeps its own timing to itself.
        const auto started = std::chrono::steady_clock::now();
        wait(c.engine->syncNow());
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        state.PauseTiming();
        // An entry that was refused or put off would make the drain look shorter, so anything
        // still pending turns the result into an error. The count is read off the clock.
        const int left = wait(c.queue->getPendingCount());
        state.ResumeTiming();
        if (left != 0) state.SkipWithError("entries were left in the queue");
    }
    state.counters["entries"] = entries;
    // The total is spread over all entries of all iterations: 5,000 ms for 2,500 entries in one
    // iteration would give 2 ms. The test avoids dividing by zero when nothing was queued.
    if (entries > 0) state.counters["wall_ms_per_entry"] = wallMs / (double(entries) * double(state.iterations()));
}
// The count is fixed at one, so the library does not repeat the long offline preparation to gather
// more samples.
BENCHMARK(BM_SyncDrain2000SalesAnd500Conversions)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_StockFullPull50kRows(benchmark::State &state) {
    Client c;
    // All the seeding runs in one transaction, so it commits once, and a failure part way leaves
    // nothing behind when the connection closes.
    std::string sql = "BEGIN;";
    for (int s = 0; s < kPullStores; ++s)
        sql += "INSERT INTO locations (id, organization_id, name) VALUES (" + std::to_string(1000 + s) +
               ", 1, 'Tienda de carga " + std::to_string(s) + "');";
    // The recursive query counts from 1 to 5,000 inside SQLite, giving product ids 100001 to
    // 105000 without building thousands of statements here.
    sql += "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kPullProducts) +
           ") INSERT INTO products (id, organization_id, name, price, created_at, updated_at) SELECT 100000 + i, 1, "
           "'Producto de carga ' || i, 10, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM n;";
    // Joins every load product with every load store, 5,000 × 10 = 50,000 rows. The id bounds keep
    // the server's own products out, so they must match the offsets used in the two inserts above.
    sql += "INSERT INTO inventory_items (organization_id, product_id, location_id, current_stock, created_at, updated_at) "
           "SELECT 1, p.id, l.id, 7, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM products p, locations l "
           "WHERE p.id > 100000 AND l.id >= 1000;";
    sql += "COMMIT;";
    onServerDb(c.backoffice.databasePath, sql);
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Rows and checkpoints are cleared together. With a checkpoint left in place, a later
        // iteration might not start from the beginning and would measure a smaller pull than the
        // first.
        c.exec(QStringLiteral("DELETE FROM inventory_items"));
        c.exec(QStringLiteral("DELETE FROM sync_checkpoints"));
        state.ResumeTiming();
        const PullOutcome outcome = wait(c.inventory->syncFullInventoryToLocal(std::nullopt));
        state.PauseTiming();
        // Counted with the clock stopped. Each iteration overwrites the figure, so the counter
        // shows what the last pull left in the file.
        rows = wait(c.db->run([](Db &d) { return d.scalar(QStringLiteral("SELECT COUNT(*) FROM inventory_items")).toInt(); }));
        state.ResumeTiming();
        if (outcome.result == PullResult::failed) state.SkipWithError("the pull failed");
    }
    state.counters["rows"] = rows;
}
// Three iterations are possible on one client because each begins by emptying the local tables,
// while the server's rows are only read.
BENCHMARK(BM_StockFullPull50kRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
