// A till's record that reaches the server after its shift or its day window was closed is booked
// there: the window's figures are worked out again, the counted cash stays, and the window shows
// what arrived after its close. Nothing lands in the window opened since.
#include "server_api.h"
#include "util.h"

#include <chrono>
#include <optional>

using servertest::Api;
using servertest::json;
using testsupport::BackofficeTest;
namespace demo = testsupport::demo;

namespace {

int64_t lateNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string lateToday() { return backoffice::dayOf(lateNowMs(), -4); }

// Two bottles of oil paid in cash, made on a till at `at` in the shift it names (or none).
json lateOilSale(const std::string &at, const json &shiftId) {
    return json{{"locationId", 1},
                {"discountAmount", 0.0},
                {"items", {{{"productId", 1}, {"quantity", 2}, {"unitPrice", 950.0}, {"discount", 0.0}}}},
                {"payments", {{{"paymentMethodId", 1}, {"amount", 1900.0}}}},
                {"recordedAt", at},
                {"shiftId", shiftId}};
}

}  // namespace

using ServerLateRecords = BackofficeTest;

// A withdrawal outside every shift counted in a day window that was finalised stays, though the
// day's next window is open: deleting it would leave the closed window's figures owing it. One of
// the open window may still be deleted.
TEST_F(ServerLateRecords, AWithdrawalOfAClosedDayWindowCannotBeDeletedWhileTheNextWindowIsOpen) {
    Api manager(backoffice, demo::kManager);
    const auto withdraw = [&manager](double amount) {
        auto made = manager.post("/cash-outflow", json{{"date", lateToday()},
                                                       {"amount", amount},
                                                       {"locationId", 1},
                                                       {"recordedAt", backoffice::isoFromMs(lateNowMs())},
                                                       {"shiftId", nullptr}});
        EXPECT_EQ(made.status, 201) << made.raw;
        return std::to_string(made.result()["id"].get<int64_t>());
    };
    const auto dayWindow = [&manager] {
        auto draft = manager.post("/daily-summary/draft", json{{"date", lateToday()},
                                                                {"openingCash", 0.0},
                                                                {"actualCash", 0.0},
                                                                {"locationId", 1}});
        EXPECT_EQ(draft.status, 201) << draft.raw;
        return std::to_string(draft.result()["id"].get<int64_t>());
    };
    const std::string counted = withdraw(100);
    const std::string first = dayWindow();
    ASSERT_EQ(manager.postEmpty("/daily-summary/" + first + "/finalize").status, 200);
    const double outflowsAtClose = manager.get("/daily-summary?id=" + first).result()["totalOutflows"].get<double>();
    dayWindow();
    const std::string later = withdraw(40);

    auto refused = manager.del("/cash-outflow?id=" + counted);
    EXPECT_EQ(refused.status, 409) << refused.raw;
    EXPECT_NE(refused.raw.find("día cerrado"), std::string::npos) << refused.raw;
    EXPECT_EQ(manager.get("/daily-summary?id=" + first).result()["totalOutflows"], outflowsAtClose);
    EXPECT_EQ(manager.del("/cash-outflow?id=" + later).status, 200);
}

// A reconciliation of an earlier day left open (a draft nobody finalised) ends with its day: a
// sale of today's closed window that arrives late is booked there, not in that draft.
TEST_F(ServerLateRecords, ALateSaleIsBookedInItsOwnDaysWindowNotInAnEarlierDaysOpenDraft) {
    Api manager(backoffice, demo::kManager);
    const auto draft = [&manager](const std::string &date) {
        auto made = manager.post("/daily-summary/draft",
                                 json{{"date", date}, {"openingCash", 0.0}, {"actualCash", 1900.0}, {"locationId", 1}});
        EXPECT_EQ(made.status, 201) << made.raw;
        return std::to_string(made.result()["id"].get<int64_t>());
    };
    const std::string earlier = draft(backoffice::dayOf(lateNowMs() - 4 * 86400000LL, -4));
    const std::string madeAt = backoffice::isoFromMs(lateNowMs());
    const std::string today = draft(lateToday());
    ASSERT_EQ(manager.postEmpty("/daily-summary/" + today + "/finalize").status, 200);
    draft(lateToday());

    auto sale = Api(backoffice, demo::kCashier).post("/sale-order", lateOilSale(madeAt, nullptr));
    ASSERT_EQ(sale.status, 201) << sale.raw;
    const json window = manager.get("/daily-summary?id=" + today).result();
    EXPECT_EQ(window["totalSales"], 1900.0);
    EXPECT_EQ(window["difference"], 0.0);
    EXPECT_EQ(window["changedAfterClose"], true);
    EXPECT_EQ(manager.get("/daily-summary?id=" + earlier).result()["changedAfterClose"], false);
}

TEST_F(ServerLateRecords, ASaleAndAWithdrawalOfAClosedDayWindowCountInIt) {
    Api manager(backoffice, demo::kManager);
    Api tillB(backoffice, demo::kCashier);
    auto draft = manager.post("/daily-summary/draft", json{{"date", lateToday()},
                                                            {"openingCash", 500.0},
                                                            {"actualCash", 2300.0},
                                                            {"locationId", 1}});
    ASSERT_EQ(draft.status, 201) << draft.raw;
    // Till B sold and took money out while offline, before till A finalised the day.
    const std::string madeAt = backoffice::isoFromMs(lateNowMs());
    const std::string id = std::to_string(draft.result()["id"].get<int64_t>());
    auto closed = manager.postEmpty("/daily-summary/" + id + "/finalize");
    ASSERT_EQ(closed.status, 200) << closed.raw;
    ASSERT_EQ(closed.result()["expectedCash"], 500.0);
    EXPECT_EQ(closed.result()["changedAfterClose"], false);
    auto next = manager.post("/daily-summary/draft", json{{"date", lateToday()},
                                                           {"openingCash", 0.0},
                                                           {"actualCash", 0.0},
                                                           {"locationId", 1}});
    ASSERT_EQ(next.status, 201) << next.raw;

    auto sale = tillB.post("/sale-order", lateOilSale(madeAt, nullptr));
    ASSERT_EQ(sale.status, 201) << sale.raw;
    auto withdrawal = tillB.post("/cash-outflow", json{{"date", lateToday()},
                                                       {"amount", 100.0},
                                                       {"locationId", 1},
                                                       {"recordedAt", madeAt},
                                                       {"shiftId", nullptr}});
    ASSERT_EQ(withdrawal.status, 201) << withdrawal.raw;

    const json window = manager.get("/daily-summary?id=" + id).result();
    EXPECT_EQ(window["totalSales"], 1900.0);
    EXPECT_EQ(window["totalOutflows"], 100.0);
    EXPECT_EQ(window["expectedCash"], 2300.0);
    EXPECT_EQ(window["actualCash"], 2300.0) << "the counted cash never changes";
    EXPECT_EQ(window["difference"], 0.0);
    EXPECT_EQ(window["status"], "Balanced");
    EXPECT_EQ(window["isClosed"], true);
    EXPECT_EQ(window["changedAfterClose"], true);
    ASSERT_EQ(window["lateRecords"].size(), 2u) << window.dump();
    EXPECT_EQ(window["lateRecords"][0]["type"], "sale");
    EXPECT_EQ(window["lateRecords"][0]["amount"], 1900.0);
    EXPECT_EQ(window["lateRecords"][1]["type"], "withdrawal");
    EXPECT_EQ(window["lateRecords"][1]["amount"], 100.0);
    EXPECT_TRUE(window["changedAfterCloseAt"].is_string());

    const std::string nextId = std::to_string(next.result()["id"].get<int64_t>());
    auto open = manager.post("/daily-summary/" + nextId + "/recalculate", json::object());
    ASSERT_EQ(open.status, 200) << open.raw;
    EXPECT_EQ(open.result()["totalSales"], 0.0) << "nothing counts in two windows";
    EXPECT_EQ(open.result()["totalOutflows"], 0.0);
    EXPECT_EQ(open.result()["changedAfterClose"], false);

    // After every window of the day was closed, a withdrawal made later still has none to go to.
    ASSERT_EQ(manager.postEmpty("/daily-summary/" + nextId + "/finalize").status, 200);
    auto after = tillB.post("/cash-outflow", json{{"date", lateToday()}, {"amount", 5.0}, {"locationId", 1}});
    EXPECT_EQ(after.status, 409) << after.raw;
}

TEST_F(ServerLateRecords, ASaleOfAClosedShiftCountsInItOnce) {
    Api tillA(backoffice, demo::kCashier);
    Api tillB(backoffice, demo::kCashier);
    Api manager(backoffice, demo::kManager);
    auto opened = tillA.post("/shift/open", json{{"locationId", 1}, {"openingCash", 500.0}});
    ASSERT_EQ(opened.status, 201) << opened.raw;
    const std::string shiftId = std::to_string(opened.result()["id"].get<int64_t>());
    // Till B works in the shift, offline, and sells; till A closes it online, counting the drawer.
    const std::string madeAt = backoffice::isoFromMs(lateNowMs());
    auto closed = tillA.post("/shift/" + shiftId + "/close", json{{"actualPhysicalCash", 2400.0}});
    ASSERT_EQ(closed.status, 200) << closed.raw;
    ASSERT_EQ(closed.result()["difference"], 1900.0);

    auto sale = tillB.post("/sale-order", lateOilSale(madeAt, opened.result()["id"]));
    ASSERT_EQ(sale.status, 201) << sale.raw;
    EXPECT_EQ(sale.result()["shiftId"], opened.result()["id"]);

    const json shift = tillA.get("/shift/" + shiftId).result();
    EXPECT_EQ(shift["status"], "closed");
    EXPECT_EQ(shift["totalSales"], 1900.0);
    EXPECT_EQ(shift["expectedCash"], 2400.0);
    EXPECT_EQ(shift["actualCash"], 2400.0);
    EXPECT_EQ(shift["difference"], 0.0);
    EXPECT_EQ(shift["changedAfterClose"], true);
    ASSERT_EQ(shift["lateRecords"].size(), 1u) << shift.dump();
    EXPECT_EQ(shift["lateRecords"][0]["type"], "sale");
    EXPECT_EQ(shift["lateRecords"][0]["id"], sale.result()["id"]);

    const std::string summaryId = std::to_string(closed.result()["dailySummaryId"].get<int64_t>());
    const json own = manager.get("/daily-summary?id=" + summaryId).result();
    EXPECT_EQ(own["expectedCash"], 2400.0);
    EXPECT_EQ(own["difference"], 0.0);
    EXPECT_EQ(own["changedAfterClose"], true);

    // The day's draft made later owes none of it again.
    auto day = manager.post("/daily-summary/draft", json{{"date", lateToday()},
                                                          {"openingCash", 0.0},
                                                          {"actualCash", 0.0},
                                                          {"locationId", 1}});
    ASSERT_EQ(day.status, 201) << day.raw;
    EXPECT_EQ(day.result()["totalSales"], 0.0);
    EXPECT_EQ(day.result()["expectedCash"], 0.0);
}

TEST_F(ServerLateRecords, AnAdjustmentIsTheShelfAtItsMomentAndAnOlderTillSaleMovesItNoMore) {
    Api manager(backoffice, demo::kManager);
    Api tillB(backoffice, demo::kCashier);
    // Till B sold 2 bottles offline; the back office then found 22 on the shelf and set it so.
    const std::string soldAt = backoffice::isoFromMs(lateNowMs() - 60000);
    auto set = manager.post("/inventory-movement", json{{"productId", 1},
                                                         {"locationId", 1},
                                                         {"type", 2},
                                                         {"quantity", 22.0},
                                                         {"reason", "correction"}});
    ASSERT_EQ(set.status, 201) << set.raw;
    ASSERT_EQ(set.result()["newStock"], 22.0);
    auto sale = tillB.post("/sale-order", lateOilSale(soldAt, nullptr));
    ASSERT_EQ(sale.status, 201) << sale.raw;
    auto stock = manager.get("/inventory?page=1&perPage=100&sortOrder=asc").result();
    std::optional<double> shelf;
    for (const auto &row : stock["items"])
        if (row["productId"] == "1" && row["locationId"].get<int64_t>() == 1) shelf = row["currentStock"].get<double>();
    ASSERT_TRUE(shelf);
    EXPECT_EQ(*shelf, 22.0);

    // A sale made after the count still takes its units.
    auto later = tillB.post("/sale-order", lateOilSale(backoffice::isoFromMs(lateNowMs()), nullptr));
    ASSERT_EQ(later.status, 201) << later.raw;
    stock = manager.get("/inventory?page=1&perPage=100&sortOrder=asc").result();
    for (const auto &row : stock["items"])
        if (row["productId"] == "1" && row["locationId"].get<int64_t>() == 1) shelf = row["currentStock"].get<double>();
    EXPECT_EQ(*shelf, 20.0);
}
