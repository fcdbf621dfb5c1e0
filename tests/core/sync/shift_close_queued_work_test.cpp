// Closing a shift online with work of that shift still queued (a till withdrawal and a return
// recorded on this device and not yet sent): the server must close the shift with that work
// inside it, so the cash the close counts here and the server's figures agree and every record
// keeps its shift. The work goes first; when it cannot, the closing is queued behind it.
#include "core/api/idempotency_interceptor.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/utils/business_day.h"
#include "core/utils/clock.h"
#include "core/sync/sale_drain_support.h"
#include "core/sync/sync_stack.h"
#include "core/sync/sync_session/sync_session_service.h"
#include "features/catalog/data/catalog_test_support.h"
#include "support/backoffice_rows.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>

using testsupport::runTask;

namespace {

class ServerOnlineShiftClose : public ::testing::Test {
protected:
    testsupport::BackofficeServer backoffice;
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    testsupport::TenantDb tenant;
    std::shared_ptr<AppDatabase> db = tenant.db();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    synctest::SyncStack stack{signedIn.api, std::make_shared<synctest::RunAuth>(), db, connectivity,
                              std::make_shared<SystemClock>()};

    void SetUp() override {
        stack.shifts->setQueuedWorkSender([this] { return stack.engine->syncNow(); });
    }

    // One figure of the server's own database.
    std::optional<double> serverNumber(const std::string &sql) {
        return testsupport::serverNumber(backoffice.dbPath(), sql);
    }

    // Opening cash 2000, a cash sale of 150 sent to the server, then, recorded here and not yet
    // sent, a till withdrawal of 1000 and the return of that sale.
    ShiftOpenResult arrangeShiftWithQueuedWork() {
        const ShiftOpenResult opened = runTask(stack.shifts->open(1, std::nullopt, 2000));
        EXPECT_FALSE(opened.tentative);
        const Sale local = runTask(stack.sales->createSale(synctest::paidSaleRequest(150)));
        runTask(stack.engine->syncNow());
        // The server's copy pulled back, as a sync run does: the return names the server's line ids.
        runTask(stack.sales->syncRecentSalesToLocal(1, 50));
        const Sale sent = runTask(stack.saleDao->getByLocalId(local.id)).value();
        EXPECT_TRUE(sent.isSynced);

        runTask(stack.outflows->create(synctest::withdrawalRequest(1000)));
        runTask(stack.returns->createReturn(synctest::returnOfFirstLine(sent)));
        return opened;
    }

    // The figures the close wizard shows, from the local store.
    ShiftCashExpectation wizardFigures(const ShiftOpenResult &opened) {
        return runTask(stack.shifts->resolveLocalTurnover(opened.shift)).cashExpectation.value();
    }

    Shift closeCounting(const ShiftOpenResult &opened, const ShiftCashExpectation &figures) {
        return runTask(stack.shifts->close(opened.shift.id, 1, std::nullopt, ShiftClosePendingExtras{}, {},
                                           figures.expectedCash, figures.expectedCash, figures.totalOutflows,
                                           figures.totalReturns, figures.totalSales));
    }

    // A sale of the shift that the server refused for want of stock: blocked here until the
    // cashier acts on it.
    Sale sellBlocked(double amount) {
        connectivity->setOnline(false);
        const Sale sale = runTask(stack.sales->createSale(synctest::paidSaleRequest(amount)));
        connectivity->setOnline(true);
        backoffice.server().addFault({"POST", "/sale-order", 400, R"({"message":"Stock insuficiente"})"});
        runTask(stack.engine->syncNow());
        return sale;
    }
    // The units of the sold product (product 2) store 1 holds on this till.
    double stockHere() {
        return tenant.sql([](Db &d) {
            return InventoryItemDao::getStockForProductAtLocationIn(d, QStringLiteral("1"), QStringLiteral("2"));
        });
    }

    std::string shiftSql(const char *column, qint64 shift) {
        return "SELECT " + std::string(column) + " FROM shifts WHERE id = " + std::to_string(shift);
    }
    // The server's shift once closed: its difference, and whether both records are inside it.
    void expectServerAgrees(qint64 shift) {
        const std::string id = std::to_string(shift);
        EXPECT_EQ(serverNumber(shiftSql("status = 'closed'", shift)), 1.0);
        EXPECT_EQ(serverNumber(shiftSql("expected_cash", shift)), 1000.0);
        EXPECT_EQ(serverNumber(shiftSql("difference", shift)), 0.0);
        EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM cash_outflows WHERE amount = 1000 AND shift_id = " + id), 1.0);
        EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM sale_returns WHERE shift_id = " + id), 1.0);
    }
};

TEST_F(ServerOnlineShiftClose, TheShiftsQueuedWorkGoesFirstAndTheServerCountsItInside) {
    const ShiftOpenResult opened = arrangeShiftWithQueuedWork();
    const ShiftCashExpectation figures = wizardFigures(opened);
    ASSERT_EQ(figures.expectedCash, 1000);

    const Shift closed = closeCounting(opened, figures);

    EXPECT_EQ(closed.status, ShiftStatus::closed);
    EXPECT_FALSE(runTask(stack.shifts->isLocalShiftTentative(1)));
    expectServerAgrees(opened.shift.id);
    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
}

TEST_F(ServerOnlineShiftClose, WhenTheWorkCannotGoNowTheClosingIsQueuedBehindIt) {
    const ShiftOpenResult opened = arrangeShiftWithQueuedWork();
    const ShiftCashExpectation figures = wizardFigures(opened);
    // The withdrawal is refused for now.
    backoffice.server().addFault({"POST", "/cash-outflow", 500, R"({"message":"Error interno"})"});

    const Shift closed = closeCounting(opened, figures);

    // Closed here, not yet on the server: its closing waits in the queue behind the withdrawal.
    EXPECT_EQ(closed.status, ShiftStatus::closed);
    EXPECT_EQ(serverNumber(shiftSql("status = 'open'", opened.shift.id)), 1.0);
    EXPECT_EQ(runTask(stack.queue->getPendingCount()), 2);

    runTask(stack.engine->syncNow());
    expectServerAgrees(opened.shift.id);
    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
}

// The server refused the sale for good (no stock): asking again cannot change that, so the close
// does not wait for it. It goes in the same drain; the sale stays blocked, named, for the cashier.
TEST_F(ServerOnlineShiftClose, ASaleRefusedForGoodNeverHoldsItsShiftsClose) {
    const ShiftOpenResult opened = runTask(stack.shifts->open(1, std::nullopt, 2000));
    sellBlocked(420);
    const QList<ShiftUnsentRecord> unsent = runTask(stack.shifts->unsentRecordsOfShift(opened.localId));
    ASSERT_EQ(unsent.size(), 1);
    EXPECT_EQ(unsent[0].entityType, QStringLiteral("sale"));
    EXPECT_TRUE(unsent[0].blocked);
    EXPECT_EQ(unsent[0].amount, 420);
    EXPECT_TRUE(unsent[0].lastError.value_or(QString()).contains(QStringLiteral("Stock insuficiente")));

    const ShiftCashExpectation figures = wizardFigures(opened);
    ASSERT_EQ(figures.expectedCash, 2420);
    EXPECT_EQ(closeCounting(opened, figures).status, ShiftStatus::closed);
    runTask(stack.engine->syncNow());

    EXPECT_EQ(serverNumber(shiftSql("status = 'closed'", opened.shift.id)), 1.0);
    EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM sale_orders WHERE total = 420"), 0.0);
    EXPECT_TRUE(runTask(stack.engine->heldBackEntries()).isEmpty());
    const QList<BlockedSyncEntry> blocked = runTask(stack.queue->getBlockedEntries());
    ASSERT_EQ(blocked.size(), 1);
    EXPECT_EQ(blocked.first().entityType, QStringLiteral("sale"));
    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 1);
}

// A sale the server refused for good leaves the till by either way out: discarded from the sync
// list, or cancelled here as before. Either way it stops counting in its shift's expected cash, its
// unit goes back on the stock, nothing of it waits, and the shift closes on the server without it.
TEST_F(ServerOnlineShiftClose, ASaleRefusedForGoodIsDiscardedOrCancelledHereAndGivesBackItsEffect) {
    runTask(stack.catalog->syncAll());
    runTask(stack.inventory->syncFullInventoryToLocal(std::nullopt));
    for (const bool discard : {true, false}) {
        SCOPED_TRACE(discard ? "discarded" : "cancelled here");
        const ShiftOpenResult opened = runTask(stack.shifts->open(1, std::nullopt, 2000));
        const double stockBefore = stockHere();
        const Sale sale = sellBlocked(420);
        ASSERT_EQ(stockHere(), stockBefore - 1);
        ASSERT_EQ(wizardFigures(opened).expectedCash, 2420);

        const QList<RefusedSyncEntry> refused = runTask(stack.engine->refusedEntries());
        ASSERT_EQ(refused.size(), 1);
        EXPECT_EQ(refused.first().entityType, QStringLiteral("sale"));
        EXPECT_EQ(refused.first().amount, 420);
        EXPECT_TRUE(refused.first().loss.contains(QStringLiteral("420,00")) &&
                    refused.first().loss.contains(QStringLiteral("stock")))
            << refused.first().loss.toStdString();
        if (discard) {
            runTask(stack.engine->discardRefusedEntry(refused.first().entryId));
            EXPECT_FALSE(runTask(stack.saleDao->getByLocalId(sale.id)).has_value());
            EXPECT_THROW(runTask(stack.engine->discardRefusedEntry(refused.first().entryId)), std::runtime_error);
        } else {
            runTask(stack.sales->cancelSale(sale.id));
            runTask(stack.engine->syncNow());
        }

        EXPECT_EQ(stockHere(), stockBefore);
        const ShiftCashExpectation figures = wizardFigures(opened);
        EXPECT_EQ(figures.expectedCash, 2000);
        EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
        EXPECT_EQ(closeCounting(opened, figures).status, ShiftStatus::closed);
        runTask(stack.engine->syncNow());
        EXPECT_EQ(serverNumber(shiftSql("status = 'closed'", opened.shift.id)), 1.0);
        EXPECT_EQ(serverNumber(shiftSql("difference", opened.shift.id)), 0.0);
        EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM sale_orders WHERE total = 420"), 0.0);
        EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
    }
}

// A withdrawal of a day the server has closed is refused for good: blocked at once with the
// server's reason, not retried; deleted by the cashier, its creation refused again is dropped.
TEST_F(ServerOnlineShiftClose, AWithdrawalOfAClosedDayIsBlockedAtOnceAndDroppedWhenDeleted) {
    connectivity->setOnline(false);
    const CashOutflow made = runTask(stack.outflows->create(synctest::withdrawalRequest(35)));
    connectivity->setOnline(true);
    backoffice.server().addFault({"POST", "/cash-outflow", 409,
                                  R"({"message":"El día ya está cerrado en esta tienda: no se pueden registrar retiros."})",
                                  2});

    runTask(stack.engine->syncNow());

    const QList<BlockedSyncEntry> blocked = runTask(stack.queue->getBlockedEntries());
    ASSERT_EQ(blocked.size(), 1);
    EXPECT_TRUE(blocked.first().lastError.value_or(QString()).contains(QStringLiteral("El día ya está cerrado")));
    EXPECT_EQ(runTask(stack.queue->getFailedCount()), 0);
    EXPECT_TRUE(stack.engine->lastSync().has_value()) << "everything else was sent";

    runTask(stack.outflows->remove(made));
    runTask(stack.engine->syncNow());

    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
    EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM cash_outflows WHERE amount = 35"), 0.0);
    EXPECT_EQ(tenant.sql([](Db &d) {
                  return d.scalar(QStringLiteral("SELECT COUNT(*) FROM cash_outflows_cache WHERE amount = 35")).toInt();
              }),
              0);
}

TEST_F(ServerOnlineShiftClose, ACloseChosenAheadOfItsBlockedSaleGoesAtOnce) {
    const ShiftOpenResult opened = runTask(stack.shifts->open(1, std::nullopt, 2000));
    sellBlocked(420);
    ShiftClosePendingExtras extras;
    extras.aheadOfUnsentWork = true;
    const Shift closed =
        runTask(stack.shifts->close(opened.shift.id, 1, std::nullopt, extras, {}, 2000, 2000, 0, 0, 0));

    EXPECT_EQ(closed.status, ShiftStatus::closed);
    EXPECT_EQ(serverNumber(shiftSql("status = 'closed'", opened.shift.id)), 1.0);
    EXPECT_EQ(serverNumber(shiftSql("difference", opened.shift.id)), 0.0);
    EXPECT_EQ(runTask(stack.shifts->unsentRecordsOfShift(opened.localId)).size(), 1);
}

// A close held behind a sale of its shift that is blocked or given up waits for the cashier, not
// for the connection: the guided run does not stop at its push (so prices, stock and shifts are
// still pulled), it ends partial naming the sale and the held close, and never blames the
// connection.
TEST_F(ServerOnlineShiftClose, ACloseHeldBehindAStuckSaleLetsTheGuidedRunPullAndSaysWhy) {
    const ShiftOpenResult opened = runTask(stack.shifts->open(1, std::nullopt, 2000));
    connectivity->setOnline(false);
    runTask(stack.sales->createSale(synctest::paidSaleRequest(420)));
    connectivity->setOnline(true);
    backoffice.server().addFault({"POST", "/sale-order", 503, R"({"message":"Stock insuficiente"})",
                                  SyncQueueDao::kMaxAttempts * 3});
    for (int i = 0; i < SyncQueueDao::kMaxAttempts; ++i) runTask(stack.engine->syncNow());
    ASSERT_EQ(runTask(stack.queue->getFailedCount()), 1);
    EXPECT_EQ(closeCounting(opened, wizardFigures(opened)).status, ShiftStatus::closed);
    ASSERT_EQ(runTask(stack.queue->getPendingCount()), 1);  // the close, held

    QList<SyncSessionState> states;
    QObject::connect(stack.service.get(), &SyncSessionService::stateChanged,
                     [&states](const SyncSessionState &state) { states.append(state); });
    const auto expectPartialRun = [&] {
        states.clear();
        runTask(stack.service->run());
        ASSERT_FALSE(states.isEmpty());
        const auto *success = std::get_if<SyncSessionSuccess>(&states.last());
        ASSERT_NE(success, nullptr) << std::get<SyncSessionFailed>(states.last()).message.toStdString();
        EXPECT_TRUE(success->isPartial());
        EXPECT_EQ(success->steps[2].result, StepResult::done);   // the catalogue was pulled
        EXPECT_EQ(success->steps[11].result, StepResult::done);  // and the run went to its end
        const QString push = success->steps[1].message.value_or(QString());
        EXPECT_TRUE(push.contains(QStringLiteral("Stock insuficiente"))) << push.toStdString();
        EXPECT_TRUE(push.contains(QStringLiteral("cierre de turno"))) << push.toStdString();
        EXPECT_FALSE(push.contains(QStringLiteral("Verifica tu conexión"))) << push.toStdString();
        // Still held: the server's shift stays open until the sale is through.
        EXPECT_EQ(serverNumber(shiftSql("status = 'open'", opened.shift.id)), 1.0);
        // The held close says what it waits for and how to get that going.
        const QList<BlockedSyncEntry> held = runTask(stack.engine->heldBackEntries());
        ASSERT_EQ(held.size(), 1);
        EXPECT_EQ(held.first().lastError,
                  QStringLiteral("Espera a las ventas, devoluciones o retiros de su turno que aún no se subieron. Eso "
                                 "no se pudo enviar: reintenta los cambios con error o bloqueados («Sincronizar datos» "
                                 "o «Reintentar» en el aviso)."));
    };
    {
        SCOPED_TRACE("the sale given up");
        expectPartialRun();
    }
}

// The end of an offline day: the shift is closed on the device, then the day's reconciliation is
// drafted (the device allows it, its shift being closed here). The server refuses a day draft while
// the store's shift is open there, so the draft goes after the close in the same drain, instead of
// being refused and blocked for the cashier.
TEST_F(ServerOnlineShiftClose, ADayDraftMadeAfterAnOfflineCloseGoesAfterThatCloseInTheSameDrain) {
    const ShiftOpenResult opened = runTask(stack.shifts->open(1, std::nullopt, 2000));
    ASSERT_FALSE(opened.tentative);
    connectivity->setOnline(false);
    EXPECT_EQ(closeCounting(opened, wizardFigures(opened)).status, ShiftStatus::closed);
    GenerateDailySummaryRequest day;
    day.date = businessday::today(SystemClock()).toString(Qt::ISODate);
    day.locationId = QStringLiteral("1");
    day.openingCash = 0;
    day.actualCash = 75;
    runTask(stack.summaries->generate(day));
    connectivity->setOnline(true);

    runTask(stack.engine->syncNow());

    EXPECT_EQ(serverNumber(shiftSql("status = 'closed'", opened.shift.id)), 1.0);
    EXPECT_EQ(runTask(stack.queue->getBlockedCount()), 0);
    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
    EXPECT_EQ(serverNumber("SELECT actual_cash FROM daily_summaries WHERE location_id = 1 AND shift_id IS NULL AND "
                           "date = '" + day.date.toStdString() + "' ORDER BY id DESC LIMIT 1"),
              75.0);
}

// A close remote whose request can be preceded by something a test does (an account change).
class ShiftCloseHookRemote : public ShiftRemoteSource {
public:
    using ShiftRemoteSource::ShiftRemoteSource;
    std::function<void()> beforeClose;
    QCoro::Task<Shift> close(ShiftCloseRequestBody body, qint64 shiftId, RequestContext context) override {
        if (beforeClose) beforeClose();
        co_return co_await ShiftRemoteSource::close(std::move(body), shiftId, std::move(context));
    }
};

TEST_F(ServerOnlineShiftClose, AnInterruptedCloseEndsClosedOnTheServerOnceWithItsCount) {
    auto hooked = std::make_shared<ShiftCloseHookRemote>(signedIn.api);
    auto expectation = std::make_shared<ShiftCashExpectationCalculator>(
        stack.saleDao, stack.queue, std::make_shared<CashOutflowCacheDao>(db), std::make_shared<SaleReturnCacheDao>(db),
        stack.methods);
    ShiftRepository shifts(hooked, std::make_shared<ShiftDao>(db), stack.queue, connectivity, stack.summaries,
                           expectation);
    enum class Cut { answerDropped, gatewayAfterCommit, accountChange };
    struct Case {
        const char *name;
        Cut cut;
    };
    const Case cases[] = {{"the answer is dropped", Cut::answerDropped},
                          {"a 504 after the server committed", Cut::gatewayAfterCommit},
                          {"the account changes during the request", Cut::accountChange}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ShiftOpenResult opened = runTask(shifts.open(1, std::nullopt, 300));
        ASSERT_FALSE(opened.tentative);
        const std::string path = "/shift/" + std::to_string(opened.shift.id) + "/close";
        backoffice.server().clearRequestLog();
        if (c.cut == Cut::answerDropped) backoffice.server().addFault({"POST", path, 0, "", 1, 0, true});
        if (c.cut == Cut::gatewayAfterCommit) {
            backoffice::Fault gateway{"POST", path, 0, ""};
            gateway.statusAfterRun = 504;
            backoffice.server().addFault(gateway);
        }
        if (c.cut == Cut::accountChange)
            hooked->beforeClose = [this] { runTask(db->bindToTenant(QStringLiteral("org_other"))); };

        bool interruptedByTheAccount = false;
        try {
            const Shift closed = runTask(shifts.close(opened.shift.id, 1, std::nullopt, {}, {}, 280, 300, 0, 0, 0));
            EXPECT_EQ(closed.status, ShiftStatus::closed);
        } catch (const NoTenantBoundError &) {
            interruptedByTheAccount = true;
        }
        hooked->beforeClose = nullptr;
        EXPECT_EQ(interruptedByTheAccount, c.cut == Cut::accountChange);
        if (interruptedByTheAccount) runTask(db->bindToTenant(QStringLiteral("org_test")));
        // Never reopened here: closed, its close still to be confirmed.
        const std::optional<LocalShift> waiting = runTask(std::make_shared<ShiftDao>(db)->getByLocalId(opened.localId));
        ASSERT_TRUE(waiting);
        EXPECT_EQ(waiting->status, ShiftStatus::closed);
        EXPECT_TRUE(waiting->pendingSync);

        runTask(stack.engine->syncNow());
        const std::string id = std::to_string(opened.shift.id);
        EXPECT_EQ(serverNumber(shiftSql("status = 'closed'", opened.shift.id)), 1.0);
        EXPECT_EQ(serverNumber(shiftSql("actual_cash", opened.shift.id)), 280.0);
        EXPECT_EQ(serverNumber(shiftSql("difference", opened.shift.id)), -20.0);
        EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM daily_summaries WHERE shift_id = " + id), 1.0);
        // Both sends carried the one key of this close.
        const std::string key = IdempotencyInterceptor::computeKey(opened.localId + QStringLiteral("_close"),
                                                                   QStringLiteral("POST"), QString::fromStdString(path))
                                    .toStdString();
        int sends = 0;
        for (const backoffice::LoggedRequest &request : backoffice.server().requestLog()) {
            if (request.method != "POST" || request.path != path) continue;
            ++sends;
            EXPECT_EQ(request.idempotencyKey, key);
        }
        EXPECT_EQ(sends, 2);
        const std::optional<LocalShift> settled = runTask(std::make_shared<ShiftDao>(db)->getByLocalId(opened.localId));
        EXPECT_FALSE(settled->pendingSync);
        EXPECT_EQ(settled->actualCash, 280);
        EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
    }
}

}  // namespace
