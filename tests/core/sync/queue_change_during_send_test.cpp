// Queued work changed by the cashier while the drain is sending it, or settled by the back office
// meanwhile: nothing is undone or lost, a final refusal settles the record to the server's copy
// with a notice, and nothing waits for ever behind an entry that cannot go.
#include "core/sync/sale_drain_support.h"
#include "core/utils/business_day.h"
#include "core/utils/clock.h"
#include "core/sync/sync_stack.h"
#include "features/catalog/data/catalog_test_support.h"
#include "support/backoffice_rows.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using testsupport::runTask;

namespace {

// Whatever the test does while a request is on its way (sent, its answer not yet read).
using Meanwhile = std::function<QCoro::Task<>()>;

// Runs what the slot holds, once. The work is taken out of the slot first and kept in a variable
// of its own (not one declared in a condition, which GCC 12's coroutines mishandle).
QCoro::Task<> runOnce(Meanwhile &slot) {
    Meanwhile meanwhile = std::exchange(slot, nullptr);
    if (!meanwhile) co_return;
    co_await meanwhile();
}

class WithdrawalsSentSlowly : public CashOutflowRemoteSource {
public:
    using CashOutflowRemoteSource::CashOutflowRemoteSource;
    Meanwhile whileCreating;
    QCoro::Task<CashOutflow> create(CreateCashOutflowRequest request, RequestContext context) override {
        QCoro::Task<CashOutflow> sending = CashOutflowRemoteSource::create(std::move(request), std::move(context));
        co_await runOnce(whileCreating);
        co_return co_await std::move(sending);
    }
};

class DraftsSentSlowly : public DailySummaryRemoteSource {
public:
    using DailySummaryRemoteSource::DailySummaryRemoteSource;
    Meanwhile whileSaving;
    QCoro::Task<DailySummary> saveDraft(GenerateDailySummaryRequest request, RequestContext context) override {
        QCoro::Task<DailySummary> sending = DailySummaryRemoteSource::saveDraft(std::move(request), std::move(context));
        co_await runOnce(whileSaving);
        co_return co_await std::move(sending);
    }
};

// Another till acts on the sale just before this device's cancellation reaches the server.
class SalesWithAnotherTill : public SalesRemoteSource {
public:
    using SalesRemoteSource::SalesRemoteSource;
    Meanwhile beforeCancel;
    Meanwhile whileCreating;
    QCoro::Task<Sale> createSale(CreateSaleRequest request, RequestContext context) override {
        QCoro::Task<Sale> sending = SalesRemoteSource::createSale(std::move(request), std::move(context));
        co_await runOnce(whileCreating);
        co_return co_await std::move(sending);
    }
    QCoro::Task<Sale> cancelSale(QString id, RequestContext context, std::optional<QString> fromStatus) override {
        co_await runOnce(beforeCancel);
        co_return co_await SalesRemoteSource::cancelSale(std::move(id), std::move(context), std::move(fromStatus));
    }
};

class QueueChangeDuringSend : public ::testing::Test {
protected:
    testsupport::BackofficeServer backoffice;
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    testsupport::TenantDb tenant;
    std::shared_ptr<AppDatabase> db = tenant.db();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<WithdrawalsSentSlowly> withdrawals = std::make_shared<WithdrawalsSentSlowly>(signedIn.api);
    std::shared_ptr<DraftsSentSlowly> drafts = std::make_shared<DraftsSentSlowly>(signedIn.api);
    std::shared_ptr<SalesWithAnotherTill> salesRemote = std::make_shared<SalesWithAnotherTill>(signedIn.api);
    synctest::SyncStack stack{signedIn.api, db, connectivity,
                              synctest::SyncStackParts{.salesRemote = salesRemote,
                                                       .summaryRemote = drafts,
                                                       .outflowRemote = withdrawals}};
    QStringList notices;

    void SetUp() override {
        QObject::connect(stack.engine.get(), &SyncEngine::userNotice,
                         [this](const QString &notice) { notices.append(notice); });
    }

    std::optional<double> serverNumber(const std::string &sql) {
        return testsupport::serverNumber(backoffice.dbPath(), sql);
    }
    qint64 localCount(const QString &sql) {
        return runTask(db->run([sql](Db &d) { return d.scalar(sql).toLongLong(); }));
    }
    double expectedCash(const ShiftOpenResult &opened) {
        return runTask(stack.shifts->resolveLocalTurnover(opened.shift)).cashExpectation.value().expectedCash;
    }
    std::string shiftSql(const char *column, qint64 shift) {
        return "SELECT " + std::string(column) + " FROM shifts WHERE id = " + std::to_string(shift);
    }
};

TEST_F(QueueChangeDuringSend, AWithdrawalDeletedWhileItsCreationIsSentIsDeletedOnBothSides) {
    const ShiftOpenResult opened = runTask(stack.shifts->open(1, std::nullopt, 2000));
    ASSERT_FALSE(opened.tentative);
    const CashOutflow recorded = runTask(stack.outflows->create(synctest::withdrawalRequest(450)));
    ASSERT_EQ(expectedCash(opened), 1550);
    withdrawals->whileCreating = [this, recorded]() -> QCoro::Task<> { co_await stack.outflows->remove(recorded); };

    runTask(stack.engine->syncNow());
    // The creation went before the deletion: the row does not come back here.
    EXPECT_EQ(localCount(QStringLiteral("SELECT COUNT(*) FROM cash_outflows_cache WHERE pending_delete = 0")), 0);
    EXPECT_EQ(expectedCash(opened), 2000);

    // The deletion follows it to the server.
    runTask(stack.engine->syncNow());
    EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM cash_outflows WHERE amount = 450 AND deleted_at IS NULL"), 0.0);
    EXPECT_EQ(localCount(QStringLiteral("SELECT COUNT(*) FROM cash_outflows_cache")), 0);
    EXPECT_EQ(expectedCash(opened), 2000);
    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
}

// The server booked the creation but its answer never came back: the device cannot tell whether it
// is there, so a deletion made during that send, or after it, still follows it to the server, and
// no pull meanwhile brings the withdrawal back.
TEST_F(QueueChangeDuringSend, AWithdrawalDeletedAfterItsCreationsAnswerWasLostIsDeletedOnBothSides) {
    struct Case {
        const char *what;
        bool duringTheSend;
    };
    const std::vector<Case> cases = {{"deleted while its creation was sent", true},
                                     {"deleted offline after the lost answer", false}};
    const ShiftOpenResult opened = runTask(stack.shifts->open(1, std::nullopt, 2000));
    ASSERT_FALSE(opened.tentative);
    double amount = 440;
    for (const Case &c : cases) {
        amount += 10;
        const CashOutflow recorded = runTask(stack.outflows->create(synctest::withdrawalRequest(amount)));
        ASSERT_EQ(expectedCash(opened), 2000 - amount) << c.what;
        backoffice.server().addFault({"POST", "/cash-outflow", 0, "", 1, 0, true});
        if (c.duringTheSend)
            withdrawals->whileCreating = [this, recorded]() -> QCoro::Task<> { co_await stack.outflows->remove(recorded); };

        runTask(stack.engine->syncNow());
        ASSERT_EQ(serverNumber("SELECT COUNT(*) FROM cash_outflows WHERE deleted_at IS NULL AND amount = " +
                               std::to_string(int(amount))),
                  1.0)
            << c.what << ": the server booked the creation";
        if (!c.duringTheSend) {
            connectivity->setOnline(false);
            runTask(stack.outflows->remove(recorded));
            connectivity->setOnline(true);
        }
        EXPECT_EQ(expectedCash(opened), 2000) << c.what;
        // A pull before the deletion reached the server does not bring the withdrawal back.
        runTask(stack.outflows->loadForDay(businessday::todayAsDate(SystemClock()), QStringLiteral("1"), {}));
        EXPECT_EQ(localCount(QStringLiteral("SELECT COUNT(*) FROM cash_outflows_cache WHERE pending_delete = 0")), 0)
            << c.what;
        EXPECT_EQ(expectedCash(opened), 2000) << c.what;

        runTask(stack.engine->syncNow());
        runTask(stack.engine->syncNow());

        EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM cash_outflows WHERE deleted_at IS NULL AND amount = " +
                               std::to_string(int(amount))),
                  0.0)
            << c.what;
        runTask(stack.outflows->loadForDay(businessday::todayAsDate(SystemClock()), QStringLiteral("1"), {}));
        EXPECT_EQ(localCount(QStringLiteral("SELECT COUNT(*) FROM cash_outflows_cache")), 0) << c.what;
        EXPECT_EQ(expectedCash(opened), 2000) << c.what;
        EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0) << c.what;
    }
}

// Tried once without reaching the server, then deleted: sent again to learn whether the server has
// it, the creation is refused for what it holds, so the server keeps nothing and the deletion is
// done on both sides, without trying until it is given up.
TEST_F(QueueChangeDuringSend, AWithdrawalDeletedAfterAFailedSendAndThenRefusedIsGoneOnBothSides) {
    const ShiftOpenResult opened = runTask(stack.shifts->open(1, std::nullopt, 2000));
    ASSERT_FALSE(opened.tentative);
    const CashOutflow recorded = runTask(stack.outflows->create(synctest::withdrawalRequest(470)));
    backoffice.server().addFault({"POST", "/cash-outflow", 500, ""});
    runTask(stack.engine->syncNow());
    runTask(stack.outflows->remove(recorded));
    EXPECT_EQ(expectedCash(opened), 2000);
    backoffice.server().addFault({"POST", "/cash-outflow", 422, "El turno del retiro está cerrado."});

    runTask(stack.engine->syncNow());

    EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM cash_outflows WHERE amount = 470"), 0.0);
    EXPECT_EQ(localCount(QStringLiteral("SELECT COUNT(*) FROM cash_outflows_cache WHERE amount = 470")), 0);
    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
    EXPECT_EQ(expectedCash(opened), 2000);
}

TEST_F(QueueChangeDuringSend, ACountEnteredWhileItsDayDraftIsSentReachesTheServer) {
    connectivity->setOnline(false);
    GenerateDailySummaryRequest day;
    day.date = businessday::today(SystemClock()).toString(Qt::ISODate);
    day.locationId = QStringLiteral("1");
    day.openingCash = 0;
    day.actualCash = 75;
    const DailySummary draft = runTask(stack.summaries->generate(day));
    connectivity->setOnline(true);
    ConteoFisicoLine line;
    line.id = QStringLiteral("2");
    line.productId = QStringLiteral("2");
    line.expectedQuantity = 10;
    line.unitPrice = 5;
    const QHash<QString, double> counted{{QStringLiteral("2"), 7}};
    const QList<ConteoFisicoLine> lines{line};
    const QString offlineCount = QStringLiteral("__offline__");
    // A count of a draft made here waits in the draft's own queued request, online or not.
    drafts->whileSaving = [this, draft, counted, lines, offlineCount]() -> QCoro::Task<> {
        co_await stack.summaries->completePhysicalCount(offlineCount, counted, draft.id.value(), lines);
    };

    runTask(stack.engine->syncNow());
    runTask(stack.engine->syncNow());

    EXPECT_EQ(serverNumber("SELECT i.counted_quantity FROM physical_count_items i JOIN physical_counts c ON c.id = "
                           "i.count_id JOIN daily_summaries d ON d.id = c.daily_summary_id WHERE d.location_id = 1 AND "
                           "i.product_id = 2 ORDER BY i.id DESC LIMIT 1"),
              7.0);
    EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM daily_summaries WHERE location_id = 1 AND shift_id IS NULL AND date = '" +
                           day.date.toStdString() + "'"),
              1.0);
    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
    EXPECT_EQ(localCount(QStringLiteral("SELECT COUNT(*) FROM daily_summaries WHERE id LIKE 'local:%'")), 0);
}

// A sale's creation is its own entry; what the cashier does to the sale while it is on its way (a
// cancellation, the confirmation of an order) is queued after it and follows it, also when the
// creation's answer is lost (the server booked it, and the resent creation finds it there).
TEST_F(QueueChangeDuringSend, ASaleChangedWhileItsCreationIsSentKeepsTheChange) {
    struct Case {
        const char *what;
        bool paid;
        SaleStatus change;
        bool answerLost = false;
    };
    const std::vector<Case> cases = {{"paid sale cancelled", true, SaleStatus::cancelled},
                                     {"order confirmed", false, SaleStatus::confirmed},
                                     {"order cancelled", false, SaleStatus::cancelled},
                                     {"paid sale cancelled, the creation's answer lost", true, SaleStatus::cancelled, true},
                                     {"order confirmed, the creation's answer lost", false, SaleStatus::confirmed, true}};
    double total = 170;
    for (const Case &c : cases) {
        total += 5;
        connectivity->setOnline(false);
        CreateSaleRequest request = synctest::paidSaleRequest(total);
        if (!c.paid) request.payments.reset();
        const Sale local = runTask(stack.sales->createSale(request));
        connectivity->setOnline(true);
        salesRemote->whileCreating = [this, id = local.id, change = c.change]() -> QCoro::Task<> {
            if (change == SaleStatus::cancelled)
                co_await stack.sales->cancelSale(id);
            else
                co_await stack.sales->confirmSale(id);
        };
        if (c.answerLost) backoffice.server().addFault({"POST", "/sale-order", 0, "", 1, 0, true});

        runTask(stack.engine->syncNow());
        runTask(stack.engine->syncNow());
        runTask(stack.engine->syncNow());

        const Sale settled = runTask(stack.saleDao->getByLocalId(local.id)).value();
        EXPECT_EQ(settled.status, c.change) << c.what;
        EXPECT_TRUE(settled.isSynced) << c.what;
        EXPECT_EQ(serverNumber("SELECT status = '" + saleStatusName(c.change).toStdString() +
                               "' FROM sale_orders WHERE id = " + settled.id.toStdString()),
                  1.0)
            << c.what;
        EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM sale_orders WHERE total = " + std::to_string(int(total))), 1.0)
            << c.what;
        EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0) << c.what;
    }
}

TEST_F(QueueChangeDuringSend, ACancelNeverUndoesAConfirmationAnotherTillMadeMeanwhile) {
    // A draft (no payment) sent to the server, then cancelled here.
    CreateSaleRequest request = synctest::paidSaleRequest(150);
    request.payments.reset();
    const Sale local = runTask(stack.sales->createSale(request));
    runTask(stack.engine->syncNow());
    const Sale sent = runTask(stack.saleDao->getByLocalId(local.id)).value();
    ASSERT_TRUE(sent.isSynced);
    ASSERT_EQ(sent.status, SaleStatus::draft);
    runTask(stack.sales->cancelSale(sent.id));
    salesRemote->beforeCancel = [this, id = sent.id]() -> QCoro::Task<> {
        co_await salesRemote->SalesRemoteSource::confirmSale(id, RequestContext{});
    };

    runTask(stack.engine->syncNow());

    EXPECT_EQ(serverNumber("SELECT status = 'confirmed' FROM sale_orders WHERE id = " + sent.id.toStdString()), 1.0);
    const Sale settled = runTask(stack.saleDao->getById(sent.id)).value();
    EXPECT_EQ(settled.status, SaleStatus::confirmed);
    EXPECT_TRUE(settled.isSynced);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("no se canceló"))) << notices[0].toStdString();
    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
}

TEST_F(QueueChangeDuringSend, ARefusedWithdrawalDeletionIsRestoredAndHoldsNothingBehindIt) {
    const ShiftOpenResult opened = runTask(stack.shifts->open(1, std::nullopt, 2000));
    ASSERT_FALSE(opened.tentative);
    runTask(stack.outflows->create(synctest::withdrawalRequest(300)));
    runTask(stack.engine->syncNow());
    const QString serverId = QString::number(
        qint64(serverNumber("SELECT id FROM cash_outflows WHERE amount = 300 AND deleted_at IS NULL").value()));
    // The back office closes the shift with the withdrawal in it.
    ShiftCloseRequestBody body;
    body.actualPhysicalCash = 1700;
    runTask(std::make_shared<ShiftRemoteSource>(signedIn.api)->close(body, opened.shift.id));

    // Offline, this device deletes the withdrawal and closes the shift.
    connectivity->setOnline(false);
    CashOutflow synced;
    synced.id = serverId;
    synced.locationId = QStringLiteral("1");
    synced.amount = 300;
    synced.date = businessday::todayAsDate(SystemClock());
    runTask(stack.outflows->remove(synced));
    ASSERT_EQ(expectedCash(opened), 2000);
    runTask(stack.shifts->close(opened.shift.id, 1, std::nullopt, ShiftClosePendingExtras{}, {}, 2000, 2000, 0, 0, 0));
    connectivity->setOnline(true);
    // The close names what it waits for.
    const QList<BlockedSyncEntry> held = runTask(stack.engine->heldBackEntries());
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(held[0].entityType, QStringLiteral("shift_close"));
    EXPECT_TRUE(held[0].lastError.value_or(QString()).startsWith(QStringLiteral("Espera a las ventas")));

    runTask(stack.engine->syncNow());
    runTask(stack.engine->syncNow());

    // The server keeps it: so does the device, and says so.
    EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM cash_outflows WHERE amount = 300 AND deleted_at IS NULL"), 1.0);
    EXPECT_EQ(localCount(QStringLiteral("SELECT COUNT(*) FROM cash_outflows_cache WHERE pending_delete = 0 AND id = '") +
                         serverId + QStringLiteral("'")),
              1);
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_TRUE(notices[0].contains(QStringLiteral("turno cerrado"))) << notices[0].toStdString();
    // Nothing is left waiting behind it.
    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
    EXPECT_EQ(localCount(QStringLiteral("SELECT COUNT(*) FROM shifts WHERE pending_sync = 1")), 0);
}

TEST_F(QueueChangeDuringSend, ACancelledSaleThatNeverReachedTheServerIsSimplyGone) {
    const ShiftOpenResult opened = runTask(stack.shifts->open(1, std::nullopt, 2000));
    ASSERT_FALSE(opened.tentative);
    connectivity->setOnline(false);
    const Sale local = runTask(stack.sales->createSale(synctest::paidSaleRequest(1000000)));
    connectivity->setOnline(true);
    backoffice.server().addFault({"POST", "/sale-order", 400, R"({"message":"Stock insuficiente"})"});
    runTask(stack.engine->syncNow());
    ASSERT_EQ(runTask(stack.queue->getBlockedCount()), 1);

    connectivity->setOnline(false);
    runTask(stack.sales->cancelSale(local.id));
    EXPECT_EQ(expectedCash(opened), 2000);
    runTask(stack.shifts->close(opened.shift.id, 1, std::nullopt, ShiftClosePendingExtras{}, {}, 2000, 2000, 0, 0, 0));
    connectivity->setOnline(true);
    // The cancellation waits for the refused creation; the close waits for neither.
    const QList<BlockedSyncEntry> held = runTask(stack.engine->heldBackEntries());
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(held[0].lastError, QStringLiteral("Espera a que la venta llegue al servidor."));

    runTask(stack.engine->syncNow());
    runTask(stack.engine->retryBlockedQueueItems());
    runTask(stack.engine->syncNow());

    EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM sale_orders WHERE total = 1000000"), 0.0);
    EXPECT_EQ(serverNumber(shiftSql("status = 'closed'", opened.shift.id)), 1.0);
    EXPECT_EQ(serverNumber(shiftSql("difference", opened.shift.id)), 0.0);
    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
    const Sale gone = runTask(stack.saleDao->getByLocalId(local.id)).value();
    EXPECT_EQ(gone.status, SaleStatus::cancelled);
}

}  // namespace

namespace {

// The back office takes the product off sale after the till sold it offline: the money was taken at
// the counter, so the sale reaches the server as it was made, nothing waits and nothing is refused.
TEST_F(QueueChangeDuringSend, ASaleMadeBeforeTheProductWasTakenOffSaleReachesTheServerAsItWasMade) {
    const std::optional<double> salesBefore = serverNumber("SELECT COUNT(*) FROM sale_orders");
    connectivity->setOnline(false);
    const Sale local = runTask(stack.sales->createSale(synctest::paidSaleRequest(150)));
    testsupport::serverExec(backoffice.dbPath(), "UPDATE products SET is_for_sale = 0 WHERE id = 2");
    connectivity->setOnline(true);

    runTask(stack.engine->syncNow());

    EXPECT_TRUE(runTask(stack.queue->getBlockedEntries()).isEmpty());
    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
    EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM sale_orders"), salesBefore.value_or(0) + 1);
    EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM sale_orders WHERE status = 'confirmed' AND total = 150"), 1.0);
    EXPECT_TRUE(runTask(stack.saleDao->getByLocalId(local.id)).value().isSynced);
}

// Taken off sale before the till rang it up (its catalogue not yet pulled): the refusal is shown
// blocked with the server's reason and what the cashier can do, never tried until given up; a
// cancellation then lets the sale go without sending anything.
TEST_F(QueueChangeDuringSend, ASaleTheServerRefusesForABackOfficeChangeWaitsForTheCashierWithItsReason) {
    const std::optional<double> salesBefore = serverNumber("SELECT COUNT(*) FROM sale_orders");
    testsupport::serverExec(backoffice.dbPath(), "UPDATE products SET is_for_sale = 0 WHERE id = 2");
    connectivity->setOnline(false);
    const Sale local = runTask(stack.sales->createSale(synctest::paidSaleRequest(150)));
    connectivity->setOnline(true);

    runTask(stack.engine->syncNow());

    const QList<BlockedSyncEntry> blocked = runTask(stack.queue->getBlockedEntries());
    ASSERT_EQ(blocked.size(), 1);
    const QString reason = blocked[0].lastError.value_or(QString());
    EXPECT_TRUE(reason.contains(QStringLiteral("no está a la venta"))) << reason.toStdString();
    EXPECT_TRUE(reason.contains(QStringLiteral("cancélala"))) << reason.toStdString();

    runTask(stack.sales->cancelSale(local.id));
    runTask(stack.engine->syncNow());
    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
    EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM sale_orders"), salesBefore);
}

}  // namespace
