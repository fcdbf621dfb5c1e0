// The administration copy of the payment methods at the largest size the prefetch gathers
// (100 pages of 100 = 10,000 methods): the prefetch from the stand-in server (in this process, on
// loopback) into the tenant's "dashboard_cache", and the offline read of that copy.
#include "bench_server.h"
#include "core/database/app_database.h"
#include "core/database/daos/dashboard_cache_dao.h"
#include "core/network/connectivity_gateway.h"
#include "features/payment_types/data/payment_method_remote_source.h"
#include "features/payment_types/data/payment_methods_repository.h"

#include <QDir>
#include <QHash>
#include <QJsonObject>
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

// Both the size the server is filled to and the count the offline read must return.
constexpr int kMethods = 10000;

// Tops organisation 1 up to `total` payment methods, straight into the server's database.
void fillServerMethods(const std::string &dbPath, int total) {
    // Only the shortfall is inserted: with 3 methods already present, i runs from 3 to 9999. When
    // there are `total` or more, the loop adds nothing.
    sqlite3 *db = nullptr;
    if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) throw std::runtime_error("server db");
    // The server is already running on this file, so a lock it holds is waited for up to 10
    // seconds instead of failing at once.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt *count = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM payment_methods WHERE organization_id = 1 AND deleted_at IS NULL",
                       -1, &count, nullptr);
    sqlite3_step(count);
    const int existing = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    // One transaction for all the rows, otherwise each insert would commit on its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO payment_methods (organization_id, name, instrument_reference, sort_order, "
                       "surcharge_percentage, is_active, created_at, modified_at) VALUES (1, ?, ?, ?, 1.5, ?, "
                       "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
                       -1, &insert, nullptr);
    for (int i = existing; i < total; ++i) {
        const std::string name = "Método de carga " + std::to_string(i);
        const std::string reference = "****" + std::to_string(1000 + i % 9000);
        // SQLITE_TRANSIENT makes SQLite copy the text, as both strings are gone by the next pass.
        sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, reference.c_str(), -1, SQLITE_TRANSIENT);
        // 7919 shares no factor with 10,000, so the positions are all different but scattered:
        // method 1 gets 7919, method 2 gets 5838. The copy therefore does not arrive already
        // sorted by insertion.
        sqlite3_bind_int(insert, 3, (i * 7919) % total);
        sqlite3_bind_int(insert, 4, i % 5 != 0);
        sqlite3_step(insert);
        // A stepped statement must be reset before it takes new values; all four parameters are
        // bound again on each pass, so no old value carries over.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// The temporary directory comes first so that it is removed last, after the repository, the client
// database and the server.
struct Setup {
    QTemporaryDir dir;
    benchsupport::SignedInServer backoffice;
    std::shared_ptr<SwitchableConnectivity> connectivity = std::make_shared<SwitchableConnectivity>();
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<DashboardCacheDao> cache;
    std::unique_ptr<PaymentMethodsRepository> repo;
};

// Runs once for both benchmarks. The server has to be started before the fill, which needs its
// database path, and before the repository, which needs its api object.
Setup &setup() {
    static std::unique_ptr<Setup> s;
    if (s) return *s;
    ensureApp();
    s = std::make_unique<Setup>();
    benchsupport::startSignedIn(s->backoffice, s->dir.path());
    fillServerMethods(s->backoffice.databasePath, kMethods);

    s->database = std::make_shared<AppDatabase>(QDir(s->dir.path()).filePath(QStringLiteral("databases")));
    wait(s->database->bindToTenant(QStringLiteral("org_1")));
    s->cache = std::make_shared<DashboardCacheDao>(s->database);
    // The repository shares the connectivity and cache objects with Setup, so a benchmark can
    // switch it offline and look at the stored copy directly.
    s->repo = std::make_unique<PaymentMethodsRepository>(std::make_shared<PaymentMethodRemoteSource>(s->backoffice.api),
                                                         s->connectivity, s->cache);
    return *s;
}

void BM_PaymentMethodsPrefetch10k(benchmark::State &state) {
    Setup &s = setup();
    s.connectivity->online = true;
    for (auto _ : state) wait(s.repo->prefetchAdminForOffline());
    // Read after the loop, outside the timing, to report the size of the copy in UTF-8 kilobytes,
    // or 0 if there is none.
    const auto cached = wait(s.cache->get(PaymentMethodsRepository::kAdminCacheKey));
    state.counters["methods"] = kMethods;
    state.counters["copy_kb"] = cached ? double(cached->toUtf8().size()) / 1024.0 : 0;
}
BENCHMARK(BM_PaymentMethodsPrefetch10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Makes its own copy first, so it can run without the prefetch benchmark, then goes offline before
// the timed reads.
void BM_PaymentMethodsAdminCacheRead10k(benchmark::State &state) {
    Setup &s = setup();
    s.connectivity->online = true;
    wait(s.repo->prefetchAdminForOffline());
    s.connectivity->online = false;
    qsizetype read = 0;
    for (auto _ : state) {
        read = wait(s.repo->getAllAdmin()).size();
        benchmark::DoNotOptimize(read);
    }
    // Setup is shared, so the connection is restored before anything else uses it.
    s.connectivity->online = true;
    // The expected count includes the inactive methods, one in five of those inserted. A shorter
    // copy would read faster and give a misleading time, so it is reported as an error.
    if (read != kMethods) state.SkipWithError("the copy does not hold every method");
}
BENCHMARK(BM_PaymentMethodsAdminCacheRead10k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
