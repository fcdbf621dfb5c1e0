// Shifts and day windows of store 1 seen from two tills, each with its own tenant file, and from the
// stand-in server: every record counts in exactly one shift (the one it names, or none) and one
// day window (the one its time falls in), whenever it arrives, and the tills agree with the server.
#include "core/sync/two_tills.h"

#include "core/sync/sale_drain_support.h"
#include "core/utils/money.h"
#include "server/server_api.h"
#include "support/backoffice_rows.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

const QString kWindowsStore = QStringLiteral("1");

class TwoTillsWindows : public twotills::TwoTillsTest {
protected:
    QString day = twotills::businessDay(backoffice);

    DailySummary saveDayDraft(twotills::Till &till, double opening, double counted) {
        GenerateDailySummaryRequest request;
        request.date = day;
        request.locationId = kWindowsStore;
        request.openingCash = opening;
        request.actualCash = counted;
        return runTask(till.stack->summaries->generate(request));
    }
    // The server's reconciliation `id`, as a till online reads it (and keeps it).
    DailySummary serverWindow(twotills::Till &till, const QString &id) {
        till.online();
        for (const DailySummary &s : runTask(till.stack->summaries->getSummariesForDate(day, kWindowsStore)))
            if (s.id == id) return s;
        ADD_FAILURE() << "no reconciliation " << id.toStdString() << " on the server's day";
        return {};
    }
    static void clocksMoveOn() {
        const qint64 past = QDateTime::currentMSecsSinceEpoch() + 50;
        while (QDateTime::currentMSecsSinceEpoch() < past) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

// The back office takes an order on account (no payment) while nobody has closed the day yet; the
// day's first window is then finalised, and only afterwards, with no shift open, is the order
// confirmed. Its time is its confirmation: it belongs to the day's next window on the server, and
// so on the till, whose offline draft of that window must count it (never the closed one, never none).
TEST_F(TwoTillsWindows, AnOrderConfirmedOutsideAnyShiftCountsInTheWindowOfItsConfirmation) {
    servertest::Api manager(backoffice, testsupport::demo::kManager);
    auto order = manager.post("/sale-order",
                              servertest::json{{"locationId", 1},
                                               {"discountAmount", 0.0},
                                               {"items", servertest::json::array({servertest::json{
                                                             {"productId", 1}, {"quantity", 2}, {"unitPrice", 950.0},
                                                             {"discount", 0.0}}})},
                                               {"payments", servertest::json::array()}});
    ASSERT_EQ(order.status, 201) << order.raw;
    ASSERT_EQ(order.result()["status"], "draft");
    clocksMoveOn();

    const DailySummary first = saveDayDraft(a, 0, 0);
    ASSERT_TRUE(first.id.has_value());
    ASSERT_TRUE(runTask(a.stack->summaries->finalize(*first.id)).isClosed);
    clocksMoveOn();
    const std::string orderId = std::to_string(order.result()["id"].get<int64_t>());
    auto confirmed = manager.postEmpty("/sale-order/" + orderId + "/confirm");
    ASSERT_EQ(confirmed.status, 200) << confirmed.raw;
    ASSERT_TRUE(confirmed.result()["shiftId"].is_null());

    runTask(a.stack->sales->syncRecentSalesToLocal());
    a.offline();
    const DailySummary offlineDraft = saveDayDraft(a, 0, 0);
    EXPECT_TRUE(money::amountsEqual(offlineDraft.totalSales, 1900)) << offlineDraft.totalSales;
    EXPECT_TRUE(money::amountsEqual(offlineDraft.expectedCash, 0)) << "an order on account took no cash";

    a.sync();
    EXPECT_EQ(a.unsent(), 0);
    const DailySummary closedOnServer = serverWindow(a, *first.id);
    EXPECT_TRUE(money::amountsEqual(closedOnServer.totalSales, 0)) << closedOnServer.totalSales;
    const QString nextId = QString::number(
        *testsupport::serverNumber(backoffice.dbPath(), "SELECT MAX(id) FROM daily_summaries WHERE shift_id IS NULL"));
    ASSERT_NE(nextId, *first.id);
    const DailySummary nextOnServer = serverWindow(a, nextId);
    EXPECT_TRUE(money::amountsEqual(nextOnServer.totalSales, 1900)) << nextOnServer.totalSales;
}

// Till B, offline, sells 2 bottles of oil (1.900 in cash) and takes 100 out; till A then finalises
// the day's window counting 2.300 and the day's next window opens; B's work comes back. The closed
// window takes both records (expected 2.300, nothing over, marked as changed after its close), the
// open one takes none, and both tills read it so from the server.
TEST_F(TwoTillsWindows, ALateSaleAndWithdrawalOfAClosedDayWindowCountInIt) {
    b.pullCatalogAndStock();
    const DailySummary first = saveDayDraft(a, 500, 2300);
    ASSERT_TRUE(first.id.has_value());
    b.offline();
    b.sell(QStringLiteral("1"), "Aceite de girasol 1 L", 2, 950);
    runTask(b.stack->outflows->create(synctest::withdrawalRequest(100)));
    clocksMoveOn();

    const DailySummary closed = runTask(a.stack->summaries->finalize(*first.id));
    ASSERT_TRUE(closed.isClosed);
    ASSERT_TRUE(money::amountsEqual(closed.expectedCash, 500)) << closed.expectedCash;
    clocksMoveOn();
    const DailySummary next = saveDayDraft(a, 0, 0);
    ASSERT_TRUE(next.id.has_value());
    ASSERT_NE(next.id, first.id);

    b.sync();
    EXPECT_EQ(b.unsent(), 0);
    EXPECT_TRUE(b.blocked().isEmpty());
    ASSERT_TRUE(runTask(a.stack->summaries->recalculate(*next.id)).id.has_value());
    for (twotills::Till *till : {&a, &b}) {
        SCOPED_TRACE(till == &a ? "till A" : "till B");
        const DailySummary window = serverWindow(*till, *first.id);
        EXPECT_TRUE(window.isClosed);
        EXPECT_TRUE(money::amountsEqual(window.totalSales, 1900)) << window.totalSales;
        EXPECT_TRUE(money::amountsEqual(window.totalExpenses, 100)) << window.totalExpenses;
        EXPECT_TRUE(money::amountsEqual(window.expectedCash, 2300)) << window.expectedCash;
        EXPECT_TRUE(money::amountsEqual(window.actualCash, 2300)) << "the counted cash never changes";
        EXPECT_TRUE(money::amountsEqual(window.difference, 0)) << window.difference;
        EXPECT_TRUE(window.changedAfterCloseAt.has_value()) << "not marked as changed after its close";
        EXPECT_EQ(window.lateRecordCount, 2);
        const DailySummary open = serverWindow(*till, *next.id);
        EXPECT_FALSE(open.isClosed);
        EXPECT_TRUE(money::amountsEqual(open.totalSales, 0)) << open.totalSales;
        EXPECT_TRUE(money::amountsEqual(open.totalExpenses, 0)) << open.totalExpenses;
        EXPECT_FALSE(open.changedAfterCloseAt.has_value());
    }
    EXPECT_EQ(testsupport::serverNumber(backoffice.dbPath(),
                                        "SELECT expected_cash FROM daily_summaries WHERE id = " + first.id->toStdString()),
              2300.0);
}

// Till A opens the shift; till B works in it, goes offline and sells 1.900 in cash; A closes the
// shift online counting 2.400. B's sale is the shift's: its figures become 2.400 expected and
// nothing over, marked as changed after its close, and the day's window made later owes none of it.
TEST_F(TwoTillsWindows, ALateSaleOfAClosedShiftCountsInItOnce) {
    b.pullCatalogAndStock();
    const ShiftOpenResult opened = runTask(a.stack->shifts->open(1, std::nullopt, 500));
    ASSERT_FALSE(opened.tentative);
    const std::optional<Shift> joined = runTask(b.stack->shifts->getActive(1));
    ASSERT_TRUE(joined.has_value());
    ASSERT_EQ(joined->id, opened.shift.id);
    b.offline();
    b.sell(QStringLiteral("1"), "Aceite de girasol 1 L", 2, 950);
    clocksMoveOn();

    const Shift closed = runTask(a.stack->shifts->close(opened.shift.id, 1, std::nullopt, ShiftClosePendingExtras{}, {},
                                                        2400, 500, 0, 0, 0));
    ASSERT_TRUE(closed.status == ShiftStatus::closed);
    b.sync();
    EXPECT_EQ(b.unsent(), 0);
    EXPECT_TRUE(b.blocked().isEmpty());

    const std::string ofShift = " FROM shifts WHERE id = " + std::to_string(opened.shift.id);
    EXPECT_EQ(testsupport::serverNumber(backoffice.dbPath(), "SELECT total_sales" + ofShift), 1900.0);
    EXPECT_EQ(testsupport::serverNumber(backoffice.dbPath(), "SELECT expected_cash" + ofShift), 2400.0);
    EXPECT_EQ(testsupport::serverNumber(backoffice.dbPath(), "SELECT difference" + ofShift), 0.0);
    const QString ownId = QString::number(qint64(*testsupport::serverNumber(
        backoffice.dbPath(), "SELECT id FROM daily_summaries WHERE shift_id = " + std::to_string(opened.shift.id))));
    for (twotills::Till *till : {&a, &b}) {
        SCOPED_TRACE(till == &a ? "till A" : "till B");
        const DailySummary own = serverWindow(*till, ownId);
        EXPECT_TRUE(money::amountsEqual(own.expectedCash, 2400)) << own.expectedCash;
        EXPECT_TRUE(money::amountsEqual(own.difference, 0)) << own.difference;
        EXPECT_TRUE(own.changedAfterCloseAt.has_value()) << "not marked as changed after its close";
    }

    // The day counts it once: in the shift, never again in the day's window, offline or online.
    a.offline();
    const DailySummary offlineDay = saveDayDraft(a, 0, 0);
    EXPECT_TRUE(money::amountsEqual(offlineDay.totalSales, 0)) << offlineDay.totalSales;
    EXPECT_TRUE(money::amountsEqual(offlineDay.expectedCash, 0)) << offlineDay.expectedCash;
    a.sync();
    EXPECT_EQ(a.unsent(), 0);
    const QString dayId = QString::number(qint64(
        *testsupport::serverNumber(backoffice.dbPath(), "SELECT MAX(id) FROM daily_summaries WHERE shift_id IS NULL")));
    const DailySummary day = serverWindow(b, dayId);
    EXPECT_TRUE(money::amountsEqual(day.totalSales, 0)) << day.totalSales;
    EXPECT_TRUE(money::amountsEqual(day.expectedCash, 0)) << day.expectedCash;
}

// The back office takes 70 out with no shift open while its clock runs four minutes ahead; the
// till reads the day's withdrawals. Offline, with no shift open, the till sells 1.900 in cash and
// takes 100 out; then it opens its shift with 500. Now the server's clock runs four minutes behind
// the till's, so it books what the till sends at its arrival: the opening first, the sale and the
// withdrawal a moment later. All three were made outside every shift: the shift owes none, on the
// till (its overview and its close) or on the server, and the day's window takes them.
TEST_F(TwoTillsWindows, RecordsMadeBeforeTheOpeningStayOutsideTheShiftWhateverTheServerClockSays) {
    a.pullCatalogAndStock();
    servertest::Api manager(backoffice, testsupport::demo::kManager);
    backoffice.server().setClockOffset(std::chrono::seconds(240));
    auto earlier = manager.post("/cash-outflow",
                                servertest::json{{"date", day.toStdString()}, {"amount", 70.0}, {"locationId", 1}});
    ASSERT_EQ(earlier.status, 201) << earlier.raw;
    ASSERT_TRUE(earlier.result()["shiftId"].is_null());
    backoffice.server().setClockOffset(std::chrono::seconds(0));
    const QList<Location> stores = runTask(a.stack->catalog->getLocations(false));
    ASSERT_EQ(runTask(a.stack->outflows->loadForDay(QDateTime(QDate::fromString(day, Qt::ISODate), QTime(12, 0)),
                                                    kWindowsStore, stores))
                  .size(),
              1);
    a.offline();
    backoffice.server().stop();
    a.sell(QStringLiteral("1"), "Aceite de girasol 1 L", 2, 950);
    runTask(a.stack->outflows->create(synctest::withdrawalRequest(100)));
    clocksMoveOn();
    const ShiftOpenResult opened = runTask(a.stack->shifts->open(1, std::nullopt, 500));
    ASSERT_TRUE(opened.tentative);
    backoffice.restart();
    backoffice.server().setClockOffset(std::chrono::seconds(-240));
    a.sync();
    ASSERT_EQ(a.unsent(), 0);
    const std::optional<Shift> active = runTask(a.stack->shifts->getActive(1));
    ASSERT_TRUE(active.has_value());

    const std::string ofShift = " WHERE shift_id = " + std::to_string(active->id);
    EXPECT_EQ(testsupport::serverNumber(backoffice.dbPath(), "SELECT COUNT(*) FROM sale_orders" + ofShift), 0.0);
    EXPECT_EQ(testsupport::serverNumber(backoffice.dbPath(), "SELECT COUNT(*) FROM cash_outflows" + ofShift), 0.0);
    const ShiftLocalTurnover overview = runTask(a.stack->shifts->resolveLocalTurnover(*active));
    ASSERT_TRUE(overview.cashExpectation.has_value());
    EXPECT_TRUE(money::amountsEqual(overview.cashExpectation->totalSales, 0)) << overview.cashExpectation->totalSales;
    EXPECT_TRUE(money::amountsEqual(overview.cashExpectation->totalOutflows, 0))
        << overview.cashExpectation->totalOutflows;
    EXPECT_TRUE(money::amountsEqual(overview.cashExpectation->expectedCash, 500))
        << overview.cashExpectation->expectedCash;
    const Shift closed = runTask(a.stack->shifts->close(active->id, 1, std::nullopt, ShiftClosePendingExtras{}, {}, 500,
                                                        500, 0, 0, 0));
    ASSERT_TRUE(closed.status == ShiftStatus::closed);
    EXPECT_EQ(testsupport::serverNumber(backoffice.dbPath(),
                                        "SELECT expected_cash FROM shifts WHERE id = " + std::to_string(active->id)),
              500.0);

    backoffice.server().setClockOffset(std::chrono::seconds(0));
    const DailySummary window = saveDayDraft(a, 0, 1730);
    EXPECT_TRUE(money::amountsEqual(window.totalSales, 1900)) << window.totalSales;
    EXPECT_TRUE(money::amountsEqual(window.totalExpenses, 170)) << window.totalExpenses;
}

// The machine's zone for a while (a POSIX TZ value), restored afterwards.
class MachineZone {
public:
    explicit MachineZone(const char *tz) : m_previous(qgetenv("TZ")), m_wasSet(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", tz);
        tzset();
    }
    ~MachineZone() {
        if (m_wasSet) qputenv("TZ", m_previous);
        else qunsetenv("TZ");
        tzset();
    }
    MachineZone(const MachineZone &) = delete;
    MachineZone &operator=(const MachineZone &) = delete;

private:
    QByteArray m_previous;
    bool m_wasSet;
};

// With today's shift open (500), the till records a withdrawal of 100 dated yesterday, on a
// machine in UTC and on one east of it: sent at once, or recorded offline and the shift's overview
// opened before it is sent, it never lowers today's shift on the till or on the server, and
// yesterday's reconciliation counts it.
TEST_F(TwoTillsWindows, AWithdrawalDatedYesterdayStaysOutOfTodaysShiftOnEveryPath) {
    const QDate yesterday = QDate::fromString(day, Qt::ISODate).addDays(-1);
    int recorded = 0;
    for (const char *zone : {"UTC0", "<+0530>-5:30", "<+14>-14"}) {
        SCOPED_TRACE(zone);
        MachineZone machine(zone);
        a.online();
        const ShiftOpenResult opened = runTask(a.stack->shifts->open(1, std::nullopt, 500));
        ASSERT_FALSE(opened.tentative);
        for (const bool sentAtOnce : {true, false}) {
            SCOPED_TRACE(sentAtOnce ? "sent at once" : "overview opened before it is sent");
            CreateCashOutflowRequest withdrawal = synctest::withdrawalRequest(100);
            withdrawal.date = yesterday.toString(Qt::ISODate);
            if (!sentAtOnce) a.offline();
            runTask(a.stack->outflows->create(withdrawal));
            ++recorded;
            const ShiftLocalTurnover overview = runTask(a.stack->shifts->resolveLocalTurnover(opened.shift));
            ASSERT_TRUE(overview.cashExpectation.has_value());
            EXPECT_TRUE(money::amountsEqual(overview.cashExpectation->expectedCash, 500))
                << overview.cashExpectation->expectedCash;
            EXPECT_TRUE(money::amountsEqual(overview.cashExpectation->totalOutflows, 0))
                << overview.cashExpectation->totalOutflows;
            a.sync();
            EXPECT_EQ(a.unsent(), 0);
            const ShiftLocalTurnover again = runTask(a.stack->shifts->resolveLocalTurnover(opened.shift));
            ASSERT_TRUE(again.cashExpectation.has_value());
            EXPECT_TRUE(money::amountsEqual(again.cashExpectation->expectedCash, 500))
                << again.cashExpectation->expectedCash;
        }
        EXPECT_EQ(testsupport::serverNumber(backoffice.dbPath(), "SELECT COUNT(*) FROM cash_outflows WHERE shift_id = " +
                                                                     std::to_string(opened.shift.id)),
                  0.0);
        const ShiftCloseFigures figures = runTask(a.stack->shifts->resolveCloseFigures(opened.shift));
        ASSERT_TRUE(figures.server.has_value());
        EXPECT_TRUE(money::amountsEqual(figures.server->expectedCash, 500)) << figures.server->expectedCash;
        runTask(a.stack->shifts->close(opened.shift.id, 1, std::nullopt, ShiftClosePendingExtras{}, {}, 500, 500, 0, 0, 0));

        GenerateDailySummaryRequest request;
        request.date = yesterday.toString(Qt::ISODate);
        request.locationId = kWindowsStore;
        const DailySummary yesterdays = runTask(a.stack->summaries->generate(request));
        EXPECT_TRUE(money::amountsEqual(yesterdays.totalExpenses, 100 * recorded)) << yesterdays.totalExpenses;
    }
}

}  // namespace
