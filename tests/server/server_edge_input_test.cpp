// Inputs no till sends but a script can: each is refused with a Spanish 4xx and leaves nothing
// stored.
#include "server_api.h"

#include <vector>

using servertest::Api;
using servertest::json;
namespace demo = testsupport::demo;

namespace {

// One unit at 950.0 with no discount, so a payment of 950.0 covers the sale exactly and only the
// extra fields of that payment can be at fault. The explicit json::array keeps a single payment
// inside a list.
json edgeSale(json payment) {
    return json{{"locationId", 2},
                {"discountAmount", 0.0},
                {"items", {{{"productId", 1}, {"quantity", 1}, {"unitPrice", 950.0}, {"discount", 0.0}}}},
                {"payments", json::array({std::move(payment)})}};
}

// The Spanish text of a refusal: the first field's, else the message.
std::string edgeRefusal(const servertest::Res &r) {
    // value() throws on anything but an object, so a body of another kind is replaced by null here
    // and falls through to the message.
    const json errors = r.body.is_object() ? r.body.value("errors", json()) : json();
    // The order of these checks matters: begin() may be dereferenced only once the object is known
    // to have a field, and front() only once that field's list has an entry.
    if (errors.is_object() && !errors.empty() && errors.begin()->is_array() && !errors.begin()->empty())
        return errors.begin()->front().get<std::string>();
    return r.message();
}

}  // namespace

// The cases share one server, and totals taken before them are compared after. One sale is then
// accepted on purpose, which is why the sale total is expected to grow by one.
TEST(ServerEdgeInputs, EachIsRefusedInSpanishAndNothingIsStored) {
    testsupport::BackofficeServer server;
    Api api(server, demo::kManager);
    const int salesBefore = api.get("/sale-order?perPage=1").result()["total"];
    const int movementsBefore = api.get("/inventory-movement?perPage=1").result()["total"];
    const size_t methodsBefore = api.get("/payment-method").result().size();

    json manyDeclared = json::array();
    for (int i = 0; i < 60000; ++i) manyDeclared.push_back({{"paymentMethodId", 3}, {"amount", 1e12}});
    // These lines add up to 10,000,000 against a payment of 950, yet the expected refusal is about
    // their number, not their sum.
    json hugeTender = json::array();
    for (int i = 0; i < 100000; ++i) hugeTender.push_back({{"value", 100.0}, {"quantity", 1}});
    // A plausible tender, 1000 for a payment of 950, whose only oddity is an unknown key with a
    // long text. It is used after the refusals, in the sale that is accepted.
    json oddTender = json::array({{{"value", 1000.0}, {"quantity", 1}, {"nota", std::string(100000, 'x')}}});

    auto draft = api.post("/daily-summary/draft",
                          json{{"date", "2026-01-10"}, {"openingCash", 0.0}, {"actualCash", 0.0}, {"locationId", 1}});
    ASSERT_EQ(draft.status, 201) << draft.raw;
    auto count = api.postEmpty("/daily-summary/" + std::to_string(draft.result()["id"].get<int64_t>()) + "/physical-count");
    ASSERT_EQ(count.status, 201) << count.raw;
    // The items path takes the id of the count, while the summary read at the end takes the id of
    // the draft.
    const std::string countItems =
        "/daily-summary/physical-count/" + std::to_string(count.result()["conteoFisicoId"].get<int64_t>()) + "/items";

    struct Case {
        const char *what;
        std::string method, path;
        json body;
        std::string text;
    };
    // 5e-324 is the smallest positive double: it passes a test for more than zero but lies far
    // below the 0.0001 step. The full-width texts are different characters from their ASCII forms,
    // so comparing bytes would match neither a digit nor the existing cash method.
    const std::vector<Case> cases = {
        {"close declaring one method 60.000 times", "POST", "/shift/2/close",
         json{{"actualPhysicalCash", 10.0}, {"actualNonCashDeclared", manyDeclared}},
         "Cada método de pago se declara una sola vez."},
        {"tender of 100.000 lines", "POST", "/sale-order",
         edgeSale({{"paymentMethodId", 1}, {"amount", 950.0}, {"tenderDenominations", hugeTender}}),
         "Demasiadas denominaciones en un pago."},
        {"change line that is not a note", "POST", "/sale-order",
         edgeSale({{"paymentMethodId", 1}, {"amount", 950.0}, {"changeDenominations", json::array({"x"})}}),
         "Denominaciones inválidas."},
        {"moved quantity 5e-324", "POST", "/inventory-movement",
         json{{"productId", 1}, {"locationId", 1}, {"type", 0}, {"quantity", 5e-324}, {"reason", "purchase"}},
         "La cantidad es menor que la unidad más pequeña del inventario (0,0001)."},
        {"counted quantity 5e-324", "PUT", countItems,
         json{{"items", {{{"productId", 1}, {"countedQuantity", 5e-324}}}}},
         "La cantidad es menor que la unidad más pequeña del inventario (0,0001)."},
        {"card number in full-width digits", "POST", "/payment-method",
         json{{"name", "Tarjeta Ancha"}, {"sortOrder", 9}, {"instrumentReference", "４１１１１１１１１１１１１１１１"}},
         "Usa solo los últimos dígitos o una máscara."},
        {"cash written in full-width letters", "POST", "/payment-method",
         json{{"name", "Ｅｆｅｃｔｉｖｏ"}, {"sortOrder", 9}}, "Ya existe un método de pago con ese nombre."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Any method other than PUT is sent as a POST, so a case with a third method needs a
        // branch here.
        const auto r = c.method == "PUT" ? api.put(c.path, c.body) : api.post(c.path, c.body);
        // The exact status is left open within 4xx; the text pins down which rule refused. Output
        // is cut to 300 characters because some cases carry very large bodies.
        EXPECT_GE(r.status, 400) << r.raw.substr(0, 300);
        EXPECT_LT(r.status, 500) << r.raw.substr(0, 300);
        EXPECT_EQ(edgeRefusal(r), c.text) << r.raw.substr(0, 300);
    }
    // Compared before the accepted sale below, so that nothing that sale does to the stock can
    // disturb it.
    EXPECT_EQ(api.get("/inventory-movement?perPage=1").result()["total"], movementsBefore);
    // A denomination line's extra keys are not kept.
    auto odd = api.post("/sale-order", edgeSale({{"paymentMethodId", 1}, {"amount", 950.0}, {"tenderDenominations", oddTender}}));
    ASSERT_EQ(odd.status, 201) << odd.raw.substr(0, 300);
    // Four letters are enough: any longer piece of the 100,000 that came back would contain them.
    EXPECT_EQ(odd.raw.find("xxxx"), std::string::npos);

    EXPECT_EQ(api.get("/shift/2").result()["status"], "open");
    EXPECT_EQ(api.get("/sale-order?perPage=1").result()["total"], salesBefore + 1);
    EXPECT_EQ(api.get("/payment-method").result().size(), methodsBefore);
    auto counted = api.get("/daily-summary/" + std::to_string(draft.result()["id"].get<int64_t>()) + "/physical-count/summary");
    // Searches the raw text for the exponent, so the tiny quantity is noticed under whatever field
    // it might appear.
    EXPECT_EQ(counted.raw.find("e-324"), std::string::npos) << counted.raw.substr(0, 300);
}

// A store of another organisation is not found, and never answered with the caller's own stock.
TEST(ServerEdgeInputs, AnotherOrganisationsStoreIsNotFoundInTheStockList) {
    testsupport::BackofficeServer server;
    Api api(server, demo::kManager);
    auto foreign = api.get("/inventory?locationId=4");
    EXPECT_EQ(foreign.status, 404) << foreign.raw.substr(0, 200);
    EXPECT_EQ(foreign.message(), "Tienda no encontrada.");
    auto own = api.get("/inventory?locationId=2&perPage=1000");
    ASSERT_EQ(own.status, 200);
    // Without this, an empty list would let the loop below pass without checking a row.
    ASSERT_FALSE(own.result()["items"].empty());
    const json ownBody = own.result();  // kept: the rows are read from it
    for (const auto &row : ownBody["items"]) EXPECT_EQ(row["locationId"], 2);
    const int all = api.get("/inventory?perPage=1").result()["total"];
    // The unfiltered total must be larger, which shows that the location filter really narrows the
    // list.
    EXPECT_GT(all, own.result()["total"].get<int>());
}
