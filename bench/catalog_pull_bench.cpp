// A full forced catalogue pull of 50,000 products from the stand-in server (in this process, on
// loopback) into a tenant file: wall time, peak memory, and the longest time the UI thread went
// without running its event loop while the pull ran (the point of sale must stay usable).
#include "bench_support.h"
#include "plain_sqlite.h"
#include "core/api/api_client.h"
#include "core/auth/secure_store.h"
#include "core/auth/token_storage.h"
#include "core/database/app_database.h"
#include "core/database/daos/catalog_sync_meta_dao.h"
#include "core/database/daos/contact_dao.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/currency_denominations_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/network/connectivity_gateway.h"
#include "features/auth/data/auth_repository.h"
#include "features/catalog/data/catalog_remote_source.h"
#include "features/catalog/data/catalog_repository.h"
#include "services/location_photo_cache_service.h"
#include "server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Times a forced product pull from an in-process server into a local tenant file, and sets it
// against writing the same rows through the plain SQLite C API. Setup fills the server's database,
// signs in, wires the repository to its DAOs and creates a second tenant file for the twin. Each
// iteration clears the local products, then runs the pull on this thread's event loop while two
// timers record the longest gaps between ticks. With the benchmark clock paused, the pulled rows
// are then copied out of the first file and replayed into the twin's, so both sides write
// identical data.
constexpr int kProducts = 50000;

// Its ready() finishes without suspending, so code that awaits connectivity goes straight on.
class AlwaysOnline : public ConnectivityGateway {
public:
    bool isOnline() const override { return true; }
    bool isReady() const override { return true; }
    QCoro::Task<> ready() override { co_return; }
};

// Sets the current user directly, without a login. Organisation 1 matches the organization_id that
// fillServerProducts writes; the API client gets its token separately, from the login in the
// benchmark.
class SignedInUser : public AuthRepository {
public:
    SignedInUser() {
        User u;
        u.id = QStringLiteral("1");
        u.organizationId = QStringLiteral("1");
        m_currentUser = u;
    }
};

// Drives one task for run() and drops its result. The task is taken by value so that it lives in
// this coroutine's frame until it ends. The pointers refer to locals of run(), which therefore
// must not return before done is set. An exception is stored rather than thrown, because nobody
// awaits this coroutine.
template <typename T>
QCoro::Task<> finish(QCoro::Task<T> task, bool *done, std::exception_ptr *error, QEventLoop *loop) {
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

// Runs a task to its end on this thread's event loop.
template <typename T>
void run(QCoro::Task<T> task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    finish(std::move(task), &done, &error, &loop);
    // QCoro tasks start when called, so one that never suspends has already finished here. Its
    // quit() came before the loop was running and had no effect, so exec() without this check
    // would wait forever.
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
}

// Reads one number from the process status. The field must include its colon, as in "VmRSS:"; a
// line "VmRSS:   20480 kB" is cut after the name, trimmed and split at the blank to give 20480.
// Returns 0 if the file can't be opened or has no such field.
long statusKb(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Lets the next VmHWM reading show the peak of what runs from now on.
void resetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // On Linux, writing 5 here sets the peak resident size back to the current one. If the file
    // can't be opened, the earlier peak stays.
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

void fillServerProducts(const std::string &dbPath, int total) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) throw std::runtime_error("server db");
    // The server is already running on this file, so a lock it holds is waited for, up to 10
    // seconds, instead of failing at once.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO products (organization_id, name, sku, barcode, description, price, cost, "
                       "category_id, created_at, updated_at) VALUES (1, ?, ?, ?, 'Producto de carga', 12.5, 9.75, "
                       "1 + (? % 7), '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
                       -1, &insert, nullptr);
    for (int i = 0; i < total; ++i) {
        // Stepping by 7919 keeps insertion order apart from name order. With 49,986 rows the names
        // stay distinct, as the two numbers share no factor: row 1 gets 1007919, and row 7 wraps
        // round to 1005447.
        const std::string name = "Artículo " + std::to_string(1000000 + (i * 7919) % total);
        const std::string sku = "SKU-" + std::to_string(i);
        const std::string barcode = "78" + std::to_string(1000000000 + i);
        sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, sku.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, barcode.c_str(), -1, SQLITE_TRANSIENT);
        // Spreads the rows over categories 1 to 7: row 0 goes to 1, row 6 to 7 and row 7 to 1
        // again.
        sqlite3_bind_int(insert, 4, i);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// The rows a pull stored, column by column, to be written again by the twin.
struct StoredRows {
    // These values are owned here and freed by clear(). Pass the struct by reference: a copy would
    // hold the same pointers and free them a second time.
    std::vector<std::vector<sqlite3_value *>> rows;
    std::string columns;
    ~StoredRows() { clear(); }
    void clear() {
        for (auto &row : rows)
            for (sqlite3_value *v : row) sqlite3_value_free(v);
        rows.clear();
    }
};

void captureProducts(plainsqlite::Connection &c, StoredRows &out) {
    out.clear();
    sqlite3_stmt *st = c.prepare("SELECT * FROM products ORDER BY rowid");
    out.columns.clear();
    for (int i = 0; i < sqlite3_column_count(st); ++i)
        out.columns += std::string(i ? ", " : "") + sqlite3_column_name(st, i);
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<sqlite3_value *> row;
        // A column value is valid only until the next step, so each one is duplicated; the copy
        // also keeps its SQLite type, so NULLs and numbers are bound again unchanged.
        for (int i = 0; i < sqlite3_column_count(st); ++i) row.push_back(sqlite3_value_dup(sqlite3_column_value(st, i)));
        out.rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
}

// The twin of the pull's writes: the same rows through the C API, one prepared INSERT OR REPLACE
// reused, one transaction per page of 500.
void plainWritePages(plainsqlite::Connection &c, const StoredRows &stored) {
    // One placeholder per column, so three columns give "?, ?, ?". At least one row is required,
    // because the count is taken from the first.
    std::string marks;
    for (size_t i = 0; i < stored.rows.front().size(); ++i) marks += i ? ", ?" : "?";
    sqlite3_stmt *insert =
        c.prepare(("INSERT OR REPLACE INTO products (" + stored.columns + ") VALUES (" + marks + ")").c_str());
    for (size_t start = 0; start < stored.rows.size(); start += 500) {
        c.exec("BEGIN");
        for (size_t r = start; r < std::min(stored.rows.size(), start + 500); ++r) {
            // SQLite numbers its parameters from 1, hence i + 1; the values follow the order of
            // the names in stored.columns.
            for (size_t i = 0; i < stored.rows[r].size(); ++i) sqlite3_bind_value(insert, int(i + 1), stored.rows[r][i]);
            if (sqlite3_step(insert) != SQLITE_DONE) plainsqlite::fail(c.handle(), "insert");
            sqlite3_reset(insert);
        }
        c.exec("COMMIT");
    }
    sqlite3_finalize(insert);
}

// The arguments are static because QCoreApplication keeps references to them for as long as it
// lives. An application object that another benchmark has already created is reused, since Qt
// allows just one.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "lirvane_bench";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

}  // namespace

static void BM_CatalogProductPull50k(benchmark::State &state) {
    ensureApplication();
    // Declared first so that it is destroyed last, after the server, database and connections
    // whose files lie inside it.
    QTemporaryDir dir;
    backoffice::Options options;
    options.seed = "demo";
    options.pbkdf2Iterations = 1000;
    backoffice::Server server;
    const std::string serverDb = QDir(dir.path()).filePath(QStringLiteral("backoffice.sqlite")).toStdString();
    server.start(serverDb, 0, options);
    fillServerProducts(serverDb, kProducts - 14);  // the demo organisation already has 14

    auto tokens = std::make_shared<TokenStorage>(std::make_shared<benchsupport::MemorySecureStore>());
    HttpClientOptions httpOptions = defaultApiClientOptions();
    // Read after start(), since the server was started on port 0.
    httpOptions.baseUrl = QString::fromStdString(server.baseUrl());
    auto api = std::make_shared<ApiClient>(tokens, httpOptions);
    {
        const QString email = QStringLiteral("admin@demo.test");
        // Built outside the coroutine: GCC 12 rejects a braced QJsonObject inside a co_await.
        const QJsonObject body{{"email", email},
                               {"password", QString::fromStdString(server.demoPassword("admin@demo.test"))}};
        // The coroutine reaches its variables by reference through this lambda, so both must
        // outlive it; run() guarantees that by blocking until the login ends.
        auto login = [&]() -> QCoro::Task<> {
            const ApiResponse answer = co_await api->post(QStringLiteral("/account/login"), body);
            // Drops the first seven characters, the length of "Bearer ", so "Bearer abc" is saved
            // as "abc". Without the header an empty token is saved.
            co_await tokens->saveTokens(answer.header("Authorization").value_or(QString()).mid(7));
        };
        run(login());
    }

    auto database = std::make_shared<AppDatabase>(QDir(dir.path()).filePath(QStringLiteral("databases")));
    run(database->bindToTenant(QStringLiteral("org_1")));
    auto connectivity = std::make_shared<AlwaysOnline>();
    auto products = std::make_shared<ProductDao>(database);
    auto locations = std::make_shared<LocationDao>(database);
    CatalogRepository repo(std::make_shared<CatalogRemoteSource>(api), std::make_shared<SignedInUser>(), products,
                           locations, std::make_shared<ContactDao>(database),
                           std::make_shared<CatalogSyncMetaDao>(database), std::make_shared<CurrencyDao>(database),
                           std::make_shared<CurrencyDenominationsDao>(database),
                           std::make_shared<ProductConversionLinkDao>(database), connectivity,
                           std::make_shared<LocationPhotoCacheService>(locations, connectivity, api));

    // The twin writes into a tenant file of its own, created by the application (same schema).
    QString twinPath;
    {
        AppDatabase creator(QDir(dir.path()).filePath(QStringLiteral("databases")));
        run(creator.bindToTenant(QStringLiteral("org_twin")));
        twinPath = creator.databasePath();
        run(creator.unbindTenant());
    }
    plainsqlite::Connection pulledFile(database->databasePath());
    plainsqlite::Connection twin(twinPath);
    StoredRows stored;
    double pullSeconds = 0, twinSeconds = 0;

    qint64 worstGapMs = 0;
    qint64 worstFrameGapMs = 0;
    long peakKb = 0;
    long baseKb = 0;
    qsizetype pulled = 0;
    for (auto _ : state) {
        state.PauseTiming();
        run(products->deleteExceptIds({}));
        // Overwritten in each iteration, so the reported baseline is that of the last one.
        baseKb = statusKb("VmRSS:");
        resetPeakMemory();
        state.ResumeTiming();

        // Two timers stand in for the screen. One fires every 16 ms, as a 60 Hz frame would: the
        // longest gap between its ticks shows whether a frame was ever held back by more than one
        // frame. One fires every millisecond: its longest gap is the longest single stretch the UI
        // thread spent away from its event loop.
        QElapsedTimer sinceFrame;
        QElapsedTimer sinceTick;
        // Both clocks start before the timers, so the wait for the first tick counts as a gap too.
        sinceFrame.start();
        sinceTick.start();
        qint64 frameGap = 0;
        qint64 gap = 0;
        QTimer frame;
        frame.setTimerType(Qt::PreciseTimer);
        // restart() returns the milliseconds since the previous tick and starts again from zero.
        // Ticks at 16, 32 and 90 ms give gaps of 16, 16 and 58, and 58 is kept.
        QObject::connect(&frame, &QTimer::timeout, [&] { frameGap = std::max(frameGap, sinceFrame.restart()); });
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] { gap = std::max(gap, sinceTick.restart()); });
        frame.start(16);
        tick.start(1);
        auto pull = [&]() -> QCoro::Task<> { pulled = (co_await repo.getProducts(true)).size(); };
        pullSeconds += plainsqlite::secondsOf([&] { run(pull()); });
        frame.stop();
        tick.stop();

        state.PauseTiming();
        captureProducts(pulledFile, stored);
        // Empties the twin's table so that its inserts don't replace rows of the previous
        // iteration.
        twin.exec("DELETE FROM products");
        // plainWritePages reads the first row to count the columns, so an empty capture must not
        // reach it.
        if (!stored.rows.empty()) twinSeconds += plainsqlite::secondsOf([&] { plainWritePages(twin, stored); });
        // Frees the copies now, so they don't weigh on the next iteration's memory baseline.
        stored.clear();
        state.ResumeTiming();

        worstFrameGapMs = std::max(worstFrameGapMs, frameGap);
        worstGapMs = std::max(worstGapMs, gap);
        peakKb = std::max(peakKb, statusKb("VmHWM:"));
    }
    // Checks the last pull only: 14 demo products and 49,986 added ones must make 50,000.
    if (pulled != kProducts) state.SkipWithError("the pull did not bring every product");
    state.counters["products"] = static_cast<double>(pulled);
    state.counters["frame_tick_gap_max_ms"] = static_cast<double>(worstFrameGapMs);
    state.counters["ui_longest_stall_ms"] = static_cast<double>(worstGapMs);
    state.counters["rss_before_mb"] = baseKb / 1024.0;
    state.counters["rss_peak_mb"] = peakKb / 1024.0;
    // Both times are totals over all iterations, not averages.
    plainsqlite::report(state, pullSeconds, twinSeconds);
    run(database->unbindTenant());
    server.stop();
}
// Wall time is used because the pull also spends time waiting on the server, which this thread's
// CPU time would leave out.
BENCHMARK(BM_CatalogProductPull50k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
