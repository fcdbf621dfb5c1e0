// The guided synchronisation run on a new account against the stand-in server in this process,
// seeded exactly to the pulls' caps: 50,000 stock rows (500 pages of 100), 10,000 sales (200 pages
// of 50) and 5,000 sale returns (100 pages of 50), so every checkpointed pull ends complete at its
// last page. `BM_SyncSessionFirstRunAtTheCaps` is the first run on a fresh tenant file (every pull
// from the beginning); `BM_SyncSessionIncrementalRun` is the run after it, asking each data set
// only for what changed since the previous run's start less the overlap.
#include "../tests/core/sync/sync_stack.h"
#include "../tests/support/backoffice_rows.h"
#include "bench_server.h"
#include "bench_support.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

using benchsupport::wait;

constexpr int kStockRows = InventoryRepository::kMaxPages * 100;
constexpr int kSales = 200 * 50;
constexpr int kReturns = SaleReturnsRepository::kPullMaxPages * SaleReturnsRepository::kPullPageSize;

// One seeded server for both benchmarks (seeding takes longer than a run), kept to the end of the
// process.
struct Seeded {
    QTemporaryDir dir;
    benchsupport::SignedInServer backoffice;
    Seeded() {
        benchsupport::startSignedIn(backoffice, dir.path());
        testsupport::fillServerStockRows(backoffice.databasePath, kStockRows);
        testsupport::fillServerSales(backoffice.databasePath, kSales);
        testsupport::fillServerSaleReturns(backoffice.databasePath, kReturns);
        // The run's preference goes to this folder, not to the user's own settings (without an
        // organisation name no settings can be written at all).
        if (QCoreApplication::organizationName().isEmpty())
            QCoreApplication::setOrganizationName(QStringLiteral("LirvaneBench"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath(QStringLiteral("config")));
    }
};

Seeded &seeded() {
    static Seeded *instance = new Seeded;
    return *instance;
}

// One account's device: its tenant file and every collaborator of the run.
struct Device {
    explicit Device(const QString &tenant) {
        Seeded &s = seeded();
        db = std::make_shared<AppDatabase>(s.dir.filePath(QStringLiteral("databases")));
        wait(db->bindToTenant(tenant));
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

    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<synctest::SyncStack> stack;
};

void BM_SyncSessionFirstRunAtTheCaps(benchmark::State &state) {
    seeded();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto device = std::make_unique<Device>(QStringLiteral("bench_sync_first_%1").arg(++n));
        state.ResumeTiming();
        wait(device->stack->service->run());
        state.PauseTiming();
        const QString problem = device->problem();
        device->counters(state);
        device.reset();
        // Timing is not resumed after a skip.
        if (!problem.isEmpty()) {
            state.SkipWithError(problem.toStdString().c_str());
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SyncSessionFirstRunAtTheCaps)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_SyncSessionIncrementalRun(benchmark::State &state) {
    seeded();
    Device device(QStringLiteral("bench_sync_incremental"));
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
