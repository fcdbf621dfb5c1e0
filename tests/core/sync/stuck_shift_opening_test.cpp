// A shift opening no drain sends by itself any more (given up after its tries, or refused as its
// store already has a shift open): its shift's sales,
// withdrawals and close stay behind it, each saying so, until the cashier sends it again or joins
// the shift the server has open in the store; against the stand-in server with a real tenant file.
#include "core/sync/sync_engine.h"

#include "core/sync/sale_drain_support.h"
#include "core/sync/sync_stack.h"
#include "features/daily_summary/data/cash_outflow_remote_source.h"
#include "features/sales/data/sale_returns_remote_source.h"
#include "features/sales/data/sales_remote_source.h"
#include "features/sales/data/sales_repository.h"
#include "features/shift/data/shift_test_support.h"
#include "support/backoffice_rows.h"
#include "support/run_task.h"
#include "support/test_text.h"
#include "features/sync/presentation/refused_entry_ways_out.h"

using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

class StuckOpeningWayOut : public shifttest::ShiftServerAndTenant {
protected:
    std::unique_ptr<synctest::SyncStack> stack;
    std::shared_ptr<SyncEngine> engine;

    void SetUp() override {
        stack = std::make_unique<synctest::SyncStack>(
            signedIn.api, db, connectivity,
            synctest::SyncStackParts{.queue = syncQueue,
                                     .saleDao = sales,
                                     .shiftDao = shifts,
                                     .summaryDao = summaryDao,
                                     .shiftRemote = remote,
                                     .methods = methods,
                                     .expectation = calculator,
                                     .idlePause = 1ms});
        engine = stack->engine;
        methods->methods = {PaymentMethod{}};
        methods->methods[0].id = 1;
        methods->methods[0].name = QStringLiteral("Efectivo");
    }
    void TearDown() override {
        engine.reset();
        stack.reset();
    }

    void drain() { runTask(engine->syncNow()); }

    // Opened with 50, sold 75 and withdrew 20 without a connection; closed counting 105 when
    // `closed`. The line is back after it.
    QString offlineDay(bool closed) {
        remote->beforeOpen = [] { throw NetworkException(); };
        const ShiftOpenResult opened = runTask(repository->open(1, std::nullopt, 50));
        remote->beforeOpen = nullptr;
        EXPECT_TRUE(opened.tentative);
        connectivity->setOnline(false);
        runTask(stack->sales->createSale(synctest::paidSaleRequest(75)));
        runTask(stack->outflows->create(synctest::withdrawalRequest(20)));
        if (closed)
            runTask(repository->close(0, 1, std::nullopt, ShiftClosePendingExtras{}, {}, 105, 105, 20, 0, 75));
        connectivity->setOnline(true);
        return opened.localId;
    }
    // The offline day, then the server answers every opening 503 until the opening is given up.
    QString dayWhoseOpeningWasGivenUp(bool closed) {
        const QString localId = offlineDay(closed);
        fault("POST", "/shift/open", 503, R"({"message":"Servicio no disponible"})", SyncQueueDao::kMaxAttempts);
        for (int i = 0; i < SyncQueueDao::kMaxAttempts + 1; ++i) drain();
        return localId;
    }
    // Another till of the shop, offline as well, opened store 1's shift with 500 and got it to
    // the server first.
    Shift otherTillsShift() {
        return runTask(remote->open(1, std::nullopt, 500.0, RequestContext::scoped(QStringLiteral("otra-caja")),
                                    std::nullopt));
    }
    QStringList server(const std::string &sql) { return testsupport::serverColumn(backoffice.dbPath(), sql); }
    // A shift closed here and joined to another till's: kept closed on this till's history with
    // its own float and count, settled, and never the server's.
    void expectKeptOnThisTillsHistory(const QString &localId) {
        const std::optional<LocalShift> local = row(localId);
        ASSERT_TRUE(local);
        EXPECT_FALSE(local->serverId);
        EXPECT_EQ(local->status, ShiftStatus::closed);
        EXPECT_EQ(local->openingCash, 50);
        EXPECT_EQ(local->actualCash, 105);
        EXPECT_EQ(local->conflictState, LocalShiftConflictState::superseded);
        EXPECT_FALSE(local->pendingSync);
    }
    int postsTo(const std::string &prefix) {
        int n = 0;
        for (const auto &request : backoffice.server().requestLog())
            if (request.method == "POST" && request.path.rfind(prefix, 0) == 0) ++n;
        return n;
    }
};

}  // namespace

// Given up, the opening holds its sale, withdrawal and close (no attempt counted, nothing sent),
// is named with the server's reason, and each waiting entry says what it waits on and how to get it
// going. Joining the shift another till opened meanwhile sends all of it into that shift, the close
// included, and the shift here becomes the server's.
TEST_F(StuckOpeningWayOut, ItsRecordsAndCloseWaitUntilTheCashierJoinsTheServersOpenShift) {
    const QString localId = dayWhoseOpeningWasGivenUp(/*closed=*/true);

    EXPECT_EQ(server("SELECT COUNT(*) FROM sale_orders WHERE total = 75"), QStringList{"0"});
    EXPECT_EQ(server("SELECT COUNT(*) FROM cash_outflows WHERE amount = 20"), QStringList{"0"});
    EXPECT_EQ(postsTo("/shift/"), SyncQueueDao::kMaxAttempts) << "only the opening was tried";
    for (const auto &[type, entries] : {std::pair{"shift_close", queue(QStringLiteral("shift_close"))},
                                        std::pair{"sale", queue(QStringLiteral("sale"))},
                                        std::pair{"cash_outflow", queue(QStringLiteral("cash_outflow"))}}) {
        ASSERT_EQ(entries.size(), 1) << type;
        EXPECT_EQ(entries.first().attempts, 0) << type << " waits, no attempt counted";
    }

    const QList<::StuckShiftOpening> stuck = runTask(engine->stuckShiftOpenings());
    ASSERT_EQ(stuck.size(), 1);
    EXPECT_EQ(stuck.first().shiftLocalId, localId);
    EXPECT_EQ(stuck.first().locationId, 1);
    EXPECT_EQ(stuck.first().reason, QStringLiteral("Servicio no disponible"));
    EXPECT_FALSE(stuck.first().blocked);
    EXPECT_EQ(stuck.first().waiting, 3) << "the sale, the withdrawal and the close";
    const QList<BlockedSyncEntry> held = runTask(engine->heldBackEntries());
    ASSERT_EQ(held.size(), 3);
    for (const BlockedSyncEntry &entry : held)
        EXPECT_EQ(entry.lastError.value_or(QString()),
                  QStringLiteral("Espera a que la apertura de su turno llegue al servidor. La apertura no se pudo "
                                 "enviar: en el menú, bajo «Sincronizar datos», envíala de nuevo o únete al turno "
                                 "abierto del servidor."))
            << entry.entityType.toStdString();

    const QStringList shiftsBefore = server("SELECT COUNT(*) FROM shifts");
    // Another till of the shop opened the store's shift meanwhile, with 500.
    const Shift other = otherTillsShift();
    EXPECT_EQ(runTask(engine->joinServerShift(localId)), other.id);

    const std::string id = std::to_string(other.id);
    EXPECT_EQ(server("SELECT shift_id FROM sale_orders WHERE total = 75"), QStringList{QString::number(other.id)});
    EXPECT_EQ(server("SELECT shift_id FROM cash_outflows WHERE amount = 20"), QStringList{QString::number(other.id)});
    EXPECT_EQ(server("SELECT status FROM shifts WHERE id = " + id), QStringList{"open"})
        << "this till's count never closes the other till's shift";
    EXPECT_EQ(server("SELECT COUNT(*) - 1 FROM shifts"), shiftsBefore)
        << "only the other till's shift: the given-up opening never made one of its own";
    expectKeptOnThisTillsHistory(localId);
    EXPECT_EQ(runTask(syncQueue->getUnsentCount()), 0);
    EXPECT_TRUE(runTask(engine->stuckShiftOpenings()).isEmpty());
}

// The other way out: sent again, the opening makes its own shift and its records go in it. Joining
// when the server has no open shift in the store changes nothing and says why.
TEST_F(StuckOpeningWayOut, SentAgainItOpensItsOwnShiftAndJoiningNothingIsRefused) {
    const QString localId = dayWhoseOpeningWasGivenUp(/*closed=*/false);

    try {
        runTask(engine->joinServerShift(localId));
        ADD_FAILURE() << "joined a shift the server does not have";
    } catch (const std::exception &error) {
        EXPECT_STREQ(error.what(), "El servidor no tiene un turno abierto en esta tienda. Envía la apertura de nuevo.");
    }
    EXPECT_FALSE(row(localId)->serverId);
    ASSERT_EQ(runTask(engine->stuckShiftOpenings()).size(), 1);

    runTask(engine->sendEntryAgain(runTask(engine->stuckShiftOpenings()).first().entryId));

    const std::optional<LocalShift> local = row(localId);
    ASSERT_TRUE(local && local->serverId);
    const QString shift = QString::number(*local->serverId);
    EXPECT_EQ(server("SELECT shift_id FROM sale_orders WHERE total = 75"), QStringList{shift});
    EXPECT_EQ(server("SELECT shift_id FROM cash_outflows WHERE amount = 20"), QStringList{shift});
    EXPECT_EQ(server("SELECT opening_cash FROM shifts WHERE id = " + shift.toStdString()), QStringList{"50.0"});
    EXPECT_EQ(runTask(syncQueue->getUnsentCount()), 0);
}

// Two tills opened the same store offline and the other's opening reached the server first: this
// one's is refused. It is held for the cashier, named with that reason, never sent again on its
// own, and its sale, withdrawal and close stay behind it; nothing goes into the other till's shift
// until the cashier joins it. Then the records go into that shift, once; this till's close never
// closes it: the other till goes on selling and closes it with its own count, which the server
// takes with no difference.
TEST_F(StuckOpeningWayOut, AnOpeningRefusedAsTheStoreHasAShiftOpenWaitsForTheCashierToJoinIt) {
    const QString localId = offlineDay(/*closed=*/true);
    const Shift other = otherTillsShift();
    backoffice.server().clearRequestLog();

    drain();
    drain();

    EXPECT_EQ(postsTo("/shift/open"), 1) << "refused once, then held: no drain sends it again by itself";
    EXPECT_EQ(postsTo("/shift/"), 1) << "nor its close";
    EXPECT_EQ(server("SELECT COUNT(*) FROM sale_orders WHERE total = 75"), QStringList{"0"});
    EXPECT_EQ(server("SELECT COUNT(*) FROM cash_outflows WHERE amount = 20"), QStringList{"0"});
    const std::string id = std::to_string(other.id);
    EXPECT_EQ(server("SELECT status || ' ' || expected_cash FROM shifts WHERE id = " + id), QStringList{"open 500.0"});
    const std::optional<LocalShift> held = row(localId);
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->serverId);
    EXPECT_FALSE(held->conflictState) << "not set aside for the other till's shift";
    EXPECT_EQ(held->status, ShiftStatus::closed);
    EXPECT_EQ(held->actualCash, 105);
    EXPECT_EQ(runTask(syncQueue->getBlockedCount()), 1);
    const QList<::StuckShiftOpening> stuck = runTask(engine->stuckShiftOpenings());
    ASSERT_EQ(stuck.size(), 1);
    EXPECT_EQ(stuck.first().shiftLocalId, localId);
    EXPECT_TRUE(stuck.first().blocked);
    EXPECT_EQ(stuck.first().reason, QString::fromUtf8(SyncEngine::kOpeningRefusedAsAlreadyOpen));
    EXPECT_EQ(stuck.first().waiting, 3) << "the sale, the withdrawal and the close";

    EXPECT_TRUE(stuck.first().closedHere);
    EXPECT_EQ(stuck.first().openingCash, 50);
    EXPECT_EQ(stuck.first().countedCash, 105);
    otherTillSells(100);
    QStringList notices;
    QObject::connect(engine.get(), &SyncEngine::userNotice, [&notices](const QString &notice) { notices << notice; });

    EXPECT_EQ(runTask(engine->joinServerShift(localId)), other.id);
    drain();

    EXPECT_EQ(server("SELECT shift_id FROM sale_orders WHERE total = 75"), QStringList{QString::number(other.id)});
    EXPECT_EQ(server("SELECT shift_id FROM cash_outflows WHERE amount = 20"), QStringList{QString::number(other.id)});
    EXPECT_EQ(server("SELECT status FROM shifts WHERE id = " + id), QStringList{"open"});
    expectKeptOnThisTillsHistory(localId);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().contains(QStringLiteral("50,00")) && notices.first().contains(QStringLiteral("105,00")))
        << notices.first().toStdString();
    EXPECT_EQ(runTask(syncQueue->getUnsentCount()), 0);
    EXPECT_TRUE(runTask(engine->stuckShiftOpenings()).isEmpty());

    ShiftCloseRequestBody otherTillsClose;
    otherTillsClose.actualPhysicalCash = 655;
    const Shift closedThere =
        runTask(remote->close(otherTillsClose, other.id, RequestContext::scoped(QStringLiteral("otra-caja-cierre"))));
    EXPECT_EQ(closedThere.status, ShiftStatus::closed);
    // 500 of its float, 100 it sold, 75 this till sold, 20 this till withdrew: no more, no less.
    EXPECT_EQ(server("SELECT expected_cash || ' ' || difference FROM shifts WHERE id = " + id),
              QStringList{"655.0 0.0"});
}

// While this till's shift is still open, joining keeps the other till's shift running and this
// till sells into it.
TEST_F(StuckOpeningWayOut, AnOpenShiftJoinsTheServersShiftAndSellsIntoIt) {
    const QString localId = offlineDay(/*closed=*/false);
    const Shift other = otherTillsShift();
    drain();
    ASSERT_EQ(runTask(engine->stuckShiftOpenings()).size(), 1);
    EXPECT_FALSE(runTask(engine->stuckShiftOpenings()).first().closedHere);

    EXPECT_EQ(runTask(engine->joinServerShift(localId)), other.id);
    runTask(stack->sales->createSale(synctest::paidSaleRequest(30)));
    drain();

    const std::string id = std::to_string(other.id);
    EXPECT_EQ(server("SELECT COUNT(*) FROM sale_orders WHERE total IN (75, 30) AND shift_id = " + id),
              QStringList{"2"});
    EXPECT_EQ(server("SELECT status FROM shifts WHERE id = " + id), QStringList{"open"});
    const std::optional<LocalShift> joined = row(localId);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->serverId, other.id);
    EXPECT_EQ(joined->status, ShiftStatus::open);
    EXPECT_EQ(runTask(syncQueue->getUnsentCount()), 0);
}

// The join runs in the drains' order: started while a drain sends the opening again, it asks the
// server only once that drain has ended, so the shift never gets two server ids.
TEST_F(StuckOpeningWayOut, AJoinWaitsForTheDrainThatSendsTheOpeningAgain) {
    const QString localId = offlineDay(/*closed=*/false);
    const Shift other = otherTillsShift();
    drain();
    const qint64 opening = runTask(engine->stuckShiftOpenings()).first().entryId;
    const QStringList shiftsBefore = server("SELECT COUNT(*) FROM shifts");
    QStringList steps;
    QObject::connect(engine.get(), &SyncEngine::statusChanged, [&steps](const SyncStatus &status) {
        if (std::holds_alternative<SyncIdle>(status)) steps << QStringLiteral("drain ended");
    });
    remote->beforeOpen = [&steps] { steps << QStringLiteral("opening sent"); };
    remote->beforeGetActive = [&steps] { steps << QStringLiteral("server asked"); };
    runTask(syncQueue->releaseEntry(opening));

    QCoro::Task<> sending = engine->syncNow();
    QCoro::Task<qint64> join = engine->joinServerShift(localId);
    EXPECT_EQ(runTask(std::move(join)), other.id);
    runTask(std::move(sending));

    const qsizetype sent = steps.indexOf(QStringLiteral("opening sent"));
    ASSERT_GE(sent, 0) << steps.join(", ").toStdString();
    const qsizetype ended = steps.indexOf(QStringLiteral("drain ended"), sent);
    ASSERT_GT(ended, sent) << steps.join(", ").toStdString();
    EXPECT_GT(steps.indexOf(QStringLiteral("server asked")), ended) << steps.join(", ").toStdString();
    EXPECT_EQ(row(localId)->serverId, other.id);
    EXPECT_EQ(server("SELECT COUNT(*) FROM shifts"), shiftsBefore);
    EXPECT_EQ(runTask(syncQueue->getUnsentCount()), 0);
}

// Refused for good, a return (another till returned the unit first) is blocked at once with the
// server's reason: the shift's close, the next opening and its sale go in the same drain, the
// drain's time is stamped and the cashier hears what stays behind. Discarded, the return leaves
// the till.
// What is said of a refused record's amount, and of the float and count a joined closed shift
// leaves behind, is on the base grid: whole in a shop without cents.
TEST_F(StuckOpeningWayOut, AmountsNamedOfRefusedAndJoinedRecordsAreOnTheBaseGrid) {
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral("UPDATE currencies SET is_base = 0"));
        d.exec(QStringLiteral("INSERT OR REPLACE INTO currencies (id, name, code, symbol, exchange_rate, is_base, decimals) "
                              "VALUES ('cup', 'Peso', 'CUP', '$', 1, 1, 0)"));
        d.exec(QStringLiteral("INSERT INTO cash_outflows_cache (id, date, amount, created_at) "
                              "VALUES ('w1', '2026-03-04', 1500, '2026-03-04T10:00:00Z')"));
        d.exec(QStringLiteral("INSERT INTO sync_queue (operation, entity_type, entity_local_id, payload_json, created_at, "
                              "blocked, last_error) VALUES ('create', 'cash_outflow', 'w1', '{}', "
                              "'2026-03-04T10:00:00Z', 1, 'El día ya está cerrado')"));
    });
    const QList<RefusedSyncEntry> refused = runTask(engine->refusedEntries());
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.first().moneyDecimals, 0);
    EXPECT_TRUE(refused.first().loss.startsWith("El retiro de " + testsupport::moneyText("1.500") + " se borra"))
        << refused.first().loss.toStdString();
    EXPECT_TRUE(refusedEntryText(refused.first()).startsWith("El servidor rechazó retiro de caja de " +
                                                             testsupport::moneyText("1.500") + " ("))
        << refusedEntryText(refused.first()).toStdString();

    LocalShift closedHere;
    closedHere.openingCash = 50;
    closedHere.actualCash = 1105;
    for (const auto &[decimals, opening, counted] :
         {std::tuple{0, "50", "1.105"}, std::tuple{2, "50,00", "1.105,00"}}) {
        const QString notice = SyncEngine::joinedClosedShiftNotice(closedHere, 7, decimals);
        EXPECT_TRUE(notice.contains("(" + testsupport::moneyText(opening) + ")") &&
                    notice.contains("(" + testsupport::moneyText(counted) + ")"))
            << notice.toStdString();
    }
}

TEST_F(StuckOpeningWayOut, AReturnRefusedForGoodHoldsNeitherTheCloseNorTheNextShift) {
    const ShiftOpenResult opened = runTask(repository->open(1, std::nullopt, 2000));
    ASSERT_FALSE(opened.tentative);
    const Sale sold = thisTillSells(opened.localId, 150);
    SaleReturnsRemoteSource otherTill(signedIn.api);
    runTask(otherTill.create(synctest::returnOfFirstLine(sold), RequestContext::scoped(QStringLiteral("otra-caja"))));

    connectivity->setOnline(false);
    runTask(stack->returns->createReturn(synctest::returnOfFirstLine(sold)));
    runTask(repository->close(opened.shift.id, 1, std::nullopt, ShiftClosePendingExtras{}, {}, 2000, 2000, 0, 150, 150));
    remote->beforeOpen = [] { throw NetworkException(); };
    const ShiftOpenResult next = runTask(repository->open(1, std::nullopt, 100));
    remote->beforeOpen = nullptr;
    ASSERT_TRUE(next.tentative);
    runTask(stack->sales->createSale(synctest::paidSaleRequest(80)));
    connectivity->setOnline(true);
    QStringList notices;
    QObject::connect(engine.get(), &SyncEngine::userNotice, [&notices](const QString &notice) { notices << notice; });
    backoffice.server().clearRequestLog();

    drain();
    drain();

    const std::string first = std::to_string(opened.shift.id);
    EXPECT_EQ(server("SELECT status FROM shifts WHERE id = " + first), QStringList{"closed"});
    const std::optional<LocalShift> nextRow = row(next.localId);
    ASSERT_TRUE(nextRow && nextRow->serverId);
    const std::string second = std::to_string(*nextRow->serverId);
    EXPECT_EQ(server("SELECT status || ' ' || opening_cash FROM shifts WHERE id = " + second), QStringList{"open 100.0"});
    EXPECT_EQ(server("SELECT shift_id FROM sale_orders WHERE total = 80"), QStringList{QString::fromStdString(second)});
    const QList<BlockedSyncEntry> blocked = runTask(syncQueue->getBlockedEntries());
    ASSERT_EQ(blocked.size(), 1);
    EXPECT_EQ(blocked.first().entityType, QStringLiteral("sale_return"));
    EXPECT_TRUE(blocked.first().lastError.value_or(QString()).contains(QStringLiteral("Solo se pueden devolver")))
        << blocked.first().lastError.value_or(QString()).toStdString();
    EXPECT_EQ(runTask(syncQueue->getUnsentCount()), 1);
    EXPECT_EQ(postsTo("/sale-return"), 1) << "refused once, then never sent again by a drain";
    EXPECT_TRUE(engine->lastSync().has_value());
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_TRUE(notices.first().contains(QStringLiteral("devolución"))) << notices.first().toStdString();

    const QList<RefusedSyncEntry> refused = runTask(engine->refusedEntries());
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.first().kind, QStringLiteral("devolución"));
    EXPECT_EQ(refused.first().amount, 150);
    EXPECT_TRUE(refused.first().loss.contains(QStringLiteral("150,00"))) << refused.first().loss.toStdString();
    runTask(engine->discardRefusedEntry(refused.first().entryId));
    EXPECT_EQ(runTask(syncQueue->getUnsentCount()), 0);
    EXPECT_EQ(tenant.sql([](Db &d) {
                  return d.scalar(QStringLiteral("SELECT COUNT(*) FROM sale_returns_summary_cache WHERE id LIKE 'local%'"))
                      .toInt();
              }),
              0);
}
