// Stock on the stand-in server: the open lots hold the stock, a conversion's lot carries the cost
// of the lots it came from, a change of loose stock reaches an incremental pull of the sack, and a
// conversion applies only the shop's links.
#include "server_api.h"
#include "support/backoffice_rows.h"

#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <string>

using servertest::Api;
using servertest::json;
using testsupport::BackofficeTest;
namespace demo = testsupport::demo;

namespace {

// Remaining quantity and cost of the open lots of one product at one store.
struct ServerStockLots {
    double remaining = 0;
    double value = 0;
    int count = 0;
};

ServerStockLots serverStockLotsOf(Api &api, int64_t product, int64_t store) {
    ServerStockLots out;
    auto page = api.get("/inventory-lot?page=1&perPage=100&locationId=" + std::to_string(store)).result();
    for (const auto &lot : page["items"]) {
        if (lot["productId"].get<int64_t>() != product) continue;
        out.remaining += lot["remainingQuantity"].get<double>();
        out.value += lot["remainingQuantity"].get<double>() * lot["unitCost"].get<double>();
        ++out.count;
    }
    return out;
}

json serverStockMovement(int64_t product, int64_t store, int type, double quantity, const char *reason) {
    return json{{"productId", product}, {"locationId", store}, {"type", type}, {"quantity", quantity}, {"reason", reason}};
}

// One stock row as the paged list gives it, from rows changed since `since` (all when empty).
json serverStockRow(Api &api, int64_t product, int64_t store, const std::string &since = "") {
    const std::string query = since.empty() ? "" : "&updatedAfter=" + since;
    auto body = api.get("/inventory?page=1&perPage=100&sortOrder=asc" + query).result();
    for (const auto &row : body["items"])
        if (row["productId"] == std::to_string(product) && row["locationId"].get<int64_t>() == store) return row;
    return json();
}

}  // namespace

using ServerStock = BackofficeTest;

TEST_F(ServerStock, AnEntryFirstCoversTheDeficitAndTheLotsHoldTheStock) {
    Api api(backoffice, demo::kManager);
    // Loose rice at store 2 starts at 0 with no lot.
    ASSERT_EQ(serverStockLotsOf(api, 11, 2).count, 0);
    auto out = api.post("/inventory-movement", serverStockMovement(11, 2, 1, 5.0, "damage"));
    ASSERT_EQ(out.status, 201) << out.raw;
    EXPECT_EQ(out.result()["newStock"], -5.0);
    EXPECT_EQ(serverStockLotsOf(api, 11, 2).remaining, 0.0);

    auto in = api.post("/inventory-movement", serverStockMovement(11, 2, 0, 10.0, "purchase"));
    ASSERT_EQ(in.status, 201) << in.raw;
    EXPECT_EQ(in.result()["newStock"], 5.0);
    ServerStockLots lots = serverStockLotsOf(api, 11, 2);
    EXPECT_EQ(lots.remaining, 5.0);
    EXPECT_DOUBLE_EQ(lots.value, 5 * 300.0);

    // An adjustment up from below zero makes a lot of only what ends above zero; one that stays
    // below zero makes none.
    ASSERT_EQ(api.post("/inventory-movement", serverStockMovement(11, 2, 1, 8.0, "damage")).status, 201);  // -3
    EXPECT_EQ(serverStockLotsOf(api, 11, 2).remaining, 0.0);
    ASSERT_EQ(api.post("/inventory-movement", serverStockMovement(11, 2, 2, 2.0, "correction")).status, 201);
    EXPECT_EQ(serverStockLotsOf(api, 11, 2).remaining, 2.0);
    ASSERT_EQ(api.post("/inventory-movement", serverStockMovement(11, 2, 1, 6.0, "damage")).status, 201);  // -4
    ASSERT_EQ(api.post("/inventory-movement", serverStockMovement(11, 2, 0, 1.0, "purchase")).status, 201);  // -3
    EXPECT_EQ(serverStockLotsOf(api, 11, 2).remaining, 0.0);
    ASSERT_EQ(api.post("/inventory-movement", serverStockMovement(11, 2, 0, 4.0, "purchase")).status, 201);  // 1
    EXPECT_EQ(serverStockLotsOf(api, 11, 2).remaining, 1.0);
}

TEST_F(ServerStock, AConversionsLotCarriesTheCostOfTheLotsItCameFrom) {
    Api api(backoffice, demo::kManager);
    // The sacks at store 1 were bought at 7.500 each (300 a kg); the catalogue now says 10.000.
    testsupport::serverExec(backoffice.dbPath(), "UPDATE products SET cost = 10000 WHERE id = 10");
    const ServerStockLots before = serverStockLotsOf(api, 11, 1);
    auto conversion = api.post("/inventory-conversion/apply", json{{"locationId", 1}, {"linkId", 1}, {"fromProductId", 10},
                                                                   {"fromQuantity", 1.0}, {"toProductId", 11},
                                                                   {"toQuantity", 25.0}, {"persistAsLink", false}});
    ASSERT_EQ(conversion.status, 201) << conversion.raw;
    const ServerStockLots after = serverStockLotsOf(api, 11, 1);
    EXPECT_EQ(after.remaining - before.remaining, 25.0);
    EXPECT_DOUBLE_EQ(after.value - before.value, 7500.0);
}

TEST_F(ServerStock, AChangeOfLooseStockReachesThePullOfTheSackThatShowsIt) {
    Api api(backoffice, demo::kManager);
    const json sackBefore = serverStockRow(api, 10, 1);
    ASSERT_EQ(sackBefore["displayOpenBagInChildSaleUnits"], 3.0);
    backoffice.server().setClockOffset(std::chrono::seconds(5));
    auto out = api.post("/inventory-movement", serverStockMovement(11, 1, 1, 2.0, "damage"));
    ASSERT_EQ(out.status, 201) << out.raw;
    const std::string since = out.result()["createdAt"];
    const json sack = serverStockRow(api, 10, 1, since);
    ASSERT_TRUE(sack.is_object()) << "the sack's row is among the rows changed since the exit";
    EXPECT_EQ(sack["displayOpenBagInChildSaleUnits"], 1.0);
    EXPECT_EQ(sack["currentStock"], 2.0);
    // A product no open bag shows changes only its own row.
    backoffice.server().setClockOffset(std::chrono::seconds(10));
    auto other = api.post("/inventory-movement", serverStockMovement(9, 1, 0, 1.0, "purchase"));
    ASSERT_EQ(other.status, 201);
    EXPECT_TRUE(serverStockRow(api, 10, 1, other.result()["createdAt"]).is_null());
}

// A count holds the lines it was started with: a line of a product outside it (a service, a
// product the store does not stock) or without a counted quantity is refused, and nothing of
// that request is kept.
TEST_F(ServerStock, ACountTakesOnlyItsOwnLinesEachWithACountedQuantity) {
    Api api(backoffice, demo::kManager);
    auto draft = api.post("/daily-summary/draft", json{{"date", "2026-01-10"}, {"openingCash", 0.0}, {"actualCash", 0.0},
                                                       {"locationId", "1"}});
    ASSERT_EQ(draft.status, 201) << draft.raw;
    const std::string sid = std::to_string(draft.result()["id"].get<int64_t>());
    auto started = api.postEmpty("/daily-summary/" + sid + "/physical-count");
    ASSERT_EQ(started.status, 201) << started.raw;
    const std::string path =
        "/daily-summary/physical-count/" + std::to_string(started.result()["conteoFisicoId"].get<int64_t>()) + "/items";
    const json counted{{"productId", 1}, {"countedQuantity", 20.0}};
    struct Case {
        const char *name;
        json line;
        std::string error;
    };
    const Case cases[] = {
        {"a service", json{{"productId", 8}, {"countedQuantity", 3.0}},
         "«Servicio de entrega a domicilio» no forma parte de este conteo."},
        {"a product made elsewhere", json{{"productId", 7}, {"countedQuantity", 3.0}},
         "«Pan de molde» no forma parte de este conteo."},
        {"no counted quantity", json{{"productId", 9}}, "Indica la cantidad contada de «Galletas de soda 200 g»."},
        {"a null counted quantity", json{{"productId", 9}, {"countedQuantity", nullptr}},
         "Indica la cantidad contada de «Galletas de soda 200 g»."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = api.put(path, json{{"items", json::array({counted, c.line})}});
        ASSERT_EQ(refused.status, 422) << refused.raw;
        EXPECT_EQ(refused.body["errors"]["items"][0], c.error) << refused.raw;
    }
    auto summary = api.get("/daily-summary/" + sid + "/physical-count/summary").result();
    EXPECT_EQ(summary["totalShortageValued"], 0.0) << "the refused requests kept nothing";
    EXPECT_EQ(summary["totalSurplusValued"], 0.0);
    ASSERT_EQ(api.put(path, json{{"items", json::array({counted})}}).status, 200);
    // 24 expected, 20 counted, at 950.
    EXPECT_EQ(api.get("/daily-summary/" + sid + "/physical-count/summary").result()["totalShortageValued"], 3800.0);
}

namespace {

// Stock of one product at store 1 and the organisation's conversion links, read from the file.
struct ConversionFigures {
    double sacks = 0, loose = 0, coffee = 0, water = 0;
    double links = 0;
    bool operator==(const ConversionFigures &) const = default;
};

ConversionFigures conversionFigures(const testsupport::BackofficeServer &server) {
    auto stock = [&](int product) {
        return testsupport::serverNumber(server.dbPath(), "SELECT current_stock FROM inventory_items WHERE location_id = 1 "
                                                          "AND product_id = " + std::to_string(product))
            .value_or(0.0);
    };
    return {stock(10), stock(11), stock(6), stock(14),
            testsupport::serverNumber(server.dbPath(), "SELECT COUNT(*) FROM product_conversion_links").value_or(0.0)};
}

std::string firstFieldText(const servertest::Res &res) {
    const json errors = res.body.value("errors", json::object());
    for (const auto &[field, texts] : errors.items())
        if (texts.is_array() && !texts.empty()) return field + ": " + texts[0].get<std::string>();
    return res.message();
}

}  // namespace

// A conversion applies a link the shop defined at its ratio, between two products, in quantities
// the stock can hold; only a caller who may edit products saves a new link. The demo's link 1
// makes one sack of rice (10) into 25 kg of loose rice (11), both ways.
TEST(ServerConversions, ApplyOnlyTheShopsLinksAtTheirRatio) {
    auto options = testsupport::BackofficeServer::defaultOptions();
    options.strictPermissions = true;
    testsupport::BackofficeServer server(options);
    Api cashier(server, demo::kCashier);
    Api admin(server, demo::kAdmin);
    auto body = [](int from, double fromQty, int to, double toQty, std::optional<int> link = std::nullopt,
                   bool persist = false) {
        json b{{"locationId", 1}, {"fromProductId", from}, {"fromQuantity", fromQty}, {"toProductId", to},
               {"toQuantity", toQty}, {"persistAsLink", persist}};
        b["linkId"] = link ? json(*link) : json(nullptr);
        return b;
    };
    struct Case {
        const char *name;
        Api *caller;
        json request;
        int status;
        std::string text;        // a part of the refusal's text; empty for none
        ConversionFigures delta;  // sacks, loose, coffee, water, links
    };
    const std::vector<Case> cases = {
        {"a product into itself", &cashier, body(11, 1, 11, 1000000), 422, "en sí mismo", {}},
        {"into itself with a link saved", &admin, body(11, 1, 11, 1000000, std::nullopt, true), 422, "en sí mismo", {}},
        {"less than the stock's smallest unit", &cashier, body(10, 1, 11, 1e-300, 1), 422, "0,0001", {}},
        {"a source below the smallest unit", &cashier, body(10, 1e-300, 11, 25, 1), 422, "0,0001", {}},
        {"beyond the largest quantity", &cashier, body(10, 1, 11, 1e12, 1), 422, "máximo", {}},
        {"no link between the products", &cashier, body(12, 1, 6, 1000), 422, "No hay un vínculo", {}},
        {"a link named for other products", &cashier, body(12, 1, 6, 1000, 1), 400, "Vínculo de conversión inválido", {}},
        {"more than the link makes", &cashier, body(10, 1, 11, 1000, 1), 422, "1 de origen dan 25", {}},
        {"more than the link makes, link not named", &cashier, body(10, 1, 11, 1000), 422, "1 de origen dan 25", {}},
        {"a new link by a cashier", &cashier, body(12, 1, 6, 1000, std::nullopt, true), 403, "vínculos", {}},
        {"a sack opened", &cashier, body(10, 1, 11, 25, 1), 201, "", {-1, 25, 0, 0, 0}},
        {"a two-way link used backwards", &cashier, body(11, 25, 10, 1), 201, "", {1, -25, 0, 0, 0}},
        {"a new link by the administrator", &admin, body(14, 2, 6, 1, std::nullopt, true), 201, "", {0, 0, 1, -2, 1}},
        {"the new link at its ratio", &cashier, body(14, 4, 6, 2), 201, "", {0, 0, 2, -4, 0}},
        {"a one-way link used backwards", &cashier, body(6, 1, 14, 2), 422, "No hay un vínculo", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ConversionFigures before = conversionFigures(server);
        const auto res = c.caller->post("/inventory-conversion/apply", c.request);
        EXPECT_EQ(res.status, c.status) << res.raw;
        if (!c.text.empty()) {
            EXPECT_NE(firstFieldText(res).find(c.text), std::string::npos) << firstFieldText(res);
        }
        const ConversionFigures after = conversionFigures(server);
        const ConversionFigures moved{after.sacks - before.sacks, after.loose - before.loose, after.coffee - before.coffee,
                                      after.water - before.water, after.links - before.links};
        EXPECT_EQ(moved, c.delta) << "sacks " << moved.sacks << " loose " << moved.loose << " coffee " << moved.coffee
                                  << " water " << moved.water << " links " << moved.links;
    }
}
