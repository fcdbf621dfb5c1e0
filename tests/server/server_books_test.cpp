// The stand-in back office refuses books that cannot be true: counts below zero, payments whose
// base exceeds what was paid or that do not cover the sale, foreign amounts that are not the
// amount at their rate, and requests too large to hold; a wrong type says which field.
#include "server_api.h"

#include <sqlite3.h>

using servertest::Api;
using servertest::json;
namespace demo = testsupport::demo;

namespace {

// The first text of the refusal's field list, or the message when there is none.
std::string booksRefusalText(const servertest::Res &r) {
    // A body that is not an object would make value() throw, so it becomes null here, and the
    // check below then falls back to the plain message.
    const json errors = r.body.is_object() ? r.body.value("errors", json()) : json();
    // The errors map a field name to a list of texts. Only the first field in the object's own
    // order is read, so a body meant to test one rule should break only that rule.
    if (errors.is_object() && !errors.empty() && errors.begin()->is_array() && !errors.begin()->empty())
        return errors.begin()->front().get<std::string>();
    return r.message();
}

// One unit of product 1 at store 2 without discount, so the sale's total is simply unitPrice and a
// case only has to vary the payments against it. An empty payments array gives a draft.
json booksSale(json payments, double unitPrice = 950.0) {
    return json{{"locationId", 2},
                {"discountAmount", 0.0},
                {"items", {{{"productId", 1}, {"quantity", 1}, {"unitPrice", unitPrice}, {"discount", 0.0}}}},
                {"payments", std::move(payments)}};
}

// The list's total is read rather than its rows, so one row per page is enough. Taken before and
// after a run of refusals, it shows whether one of them left a sale behind.
int booksSaleCount(Api &api) { return api.get("/sale-order?perPage=1").result()["total"]; }

}  // namespace

// The refusals split by kind: a missing or mistyped amount at shift close or opening is 400, while
// a well-formed number that cannot be true is 422. Each group ends by reading the record or
// sending an acceptable value.
TEST(ServerBooks, CountsAndDeclaredAmountsCannotBeNegative) {
    testsupport::BackofficeServer server;
    Api api(server, demo::kManager);
    struct Case {
        const char *what;
        json body;
        int status;
        std::string text;
    };
    // The two declared-amount cases send a valid counted cash of 10 as well, so the only thing
    // left to refuse is the amount inside actualNonCashDeclared.
    const std::vector<Case> cases = {
        {"counted cash below zero", json{{"actualPhysicalCash", -500.0}}, 422, "El efectivo contado no puede ser negativo."},
        {"declared card below zero",
         json{{"actualPhysicalCash", 10.0}, {"actualNonCashDeclared", {{{"paymentMethodId", 4}, {"amount", -99.0}}}}}, 422,
         "El importe declarado no puede ser negativo."},
        {"counted cash as text", json{{"actualPhysicalCash", "500"}}, 400, "El efectivo contado debe ser un número."},
        {"declared amount as text",
         json{{"actualPhysicalCash", 10.0}, {"actualNonCashDeclared", {{{"paymentMethodId", 4}, {"amount", "9"}}}}}, 400,
         "El importe declarado debe ser un número."},
        {"no counted cash", json{{"notes", "x"}}, 400, "Falta el efectivo contado."},
    };
    // Every body goes to the same open shift, so a case that was wrongly accepted would also
    // disturb the ones after it. The label and raw answer in each failure tell which came first.
    for (const Case &c : cases) {
        auto r = api.post("/shift/2/close", c.body);
        EXPECT_EQ(r.status, c.status) << c.what << " " << r.raw;
        EXPECT_EQ(booksRefusalText(r), c.text) << c.what << " " << r.raw;
    }
    EXPECT_EQ(api.get("/shift/2").result()["status"], "open") << "no reconciliation was created";
    // The opening float is refused with the text in the message, which is why message() is read
    // here and not the field list.
    auto opened = api.post("/shift/open", json{{"locationId", 1}, {"openingCash", "100"}});
    EXPECT_EQ(opened.status, 400);
    EXPECT_EQ(opened.message(), "El fondo inicial debe ser un número.");

    // A reconciliation's cash and its count of products are not negative either.
    auto negativeDraft = api.post("/daily-summary/draft", json{{"date", "2026-01-10"}, {"openingCash", 0.0},
                                                              {"actualCash", -1.0}, {"locationId", 1}});
    EXPECT_EQ(negativeDraft.status, 422);
    EXPECT_EQ(booksRefusalText(negativeDraft), "El efectivo contado no puede ser negativo.");
    // The same date and store with the cash at zero is accepted, so zero is the lowest valid
    // figure and the refused draft did not take the day's place.
    auto draft = api.post("/daily-summary/draft", json{{"date", "2026-01-10"}, {"openingCash", 0.0}, {"actualCash", 0.0},
                                                       {"locationId", 1}});
    ASSERT_EQ(draft.status, 201) << draft.raw;
    const std::string sid = std::to_string(draft.result()["id"].get<int64_t>());
    auto started = api.postEmpty("/daily-summary/" + sid + "/physical-count");
    ASSERT_EQ(started.status, 201) << started.raw;
    // Lines are put to the physical count's own id, which the start call returns as
    // conteoFisicoId; the summary's id was only needed to start it.
    const std::string path =
        "/daily-summary/physical-count/" + std::to_string(started.result()["conteoFisicoId"].get<int64_t>()) + "/items";
    auto negative = api.put(path, json{{"items", {{{"productId", 1}, {"countedQuantity", -50.0}}}}});
    EXPECT_EQ(negative.status, 422) << negative.raw;
    EXPECT_EQ(booksRefusalText(negative), "La cantidad contada no puede ser negativa.");
    // When a line was counted is a till's record time: one that is no instant, or before 2000, is refused.
    for (const char *at : {"ayer", "2026-01-10T10:00:00", "1999-12-31T23:00:00Z"}) {
        // The three texts fail for different reasons: the first is no date, the second has no
        // offset and so names no instant, and the third is one hour before 2000 in UTC. All of
        // them are 422, unlike a mistyped amount at shift close.
        auto refused = api.put(path, json{{"items", {{{"productId", 1}, {"countedQuantity", 1.0}, {"countedAt", at}}}}});
        EXPECT_EQ(refused.status, 422) << at;
        EXPECT_EQ(booksRefusalText(refused), "Fecha del conteo inválida.") << at;
    }
    // Zero is a real result of counting, an empty shelf, so it must pass where -50 did not.
    EXPECT_EQ(api.put(path, json{{"items", {{{"productId", 1}, {"countedQuantity", 0.0}}}}}).status, 200);
}

// Each refused body breaks one rule of the sale, and the count of sales is compared once at the
// end. The accepted sales after it sit right at the edge of the same rules, so tightening or
// loosening a tolerance shows up on one side or the other.
TEST(ServerBooks, PaymentsMustAddUpToWhatTheSaleRecords) {
    testsupport::BackofficeServer server;
    Api api(server, demo::kManager);
    const int before = booksSaleCount(api);
    // A sale that would pass is built first and its price then turned into text, so nothing else
    // in the body can cause the refusal.
    json priceAsText = booksSale({{{"paymentMethodId", 1}, {"amount", 950.0}}});
    priceAsText["items"][0]["unitPrice"] = "950";
    json lines = json::array();
    // 1001 lines is one past the cap of 1000 named in the expected text. The body carries no
    // payments, so no payment rule can answer in place of the cap.
    for (int i = 0; i < 1001; ++i) lines.push_back({{"productId", 1}, {"quantity", 1}, {"unitPrice", 1.0}, {"discount", 0.0}});
    json thousandPayments = json::array();
    // Each payment alone would pay the sale of 350 exactly; together they come to 350000. This
    // catches a check that looks at payments one by one and never at their sum.
    for (int i = 0; i < 1000; ++i) thousandPayments.push_back({{"paymentMethodId", 1}, {"amount", 350.0}});
    json longNotes = booksSale({{{"paymentMethodId", 1}, {"amount", 950.0}}});
    longNotes["notes"] = std::string(2001, 'n');
    // No status is kept per case because each of these must be 422, even the price sent as text,
    // which at shift close would have been a 400.
    struct Case {
        const char *what;
        json body;
        std::string text;
    };
    // At a rate of 120, 950 is 7.9167, so on a grid of cents 7.91 is worth 949.20 and falls short,
    // 7.92 is worth 950.40 and is the smallest that covers, and 7.93 is a cent too many. The sale
    // of 1000000 is short by only 0.90, which shows that the tolerance does not grow with the
    // amount. In the mixed payment, cash of 300 leaves 50 of 350, so a transfer of 60 is refused.
    const std::vector<Case> all = {
        {"base above the amount paid", booksSale({{{"paymentMethodId", 1}, {"amount", 1.0}, {"baseAmount", 950.0}}}),
         "El importe base del pago no puede superar su importe."},
        {"payments short of the total", booksSale({{{"paymentMethodId", 1}, {"amount", 900.0}}}),
         "Los pagos no cubren el total de la venta."},
        {"foreign amount far from the amount at its rate",
         booksSale({{{"paymentMethodId", 2}, {"amount", 950.0}, {"currencyId", 2}, {"amountForeign", 0.01},
                     {"exchangeRateSnapshot", 120.0}}}),
         "El importe en divisa no corresponde al importe del pago a su tasa."},
        {"a foreign amount worth one cent less than the payment (950 at 120 is 7,9167)",
         booksSale({{{"paymentMethodId", 2}, {"amount", 950.0}, {"currencyId", 2}, {"amountForeign", 7.91},
                     {"exchangeRateSnapshot", 120.0}}}),
         "El importe en divisa no corresponde al importe del pago a su tasa."},
        {"a foreign amount a whole cent above the smallest that covers",
         booksSale({{{"paymentMethodId", 2}, {"amount", 950.0}, {"currencyId", 2}, {"amountForeign", 7.93},
                     {"exchangeRateSnapshot", 120.0}}}),
         "El importe en divisa no corresponde al importe del pago a su tasa."},
        {"a foreign amount without its rate",
         booksSale({{{"paymentMethodId", 2}, {"amount", 950.0}, {"currencyId", 2}, {"amountForeign", 7.92}}}),
         "Un pago en divisa debe llevar su importe en divisa y su tasa."},
        {"a rate without its foreign amount",
         booksSale({{{"paymentMethodId", 2}, {"amount", 950.0}, {"currencyId", 2}, {"exchangeRateSnapshot", 120.0}}}),
         "Un pago en divisa debe llevar su importe en divisa y su tasa."},
        {"a foreign amount 0,90 short on a sale of 1.000.000",
         booksSale({{{"paymentMethodId", 2}, {"amount", 1000000.0}, {"currencyId", 2},
                     {"amountForeign", (1000000.0 - 0.9) / 120}, {"exchangeRateSnapshot", 120.0}}},
                   1000000.0),
         "El importe en divisa no corresponde al importe del pago a su tasa."},
        {"one cent short", booksSale({{{"paymentMethodId", 1}, {"amount", 9.99}}}, 10.0),
         "Los pagos no cubren el total de la venta."},
        {"cash far beyond the total", booksSale({{{"paymentMethodId", 1}, {"amount", 100000.0}}}, 350.0),
         "Los pagos superan el total de la venta."},
        {"cash one cent beyond the total", booksSale({{{"paymentMethodId", 1}, {"amount", 350.01}}}, 350.0),
         "Los pagos superan el total de la venta."},
        {"a transfer beyond the total", booksSale({{{"paymentMethodId", 3}, {"amount", 1e12}}}, 350.0),
         "Un pago que no es en efectivo no puede superar lo que falta por cobrar."},
        {"a transfer beyond what cash left",
         booksSale({{{"paymentMethodId", 1}, {"amount", 300.0}}, {{"paymentMethodId", 3}, {"amount", 60.0}}}, 350.0),
         "Un pago que no es en efectivo no puede superar lo que falta por cobrar."},
        {"a thousand payments of the whole sale", booksSale(thousandPayments, 350.0),
         "Los pagos superan el total de la venta."},
        {"a price as text", priceAsText, "El precio debe ser un número."},
        {"too many lines", json{{"locationId", 2}, {"discountAmount", 0.0}, {"items", lines}},
         "Una venta no puede tener más de 1000 líneas."},
        {"notes too long", longNotes, "Las notas no pueden superar 2000 caracteres."},
    };
    for (const Case &c : all) {
        auto r = api.post("/sale-order", c.body);
        EXPECT_EQ(r.status, 422) << c.what << " " << r.raw;
        EXPECT_EQ(booksRefusalText(r), c.text) << c.what;
    }
    // One comparison after the loop covers all the cases: a refusal that had stored its sale first
    // would raise the total.
    EXPECT_EQ(booksSaleCount(api), before) << "nothing was stored";

    // What the till sends is accepted: a foreign payment within the rounding of the base amount,
    // a card surcharge above the base, notes at the cap in characters (not bytes).
    for (const double handed : {7.9167, 7.92, 950.0 / 120}) {
        // Three forms of the same payment: four decimals (worth 950.004 at the rate), whole cents
        // (950.40) and the unrounded quotient. Each covers 950 by less than one cent of the
        // foreign currency.
        auto foreign = api.post("/sale-order", booksSale({{{"paymentMethodId", 2}, {"amount", 950.0}, {"currencyId", 2},
                                                           {"amountForeign", handed}, {"exchangeRateSnapshot", 120.0}}}));
        EXPECT_EQ(foreign.status, 201) << handed << " " << foreign.raw;
        // Stored as the till sent it: the sale's amount and the figure handed over at its rate.
        EXPECT_EQ(foreign.result()["payments"][0]["amount"].get<double>(), 950.0);
        // Compared exactly, so 7.9167 must come back as 7.9167 and not rounded to 7.92.
        EXPECT_EQ(foreign.result()["payments"][0]["amountForeign"].get<double>(), handed);
        // The few cents that 7.92 is worth above 950 do not enter the total.
        EXPECT_EQ(foreign.result()["total"].get<double>(), 950.0);
    }
    // Cash and a transfer that together pay the sale exactly.
    auto split = api.post("/sale-order", booksSale({{{"paymentMethodId", 1}, {"amount", 900.0}},
                                                    {{"paymentMethodId", 3}, {"amount", 50.0}}}));
    // The cash leaves 50 of the 950 and the transfer is exactly 50, the most a payment that is not
    // cash may be.
    EXPECT_EQ(split.status, 201) << split.raw;
    // The base amount of 950 is what pays for the goods; the 28.50 on top is a surcharge of 3 %.
    // Without baseAmount the 978.50 would be a card payment above what is owed.
    json card = booksSale({{{"paymentMethodId", 4}, {"amount", 978.5}, {"baseAmount", 950.0}}});
    // In UTF-8 each ñ takes two bytes, so these 2000 characters are 4000 bytes and a cap that
    // counted bytes would refuse them.
    card["notes"] = [] {
        std::string text;
        for (int i = 0; i < 2000; ++i) text += "ñ";
        return text;
    }();
    auto surcharged = api.post("/sale-order", card);
    ASSERT_EQ(surcharged.status, 201) << surcharged.raw;
    // The surcharge becomes part of the sale's total, so the total is what the customer paid and
    // not the price of the goods.
    EXPECT_EQ(surcharged.result()["total"], 978.5);
}

// Coverage is checked again at confirmation, because a draft's items and payments are changed by
// separate calls and may stop matching in between.
TEST(ServerBooks, ADraftIsConfirmedOnlyOnceItsPaymentsCoverIt) {
    testsupport::BackofficeServer server;
    Api api(server, demo::kManager);
    auto draft = api.post("/sale-order", booksSale(json::array()));
    ASSERT_EQ(draft.status, 201) << draft.raw;
    EXPECT_EQ(draft.result()["status"], "draft");
    const std::string id = std::to_string(draft.result()["id"].get<int64_t>());
    // Paid in part, then the goods grew: the payments no longer cover the sale.
    ASSERT_EQ(api.put("/sale-order?id=" + id, json{{"payments", {{{"paymentMethodId", 1}, {"amount", 950.0}}}}}).status, 200);
    // Only the items are sent, and the payment of 950 stays as it was, while two units at 950 now
    // make 1900.
    ASSERT_EQ(api.put("/sale-order?id=" + id,
                      json{{"items", {{{"productId", 1}, {"quantity", 2}, {"unitPrice", 950.0}, {"discount", 0.0}}}}})
                  .status,
              200);
    auto refused = api.postEmpty("/sale-order/" + id + "/confirm");
    EXPECT_EQ(refused.status, 422) << refused.raw;
    EXPECT_EQ(booksRefusalText(refused), "La venta no tiene pagos que cubran su total.");
    // A refused confirmation must leave the draft as it was, so that it can still be corrected and
    // confirmed below.
    EXPECT_EQ(api.get("/sale-order/" + id).result()["status"], "draft");

    // The payment list is sent again with 1900, the price of both units, and the confirmation that
    // failed a moment ago now passes.
    ASSERT_EQ(api.put("/sale-order?id=" + id, json{{"payments", {{{"paymentMethodId", 1}, {"amount", 1900.0}}}}}).status, 200);
    auto confirmed = api.postEmpty("/sale-order/" + id + "/confirm");
    EXPECT_EQ(confirmed.status, 200) << confirmed.raw;
    EXPECT_EQ(confirmed.result()["status"], "confirmed");

    // An order taken on account (no payment recorded) is confirmed from its page as before.
    auto onAccount = api.post("/sale-order", booksSale(json::array()));
    ASSERT_EQ(onAccount.status, 201);
    // Having no payment at all is allowed where a partial one is not: the rule applies only once
    // some payment has been recorded.
    EXPECT_EQ(api.postEmpty("/sale-order/" + std::to_string(onAccount.result()["id"].get<int64_t>()) + "/confirm").status,
              200);
}

TEST(ServerBooks, AReturnsFreeTextAndLinesAreCapped) {
    testsupport::BackofficeServer server;
    Api api(server, demo::kManager);
    auto sale = api.post("/sale-order", booksSale({{{"paymentMethodId", 1}, {"amount", 950.0}}}));
    ASSERT_EQ(sale.status, 201) << sale.raw;
    // A return names the line of the sale by its own id, not the product, so the id is taken from
    // the stored sale.
    const json line = {{"saleOrderItemId", sale.result()["items"][0]["id"]}, {"quantity", 1}};
    auto longReason = api.post("/sale-return", json{{"saleOrderId", sale.result()["id"]}, {"items", {line}},
                                                    {"reason", std::string(2001, 'r')}});
    EXPECT_EQ(longReason.status, 422) << longReason.raw;
    EXPECT_EQ(booksRefusalText(longReason), "El motivo no puede superar 2000 caracteres.");
    json many = json::array();
    // The sale holds a single unit, so 1001 returns of it would also exceed what was sold. The
    // expected text requires the cap on lines to answer before that.
    for (int i = 0; i < 1001; ++i) many.push_back(line);
    auto manyLines = api.post("/sale-return", json{{"saleOrderId", sale.result()["id"]}, {"items", many}});
    EXPECT_EQ(manyLines.status, 422) << manyLines.raw;
    EXPECT_EQ(booksRefusalText(manyLines), "Una devolución no puede tener más de 1000 líneas.");
    // The only unit sold can still be returned, which proves that neither refused request had used
    // it up.
    EXPECT_EQ(api.post("/sale-return", json{{"saleOrderId", sale.result()["id"]}, {"items", {line}}, {"reason", "roto"}}).status,
              201);
}

// A shop without cents refunds none: 3 × 100 less 10 refunds 97 for the first unit and the last
// return of the sale exactly what is left (290 in all).
TEST(ServerBooks, RefundsGoOnTheBaseCurrencysGrid) {
    testsupport::BackofficeServer server;
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(server.dbPath().c_str(), &db), SQLITE_OK);
        // The running server works on this same database file, so a lock it holds is waited out
        // for up to ten seconds instead of failing the update at once.
        sqlite3_busy_timeout(db, 10000);
        // The base currency is changed in the database before the first request, so the sale and
        // its refunds are all made with zero decimals.
        EXPECT_EQ(sqlite3_exec(db, "UPDATE currencies SET decimals=0 WHERE is_base=1", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    Api api(server, demo::kManager);
    json body = booksSale({{{"paymentMethodId", 1}, {"amount", 290.0}}}, 100.0);
    body["items"][0]["quantity"] = 3;
    // Three units at 100 less 10 come to 290, the amount of the single payment in the body.
    body["discountAmount"] = 10.0;
    auto sale = api.post("/sale-order", body);
    ASSERT_EQ(sale.status, 201) << sale.raw;
    const json line = {{"saleOrderItemId", sale.result()["items"][0]["id"]}, {"quantity", 1}};
    double refunded = 0;
    // A third of 290 is 96.67, which rounds to 97 in whole units. Two such refunds make 194 and
    // leave 96; a third 97 would give back 291, more than was paid. The order of the expected
    // values therefore matters.
    for (const double expected : {97.0, 97.0, 96.0}) {
        auto returned = api.post("/sale-return", json{{"saleOrderId", sale.result()["id"]}, {"items", {line}}});
        ASSERT_EQ(returned.status, 201) << returned.raw;
        EXPECT_EQ(returned.result()["total"].get<double>(), expected);
        refunded += returned.result()["total"].get<double>();
    }
    EXPECT_EQ(refunded, 290.0);
}

TEST(ServerBooks, ACountsSummaryIsReadWithTheReadPermission) {
    auto options = testsupport::BackofficeServer::defaultOptions();
    // The options are handed to the server's constructor, so the strict mode has to be set before
    // it is built.
    options.strictPermissions = true;
    testsupport::BackofficeServer server(options);
    Api manager(server, demo::kManager);
    auto draft = manager.post("/daily-summary/draft", json{{"date", "2026-01-10"}, {"openingCash", 0.0},
                                                           {"actualCash", 0.0}, {"locationId", 1}});
    ASSERT_EQ(draft.status, 201) << draft.raw;
    const std::string sid = std::to_string(draft.result()["id"].get<int64_t>());
    auto started = manager.postEmpty("/daily-summary/" + sid + "/physical-count");
    ASSERT_EQ(started.status, 201) << started.raw;
    const std::string items =
        "/daily-summary/physical-count/" + std::to_string(started.result()["conteoFisicoId"].get<int64_t>()) + "/items";
    ASSERT_EQ(manager.put(items, json{{"items", {{{"productId", 1}, {"countedQuantity", 20.0}}}}}).status, 200);

    struct Role {
        const char *email;
        int read;
    };
    // The manager prepared the count beforehand, so each role does nothing but read it and the
    // status depends on its permissions alone.
    for (const Role &role : std::vector<Role>{{demo::kManager, 200}, {demo::kReadOnly, 200}, {demo::kNoRole, 403}}) {
        Api api(server, role.email);
        auto summary = api.get("/daily-summary/" + sid + "/physical-count/summary");
        EXPECT_EQ(summary.status, role.read) << role.email << " " << summary.raw;
        // A refused answer carries no summary, so the field is looked for only where reading is
        // allowed.
        if (role.read == 200) {
            EXPECT_TRUE(summary.result().contains("totalShortageValued")) << role.email;
        }
    }
    // Reading does not let the read-only role count.
    Api readOnly(server, demo::kReadOnly);
    EXPECT_EQ(readOnly.postEmpty("/daily-summary/" + sid + "/physical-count").status, 403);
    EXPECT_EQ(readOnly.put(items, json{{"items", {{{"productId", 1}, {"countedQuantity", 0.0}}}}}).status, 403);
}

// A currency whose decimals the back office changed while a paid sale waited on the till: the
// figure is checked on the grid the till made the sale on, when it says which. 950 at 120 asked
// 8 US$ on a grid without cents; on today's grid of cents 8 is a step too many, unless the till
// names the grid it charged on.
TEST(ServerBooks, AForeignFigureIsCheckedOnTheGridTheSaleWasMadeOn) {
    testsupport::BackofficeServer server;
    Api api(server, demo::kManager);
    // No currencyDecimals is sent at first, so the server has to use the currency's present
    // setting.
    json payment{{"paymentMethodId", 2}, {"amount", 950.0}, {"currencyId", 2}, {"amountForeign", 8.0},
                 {"exchangeRateSnapshot", 120.0}};
    auto today = api.post("/sale-order", booksSale(json::array({payment})));
    EXPECT_EQ(today.status, 422) << today.raw;
    // With no decimals the smallest whole figure that covers 950 at 120 is 8, since 7 is worth
    // only 840. The same payment that was refused is now right.
    payment["currencyDecimals"] = 0;
    auto madeOn = api.post("/sale-order", booksSale(json::array({payment})));
    EXPECT_EQ(madeOn.status, 201) << madeOn.raw;
    // On a grid of nine decimals the smallest covering figure would be 7.916666667, so 8 could not
    // pass there either. Only the status is checked, not which rule refused it.
    payment["currencyDecimals"] = 9;
    EXPECT_EQ(api.post("/sale-order", booksSale(json::array({payment}))).status, 422);
    // The grid named never lets a figure short of the amount through.
    payment["currencyDecimals"] = 0;
    // 7 at 120 is worth 840 of the 950 owed.
    payment["amountForeign"] = 7.0;
    EXPECT_EQ(api.post("/sale-order", booksSale(json::array({payment}))).status, 422);
}
