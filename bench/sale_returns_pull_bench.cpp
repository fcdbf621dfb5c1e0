// The pull of recent sale returns at its cap: 100 pages of 50 server returns into the summary
// cache of a tenant file, each page one transaction that also maps the server's shift ids to the
// local shifts (20 of them, half known on this device). The list source answers from memory, so
// the figure is the client's own work per page.
#include "bench_support.h"
#include "core/database/app_database.h"
#include "core/database/daos/sale_return_cache_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "features/sales/data/sale_returns_remote_source.h"
#include "features/sales/data/sale_returns_repository.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

using benchsupport::ensureApp;
using benchsupport::wait;

// Taken from the repository's own limits, so the generated data keeps filling a pull exactly to
// its cap if those limits change.
constexpr int kPages = SaleReturnsRepository::kPullMaxPages;
constexpr int kPerPage = SaleReturnsRepository::kPullPageSize;

// Every page is built in the constructor, before the timed loop, so a request during the pull
// costs little more than copying one stored page.
class MemoryReturnsRemote : public SaleReturnsRemoteSource {
public:
    MemoryReturnsRemote() : SaleReturnsRemoteSource(nullptr) {
        const QDateTime base(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
        for (int page = 1; page <= kPages; ++page) {
            SaleReturnListPage result;
            result.page.page = page;
            result.page.pageSize = kPerPage;
            result.page.total = kPages * kPerPage;
            for (int i = 0; i < kPerPage; ++i) {
                // Running number across all pages, which keeps ids unique: with 50 per page, page
                // 2 starts at n = 50, giving return 200050 and order 100050.
                const int n = (page - 1) * kPerPage + i;
                SaleReturnSummary summary;
                summary.id = QString::number(200000 + n);
                summary.saleOrderId = QString::number(100000 + n);
                summary.saleOrderFolio = QStringLiteral("V-%1").arg(n);
                summary.locationId = QStringLiteral("1");
                summary.locationName = QStringLiteral("Tienda Centro");
                summary.totalAmount = 12.5;
                summary.status = QStringLiteral("completed");
                summary.createdAt = base.addSecs(n);
                summary.userFullName = QStringLiteral("Ana Pérez");
                // Cycles through shifts 1 to 20. A page of 50 covers the whole cycle at least
                // twice, so each page mixes ids that have a local shift with ids that have none.
                summary.shiftId = 1 + n % 20;
                result.page.items << summary;
            }
            // Equals the createdAt of the page's last return: for page 1 of 50 that is base plus
            // 49 seconds.
            result.latestUpdatedAt = base.addSecs(page * kPerPage - 1);
            m_pages << result;
        }
    }
    // Pages count from 1. A number outside the list yields a default-constructed page, and the
    // other arguments are ignored, so each repeated pull is offered the same data.
    QCoro::Task<SaleReturnListPage> list(int page, int, std::optional<QDateTime>, RequestContext) override {
        co_return m_pages.value(page - 1);
    }

private:
    QList<SaleReturnListPage> m_pages;
};

void BM_SaleReturnsPull100PagesOf50(benchmark::State &state) {
    ensureApp();
    // Declared first so that it is destroyed last, after the objects below that use the database
    // inside it.
    QTemporaryDir dir;
    auto db = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("databases")));
    wait(db->bindToTenant(QStringLiteral("bench_returns_pull")));
    wait(db->run([](Db &d) {
        // Server ids 1 to 10 get a local row; 11 to 20 stay unmatched.
        for (int shift = 1; shift <= 10; ++shift)
            d.exec(QStringLiteral("INSERT INTO shifts (local_id, server_id, organization_id, location_id, "
                                  "opened_by_user_id, opened_at, status) VALUES (?, ?, 1, 1, 1, '2026-01-01T08:00:00Z', "
                                  "'closed')"),
                   {QStringLiteral("srv-%1").arg(shift), shift});
    }));
    auto shifts = std::make_shared<ShiftDao>(db);
    SaleReturnsRepository repo(std::make_shared<MemoryReturnsRemote>(), std::make_shared<SaleReturnCacheDao>(db),
                               std::make_shared<benchsupport::SwitchableConnectivity>(), std::make_shared<SyncQueueDao>(db), nullptr, shifts);
    // Database and repository outlive the iterations, so later pulls run against the tables the
    // earlier ones left.
    for (auto _ : state) {
        const PullOutcome outcome = wait(repo.syncRecentReturnsToLocal());
        // A pull that stopped early would do less work and give a misleadingly low time, so it is
        // reported as an error.
        if (outcome.result != PullResult::complete) state.SkipWithError("the pull did not complete");
    }
    state.counters["returns"] = kPages * kPerPage;
}
BENCHMARK(BM_SaleReturnsPull100PagesOf50)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
