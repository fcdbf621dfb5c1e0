#pragma once
// The yardstick for the data-access benchmarks: the same work written straight against the SQLite
// C API, on its own connection with the tenant database's own pragmas, in the same run as the
// measure it is compared with (the machine is shared, so only a pairing in one run is fair).
#include <QString>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace plainsqlite {

[[noreturn]] inline void fail(sqlite3 *db, const char *what) {
    throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "sqlite"));
}

// One connection to an existing tenant file, configured as the application configures its own.
class Connection {
public:
    explicit Connection(const QString &path) {
        // Unlocked, as the application opens its own (one thread per connection).
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK)
            fail(m_db, "open");
        exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
             "PRAGMA wal_autocheckpoint = 100");
    }
    ~Connection() { sqlite3_close_v2(m_db); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void exec(const char *sql) {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(m_db, sql);
    }
    sqlite3_stmt *prepare(const char *sql) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK) fail(m_db, sql);
        return st;
    }
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

// Steps `st` to its end reading every column of every row (each text's bytes included); returns
// the number of rows. The checksum keeps the reads from being optimised away.
inline int64_t touchAllRows(sqlite3_stmt *st) {
    int64_t rows = 0;
    uint64_t sum = 0;
    const int columns = sqlite3_column_count(st);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        ++rows;
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER: sum += uint64_t(sqlite3_column_int64(st, c)); break;
            case SQLITE_FLOAT: sum += uint64_t(sqlite3_column_double(st, c)); break;
            case SQLITE_TEXT: {
                const auto *text = sqlite3_column_text(st, c);
                const int n = sqlite3_column_bytes(st, c);
                for (int i = 0; i < n; ++i) sum += text[i];
                break;
            }
            case SQLITE_BLOB: sum += uint64_t(sqlite3_column_bytes(st, c)); break;
            default: break;
            }
        }
    }
    if (rc != SQLITE_DONE) fail(sqlite3_db_handle(st), "step");
    benchmark::DoNotOptimize(sum);
    return rows;
}

// Seconds taken by fn().
template <typename F>
double secondsOf(F &&fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The measure and its twin as counters; the ratio is measure / twin over all iterations.
inline void report(benchmark::State &state, double measureSeconds, double twinSeconds) {
    const double n = double(state.iterations());
    state.counters["ms"] = 1000 * measureSeconds / n;
    state.counters["twin_ms"] = 1000 * twinSeconds / n;
    state.counters["ratio"] = twinSeconds > 0 ? measureSeconds / twinSeconds : 0;
}

// What the whole process spent in the kernel and how many pages it touched for the first time: a
// measure that builds its result in fresh memory pays for every new page, which its twin (reading
// into nothing) does not, and on a virtual machine that cost can swing with the host.
struct Usage {
    double sysSeconds = 0;
    double minorFaults = 0;

    static Usage now() {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return {double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6, double(u.ru_minflt)};
    }
    Usage operator-(const Usage &o) const { return {sysSeconds - o.sysSeconds, minorFaults - o.minorFaults}; }
    Usage &operator+=(const Usage &o) {
        sysSeconds += o.sysSeconds;
        minorFaults += o.minorFaults;
        return *this;
    }
};

// Seconds taken by fn(), adding what it cost the process in kernel time and fresh pages to `usage`.
template <typename F>
double secondsOf(F &&fn, Usage &usage) {
    const Usage before = Usage::now();
    const double seconds = secondsOf(fn);
    usage += Usage::now() - before;
    return seconds;
}

// Runs `measure` and `twin` once each per iteration, in alternating order; the iteration's time is
// the measure's (use with UseManualTime), the twin's time and the ratio are counters, and so are
// both sides' kernel time and fresh pages a round ("sys_ms", "faults_k" and their "twin_" forms).
// `untimed` runs after both, outside either time (it drops what the measure handed over).
template <typename Measure, typename Twin, typename Untimed>
void runPaired(benchmark::State &state, Measure measure, Twin twin, Untimed untimed) {
    double measureSeconds = 0, twinSeconds = 0;
    Usage measureUsage, twinUsage;
    bool measureFirst = true;
    for (auto _ : state) {
        double m = 0, t = 0;
        if (measureFirst) {
            m = secondsOf(measure, measureUsage);
            t = secondsOf(twin, twinUsage);
        } else {
            t = secondsOf(twin, twinUsage);
            m = secondsOf(measure, measureUsage);
        }
        untimed();
        measureFirst = !measureFirst;
        measureSeconds += m;
        twinSeconds += t;
        state.SetIterationTime(m);
    }
    report(state, measureSeconds, twinSeconds);
    const double n = double(state.iterations());
    state.counters["sys_ms"] = 1000 * measureUsage.sysSeconds / n;
    state.counters["twin_sys_ms"] = 1000 * twinUsage.sysSeconds / n;
    state.counters["faults_k"] = measureUsage.minorFaults / 1000 / n;
    state.counters["twin_faults_k"] = twinUsage.minorFaults / 1000 / n;
}

template <typename Measure, typename Twin>
void runPaired(benchmark::State &state, Measure measure, Twin twin) {
    runPaired(state, std::move(measure), std::move(twin), [] {});
}

// Prepares `sql`, binds the texts to parameters 1..n and reads every row (see touchAllRows).
inline int64_t readAll(Connection &c, const char *sql, std::initializer_list<const char *> texts = {}) {
    sqlite3_stmt *st = c.prepare(sql);
    int index = 1;
    for (const char *text : texts) sqlite3_bind_text(st, index++, text, -1, SQLITE_STATIC);
    const int64_t rows = touchAllRows(st);
    sqlite3_finalize(st);
    return rows;
}

}  // namespace plainsqlite
