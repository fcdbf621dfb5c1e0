// Idempotency keys (durable across restarts), scripted faults, the request log and bad input.
#include "server_api.h"

#include <thread>

using servertest::Api;
using servertest::json;
using testsupport::BackofficeTest;
namespace demo = testsupport::demo;

namespace {

// Two units of product 14 for 300.0, with no unit price sent: 150.0 each, which the changed bodies
// below rely on. Every call builds the same content, so sending it again under one key is a true
// repeat.
json paidSale() {
    return json{{"locationId", 1}, {"discountAmount", 0.0},
                {"items", {{{"productId", 14}, {"quantity", 2}, {"discount", 0.0}}}},
                {"payments", {{{"paymentMethodId", 1}, {"amount", 300.0}}}}};
}

// Reads the total rather than the rows, so a page of one is enough. The demo data gives 6; one new
// sale makes it 7.
int saleCount(Api &api) { return api.get("/sale-order?perPage=1").result()["total"]; }

// Stock of product 14 at location 1. The -1 for a missing row cannot be mistaken for an expected
// quantity.
double water(Api &api) {
    for (const auto &row : api.get("/inventory/by-product?locationId=1").result())
        if (row["productId"] == 14) return row["totalQuantity"];
    return -1;
}

}  // namespace

using ServerIdempotency = BackofficeTest;

TEST_F(ServerIdempotency, ReplayAnswersTheStoredResultAndCreatesNothing) {
    Api api(backoffice, demo::kCashier);
    const std::string key(64, 'a');
    auto first = api.post("/sale-order", paidSale(), key);
    ASSERT_EQ(first.status, 201);
    auto second = api.post("/sale-order", paidSale(), key);
    EXPECT_EQ(second.status, 201);
    // The raw texts are compared, so the replay must be the stored answer itself and not a fresh
    // rendering of the sale.
    EXPECT_EQ(second.raw, first.raw);
    EXPECT_EQ(second.header("Idempotent-Replayed"), "true");
    EXPECT_EQ(saleCount(api), 7);
    // One sale of two units leaves 34; a second would have left 32.
    EXPECT_EQ(water(api), 34.0);

    // A POST with the same key and another body is refused, and the first request stands.
    json changed = paidSale();
    // Quantity and payment change together, one unit for 150.0, so the body would be a proper sale
    // by itself and only the reused key can cause the refusal.
    changed["items"][0]["quantity"] = 1;
    changed["payments"][0]["amount"] = 150.0;
    auto reused = api.post("/sale-order", changed, key);
    EXPECT_EQ(reused.status, 422);
    EXPECT_EQ(reused.message(), "La clave de idempotencia ya se usó con otro contenido.");
    EXPECT_EQ(saleCount(api), 7);
    // The same key elsewhere, or in another organisation, is its own record.
    EXPECT_EQ(api.post("/shift/open", json{{"locationId", 1}, {"openingCash", 0.0}}, key).status, 422);
    // Within the first organisation the key stays taken even for another route, hence the 422
    // above. Here the same key is free, because records are kept per organisation.
    Api other(backoffice, demo::kOtherOrgAdmin);
    EXPECT_EQ(other.post("/shift/open", json{{"locationId", 4}, {"openingCash", 0.0}}, key).status, 201);

    // Refusals are not stored: the retry runs again.
    const std::string refusedKey(64, 'b');
    EXPECT_EQ(api.post("/shift/open", json{{"locationId", 2}, {"openingCash", 0.0}}, refusedKey).status, 400);
    EXPECT_EQ(api.post("/shift/open", json{{"locationId", 2}, {"openingCash", 0.0}}, refusedKey).status, 400);

    // One key is too long and the other contains a space. Both are refused for the key itself,
    // although the sale sent with them is a good one.
    for (const std::string &bad : {std::string(256, 'k'), std::string("tiene espacios")}) {
        auto r = api.post("/sale-order", paidSale(), bad);
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_EQ(r.message(), "Idempotency-Key inválida.");
    }
}

TEST_F(ServerIdempotency, SurvivesARestart) {
    const std::string key = "f3a9" + std::string(60, '0');
    std::string firstAnswer;
    {
        // This client ends with its block, before the restart. Only the key and the text of the
        // answer are carried over to the new one.
        Api api(backoffice, demo::kCashier);
        auto first = api.post("/sale-return", json{{"saleOrderId", 2}, {"items", {{{"saleOrderItemId", 3}, {"quantity", 1}}}}}, key);
        ASSERT_EQ(first.status, 201) << first.raw;
        firstAnswer = first.raw;
    }
    backoffice.restart();
    Api api(backoffice, demo::kCashier);
    auto replay = api.post("/sale-return", json{{"saleOrderId", 2}, {"items", {{{"saleOrderItemId", 3}, {"quantity", 1}}}}}, key);
    EXPECT_EQ(replay.status, 201);
    EXPECT_EQ(replay.raw, firstAnswer);
    // The demo's own return plus the one made here. Running the request again instead of replaying
    // it could have added a third.
    EXPECT_EQ(api.get("/sale-return?page=1&perPage=20").result()["total"], 2) << "R1 and the one return";
}

TEST_F(ServerIdempotency, PutWithNewContentIsAppliedAgain) {
    Api api(backoffice, demo::kManager);
    auto opened = api.post("/daily-summary/2/physical-count", json::object());
    ASSERT_EQ(opened.status, 404) << "the demo has one reconciliation";
    auto count = api.post("/daily-summary/draft", json{{"date", "2026-01-10"}, {"openingCash", 0.0}, {"actualCash", 0.0},
                                                       {"locationId", "1"}});
    ASSERT_EQ(count.status, 201);
    const std::string sid = std::to_string(count.result()["id"].get<int64_t>());
    auto started = api.postEmpty("/daily-summary/" + sid + "/physical-count");
    // Built from the id of the count, not that of the reconciliation, which the summary read below
    // uses.
    const std::string path = "/daily-summary/physical-count/" + std::to_string(started.result()["conteoFisicoId"].get<int64_t>()) + "/items";
    const std::string key(64, 'c');
    ASSERT_EQ(api.put(path, json{{"items", {{{"productId", 1}, {"countedQuantity", 20.0}}}}}, key).status, 200);
    // Same key and path with a new quantity: a PUT replaces what is there, so it runs again where
    // a POST would get 422.
    auto second = api.put(path, json{{"items", {{{"productId", 1}, {"countedQuantity", 22.0}}}}}, key);
    EXPECT_TRUE(second.header("Idempotent-Replayed").empty());
    // Had the first count of 20 stayed, two more units would be missing and the shortage would be
    // worth more than 1900.0.
    EXPECT_EQ(api.get("/daily-summary/" + sid + "/physical-count/summary").result()["totalShortageValued"], 1900.0)
        << "the later count was applied";
    // The key's record has moved on to the second body: repeating 22.0 is now a replay.
    auto same = api.put(path, json{{"items", {{{"productId", 1}, {"countedQuantity", 22.0}}}}}, key);
    EXPECT_EQ(same.header("Idempotent-Replayed"), "true");
}

// The record is looked up by organisation, not by user, so a colleague can finish a request whose
// answer was lost. The body must still match, whoever sends it.
TEST_F(ServerIdempotency, AKeyBelongsToTheOrganisationWhoeverOfItSendsIt) {
    Api manager(backoffice, demo::kManager);
    Api cashier(backoffice, demo::kCashier);
    const std::string key(64, 'd');
    auto managers = manager.post("/sale-order", paidSale(), key);
    ASSERT_EQ(managers.status, 201);
    EXPECT_EQ(managers.result()["userId"], 2);
    // The answer was lost and the till's next user sends the same entry: the stored sale comes
    // back, credited to whoever made it, and nothing new is created.
    auto cashiers = cashier.post("/sale-order", paidSale(), key);
    EXPECT_EQ(cashiers.status, 201);
    EXPECT_EQ(cashiers.raw, managers.raw);
    EXPECT_EQ(cashiers.header("Idempotent-Replayed"), "true");
    EXPECT_EQ(saleCount(manager), 7) << "one sale";
    // Another body under the key is refused, from any of the shop's users.
    json changed = paidSale();
    // Only a note differs, with the same goods and money, so the comparison covers more than the
    // amounts.
    changed["notes"] = "otra";
    auto reused = cashier.post("/sale-order", changed, key);
    EXPECT_EQ(reused.status, 422);
    EXPECT_EQ(reused.message(), "La clave de idempotencia ya se usó con otro contenido.");
    // Having made the first request gives the manager no exception: the changed body is refused
    // for its first sender too.
    EXPECT_EQ(manager.post("/sale-order", changed, key).status, 422);
    EXPECT_EQ(saleCount(manager), 7);
    // A user of another organisation never sees it: the same request there is its own.
    Api other(backoffice, demo::kOtherOrgAdmin);
    auto foreign = other.post("/shift/open", json{{"locationId", 4}, {"openingCash", 0.0}}, key);
    EXPECT_EQ(foreign.status, 201) << foreign.raw;
    EXPECT_TRUE(foreign.header("Idempotent-Replayed").empty());
    EXPECT_EQ(foreign.raw.find(managers.raw), std::string::npos);
}

TEST(ServerIdempotencyLenient, ReplayOfAnotherBodyAnswersTheFirst) {
    auto options = testsupport::BackofficeServer::defaultOptions();
    // Turns off the comparison of bodies: a reused key then answers with the first result, and the
    // second body is dropped without an error. The fixture's server does not have this option set,
    // so the test builds its own.
    options.idempotencyStrict = false;
    testsupport::BackofficeServer server(options);
    Api api(server, demo::kCashier);
    const std::string key(64, 'd');
    auto first = api.post("/sale-order", paidSale(), key);
    ASSERT_EQ(first.status, 201);
    json changed = paidSale();
    changed["notes"] = "otra";
    auto r = api.post("/sale-order", changed, key);
    EXPECT_EQ(r.raw, first.raw);
    EXPECT_EQ(r.header("Idempotent-Replayed"), "true");
}

TEST_F(ServerIdempotency, LostAnswerThenReplayAndOtherFaults) {
    Api api(backoffice, demo::kCashier);
    const std::string key(64, 'e');
    // By position, the third value is a status to force (none here), the fifth how many requests
    // the fault hits, and the last drops the connection. With a count of 1, the retry below gets
    // through.
    backoffice.server().addFault({"POST", "/sale-order", 0, "", 1, 0, true});
    auto lost = api.post("/sale-order", paidSale(), key);
    // A cut connection may show up as a transport error or as a broken body, so the test only
    // rules out a complete 201 with an object in it.
    EXPECT_FALSE(lost.transportOk && lost.status == 201 && lost.body.is_object()) << "no complete answer";
    EXPECT_EQ(saleCount(api), 7) << "but the effects were committed";
    auto replay = api.post("/sale-order", paidSale(), key);
    EXPECT_EQ(replay.status, 201);
    EXPECT_EQ(replay.header("Idempotent-Replayed"), "true");
    EXPECT_EQ(saleCount(api), 7);
    EXPECT_EQ(water(api), 34.0);

    // The pattern covers both paths below, and they share its count of 2: the first two requests
    // get 503 and the third is served normally.
    backoffice.server().addFault({"GET", "/shift/*", 503, "", 2, 0, false});
    EXPECT_EQ(api.get("/shift/active?locationId=2").status, 503);
    EXPECT_EQ(api.get("/shift/2").status, 503);
    EXPECT_EQ(api.get("/shift/2").status, 200) << "the fault was used up";

    // Emptied first so that the one request that follows is the only entry. The log keeps path and
    // query apart, without the question mark.
    backoffice.server().clearRequestLog();
    api.get("/product?page=1&perPage=500");
    const auto log = backoffice.server().requestLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, "/product");
    EXPECT_EQ(log[0].query, "page=1&perPage=500");
    EXPECT_EQ(log[0].status, 200);

    // Over HTTP, the hooks exist only when enabled.
    Api hooks(backoffice.port());
    auto logged = hooks.get("/__test/requests");
    EXPECT_EQ(logged.status, 200);
    EXPECT_EQ(logged.raw.find(api.token), std::string::npos) << "no tokens in the log";
    auto plain = testsupport::BackofficeServer::defaultOptions();
    plain.testHooks = false;
    // A second server beside the fixture's: with the option off, the route does not exist and
    // gives a plain 404.
    testsupport::BackofficeServer noHooks(plain);
    EXPECT_EQ(Api(noHooks.port()).get("/__test/requests").status, 404);
}

TEST_F(ServerIdempotency, BadInputGetsAClearRefusalAndWritesNothing) {
    Api api(backoffice, demo::kCashier);
    struct Case {
        const char *what;
        // The body is raw text rather than a json value, because some cases must send text that no
        // JSON library would produce.
        std::string method, path, body;
        int status;
        std::string message;
    };
    // Text that does not parse gives 400, while valid JSON of the wrong shape gives 422. A boolean
    // is not taken as location 1. The escaped slashes must stay part of one id: decoded too early,
    // the path could climb to shift 1. A foreign id reads just like an unknown one.
    const std::vector<Case> cases = {
        {"malformed JSON", "POST", "/sale-order", "{\"locationId\": 1,", 400, "El cuerpo de la solicitud no es JSON válido."},
        {"not an object", "POST", "/sale-order", "[1,2]", 422, "Datos inválidos."},
        {"wrong type", "POST", "/shift/open", "{\"locationId\": true, \"openingCash\": 1}", 400, "Tienda inválida."},
        {"unknown route", "GET", "/nada", "", 404, "Ruta no encontrada."},
        {"wrong method", "DELETE", "/shift/active", "", 405, "Método no permitido."},
        {"unknown id", "GET", "/sale-order/987654", "", 404, "Venta no encontrada."},
        {"non-numeric id", "POST", "/shift/abc%2F..%2F1/close", "{}", 404, "Turno no encontrado."},
        {"foreign id", "GET", "/currency/4/denominations", "", 404, "Moneda no encontrada."},
    };
    for (const auto &c : cases) {
        auto r = api.send(c.method, c.path, c.body, "");
        EXPECT_EQ(r.status, c.status) << c.what << " " << r.raw;
        EXPECT_EQ(r.message(), c.message) << c.what;
        // Searched rather than compared, since a charset may follow the type.
        EXPECT_NE(r.header("Content-Type").find("application/json"), std::string::npos) << c.what;
    }
    // A little over 5 MiB of otherwise valid JSON, so size is the only ground for the 413.
    const std::string huge = "{\"notes\": \"" + std::string(5 * 1024 * 1024, 'x') + "\"}";
    auto big = api.send("POST", "/sale-order", huge, "");
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(saleCount(api), 6) << "nothing was written";
}

TEST_F(ServerIdempotency, AKeyBelongsToOneTargetQueryIncluded) {
    Api api(backoffice, demo::kManager);
    std::vector<std::string> ids;
    for (double amount : {10.0, 20.0}) {
        auto w = api.post("/cash-outflow", json{{"date", "2026-01-07"}, {"locationId", 1}, {"amount", amount}});
        ASSERT_EQ(w.status, 201) << w.raw;
        ids.push_back(std::to_string(w.result()["id"].get<int64_t>()));
    }
    const std::string reused = "La clave de idempotencia ya se usó con otro contenido.";
    const std::string key(64, 'q');
    // These deletions send no body, so the id in the query is all that tells them apart. If the
    // key ignored it, the second call would replay the first success while its withdrawal stayed
    // in place.
    ASSERT_EQ(api.del("/cash-outflow?id=" + ids[0], key).status, 200);
    EXPECT_EQ(api.del("/cash-outflow?id=" + ids[0], key).header("Idempotent-Replayed"), "true") << "same target";
    auto other = api.del("/cash-outflow?id=" + ids[1], key);
    EXPECT_EQ(other.status, 422);
    EXPECT_EQ(other.message(), reused);
    auto listed = api.get("/cash-outflow?date=2026-01-07&locationId=1").result();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(std::to_string(listed[0]["id"].get<int64_t>()), ids[1]) << "the second withdrawal is still there";

    const std::string putKey(64, 'r');
    // Read beforehand, so the later check holds whatever order the demo data gives this method.
    const int64_t order2 = api.get("/payment-method/id?id=2").result()["sortOrder"];
    ASSERT_EQ(api.put("/payment-method?id=1", json{{"sortOrder", 77}}, putKey).status, 200);
    // The body is the same and only the id differs. A PUT may bring new content under its key, as
    // shown earlier, but not a new target.
    auto put2 = api.put("/payment-method?id=2", json{{"sortOrder", 77}}, putKey);
    EXPECT_EQ(put2.status, 422);
    EXPECT_EQ(put2.message(), reused);
    EXPECT_EQ(api.get("/payment-method/id?id=2").result()["sortOrder"], order2);
    EXPECT_EQ(api.get("/payment-method/id?id=1").result()["sortOrder"], 77);
}

TEST_F(ServerIdempotency, DeeplyNestedBodiesAreRefusedBeforeAnythingReadsThem) {
    Api api(backoffice, demo::kNoRole);
    const std::string tooDeep = "Cuerpo JSON demasiado anidado.";
    // nested(3) gives [[[]]], balanced brackets, so depth is the only thing wrong with it.
    auto nested = [](int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); };
    // The surrounding object is itself a level: nested(63) makes 64 in all and is accepted,
    // nested(64) makes 65 and is refused.
    auto withdrawal = [](const std::string &extra) {
        return "{\"date\": \"2026-01-08\", \"locationId\": 1, \"amount\": 5, \"extra\": " + extra + "}";
    };
    auto paidWith = [](const std::string &tender) {
        return "{\"locationId\": 1, \"items\": [{\"productId\": 14, \"quantity\": 1}], \"payments\": "
               "[{\"paymentMethodId\": 1, \"amount\": 150, \"tenderDenominations\": " +
               tender + "}]}";
    };
    struct Case {
        const char *what;
        std::string path, body, key;
        int status;
    };
    // The unclosed text must be refused for its depth, before the missing ends matter. In the last
    // case an escaped quote is followed by a bracket: a scan that took that quote for the end of
    // the text would count the bracket as structure.
    const std::vector<Case> cases = {
        {"60,000 levels, stored under a key", "/cash-outflow", withdrawal(nested(60000)), std::string(64, 'n'), 400},
        {"100,000 levels in the denominations", "/sale-order", paidWith(nested(100000)), "", 400},
        {"never closed", "/sale-order", std::string(100000, '{'), "", 400},
        {"one level too deep", "/cash-outflow", withdrawal(nested(64)), "", 400},
        {"as deep as allowed", "/cash-outflow", withdrawal(nested(63)), "", 201},
        {"brackets inside text do not count", "/cash-outflow", withdrawal("\"" + nested(5000) + "\\\"]\""), "", 201},
    };
    for (const auto &c : cases) {
        auto r = api.send("POST", c.path, c.body, c.key);
        // A server that ran out of stack on such a body would drop the connection, so this is
        // checked before the status.
        ASSERT_TRUE(r.transportOk) << c.what << ": the server still answers";
        EXPECT_EQ(r.status, c.status) << c.what << " " << r.raw.substr(0, 200);
        if (c.status == 400) {
            // Malformed JSON gives 400 as well; only the message shows that the depth check was
            // the one to refuse.
            EXPECT_EQ(r.message(), tooDeep) << c.what;
        }
    }
    // The two accepted bodies are the one with 63 levels and the one with brackets inside its
    // text.
    EXPECT_EQ(api.get("/cash-outflow?date=2026-01-08&locationId=1").result().size(), 2u) << "only the accepted ones";
    EXPECT_EQ(saleCount(api), 6);
    EXPECT_EQ(Api(backoffice.port()).get("/app/version").status, 200);
}
