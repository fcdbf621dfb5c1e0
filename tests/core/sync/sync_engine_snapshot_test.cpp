// A drain reads its entries once, at its start, and then sends them one after another, for as long
// as the server takes. Whatever the device does with an entry meanwhile (a till withdrawal cancelled
// before it was sent deletes its entry) must hold when the drain reaches it.
#include "core/sync/sale_drain_support.h"
#include "core/utils/business_day.h"
#include "core/utils/clock.h"

#include "core/database/daos/cash_outflow_cache_dao.h"
#include "features/catalog/data/catalog_test_support.h"
#include "support/backoffice_rows.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <QJsonObject>
#include <QUuid>
#include <gtest/gtest.h>

#include <functional>
#include <utility>

using testsupport::runTask;

namespace {

// The real sale calls; `beforeCreate` runs once, as the first create is about to be sent.
class SnapshotHookSalesRemote : public SalesRemoteSource {
public:
    using SalesRemoteSource::SalesRemoteSource;
    std::function<QCoro::Task<>()> beforeCreate;

    QCoro::Task<Sale> createSale(CreateSaleRequest request, RequestContext context = {}) override {
        if (auto hook = std::exchange(beforeCreate, nullptr)) co_await hook();
        co_return co_await SalesRemoteSource::createSale(std::move(request), std::move(context));
    }
};

class ServerDrainSnapshot : public ::testing::Test {
protected:
    testsupport::BackofficeServer backoffice;
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    testsupport::TenantDb tenant;
    std::shared_ptr<AppDatabase> db = tenant.db();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<SnapshotHookSalesRemote> salesRemote = std::make_shared<SnapshotHookSalesRemote>(signedIn.api);
    synctest::SyncStack stack{signedIn.api, db, connectivity, synctest::SyncStackParts{.salesRemote = salesRemote}};

    std::optional<double> serverNumber(const std::string &sql) {
        return testsupport::serverNumber(backoffice.dbPath(), sql);
    }
    int localRows(const QString &sql) {
        return runTask(db->run([sql](Db &d) { return int(d.scalar(sql).toLongLong()); }));
    }
};

// The cashier takes back a withdrawal of 50 while the drain that read it is still sending the sale
// queued before it: the withdrawal never reaches the server and does not come back on the device.
TEST_F(ServerDrainSnapshot, AWithdrawalCancelledWhileTheDrainSendsEarlierWorkIsNeverSent) {
    ASSERT_FALSE(runTask(stack.shifts->open(1, std::nullopt, 2000)).tentative);
    runTask(stack.sales->createSale(synctest::paidSaleRequest(100)));
    const CashOutflow local = runTask(stack.outflows->create(synctest::withdrawalRequest(50)));
    ASSERT_TRUE(local.id.startsWith(QStringLiteral("local_")));

    salesRemote->beforeCreate = [this, local]() -> QCoro::Task<> { co_await stack.outflows->remove(local); };
    runTask(stack.engine->syncNow());

    EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM sale_orders WHERE total = 100"), 1.0);
    EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM cash_outflows WHERE amount = 50"), 0.0);
    EXPECT_EQ(localRows(QStringLiteral("SELECT COUNT(*) FROM cash_outflows_cache WHERE amount = 50")), 0);
    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
}

// A day's reconciliation draft rewritten on the device while the drain that read it sends earlier
// work: what reaches the server is the draft as it stands now, not the copy the drain first read.
TEST_F(ServerDrainSnapshot, AReconciliationDraftRewrittenWhileTheDrainRunsIsSentAsItStandsNow) {
    runTask(stack.sales->createSale(synctest::paidSaleRequest(100)));
    const QString draftId = QStringLiteral("local:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString date = businessday::today(SystemClock()).toString(Qt::ISODate);
    const auto draftCounting = [draftId, date](double actualCash) {
        return QJsonObject{{QStringLiteral("localSummaryId"), draftId},
                           {QStringLiteral("generate"), QJsonObject{{QStringLiteral("date"), date},
                                                                    {QStringLiteral("openingCash"), 100},
                                                                    {QStringLiteral("actualCash"), actualCash},
                                                                    {QStringLiteral("locationId"), QStringLiteral("1")}}}};
    };
    runTask(stack.queue->enqueue(draftId, QStringLiteral("daily_summary"), SyncOperation::create, draftCounting(300)));

    salesRemote->beforeCreate = [this, draftId, draftCounting]() -> QCoro::Task<> {
        co_await stack.queue->updatePendingPayload(draftId, draftCounting(345));
    };
    runTask(stack.engine->syncNow());

    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
    EXPECT_EQ(serverNumber("SELECT actual_cash FROM daily_summaries WHERE location_id = 1 AND date = '" +
                           date.toStdString() + "' ORDER BY id DESC LIMIT 1"),
              345.0);
}

// The server took a withdrawal and a return and the device stored them under their server ids,
// but the entries could not be marked done (a full disk here; a crash or a sign-out at that moment
// leaves the same). Their replay is answered from the server's key records: both still belong to
// the shift they were recorded in, so the shift's figures keep them.
TEST_F(ServerDrainSnapshot, AWithdrawalAndAReturnSentAgainAfterTheirMarkFailedKeepTheirShift) {
    const ShiftOpenResult opened = runTask(stack.shifts->open(1, std::nullopt, 2000));
    ASSERT_FALSE(opened.tentative);
    const Sale local = runTask(stack.sales->createSale(synctest::paidSaleRequest(150)));
    runTask(stack.engine->syncNow());
    runTask(stack.sales->syncRecentSalesToLocal(1, 50));
    const Sale sent = runTask(stack.saleDao->getByLocalId(local.id)).value();

    runTask(stack.outflows->create(synctest::withdrawalRequest(40)));
    runTask(stack.returns->createReturn(synctest::returnOfFirstLine(sent)));

    const auto exec = [this](const QString &sql) { runTask(db->run([sql](Db &d) { d.exec(sql); })); };
    exec(QStringLiteral("CREATE TRIGGER snapshot_full_disk BEFORE UPDATE OF is_completed ON sync_queue "
                        "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));
    runTask(stack.engine->syncNow());
    exec(QStringLiteral("DROP TRIGGER snapshot_full_disk"));
    ASSERT_EQ(runTask(stack.queue->getPendingCount()), 2);
    const std::optional<double> returnsOnServer = serverNumber("SELECT COUNT(*) FROM sale_returns");
    runTask(stack.engine->syncNow());

    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
    EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM cash_outflows WHERE amount = 40"), 1.0);
    EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM sale_returns"), returnsOnServer);
    const QString shift = opened.localId;
    EXPECT_EQ(localRows(QStringLiteral("SELECT COUNT(*) FROM cash_outflows_cache WHERE amount = 40 AND shift_id = '%1'")
                            .arg(shift)),
              1);
    EXPECT_EQ(localRows(QStringLiteral("SELECT COUNT(*) FROM sale_returns_summary_cache WHERE shift_id = '%1'").arg(shift)),
              1);
}

}  // namespace
