// Page 1 of the stock movements list online with 20,000 offline-sale exit rows in the tenant file.
// The server's page of 50 is answered from memory, so the figure is the client's own work: the
// local rows read and merged into that page. /0: the server has further pages, so only the local
// rows from a day before its page's oldest item are read (about 300) and 10 of them join the page;
// /1: the server's history fits one page, so every local row joins page 1.
#include "bench_support.h"
#include "core/database/app_database.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/utils/iso_time.h"
#include "features/inventory_movements/data/inventory_movements_remote_source.h"
#include "features/inventory_movements/data/inventory_movements_repository.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

using benchsupport::ensureApp;
using benchsupport::wait;

constexpr int kLocalRows = 20000;
const QDateTime kNewest(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);

class MemoryMovementsRemote : public InventoryMovementsRemoteSource {
public:
    explicit MemoryMovementsRemote(bool morePages) : InventoryMovementsRemoteSource(nullptr) {
        m_page.page = 1;
        m_page.pageSize = kPerPage;
        m_page.total = morePages ? 5000 : kPerPage;
        // One movement every minute back from noon; the local rows are one every 5 minutes, so
        // 10 of them fall inside this page's 50 minutes.
        for (int i = 0; i < kPerPage; ++i) {
            InventoryMovement m;
            m.id = QString::number(90000 - i);
            m.productId = 1;
            m.locationId = 1;
            m.quantity = 2;
            m.createdAt = kNewest.addSecs(-60 * i);
            m_page.items << m;
        }
    }
    QCoro::Task<PaginatedResponse<InventoryMovement>> fetchPage(std::optional<qint64>, int) override {
        auto copy = m_page;
        co_return copy;
    }

private:
    PaginatedResponse<InventoryMovement> m_page;
};

void BM_MovementsOnlinePage1With20000LocalRows(benchmark::State &state) {
    ensureApp();
    QTemporaryDir dir;
    auto db = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("databases")));
    wait(db->bindToTenant(QStringLiteral("bench_movements")));
    wait(db->transaction([](Db &d) {
        for (int i = 0; i < kLocalRows; ++i)
            MovementDao::insertRowIn(d, {{QStringLiteral("id"), QStringLiteral("localsale:s%1:0:1").arg(i)},
                                         {QStringLiteral("product_id"), QStringLiteral("1")},
                                         {QStringLiteral("product_name"), QStringLiteral("Producto")},
                                         {QStringLiteral("location_id"), QStringLiteral("1")},
                                         {QStringLiteral("type"), QStringLiteral("exit")},
                                         {QStringLiteral("quantity"), 1},
                                         {QStringLiteral("reason"), QStringLiteral("sale")},
                                         {QStringLiteral("created_at"), isotime::format(kNewest.addSecs(-300 * i))}});
    }));
    auto online = std::make_shared<benchsupport::SwitchableConnectivity>();
    InventoryMovementsRepository repository(std::make_shared<MemoryMovementsRemote>(state.range(0) == 0),
                                            std::make_shared<SyncQueueDao>(db), online,
                                            std::make_shared<MovementDao>(db));
    qsizetype items = 0;
    for (auto _ : state) {
        const auto page = wait(repository.fetchPage(1, 1));
        items = page.items.size();
    }
    state.counters["items"] = double(items);
}
BENCHMARK(BM_MovementsOnlinePage1With20000LocalRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
