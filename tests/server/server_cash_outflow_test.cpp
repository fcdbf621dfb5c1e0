// Till withdrawals: who may record or delete one, and what a closed shift or day keeps.
#include "server_api.h"
#include "util.h"

#include "features/catalog/data/catalog_test_support.h"

#include <chrono>

using servertest::Api;
using servertest::json;
namespace demo = testsupport::demo;

namespace {

// Business days at the demo's UTC-4, as the seed dates its records.
std::string businessDay(int daysAgo) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return backoffice::dayOf(now - int64_t(daysAgo) * 86400000, -4);
}

// The day window of `day` at store 1 (its money outside every shift), drafted and finalised.
void closeDayWindow(Api &api, const std::string &day) {
    auto draft = api.post("/daily-summary/draft", json{{"date", day}, {"openingCash", 0.0}, {"actualCash", 0.0},
                                                       {"locationId", 1}});
    ASSERT_EQ(draft.status, 201) << draft.raw;
    const std::string id = std::to_string(draft.result()["id"].get<int64_t>());
    ASSERT_EQ(api.postEmpty("/daily-summary/" + id + "/finalize").status, 200);
}

// The demo's withdrawal of 500 taken yesterday at "Tienda Centro", in a shift that was closed and
// a reconciliation that was finalised.
constexpr int64_t kClosedShiftWithdrawal = 1;

}  // namespace

TEST(ServerCashOutflows, WritesNeedTheirPermissionAndClosedBooksStayClosed) {
    auto options = testsupport::BackofficeServer::defaultOptions();
    options.strictPermissions = true;
    testsupport::BackofficeServer server(options);
    Api admin(server, demo::kAdmin);
    const json today{{"date", businessDay(0)}, {"amount", 5}, {"locationId", 2}};
    const json closedDay{{"date", businessDay(1)}, {"amount", 5}, {"locationId", 1}};
    closeDayWindow(admin, businessDay(1));

    struct Role {
        const char *email;
        bool writes;
    };
    const std::vector<Role> roles = {{demo::kAdmin, true},
                                     {demo::kManager, true},
                                     {demo::kCashier, false},  // closes shifts, not the day's books
                                     {demo::kReadOnly, false},
                                     {demo::kNoRole, false}};
    const std::string denied = "No tienes permiso para realizar esta acción.";
    for (const auto &role : roles) {
        SCOPED_TRACE(role.email);
        Api api(server, role.email);
        // Today's withdrawal at the store whose shift is open.
        auto recorded = api.post("/cash-outflow", today);
        EXPECT_EQ(recorded.status, role.writes ? 201 : 403) << recorded.raw;
        // Deleting one of the open shift (recorded by the administrator for the readers).
        auto ownId = role.writes ? recorded.result()["id"] : admin.post("/cash-outflow", today).result()["id"];
        auto removed = api.del("/cash-outflow?id=" + std::to_string(ownId.get<int64_t>()));
        EXPECT_EQ(removed.status, role.writes ? 200 : 403) << removed.raw;
        EXPECT_EQ(recorded.message(), role.writes ? "" : denied);
        // Yesterday's withdrawal of a closed shift and a closed reconciliation.
        auto closedOne = api.del("/cash-outflow?id=" + std::to_string(kClosedShiftWithdrawal));
        EXPECT_EQ(closedOne.status, role.writes ? 409 : 403) << closedOne.raw;
        EXPECT_EQ(closedOne.message(),
                  role.writes ? "El retiro pertenece a un turno cerrado y no se puede eliminar." : denied);
        // A new withdrawal dated the closed day.
        auto late = api.post("/cash-outflow", closedDay);
        EXPECT_EQ(late.status, role.writes ? 409 : 403) << late.raw;
        EXPECT_EQ(late.message(),
                  role.writes ? "El día ya está cerrado en esta tienda: no se pueden registrar retiros." : denied);
    }

    // The closed day's books are as they were: the one withdrawal of 500, nothing added.
    auto yesterday = admin.get("/cash-outflow?date=" + businessDay(1) + "&locationId=1").result();
    ASSERT_EQ(yesterday.size(), 1u);
    EXPECT_EQ(yesterday[0]["id"], kClosedShiftWithdrawal);
    EXPECT_EQ(yesterday[0]["amount"], 500.0);
    // Reading stays open to every role that views the reconciliation.
    EXPECT_EQ(Api(server, demo::kReadOnly).get("/cash-outflow?date=" + businessDay(0)).status, 200);
}

TEST(ServerCashOutflows, ClosedBooksHoldInTheLenientModeToo) {
    testsupport::BackofficeServer server;
    Api manager(server, demo::kManager);
    EXPECT_EQ(manager.del("/cash-outflow?id=" + std::to_string(kClosedShiftWithdrawal)).status, 409);
    // Yesterday's closed shift holds its own money only: a withdrawal outside every shift still has
    // the day's window to go to, until that window is closed.
    const json closedDay{{"date", businessDay(1)}, {"amount", 5}, {"locationId", 1}};
    auto outsideShifts = manager.post("/cash-outflow", closedDay);
    ASSERT_EQ(outsideShifts.status, 201) << outsideShifts.raw;
    EXPECT_TRUE(outsideShifts.result()["shiftId"].is_null());
    closeDayWindow(manager, businessDay(1));
    EXPECT_EQ(manager.post("/cash-outflow", closedDay).status, 409);
    // A store's closed day without any record there, and a day with no reconciliation at all.
    EXPECT_EQ(manager.post("/cash-outflow", json{{"date", businessDay(1)}, {"amount", 5}, {"locationId", 3}}).status, 201);
    EXPECT_EQ(manager.post("/cash-outflow", json{{"date", businessDay(5)}, {"amount", 5}, {"locationId", 1}}).status, 201);

    // A withdrawal recorded without a shift, on a day whose reconciliation is then closed.
    auto draftDay = manager.post("/cash-outflow", json{{"date", businessDay(3)}, {"amount", 7}, {"locationId", 1}});
    ASSERT_EQ(draftDay.status, 201);
    EXPECT_TRUE(draftDay.result()["shiftId"].is_null());
    auto summary = manager.post("/daily-summary/draft", json{{"date", businessDay(3)}, {"openingCash", 0.0},
                                                             {"actualCash", 0.0}, {"locationId", 1}});
    ASSERT_EQ(summary.status, 201) << summary.raw;
    const std::string summaryId = std::to_string(summary.result()["id"].get<int64_t>());
    ASSERT_EQ(manager.postEmpty("/daily-summary/" + summaryId + "/finalize").status, 200);
    auto removed = manager.del("/cash-outflow?id=" + std::to_string(draftDay.result()["id"].get<int64_t>()));
    EXPECT_EQ(removed.status, 409);
    EXPECT_EQ(removed.message(), "El retiro pertenece a un día cerrado y no se puede eliminar.");
}

// Whoever may close a shift but not make the day's reconciliation counts the products of the shift
// they closed and closes its reconciliation; no draft, recalculation or close of another.
TEST(ServerCashOutflows, ClosingAShiftGrantsOnlyThatShiftsReconciliation) {
    auto options = testsupport::BackofficeServer::defaultOptions();
    options.strictPermissions = true;
    testsupport::BackofficeServer server(options);
    Api cashier(server, demo::kCashier);
    Api manager(server, demo::kManager);
    const std::string denied = "No tienes permiso para realizar esta acción.";

    // Store 3's reconciliation, drafted by the manager: the cashier has no shift there.
    auto others = manager.post("/daily-summary/draft", json{{"locationId", 3}, {"date", businessDay(0)}, {"openingCash", 0.0}, {"actualCash", 0.0}});
    ASSERT_TRUE(others.status == 200 || others.status == 201) << others.raw;
    const std::string othersId = std::to_string(others.result()["id"].get<int64_t>());
    const std::vector<std::pair<std::string, servertest::Res>> refused = {
        {"draft", cashier.post("/daily-summary/draft", json{{"locationId", 3}, {"date", businessDay(0)}, {"openingCash", 0.0}, {"actualCash", 99999.0}})},
        {"recalculate", cashier.postEmpty("/daily-summary/" + othersId + "/recalculate")},
        {"count", cashier.postEmpty("/daily-summary/" + othersId + "/physical-count")},
        {"finalize", cashier.postEmpty("/daily-summary/" + othersId + "/finalize")},
    };
    for (const auto &[what, r] : refused) {
        EXPECT_EQ(r.status, 403) << what << " " << r.raw;
        EXPECT_EQ(r.message(), denied) << what;
    }

    // The cashier's own shift at store 1, closed: its reconciliation is theirs to count and close.
    auto opened = cashier.post("/shift/open", json{{"locationId", 1}, {"openingCash", 100.0}});
    ASSERT_EQ(opened.status, 201) << opened.raw;
    auto closed = cashier.post("/shift/" + std::to_string(opened.result()["id"].get<int64_t>()) + "/close",
                               json{{"actualCash", 100.0}});
    ASSERT_EQ(closed.status, 200) << closed.raw;
    const std::string ownId = std::to_string(closed.result()["dailySummaryId"].get<int64_t>());
    auto count = cashier.postEmpty("/daily-summary/" + ownId + "/physical-count");
    EXPECT_TRUE(count.status == 200 || count.status == 201) << count.raw;
    EXPECT_EQ(cashier.get("/daily-summary/" + ownId + "/physical-count/summary").status, 200);
    EXPECT_EQ(cashier.postEmpty("/daily-summary/" + ownId + "/recalculate").status, 403);
    EXPECT_EQ(cashier.postEmpty("/daily-summary/" + ownId + "/finalize").status, 200);
    // Reading a count takes the right to read the books.
    EXPECT_EQ(Api(server, demo::kReadOnly).get("/daily-summary/" + ownId + "/physical-count/summary").status, 200);
}

// A withdrawal is cash out of the drawer, on the base currency's grid: a shop without cents takes
// out whole pesos only, one with cents no fraction of a cent; what is refused leaves nothing behind.
TEST(ServerCashOutflows, AnAmountFinerThanTheBaseGridIsRefused) {
    struct Case {
        const char *name;
        int decimals;
        double amount;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {"whole, without cents", 0, 150, 201, ""},
        {"a cent, without cents", 0, 150.01, 422,
         "El importe del retiro no puede llevar decimales: la moneda base no usa centavos."},
        {"half a peso, without cents", 0, 0.5, 422,
         "El importe del retiro no puede llevar decimales: la moneda base no usa centavos."},
        {"cents, with cents", 2, 150.25, 201, ""},
        {"a tenth of a cent, with cents", 2, 150.255, 422,
         "El importe del retiro tiene más decimales de los que admite la moneda base (2)."},
        {"tenths, with one decimal", 1, 150.5, 201, ""},
        {"cents, with one decimal", 1, 150.55, 422,
         "El importe del retiro tiene más decimales de los que admite la moneda base (1)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::BackofficeServer server;
        catalogtest::runServerSql(server.dbPath(),
                                  "UPDATE currencies SET decimals=" + std::to_string(c.decimals) + " WHERE is_base=1");
        Api manager(server, demo::kManager);
        const std::string day = businessDay(0);
        const size_t before = manager.get("/cash-outflow?date=" + day + "&locationId=2").result().size();
        auto recorded = manager.post("/cash-outflow", json{{"date", day}, {"amount", c.amount}, {"locationId", 2}});
        EXPECT_EQ(recorded.status, c.status) << recorded.raw;
        if (c.status != 201) {
            EXPECT_EQ(recorded.body["errors"]["amount"][0], c.message) << recorded.raw;
        }
        auto listed = manager.get("/cash-outflow?date=" + day + "&locationId=2").result();
        ASSERT_EQ(listed.size(), before + (c.status == 201 ? 1u : 0u));
        if (c.status == 201) {
            EXPECT_EQ(recorded.result()["amount"], c.amount);
        }
    }
}
