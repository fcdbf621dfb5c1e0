// The day's books on the stand-in server: every withdrawal in a store and in the shift of its own
// day, reconciliations whose figures cover exactly their period, no money in two of them, and no
// stale copy of a draft written over a newer one.
#include "server_api.h"
#include "util.h"

#include <chrono>

using servertest::Api;
using servertest::json;
using testsupport::BackofficeTest;
namespace demo = testsupport::demo;

namespace {

int64_t booksNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Business days at the demo's UTC-4, as the seed dates its records.
std::string booksDay(int daysAgo) { return backoffice::dayOf(booksNowMs() - int64_t(daysAgo) * 86400000, -4); }

json booksOutflow(int daysAgo, double amount, std::optional<int64_t> store) {
    json body{{"date", booksDay(daysAgo)}, {"amount", amount}};
    if (store) body["locationId"] = *store;
    return body;
}

json booksDraft(int64_t store, double actual) {
    return json{{"date", booksDay(0)}, {"openingCash", 0.0}, {"actualCash", actual}, {"locationId", store}};
}

}  // namespace

using ServerDailyBooks = BackofficeTest;

TEST_F(ServerDailyBooks, AWithdrawalGoesIntoTheShiftOfItsOwnDayAndAlwaysIntoAStore) {
    Api manager(backoffice, demo::kManager);
    // The demo's store 2 has the manager's shift open since this morning, with 1.500 in the till.
    const json shift = manager.get("/shift/active?locationId=2").result();
    ASSERT_TRUE(shift.is_object());
    ASSERT_EQ(shift["expectedCash"], 1500.0);

    auto late = manager.post("/cash-outflow", booksOutflow(1, 40, 2));
    ASSERT_EQ(late.status, 201) << late.raw;
    EXPECT_TRUE(late.result()["shiftId"].is_null()) << "yesterday's withdrawal is no part of today's shift";
    auto today = manager.post("/cash-outflow", booksOutflow(0, 20, 2));
    ASSERT_EQ(today.status, 201) << today.raw;
    EXPECT_EQ(today.result()["shiftId"], shift["id"]);
    EXPECT_EQ(manager.get("/shift/active?locationId=2").result()["expectedCash"], 1480.0);

    // Without a store: the store of the caller's open shift.
    auto session = manager.post("/cash-outflow", booksOutflow(0, 5, std::nullopt));
    ASSERT_EQ(session.status, 201) << session.raw;
    EXPECT_EQ(session.result()["locationId"], 2);
    EXPECT_EQ(session.result()["shiftId"], shift["id"]);
    EXPECT_EQ(manager.get("/shift/active?locationId=2").result()["expectedCash"], 1475.0);

    // No open shift of one's own and several stores: refused, nothing stored.
    const std::string refusal =
        "Elige la tienda del retiro: no tienes un turno abierto en una sola tienda y la organización tiene varias.";
    for (const char *who : {demo::kAdmin, demo::kCashier}) {
        SCOPED_TRACE(who);
        auto refused = Api(backoffice, who).post("/cash-outflow", booksOutflow(0, 5, std::nullopt));
        EXPECT_EQ(refused.status, 422) << refused.raw;
        EXPECT_EQ(refused.body["errors"]["locationId"][0], refusal);
    }
    auto listed = manager.get("/cash-outflow?date=" + booksDay(0)).result();
    for (const json &row : listed) EXPECT_FALSE(row["locationId"].is_null()) << row.dump();

    // An organisation with one store: that store.
    auto single = Api(backoffice, demo::kOtherOrgAdmin).post("/cash-outflow", booksOutflow(0, 5, std::nullopt));
    ASSERT_EQ(single.status, 201) << single.raw;
    EXPECT_EQ(single.result()["locationId"], 4);
}

TEST_F(ServerDailyBooks, FinalisingTakesTheFiguresUpToItsEndAndTheNextWindowStartsThere) {
    Api manager(backoffice, demo::kManager);
    ASSERT_EQ(manager.post("/cash-outflow", booksOutflow(0, 50, 1)).status, 201);
    auto draft = manager.post("/daily-summary/draft", booksDraft(1, 0));
    ASSERT_EQ(draft.status, 201) << draft.raw;
    EXPECT_EQ(draft.result()["totalOutflows"], 50.0);
    ASSERT_EQ(manager.post("/cash-outflow", booksOutflow(0, 30, 1)).status, 201);

    const std::string id = std::to_string(draft.result()["id"].get<int64_t>());
    auto finalized = manager.postEmpty("/daily-summary/" + id + "/finalize");
    ASSERT_EQ(finalized.status, 200) << finalized.raw;
    EXPECT_EQ(finalized.result()["totalOutflows"], 80.0);
    EXPECT_EQ(finalized.result()["expectedCash"], -80.0);
    EXPECT_EQ(finalized.result()["difference"], 80.0);
    EXPECT_EQ(finalized.result()["status"], "Surplus");

    auto next = manager.post("/daily-summary/draft", booksDraft(1, 0));
    ASSERT_EQ(next.status, 201) << next.raw;
    EXPECT_EQ(next.result()["periodStart"], finalized.result()["closedAt"]);
    EXPECT_EQ(next.result()["totalOutflows"], 0.0) << "nothing of the first window counts twice";
}

TEST_F(ServerDailyBooks, ADayReconciliationLeavesTheShiftsMoneyToTheShift) {
    Api manager(backoffice, demo::kManager);
    Api cashier(backoffice, demo::kCashier);
    // Store 2's shift holds the till today: no day reconciliation beside it.
    auto refused = manager.post("/daily-summary/draft", booksDraft(2, 1500));
    EXPECT_EQ(refused.status, 409) << refused.raw;
    EXPECT_EQ(refused.message(), "Hay un turno abierto en esta tienda: su cierre hace el brenmo de ese efectivo. "
                                 "Genera el brenmo del día cuando no haya un turno abierto.");

    // Store 1: a day draft, then a shift with a cash sale of 950 and a withdrawal of 20.
    auto day = manager.post("/daily-summary/draft", booksDraft(1, 0));
    ASSERT_EQ(day.status, 201) << day.raw;
    auto opened = cashier.post("/shift/open", json{{"locationId", 1}, {"openingCash", 1000.0}});
    ASSERT_EQ(opened.status, 201) << opened.raw;
    auto sold = cashier.post("/sale-order", json{{"locationId", 1}, {"discountAmount", 0.0},
                                                 {"items", {{{"productId", 1}, {"quantity", 2}, {"discount", 0.0}}}},
                                                 {"payments", {{{"paymentMethodId", 1}, {"amount", 1900.0}}}}});
    ASSERT_EQ(sold.status, 201) << sold.raw;
    // Half of it comes back in cash inside the shift: the shift counts it once, the day never.
    auto returned = cashier.post("/sale-return",
                                 json{{"saleOrderId", sold.result()["id"]},
                                      {"items", {{{"saleOrderItemId", sold.result()["items"][0]["id"]}, {"quantity", 1}}}}});
    ASSERT_EQ(returned.status, 201) << returned.raw;
    ASSERT_EQ(cashier.post("/cash-outflow", booksOutflow(0, 20, 1)).status, 201);
    EXPECT_EQ(manager.post("/daily-summary/draft", booksDraft(1, 0)).status, 409);

    const std::string dayId = std::to_string(day.result()["id"].get<int64_t>());
    auto recalculated = manager.post("/daily-summary/" + dayId + "/recalculate", json::object());
    ASSERT_EQ(recalculated.status, 200) << recalculated.raw;
    EXPECT_EQ(recalculated.result()["totalOutflows"], 0.0);
    EXPECT_EQ(recalculated.result()["totalSales"], 0.0);
    EXPECT_EQ(recalculated.result()["totalReturns"], 0.0);
    EXPECT_EQ(recalculated.result()["expectedCash"], 0.0);

    const std::string shiftId = std::to_string(opened.result()["id"].get<int64_t>());
    ASSERT_EQ(cashier.post("/shift/" + shiftId + "/close", json{{"actualPhysicalCash", 1930.0}, {"actualCash", 1930.0}})
                  .status,
              200);
    // Every sum of the day in exactly one reconciliation.
    double sales = 0, returns = 0, outflows = 0, opening = 0, expected = 0;
    for (const json &s : manager.get("/daily-summary?date=" + booksDay(0) + "&locationId=1").result()) {
        sales += s["totalSales"].get<double>();
        returns += s["totalReturns"].get<double>();
        outflows += s["totalOutflows"].get<double>();
        opening += s["openingCash"].get<double>();
        expected += s["expectedCash"].get<double>();
    }
    EXPECT_EQ(sales, 1900.0);
    EXPECT_EQ(returns, 950.0);
    EXPECT_EQ(expected, 1930.0);
    EXPECT_EQ(outflows, 20.0);
    EXPECT_EQ(opening, 1000.0);
}

TEST_F(ServerDailyBooks, ADayReconciliationCountsTheWholeDaysMoneyOutsideItsShifts) {
    Api manager(backoffice, demo::kManager);
    Api cashier(backoffice, demo::kCashier);
    auto sale = [&](double amount) {
        return cashier.post("/sale-order", json{{"locationId", 1},
                                                {"discountAmount", 0.0},
                                                {"items", {{{"productId", 1}, {"quantity", 1}, {"unitPrice", amount}}}},
                                                {"payments", {{{"paymentMethodId", 1}, {"amount", amount}}}}});
    };
    // Before any shift: 1000 sold, 100 withdrawn. A shift sells 500 and closes. After it: 300.
    ASSERT_EQ(sale(1000).status, 201);
    ASSERT_EQ(manager.post("/cash-outflow", booksOutflow(0, 100, 1)).status, 201);
    auto opened = cashier.post("/shift/open", json{{"locationId", 1}, {"openingCash", 0.0}});
    ASSERT_EQ(opened.status, 201) << opened.raw;
    ASSERT_EQ(sale(500).status, 201);
    const std::string shiftId = std::to_string(opened.result()["id"].get<int64_t>());
    ASSERT_EQ(cashier.post("/shift/" + shiftId + "/close", json{{"actualPhysicalCash", 500.0}}).status, 200);
    ASSERT_EQ(sale(300).status, 201);

    auto day = manager.post("/daily-summary/draft", booksDraft(1, 1200));
    ASSERT_EQ(day.status, 201) << day.raw;
    EXPECT_EQ(day.result()["totalSales"], 1300.0);
    EXPECT_EQ(day.result()["totalOutflows"], 100.0);
    EXPECT_EQ(day.result()["expectedCash"], 1200.0);
    EXPECT_EQ(day.result()["difference"], 0.0);
}

TEST_F(ServerDailyBooks, AWithdrawalCountsInItsOwnDayAndADayNoTillHadIsRefused) {
    Api manager(backoffice, demo::kManager);
    Api cashier(backoffice, demo::kCashier);
    // Store 3 (whose yesterday is not closed) has today's shift open.
    auto opened = cashier.post("/shift/open", json{{"locationId", 3}, {"openingCash", 200.0}});
    ASSERT_EQ(opened.status, 201) << opened.raw;
    // Dated yesterday, recorded today while today's shift is open.
    auto late = cashier.post("/cash-outflow", booksOutflow(1, 40, 3));
    ASSERT_EQ(late.status, 201) << late.raw;
    EXPECT_TRUE(late.result()["shiftId"].is_null());
    const std::string shiftId = std::to_string(opened.result()["id"].get<int64_t>());
    EXPECT_EQ(cashier.get("/shift/" + shiftId).result()["expectedCash"], 200.0);
    json yesterday = booksDraft(3, 0);
    yesterday["date"] = booksDay(1);
    auto draft = manager.post("/daily-summary/draft", yesterday);
    ASSERT_EQ(draft.status, 201) << draft.raw;
    EXPECT_EQ(draft.result()["totalOutflows"], 40.0);

    for (const char *day : {"0001-01-01", "1999-12-31", "9999-12-31"}) {
        SCOPED_TRACE(day);
        auto refused = cashier.post("/cash-outflow", json{{"date", day}, {"amount", 5.0}, {"locationId", 1}});
        EXPECT_EQ(refused.status, 422) << refused.raw;
        EXPECT_EQ(refused.body["errors"]["date"][0], "La fecha del retiro debe estar entre el 01/01/2000 y hoy.");
    }
}

TEST_F(ServerDailyBooks, AnOlderCopyOfADraftNeverOverwritesANewerOne) {
    Api manager(backoffice, demo::kManager);
    auto online = manager.post("/daily-summary/draft", booksDraft(1, 500));
    ASSERT_EQ(online.status, 201) << online.raw;
    const std::string id = std::to_string(online.result()["id"].get<int64_t>());

    json older = booksDraft(1, 300);
    older["copyTakenAt"] = backoffice::isoFromMs(booksNowMs() - 10 * 60000);
    auto stale = manager.post("/daily-summary/draft", older);
    EXPECT_EQ(stale.status, 409) << stale.raw;
    EXPECT_EQ(stale.message(), "El brenmo de este día cambió en el servidor después de que se tomó esta copia: "
                               "revisa el del servidor antes de volver a guardarlo.");
    EXPECT_EQ(manager.get("/daily-summary?id=" + id).result()["actualCash"], 500.0);

    // A copy taken after the draft's cash was set goes in; a later older one still does not.
    json newer = booksDraft(1, 300);
    const int64_t freshSentAt = booksNowMs();
    newer["copyTakenAt"] = backoffice::isoFromMs(freshSentAt);
    auto fresh = manager.post("/daily-summary/draft", newer);
    ASSERT_EQ(fresh.status, 200) << fresh.raw;
    EXPECT_EQ(fresh.result()["actualCash"], 300.0);
    older["copyTakenAt"] = backoffice::isoFromMs(freshSentAt - 1);
    EXPECT_EQ(manager.post("/daily-summary/draft", older).status, 409);

    json unreadable = booksDraft(1, 1);
    unreadable["copyTakenAt"] = "ayer";
    EXPECT_EQ(manager.post("/daily-summary/draft", unreadable).status, 422);
}

// A copy's time from a till whose clock runs far ahead is taken as its arrival, like every record
// time: a later copy from a till with a correct clock still goes in instead of being refused as
// older. A day no books can hold is refused, as a withdrawal's is, and nothing is stored.
TEST_F(ServerDailyBooks, ACopysTimeAheadOfTheServerIsItsArrivalAndAnImpossibleDayIsRefused) {
    Api manager(backoffice, demo::kManager);
    json ahead = booksDraft(1, 500);
    ahead["copyTakenAt"] = backoffice::isoFromMs(booksNowMs() + 400LL * 86400000);
    auto first = manager.post("/daily-summary/draft", ahead);
    ASSERT_EQ(first.status, 201) << first.raw;

    json correct = booksDraft(1, 300);
    correct["copyTakenAt"] = backoffice::isoFromMs(booksNowMs());
    auto later = manager.post("/daily-summary/draft", correct);
    ASSERT_EQ(later.status, 200) << later.raw;
    EXPECT_EQ(later.result()["actualCash"], 300.0);

    json zoneless = booksDraft(1, 1);
    zoneless["copyTakenAt"] = "2026-01-01T10:00:00";
    EXPECT_EQ(manager.post("/daily-summary/draft", zoneless).status, 422);

    for (const char *day : {"0001-01-01", "1999-12-31", "9999-12-31"}) {
        SCOPED_TRACE(day);
        json far = booksDraft(2, 100);
        far["date"] = day;
        auto refused = manager.post("/daily-summary/draft", far);
        EXPECT_EQ(refused.status, 422) << refused.raw;
        EXPECT_EQ(refused.body["errors"]["date"][0], "La fecha del brenmo debe estar entre el 01/01/2000 y hoy.");
        EXPECT_TRUE(manager.get(std::string("/daily-summary/history?from=") + day + "&to=" + day).result().empty());
    }
}

// The reconciliation report: a text a spreadsheet could run (a note, a store's name) comes out led
// by an apostrophe, and the server's own figures stay numbers.
TEST_F(ServerDailyBooks, TheReportNeverHandsASpreadsheetAFormula) {
    Api manager(backoffice, demo::kManager);
    json draft = booksDraft(1, 480);
    draft["notes"] = "=HYPERLINK(\"http://x\",\"ver\")";
    ASSERT_EQ(manager.post("/daily-summary/draft", draft).status, 201);
    auto csv = manager.post("/daily-summary/export/csv", json{{"date", booksDay(0)}, {"locationId", 1}});
    ASSERT_EQ(csv.status, 200) << csv.raw;
    EXPECT_EQ(csv.raw.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(csv.raw.find(",\"'=HYPERLINK(\"\"http://x\"\",\"\"ver\"\")\"\r\n"), std::string::npos) << csv.raw;
    EXPECT_EQ(csv.raw.find(",=HYPERLINK"), std::string::npos);
    EXPECT_NE(csv.raw.find(",480.00,"), std::string::npos) << "the counted cash stays a number: " << csv.raw;
}
