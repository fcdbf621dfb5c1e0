// Offline reads the cashier waits for: a page of the returns list with 10,000 cached returns, and
// the stock reads of the point of sale and the stock screens at 50,000 stock rows.
#include "bench_support.h"
#include "plain_sqlite.h"
#include "core/database/app_database.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/sale_return_cache_dao.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

using benchsupport::ensureApp;
using benchsupport::wait;

// The returns spread over 50 shifts of 200 (i / 200), so this must stay above 5,000 for "shift-25"
// in BM_ReturnsForShift to hold rows.
constexpr int kReturns = 10000;
// Must stay above 4, because the stock benchmarks name stores "3" and "4" literally.
constexpr int kStores = 10;
// Stores times products must stay a multiple of 1,000: the fill writes only full batches and has
// no final write for a remainder.
constexpr int kProductsPerStore = 5000;  // 50,000 stock rows

// Members are destroyed in reverse order, so both data-access objects and the database go before
// the directory that holds their file.
struct Tenant {
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<SaleReturnCacheDao> returns;
    std::unique_ptr<InventoryItemDao> stock;
};

// Builds the data on the first call and hands out the same tenant afterwards. The benchmarks call
// it before their timed loop, so the filling stays out of the figures, and what one of them writes
// remains there for the next.
Tenant &tenant() {
    static std::unique_ptr<Tenant> t;
    if (t) return *t;
    ensureApp();
    t = std::make_unique<Tenant>();
    t->db = std::make_shared<AppDatabase>(t->dir.filePath(QStringLiteral("databases")));
    wait(t->db->bindToTenant(QStringLiteral("bench_caches")));
    t->returns = std::make_unique<SaleReturnCacheDao>(t->db);
    t->stock = std::make_unique<InventoryItemDao>(t->db);

    // A fixed start gives the same dates in every run. Returns are 37 seconds apart, so the last
    // one falls on 5 January at 14:46:03.
    const QDateTime base(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
    for (int i = 0; i < kReturns; ++i) {
        SaleReturnSummary s;
        s.id = QStringLiteral("ret-%1").arg(i);
        // Consecutive returns share a sale: 0 and 1 belong to sale-0, 2 and 3 to sale-1, which
        // makes 5,000 sales.
        s.saleOrderId = QStringLiteral("sale-%1").arg(i / 2);
        s.saleOrderFolio = QStringLiteral("V-%1").arg(i / 2);
        s.locationId = QString::number(i % kStores);
        s.locationName = QStringLiteral("Tienda %1").arg(i % kStores);
        s.totalAmount = 10 + i % 90;
        s.status = QStringLiteral("Completed");
        s.createdAt = base.addSecs(i * 37);
        s.userFullName = QStringLiteral("Cajera %1").arg(i % 7);
        wait(t->returns->upsertSummary(s, QStringLiteral("shift-%1").arg(i / 200), QStringLiteral("u%1").arg(i % 7)));
    }

    QList<QVariantMap> rows;
    for (int store = 0; store < kStores; ++store) {
        for (int p = 0; p < kProductsPerStore; ++p) {
            // Names are padded to five digits so that text order is also numeric order ("Producto
            // 00042" before "Producto 00100"). Stock cycles through the 40 values from -5 to 34,
            // the same in each store: product 0 has -5, product 1 has 2, product 6 has -3.
            rows << QVariantMap{{"id", QStringLiteral("inv-%1-%2").arg(store).arg(p)},
                                {"product_id", QString::number(p)},
                                {"product_name", QStringLiteral("Producto %1").arg(p, 5, 10, QLatin1Char('0'))},
                                {"location_id", QString::number(store)},
                                {"location_name", QStringLiteral("Tienda %1").arg(store)},
                                {"current_stock", double((p * 7) % 40 - 5)},
                                {"minimum_stock", 2.0}};
            if (rows.size() == 1000) {
                wait(t->stock->upsertAll(rows));
                rows.clear();
            }
        }
    }
    return *t;
}

void BM_ReturnsListPage(benchmark::State &state) {
    auto &t = tenant();
    const int page = static_cast<int>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(wait(t.returns->listAllPaged(page)).size());
}
BENCHMARK(BM_ReturnsListPage)->Arg(1)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

// Shift 25 owns returns 5000 to 5199, so 200 of the 10,000 rows match.
void BM_ReturnsForShift(benchmark::State &state) {
    auto &t = tenant();
    for (auto _ : state) benchmark::DoNotOptimize(wait(t.returns->listSummariesForShift(QStringLiteral("shift-25"))).size());
}
BENCHMARK(BM_ReturnsForShift)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StockQuantitiesForStore(benchmark::State &state) {
    auto &t = tenant();
    for (auto _ : state) benchmark::DoNotOptimize(wait(t.stock->getStockQuantitiesForLocation(QStringLiteral("3"))).size());
}
BENCHMARK(BM_StockQuantitiesForStore)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two stock reads below are paired with the same query read through the SQLite C API (every
// column of every row touched); the reported time is the data-access object's.
void BM_StockRowsOfStore(benchmark::State &state) {
    auto &t = tenant();
    // Opened after tenant() because the connection does not create a missing file: it throws if
    // the database is not there yet.
    plainsqlite::Connection twin(t.db->databasePath());
    plainsqlite::runPaired(
        state, [&] { benchmark::DoNotOptimize(wait(t.stock->getByLocation(QStringLiteral("3"))).size()); },
        [&] {
            benchmark::DoNotOptimize(plainsqlite::readAll(
                twin, "SELECT * FROM inventory_items WHERE location_id = ? ORDER BY product_name ASC", {"3"}));
        });
}
// The count is even because runPaired alternates which side goes first: with 100 iterations each
// side leads 50 times, so neither gains from a cache the other has warmed.
BENCHMARK(BM_StockRowsOfStore)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

void BM_StockAllRows(benchmark::State &state) {
    auto &t = tenant();
    plainsqlite::Connection twin(t.db->databasePath());
    plainsqlite::runPaired(
        state, [&] { benchmark::DoNotOptimize(wait(t.stock->getAll()).size()); },
        [&] {
            benchmark::DoNotOptimize(
                plainsqlite::readAll(twin, "SELECT * FROM inventory_items ORDER BY product_name ASC"));
        });
}
BENCHMARK(BM_StockAllRows)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

void BM_StockOfOneProduct(benchmark::State &state) {
    auto &t = tenant();
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(wait(t.stock->getStockForProductAtLocation(QStringLiteral("3"), QString::number(i++ % kProductsPerStore))));
}
BENCHMARK(BM_StockOfOneProduct)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration takes one unit from the next product and wraps to product 0 after 5,000. The
// deductions stay in the shared tenant; using store 4 keeps them off the store 3 rows that the
// other benchmarks read.
void BM_StockDeductionForSaleLine(benchmark::State &state) {
    auto &t = tenant();
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(wait(t.stock->deductStockForSale(QString::number(i++ % kProductsPerStore), QStringLiteral("4"), 1)));
}
BENCHMARK(BM_StockDeductionForSaleLine)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
