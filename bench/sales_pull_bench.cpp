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
#include "core/database/daos/inventory_conversion_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/inventory_lot_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/sync_checkpoint_dao.h"
#include "core/di/service_locator.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/inventory/presentation/inventory_bloc.h"
#include "features/sales/presentation/sales_pos_shell_page.h"
#include "core/network/connectivity_gateway.h"
#include "features/sales/data/sales_remote_source.h"
#include "features/sales/data/sales_repository.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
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
    explicit MemorySalesRemote(int pages = kPages) : SalesRemoteSource(nullptr), m_pageCount(pages) {
        const QDateTime base(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
        for (int page = 1; page <= pages; ++page) {
            PaginatedSales result;
            result.page = page;
            result.limit = kPerPage;
            result.total = pages * kPerPage;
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
        if (page == m_pageCount) lastPageServed = true;
        co_return m_pages.value(page - 1);
    }
    // The id of the sale the pull writes last.
    QString lastSaleId() const { return m_pages.last().items.last().id; }
    bool lastPageServed = false;

private:
    int m_pageCount;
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

// What the point of sale starts after each sale, as its shell page does it: the recent sales pulled
// in the background (40 pages of 50 sales on the server) and the stock list told to reload, while
// the UI thread's 1 ms timer measures how long it is kept from its event loop. The counter
// "ui_longest_stall_ms" must stay within a frame's budget.
void BM_PosRecentSalesPullAfterSale(benchmark::State &state) {
    ensureApp();
    constexpr int kServerPages = 40;
    QTemporaryDir dir;
    auto db = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("databases")));
    auto saleDao = std::make_shared<SaleDao>(db);
    auto queue = std::make_shared<SyncQueueDao>(db);
    auto shifts = std::make_shared<ShiftDao>(db);
    auto online = std::make_shared<OnlineGateway>();
    auto inventory = std::make_shared<InventoryRepository>(
        nullptr, nullptr, std::make_shared<InventoryItemDao>(db), std::make_shared<InventoryLotDao>(db),
        std::make_shared<SyncCheckpointDao>(db), online, std::make_shared<ProductDao>(db),
        std::make_shared<MovementDao>(db), std::make_shared<LocationDao>(db), shifts,
        std::make_shared<ProductConversionLinkDao>(db), std::make_shared<InventoryConversionDao>(db), queue);
    auto stockList = std::make_shared<InventoryBloc>(inventory);
    sl.registerSingleton<InventoryBloc>([stockList] { return stockList; });
    // Each run's repository, handed out by the registry as the shell page asks for it.
    std::shared_ptr<SalesRepository> current;
    sl.registerFactory<SalesRepository>([&current] { return current; });

    qint64 longest = 0;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh tenant file each time, so the sales the pull writes are new to it.
        wait(db->bindToTenant(QStringLiteral("bench_after_sale_%1").arg(++run)));
        auto remote = std::make_shared<MemorySalesRemote>(kServerPages);
        current = std::make_shared<SalesRepository>(remote, saleDao, queue, online, inventory,
                                                    std::make_shared<DailySummaryDao>(db), shifts);
        state.ResumeTiming();

        QTimer tick;
        QElapsedTimer sinceTick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (sinceTick.isValid()) longest = std::max(longest, sinceTick.restart());
            else sinceTick.start();
        });
        tick.setTimerType(Qt::PreciseTimer);
        tick.start(1);
        refreshAfterSale();
        // The pull writes its pages in order: it is over once the last page's last sale is stored.
        while (!remote->lastPageServed) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        while (!wait(saleDao->getById(remote->lastSaleId()))) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        while (stockList->state().isLoading) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        tick.stop();
        current.reset();
    }
    sl.reset();
    state.counters["sales"] = kServerPages * kPerPage;
    state.counters["ui_longest_stall_ms"] = double(longest);
}
BENCHMARK(BM_PosRecentSalesPullAfterSale)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
