// The pull of recent sales at its cap: 200 pages of 50 server sales (three lines each) stored into
// a tenant file that holds 500 sales recorded offline and not yet sent, each with its queued
// create entry. Every page is one transaction that also checks the offline sales for a server copy.
// The list source answers from memory, so the figure is the client's own work per page.
#include "bench_support.h"
#include "core/database/app_database.h"
#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/network/connectivity_gateway.h"
#include "features/sales/data/sales_remote_source.h"
#include "features/sales/data/sales_repository.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

using benchsupport::ensureApp;
using benchsupport::wait;

constexpr int kPages = 200;
constexpr int kPerPage = 50;
constexpr int kOffline = 500;

class OnlineGateway : public ConnectivityGateway {
public:
    bool isOnline() const override { return true; }
    bool isReady() const override { return true; }
    QCoro::Task<> ready() override { co_return; }
};

class MemorySalesRemote : public SalesRemoteSource {
public:
    MemorySalesRemote() : SalesRemoteSource(nullptr) {
        const QDateTime base(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
        for (int page = 1; page <= kPages; ++page) {
            PaginatedSales result;
            result.page = page;
            result.limit = kPerPage;
            result.total = kPages * kPerPage;
            for (int i = 0; i < kPerPage; ++i) {
                const int n = (page - 1) * kPerPage + i;
                Sale sale;
                sale.id = QString::number(100000 + n);
                sale.folio = QStringLiteral("V-%1").arg(n);
                sale.locationId = QStringLiteral("1");
                sale.status = SaleStatus::confirmed;
                sale.total = 30;
                sale.createdAt = base.addSecs(n);
                sale.updatedAt = base.addSecs(n);
                sale.shiftId = 1 + n % 20;
                for (int l = 0; l < 3; ++l) {
                    SaleLine line;
                    line.id = QString::number(n * 3 + l);
                    line.productId = QString::number(1 + l);
                    line.productName = QStringLiteral("Producto %1").arg(l);
                    line.quantity = 1;
                    line.unitPrice = 10;
                    line.subtotal = 10;
                    sale.lines << line;
                }
                result.items << sale;
            }
            m_pages << result;
        }
    }
    QCoro::Task<PaginatedSales> getSales(QueryParams query, RequestContext) override {
        int page = 1;
        for (const auto &[key, value] : query)
            if (key == QLatin1String("page")) page = value.toInt();
        co_return m_pages.value(page - 1);
    }

private:
    QList<PaginatedSales> m_pages;
};

void BM_SalesPull200PagesWith500OfflineSales(benchmark::State &state) {
    ensureApp();
    QTemporaryDir dir;
    auto db = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("databases")));
    wait(db->bindToTenant(QStringLiteral("bench_sales_pull")));
    auto saleDao = std::make_shared<SaleDao>(db);
    auto queue = std::make_shared<SyncQueueDao>(db);
    SalesRepository repo(std::make_shared<MemorySalesRemote>(), saleDao, queue, std::make_shared<OnlineGateway>(),
                         nullptr, std::make_shared<DailySummaryDao>(db), std::make_shared<ShiftDao>(db));
    for (int i = 0; i < kOffline; ++i) {
        CreateSaleRequest request;
        request.locationId = QStringLiteral("1");
        CreateSaleLineRequest line;
        line.productId = QStringLiteral("1");
        line.productName = QStringLiteral("Producto");
        line.quantity = 1;
        line.unitPrice = 10;
        request.items = {line, line, line};
        wait(repo.createSale(request));
    }
    for (auto _ : state) {
        const PullOutcome outcome = wait(repo.syncRecentSalesToLocal(kPages, kPerPage));
        if (outcome.result != PullResult::complete) state.SkipWithError("the pull did not complete");
    }
    state.counters["sales"] = kPages * kPerPage;
}
BENCHMARK(BM_SalesPull200PagesWith500OfflineSales)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
