// Records made on a till carry when, in which shift and by whom they were made: the stand-in
// server books each there, whenever it arrives and whoever sends it.
#include "server_api.h"
#include "support/backoffice_rows.h"
#include "util.h"

#include <chrono>

using servertest::Api;
using servertest::json;
using testsupport::BackofficeTest;
namespace demo = testsupport::demo;

namespace {

constexpr int kOriginOffset = -4;  // the demo's business zone
constexpr int64_t kOriginHour = 3600000;

int64_t originNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string originDay(int daysAgo) {
    return backoffice::dayOf(originNowMs() - int64_t(daysAgo) * 86400000, kOriginOffset);
}

// An instant of a business day `daysAgo`, at `hours` past its start.
std::string originAt(int daysAgo, double hours) {
    const int64_t start = *backoffice::dayStartMs(originDay(daysAgo), kOriginOffset);
    return backoffice::isoFromMs(start + int64_t(hours * double(kOriginHour)));
}

json originCashSale(int64_t store, double amount) {
    return json{{"locationId", store},
                {"discountAmount", 0.0},
                {"items", {{{"productId", 1}, {"quantity", 1}, {"unitPrice", amount}, {"discount", 0.0}}}},
                {"payments", {{{"paymentMethodId", 1}, {"amount", amount}}}}};
}

json originDraft(int daysAgo, int64_t store) {
    return json{{"date", originDay(daysAgo)}, {"openingCash", 0.0}, {"actualCash", 0.0}, {"locationId", store}};
}

}  // namespace

using ServerRecordOrigin = BackofficeTest;

TEST_F(ServerRecordOrigin, ASaleMadeOutsideAnyShiftYesterdayStaysOutOfTodaysShift) {
    Api cashier(backoffice, demo::kCashier);
    auto opened = cashier.post("/shift/open", json{{"locationId", 1}, {"openingCash", 100.0}});
    ASSERT_EQ(opened.status, 201) << opened.raw;
    const std::string shiftId = std::to_string(opened.result()["id"].get<int64_t>());

    // Rung up offline at 21:00 yesterday, after yesterday's shift closed, and sent now.
    json late = originCashSale(1, 700);
    late["recordedAt"] = originAt(1, 21);
    late["shiftId"] = nullptr;
    auto sent = cashier.post("/sale-order", late);
    ASSERT_EQ(sent.status, 201) << sent.raw;
    EXPECT_TRUE(sent.result()["shiftId"].is_null());
    EXPECT_EQ(sent.result()["confirmedAt"], late["recordedAt"]);
    EXPECT_EQ(cashier.get("/shift/" + shiftId).result()["expectedCash"], 100.0);

    Api manager(backoffice, demo::kManager);
    auto yesterday = manager.post("/daily-summary/draft", originDraft(1, 1));
    ASSERT_EQ(yesterday.status, 201) << yesterday.raw;
    EXPECT_EQ(yesterday.result()["totalSales"], 700.0);
    EXPECT_EQ(yesterday.result()["expectedCash"], 700.0);

    // The shift the till named wins over its clock: a sale of this shift with a time of yesterday.
    json named = originCashSale(1, 50);
    named["recordedAt"] = originAt(1, 22);
    named["shiftId"] = opened.result()["id"];
    auto inShift = cashier.post("/sale-order", named);
    ASSERT_EQ(inShift.status, 201) << inShift.raw;
    EXPECT_EQ(inShift.result()["shiftId"], opened.result()["id"]);
    EXPECT_EQ(cashier.get("/shift/" + shiftId).result()["expectedCash"], 150.0);

    // A till clock ahead of the server: nothing is made after it arrives.
    json ahead = originCashSale(1, 10);
    ahead["recordedAt"] = backoffice::isoFromMs(originNowMs() + 48 * kOriginHour);
    ahead["shiftId"] = opened.result()["id"];
    auto aheadSent = cashier.post("/sale-order", ahead);
    ASSERT_EQ(aheadSent.status, 201) << aheadSent.raw;
    EXPECT_LE(*backoffice::parseInstant(aheadSent.result()["createdAt"].get<std::string>(), 0), originNowMs() + 60000);

    // Another store's shift, or an unreadable time, is refused with the field named.
    json wrongStore = originCashSale(2, 10);
    wrongStore["shiftId"] = opened.result()["id"];
    auto refused = cashier.post("/sale-order", wrongStore);
    EXPECT_EQ(refused.status, 422) << refused.raw;
    EXPECT_EQ(refused.body["errors"]["shiftId"][0], "Turno inválido.");
    json badTime = originCashSale(1, 10);
    badTime["recordedAt"] = "0001-01-01T00:00:00Z";
    EXPECT_EQ(cashier.post("/sale-order", badTime).body["errors"]["recordedAt"][0], "Fecha del registro inválida.");
}

TEST_F(ServerRecordOrigin, ARecordIsStoredUnderWhoMadeItWhenThatPersonMayMakeIt) {
    // Both signed in on the same till, the cashier first.
    Api cashier(backoffice, demo::kCashier, "caja-centro-1");
    Api admin(backoffice, demo::kAdmin, "caja-centro-1");
    auto opened = cashier.post("/shift/open", json{{"locationId", 1}, {"openingCash", 0.0}});
    ASSERT_EQ(opened.status, 201) << opened.raw;

    // Rung up by the cashier (user 3) offline, sent once the administrator signed in on the till.
    json sale = originCashSale(1, 80);
    sale["recordedByUserId"] = 3;
    sale["shiftId"] = opened.result()["id"];
    auto sent = admin.post("/sale-order", sale);
    ASSERT_EQ(sent.status, 201) << sent.raw;
    EXPECT_EQ(sent.result()["userName"], "Cajero Demo");
    EXPECT_EQ(sent.result()["sentByName"], "Administración Demo");
    const json line = sent.result()["items"][0];
    json back{{"saleOrderId", sent.result()["id"]},
              {"items", {{{"saleOrderItemId", line["id"]}, {"quantity", 1}}}},
              {"recordedByUserId", 3},
              {"shiftId", opened.result()["id"]}};
    auto returned = admin.post("/sale-return", back);
    ASSERT_EQ(returned.status, 201) << returned.raw;
    EXPECT_EQ(returned.result()["userFullName"], "Cajero Demo");
    EXPECT_EQ(returned.result()["sentByUserId"], 1);

    // Someone who may not sell, of another organisation, inactive or unknown: the sender stands.
    for (int64_t who : {4, 6, 7, 999}) {
        SCOPED_TRACE(who);
        json other = originCashSale(1, 5);
        other["recordedByUserId"] = who;
        auto stored = admin.post("/sale-order", other);
        ASSERT_EQ(stored.status, 201) << stored.raw;
        EXPECT_EQ(stored.result()["userName"], "Administración Demo");
        EXPECT_FALSE(stored.result().contains("sentByUserId"));
    }
}

// Naming someone else as a record's maker is never enough: that person must hold the route's own
// right and have been signed in on the very till the record comes from before it was made.
// Otherwise the record is the sender's; the sender is kept either way.
TEST_F(ServerRecordOrigin, AMakerNamedByAnotherIsTakenOnlyFromATillTheyWorkedOnBefore) {
    Api cashier1(backoffice, demo::kCashier, "caja-1");
    Api cashier3(backoffice, demo::kCashier, "caja-3");
    Api manager2(backoffice, demo::kManager, "caja-2");
    Api manager3(backoffice, demo::kManager, "caja-3");
    Api admin1(backoffice, demo::kAdmin, "caja-1");
    Api admin3(backoffice, demo::kAdmin, "caja-3");
    Api adminWithoutTill(backoffice, demo::kAdmin);
    // Signed in on one till, then naming another in its requests.
    Api forged(backoffice, demo::kAdmin, "caja-2");
    forged.tillId = "caja-1";

    struct Case {
        const char *name;
        Api *sender;
        int64_t senderId;
        const char *kind;  // "sale", "withdrawal", "open", "close"
        int64_t named;
        int minutesAgo;  // when the till says it was made (0: says nothing)
        int64_t maker;
    };
    const Case cases[] = {
        {"the cashier closes the manager's shift in the manager's name", &cashier1, 3, "close", 2, 0, 3},
        {"the cashier sells in the name of a manager signed in on another till only", &cashier1, 3, "sale", 2, 0, 3},
        {"the manager takes money out in the name of a cashier who may not", &manager3, 2, "withdrawal", 3, 0, 2},
        {"no till id", &adminWithoutTill, 1, "sale", 3, 0, 1},
        {"a till the session was not opened on", &forged, 1, "sale", 3, 0, 1},
        {"a record made an hour before the maker signed in on the till", &admin1, 1, "sale", 3, 60, 1},
        {"a till clock a few minutes behind the server's", &admin1, 1, "sale", 3, 3, 3},
        {"a cashier's sale sent from the same till", &admin1, 1, "sale", 3, 0, 3},
        {"a cashier's close sent from the same till", &admin1, 1, "close", 3, 0, 3},
        {"a cashier's opening sent from the same till", &admin1, 1, "open", 3, 0, 3},
        {"a manager's withdrawal sent from the same till", &admin3, 1, "withdrawal", 2, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kind = c.kind;
        json body;
        std::string path;
        std::string makerKey = "userId", senderKey = "sentByUserId", table, column = "sent_by_user_id";
        if (kind == "sale") {
            body = originCashSale(1, 120);
            body["shiftId"] = nullptr;
            path = "/sale-order";
            table = "sale_orders";
        } else if (kind == "withdrawal") {
            body = json{{"date", originDay(0)}, {"amount", 700.0}, {"locationId", 1}, {"shiftId", nullptr}};
            path = "/cash-outflow";
            table = "cash_outflows";
        } else if (kind == "open") {
            body = json{{"locationId", 3}, {"openingCash", 0.0}};
            path = "/shift/open";
            makerKey = "openedByUserId";
            senderKey = "openedSentByUserId";
            table = "shifts";
            column = "opened_sent_by_user_id";
        } else {
            // The manager's shift of the demo's store 2 first, then one the manager opens anew.
            json shift = manager2.get("/shift/active?locationId=2").result();
            if (shift.is_null()) {
                auto opened = manager2.post("/shift/open", json{{"locationId", 2}, {"openingCash", 1120.0}});
                ASSERT_EQ(opened.status, 201) << opened.raw;
                shift = opened.result();
            }
            ASSERT_EQ(shift["openedByUserId"], 2);
            body = json{{"actualPhysicalCash", 0.0}};
            path = "/shift/" + std::to_string(shift["id"].get<int64_t>()) + "/close";
            makerKey = "closedByUserId";
            senderKey = "closedSentByUserId";
            table = "shifts";
            column = "closed_sent_by_user_id";
        }
        body["recordedByUserId"] = c.named;
        if (c.minutesAgo > 0) body["recordedAt"] = backoffice::isoFromMs(originNowMs() - c.minutesAgo * 60000);
        auto sent = c.sender->post(path, body);
        ASSERT_TRUE(sent.status == 200 || sent.status == 201) << sent.raw;
        const json record = sent.result();
        EXPECT_EQ(record[makerKey], c.maker);
        // The answer names the sender only when the record is someone else's.
        if (c.maker == c.senderId) {
            EXPECT_FALSE(record.contains(senderKey));
        } else {
            EXPECT_EQ(record[senderKey], c.senderId);
        }
        // The server keeps who sent it beside who made it.
        const auto id = std::to_string(record["id"].get<int64_t>());
        EXPECT_EQ(testsupport::serverNumber(backoffice.dbPath(),
                                            "SELECT " + column + " FROM " + table + " WHERE id = " + id),
                  double(c.senderId));
        if (kind == "open") {
            auto closed = c.sender->post("/shift/" + id + "/close", json{{"actualPhysicalCash", 0.0}});
            ASSERT_EQ(closed.status, 200) << closed.raw;
        }
    }
    // The names a person reads beside the ids.
    json sale = originCashSale(1, 30);
    sale["shiftId"] = nullptr;
    sale["recordedByUserId"] = 3;
    auto sent = admin1.post("/sale-order", sale);
    ASSERT_EQ(sent.status, 201) << sent.raw;
    EXPECT_EQ(sent.result()["userName"], "Cajero Demo");
    EXPECT_EQ(sent.result()["sentByName"], "Administración Demo");
    const auto again = admin1.get("/sale-order/" + std::to_string(sent.result()["id"].get<int64_t>()));
    EXPECT_EQ(again.result()["sentByName"], "Administración Demo");
}

TEST_F(ServerRecordOrigin, AShiftClosedOfflineLateBelongsToTheDayItWasClosed) {
    Api cashier(backoffice, demo::kCashier);
    // Opened yesterday at 21:00 (after yesterday's shift closed) and closed at 23:30, both offline.
    auto opened = cashier.post("/shift/open",
                               json{{"locationId", 1}, {"openingCash", 100.0}, {"recordedAt", originAt(1, 21)}});
    ASSERT_EQ(opened.status, 201) << opened.raw;
    EXPECT_EQ(opened.result()["openedAt"], originAt(1, 21));
    json sale = originCashSale(1, 40);
    sale["recordedAt"] = originAt(1, 22);
    sale["shiftId"] = opened.result()["id"];
    ASSERT_EQ(cashier.post("/sale-order", sale).status, 201);
    const std::string id = std::to_string(opened.result()["id"].get<int64_t>());
    auto closed = cashier.post("/shift/" + id + "/close",
                               json{{"actualPhysicalCash", 140.0}, {"recordedAt", originAt(1, 23.5)}});
    ASSERT_EQ(closed.status, 200) << closed.raw;
    EXPECT_EQ(closed.result()["closedAt"], originAt(1, 23.5));
    EXPECT_EQ(closed.result()["expectedCash"], 140.0);
    auto summary = cashier.get("/daily-summary?id=" + std::to_string(closed.result()["dailySummaryId"].get<int64_t>()));
    EXPECT_EQ(summary.result()["date"], originDay(1));
}

// What the back office changes after a till made a sale offline (a product taken off sale, the store
// deactivated) never refuses that sale: it is booked as it was made. A sale made after the change,
// or one that says nothing of when it was made, is refused as before.
TEST_F(ServerRecordOrigin, ASaleMadeBeforeTheBackOfficeChangedItsProductOrStoreIsBookedAsMade) {
    struct Case {
        const char *name;
        const char *change;   // what the back office changes
        const char *undo;     // puts it back for the next case
        int64_t store;
        int made;             // -1: an hour before the change; +1: after it; 0: no time sent
        int status;
        const char *refusal;  // the field refused and its text
        const char *text;
    };
    const Case cases[] = {
        {"off sale after the sale", "UPDATE products SET is_for_sale = 0 WHERE id = 1",
         "UPDATE products SET is_for_sale = 1 WHERE id = 1", 1, -1, 201, "", ""},
        {"off sale before the sale", "UPDATE products SET is_for_sale = 0 WHERE id = 1",
         "UPDATE products SET is_for_sale = 1 WHERE id = 1", 1, +1, 422, "items",
         "El producto «Aceite de girasol 1 L» no está a la venta."},
        {"off sale, no time sent", "UPDATE products SET is_for_sale = 0 WHERE id = 1",
         "UPDATE products SET is_for_sale = 1 WHERE id = 1", 1, 0, 422, "items",
         "El producto «Aceite de girasol 1 L» no está a la venta."},
        {"store deactivated after the sale", "UPDATE locations SET is_active = 0 WHERE id = 2",
         "UPDATE locations SET is_active = 1 WHERE id = 2", 2, -1, 201, "", ""},
        {"store deactivated before the sale", "UPDATE locations SET is_active = 0 WHERE id = 2",
         "UPDATE locations SET is_active = 1 WHERE id = 2", 2, +1, 422, "locationId", "Tienda inválida."},
        {"store deactivated, no time sent", "UPDATE locations SET is_active = 0 WHERE id = 2",
         "UPDATE locations SET is_active = 1 WHERE id = 2", 2, 0, 422, "locationId", "Tienda inválida."},
    };
    Api cashier(backoffice, demo::kCashier);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        json sale = originCashSale(c.store, 950);
        sale["shiftId"] = nullptr;
        if (c.made < 0) sale["recordedAt"] = backoffice::isoFromMs(originNowMs() - kOriginHour);
        testsupport::serverExec(backoffice.dbPath(), c.change);
        if (c.made > 0) sale["recordedAt"] = backoffice::isoFromMs(originNowMs());
        auto sent = cashier.post("/sale-order", sale);
        testsupport::serverExec(backoffice.dbPath(), c.undo);
        ASSERT_EQ(sent.status, c.status) << sent.raw;
        if (c.status == 201) {
            // Booked whole, at its till's time, its units off the shelf then.
            EXPECT_EQ(sent.result()["status"], "confirmed");
            EXPECT_EQ(sent.result()["confirmedAt"], sale["recordedAt"]);
            EXPECT_EQ(testsupport::serverNumber(backoffice.dbPath(),
                                                "SELECT COUNT(*) FROM inventory_movements WHERE reference_document = '" +
                                                    sent.result()["folio"].get<std::string>() + "' AND occurred_at = '" +
                                                    sale["recordedAt"].get<std::string>() + "'"),
                      1.0);
        } else {
            EXPECT_EQ(sent.body["errors"][c.refusal][0], c.text);
        }
    }
    // Back on sale and open again, the moment of the change is forgotten.
    EXPECT_EQ(testsupport::serverNumber(backoffice.dbPath(),
                                        "SELECT COUNT(*) FROM products WHERE off_sale_at IS NOT NULL"),
              0.0);
    EXPECT_EQ(testsupport::serverNumber(backoffice.dbPath(),
                                        "SELECT COUNT(*) FROM locations WHERE deactivated_at IS NOT NULL"),
              0.0);
}
