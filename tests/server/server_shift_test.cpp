// Shifts, till withdrawals, daily reconciliations, physical counts and exports over real HTTP.
#include "server_api.h"
#include "util.h"

#include <sqlite3.h>

#include <chrono>

using servertest::Api;
using servertest::json;
using testsupport::BackofficeTest;
namespace demo = testsupport::demo;

using ServerShifts = BackofficeTest;

namespace {

// Today's business day at the demo's UTC-4: a withdrawal belongs to the shift open on its day.
std::string shiftTestToday() {
    // The clock is read as milliseconds since the epoch, which carries no time zone. The day then
    // comes from the fixed offset passed to dayOf, so the host's own zone setting plays no part.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return backoffice::dayOf(now, -4);
}

}  // namespace

// One running story in which each stage feeds the next: the shift's id drives the sales checks and
// the close, the close yields the reconciliation's id, and that one yields the count's id. The
// expected totals are sums over all earlier steps, so a sale or withdrawal added or moved here
// changes the figures further down.
TEST_F(ServerShifts, OpenSellWithdrawCloseFinalize) {
    Api api(backoffice, demo::kCashier);
    struct Refusal {
        json body;
        std::string message;
    };
    // Each body has one thing wrong with it, and the message must name that one. Location 2 is
    // refused because a shift is already open there before the test does anything. None of the
    // refusals may leave a shift behind at location 1, or the real opening below would be refused
    // in its turn.
    for (const Refusal &r : {Refusal{json{{"locationId", 99}, {"openingCash", 10.0}}, "Tienda inválida."},
                             Refusal{json{{"locationId", 4}, {"openingCash", 10.0}}, "Tienda inválida."},
                             Refusal{json{{"locationId", 1}, {"openingCash", -1.0}}, "El fondo inicial no puede ser negativo."},
                             Refusal{json{{"locationId", 1}, {"openingCash", "100"}}, "El fondo inicial debe ser un número."},
                             Refusal{json{{"locationId", 2}, {"openingCash", 10.0}}, "Ya existe un turno abierto en esta localización."}}) {
        auto res = api.post("/shift/open", r.body);
        EXPECT_EQ(res.status, 400) << r.body.dump();
        EXPECT_EQ(res.message(), r.message) << r.body.dump();
    }

    auto opened = api.post("/shift/open", json{{"locationId", 1}, {"openingCash", 1000.0}, {"notes", "mañana"}});
    ASSERT_EQ(opened.status, 201);
    // Kept as text because the id is used from here on as a part of request paths.
    const std::string id = std::to_string(opened.result()["id"].get<int64_t>());
    EXPECT_EQ(opened.result()["status"], "open");
    EXPECT_EQ(opened.result()["openedByUserId"], 3);
    // There is nothing to compare until the drawer is counted, so the difference is null in an
    // open shift, not zero. It gets its value at the close.
    EXPECT_TRUE(opened.result()["difference"].is_null());

    // Cash sale 950, card sale 1000 + 3% surcharge, cash return of 950, a withdrawal of 200 (deleted
    // later) and one of 100.
    auto cash = api.post("/sale-order", json{{"locationId", 1}, {"discountAmount", 0.0},
                                             {"items", {{{"productId", 1}, {"quantity", 1}, {"discount", 0.0}}}},
                                             {"payments", {{{"paymentMethodId", 1}, {"amount", 950.0}}}}});
    ASSERT_EQ(cash.status, 201);
    // The sale's body names no shift: the server ties it to the one open at its location.
    EXPECT_EQ(cash.result()["shiftId"], opened.result()["id"]);
    // For the card, amount is what the customer is charged and baseAmount what the goods cost
    // before the surcharge: 1000 * 1.03 = 1030. The two differ on purpose, so that the totals
    // below show which one is used.
    ASSERT_EQ(api.post("/sale-order", json{{"locationId", 1}, {"discountAmount", 0.0},
                                           {"items", {{{"productId", 4}, {"quantity", 4}, {"discount", 0.0}}}},
                                           {"payments", {{{"paymentMethodId", 4}, {"amount", 1030.0}, {"baseAmount", 1000.0}}}}})
                  .status,
              201);
    // A return names the sold line by the id the server gave it, not by product, which is why it
    // is read out of the sale's answer.
    ASSERT_EQ(api.post("/sale-return", json{{"saleOrderId", cash.result()["id"]},
                                            {"items", {{{"saleOrderItemId", cash.result()["items"][0]["id"]}, {"quantity", 1}}}}})
                  .status,
              201);
    const std::string today = shiftTestToday();
    auto w1 = api.post("/cash-outflow", json{{"date", today}, {"locationId", 1}, {"amount", 200.0}, {"notes", "  "}});
    ASSERT_EQ(w1.status, 201);
    // Notes made only of blanks are stored as no notes at all.
    EXPECT_TRUE(w1.result()["notes"].is_null());
    EXPECT_EQ(w1.result()["shiftId"], opened.result()["id"]);
    ASSERT_EQ(api.post("/cash-outflow", json{{"date", today}, {"locationId", 1}, {"amount", 100.0}}).status, 201);
    const std::string w1id = std::to_string(w1.result()["id"].get<int64_t>());
    EXPECT_EQ(api.del("/cash-outflow?id=" + w1id).status, 200);
    EXPECT_EQ(api.del("/cash-outflow?id=" + w1id).status, 200) << "deleting twice is harmless";
    // An id that was deleted still answers 200, while one that never existed is a 404. The two
    // cases must stay distinct.
    EXPECT_EQ(api.del("/cash-outflow?id=99999").status, 404);
    auto listed = api.get("/cash-outflow?date=" + today + "&locationId=1").result();
    ASSERT_TRUE(listed.is_array());
    // Of the two withdrawals only the one of 100 is listed, as the deleted one of 200 no longer
    // shows.
    EXPECT_EQ(listed.size(), 1u);
    // In turn: a day that is not in the calendar, an amount of zero, an amount sent as text, and
    // location 4, which the opening of a shift refused as well. This route answers 422 where the
    // shift's answers 400.
    for (const json &bad : {json{{"date", "2026-02-30"}, {"amount", 1.0}}, json{{"date", "2026-01-05"}, {"amount", 0.0}},
                            json{{"date", "2026-01-05"}, {"amount", "5"}}, json{{"date", "2026-01-05"}, {"amount", 5.0}, {"locationId", 4}}})
        EXPECT_EQ(api.post("/cash-outflow", bad).status, 422) << bad.dump();

    auto live = api.get("/shift/active?locationId=1").result();
    EXPECT_EQ(live["totalSales"], 1980.0);  // 950 + 1030: a sale's total includes its card surcharge
    EXPECT_EQ(live["totalReturns"], 950.0);
    EXPECT_EQ(live["totalOutflows"], 100.0);
    // The card's 1030 counts in totalSales but never reached the drawer, so it is absent here. So
    // is the deleted withdrawal: had it still counted, this would read 700.
    EXPECT_EQ(live["expectedCash"], 900.0);  // 1000 + 950 - 100 - 950

    // Closing needs the counted cash, and notes alone are not enough. Like the undeclarable method
    // tried next, this refusal must leave the shift open, since the valid close after them expects
    // a 200.
    EXPECT_EQ(api.post("/shift/" + id + "/close", json{{"notes", "x"}}).status, 400);
    auto badMethod = api.post("/shift/" + id + "/close",
                              json{{"actualPhysicalCash", 1.0}, {"actualCash", 1.0},
                                   {"actualNonCashDeclared", {{{"paymentMethodId", 101}, {"amount", 5.0}}}}});
    EXPECT_EQ(badMethod.message(), "Método de pago inválido en la declaración.");
    auto closed = api.post("/shift/" + id + "/close",
                           json{{"actualPhysicalCash", 910.0}, {"actualCash", 910.0},
                                {"actualNonCashDeclared", {{{"paymentMethodId", 4}, {"amount", 1030.0}}}}});
    ASSERT_EQ(closed.status, 200) << closed.raw;
    EXPECT_EQ(closed.result()["status"], "closed");
    // Counted less expected, 910 - 900, so a positive figure means cash over.
    EXPECT_EQ(closed.result()["difference"], 10.0);
    // Closing also produces the day's reconciliation, and the answer carries its id. Everything
    // from here to the end of the test works on that record.
    const int64_t summaryId = closed.result()["dailySummaryId"];
    EXPECT_GE(summaryId, 1);
    auto again = api.post("/shift/" + id + "/close", json{{"actualPhysicalCash", 910.0}, {"actualCash", 910.0}});
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.message(), "El turno ya está cerrado.");
    // An id that is not a number is treated like one that does not exist: 404, not 400.
    EXPECT_EQ(api.get("/shift/abc").status, 404);
    EXPECT_EQ(api.get("/shift/99").status, 404);

    const std::string sid = std::to_string(summaryId);
    auto summary = api.get("/daily-summary?id=" + sid).result();
    // The word follows the sign of the difference, +10 here. The other test of reconciliations
    // gets "Shortage" from -10.
    EXPECT_EQ(summary["status"], "Surplus");
    EXPECT_EQ(summary["phase"], "draft");
    EXPECT_EQ(summary["shiftId"], opened.result()["id"]);
    // The same route answers in two shapes: a single object when asked by id, an array when asked
    // by date and location.
    auto byDate = api.get("/daily-summary?date=" + summary["date"].get<std::string>() + "&locationId=1").result();
    ASSERT_TRUE(byDate.is_array());
    // Only a lower bound, since a store's day may hold more than one reconciliation.
    EXPECT_GE(byDate.size(), 1u);

    // Count: start, save twice (the later save wins), read the valuation, finalise.
    auto count = api.postEmpty("/daily-summary/" + sid + "/physical-count");
    ASSERT_EQ(count.status, 201) << count.raw;
    const std::string countId = std::to_string(count.result()["conteoFisicoId"].get<int64_t>());
    // Keep the result alive: a range-for over a member of a temporary would read freed memory.
    const auto countResult = count.result();
    for (const auto &line : countResult["items"]) EXPECT_TRUE(line["productId"].is_number_integer());
    // The first request created the count and answered 201. A second one does not start another:
    // 200 says the count in progress was picked up again.
    EXPECT_EQ(api.post("/daily-summary/" + sid + "/physical-count", json::object()).status, 200) << "resumed";
    EXPECT_EQ(api.put("/daily-summary/physical-count/" + countId + "/items",
                      json{{"items", {{{"productId", 1}, {"countedQuantity", 20.0}}}}}).status,
              200);
    // Product 1 is sent again with 23 in place of 20. The valuation below is made from these
    // figures, so a save that added to the earlier one, or was ignored, would show up there.
    auto saved = api.put("/daily-summary/physical-count/" + countId + "/items",
                         json{{"items", {{{"productId", 1}, {"countedQuantity", 23.0}}, {{"productId", 9}, {"countedQuantity", 2.0}}}}});
    ASSERT_EQ(saved.status, 200);
    auto valued = api.get("/daily-summary/" + sid + "/physical-count/summary").result();
    EXPECT_EQ(valued["totalShortageValued"], 950.0);
    EXPECT_EQ(valued["totalSurplusValued"], 360.0);
    // Surplus less shortage: 360 - 950 = -590. The sign is kept, and a negative value means goods
    // missing overall.
    EXPECT_EQ(valued["netValuedImpact"], -590.0);
    // This speaks of the drawer and not of the goods: the shift closed 10 over.
    EXPECT_EQ(valued["cashBalanced"], false);
    EXPECT_EQ(api.put("/daily-summary/physical-count/99999/items", json{{"items", json::array()}}).status, 404);
    EXPECT_EQ(api.get("/daily-summary/" + sid).status, 404) << "only the query form reads one";

    auto recalculated = api.post("/daily-summary/" + sid + "/recalculate", json::object());
    ASSERT_EQ(recalculated.status, 200);
    // Recalculating is still allowed as the record is a draft, and it must again leave out the
    // deleted withdrawal, giving 100 and not 300.
    EXPECT_EQ(recalculated.result()["totalOutflows"], 100.0);
    auto finalized = api.post("/daily-summary/" + sid + "/finalize", json::object());
    ASSERT_EQ(finalized.status, 200);
    EXPECT_EQ(finalized.result()["isClosed"], true);
    // Finalising copies the count's net value into the reconciliation, so the count has to be
    // saved before this step.
    EXPECT_EQ(finalized.result()["physicalCountNetValuedImpact"], -590.0);
    auto twice = api.post("/daily-summary/" + sid + "/finalize", json::object());
    // Once finalised the record is frozen: finalising again, recalculating and counting all answer
    // 409, a conflict with its state, even though the requests themselves are well formed.
    EXPECT_EQ(twice.status, 409);
    EXPECT_NE(twice.message().find("cerrado"), std::string::npos);
    EXPECT_EQ(api.post("/daily-summary/" + sid + "/recalculate", json::object()).status, 409);
    EXPECT_EQ(api.post("/daily-summary/" + sid + "/physical-count", json::object()).status, 409);
}

TEST_F(ServerShifts, DraftsHistoryAndExports) {
    Api api(backoffice, demo::kManager);
    // The day is read from reconciliation 1, which exists before the test starts, and not worked
    // out from the clock. The draft, the history and the exports below then all refer to the same
    // day as that record.
    auto yesterday = api.get("/daily-summary?id=1").result()["date"].get<std::string>();
    // With neither an id nor a date there is nothing to look up, which is a bad request. An id
    // that is given but is not a number is simply not found.
    EXPECT_EQ(api.get("/daily-summary").status, 400);
    EXPECT_EQ(api.get("/daily-summary?id=local:abc").status, 404);

    auto missingStore = api.post("/daily-summary/draft", json{{"date", yesterday}, {"openingCash", 0.0}, {"actualCash", 0.0}});
    EXPECT_EQ(missingStore.status, 422);
    // Errors of this kind are grouped by field, each with a list of messages, so a form can show
    // them beside the input concerned.
    EXPECT_EQ(missingStore.body["errors"]["locationId"][0], "Selecciona una tienda para generar el brenmo.");

    // A free draft beside the shift's reconciliation covers the whole day (what the shift held
    // stays the shift's): it starts where the business day starts.
    auto draft = api.post("/daily-summary/draft",
                          json{{"date", yesterday}, {"openingCash", 100.0}, {"actualCash", 100.0}, {"locationId", "1"}});
    // The location went as the text "1" and is accepted, unlike the opening cash of a shift, which
    // is refused when it is sent as text.
    ASSERT_EQ(draft.status, 201) << draft.raw;
    EXPECT_EQ(draft.result()["periodStart"], backoffice::isoFromMs(*backoffice::dayStartMs(yesterday, -4)));
    EXPECT_TRUE(draft.result()["shiftId"].is_null());
    auto updated = api.post("/daily-summary/draft",
                            json{{"date", yesterday}, {"openingCash", 100.0}, {"actualCash", 90.0}, {"locationId", "1"}});
    EXPECT_EQ(updated.status, 200) << "the open draft of that day is updated";
    // The second post answers with the id of the first, so a repeated save does not pile up drafts
    // for the same day and store.
    EXPECT_EQ(updated.result()["id"], draft.result()["id"]);
    // 90 counted - 100 opening. The takings of that day's shift do not enter, or the expected cash
    // would be more than the opening 100.
    EXPECT_EQ(updated.result()["difference"], -10.0);
    EXPECT_EQ(updated.result()["status"], "Shortage");

    auto history = api.get("/daily-summary/history?from=" + yesterday + "T00:00:00&to=" + yesterday + "T23:59:59&locationId=1");
    ASSERT_EQ(history.status, 200);
    // Reconciliation 1 and the draft. Posting the draft twice must not have made a third.
    ASSERT_EQ(history.result().size(), 2u);
    // The draft starts with the business day and so before the shift's own window, which puts it
    // last in this order.
    EXPECT_EQ(history.result()[1]["id"], draft.result()["id"]) << "the window that began last first";
    EXPECT_EQ(api.get("/daily-summary/history?from=ayer&to=hoy&locationId=1").status, 400);

    auto csv = api.post("/daily-summary/export/csv", json{{"date", yesterday}, {"locationId", 1}, {"id", 1}});
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
    // The UTF-8 byte order mark has to be the very first thing in the file. Spreadsheet programs
    // use it to read accented letters correctly.
    EXPECT_EQ(csv.raw.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(csv.raw.find("id,fecha,tienda,inicio,cierre,fondo_inicial"), std::string::npos);
    EXPECT_NE(csv.raw.find("4900.00"), std::string::npos);
    // A second header line further down the same file: the counted goods follow the
    // reconciliation's own figures.
    EXPECT_NE(csv.raw.find("producto,esperado,contado,diferencia,faltante_valorado"), std::string::npos);
    EXPECT_NE(csv.header("Content-Disposition").find("brenmo_" + yesterday + ".csv"), std::string::npos);
    // A null id is accepted and the report is found by its date. The opening cash of 100.00
    // checked below is the figure the draft was given.
    auto pdf = api.post("/daily-summary/export/pdf", json{{"date", yesterday}, {"id", nullptr}});
    ASSERT_EQ(pdf.status, 200);
    EXPECT_EQ(pdf.raw.substr(0, 8), "%PDF-1.4");
    // The version header and the end marker show that the document is complete at both ends,
    // without parsing it. The text searches work on the raw bytes, so they need the page content
    // to be written uncompressed.
    EXPECT_NE(pdf.raw.find("%%EOF"), std::string::npos);
    EXPECT_NE(pdf.raw.find("Fondo inicial: 100.00"), std::string::npos);
    EXPECT_EQ(api.post("/daily-summary/export/csv", json{{"date", yesterday}, {"id", 999}}).status, 404);

    // A shop without cents reads its figures whole on paper; the CSV, a file others read, keeps two
    // decimals.
    {
        // The setting is changed straight in the database through a second connection while the
        // server has the same file in use. The connection is closed again before the next export
        // is requested.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(backoffice.dbPath().c_str(), &db), SQLITE_OK);
        // Waits up to ten seconds for a lock held by the server; without it a busy database would
        // fail the statement at once.
        sqlite3_busy_timeout(db, 10000);
        EXPECT_EQ(sqlite3_exec(db, "UPDATE currencies SET decimals=0 WHERE is_base=1", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string whole =
        api.post("/daily-summary/export/pdf", json{{"date", yesterday}, {"id", draft.result()["id"]}}).raw;
    // PDF text stands in parentheses, so the closing one right after 100 proves that no decimals
    // follow. The last pattern ends in an escaped parenthesis, the form a literal one takes inside
    // PDF text.
    for (const char *line : {"(Fondo inicial: 100)", "(Efectivo contado: 90)", "(Diferencia: -10 \\("})
        EXPECT_NE(whole.find(line), std::string::npos) << line;
    EXPECT_EQ(whole.find(".00"), std::string::npos);
    const std::string csvWhole =
        api.post("/daily-summary/export/csv", json{{"date", yesterday}, {"id", draft.result()["id"]}}).raw;
    // The commas on both sides pin whole fields, the opening 100 and the counted 90, so a longer
    // number that merely contains them would not match.
    EXPECT_NE(csvWhole.find(",100.00,90.00,"), std::string::npos) << csvWhole;
}

// What a shift's drawer must hold after returns: an order on account took no cash and gives none
// back; a sale paid half in cash gives back half of a return in cash, each figure rounded once.
TEST_F(ServerShifts, ReturnsTakeOutOfTheDrawerOnlyTheCashTheirSaleTookIn) {
    Api api(backoffice, demo::kCashier);
    struct Case {
        const char *name;
        double unitPrice;
        json payments;
        double expectedCash, totalReturns;
    };
    // Two units are sold and one comes back. On account: 150 is returned but the drawer keeps its
    // 100. Half in cash: the sale is 200.50 with 100.25 in cash, so returning 100.25 gives back
    // 50.125, rounded to 50.13, and 100 + 100.25 - 50.13 = 150.12. The comparison has no
    // tolerance, so the server's figures must land exactly on the cent.
    const Case cases[] = {
        {"an order on account", 150, json::array(), 100, 150},
        {"half cash, half transfer", 100.25,
         json{{{"paymentMethodId", 1}, {"amount", 100.25}}, {{"paymentMethodId", 3}, {"amount", 100.25}}}, 150.12,
         100.25},
    };
    // Every case opens its own shift at location 1, which works only because the case before it
    // closed its shift. The close at the end of the loop is therefore needed for the next round as
    // well as being a check.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = api.post("/shift/open", json{{"locationId", 1}, {"openingCash", 100.0}});
        ASSERT_EQ(opened.status, 201) << opened.raw;
        const std::string id = std::to_string(opened.result()["id"].get<int64_t>());
        json body{{"locationId", 1},
                  {"discountAmount", 0.0},
                  {"items", {{{"productId", 14}, {"quantity", 2}, {"discount", 0.0}, {"unitPrice", c.unitPrice}}}}};
        // For the sale on account the key is left out altogether and not sent as an empty list.
        if (!c.payments.empty()) body["payments"] = c.payments;
        auto sale = api.post("/sale-order", body);
        ASSERT_EQ(sale.status, 201) << sale.raw;
        // A sale can come back as a draft, in which case it is confirmed before anything is
        // returned from it.
        if (sale.result()["status"] == "draft") {
            auto confirmed = api.postEmpty("/sale-order/" + std::to_string(sale.result()["id"].get<int64_t>()) + "/confirm");
            ASSERT_EQ(confirmed.status, 200) << confirmed.raw;
        }
        auto returned = api.post("/sale-return", json{{"saleOrderId", sale.result()["id"]},
                                                      {"items", {{{"saleOrderItemId", sale.result()["items"][0]["id"]},
                                                                  {"quantity", 1}}}}});
        ASSERT_EQ(returned.status, 201) << returned.raw;
        auto live = api.get("/shift/" + id).result();
        // Read while the shift is still open, so this is the running figure. The close below then
        // counts exactly that much and must find no difference.
        EXPECT_EQ(live["expectedCash"], c.expectedCash);
        EXPECT_EQ(live["totalReturns"], c.totalReturns);
        auto closed = api.post("/shift/" + id + "/close",
                               json{{"actualPhysicalCash", c.expectedCash}, {"actualCash", c.expectedCash}});
        ASSERT_EQ(closed.status, 200) << closed.raw;
        EXPECT_EQ(closed.result()["difference"], 0.0);
    }
}

// The live shift reports every till's non-cash takings by method (what a close declares).
TEST_F(ServerShifts, AnOpenShiftReportsItsNonCashTakingsByMethod) {
    Api api(backoffice, demo::kCashier);
    auto opened = api.post("/shift/open", json{{"locationId", 1}, {"openingCash", 0.0}});
    ASSERT_EQ(opened.status, 201) << opened.raw;
    const std::string id = std::to_string(opened.result()["id"].get<int64_t>());
    // Each sale is 50 dearer than its transfer, and the 50 is paid in cash. The cash part is there
    // to prove that it stays out of the non-cash takings.
    for (const double amount : {400.0, 600.0}) {
        auto sale = api.post("/sale-order",
                             json{{"locationId", 1},
                                  {"discountAmount", 0.0},
                                  {"items", {{{"productId", 14}, {"quantity", 1}, {"discount", 0.0}, {"unitPrice", amount + 50}}}},
                                  {"payments", {{{"paymentMethodId", 3}, {"amount", amount}}, {{"paymentMethodId", 1}, {"amount", 50.0}}}}});
        ASSERT_EQ(sale.status, 201) << sale.raw;
    }
    const json takings = api.get("/shift/" + id).result()["nonCashTakings"];
    // Two transfers of 400 and 600 make one entry of 1000, as takings are added up per method, and
    // cash has no entry of its own.
    ASSERT_EQ(takings.size(), 1u) << takings.dump();
    EXPECT_EQ(takings[0]["paymentMethodId"], 3);
    EXPECT_EQ(takings[0]["paymentMethodName"], "Transferencia");
    EXPECT_EQ(takings[0]["amount"], 1000.0);
    // The counted 100 is the two cash parts of 50 on top of an opening of zero.
    auto closed = api.post("/shift/" + id + "/close", json{{"actualPhysicalCash", 100.0}});
    ASSERT_EQ(closed.status, 200) << closed.raw;
    EXPECT_FALSE(closed.result().contains("nonCashTakings")) << "a closed shift declares what it declared";
}

// The live shift reports the cash every till took in each foreign currency, in that currency, and
// what it was worth at the sales' rates: a close tells the rate's move from cash over or missing.
TEST_F(ServerShifts, AnOpenShiftReportsItsForeignCashTakings) {
    Api api(backoffice, demo::kCashier);
    auto opened = api.post("/shift/open", json{{"locationId", 1}, {"openingCash", 0.0}});
    ASSERT_EQ(opened.status, 201) << opened.raw;
    const std::string id = std::to_string(opened.result()["id"].get<int64_t>());
    // The amount is in base currency and has to equal units times rate, as in 10 * 120 = 1200. The
    // whole price is paid in currency 2, so no other payment blurs the takings.
    auto sellInUsd = [&](int64_t method, double amount, double units, double rate) {
        auto sale = api.post("/sale-order",
                             json{{"locationId", 1},
                                  {"discountAmount", 0.0},
                                  {"items", {{{"productId", 14}, {"quantity", 1}, {"discount", 0.0}, {"unitPrice", amount}}}},
                                  {"payments", {{{"paymentMethodId", method},
                                                 {"amount", amount},
                                                 {"currencyId", 2},
                                                 {"amountForeign", units},
                                                 {"exchangeRateSnapshot", rate}}}}});
        // A failed ASSERT inside the lambda leaves only the lambda: the test goes on, and the
        // checks on the takings would fail after it.
        ASSERT_EQ(sale.status, 201) << sale.raw;
    };
    EXPECT_EQ(api.get("/shift/" + id).result()["foreignCashTakings"], json::array()) << "nothing taken yet";
    sellInUsd(2, 1200, 10, 120);
    sellInUsd(3, 240, 2, 120);  // by transfer: no cash in the drawer
    json takings = api.get("/shift/" + id).result()["foreignCashTakings"];
    ASSERT_EQ(takings.size(), 1u) << takings.dump();
    EXPECT_EQ(takings[0]["currencyId"], 2);
    EXPECT_EQ(takings[0]["currencyCode"], "USD");
    EXPECT_EQ(takings[0]["amountForeign"], 10.0);
    EXPECT_EQ(takings[0]["bookedBaseAmount"], 1200.0);
    // A rate is given here because every dollar in the entry came in at the same one.
    EXPECT_EQ(takings[0]["exchangeRate"], 120.0);

    // A second rate: the units add up, each at its own rate, and no single rate is named.
    sellInUsd(1, 125.5, 1, 125.5);
    takings = api.get("/shift/" + id).result()["foreignCashTakings"];
    ASSERT_EQ(takings.size(), 1u) << takings.dump();
    // The extra dollar was paid with method 1, not 2, and still joins the entry: 10 + 1 = 11
    // units, booked at 1200 + 125.5 = 1325.5. What counts is cash in a foreign currency, not one
    // particular method.
    EXPECT_EQ(takings[0]["amountForeign"], 11.0);
    EXPECT_EQ(takings[0]["bookedBaseAmount"], 1325.5);
    EXPECT_FALSE(takings[0].contains("exchangeRate"));

    // Counted at today's 130: the stored difference is still the whole one, at today's rate.
    auto closed = api.post("/shift/" + id + "/close", json{{"actualPhysicalCash", 11 * 130.0}});
    ASSERT_EQ(closed.status, 200) << closed.raw;
    // 11 * 130 = 1430 counted against 1325.5 booked, with nothing in the drawer at the opening.
    EXPECT_EQ(closed.result()["difference"], 104.5);
    EXPECT_FALSE(closed.result().contains("foreignCashTakings"));
}

// The returns of one sale hand back, together, the cash it took, each on the base grid: returned
// line by line, a sale of 100,25 + 100,25 paid half in cash gives back 50,13 and then 50,12; a
// shop without cents gives back whole units (101 of 300 in cash: 34 for the first unit of 100).
TEST_F(ServerShifts, TheReturnsOfASaleHandBackTheCashItTookOnTheBaseGrid) {
    struct Case {
        const char *name;
        int decimals;
        double unitPrice;
        int units;
        double cash, transfer;
        // The expected cash after each single-unit return, so the list has as many entries as
        // units sold and its last one is the opening cash.
        std::vector<double> expectedAfterEach;
    };
    // With cents: 100 + 100.25 = 200.25, then less 50.13 and less 50.12. Without: 1500 + 101 =
    // 1601, then less 34, 33 and 34, which add up to the 101 taken. Rounding each third of 101 by
    // itself would give 34 three times, one too many, so a return has to take account of what
    // earlier ones gave back.
    const Case cases[] = {
        {"with cents", 2, 100.25, 2, 100.25, 100.25, {150.12, 100.0}},
        {"without cents", 0, 100, 3, 101, 199, {1567.0, 1534.0, 1500.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The decimals are written for both cases, including the one with two, so neither
            // depends on what the case before it left in the database.
            sqlite3 *db = nullptr;
            ASSERT_EQ(sqlite3_open(backoffice.dbPath().c_str(), &db), SQLITE_OK);
            sqlite3_busy_timeout(db, 10000);
            const std::string sql = "UPDATE currencies SET decimals=" + std::to_string(c.decimals) + " WHERE is_base=1";
            EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        Api api(backoffice, demo::kCashier);
        // The expected figures in the table are built on these opening amounts, so the two have to
        // be changed together.
        const double opening = c.decimals == 0 ? 1500.0 : 100.0;
        auto opened = api.post("/shift/open", json{{"locationId", 1}, {"openingCash", opening}});
        ASSERT_EQ(opened.status, 201) << opened.raw;
        const std::string id = std::to_string(opened.result()["id"].get<int64_t>());
        auto sale = api.post(
            "/sale-order",
            json{{"locationId", 1},
                 {"discountAmount", 0.0},
                 {"items", {{{"productId", 14}, {"quantity", c.units}, {"discount", 0.0}, {"unitPrice", c.unitPrice}}}},
                 {"payments", {{{"paymentMethodId", 1}, {"amount", c.cash}}, {{"paymentMethodId", 3}, {"amount", c.transfer}}}}});
        ASSERT_EQ(sale.status, 201) << sale.raw;
        // One unit of the same sold line per round. The order matters, since the share given back
        // differs from one return to the next.
        for (const double expected : c.expectedAfterEach) {
            auto returned = api.post("/sale-return", json{{"saleOrderId", sale.result()["id"]},
                                                          {"items", {{{"saleOrderItemId", sale.result()["items"][0]["id"]},
                                                                      {"quantity", 1}}}}});
            ASSERT_EQ(returned.status, 201) << returned.raw;
            EXPECT_EQ(api.get("/shift/" + id).result()["expectedCash"], expected);
        }
        auto closed = api.post("/shift/" + id + "/close", json{{"actualPhysicalCash", opening}});
        ASSERT_EQ(closed.status, 200) << closed.raw;
        EXPECT_EQ(closed.result()["difference"], 0.0) << "the drawer holds its opening cash again";
    }
}

// The foreign cash of a shift is the notes that stayed in the drawer: 1.000 at 120 (8,34 USD asked)
// paid with nine 1-dollar notes, the change given in pesos, leaves 9 USD booked at 1.080; counted
// at 130, the +90 of the close is all the rate's. A payment without counted notes keeps its figure.
TEST_F(ServerShifts, ForeignCashTakingsAreTheNotesThatStayedInTheDrawer) {
    Api api(backoffice, demo::kCashier);
    auto opened = api.post("/shift/open", json{{"locationId", 1}, {"openingCash", 100.0}});
    ASSERT_EQ(opened.status, 201) << opened.raw;
    const std::string id = std::to_string(opened.result()["id"].get<int64_t>());
    // 1000 / 120 is 8.333..., and the figure asked is rounded up: 8.33 USD would be worth only
    // 999.60, short of the price. The nine notes are worth 1080, which is 80 more than the sale.
    json payment{{"paymentMethodId", 2},         {"amount", 1000.0},          {"currencyId", 2},
                 {"amountForeign", 8.34},        {"exchangeRateSnapshot", 120.0},
                 {"tenderDenominations", {{{"value", 1.0}, {"quantity", 9}}}}};
    auto sale = api.post("/sale-order", json{{"locationId", 1},
                                             {"discountAmount", 0.0},
                                             {"items", {{{"productId", 14}, {"quantity", 1}, {"discount", 0.0}, {"unitPrice", 1000.0}}}},
                                             {"payments", {payment}}});
    ASSERT_EQ(sale.status, 201) << sale.raw;
    // The counted notes are stored with the payment and come back just as they were sent.
    EXPECT_EQ(sale.result()["payments"][0]["tenderDenominations"], payment["tenderDenominations"]);
    json takings = api.get("/shift/" + id).result()["foreignCashTakings"];
    ASSERT_EQ(takings.size(), 1u) << takings.dump();
    // The notes decide, not the 8.34 asked: 9 units, booked at 9 * 120 = 1080. The payment's own
    // amount of 1000 would miss the 80 that was given as change in pesos.
    EXPECT_EQ(takings[0]["amountForeign"], 9.0);
    EXPECT_EQ(takings[0]["bookedBaseAmount"], 1080.0);

    // The same payment again, now without its notes, so that the asked figure is all the server
    // has to go by.
    payment.erase("tenderDenominations");
    auto counted = api.post("/sale-order", json{{"locationId", 1},
                                                {"discountAmount", 0.0},
                                                {"items", {{{"productId", 14}, {"quantity", 1}, {"discount", 0.0}, {"unitPrice", 1000.0}}}},
                                                {"payments", {payment}}});
    ASSERT_EQ(counted.status, 201) << counted.raw;
    takings = api.get("/shift/" + id).result()["foreignCashTakings"];
    // 9 + 8.34 = 17.34 units. The second payment is booked as units times rate too, 8.34 * 120 =
    // 1000.80 and not 1000, which makes 2080.80 in all.
    EXPECT_EQ(takings[0]["amountForeign"], 17.34);
    EXPECT_EQ(takings[0]["bookedBaseAmount"], 2080.8);
}
