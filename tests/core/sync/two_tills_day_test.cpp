// The day's reconciliation and its product count worked on two tills of store 1 the same business
// day, each with its own tenant file, against the stand-in server: no money counted twice, no count
// thrown away.
#include "core/sync/two_tills.h"

#include "core/utils/money.h"
#include "support/backoffice_rows.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using testsupport::runTask;

namespace {

const QString kDayStore = QStringLiteral("1");
const QString kDayOil = QStringLiteral("1");

class TwoTillsDay : public twotills::TwoTillsTest {
protected:
    QString day = twotills::businessDay(backoffice);

    // A paid sale of `units` bottles of oil (950 each), in cash.
    Sale sellOil(twotills::Till &till, int units) { return till.sell(kDayOil, "Aceite de girasol 1 L", units, 950); }
    DailySummary saveDraft(twotills::Till &till, double opening, double counted) {
        GenerateDailySummaryRequest request;
        request.date = day;
        request.locationId = kDayStore;
        request.openingCash = opening;
        request.actualCash = counted;
        return runTask(till.stack->summaries->generate(request));
    }
    // The server's reconciliations of the day (no shift is open in these tests), as a till online reads them.
    QList<DailySummary> serverDay(twotills::Till &till) {
        till.online();
        return runTask(till.stack->summaries->getSummariesForDate(day, kDayStore));
    }
    // Lets the clocks move on past the moment just recorded: what follows is later by more than any
    // rounding of the two tills' times to the millisecond (both run on this machine's clock).
    static void clocksMoveOn() {
        const qint64 past = QDateTime::currentMSecsSinceEpoch() + 50;
        while (QDateTime::currentMSecsSinceEpoch() < past) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Every line of a count as its expected figure, but `product` (none: no line) `missing` short.
    static QHash<QString, double> countedShort(const QList<ConteoFisicoLine> &lines, const QString &product,
                                               double missing) {
        QHash<QString, double> counted;
        for (const ConteoFisicoLine &line : lines)
            counted.insert(line.rowKey(), line.rowKey() == product ? line.expectedQuantity - missing : line.expectedQuantity);
        return counted;
    }
    // Only `product` counted, `missing` short of what its line showed.
    static QHash<QString, double> countedShortOnly(const QList<ConteoFisicoLine> &lines, const QString &product,
                                                   double missing) {
        QHash<QString, double> counted;
        for (const ConteoFisicoLine &line : lines)
            if (line.rowKey() == product) counted.insert(line.rowKey(), line.expectedQuantity - missing);
        return counted;
    }
    // Till A, offline, saves the day's draft (opening and counted cash 500) and counts only the
    // oil of its shelf, `missing` short of the 24 its stock shows. Answers the draft's id.
    QString offlineDraftCountingOil(double missing) {
        a.pullCatalogAndStock();
        a.offline();
        const DailySummary local = saveDraft(a, 500, 500);
        const ConteoFisicoStartResult started = runTask(a.stack->summaries->startConteoFisico(*local.id, kDayStore));
        runTask(a.stack->summaries->completePhysicalCount(
            started.conteoFisicoId, countedShortOnly(started.lines, kDayOil, missing), *local.id, started.lines));
        return *local.id;
    }
    // The server's count of the reconciliation finds nothing short and nothing over.
    void expectCountFindsNothing(const QString &summaryId) {
        const std::optional<ConteoFisicoResumen> onServer =
            runTask(a.stack->summaries->fetchPhysicalCountSummaryOptional(summaryId));
        ASSERT_TRUE(onServer.has_value());
        EXPECT_TRUE(money::amountsEqual(onServer->totalShortageValued, 0)) << onServer->totalShortageValued;
        EXPECT_TRUE(money::amountsEqual(onServer->totalSurplusValued, 0)) << onServer->totalSurplusValued;
    }
    // Till A sent everything and the server closed the shift's reconciliation with its count finding
    // nothing short and nothing over.
    void expectClosedWithNothingShortOrOver(qint64 shiftId) {
        EXPECT_EQ(a.unsent(), 0);
        EXPECT_TRUE(a.blocked().isEmpty());
        const std::string ofShift = " FROM daily_summaries WHERE shift_id = " + std::to_string(shiftId);
        EXPECT_EQ(testsupport::serverNumber(backoffice.dbPath(), "SELECT is_closed" + ofShift), 1.0);
        EXPECT_EQ(testsupport::serverNumber(backoffice.dbPath(), "SELECT pc_surplus_valued" + ofShift), 0.0);
        EXPECT_EQ(testsupport::serverNumber(backoffice.dbPath(), "SELECT pc_shortage_valued" + ofShift), 0.0);
    }
};

// Till B saves the day's draft offline; till A saves the same online and finalises it; B's copy,
// taken before that close, must not open a second reconciliation that counts the day's cash again.
TEST_F(TwoTillsDay, ACopyTakenBeforeTheDaysCloseIsRefusedAndKeptBlocked) {
    sellOil(a, 2);  // 1.900 in cash
    b.offline();
    saveDraft(b, 500, 2400);

    const DailySummary draft = saveDraft(a, 500, 2400);
    ASSERT_TRUE(draft.id.has_value());
    const DailySummary closed = runTask(a.stack->summaries->finalize(*draft.id));
    ASSERT_TRUE(closed.isClosed);
    EXPECT_TRUE(money::amountsEqual(closed.expectedCash, 2400));
    EXPECT_TRUE(money::amountsEqual(closed.difference, 0));

    b.sync();
    const QList<DailySummary> onServer = serverDay(a);
    ASSERT_EQ(onServer.size(), 1) << "the day's cash counted in a second reconciliation";
    EXPECT_TRUE(onServer.first().isClosed);
    const QList<BlockedSyncEntry> blocked = b.blocked();
    ASSERT_EQ(blocked.size(), 1);
    EXPECT_EQ(blocked.first().entityType, QStringLiteral("daily_summary"));
    ASSERT_TRUE(blocked.first().lastError.has_value());
    EXPECT_TRUE(blocked.first().lastError->contains(QStringLiteral("cerr"))) << blocked.first().lastError->toStdString();
}

// A count of every line of store 1 queued offline (the oil 4 short), and product 4 deleted on the
// server before it goes: the other lines arrive, the cashier hears which product was left out, and
// the reconciliation can be finalised.
TEST_F(TwoTillsDay, OneDeletedProductDoesNotSinkTheWholeCount) {
    a.pullCatalogAndStock();
    const DailySummary draft = saveDraft(a, 500, 500);
    ASSERT_TRUE(draft.id.has_value());
    const ConteoFisicoStartResult started = runTask(a.stack->summaries->startConteoFisico(*draft.id, kDayStore));
    QHash<QString, double> counted;
    bool hasGoneProduct = false;
    for (const ConteoFisicoLine &line : started.lines) {
        counted.insert(line.rowKey(), line.rowKey() == kDayOil ? line.expectedQuantity - 4 : line.expectedQuantity);
        hasGoneProduct = hasGoneProduct || line.rowKey() == QStringLiteral("4");
    }
    ASSERT_TRUE(hasGoneProduct);
    ASSERT_GT(started.lines.size(), 3);
    a.offline();
    runTask(a.stack->summaries->completePhysicalCount(started.conteoFisicoId, counted, *draft.id, started.lines));
    ASSERT_EQ(a.unsent(), 1);

    sqlite3 *server = nullptr;
    ASSERT_EQ(sqlite3_open(backoffice.dbPath().c_str(), &server), SQLITE_OK);
    sqlite3_busy_timeout(server, 10000);
    EXPECT_EQ(sqlite3_exec(server, "DELETE FROM products WHERE id = 4", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(server);

    QStringList notices;
    QObject::connect(a.stack->engine.get(), &SyncEngine::userNotice,
                     [&notices](const QString &message) { notices << message; });
    a.sync();
    EXPECT_EQ(a.unsent(), 0);
    EXPECT_TRUE(a.blocked().isEmpty());
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().contains(QStringLiteral("Refresco de cola 355 ml"))) << notices.first().toStdString();

    const std::optional<ConteoFisicoResumen> onServer =
        runTask(a.stack->summaries->fetchPhysicalCountSummaryOptional(*draft.id));
    ASSERT_TRUE(onServer.has_value());
    EXPECT_TRUE(money::amountsEqual(onServer->totalShortageValued, 3800));
    EXPECT_TRUE(runTask(a.stack->summaries->finalize(*draft.id)).isClosed);
}

// Till A starts the day's count (24 bottles expected); till B sells 2 online meanwhile; A counts the
// shelf as it is (22) and saves: the books of that moment hold 22, so nothing is missing.
TEST_F(TwoTillsDay, ACountComparesTheShelfWithTheBooksOfTheMomentItIsSaved) {
    const DailySummary draft = saveDraft(a, 500, 500);
    ASSERT_TRUE(draft.id.has_value());
    const ConteoFisicoStartResult started = runTask(a.stack->summaries->startConteoFisico(*draft.id, kDayStore));
    sellOil(b, 2);
    QHash<QString, double> counted;
    for (const ConteoFisicoLine &line : started.lines)
        counted.insert(line.rowKey(), line.rowKey() == kDayOil ? line.expectedQuantity - 2 : line.expectedQuantity);
    const ConteoFisicoResumen saved =
        runTask(a.stack->summaries->completePhysicalCount(started.conteoFisicoId, counted, *draft.id, started.lines));
    EXPECT_TRUE(money::amountsEqual(saved.totalShortageValued, 0)) << saved.totalShortageValued;
    EXPECT_TRUE(money::amountsEqual(saved.totalSurplusValued, 0)) << saved.totalSurplusValued;
}

// The till sells 2 bottles offline; back online, before its queue runs, the day's count starts and
// the shelf's 22 are counted: the sale goes first, so the count expects 22 and finds nothing missing.
TEST_F(TwoTillsDay, ACountStartsAfterTheTillsUnsentSalesReachTheServer) {
    a.pullCatalogAndStock();
    const DailySummary draft = saveDraft(a, 500, 500);
    ASSERT_TRUE(draft.id.has_value());
    a.offline();
    sellOil(a, 2);
    a.online();
    const ConteoFisicoStartResult started = runTask(a.stack->summaries->startConteoFisico(*draft.id, kDayStore));
    EXPECT_EQ(a.unsent(), 0);
    QHash<QString, double> counted;
    double expectedOil = -1;
    for (const ConteoFisicoLine &line : started.lines) {
        counted.insert(line.rowKey(), line.expectedQuantity);
        if (line.rowKey() == kDayOil) expectedOil = line.expectedQuantity;
    }
    EXPECT_EQ(expectedOil, 22);
    counted.insert(kDayOil, 22);
    const ConteoFisicoResumen saved =
        runTask(a.stack->summaries->completePhysicalCount(started.conteoFisicoId, counted, *draft.id, started.lines));
    EXPECT_TRUE(money::amountsEqual(saved.totalShortageValued, 0)) << saved.totalShortageValued;
}

// Tills A and B offline: A drafts the day and counts it (the oil 4 short: 3.800 missing); B saves
// a later copy and syncs first, so A's copy is refused as older and waits blocked. Saving the day
// online again on A keeps that copy and its count in sight, and its count can be carried onto the
// server's reconciliation: the 4 missing bottles are never thrown away without a word.
TEST_F(TwoTillsDay, ABlockedCopyHoldingACountIsKeptAndItsCountCarriedOver) {
    a.pullCatalogAndStock();
    a.offline();
    b.offline();
    const DailySummary local = saveDraft(a, 500, 500);
    ASSERT_TRUE(local.id.has_value());
    const ConteoFisicoStartResult started = runTask(a.stack->summaries->startConteoFisico(*local.id, kDayStore));
    QHash<QString, double> counted;
    for (const ConteoFisicoLine &line : started.lines)
        counted.insert(line.rowKey(), line.rowKey() == kDayOil ? line.expectedQuantity - 4 : line.expectedQuantity);
    runTask(a.stack->summaries->completePhysicalCount(started.conteoFisicoId, counted, *local.id, started.lines));
    saveDraft(b, 500, 600);
    b.sync();
    a.sync();
    ASSERT_EQ(a.blocked().size(), 1);

    // Saved again online, as the blocked entry's message says.
    const DailySummary server = saveDraft(a, 500, 500);
    ASSERT_TRUE(server.id.has_value());
    ASSERT_EQ(a.blocked().size(), 1) << "a copy holding a count was dropped without a word";
    bool inSight = false;
    for (const DailySummary &s : serverDay(a))
        inSight = inSight || (s.id == local.id && s.physicalCountSyncJson.value_or(QString()).contains("20"));
    EXPECT_TRUE(inSight) << "the blocked copy and its count are hidden from the day's list online";

    runTask(a.stack->summaries->carryBlockedCountOnto(*local.id, *server.id));
    a.sync();
    EXPECT_TRUE(a.blocked().isEmpty());
    EXPECT_EQ(a.unsent(), 0);
    const std::optional<ConteoFisicoResumen> onServer =
        runTask(a.stack->summaries->fetchPhysicalCountSummaryOptional(*server.id));
    ASSERT_TRUE(onServer.has_value());
    EXPECT_TRUE(money::amountsEqual(onServer->totalShortageValued, 3800)) << onServer->totalShortageValued;
}

// Till A counts the day offline (the oil 4 short) while till B finalises that reconciliation: the
// count is refused for good, blocked at once with the server's reason and named with the lines it
// holds; discarded, it goes and nothing of it waits.
TEST_F(TwoTillsDay, ACountRefusedAsTheDayClosedIsNamedAndCanBeDiscarded) {
    a.pullCatalogAndStock();
    const DailySummary draft = saveDraft(a, 500, 500);
    ASSERT_TRUE(draft.id.has_value());
    const ConteoFisicoStartResult started = runTask(a.stack->summaries->startConteoFisico(*draft.id, kDayStore));
    a.offline();
    QHash<QString, double> counted;
    for (const ConteoFisicoLine &line : started.lines)
        counted.insert(line.rowKey(), line.rowKey() == kDayOil ? line.expectedQuantity - 4 : line.expectedQuantity);
    runTask(a.stack->summaries->completePhysicalCount(started.conteoFisicoId, counted, *draft.id, started.lines));
    runTask(b.stack->summaries->finalize(*draft.id));
    a.sync();
    a.sync();

    QList<RefusedSyncEntry> refused = runTask(a.stack->engine->refusedEntries());
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.first().entityType, QStringLiteral("physical_count"));
    EXPECT_TRUE(refused.first().reason.contains(QStringLiteral("cerrado"))) << refused.first().reason.toStdString();
    EXPECT_TRUE(refused.first().loss.contains(QStringLiteral("«Aceite de girasol 1 L»")))
        << refused.first().loss.toStdString();

    {
        SCOPED_TRACE("discarded");
        runTask(a.stack->engine->discardRefusedEntry(refused.first().entryId));
        EXPECT_TRUE(runTask(a.stack->engine->refusedEntries()).isEmpty());
        EXPECT_EQ(a.unsent(), 0);
        EXPECT_THROW(runTask(a.stack->engine->discardRefusedEntry(refused.first().entryId)), std::runtime_error);
    }
}

// The same refused count carried instead onto the day's open reconciliation: none is open at first,
// so none is offered and the closed one is refused as a target; once the day's draft is saved again
// online (a new window of the day), the count is offered onto it, shows there on this till at once
// and reaches the server with the 4 missing bottles.
TEST_F(TwoTillsDay, ACountRefusedAsTheDayClosedCanBeCarriedOntoTheOpenReconciliation) {
    a.pullCatalogAndStock();
    const DailySummary draft = saveDraft(a, 500, 500);
    ASSERT_TRUE(draft.id.has_value());
    const ConteoFisicoStartResult started = runTask(a.stack->summaries->startConteoFisico(*draft.id, kDayStore));
    a.offline();
    runTask(a.stack->summaries->completePhysicalCount(started.conteoFisicoId, countedShort(started.lines, kDayOil, 4),
                                                      *draft.id, started.lines));
    runTask(b.stack->summaries->finalize(*draft.id));
    a.sync();

    QList<RefusedSyncEntry> refused = runTask(a.stack->engine->refusedEntries());
    ASSERT_EQ(refused.size(), 1);
    EXPECT_FALSE(refused.first().carryTargetId.has_value()) << "no reconciliation of the store is open yet";
    EXPECT_THROW(runTask(a.stack->engine->carryRefusedCount(refused.first().entryId, *draft.id)), std::runtime_error);

    const DailySummary open = saveDraft(a, 0, 0);
    ASSERT_TRUE(open.id.has_value());
    ASSERT_NE(open.id, draft.id);
    refused = runTask(a.stack->engine->refusedEntries());
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.first().carryTargetId, open.id);
    EXPECT_EQ(refused.first().carryTargetDay.toString(Qt::ISODate), day);

    a.offline();
    runTask(a.stack->engine->carryRefusedCount(refused.first().entryId, *open.id));
    EXPECT_TRUE(runTask(a.stack->engine->refusedEntries()).isEmpty());
    bool shownOnTheOpenOne = false;
    for (const DailySummary &s : runTask(a.stack->summaries->getSummariesForDate(day, kDayStore)))
        shownOnTheOpenOne = shownOnTheOpenOne || (s.id == open.id && s.physicalCountSyncJson.value_or(QString()).contains("20"));
    EXPECT_TRUE(shownOnTheOpenOne) << "the carried count is not on the open reconciliation of this till";

    a.sync();
    EXPECT_TRUE(a.blocked().isEmpty());
    EXPECT_EQ(a.unsent(), 0);
    const std::optional<ConteoFisicoResumen> onServer =
        runTask(a.stack->summaries->fetchPhysicalCountSummaryOptional(*open.id));
    ASSERT_TRUE(onServer.has_value());
    EXPECT_TRUE(money::amountsEqual(onServer->totalShortageValued, 3800)) << onServer->totalShortageValued;
}

// Both tills start the same count of the day; A counts its half (the oil 4 short: 3.800) and saves;
// B saves later, only its half counted (a bag of sugar short: 420): the count keeps what A found
// beside what B found. Counted offline and sent later, the halves are kept just the same.
TEST_F(TwoTillsDay, TwoTillsCountingOneReconciliationDoNotEraseEachOther) {
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "counted offline" : "counted online");
        const DailySummary draft = saveDraft(a, 500, 500);
        ASSERT_TRUE(draft.id.has_value());
        const ConteoFisicoStartResult onA = runTask(a.stack->summaries->startConteoFisico(*draft.id, kDayStore));
        const ConteoFisicoStartResult onB = runTask(b.stack->summaries->startConteoFisico(*draft.id, kDayStore));
        ASSERT_EQ(onA.conteoFisicoId, onB.conteoFisicoId);
        if (offline) {
            a.offline();
            b.offline();
        }
        runTask(a.stack->summaries->completePhysicalCount(
            onA.conteoFisicoId, countedShortOnly(onA.lines, kDayOil, 4), *draft.id, onA.lines));
        runTask(b.stack->summaries->completePhysicalCount(
            onB.conteoFisicoId, countedShortOnly(onB.lines, QStringLiteral("2"), 1), *draft.id, onB.lines));
        if (offline) {
            a.sync();
            b.sync();
            EXPECT_EQ(a.unsent() + b.unsent(), 0);
        }
        const std::optional<ConteoFisicoResumen> onServer =
            runTask(a.stack->summaries->fetchPhysicalCountSummaryOptional(*draft.id));
        ASSERT_TRUE(onServer.has_value());
        EXPECT_TRUE(money::amountsEqual(onServer->totalShortageValued, 3800 + 420)) << onServer->totalShortageValued;
        EXPECT_TRUE(money::amountsEqual(onServer->totalSurplusValued, 0)) << onServer->totalSurplusValued;
        ASSERT_TRUE(runTask(a.stack->summaries->finalize(*draft.id)).isClosed);
    }
}

// The last count of a line stands, whatever its value: a recount equal to the books clears the
// difference an earlier count found, on the same till or another, and the day closes with it.
TEST_F(TwoTillsDay, ARecountEqualToTheBooksClearsTheLine) {
    const DailySummary draft = saveDraft(a, 500, 500);
    ASSERT_TRUE(draft.id.has_value());
    const ConteoFisicoStartResult onA = runTask(a.stack->summaries->startConteoFisico(*draft.id, kDayStore));
    const ConteoFisicoStartResult onB = runTask(b.stack->summaries->startConteoFisico(*draft.id, kDayStore));
    const auto count = [&](twotills::Till &till, const ConteoFisicoStartResult &started, QHash<QString, double> counted) {
        return runTask(till.stack->summaries->completePhysicalCount(started.conteoFisicoId, counted, *draft.id,
                                                                    started.lines));
    };
    const auto expectFigures = [](const ConteoFisicoResumen &resumen, double shortage, double surplus) {
        EXPECT_TRUE(money::amountsEqual(resumen.totalShortageValued, shortage)) << resumen.totalShortageValued;
        EXPECT_TRUE(money::amountsEqual(resumen.totalSurplusValued, surplus)) << resumen.totalSurplusValued;
    };
    SCOPED_TRACE("A counts 20 and corrects it to the 24 shown");
    expectFigures(count(a, onA, countedShort(onA.lines, kDayOil, 4)), 3800, 0);
    expectFigures(count(a, onA, {{kDayOil, 24}}), 0, 0);
    SCOPED_TRACE("A counts 20 again and B recounts the whole shelf complete");
    expectFigures(count(a, onA, {{kDayOil, 20}}), 3800, 0);
    expectFigures(count(b, onB, countedShort(onB.lines, QString(), 0)), 0, 0);
    SCOPED_TRACE("the books say 22, the shelf is counted 24 and then recounted 22");
    sellOil(b, 2);
    clocksMoveOn();
    expectFigures(count(a, onA, {{kDayOil, 24}}), 0, 1900);
    expectFigures(count(b, onB, {{kDayOil, 22}}), 0, 0);

    const DailySummary closed = runTask(a.stack->summaries->finalize(*draft.id));
    ASSERT_TRUE(closed.isClosed);
    const std::string ofDraft = " FROM daily_summaries WHERE id = " + draft.id->toStdString();
    EXPECT_EQ(testsupport::serverNumber(backoffice.dbPath(), "SELECT pc_shortage_valued" + ofDraft), 0.0);
    EXPECT_EQ(testsupport::serverNumber(backoffice.dbPath(), "SELECT pc_surplus_valued" + ofDraft), 0.0);
}

// A count saved without a connection is compared with the books of the moment the shelf was
// counted, whichever way it reaches the server: till B sells 2 bottles between the counting and
// the sending. A day draft made offline whose count goes with it (the shelf: 24 bottles).
TEST_F(TwoTillsDay, AnOfflineDraftsCountComparesWithTheBooksOfItsMoment) {
    offlineDraftCountingOil(0);
    clocksMoveOn();
    sellOil(b, 2);
    a.sync();
    const QList<DailySummary> onServer = serverDay(b);
    ASSERT_EQ(onServer.size(), 1);
    expectCountFindsNothing(*onServer.first().id);
}

// A count of the server's reconciliation, started online (24 expected) and saved offline once B
// sold 2 (the shelf: 22); B sells 2 more before it is sent.
TEST_F(TwoTillsDay, AServerCountSavedOfflineComparesWithTheBooksOfItsMoment) {
    const DailySummary draft = saveDraft(a, 500, 500);
    ASSERT_TRUE(draft.id.has_value());
    const ConteoFisicoStartResult started = runTask(a.stack->summaries->startConteoFisico(*draft.id, kDayStore));
    sellOil(b, 2);
    clocksMoveOn();
    a.offline();
    runTask(a.stack->summaries->completePhysicalCount(started.conteoFisicoId, {{kDayOil, 22}}, *draft.id, started.lines));
    clocksMoveOn();
    sellOil(b, 2);
    a.sync();
    EXPECT_EQ(a.unsent(), 0);
    expectCountFindsNothing(*draft.id);
}

// A copy of the day counted offline (24 bottles) and refused as older than B's; B sells 2; the
// count is carried onto the server's reconciliation.
TEST_F(TwoTillsDay, ACarriedCountComparesWithTheBooksOfItsMoment) {
    b.offline();
    const QString local = offlineDraftCountingOil(0);
    saveDraft(b, 500, 600);
    b.sync();
    a.sync();
    ASSERT_EQ(a.blocked().size(), 1);
    clocksMoveOn();
    sellOil(b, 2);
    const DailySummary server = saveDraft(a, 500, 500);
    ASSERT_TRUE(server.id.has_value());
    runTask(a.stack->summaries->carryBlockedCountOnto(local, *server.id));
    a.sync();
    EXPECT_EQ(a.unsent(), 0);
    expectCountFindsNothing(*server.id);
}

// Till B sells 2 bottles offline; A then counts the shelf online (22: B's bottles are gone) while the
// server's books still hold 24; B's sale arrives after the count. The line is compared with the
// books of its moment, which the sale was part of: nothing stays short.
TEST_F(TwoTillsDay, ASaleMadeBeforeACountAndArrivingAfterItIsInTheCountsBooks) {
    b.pullCatalogAndStock();
    const DailySummary draft = saveDraft(a, 500, 500);
    ASSERT_TRUE(draft.id.has_value());
    b.offline();
    sellOil(b, 2);
    clocksMoveOn();
    const ConteoFisicoStartResult started = runTask(a.stack->summaries->startConteoFisico(*draft.id, kDayStore));
    const ConteoFisicoResumen counted =
        runTask(a.stack->summaries->completePhysicalCount(started.conteoFisicoId, {{kDayOil, 22}}, *draft.id, started.lines));
    ASSERT_TRUE(money::amountsEqual(counted.totalShortageValued, 1900)) << counted.totalShortageValued;
    b.sync();
    EXPECT_EQ(b.unsent(), 0);
    expectCountFindsNothing(*draft.id);
    const DailySummary closed = runTask(a.stack->summaries->finalize(*draft.id));
    EXPECT_TRUE(closed.isClosed);
    EXPECT_EQ(testsupport::serverNumber(backoffice.dbPath(), "SELECT pc_shortage_valued FROM daily_summaries WHERE id = " +
                                                                 draft.id->toStdString()),
              0.0);
}

// A till whose clock is off: the count's moment is the server's record time, never the till's
// clock. Behind by an hour, an online count would take B's sale (made before it) off the books of
// its moment; an hour ahead, a count sent from the queue would take in B's sale made after it.
TEST_F(TwoTillsDay, ACountsMomentIsNeverMovedByTheTillsClock) {
    for (const int skewHours : {-1, 1}) {
        SCOPED_TRACE(skewHours < 0 ? "clock behind" : "clock ahead");
        class SkewedClock final : public Clock {
        public:
            explicit SkewedClock(int hours) : m_seconds(qint64(hours) * 3600) {}
            QDateTime nowUtc() const override { return QDateTime::currentDateTimeUtc().addSecs(m_seconds); }

        private:
            qint64 m_seconds;
        };
        a.stack.reset();
        a.stack = std::make_unique<synctest::SyncStack>(
            a.signedIn.api, a.db, a.connectivity,
            synctest::SyncStackParts{.clock = std::make_shared<SkewedClock>(skewHours)});
        const DailySummary draft = saveDraft(a, 500, 500);
        ASSERT_TRUE(draft.id.has_value());
        const ConteoFisicoStartResult started = runTask(a.stack->summaries->startConteoFisico(*draft.id, kDayStore));
        double oil = -1;
        for (const ConteoFisicoLine &line : started.lines)
            if (line.rowKey() == kDayOil) oil = line.expectedQuantity;
        if (skewHours < 0) {
            sellOil(b, 2);
            clocksMoveOn();
            runTask(a.stack->summaries->completePhysicalCount(started.conteoFisicoId, {{kDayOil, oil - 2}}, *draft.id,
                                                              started.lines));
        } else {
            a.offline();
            runTask(a.stack->summaries->completePhysicalCount(started.conteoFisicoId, {{kDayOil, oil}}, *draft.id,
                                                              started.lines));
            a.sync();
            clocksMoveOn();
            sellOil(b, 2);
        }
        EXPECT_EQ(a.unsent(), 0);
        expectCountFindsNothing(*draft.id);
        ASSERT_TRUE(runTask(a.stack->summaries->finalize(*draft.id)).isClosed);
    }
}

// The day's draft saved three times offline, counted after the first save (the oil 4 short), is one
// reconciliation: on the till, in the queue and on the server, with the last figures and the count.
TEST_F(TwoTillsDay, ADraftSavedThreeTimesOfflineIsOneReconciliation) {
    const QString first = offlineDraftCountingOil(4);
    saveDraft(a, 500, 600);
    const DailySummary last = saveDraft(a, 500, 700);
    EXPECT_EQ(last.id, first);
    const QList<DailySummary> onTill = runTask(a.stack->summaries->getSummariesForDate(day, kDayStore));
    ASSERT_EQ(onTill.size(), 1);
    EXPECT_TRUE(money::amountsEqual(onTill.first().actualCash, 700));
    EXPECT_EQ(a.unsent(), 1);

    a.sync();
    EXPECT_EQ(a.unsent(), 0);
    const QList<DailySummary> onServer = serverDay(a);
    ASSERT_EQ(onServer.size(), 1);
    EXPECT_TRUE(money::amountsEqual(onServer.first().actualCash, 700));
    const std::optional<ConteoFisicoResumen> count =
        runTask(a.stack->summaries->fetchPhysicalCountSummaryOptional(*onServer.first().id));
    ASSERT_TRUE(count.has_value());
    EXPECT_TRUE(money::amountsEqual(count->totalShortageValued, 3800)) << count->totalShortageValued;
}

// Till A opens the shift, sells a bottle offline and closes the shift offline with a count equal
// to its shelf (23 bottles, 3 kg of loose rice); till B then sells 3 bottles and 2 kg online, before
// A's close arrives. The count compares the shelf with the books of the moment A counted: B's sales
// came after it and A's own bottle before it, so nothing is over and nothing is missing.
TEST_F(TwoTillsDay, AShiftClosedOfflineCountsTheShelfAgainstTheBooksOfItsMoment) {
    a.pullCatalogAndStock();
    b.pullCatalogAndStock();
    const ShiftOpenResult opened = runTask(a.stack->shifts->open(1, std::nullopt, 500));
    ASSERT_FALSE(opened.tentative);
    a.offline();
    sellOil(a, 1);
    clocksMoveOn();
    ShiftClosePendingExtras extras;
    extras.physicalCountItems = QJsonArray{QJsonObject{{"productId", 1}, {"countedQuantity", 23}},
                                           QJsonObject{{"productId", 11}, {"countedQuantity", 3}}};
    extras.finalize = true;
    runTask(a.stack->shifts->close(opened.shift.id, 1, std::nullopt, extras, {}, 1450, 1450, 0, 0, 950));
    clocksMoveOn();

    sellOil(b, 3);
    b.sell(QStringLiteral("11"), "Arroz suelto (kg)", 2, 400);
    a.sync();

    expectClosedWithNothingShortOrOver(opened.shift.id);
}

// Till A sells 10 kg of loose rice offline (3 kg on the shelf), so it opens a sack there and then;
// it closes its shift offline counting the shelf as it is (1 sack, 18 kg). Till B sells 1 kg online
// before A's queue arrives. The sack A opened was opened before A counted: nothing is short or over.
TEST_F(TwoTillsDay, ASackOpenedOfflineBeforeTheCountIsInTheBooksOfTheCountsMoment) {
    a.pullCatalogAndStock();
    b.pullCatalogAndStock();
    const ShiftOpenResult opened = runTask(a.stack->shifts->open(1, std::nullopt, 500));
    ASSERT_FALSE(opened.tentative);
    a.offline();
    a.sell(QStringLiteral("11"), "Arroz suelto (kg)", 10, 400);
    clocksMoveOn();
    ShiftClosePendingExtras extras;
    extras.physicalCountItems = QJsonArray{QJsonObject{{"productId", 10}, {"countedQuantity", 1}},
                                           QJsonObject{{"productId", 11}, {"countedQuantity", 18}}};
    extras.finalize = true;
    runTask(a.stack->shifts->close(opened.shift.id, 1, std::nullopt, extras, {}, 4500, 4500, 0, 0, 4000));
    clocksMoveOn();

    b.sell(QStringLiteral("11"), "Arroz suelto (kg)", 1, 400);
    a.sync();

    expectClosedWithNothingShortOrOver(opened.shift.id);
    EXPECT_EQ(testsupport::serverNumber(backoffice.dbPath(),
                                        "SELECT current_stock FROM inventory_items WHERE product_id = 10 AND location_id = 1"),
              1.0);
}

}  // namespace
