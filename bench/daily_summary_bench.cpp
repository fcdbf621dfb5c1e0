// Daily reconciliation data at a chain's size.
// - The offline day load: the table holds 13,500 reconciliations (10 stores × 3 shifts a day over
//   450 days, each with 20 product lines); one day of one store, and of every store, is read back.
// - The till-withdrawal prefetch of the guided run: 14 days × 10 stores = 140 list requests, one
//   after the other, to the stand-in server in this process on loopback (5 withdrawals a store and
//   day on the server), each answer written into the local table.
#include "bench_server.h"
#include "core/database/app_database.h"
#include "core/database/daos/cash_outflow_cache_dao.h"
#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/network/connectivity_gateway.h"
#include "features/catalog/domain/location.h"
#include "features/daily_summary/data/cash_outflow_remote_source.h"
#include "features/daily_summary/data/cash_outflow_repository.h"
#include "features/daily_summary/data/daily_summary_remote_source.h"
#include "features/daily_summary/data/daily_summary_repository.h"
#include "features/daily_summary/domain/daily_summary.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

using benchsupport::ensureApp;
using benchsupport::SwitchableConnectivity;
using benchsupport::wait;

// Stores × days × shifts gives 10 × 450 × 3 = 13,500 rows, a figure the first benchmark also
// carries as plain text in its name, so a change here must be made there too.
constexpr int kStores = 10;
constexpr int kDays = 450;
constexpr int kShiftsADay = 3;
// Sizes only the server's data and the request counter. The prefetch call takes no number of days,
// so changing this does not change the work that is timed.
constexpr int kPrefetchDays = 14;
constexpr int kWithdrawalsAStoreAndDay = 5;

// Withdrawals for the last days of organisation 1, straight into the server's database.
void fillServerWithdrawals(const std::string &dbPath) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) throw std::runtime_error("server db");
    // The server in this process works on the same file, so a lock it holds is waited out for up
    // to 10 seconds instead of failing the write at once.
    sqlite3_busy_timeout(db, 10000);
    // One transaction around all 14 × 10 × 5 = 700 inserts, so they are committed once and not one
    // by one.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO cash_outflows (organization_id, location_id, date, amount, notes, user_id, "
                       "created_at, updated_at) VALUES (1, ?, ?, ?, 'Compra de insumos', 1, ?, ?)",
                       -1, &insert, nullptr);
    // Local time, as in the read-back after the prefetch, so that day 0 here is the day that check
    // asks for.
    const QDateTime now = QDateTime::currentDateTime();
    for (int day = 0; day < kPrefetchDays; ++day) {
        const std::string date = now.addDays(-day).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        const std::string at = date + "T12:00:00.000Z";
        for (int store = 1; store <= kStores; ++store)
            for (int i = 0; i < kWithdrawalsAStoreAndDay; ++i) {
                sqlite3_bind_int(insert, 1, store);
                // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does
                // not depend on the life of the string.
                sqlite3_bind_text(insert, 2, date.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_double(insert, 3, 10.5 + i);
                sqlite3_bind_text(insert, 4, at.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 5, at.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(insert);
                // A stepped statement must be reset before it can be bound again. Old bindings
                // survive the reset, but each turn overwrites all five.
                sqlite3_reset(insert);
            }
    }
    // The statement goes before the connection: sqlite3_close refuses to close while a prepared
    // statement is still open.
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Builds the rows in memory, from 1 January 2025 to 26 March 2026. The three shifts of one store
// and day differ only in id and period start, so a day's query has to return all three.
QList<QVariantMap> reconciliationRows() {
    QList<QVariantMap> rows;
    const QDate first(2025, 1, 1);
    int id = 1;
    for (int day = 0; day < kDays; ++day)
        for (int store = 1; store <= kStores; ++store)
            for (int shift = 0; shift < kShiftsADay; ++shift) {
                DailySummary s;
                // The counter runs across all the loops, giving ids 1 to 13,500 without a repeat;
                // a repeated id could make the upsert replace a row and leave the table short.
                s.id = QString::number(id++);
                s.date = QDateTime(first.addDays(day), QTime(0, 0), Qt::LocalTime);
                // Shifts start at 6:00, 11:00 and 16:00 UTC, whereas the date above is midnight in
                // local time.
                s.periodStart = QDateTime(first.addDays(day), QTime(6 + 5 * shift, 0), Qt::UTC);
                s.locationId = QString::number(store);
                s.openingCash = 100;
                s.actualCash = 1250.5;
                s.expectedCash = 1250;
                // Agrees with the amounts around it: 100 opening cash + 1150 sales = 1250
                // expected, and 1250.5 counted leaves 0.5 over.
                s.difference = 0.5;
                s.totalSales = 1150;
                s.status = QStringLiteral("Surplus");
                s.isClosed = true;
                s.phase = DailySummaryPhase::closed;
                for (int p = 0; p < 20; ++p) {
                    DailySummaryInventoryItem item;
                    item.productName = QStringLiteral("Producto %1").arg(p);
                    item.expectedQuantity = 10 + p;
                    s.inventoryItems << item;
                }
                rows << s.toRow();
            }
    return rows;
}

// Members are destroyed from last to first, so the repositories go before the database, and the
// temporary folder that holds the files goes last. Keep the folder as the first member.
struct Setup {
    QTemporaryDir dir;
    benchsupport::SignedInServer backoffice;
    std::shared_ptr<SwitchableConnectivity> connectivity = std::make_shared<SwitchableConnectivity>();
    std::shared_ptr<AppDatabase> database;
    std::unique_ptr<DailySummaryRepository> summaries;
    std::unique_ptr<CashOutflowRepository> outflows;
    QList<Location> stores;
};

// Builds everything on the first call and hands back the same object afterwards. The benchmark
// library may call a function several times while it settles the number of iterations, and the
// fill must not be repeated. The callers share the tables and the connectivity switch, so each
// sets the switch itself before its loop.
Setup &setup() {
    static std::unique_ptr<Setup> s;
    if (s) return *s;
    ensureApp();
    s = std::make_unique<Setup>();
    benchsupport::startSignedIn(s->backoffice, s->dir.path());
    // Comes after the server's start, because the inserts need its database path and an existing
    // cash_outflows table.
    fillServerWithdrawals(s->backoffice.databasePath);

    s->database = std::make_shared<AppDatabase>(QDir(s->dir.path()).filePath(QStringLiteral("databases")));
    // The tenant's file must be bound before the rows are written through the DAO.
    wait(s->database->bindToTenant(QStringLiteral("org_1")));
    auto summaryDao = std::make_shared<DailySummaryDao>(s->database);
    wait(summaryDao->upsertAll(reconciliationRows()));
    auto queue = std::make_shared<SyncQueueDao>(s->database);
    auto shifts = std::make_shared<ShiftDao>(s->database);
    s->summaries = std::make_unique<DailySummaryRepository>(
        std::make_shared<DailySummaryRemoteSource>(s->backoffice.api), summaryDao,
        std::make_shared<SaleDao>(s->database), std::make_shared<InventoryItemDao>(s->database), queue,
        s->connectivity);
    s->outflows = std::make_unique<CashOutflowRepository>(std::make_shared<CashOutflowRemoteSource>(s->backoffice.api),
                                                          std::make_shared<CashOutflowCacheDao>(s->database),
                                                          s->connectivity, queue, shifts);
    // Ids "1" to "10" match the location ids in both the server's withdrawals and the local
    // reconciliations.
    for (int store = 1; store <= kStores; ++store) {
        Location location;
        location.id = QString::number(store);
        location.name = QStringLiteral("Tienda %1").arg(store);
        s->stores << location;
    }
    return *s;
}

// One store's day (3 reconciliations) and every store's day (30), offline.
void BM_DailySummaryLocalDayLoad13500(benchmark::State &state) {
    Setup &s = setup();
    s.connectivity->online = false;
    // Argument 1 asks for store 7 alone; argument 0 leaves the filter empty, which stands for
    // every store.
    const std::optional<QString> store =
        state.range(0) ? std::optional<QString>(QStringLiteral("7")) : std::optional<QString>();
    qsizetype found = 0;
    for (auto _ : state) {
        // 15 June 2025 is day 165 counted from 0, well inside the 450 days filled in.
        found = wait(s.summaries->getSummariesForDate(QStringLiteral("2025-06-15"), store)).size();
        benchmark::DoNotOptimize(found);
    }
    const qsizetype expected = store ? kShiftsADay : kShiftsADay * kStores;
    // A fast read of nothing would look like a good figure, so the last count is checked: 3 rows
    // for one store, 3 × 10 = 30 for all.
    if (found != expected) state.SkipWithError("the day does not hold its reconciliations");
    state.counters["rows_in_table"] = kDays * kStores * kShiftsADay;
    state.counters["rows_read"] = double(found);
}
// Wall time is measured because the work does not all run on this thread, and the thread's CPU
// time would leave out the rest.
BENCHMARK(BM_DailySummaryLocalDayLoad13500)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CashOutflowPrefetch10Stores(benchmark::State &state) {
    Setup &s = setup();
    s.connectivity->online = true;
    for (auto _ : state) wait(s.outflows->prefetchRecentDaysForOffline(s.stores));
    // Offline again, so that the check below reads what the prefetch stored locally. Today must
    // hold 10 × 5 = 50 withdrawals.
    s.connectivity->online = false;
    const QList<CashOutflow> today = wait(s.outflows->loadForDay(QDateTime::currentDateTime(), std::nullopt, s.stores));
    if (today.size() != kStores * kWithdrawalsAStoreAndDay) state.SkipWithError("the prefetch missed withdrawals");
    state.counters["requests"] = kPrefetchDays * kStores;
}
// The count is fixed because one iteration already makes 140 requests. From the second one on, the
// answers meet a local table that is already filled.
BENCHMARK(BM_CashOutflowPrefetch10Stores)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
