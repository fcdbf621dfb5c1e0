// The guided synchronisation run on a new account against the stand-in server in this process,
// seeded exactly to the pulls' caps: 50,000 stock rows (500 pages of 100), 10,000 sales (200 pages
// of 50) and 5,000 sale returns (100 pages of 50), so every checkpointed pull ends complete at its
// last page. `BM_SyncSessionFirstRunAtTheCaps` is the first run on a fresh tenant file (every pull
// from the beginning), at the caps (/1) and at a fifth of them (/5, its own server);
// `BM_SyncSessionIncrementalRun` is the run after it, asking each data set only for what changed
// since the previous run's start less the overlap.
//
// Beside each first run, in the same process and iteration, runs its twin: a plain loop that asks
// the same server for the same pages of stock, sales and returns over one HTTP connection and
// writes the same rows into a tenant file of its own with prepared statements, one transaction a
// page, with the tenant file's pragmas. Its time is the floor that the loopback and the storage
// give; `ratio` is the run's wall time over it.
#include "../tests/core/sync/sync_stack.h"
#include "../tests/support/backoffice_rows.h"
#include "bench_server.h"
#include "bench_support.h"
#include "plain_sqlite.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using benchsupport::wait;
using json = nlohmann::json;

constexpr int kStockRows = InventoryRepository::kMaxPages * 100;
constexpr int kSales = 200 * 50;
constexpr int kReturns = SaleReturnsRepository::kPullMaxPages * SaleReturnsRepository::kPullPageSize;

// ---- Where the time goes: CPU time per thread, read from /proc (the kernel's 10 ms ticks).

std::set<long> threadIds() {
    std::set<long> ids;
    for (const QString &name : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ids.insert(name.toLong());
    return ids;
}

double threadCpuSeconds(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size() && fields.size() < 13) {
        const size_t next = text.find(' ', at);
        fields.push_back(text.substr(at, next - at));
        if (next == std::string::npos) break;
        at = next + 1;
    }
    if (fields.size() < 13) return 0;
    return (std::stod(fields[11]) + std::stod(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6 + double(u.ru_stime.tv_sec) +
           double(u.ru_stime.tv_usec) / 1e6;
}

// The CPU of the UI thread, of the database thread and of everything else (the server's threads,
// the network thread) at one moment.
struct CpuSample {
    double ui = 0, db = 0, process = 0;
    CpuSample operator-(const CpuSample &o) const { return {ui - o.ui, db - o.db, process - o.process}; }
    CpuSample &operator+=(const CpuSample &o) {
        ui += o.ui;
        db += o.db;
        process += o.process;
        return *this;
    }
    double other() const { return process - ui - db; }
};

// ---- The seeded server, one for each scale, kept to the end of the process.

struct Seeded {
    QTemporaryDir dir;
    benchsupport::SignedInServer backoffice;
    int stockRows, sales, returns;
    explicit Seeded(int divisor) : stockRows(kStockRows / divisor), sales(kSales / divisor), returns(kReturns / divisor) {
        benchsupport::startSignedIn(backoffice, dir.path());
        testsupport::fillServerStockRows(backoffice.databasePath, stockRows);
        testsupport::fillServerSales(backoffice.databasePath, sales);
        testsupport::fillServerSaleReturns(backoffice.databasePath, returns);
        // The run's preference goes to this folder, not to the user's own settings (without an
        // organisation name no settings can be written at all).
        if (QCoreApplication::organizationName().isEmpty())
            QCoreApplication::setOrganizationName(QStringLiteral("LirvaneBench"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath(QStringLiteral("config")));
    }
};

Seeded &seeded(int divisor) {
    static std::map<int, Seeded *> servers;
    auto &slot = servers[divisor];
    if (!slot) slot = new Seeded(divisor);
    return *slot;
}

// Count and checksums of what the server holds for the demo organisation, or what a tenant file
// holds: the rows, the sum of their ids and the sum of id × quantity (stock), id × total (sales)
// and id × total (returns), so a row missing, doubled or carrying another row's figure shows.
struct Holdings {
    std::array<double, 9> values{};
    // The sums are of doubles added in whatever order each side reads its rows.
    bool matches(const Holdings &o) const {
        for (size_t i = 0; i < values.size(); ++i)
            if (std::abs(values[i] - o.values[i]) > 1e-9 * std::max(1.0, std::abs(o.values[i]))) return false;
        return true;
    }
    std::string text() const {
        std::string out;
        for (double v : values) out += std::to_string(static_cast<long long>(v)) + " ";
        return out;
    }
};

Holdings readHoldings(sqlite3 *db, const std::array<const char *, 3> &queries) {
    Holdings h;
    int at = 0;
    for (const char *sql : queries) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
        if (sqlite3_step(st) == SQLITE_ROW)
            for (int c = 0; c < 3; ++c) h.values[at + c] = sqlite3_column_double(st, c);
        sqlite3_finalize(st);
        at += 3;
    }
    return h;
}

Holdings serverHoldings(const std::string &path) {
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const Holdings h = readHoldings(
        db, {"SELECT COUNT(*), SUM(id), SUM(id * current_stock) FROM inventory_items WHERE organization_id = 1",
             "SELECT COUNT(*), SUM(id), SUM(id * total) FROM sale_orders WHERE organization_id = 1",
             "SELECT COUNT(*), SUM(id), SUM(id * total_amount) FROM sale_returns WHERE organization_id = 1"});
    sqlite3_close(db);
    return h;
}

Holdings fileHoldings(const QString &path) {
    plainsqlite::Connection c(path);
    return readHoldings(
        c.handle(),
        {"SELECT COUNT(*), SUM(CAST(id AS INTEGER)), SUM(CAST(id AS INTEGER) * current_stock) FROM inventory_items",
         "SELECT COUNT(*), SUM(CAST(id AS INTEGER)), SUM(CAST(id AS INTEGER) * total) FROM sales",
         "SELECT COUNT(*), SUM(CAST(id AS INTEGER)), SUM(CAST(id AS INTEGER) * json_extract(summary_json, "
         "'$.totalAmount')) FROM sale_returns_summary_cache"});
}

// ---- One account's device: its tenant file and every collaborator of the run.

struct Device {
    Device(Seeded &s, const QString &tenant) {
        const std::set<long> before = threadIds();
        db = std::make_shared<AppDatabase>(s.dir.filePath(QStringLiteral("databases")));
        wait(db->bindToTenant(tenant));
        for (long tid : threadIds())
            if (!before.count(tid)) dbThreads.insert(tid);
        stack = std::make_unique<synctest::SyncStack>(s.backoffice.api, std::make_shared<synctest::RunAuth>(), db,
                                                      std::make_shared<benchsupport::SwitchableConnectivity>(),
                                                      std::make_shared<SystemClock>());
    }
    ~Device() {
        stack.reset();
        wait(db->close());
    }

    int count(const char *table) {
        const QString sql = QStringLiteral("SELECT COUNT(*) FROM ") + QString::fromLatin1(table);
        return wait(db->run([sql](Db &d) { return d.scalar(sql).toInt(); }));
    }
    // Empty when the run succeeded with every pull complete; otherwise what went wrong.
    QString problem() {
        const auto *success = std::get_if<SyncSessionSuccess>(&stack->service->currentState());
        if (const auto *failed = std::get_if<SyncSessionFailed>(&stack->service->currentState())) {
            for (const SyncStepStatus &step : failed->steps)
                if (step.result == StepResult::failed)
                    return syncStepName(step.step) + ": " + step.message.value_or(failed->message);
            return failed->message;
        }
        if (!success) return QStringLiteral("the run did not end");
        for (const SyncStepStatus &step : success->steps)
            if (step.result == StepResult::failed) return syncStepName(step.step) + ": " + step.message.value_or(QString());
        for (const char *key : {"inventory", "sales", "sale_returns"})
            if (wait(stack->checkpoints->getLastCursor(QString::fromLatin1(key))).has_value())
                return QString::fromLatin1(key) + QStringLiteral(" stopped at its page cap");
        return {};
    }
    void counters(benchmark::State &state) {
        state.counters["stock_rows"] = count("inventory_items");
        state.counters["sales"] = count("sales");
        state.counters["returns"] = count("sale_returns_summary_cache");
    }
    CpuSample cpu() const {
        CpuSample s;
        s.ui = threadCpuSeconds(getpid());
        for (long tid : dbThreads) s.db += threadCpuSeconds(tid);
        s.process = processCpuSeconds();
        return s;
    }

    std::shared_ptr<AppDatabase> db;
    std::set<long> dbThreads;  // started by the tenant database: its database thread
    std::unique_ptr<synctest::SyncStack> stack;
};

// Wall and CPU time of each step of a run, taken at each change of step, and the UI thread's
// responsiveness: one timer ticks every millisecond (its longest gap is the longest stretch the
// UI thread spent away from its event loop) and one every 16 ms (the longest held-back frame).
class RunProbe {
public:
    explicit RunProbe(Device &device) : m_device(device) {
        QObject::connect(device.stack->service.get(), &SyncSessionService::stateChanged, &m_context,
                         [this](const SyncSessionState &state) {
                             if (const auto *running = std::get_if<SyncSessionRunning>(&state))
                                 if (running->currentIndex != m_step) enter(running->currentIndex);
                         });
        QObject::connect(&m_tick, &QTimer::timeout, &m_context, [this] {
            const qint64 gap = m_sinceTick.restart();
            m_longestStall = std::max(m_longestStall, gap);
            if (m_step >= 0) m_steps[m_step].longestStallMs = std::max(m_steps[m_step].longestStallMs, gap);
        });
        QObject::connect(&m_frame, &QTimer::timeout, &m_context,
                         [this] { m_longestFrame = std::max(m_longestFrame, m_sinceFrame.restart()); });
        m_tick.setTimerType(Qt::PreciseTimer);
        m_frame.setTimerType(Qt::PreciseTimer);
    }
    void start() {
        m_wall.start();
        m_sinceTick.start();
        m_sinceFrame.start();
        m_tick.start(1);
        m_frame.start(16);
        m_startCpu = m_device.cpu();
        m_stepCpu = m_startCpu;
        m_stepStartMs = 0;
    }
    void stop() {
        enter(-1);
        m_tick.stop();
        m_frame.stop();
        m_totalCpu = m_device.cpu() - m_startCpu;
        m_totalMs = double(m_wall.nsecsElapsed()) / 1e6;
    }
    struct Step {
        double wallMs = 0;
        CpuSample cpu;
        qint64 longestStallMs = 0;  // the UI thread's longest stretch away from its event loop
    };
    const std::map<int, Step> &steps() const { return m_steps; }
    double totalMs() const { return m_totalMs; }
    CpuSample totalCpu() const { return m_totalCpu; }
    qint64 longestStallMs() const { return m_longestStall; }
    qint64 longestFrameMs() const { return m_longestFrame; }

private:
    void enter(int step) {
        const double nowMs = double(m_wall.nsecsElapsed()) / 1e6;
        const CpuSample now = m_device.cpu();
        if (m_step >= 0) {
            Step &s = m_steps[m_step];
            s.wallMs += nowMs - m_stepStartMs;
            s.cpu += now - m_stepCpu;
        }
        m_step = step;
        m_stepStartMs = nowMs;
        m_stepCpu = now;
    }

    Device &m_device;
    QObject m_context;
    QTimer m_tick, m_frame;
    QElapsedTimer m_wall, m_sinceTick, m_sinceFrame;
    qint64 m_longestStall = 0, m_longestFrame = 0;
    int m_step = -1;
    double m_stepStartMs = 0, m_totalMs = 0;
    CpuSample m_startCpu, m_stepCpu, m_totalCpu;
    std::map<int, Step> m_steps;
};

// ---- The twin: the same pages over one connection into a plain tenant file.

struct TwinFigures {
    double seconds = 0;
    // Per list: the time of a GET (server and loopback, the body read whole) on the first five
    // pages and on the last five, in milliseconds a page.
    std::map<std::string, std::pair<double, double>> firstAndLastGetMs;
};

class Twin {
public:
    Twin(Seeded &s, const QString &path) : m_http("127.0.0.1", s.backoffice.server.port()), m_file(path) {
        m_http.set_keep_alive(true);
        m_http.set_read_timeout(120);
        const std::string email = "admin@demo.test";
        const json login{{"email", email}, {"password", s.backoffice.server.demoPassword(email)}};
        auto answer = m_http.Post("/api/account/login", login.dump(), "application/json");
        if (!answer || answer->status != 200) throw std::runtime_error("twin: sign-in refused");
        m_headers = {{"Authorization", answer->get_header_value("Authorization")}, {"accept", "application/json"}};
        m_stock = m_file.prepare(
            "INSERT OR REPLACE INTO inventory_items (id, product_id, product_name, product_image_url, location_id, "
            "location_name, current_stock, minimum_stock, unit_of_measure, display_whole_parent_units, "
            "display_open_bag_in_child_sale_units, display_open_bag_child_product_id, created_at, updated_at) "
            "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        m_sale = m_file.prepare(
            "INSERT OR REPLACE INTO sales (id, folio, status, total, discount_amount, location_id, location_name, "
            "contact_id, contact_name, notes, user_id, user_name, payments_json, created_at, updated_at, is_synced) "
            "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,1)");
        m_dropLines = m_file.prepare("DELETE FROM sale_lines WHERE sale_id = ?");
        m_line = m_file.prepare(
            "INSERT INTO sale_lines (id, sale_id, product_id, product_name, quantity, unit_price, discount, subtotal) "
            "VALUES (?,?,?,?,?,?,?,?)");
        m_return = m_file.prepare(
            "INSERT OR REPLACE INTO sale_returns_summary_cache (id, sale_order_id, summary_json, sort_ts) "
            "VALUES (?,?,?,?)");
    }
    ~Twin() {
        for (sqlite3_stmt *st : {m_stock, m_sale, m_dropLines, m_line, m_return}) sqlite3_finalize(st);
    }

    TwinFigures run() {
        TwinFigures figures;
        figures.seconds = plainsqlite::secondsOf([&] {
            figures.firstAndLastGetMs["stock"] =
                pull("/api/inventory?perPage=100&sortOrder=asc", InventoryRepository::kMaxPages,
                     [this](const json &item) { stockRow(item); });
            figures.firstAndLastGetMs["sales"] =
                pull("/api/sale-order?perPage=50&sortOrder=desc", 200, [this](const json &item) { saleRow(item); });
            figures.firstAndLastGetMs["returns"] = pull("/api/sale-return?perPage=50", SaleReturnsRepository::kPullMaxPages,
                                                        [this](const json &item) { returnRow(item); });
        });
        return figures;
    }

private:
    template <typename Write>
    std::pair<double, double> pull(const std::string &path, int maxPages, Write write) {
        std::vector<double> getMs;
        for (int page = 1; page <= maxPages; ++page) {
            std::optional<httplib::Result> answer;
            getMs.push_back(1000 * plainsqlite::secondsOf([&] {
                answer.emplace(m_http.Get(path + "&page=" + std::to_string(page), m_headers));
            }));
            if (!*answer || (*answer)->status != 200) throw std::runtime_error("twin: " + path + " failed");
            const json body = json::parse((*answer)->body);
            const json &result = body.contains("result") ? body["result"] : body;
            const json &items = result["items"];
            m_file.exec("BEGIN");
            for (const json &item : items) write(item);
            m_file.exec("COMMIT");
            const long long total = result["total"].get<long long>();
            if (items.empty() || total < 1 || (long long)page * result["perPage"].get<long long>() >= total) break;
        }
        auto mean = [&](size_t from, size_t to) {
            double sum = 0;
            for (size_t i = from; i < to; ++i) sum += getMs[i];
            return to > from ? sum / double(to - from) : 0.0;
        };
        const size_t n = getMs.size(), k = std::min<size_t>(5, n);
        return {mean(0, k), mean(n - k, n)};
    }

    static std::string text(const json &v) {
        if (v.is_string()) return v.get<std::string>();
        if (v.is_number_integer()) return std::to_string(v.get<long long>());
        return v.is_null() ? std::string() : v.dump();
    }
    static void bindText(sqlite3_stmt *st, int i, const json &v) {
        if (v.is_null()) {
            sqlite3_bind_null(st, i);
            return;
        }
        const std::string t = text(v);
        sqlite3_bind_text(st, i, t.c_str(), int(t.size()), SQLITE_TRANSIENT);
    }
    static void bindReal(sqlite3_stmt *st, int i, const json &v) {
        if (v.is_number()) sqlite3_bind_double(st, i, v.get<double>());
        else sqlite3_bind_null(st, i);
    }
    void step(sqlite3_stmt *st) {
        if (sqlite3_step(st) != SQLITE_DONE) plainsqlite::fail(m_file.handle(), "twin write");
        sqlite3_reset(st);
    }

    void stockRow(const json &r) {
        int i = 1;
        for (const char *key : {"id", "productId", "productName", "productImageUrl", "locationId", "locationName"})
            bindText(m_stock, i++, r.value(key, json()));
        bindReal(m_stock, i++, r.value("currentStock", json()));
        bindReal(m_stock, i++, r.value("minimumStock", json()));
        bindText(m_stock, i++, r.value("unitOfMeasure", json()));
        bindReal(m_stock, i++, r.value("displayWholeParentUnits", json()));
        bindReal(m_stock, i++, r.value("displayOpenBagInChildSaleUnits", json()));
        bindText(m_stock, i++, r.value("displayOpenBagChildProductId", json()));
        bindText(m_stock, i++, r.value("createdAt", json()));
        bindText(m_stock, i++, r.value("updatedAt", json()));
        step(m_stock);
    }
    void saleRow(const json &s) {
        int i = 1;
        for (const char *key : {"id", "folio", "status"}) bindText(m_sale, i++, s.value(key, json()));
        bindReal(m_sale, i++, s.value("total", json()));
        bindReal(m_sale, i++, s.value("discountAmount", json()));
        for (const char *key : {"locationId", "locationName", "contactId", "contactName", "notes", "userId", "userName"})
            bindText(m_sale, i++, s.value(key, json()));
        const std::string payments = s.value("payments", json::array()).dump();
        sqlite3_bind_text(m_sale, i++, payments.c_str(), int(payments.size()), SQLITE_TRANSIENT);
        bindText(m_sale, i++, s.value("createdAt", json()));
        bindText(m_sale, i++, s.value("updatedAt", json()));
        step(m_sale);
        bindText(m_dropLines, 1, s["id"]);
        step(m_dropLines);
        for (const json &line : s.value("items", json::array())) {
            bindText(m_line, 1, line.value("id", json()));
            bindText(m_line, 2, s["id"]);
            bindText(m_line, 3, line.value("productId", json()));
            bindText(m_line, 4, line.value("productName", json("")));
            sqlite3_bind_int64(m_line, 5, line.value("quantity", 0LL));
            bindReal(m_line, 6, line.value("unitPrice", json()));
            bindReal(m_line, 7, line.value("discount", json()));
            bindReal(m_line, 8, line.value("subtotal", json()));
            step(m_line);
        }
    }
    void returnRow(const json &r) {
        bindText(m_return, 1, r["id"]);
        bindText(m_return, 2, r.value("saleOrderId", json()));
        json summary = r;
        summary["totalAmount"] = r.value("total", 0.0);
        const std::string body = summary.dump();
        sqlite3_bind_text(m_return, 3, body.c_str(), int(body.size()), SQLITE_TRANSIENT);
        const QDateTime created =
            QDateTime::fromString(QString::fromStdString(r.value("createdAt", std::string())), Qt::ISODateWithMs);
        sqlite3_bind_int64(m_return, 4, created.isValid() ? created.toMSecsSinceEpoch() : 0);
        step(m_return);
    }

    httplib::Client m_http;
    httplib::Headers m_headers;
    plainsqlite::Connection m_file;
    sqlite3_stmt *m_stock = nullptr, *m_sale = nullptr, *m_dropLines = nullptr, *m_line = nullptr,
                 *m_return = nullptr;
};

// A tenant file made by the application (its schema and indexes), closed again for the twin.
QString freshTenantFile(Seeded &s, const QString &tenant) {
    AppDatabase creator(s.dir.filePath(QStringLiteral("databases")));
    wait(creator.bindToTenant(tenant));
    const QString path = creator.databasePath();
    wait(creator.close());
    return path;
}

// The steps whose work is one of the big pulls, with the table they fill.
const std::vector<std::pair<SyncStep, const char *>> kPullSteps{{SyncStep::pullingCatalog, "catalog"},
                                                                {SyncStep::pullingInventory, "stock"},
                                                                {SyncStep::pullingSales, "sales"},
                                                                {SyncStep::pullingReturns, "returns"}};

void BM_SyncSessionFirstRunAtTheCaps(benchmark::State &state) {
    const int divisor = int(state.range(0));
    Seeded &s = seeded(divisor);
    const Holdings server = serverHoldings(s.backoffice.databasePath);
    const std::map<std::string, double> rows{
        {"catalog", double(s.stockRows)}, {"stock", double(s.stockRows)}, {"sales", double(s.sales)}, {"returns", double(s.returns)}};
    static int n = 0;
    double runSeconds = 0, twinSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++n;
        auto device = std::make_unique<Device>(s, QStringLiteral("bench_sync_first_%1").arg(n));
        RunProbe probe(*device);
        state.ResumeTiming();
        probe.start();
        wait(device->stack->service->run());
        probe.stop();
        state.PauseTiming();
        runSeconds += probe.totalMs() / 1000;
        const QString problem = device->problem();
        device->counters(state);
        const QString devicePath = device->db->databasePath();
        device.reset();
        QString mismatch;
        if (problem.isEmpty()) {
            const Holdings held = fileHoldings(devicePath);
            if (!held.matches(server))
                mismatch = QStringLiteral("the device's rows differ from the server's: ") +
                           QString::fromStdString(held.text()) + QStringLiteral("/ ") + QString::fromStdString(server.text());
        }
        // The twin, on a file of its own.
        const QString twinPath = freshTenantFile(s, QStringLiteral("bench_sync_twin_%1").arg(n));
        TwinFigures twinFigures;
        {
            Twin twin(s, twinPath);
            twinFigures = twin.run();
        }
        twinSeconds += twinFigures.seconds;
        if (mismatch.isEmpty() && !fileHoldings(twinPath).matches(server))
            mismatch = QStringLiteral("the twin's rows differ from the server's");

        const CpuSample cpu = probe.totalCpu();
        state.counters["ui_cpu_ms"] = 1000 * cpu.ui;
        state.counters["db_cpu_ms"] = 1000 * cpu.db;
        state.counters["other_cpu_ms"] = 1000 * cpu.other();
        state.counters["ui_longest_stall_ms"] = double(probe.longestStallMs());
        state.counters["frame_gap_max_ms"] = double(probe.longestFrameMs());
        for (const auto &[step, name] : kPullSteps) {
            const auto found = probe.steps().find(int(step));
            if (found == probe.steps().end()) continue;
            const std::string key(name);
            const double perRow = rows.at(key) > 0 ? 1e6 / rows.at(key) : 0;
            state.counters[key + "_ms"] = found->second.wallMs;
            state.counters[key + "_db_us_row"] = found->second.cpu.db * perRow;
            state.counters[key + "_ui_us_row"] = found->second.cpu.ui * perRow;
            state.counters[key + "_other_us_row"] = found->second.cpu.other() * perRow;
            state.counters[key + "_stall_ms"] = double(found->second.longestStallMs);
        }
        for (const auto &[list, ms] : twinFigures.firstAndLastGetMs) {
            state.counters[list + "_get_first_ms"] = ms.first;
            state.counters[list + "_get_last_ms"] = ms.second;
        }
        const QString failure = problem.isEmpty() ? mismatch : problem;
        // Timing is not resumed after a skip.
        if (!failure.isEmpty()) {
            state.SkipWithError(failure.toStdString().c_str());
            break;
        }
        state.ResumeTiming();
    }
    state.counters["twin_ms"] = 1000 * twinSeconds / double(std::max<int64_t>(1, state.iterations()));
    state.counters["ratio"] = twinSeconds > 0 ? runSeconds / twinSeconds : 0;
    const double allRows = rows.at("stock") + rows.at("sales") + rows.at("returns");
    state.counters["run_us_row"] = 1e6 * runSeconds / double(std::max<int64_t>(1, state.iterations())) / allRows;
}
BENCHMARK(BM_SyncSessionFirstRunAtTheCaps)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_SyncSessionIncrementalRun(benchmark::State &state) {
    Seeded &s = seeded(1);
    Device device(s, QStringLiteral("bench_sync_incremental"));
    wait(device.stack->service->run());
    if (const QString problem = device.problem(); !problem.isEmpty()) state.SkipWithError(problem.toStdString().c_str());
    for (auto _ : state) {
        wait(device.stack->service->run());
        state.PauseTiming();
        if (const QString problem = device.problem(); !problem.isEmpty()) {
            state.SkipWithError(problem.toStdString().c_str());
            break;
        }
        state.ResumeTiming();
    }
    device.counters(state);
}
BENCHMARK(BM_SyncSessionIncrementalRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
