// The offline banner and the sales drawer over the real engine and queue of a tenant database:
// what waits to be sent shows as soon as a sale or another change is queued, without anything
// asking the engine to count again.
#include "core/database/daos/sync_checkpoint_dao.h"
#include "features/sync/presentation/offline_banner.h"

#include "app/router/router.h"
#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/database/database_jobs_in_flight.h"
#include "core/di/service_locator.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_stack.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/sales/data/sales_repository.h"
#include "features/sales/presentation/sales_module/sales_module_drawer_content.h"
#include "features/sales/presentation/sales_module/sales_module_menu.h"
#include "shared/widgets/line_clamp_label.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"
#include "support/wait_until.h"

#include <QHBoxLayout>
#include <QSemaphore>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::runTask;
using testsupport::waitUntil;

namespace {

class ScreenPendingCounts : public ::testing::Test {
protected:
    void SetUp() override {
        sl.reset();
        sl.registerSingleton<ConnectivityGateway>([this] { return connectivity; });
        sl.registerSingleton<SyncEngine>([this] { return engine; });
        sl.registerSingleton<SyncQueueDao>([this] { return queue; });
        auto *layout = new QHBoxLayout(&window);
        banner = new OfflineBanner(&window);
        layout->addWidget(banner, 0, Qt::AlignTop);
        drawer = new SalesModuleDrawerContent(true, &window);
        drawer->bind({nullptr, nullptr, engine, connectivity, clock});
        layout->addWidget(drawer);
        window.resize(900, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The counts the exposure started are over before a test arranges its own.
        ASSERT_TRUE(settled());
    }
    void TearDown() override {
        // Counts started by the last change end before the database goes.
        EXPECT_TRUE(settled()) << databaseJobsInFlight() << " database jobs still in flight";
        sl.reset();
    }

    // No coroutine waits on a database job, and the calls already queued (which may start the
    // next read) have run.
    static bool settled() {
        return waitUntil([] {
            if (databaseJobsInFlight() > 0) return false;
            QCoreApplication::sendPostedEvents();
            return databaseJobsInFlight() == 0;
        });
    }

    QString bannerText() const {
        if (!banner->isVisible()) return {};
        return banner->findChild<LineClampLabel *>(QStringLiteral("offline_banner_text"))->fullText();
    }
    salesmenu::Row *syncRow() const { return drawer->findChild<salesmenu::Row *>(QStringLiteral("sync_row")); }
    // Both show `pending` entries waiting.
    bool showsPending(int pending) const {
        const QString note = QStringLiteral(" · %1 op%2 en cola").arg(pending).arg(pending == 1 ? "" : "s");
        const QString banner = pending == 1
                                   ? QStringLiteral("1 cambio pendiente — pulsa «Sincronizar datos» para subirlo")
                                   : QStringLiteral("%1 cambios pendientes — pulsa «Sincronizar datos» para subirlos").arg(pending);
        return bannerText() == banner &&
               syncRow()->subtitle().endsWith(note) && syncRow()->pillText() == QString::number(pending);
    }
    Sale sell() { return runTask(sales->createSale(saleRequest())); }
    static CreateSaleRequest saleRequest() {
        CreateSaleLineRequest line;
        line.productId = QStringLiteral("3");
        line.productName = QStringLiteral("Frijoles negros 1 kg");
        line.quantity = 1;
        line.unitPrice = 387.5;
        CreateSaleRequest request;
        request.locationId = QStringLiteral("1");
        request.items = {line};
        return request;
    }

    testsupport::TenantDb tenant;
    std::shared_ptr<AppDatabase> db = tenant.db();
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<SyncQueueDao> queue = std::make_shared<SyncQueueDao>(db, clock);
    // No server here: the stack's remote parts are never reached.
    synctest::SyncStack stack{nullptr, db, connectivity,
                              synctest::SyncStackParts{.clock = clock,
                                                       .queue = queue,
                                                       .saleDao = std::make_shared<SaleDao>(db, clock),
                                                       .shiftDao = std::make_shared<ShiftDao>(db, clock)}};
    std::shared_ptr<SyncEngine> engine = stack.engine;
    std::shared_ptr<SalesRepository> sales = std::make_shared<SalesRepository>(
        nullptr, std::make_shared<SaleDao>(db, clock), queue, connectivity, nullptr,
        std::make_shared<DailySummaryDao>(db), std::make_shared<ShiftDao>(db, clock), clock);
    QWidget window;
    OfflineBanner *banner = nullptr;
    SalesModuleDrawerContent *drawer = nullptr;
};

}  // namespace

// The first sale lands while the engine's own first count is still being read: that count comes
// out in between and must not stand for the sale's.
TEST_F(ScreenPendingCounts, BannerAndDrawerFollowTheQueueAsItChanges) {
    ASSERT_NE(syncRow(), nullptr);
    EXPECT_EQ(bannerText(), "");
    EXPECT_EQ(syncRow()->pillText(), "");

    // The engine's first count, as at start-up, with its first read held behind a job on the
    // database thread; the sale's transaction queues right behind that read. Let go, the count
    // reads the queue before the sale and comes out after the sale has landed, while the count
    // the sale started is still reading.
    QList<SyncStatus> statuses;
    int landedAt = -1;
    QObject::connect(engine.get(), &SyncEngine::statusChanged, &window,
                     [&](const SyncStatus &status) { statuses.append(status); });
    auto gate = std::make_shared<QSemaphore>();
    QCoro::Task<> holding = db->run([gate](Db &) { gate->acquire(); });
    QCoro::Task<> firstCount = engine->refreshPendingStatus();
    // A sale: its create entry is queued in the sale's own transaction.
    QCoro::Task<> selling = [](std::shared_ptr<SalesRepository> sales, QList<SyncStatus> &seen,
                               int &landed) -> QCoro::Task<> {
        co_await sales->createSale(saleRequest());
        landed = int(seen.size());
    }(sales, statuses, landedAt);
    gate->release();
    runTask(std::move(holding));
    runTask(std::move(firstCount));
    runTask(std::move(selling));
    EXPECT_TRUE(waitUntil([&] { return showsPending(1); })) << bannerText().toStdString() << " / "
                                                            << syncRow()->subtitle().toStdString();
    // The race took place: the first count's nothing came out after the sale had landed.
    ASSERT_GE(landedAt, 0);
    ASSERT_GT(statuses.size(), landedAt);
    EXPECT_EQ(statuses[landedAt], SyncStatus(SyncIdle{0, 0, 0}));
    EXPECT_EQ(statuses.last(), SyncStatus(SyncIdle{1, 0, 0}));
    // Another change queued on its own.
    runTask(queue->enqueue(QStringLiteral("retiro-1"), QStringLiteral("cash_outflow"), SyncOperation::create,
                           QJsonObject{{QStringLiteral("amount"), 50}}));
    EXPECT_TRUE(waitUntil([&] { return showsPending(2); }));
    // Two sales in a row, the second before the count of the first has answered: the last count
    // shows both.
    sell();
    sell();
    EXPECT_TRUE(waitUntil([&] { return showsPending(4); }));

    // The withdrawal cancelled before it was sent takes its entry back: one less.
    runTask(queue->deletePendingEntity(QStringLiteral("retiro-1")));
    EXPECT_TRUE(waitUntil([&] { return showsPending(3); }));
}

// Work refused (given up or still retried) and work blocked for the cashier, as the queue holds it
// after a restart: the banner names it with its reason, and the drawer counts it in its note, pill
// and colour and lists every reason on its sync entry.
TEST_F(ScreenPendingCounts, RefusedAndBlockedWorkShowsWithItsReasonsFromTheQueue) {
    const qint64 refused = runTask(queue->enqueue(QStringLiteral("retiro-1"), QStringLiteral("cash_outflow"),
                                                  SyncOperation::create, QJsonObject{{QStringLiteral("amount"), 50}}));
    const qint64 blocked = runTask(queue->enqueue(QStringLiteral("retiro-2"), QStringLiteral("cash_outflow"),
                                                  SyncOperation::create, QJsonObject{{QStringLiteral("amount"), 70}}));
    runTask(queue->incrementAttempts(refused, QStringLiteral("ApiException(422): El turno está cerrado.")));
    runTask(queue->markAsBlocked(blocked, QStringLiteral("Stock insuficiente")));
    runTask(engine->refreshPendingStatus());

    EXPECT_TRUE(waitUntil([&] { return bannerText().contains("El turno está cerrado"); })) << bannerText().toStdString();
    EXPECT_TRUE(bannerText().startsWith("1 cambio no se subió (retiro de caja: El turno está cerrado). Usa"))
        << bannerText().toStdString();
    EXPECT_TRUE(syncRow()->subtitle().endsWith(" · 1 con error — toca para reintentar · 1 bloqueado — revisa el aviso"))
        << syncRow()->subtitle().toStdString();
    EXPECT_EQ(syncRow()->pillText(), "2");
    EXPECT_EQ(drawer->currentSyncAccent(), QColor("#E5484D"));
    EXPECT_TRUE(waitUntil([&] { return !syncRow()->toolTip().isEmpty(); }));
    EXPECT_EQ(syncRow()->toolTip(), "retiro de caja: El turno está cerrado.\nretiro de caja: Stock insuficiente");
}

// A refused entry names the red row; the sales recorded after it, while the server stays away, go
// into the row's figures as each lands, and the row keeps the whole queue's count as it shrinks.
TEST_F(ScreenPendingCounts, TheRefusedRowCountsEverySaleQueuedBesideIt) {
    const qint64 first = runTask(queue->enqueue(QStringLiteral("retiro-1"), QStringLiteral("cash_outflow"),
                                                SyncOperation::create, QJsonObject{{QStringLiteral("amount"), 50}}));
    const qint64 second = runTask(queue->enqueue(QStringLiteral("retiro-2"), QStringLiteral("cash_outflow"),
                                                 SyncOperation::create, QJsonObject{{QStringLiteral("amount"), 70}}));
    for (const qint64 id : {first, second})
        runTask(queue->incrementAttempts(id, QStringLiteral("ApiException(422): El turno está cerrado.")));
    const QString refused = QStringLiteral("2 cambios no se subieron (retiro de caja: El turno está cerrado)");
    const QString hint = QStringLiteral(". Usa «Sincronizar datos» o Reintentar.");
    EXPECT_TRUE(waitUntil([&] { return bannerText() == refused + hint; })) << bannerText().toStdString();

    for (int sold = 1; sold <= 3; ++sold) {
        sell();
        const QString waiting = sold == 1 ? QStringLiteral(" y 1 cambio pendiente")
                                          : QStringLiteral(" y %1 cambios pendientes").arg(sold);
        EXPECT_TRUE(waitUntil([&] { return bannerText() == refused + waiting + hint; }))
            << sold << ": " << bannerText().toStdString();
    }
    // One of the refused ones taken back: the row says one, beside the three sales.
    runTask(queue->deletePendingEntity(QStringLiteral("retiro-2")));
    EXPECT_TRUE(waitUntil([&] {
        return bannerText() ==
               QStringLiteral("1 cambio no se subió (retiro de caja: El turno está cerrado) y 3 cambios pendientes") + hint;
    })) << bannerText().toStdString();
}
