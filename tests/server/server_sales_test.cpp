// Demo books, sales, returns, stock movements and conversions over real HTTP.
#include "server_api.h"
#include "util.h"

#include <map>

using servertest::Api;
using servertest::json;
using testsupport::BackofficeTest;
namespace demo = testsupport::demo;

namespace {

// (product, store) -> current stock, read through the paged stock list.
std::map<std::pair<int64_t, int64_t>, double> stockTable(Api &api) {
    // Reads the list 100 rows at a time and merges the pages into one map keyed by product and
    // store, so a test can compare the whole table at once or pick a single cell.
    std::map<std::pair<int64_t, int64_t>, double> out;
    // The bound stops the loop after 49 requests, that is 4900 rows, even if the reported total
    // were never reached.
    for (int page = 1; page < 50; ++page) {
        auto body = api.get("/inventory?page=" + std::to_string(page) + "&perPage=100&sortOrder=asc").result();
        // In these rows the product id is text and the store id a number, so only the product id
        // is parsed. Two rows for the same pair would collapse into one, the later one winning.
        for (const auto &row : body["items"])
            out[{std::stoll(row["productId"].get<std::string>()), row["locationId"].get<int64_t>()}] =
                row["currentStock"].get<double>();
        // The total counts rows over all pages: with the demo's 22 rows, 1 * 100 >= 22 ends the
        // loop after the first request.
        if (page * 100 >= body["total"].get<int>()) break;
    }
    return out;
}

// Builds the body of a sale from (product, quantity) pairs. It sends no unit price, so the totals
// the tests expect rest on the server's own prices for the products.
json sale(int64_t store, std::vector<std::pair<int64_t, int>> lines, json payments = json()) {
    json items = json::array();
    for (const auto &[product, quantity] : lines)
        items.push_back({{"productId", product}, {"quantity", quantity}, {"discount", 0.0}});
    json body{{"locationId", store}, {"discountAmount", 0.0}, {"items", items}};
    // A default-constructed json is null and leaves the key out, while an explicit empty array is
    // sent as it is. Both forms end up as a draft in the tests below, since neither pays for
    // anything.
    if (!payments.is_null()) body["payments"] = payments;
    return body;
}

}  // namespace

using ServerSales = BackofficeTest;

// The seeded figures are the baseline of the other tests in this suite, which add to or subtract
// from them. Changing the demo data means recomputing their expected numbers as well.
TEST_F(ServerSales, DemoSeedBooksComeOutExactly) {
    Api api(backoffice, demo::kManager);
    // Maps are compared whole, so a surplus or missing row fails as surely as a wrong quantity.
    // Rows at zero, such as product 9 in store 1, have to be in the list too.
    const std::map<std::pair<int64_t, int64_t>, double> expected = {
        {{1, 1}, 24}, {{1, 2}, 10}, {{2, 1}, 40}, {{2, 2}, 20}, {{2, 3}, 10}, {{3, 1}, 30}, {{4, 1}, 48},
        {{4, 2}, 24}, {{5, 1}, 60}, {{6, 1}, 15}, {{6, 2}, 4},  {{7, 3}, 20}, {{9, 1}, 0},  {{10, 1}, 2},
        {{10, 2}, 1}, {{11, 1}, 3}, {{11, 2}, 0}, {{12, 1}, 200}, {{13, 1}, 12}, {{13, 2}, 6}, {{14, 1}, 36},
        {{14, 2}, 24}};
    EXPECT_EQ(stockTable(api), expected);

    auto shift = api.get("/shift/1").result();
    EXPECT_EQ(shift["status"], "closed");
    EXPECT_EQ(shift["openingCash"], 2000.0);
    // The difference is counted minus expected: 4880 - 4900 = -20. The negative sign means money
    // is missing, which the day's summary reports as a shortage.
    EXPECT_EQ(shift["expectedCash"], 4900.0);
    EXPECT_EQ(shift["actualCash"], 4880.0);
    EXPECT_EQ(shift["difference"], -20.0);
    EXPECT_EQ(shift["totalOutflows"], 500.0);
    EXPECT_EQ(shift["totalReturns"], 950.0);
    EXPECT_EQ(shift["dailySummaryId"], 1);

    auto summary = api.get("/daily-summary?id=1").result();
    EXPECT_EQ(summary["status"], "Shortage");
    EXPECT_EQ(summary["expectedCash"], 4900.0);
    EXPECT_EQ(summary["isClosed"], true);
    // The one counted line is a single unit short, so the whole 950 is the value of that unit.
    EXPECT_EQ(summary["physicalCountTotalShortageValued"], 950.0);
    ASSERT_EQ(summary["inventoryItems"].size(), 1u);
    EXPECT_EQ(summary["inventoryItems"][0]["difference"], -1.0);

    // Six seeded sales are what later tests count from: a refused sale must leave the total at 6,
    // and the next sale made takes folio V-000007.
    auto sales = api.get("/sale-order?page=1&perPage=50&sortOrder=desc").result();
    EXPECT_EQ(sales["total"], 6);
    std::map<std::string, std::string> statusByFolio;
    for (const auto &s : sales["items"]) statusByFolio[s["folio"]] = s["status"];
    EXPECT_EQ(statusByFolio, (std::map<std::string, std::string>{{"V-000001", "confirmed"}, {"V-000002", "confirmed"},
                                                                 {"V-000003", "confirmed"}, {"V-000004", "confirmed"},
                                                                 {"V-000005", "draft"}, {"V-000006", "cancelled"}}));
    // Three answers are told apart here: a store with an open shift, a known store without one,
    // and a store that does not exist.
    auto open = api.get("/shift/active?locationId=2");
    EXPECT_EQ(open.result()["openingCash"], 1500.0);
    auto none = api.get("/shift/active?locationId=1");
    EXPECT_EQ(none.status, 200);
    EXPECT_TRUE(none.result().is_null()) << "no open shift is an empty answer, never a 404";
    EXPECT_EQ(api.get("/shift/active?locationId=99").status, 404);
}

// A server whose sales take two steps seeds the same demo history (its returns need their sales
// confirmed).
TEST(ServerSalesTwoStep, TheDemoSeedBooksComeOutTheSame) {
    // Both servers start from the default options and differ in this one flag, so the comparisons
    // below need no figures of their own.
    backoffice::Options options = testsupport::BackofficeServer::defaultOptions();
    options.twoStepSales = true;
    testsupport::BackofficeServer twoStep(options);
    testsupport::BackofficeServer oneStep;
    Api twoStepApi(twoStep, demo::kManager);
    Api oneStepApi(oneStep, demo::kManager);
    // A seeded sale left waiting for its second step would not have taken its units off the shelf,
    // and the two tables would differ.
    EXPECT_EQ(stockTable(twoStepApi), stockTable(oneStepApi));
    const auto statuses = [](Api &api) {
        std::map<std::string, std::string> byFolio;
        // Named: a range-for keeps only the reference operator[] returns, not the result it points into.
        const json page = api.get("/sale-order?page=1&perPage=50").result();
        for (const auto &s : page["items"]) byFolio[s["folio"]] = s["status"];
        return byFolio;
    };
    EXPECT_EQ(statuses(twoStepApi), statuses(oneStepApi));
    EXPECT_EQ(twoStepApi.get("/sale-return?page=1&perPage=50").result()["total"],
              oneStepApi.get("/sale-return?page=1&perPage=50").result()["total"]);
}

// A payment that covers the total is what confirms the sale: no separate confirm request is sent,
// yet the stock, the shift and the movement list already reflect it.
TEST_F(ServerSales, PaidSaleIsConfirmedAtOnceAndMovesStock) {
    Api api(backoffice, demo::kCashier);
    // Two units of product 1 at 950 plus one of product 8 at 200 make 2100, so the payment is
    // exact. The last argument is the request's idempotency key.
    auto created = api.post("/sale-order", sale(2, {{1, 2}, {8, 1}}, json::array({{{"paymentMethodId", 1}, {"amount", 2100.0}}})),
                            "sale-key-1");
    ASSERT_EQ(created.status, 201) << created.raw;
    const json s = created.result();
    EXPECT_EQ(s["status"], "confirmed");
    EXPECT_EQ(s["folio"], "V-000007");
    EXPECT_EQ(s["total"], 2100.0);
    // The body names no shift, so the server itself has to find the one open in the sale's store.
    EXPECT_EQ(s["shiftId"], 2) << "store 2's open shift";
    EXPECT_TRUE(s["items"][0]["id"].is_number_integer());
    EXPECT_EQ(s["payments"][0]["paymentMethodName"], "Efectivo");
    // The inner parentheses are needed because the preprocessor would split the macro's arguments
    // at the comma inside the braces. Stock goes from 10 to 8; a missing row would read as 0, as
    // the map's operator[] creates it.
    EXPECT_EQ((stockTable(api)[{1, 2}]), 8.0);
    // The shift opened with 1500 and the sale brought 2100 in cash, which makes 3600.
    EXPECT_EQ(api.get("/shift/2").result()["expectedCash"], 3600.0);
    auto movements = api.get("/inventory-movement?page=1&perPage=50&orderBy=createdAt&sortOrder=desc&locationId=2").result();
    EXPECT_EQ(movements["items"][0]["reason"], "sale");
    EXPECT_EQ(movements["items"][0]["referenceDocument"], "V-000007");
    EXPECT_EQ(movements["items"][0]["newStock"], 8.0);

    // Either read path finds it; unknown and local ids are a plain 404.
    EXPECT_EQ(api.get("/sale-order/id?id=7&saleOrderId=7").result()["folio"], "V-000007");
    EXPECT_EQ(api.get("/sale-order/7").result()["folio"], "V-000007");
    EXPECT_EQ(api.get("/sale-order/id?id=3f1c-uuid&saleOrderId=3f1c-uuid").status, 404);

    // Rounding is decimal, half away from zero.
    auto cents = api.post("/sale-order", json{{"locationId", 1}, {"discountAmount", 0.0},
                                              {"items", {{{"productId", 14}, {"quantity", 1}, {"unitPrice", 1.005}, {"discount", 0.0}}}}});
    // The double nearest to 1.005 lies slightly below it, so multiplying by 100 and rounding in
    // binary would give 1.00. Rounding the decimal value gives 1.01.
    EXPECT_EQ(cents.result()["total"], 1.01);
}

// A card's surcharge travels in its payment (amount over base amount); the sale's total is what
// the customer paid, and so are the shift's figures, while only cash counts towards the drawer.
TEST_F(ServerSales, ACardSurchargeIsInTheSalesTotalAndTheShiftsFigures) {
    Api api(backoffice, demo::kCashier);
    auto shift = [&] { return api.get("/shift/2").result(); };
    // The shift is shared with the seeded history, so the test measures what the sale adds to its
    // figures instead of their absolute values.
    const double salesBefore = shift()["totalSales"].get<double>();
    const double cashBefore = shift()["expectedCash"].get<double>();
    auto created = api.post("/sale-order",
                            sale(2, {{1, 2}, {8, 1}},
                                 json::array({{{"paymentMethodId", 1}, {"amount", 2060.0}},
                                              {{"paymentMethodId", 4}, {"amount", 41.2}, {"baseAmount", 40.0}}})));
    ASSERT_EQ(created.status, 201) << created.raw;
    const json s = created.result();
    // The subtotal is the goods alone, 2060 in cash plus the card's base of 40. The total adds the
    // surcharge, 41.2 - 40 = 1.2, and reaches 2101.2.
    EXPECT_EQ(s["subtotal"], 2100.0);
    EXPECT_EQ(s["total"], 2101.2);
    EXPECT_EQ(s["payments"][1]["surchargeAmount"], 1.2);
    EXPECT_EQ(api.get("/sale-order/" + std::to_string(s["id"].get<int64_t>())).result()["total"], 2101.2);
    // Subtracting two doubles can leave a tiny remainder that an exact comparison would reject, so
    // the difference is rounded to cents first.
    EXPECT_EQ(backoffice::roundMoney(shift()["totalSales"].get<double>() - salesBefore), 2101.2);
    // The card's 41.2 never enters the drawer, so expected cash grows by 2060 while the shift's
    // sales grow by 2101.2.
    EXPECT_EQ(backoffice::roundMoney(shift()["expectedCash"].get<double>() - cashBefore), 2060.0);

    // A draft changed later keeps the rule: the stored payments' surcharge stays in its total.
    auto draft = api.post("/sale-order", sale(1, {{3, 1}}));
    ASSERT_EQ(draft.status, 201);
    const std::string id = std::to_string(draft.result()["id"].get<int64_t>());
    const double goods = draft.result()["total"].get<double>();
    // Product 3 costs 600, so the payment is 618 on a base of 600. Adding payments to a draft this
    // way leaves it a draft, since the next request still edits it and a confirmed sale refuses
    // edits with 409.
    auto paid = api.put("/sale-order?id=" + id,
                        json{{"payments", json::array({{{"paymentMethodId", 4},
                                                        {"amount", backoffice::roundMoney(goods * 1.03)},
                                                        {"baseAmount", goods}}})}});
    ASSERT_EQ(paid.status, 200) << paid.raw;
    EXPECT_EQ(paid.result()["total"], backoffice::roundMoney(goods * 1.03));
    // This request carries neither items nor payments. A total worked out again from the goods
    // alone would drop back from 618 to 600.
    auto noted = api.put("/sale-order?id=" + id, json{{"notes", "mesa 2"}});
    EXPECT_EQ(noted.result()["total"], backoffice::roundMoney(goods * 1.03));
}

TEST_F(ServerSales, DraftConfirmCancelAndUpdate) {
    Api api(backoffice, demo::kCashier);
    // Without payments the sale stays a draft, the one state in which the steps below may edit it.
    auto draft = api.post("/sale-order", sale(1, {{3, 2}}));
    ASSERT_EQ(draft.status, 201);
    const std::string id = std::to_string(draft.result()["id"].get<int64_t>());
    EXPECT_EQ(draft.result()["status"], "draft");
    EXPECT_EQ((stockTable(api)[{3, 1}]), 30.0) << "drafts do not move stock";

    // The items sent replace the stored ones instead of adding to them, and the discount applies
    // to the whole line: 3 * 600 - 100 = 1700. A discount per unit would have given 1500.
    auto updated = api.put("/sale-order?id=" + id, json{{"items", {{{"productId", 3}, {"quantity", 3}, {"discount", 100.0}}}},
                                                        {"notes", "mesa 4"}});
    ASSERT_EQ(updated.status, 200);
    EXPECT_EQ(updated.result()["total"], 1700.0);
    EXPECT_EQ(updated.result()["notes"], "mesa 4");

    EXPECT_EQ(api.postEmpty("/sale-order/" + id + "/confirm").result()["status"], "confirmed");
    // Confirming takes the edited quantity, 30 - 3 = 27, not the two units the draft began with.
    EXPECT_EQ((stockTable(api)[{3, 1}]), 27.0);
    // A repeated confirm must not take the stock a second time. The cancellation below shows it
    // did not: giving back three units returns the table to exactly 30.
    auto again = api.postEmpty("/sale-order/" + id + "/confirm");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.message(), "La venta ya está confirmada.");
    EXPECT_EQ(api.put("/sale-order?id=" + id, json{{"notes", "x"}}).status, 409);

    EXPECT_EQ(api.postEmpty("/sale-order/" + id + "/cancel").result()["status"], "cancelled");
    EXPECT_EQ((stockTable(api)[{3, 1}]), 30.0) << "cancelling gives the stock back";
    EXPECT_EQ(api.postEmpty("/sale-order/" + id + "/cancel").status, 409);
    EXPECT_EQ(api.postEmpty("/sale-order/999/confirm").status, 404);
    // A sale with returns cannot be cancelled.
    auto withReturn = api.postEmpty("/sale-order/1/cancel");
    EXPECT_EQ(withReturn.status, 409);
    EXPECT_EQ(withReturn.message(), "La venta tiene devoluciones y no se puede cancelar.");
}

TEST_F(ServerSales, SaleValidation) {
    Api api(backoffice, demo::kCashier);
    struct Case {
        const char *what;
        json body;
        std::string errorKey;
    };
    // Amounts are chosen so that the intended rule is the one that fails. Product 1 costs 950: the
    // short payment offers 100, whereas the case with the wrong method pays the full 950, leaving
    // the method as the reason for refusal.
    const std::vector<Case> cases = {
        {"unknown store", sale(99, {{1, 1}}), "locationId"},
        {"another organisation's store", sale(4, {{1, 1}}), "locationId"},
        {"store as text", json{{"locationId", "tienda"}, {"discountAmount", 0.0}, {"items", json::array()}}, "locationId"},
        {"no items", sale(1, {}), "items"},
        {"unknown product", sale(1, {{999, 1}}), "items"},
        {"another organisation's product", sale(1, {{101, 1}}), "items"},
        {"not for sale", sale(1, {{12, 1}}), "items"},
        {"fractional quantity", json{{"locationId", 1}, {"discountAmount", 0.0}, {"items", {{{"productId", 1}, {"quantity", 1.5}}}}}, "items"},
        {"quantity as text", json{{"locationId", 1}, {"discountAmount", 0.0}, {"items", {{{"productId", 1}, {"quantity", "2"}}}}}, "items"},
        {"payments short", sale(1, {{1, 1}}, json::array({{{"paymentMethodId", 1}, {"amount", 100.0}}})), "payments"},
        {"deleted or foreign method", sale(1, {{1, 1}}, json::array({{{"paymentMethodId", 101}, {"amount", 950.0}}})), "payments"},
    };
    for (const auto &c : cases) {
        auto r = api.post("/sale-order", c.body);
        EXPECT_EQ(r.status, 422) << c.what << " " << r.raw;
        EXPECT_EQ(r.message(), "Datos inválidos.") << c.what;
        // The test asks that the expected field be among the errors, not that it be alone, because
        // a body may break more than one rule: the one with the store as text also has an empty
        // item list.
        EXPECT_TRUE(r.body["errors"].contains(c.errorKey)) << c.what << " " << r.raw;
    }
    // Refused bodies must not leave a draft behind either, so the count stays at the six seeded
    // sales.
    EXPECT_EQ(api.get("/sale-order").result()["total"], 6) << "nothing was written";
}

TEST_F(ServerSales, InsufficientStockIsRefusedWhenNegativeStockIsOff) {
    // The setting is changed on the running server, and the test later turns it back on to send a
    // similar sale through.
    backoffice.server().setAllowNegativeStock(1, false);
    Api api(backoffice, demo::kCashier);
    // Product 14 comes first and has enough stock, while product 1 has 24 units for the 30
    // requested. The payment is exact, 150 + 28500, so stock is the only obstacle. The order shows
    // whether a failing second line undoes the first.
    auto r = api.post("/sale-order", sale(1, {{14, 1}, {1, 30}}, json::array({{{"paymentMethodId", 1}, {"amount", 28650.0}}})));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["customStatusCode"], 400013);
    EXPECT_EQ(r.message(), "Stock insuficiente para «Aceite de girasol 1 L»: disponible 24, solicitado 30.");
    auto table = stockTable(api);
    EXPECT_EQ((table[{14, 1}]), 36.0) << "nothing changed";
    EXPECT_EQ(api.get("/sale-order").result()["total"], 6);

    // A manual movement of type 1 takes units out, and product 9 has none in store 1. It is
    // refused with the same code as the sale, so a client can handle both alike.
    auto movement = api.post("/inventory-movement", json{{"productId", 9}, {"locationId", 1}, {"type", 1}, {"quantity", 1.0},
                                                         {"reason", "damage"}});
    EXPECT_EQ(movement.status, 400);
    EXPECT_EQ(movement.body["customStatusCode"], 400013);

    // With negative stock allowed (the default) the same sale goes through.
    backoffice.server().setAllowNegativeStock(1, true);
    // The 24 units less the 30 sold leave -6: the shortfall is kept as negative stock and not cut
    // off at zero.
    EXPECT_EQ(api.post("/sale-order", sale(1, {{1, 30}}, json::array({{{"paymentMethodId", 1}, {"amount", 28500.0}}}))).status, 201);
    EXPECT_EQ((stockTable(api)[{1, 1}]), -6.0);
}

// A paid sale sent from a till's queue (it carries an idempotency key) was rung up and paid at the
// counter: with negative stock off it is still recorded, the shortfall showing as stock below zero;
// a sale typed without a key, or an order on account confirmed with one, keeps the check.
TEST_F(ServerSales, APaidSaleFromATillIsRecordedWithItsShortfallWhenNegativeStockIsOff) {
    backoffice.server().setAllowNegativeStock(1, false);
    Api api(backoffice, demo::kCashier);
    // The same body is sent twice, first without a key and at the end with one, so the different
    // outcomes can come only from the key.
    const json paid = sale(1, {{1, 30}}, json::array({{{"paymentMethodId", 1}, {"amount", 28500.0}}}));
    EXPECT_EQ(api.post("/sale-order", paid).status, 400);
    // The empty payment list makes this a draft. It is accepted although it asks for 30 of 24
    // units, because stock is checked when units leave the shelf.
    auto onAccount = api.post("/sale-order", sale(1, {{1, 30}}, json::array()), "cuenta-1");
    ASSERT_EQ(onAccount.status, 201) << onAccount.raw;
    const int64_t draftId = onAccount.result()["id"];
    // The confirm request has a key of its own, yet the check still applies: a key alone does not
    // lift it, the sale must also arrive already paid.
    EXPECT_EQ(api.post("/sale-order/" + std::to_string(draftId) + "/confirm", json::object(), "cuenta-1-ok").status, 400);
    EXPECT_EQ((stockTable(api)[{1, 1}]), 24.0);

    auto recorded = api.post("/sale-order", paid, "caja-b-venta-1");
    ASSERT_EQ(recorded.status, 201) << recorded.raw;
    EXPECT_EQ(recorded.result()["status"], "confirmed");
    EXPECT_EQ((stockTable(api)[{1, 1}]), -6.0);
}

TEST_F(ServerSales, ReturnsGiveStockBackAndCloseTheSale) {
    Api api(backoffice, demo::kCashier);
    // Two units of product 4 at 250 and one of product 14 at 150 make 650. The exact payment
    // confirms the sale, which a return requires.
    auto created = api.post("/sale-order", sale(1, {{4, 2}, {14, 1}}, json::array({{{"paymentMethodId", 1}, {"amount", 650.0}}})));
    ASSERT_EQ(created.status, 201);
    const json s = created.result();
    const int64_t saleId = s["id"];
    // A return names lines by the server's ids. The answer keeps the order in which the lines were
    // sent, so index 0 is the cola and index 1 the water.
    const int64_t colaLine = s["items"][0]["id"];
    const int64_t waterLine = s["items"][1]["id"];

    struct Case {
        json items;
        std::string error;
    };
    for (const Case &c : {Case{json::array(), "Indica al menos una línea."},
                          Case{json::array({{{"saleOrderItemId", 1}, {"quantity", 1}}}), "La línea 1 no pertenece a la venta."},
                          Case{json::array({{{"saleOrderItemId", colaLine}, {"quantity", 2}}, {{"saleOrderItemId", colaLine}, {"quantity", 1}}}),
                               "La cantidad a devolver de «Refresco de cola 355 ml» supera lo vendido."}}) {
        auto r = api.post("/sale-return", json{{"saleOrderId", saleId}, {"items", c.items}});
        EXPECT_EQ(r.status, 422) << r.raw;
        EXPECT_EQ(r.body["errors"]["items"][0], c.error);
    }

    // Both cola units can still be returned in full, which shows that the refused attempts above
    // used up none of them. The reason is stored without its surrounding spaces.
    auto first = api.post("/sale-return", json{{"saleOrderId", saleId}, {"reason", " roto "},
                                               {"items", {{{"saleOrderItemId", colaLine}, {"quantity", 2}}}}});
    ASSERT_EQ(first.status, 201) << first.raw;
    EXPECT_EQ(first.result()["total"], 500.0);
    EXPECT_EQ(first.result()["reason"], "roto");
    EXPECT_EQ(first.result()["items"][0]["id"], colaLine) << "a return line names the sale line";
    EXPECT_EQ(first.result()["items"][0]["lineTotal"], 500.0);
    // The sale took the stock from 48 to 46, and the return brings it back to 48.
    EXPECT_EQ((stockTable(api)[{4, 1}]), 48.0);
    // The water is still with the customer, so the sale is not yet closed; the next return takes
    // that last unit and changes the status.
    EXPECT_EQ(api.get("/sale-order/" + std::to_string(saleId)).result()["status"], "confirmed");

    ASSERT_EQ(api.post("/sale-return", json{{"saleOrderId", saleId}, {"items", {{{"saleOrderItemId", waterLine}, {"quantity", 1}}}}})
                  .status,
              201);
    auto closed = api.get("/sale-order/" + std::to_string(saleId)).result();
    EXPECT_EQ(closed["status"], "fullyReturned");
    EXPECT_EQ(closed["isFullyReturned"], true);
    // The answer is 409, not the 422 given for too large a quantity: once the sale is fully
    // returned, its state refuses the request whatever the lines say.
    auto third = api.post("/sale-return", json{{"saleOrderId", saleId}, {"items", {{{"saleOrderItemId", waterLine}, {"quantity", 1}}}}});
    EXPECT_EQ(third.status, 409);
    EXPECT_EQ(api.post("/sale-return", json{{"saleOrderId", 5}, {"items", {{{"saleOrderItemId", 1}, {"quantity", 1}}}}}).status, 409)
        << "a draft cannot be returned";

    auto bySale = api.get("/sale-return/by-sale-order?saleOrderId=" + std::to_string(saleId)).result();
    ASSERT_TRUE(bySale.is_array());
    EXPECT_EQ(bySale.size(), 2u);
    // A sale without returns gives an empty list, while an unknown sale gives 404, so a client can
    // tell the two apart.
    EXPECT_TRUE(api.get("/sale-return/by-sale-order?saleOrderId=2").result().empty());
    EXPECT_EQ(api.get("/sale-return/by-sale-order?saleOrderId=999").status, 404);
    EXPECT_EQ(api.get("/sale-return/id?id=local_6f1c").status, 404);
    // One return comes from the demo data and two were made here.
    EXPECT_EQ(api.get("/sale-return?page=1&perPage=20").result()["total"], 3);
}

TEST_F(ServerSales, ReturnsShareTheSaleDiscountAndNeverRefundMoreThanPaid) {
    Api api(backoffice, demo::kCashier);
    // Read from the server at each call, so the same lambda gives the drawer's figure before a
    // sale, after it and after its returns.
    auto expectedCash = [&] { return api.get("/shift/active?locationId=2").result()["expectedCash"].get<double>(); };
    struct Line {
        int64_t product;
        int quantity;
        double unitPrice;
    };
    // The lists of returns and refunds run in parallel: refunds[i] is what the i-th return must
    // pay, and a return's first number is an index into the sale's lines, not an id.
    struct Case {
        const char *what;
        std::vector<Line> lines;
        double saleDiscount;
        double paid;
        std::vector<std::vector<std::pair<size_t, int>>> returns;  // per return: (sale line, quantity)
        std::vector<double> refunds;
    };
    // Twenty paid for three units is 6.67 each when rounded, so the last return takes what is
    // left, 20 - 13.34 = 6.66. With two lines, a discount of 100 on 1000 is a tenth of each: 950
    // gives back 855 and 50 gives back 45.
    const std::vector<Case> cases = {
        {"full return", {{1, 2, 950}}, 950, 950, {{{0, 2}}}, {950}},
        {"two halves", {{1, 2, 950}}, 950, 950, {{{0, 1}}, {{0, 1}}}, {475, 475}},
        {"thirds round and the last takes the rest", {{2, 3, 10}}, 10, 20, {{{0, 1}}, {{0, 1}}, {{0, 1}}}, {6.67, 6.67, 6.66}},
        {"two then one", {{2, 3, 10}}, 10, 20, {{{0, 2}}, {{0, 1}}}, {13.33, 6.67}},
        {"lines share by amount", {{1, 1, 950}, {2, 1, 50}}, 100, 900, {{{0, 1}}, {{1, 1}}}, {855, 45}},
    };
    for (const auto &c : cases) {
        // The cases share one open shift, so each takes its own starting point, to which the
        // drawer must come back after its last return.
        const double cashBefore = expectedCash();
        json items = json::array();
        for (const auto &l : c.lines)
            items.push_back({{"productId", l.product}, {"quantity", l.quantity}, {"unitPrice", l.unitPrice}, {"discount", 0.0}});
        auto created = api.post("/sale-order", json{{"locationId", 2}, {"discountAmount", c.saleDiscount}, {"items", items},
                                                    {"payments", {{{"paymentMethodId", 1}, {"amount", c.paid}}}}});
        ASSERT_EQ(created.status, 201) << c.what << " " << created.raw;
        ASSERT_EQ(created.result()["total"], c.paid) << c.what;
        EXPECT_EQ(expectedCash(), cashBefore + c.paid) << c.what;
        double refunded = 0;
        for (size_t i = 0; i < c.returns.size(); ++i) {
            json lines = json::array();
            for (const auto &[line, quantity] : c.returns[i])
                lines.push_back({{"saleOrderItemId", created.result()["items"][line]["id"]}, {"quantity", quantity}});
            auto r = api.post("/sale-return", json{{"saleOrderId", created.result()["id"]}, {"items", lines}});
            ASSERT_EQ(r.status, 201) << c.what << " " << r.raw;
            EXPECT_EQ(r.result()["total"], c.refunds[i]) << c.what << ", return " << i;
            double lineSum = 0;
            const json returned = r.result();
            for (const auto &item : returned["items"]) lineSum += item["lineTotal"].get<double>();
            // The cents are distributed over the lines too: a total that is right while its lines
            // add up to something else would fail here.
            EXPECT_EQ(backoffice::roundMoney(lineSum), c.refunds[i]) << c.what << ": the lines add up to the total";
            refunded += c.refunds[i];
        }
        // Whatever the split, the rounded refunds add up to exactly what was paid, for example
        // 6.67 + 6.67 + 6.66 = 20.
        EXPECT_EQ(backoffice::roundMoney(refunded), c.paid) << c.what;
        EXPECT_EQ(api.get("/sale-order/" + std::to_string(created.result()["id"].get<int64_t>())).result()["status"],
                  "fullyReturned")
            << c.what;
        EXPECT_EQ(expectedCash(), cashBefore) << c.what << ": the till gives back what it took in";
    }
}

// A card's surcharge goes back with the units it was charged on: each return of one of three units
// of a sale paid half in cash and half by card with 3 % gives back a third of it, and the drawer
// pays out only the cash part.
TEST_F(ServerSales, ReturnsGiveBackTheSurchargeWithEachUnit) {
    Api api(backoffice, demo::kCashier);
    auto expectedCash = [&] { return api.get("/shift/active?locationId=2").result()["expectedCash"].get<double>(); };
    const double cashBefore = expectedCash();
    auto created = api.post(
        "/sale-order",
        json{{"locationId", 2},
             {"discountAmount", 0.0},
             {"items", {{{"productId", 1}, {"quantity", 3}, {"unitPrice", 250}, {"discount", 0.0}}}},
             {"payments",
              {{{"paymentMethodId", 1}, {"amount", 375}}, {{"paymentMethodId", 4}, {"amount", 393.75}, {"baseAmount", 375}}}}});
    ASSERT_EQ(created.status, 201) << created.raw;
    // Three units at 250 are 750, half in cash and half by card. The card's 393.75 on a base of
    // 375 carries 18.75 of surcharge, which brings the total to 768.75.
    ASSERT_EQ(created.result()["total"], 768.75);
    EXPECT_EQ(expectedCash(), cashBefore + 375);
    for (int i = 0; i < 3; ++i) {
        // Each return names the till's own id for it, and the server gives it back with its copy.
        const std::string reference = "local_" + std::to_string(i);
        auto r = api.post("/sale-return", json{{"saleOrderId", created.result()["id"]},
                                               {"clientReference", reference},
                                               {"items", {{{"saleOrderItemId", created.result()["items"][0]["id"]},
                                                           {"quantity", 1}}}}});
        ASSERT_EQ(r.status, 201) << r.raw;
        EXPECT_EQ(r.result()["clientReference"], reference);
        const json bySale =
            api.get("/sale-return/by-sale-order?saleOrderId=" + std::to_string(created.result()["id"].get<int64_t>()))
                .result();
        // The list has one more entry after each pass, and the newest return comes first, so index
        // 0 is the one just sent.
        ASSERT_EQ(bySale.size(), size_t(i + 1));
        EXPECT_EQ(bySale[0]["clientReference"], reference);
        // A third of 768.75 is 256.25: 250 for the unit and 6.25 of its surcharge.
        EXPECT_EQ(r.result()["total"], 256.25) << "return " << i;
        EXPECT_EQ(r.result()["items"][0]["lineTotal"], 256.25) << "return " << i;
        // The cash part was 375, so the drawer pays 125 for each unit and is back where it started
        // after the third. The other 131.25 belongs to the card.
        EXPECT_EQ(expectedCash(), backoffice::roundMoney(cashBefore + 375 - 125 * (i + 1))) << "return " << i;
    }
}

TEST_F(ServerSales, DiscountsAboveTheirAmountAreRefused) {
    Api api(backoffice, demo::kCashier);
    auto shiftSales = [&] { return api.get("/shift/active?locationId=2").result()["totalSales"].get<double>(); };
    const double salesBefore = shiftSales();
    // Two units of product 1 make a line of 1900, and the line discount counts against that whole
    // amount, not against one unit's price.
    auto body = [](double lineDiscount, double saleDiscount, json payments = json()) {
        json b{{"locationId", 2}, {"discountAmount", saleDiscount},
               {"items", {{{"productId", 1}, {"quantity", 2}, {"discount", lineDiscount}}}}};
        if (!payments.is_null()) b["payments"] = payments;
        return b;
    };
    const std::string lineTooLarge = "El descuento de «Aceite de girasol 1 L» supera el importe de la línea.";
    const std::string saleTooLarge = "El descuento de la venta supera el subtotal.";
    struct Case {
        const char *what;
        json body;
        std::string message;
    };
    // The limits are tried one cent past the edge. In the last case the line discount of 950
    // leaves a subtotal of 950, so a sale discount of 950.01 is too much although it is far below
    // the 1900 of goods.
    const std::vector<Case> cases = {
        {"line discount far above the line", body(5000, 0, json::array({{{"paymentMethodId", 1}, {"amount", 0.01}}})), lineTooLarge},
        {"line discount a cent above the line", body(1900.01, 0), lineTooLarge},
        {"sale discount above the subtotal", body(0, 1900.01), saleTooLarge},
        {"sale discount above what the line discount left", body(950, 950.01), saleTooLarge},
    };
    for (const auto &c : cases) {
        auto r = api.post("/sale-order", c.body);
        EXPECT_EQ(r.status, 400) << c.what << " " << r.raw;
        EXPECT_EQ(r.message(), c.message) << c.what;
    }
    EXPECT_EQ(api.get("/sale-order").result()["total"], 6) << "no sale was stored";
    EXPECT_EQ(shiftSales(), salesBefore);

    // Discounts up to the whole amount are fine; a draft cannot be pushed past it either.
    auto draft = api.post("/sale-order", body(950, 950));
    ASSERT_EQ(draft.status, 201) << draft.raw;
    EXPECT_EQ(draft.result()["total"], 0.0);
    const std::string path = "/sale-order?id=" + std::to_string(draft.result()["id"].get<int64_t>());
    // Only the sale discount is sent, so it has to be checked against the stored line, which
    // leaves 950 after its own discount.
    auto raised = api.put(path, json{{"discountAmount", 950.01}});
    EXPECT_EQ(raised.status, 400) << raised.raw;
    EXPECT_EQ(raised.message(), saleTooLarge);
    // One unit is worth 950, so a discount of 951 is too large. The stored sale discount of 950
    // would no longer fit either, but it is the line that the message names.
    auto lines = api.put(path, json{{"items", {{{"productId", 1}, {"quantity", 1}, {"discount", 951.0}}}}});
    EXPECT_EQ(lines.status, 400) << lines.raw;
    EXPECT_EQ(lines.message(), lineTooLarge);
    // Cutting the path at the question mark leaves the plain collection path, to which the id is
    // added. The draft must still hold its earlier discounts, so neither refused edit was stored
    // in part.
    auto kept = api.get(path.substr(0, path.find('?')) + "/" + std::to_string(draft.result()["id"].get<int64_t>())).result();
    EXPECT_EQ(kept["discountAmount"], 950.0);
    EXPECT_EQ(kept["items"][0]["discount"], 950.0);
    EXPECT_EQ(kept["total"], 0.0);
}

TEST_F(ServerSales, IncrementalPullsFilterOnUpdatedAt) {
    Api api(backoffice, demo::kManager);
    const std::string since = api.get("/sale-order?perPage=1").result()["items"][0]["updatedAt"];
    // Moving the server's clock five seconds ahead gives the new sale a later time than the seeded
    // rows without making the test wait.
    backoffice.server().setClockOffset(std::chrono::seconds(5));
    auto created = api.post("/sale-order", sale(1, {{14, 1}}));
    ASSERT_EQ(created.status, 201);
    const std::string after = created.result()["createdAt"];
    // The limit is the sale's own creation time, and the sale still has to come back. The seeded
    // sales are older, so it is the only one.
    auto pulled = api.get("/sale-order?page=1&perPage=50&sortOrder=asc&updatedAfter=" + after).result();
    ASSERT_EQ(pulled["total"], 1);
    EXPECT_EQ(pulled["items"][0]["id"], created.result()["id"]);
    EXPECT_GE(api.get("/sale-order?updatedAfter=" + since).result()["total"].get<int>(), 1);
    auto stock = api.get("/inventory?page=1&perPage=100&updatedAfter=" + after).result();
    EXPECT_EQ(stock["total"], 0) << "a draft touches no stock row";
    // An unreadable time is refused instead of ignored; ignoring it would return the full list as
    // if it were a list of changes.
    EXPECT_EQ(api.get("/sale-order?updatedAfter=ayer").status, 400);
}

TEST_F(ServerSales, MovementsAndConversions) {
    Api api(backoffice, demo::kManager);
    // Every field is wrong on purpose, and the answer has to name all five at once instead of
    // stopping at the first.
    auto bad = api.post("/inventory-movement", json{{"productId", "x"}, {"locationId", 99}, {"type", 7}, {"quantity", -1.0},
                                                    {"reason", "robo"}});
    ASSERT_EQ(bad.status, 422);
    for (const char *key : {"productId", "locationId", "type", "quantity", "reason"})
        EXPECT_TRUE(bad.body["errors"].contains(key)) << key;

    // Type 0 adds to the stock: product 9 goes from 0 to 5 in store 1.
    auto entry = api.post("/inventory-movement", json{{"productId", 9}, {"locationId", 1}, {"type", 0}, {"quantity", 5.0},
                                                      {"reason", "purchase"}, {"referenceDocument", "FAC-2"}});
    ASSERT_EQ(entry.status, 201);
    EXPECT_EQ(entry.result()["previousStock"], 0.0);
    EXPECT_EQ(entry.result()["newStock"], 5.0);
    const int64_t movementId = entry.result()["id"];
    EXPECT_EQ(api.get("/inventory-movement/id?id=" + std::to_string(movementId)).result()["referenceDocument"], "FAC-2");
    EXPECT_EQ(api.get("/inventory-movement/id?id=99999").status, 404);
    // Type 2 sets the stock to the quantity sent, so 5 becomes 3; adding would give 8 and
    // subtracting 2.
    auto adjust = api.post("/inventory-movement", json{{"productId", 9}, {"locationId", 1}, {"type", 2}, {"quantity", 3.0},
                                                       {"reason", "inventory_count"}});
    EXPECT_EQ(adjust.result()["newStock"], 3.0);

    // Opening a 25 kg sack at store 1: 2 sacks -> 1, 3 kg loose -> 28.
    auto conversion = api.post("/inventory-conversion/apply", json{{"locationId", 1}, {"linkId", 1}, {"fromProductId", 10},
                                                                   {"fromQuantity", 1.0}, {"toProductId", 11},
                                                                   {"toQuantity", 25.0}, {"persistAsLink", false}});
    ASSERT_EQ(conversion.status, 201) << conversion.raw;
    EXPECT_TRUE(conversion.result()["id"].is_number_integer());
    auto table = stockTable(api);
    EXPECT_EQ((table[{10, 1}]), 1.0);
    EXPECT_EQ((table[{11, 1}]), 28.0);
    // The link used above joins products 10 and 11. Naming it together with product 1 is refused
    // even though the link itself exists.
    auto wrongLink = api.post("/inventory-conversion/apply", json{{"locationId", 1}, {"linkId", 1}, {"fromProductId", 1},
                                                                  {"fromQuantity", 1.0}, {"toProductId", 11}, {"toQuantity", 1.0}});
    EXPECT_EQ(wrongLink.status, 400);
    EXPECT_EQ(wrongLink.message(), "Vínculo de conversión inválido.");

    // Declared with auto, this copies the list out of the temporary answer, so the loop below does
    // not read from a value that is already gone.
    auto sack = api.get("/inventory?page=1&perPage=100").result()["items"];
    for (const auto &row : sack)
        if (row["productId"] == "10" && row["locationId"] == 1) {
            // The sack's row also shows the loose goods of its child product. The 28 stay as they
            // are and are not folded back into another sack of 25 plus 3.
            EXPECT_EQ(row["displayWholeParentUnits"], 1.0);
            EXPECT_EQ(row["displayOpenBagInChildSaleUnits"], 28.0);
            EXPECT_EQ(row["displayOpenBagChildProductId"], 11);
        }
    auto byProduct = api.get("/inventory/by-product?locationId=1").result();
    ASSERT_TRUE(byProduct.is_array());
    // Store 4 belongs to another organisation. Reading it answers 404, as if it did not exist,
    // whereas a sale naming it is refused with 422.
    EXPECT_EQ(api.get("/inventory/by-product?locationId=4").status, 404);
    auto lots = api.get("/inventory-lot?page=1&perPage=100&locationId=1").result();
    EXPECT_GT(lots["total"].get<int>(), 0);
    EXPECT_TRUE(lots["items"][0]["isActive"].is_boolean());
}
