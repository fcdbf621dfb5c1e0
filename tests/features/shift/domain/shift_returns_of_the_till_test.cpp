// Which returns a shift's expected cash counts: the ones this till made while the shift was open
// (before and after they reach the server), never a return another till made where no shift was
// open, which the server keeps without a shift and a pull brings here.
#include "core/sync/sale_drain_support.h"
#include "core/sync/sync_stack.h"
#include "features/catalog/data/catalog_test_support.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

class ServerShiftReturnsOfTheTill : public ::testing::Test {
protected:
    testsupport::BackofficeServer backoffice;
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    testsupport::TenantDb tenant;
    std::shared_ptr<AppDatabase> db = tenant.db();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    synctest::SyncStack stack{signedIn.api, std::make_shared<synctest::RunAuth>(), db, connectivity,
                              std::make_shared<SystemClock>()};

    QVariant shiftOfReturn(const QString &id) {
        return tenant.sql([id](Db &d) {
            return d.scalar(QStringLiteral("SELECT shift_id FROM sale_returns_summary_cache WHERE id = ?"), {id});
        });
    }
};

TEST_F(ServerShiftReturnsOfTheTill, OwnReturnKeepsItsShiftAndAnotherTillsShiftlessReturnStaysOut) {
    const ShiftOpenResult opened = runTask(stack.shifts->open(1, std::nullopt, 2000));
    ASSERT_FALSE(opened.tentative);
    const Sale local = runTask(stack.sales->createSale(synctest::paidSaleRequest(450)));
    runTask(stack.engine->syncNow());
    runTask(stack.sales->syncRecentSalesToLocal(1, 50));
    const Sale sent = runTask(stack.saleDao->getByLocalId(local.id)).value();
    ASSERT_TRUE(sent.isSynced);

    // This till's return of the sale, sent at once.
    const SaleReturnDetail pending = runTask(stack.returns->createReturn(synctest::returnOfFirstLine(sent)));
    EXPECT_EQ(shiftOfReturn(pending.id).toString(), opened.localId);
    runTask(stack.engine->syncNow());
    const QList<SaleReturnSummary> ofSale = runTask(SaleReturnCacheDao(db).listBySaleOrder(sent.id));
    ASSERT_EQ(ofSale.size(), 1);
    const QString ownId = ofSale[0].id;
    ASSERT_FALSE(ownId.startsWith(QLatin1String("local_"))) << "sent";
    EXPECT_EQ(shiftOfReturn(ownId).toString(), opened.localId) << "kept through the server's id";

    // Another till's return of 300 of a sale of this store, made after the opening where no shift
    // was open: the server keeps it without a shift, and a pull brings it here so.
    SaleReturnSummary pulled;
    pulled.id = QStringLiteral("9300");
    pulled.saleOrderId = sent.id;
    pulled.status = QStringLiteral("Completed");
    pulled.totalAmount = 300;
    pulled.createdAt = QDateTime::currentDateTimeUtc();
    runTask(SaleReturnCacheDao(db).upsertSummary(pulled));

    const ShiftCashExpectation figures =
        runTask(stack.shifts->resolveLocalTurnover(opened.shift)).cashExpectation.value();
    EXPECT_EQ(figures.totalReturns, 450);
    EXPECT_EQ(figures.expectedCash, 2000) << "2000 + 450 sold - 450 returned here";
    EXPECT_TRUE(shiftOfReturn(QStringLiteral("9300")).isNull());
    EXPECT_EQ(shiftOfReturn(ownId).toString(), opened.localId);
}

}  // namespace
