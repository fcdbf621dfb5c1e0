// The till's own figures between two drains: a sale or a withdrawal whose answer was lost is counted
// once when a pull brings the server's copy, a withdrawal deleted after its creation was sent is
// deleted on both sides, and deleting one withdrawal never hides another that looks alike.
#include "core/sync/sale_drain_support.h"
#include "core/sync/sync_stack.h"
#include "features/catalog/data/catalog_test_support.h"
#include "support/backoffice_rows.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// A back office that answers without the till's client reference, while `forget` is set.
class SalesPulledWithoutReference : public SalesRemoteSource {
public:
    using SalesRemoteSource::SalesRemoteSource;
    bool forget = false;
    QCoro::Task<PaginatedSales> getSales(QueryParams query, RequestContext context) override {
        PaginatedSales page = co_await SalesRemoteSource::getSales(std::move(query), std::move(context));
        if (forget)
            for (Sale &sale : page.items) sale.clientReference.reset();
        co_return page;
    }
};

class WithdrawalsListedWithoutReference : public CashOutflowRemoteSource {
public:
    using CashOutflowRemoteSource::CashOutflowRemoteSource;
    bool forget = false;
    QCoro::Task<QList<CashOutflow>> listByDate(QString date, std::optional<QString> locationId) override {
        QList<CashOutflow> listed = co_await CashOutflowRemoteSource::listByDate(std::move(date), std::move(locationId));
        if (forget)
            for (CashOutflow &outflow : listed) outflow.clientReference.reset();
        co_return listed;
    }
};

class CountedOnce : public ::testing::Test {
protected:
    testsupport::BackofficeServer backoffice;
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    testsupport::TenantDb tenant;
    std::shared_ptr<AppDatabase> db = tenant.db();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<SalesPulledWithoutReference> salesRemote =
        std::make_shared<SalesPulledWithoutReference>(signedIn.api);
    std::shared_ptr<WithdrawalsListedWithoutReference> withdrawals =
        std::make_shared<WithdrawalsListedWithoutReference>(signedIn.api);
    synctest::SyncStack stack{signedIn.api, db, connectivity,
                              synctest::SyncStackParts{.salesRemote = salesRemote, .outflowRemote = withdrawals}};

    std::optional<double> serverNumber(const std::string &sql) {
        return testsupport::serverNumber(backoffice.dbPath(), sql);
    }
    qint64 localCount(const QString &sql) {
        return runTask(db->run([sql](Db &d) { return d.scalar(sql).toLongLong(); }));
    }
    ShiftCashExpectation figures(const ShiftOpenResult &opened) {
        return runTask(stack.shifts->resolveLocalTurnover(opened.shift)).cashExpectation.value();
    }
    QList<CashOutflow> listed() {
        return runTask(stack.outflows->loadForDay(QDateTime::currentDateTime(), QStringLiteral("1"), {}));
    }
    void loseTheNextAnswerTo(const char *path) {
        backoffice.server().addFault({"POST", path, 0, "", 1, 0, true});
    }
};

TEST_F(CountedOnce, ASaleWhoseAnswerWasLostIsCountedOnceAfterThePull) {
    struct Case {
        const char *what;
        bool serverAnswersTheReference;
        double price;
    };
    const std::vector<Case> cases = {{"the server answers the till's reference", true, 150},
                                     {"a back office that does not answer it", false, 160}};
    const ShiftOpenResult opened = runTask(stack.shifts->open(1, std::nullopt, 1000));
    ASSERT_FALSE(opened.tentative);
    double drawer = 1000;
    for (const Case &c : cases) {
        salesRemote->forget = !c.serverAnswersTheReference;
        const Sale local = runTask(stack.sales->createSale(synctest::paidSaleRequest(c.price)));
        loseTheNextAnswerTo("/sale-order");
        runTask(stack.engine->syncNow());
        ASSERT_EQ(serverNumber("SELECT COUNT(*) FROM sale_orders WHERE total = " + std::to_string(int(c.price))), 1.0)
            << c.what << ": the server booked it";
        drawer += c.price;

        // The pull that follows every sale.
        runTask(stack.sales->syncRecentSalesToLocal());
        if (c.serverAnswersTheReference) {
            EXPECT_EQ(figures(opened).expectedCash, drawer) << c.what;
            EXPECT_EQ(figures(opened).totalSales, drawer - 1000) << c.what;
            EXPECT_EQ(localCount(QStringLiteral("SELECT COUNT(*) FROM sales WHERE total = %1").arg(c.price)), 1)
                << c.what << ": listed once";
            // The id the till knew it by still finds it: a cancellation made with it reaches the sale.
            const std::optional<Sale> found = runTask(stack.saleDao->getByLocalId(local.id));
            ASSERT_TRUE(found) << c.what;
            EXPECT_TRUE(found->isSynced) << c.what;
            EXPECT_NE(found->id, local.id) << c.what;
        }

        runTask(stack.engine->syncNow());
        EXPECT_EQ(figures(opened).expectedCash, drawer) << c.what;
        EXPECT_EQ(localCount(QStringLiteral("SELECT COUNT(*) FROM sales WHERE total = %1").arg(c.price)), 1) << c.what;
        EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM sale_orders WHERE total = " + std::to_string(int(c.price))), 1.0)
            << c.what;
        EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0) << c.what;
    }
}

TEST_F(CountedOnce, AWithdrawalWhoseAnswerWasLostIsCountedOnceAfterTheListsPull) {
    struct Case {
        const char *what;
        bool serverAnswersTheReference;
        double amount;
    };
    const std::vector<Case> cases = {{"the server answers the till's reference", true, 300},
                                     {"a back office that does not answer it", false, 200}};
    const ShiftOpenResult opened = runTask(stack.shifts->open(1, std::nullopt, 2000));
    ASSERT_FALSE(opened.tentative);
    double drawer = 2000;
    for (const Case &c : cases) {
        withdrawals->forget = !c.serverAnswersTheReference;
        runTask(stack.outflows->create(synctest::withdrawalRequest(c.amount)));
        loseTheNextAnswerTo("/cash-outflow");
        runTask(stack.engine->syncNow());
        ASSERT_EQ(serverNumber("SELECT COUNT(*) FROM cash_outflows WHERE amount = " + std::to_string(int(c.amount))), 1.0)
            << c.what << ": the server booked it";
        drawer -= c.amount;

        const qsizetype rows = listed().size();
        if (c.serverAnswersTheReference) {
            EXPECT_EQ(rows, 1) << c.what;
            EXPECT_EQ(figures(opened).totalOutflows, 2000 - drawer) << c.what;
            EXPECT_EQ(figures(opened).expectedCash, drawer) << c.what;
        }

        runTask(stack.engine->syncNow());
        EXPECT_EQ(listed().size(), rows + (c.serverAnswersTheReference ? 0 : -1)) << c.what;
        EXPECT_EQ(figures(opened).expectedCash, drawer) << c.what;
        EXPECT_EQ(localCount(QStringLiteral("SELECT COUNT(*) FROM cash_outflows_cache WHERE id LIKE 'local%'")), 0)
            << c.what;
        EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0) << c.what;
    }
}

// The list still shows the withdrawal under the id it was recorded with when the drain has already
// sent it: deleting it there deletes the server's copy, here and on the server.
TEST_F(CountedOnce, AWithdrawalDeletedByItsLocalIdAfterItWasSentIsDeletedOnBothSides) {
    const ShiftOpenResult opened = runTask(stack.shifts->open(1, std::nullopt, 2000));
    ASSERT_FALSE(opened.tentative);
    const CashOutflow shown = runTask(stack.outflows->create(synctest::withdrawalRequest(300)));
    runTask(stack.engine->syncNow());
    ASSERT_EQ(localCount(QStringLiteral("SELECT COUNT(*) FROM cash_outflows_cache WHERE id LIKE 'local%'")), 0)
        << "re-keyed by the drain";

    runTask(stack.outflows->remove(shown));
    EXPECT_EQ(figures(opened).expectedCash, 2000);
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 1);
    runTask(stack.outflows->remove(shown));
    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 1) << "one deletion per withdrawal";

    runTask(stack.engine->syncNow());
    EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM cash_outflows WHERE amount = 300 AND deleted_at IS NULL"), 0.0);
    EXPECT_EQ(localCount(QStringLiteral("SELECT COUNT(*) FROM cash_outflows_cache")), 0);
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_EQ(figures(opened).expectedCash, 2000);
    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
}

// A withdrawal deleted while its creation may be on the server hides only the server's copy of
// itself, found by the reference the till sent, never another withdrawal of the same day, store and
// amount: online, offline, and across drains.
TEST_F(CountedOnce, DeletingAWithdrawalNeverHidesAnotherThatLooksAlike) {
    const ShiftOpenResult opened = runTask(stack.shifts->open(1, std::nullopt, 2000));
    ASSERT_FALSE(opened.tentative);
    runTask(stack.outflows->create(synctest::withdrawalRequest(517)));
    runTask(stack.engine->syncNow());
    ASSERT_EQ(figures(opened).expectedCash, 1483);

    // A new one of the same amount, refused before the server booked it; the cashier deletes it.
    const CashOutflow second = runTask(stack.outflows->create(synctest::withdrawalRequest(517)));
    backoffice.server().addFault({"POST", "/cash-outflow", 503, R"({"message":"no disponible"})"});
    runTask(stack.engine->syncNow());
    runTask(stack.outflows->remove(second));
    const auto expectOneLeft = [&](const char *when) {
        EXPECT_EQ(listed().size(), 1) << when;
        EXPECT_EQ(figures(opened).totalOutflows, 517) << when;
        EXPECT_EQ(figures(opened).expectedCash, 1483) << when;
    };
    expectOneLeft("online, after the list's pull");
    connectivity->setOnline(false);
    expectOneLeft("offline");
    connectivity->setOnline(true);
    runTask(stack.engine->syncNow());
    runTask(stack.engine->syncNow());
    connectivity->setOnline(false);
    expectOneLeft("offline, after the drains");
    connectivity->setOnline(true);
    expectOneLeft("online, after the drains");
    EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM cash_outflows WHERE amount = 517 AND deleted_at IS NULL"), 1.0);
    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
}

// Tapped twice, the first answer lost: the cashier deletes the first one, whose server copy the
// list's pull then brings; the other withdrawal of the same amount stays counted.
TEST_F(CountedOnce, ADoubleTapWhoseFirstAnswerWasLostLeavesTheOtherCounted) {
    const ShiftOpenResult opened = runTask(stack.shifts->open(1, std::nullopt, 2000));
    ASSERT_FALSE(opened.tentative);
    const CashOutflow first = runTask(stack.outflows->create(synctest::withdrawalRequest(517)));
    runTask(stack.outflows->create(synctest::withdrawalRequest(517)));
    loseTheNextAnswerTo("/cash-outflow");
    runTask(stack.engine->syncNow());
    ASSERT_EQ(serverNumber("SELECT COUNT(*) FROM cash_outflows WHERE amount = 517"), 2.0);
    runTask(stack.outflows->remove(first));
    EXPECT_EQ(figures(opened).expectedCash, 1483);
    EXPECT_EQ(listed().size(), 1);
    EXPECT_EQ(figures(opened).expectedCash, 1483) << "after the list's pull";

    runTask(stack.engine->syncNow());
    runTask(stack.engine->syncNow());
    EXPECT_EQ(listed().size(), 1);
    EXPECT_EQ(figures(opened).expectedCash, 1483);
    EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM cash_outflows WHERE amount = 517 AND deleted_at IS NULL"), 1.0);
    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
}

}  // namespace
