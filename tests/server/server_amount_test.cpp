// Amounts of money too large to hold are refused on every route that takes them, never stored
// as something else.
#include "server_api.h"
#include <sqlite3.h>

#include <functional>

using servertest::Api;
using servertest::json;
namespace demo = testsupport::demo;

namespace {

// Each case of the first test expects this one text, so the routes have to agree on the wording as
// well as on the bound. The figure in it is 1e12, and the last request of that test shows that
// exactly 1e12 is still accepted.
const std::string kTooLarge = "El importe supera el máximo permitido (1.000.000.000.000).";

// Location 2 is the one whose stock oilAtPlaya reads, so a sale that slipped through and moved
// stock would show there. Leaving payments out sends an empty array rather than no field.
json sale(json items, json payments = json::array()) {
    return json{{"locationId", 2}, {"discountAmount", 0.0}, {"items", std::move(items)}, {"payments", std::move(payments)}};
}

// Product 1 is the product oilAtPlaya looks up. The discount is zero, so the line's amount is
// plainly quantity × unitPrice.
json line(double quantity, double unitPrice) {
    return json{{"productId", 1}, {"quantity", quantity}, {"unitPrice", unitPrice}, {"discount", 0.0}};
}

// The first text of the refusal's field list, whatever field it names.
std::string fieldText(const servertest::Res &r) {
    // A body that is not an object, or has no "errors", becomes a null value here, which the next
    // line turns into an empty string. The caller's comparison then fails with the raw answer
    // printed, instead of the test stopping on an exception.
    const json errors = r.body.is_object() ? r.body.value("errors", json()) : json();
    // The order of these checks matters: begin() may be dereferenced only once the object is known
    // to have an entry, and front() in the return needs a non-empty array.
    if (!errors.is_object() || errors.empty() || !errors.begin()->is_array() || errors.begin()->empty()) return {};
    return errors.begin()->front().get<std::string>();
}

// Returns the stock of product 1 at location 2, or -1 when the list has no row for it.
double oilAtPlaya(Api &api) {
    // result() returns its own copy of the JSON, so the loop still has a live range after the
    // temporary Res it came from is gone.
    for (const auto &row : api.get("/inventory/by-product?locationId=2").result())
        if (row["productId"] == 1) return row["totalQuantity"];
    return -1;
}

}  // namespace

// Takes a snapshot of the sales count and the stock, makes one good draft, sends a series of
// requests with too large an amount, then compares the state with the snapshot. The cases share
// one server, so a refusal that wrote something would be seen in the checks at the end.
TEST(ServerAmounts, AnAmountBeyondTheBoundIsRefusedOnEveryRoute) {
    testsupport::BackofficeServer server;
    Api api(server, demo::kManager);
    // One sale per page is enough, because the figure wanted is "total" and not the rows.
    const int salesBefore = api.get("/sale-order?perPage=1").result()["total"];
    const double oilBefore = oilAtPlaya(api);

    // The one sale this test means to create: 1 × 10 with no payment. It accounts for the "+ 1" in
    // the count at the end, and its total of 10 is what the two refused updates must leave alone.
    auto draft = api.post("/sale-order", sale(json::array({line(1, 10)})));
    ASSERT_EQ(draft.status, 201);
    const std::string draftId = std::to_string(draft.result()["id"].get<int64_t>());
    // A reconciliation with ordinary amounts is accepted at location 1 first. The refused one in
    // the table goes to the same route and location for the next day, with 1e13 as the counted
    // cash.
    auto summary = api.post("/daily-summary/draft", json{{"date", "2026-01-10"}, {"openingCash", 0.0}, {"actualCash", 0.0},
                                                         {"locationId", 1}});
    ASSERT_EQ(summary.status, 201);

    // The text in what serves only to tell the cases apart in a failure; method and path go to
    // Api::send as they are.
    struct Case {
        const char *what;
        std::string method, path;
        json body;
    };
    // Each case pushes one figure past 1e12 and keeps the rest ordinary. Some inputs are fine
    // alone and fail once combined: 3 × 5e11 is 1.5e12, and two lines of 6e11 add up to 1.2e12. A
    // quantity of 1e9 is still within the quantity limit, but 1e9 × 1e308 is beyond the largest
    // double, about 1.8e308, and becomes infinity. The draft update does the same with 1e9 ×
    // 1e300.
    const std::vector<Case> cases = {
        // Quantity × price overflows a double: it used to be stored as a sale of 0.
        {"line that overflows", "POST", "/sale-order", sale(json::array({line(1e9, 1e308)}))},
        {"unit price", "POST", "/sale-order", sale(json::array({line(1, 2e12)}))},
        {"line over the bound", "POST", "/sale-order", sale(json::array({line(3, 5e11)}))},
        {"total over the bound", "POST", "/sale-order", sale(json::array({line(1, 6e11), line(1, 6e11)}))},
        {"line discount", "POST", "/sale-order",
         sale(json::array({{{"productId", 1}, {"quantity", 1}, {"unitPrice", 10.0}, {"discount", 1e13}}}))},
        {"sale discount", "POST", "/sale-order",
         json{{"locationId", 2}, {"discountAmount", 1e13}, {"items", json::array({line(1, 10)})}}},
        {"payment", "POST", "/sale-order", sale(json::array({line(1, 10)}), json::array({{{"paymentMethodId", 1}, {"amount", 1e13}}}))},
        {"payment base", "POST", "/sale-order",
         sale(json::array({line(1, 10)}), json::array({{{"paymentMethodId", 1}, {"amount", 10.0}, {"baseAmount", 1e13}}}))},
        {"foreign amount", "POST", "/sale-order",
         sale(json::array({line(1, 10)}), json::array({{{"paymentMethodId", 2}, {"amount", 10.0}, {"currencyId", 2},
                                                        {"amountForeign", 1e13}, {"exchangeRateSnapshot", 120.0}}}))},
        {"draft update", "PUT", "/sale-order?id=" + draftId, json{{"items", json::array({line(1e9, 1e300)})}}},
        {"draft discount", "PUT", "/sale-order?id=" + draftId, json{{"discountAmount", 1e13}}},
        {"withdrawal", "POST", "/cash-outflow", json{{"date", "2026-01-10"}, {"amount", 1e13}, {"locationId", 2}}},
        {"opening cash", "POST", "/shift/open", json{{"locationId", 1}, {"openingCash", 1e13}}},
        {"counted cash", "POST", "/shift/2/close", json{{"actualPhysicalCash", 1e13}}},
        {"declared non-cash", "POST", "/shift/2/close",
         json{{"actualPhysicalCash", 10.0}, {"actualNonCashDeclared", {{{"paymentMethodId", 3}, {"amount", 1e13}}}}}},
        {"reconciliation cash", "POST", "/daily-summary/draft",
         json{{"date", "2026-01-11"}, {"openingCash", 0.0}, {"actualCash", 1e13}, {"locationId", 1}}},
    };
    // The cases run in order against the same draft and the same open shift, which works because a
    // refusal changes neither. A case that should succeed does not belong in this table.
    for (const auto &c : cases) {
        auto r = api.send(c.method, c.path, c.body.dump(), "");
        EXPECT_EQ(r.status, 422) << c.what << " " << r.raw;
        // The field's name is left out of the comparison, since the cases go wrong in different
        // fields.
        EXPECT_EQ(fieldText(r), kTooLarge) << c.what << " " << r.raw;
    }

    // Nothing was written: no sale, no stock moved, the draft and the open shift as they were.
    EXPECT_EQ(api.get("/sale-order?perPage=1").result()["total"], salesBefore + 1);
    // Exact comparison is right here: the stock is read twice and must not have changed at all.
    EXPECT_EQ(oilAtPlaya(api), oilBefore);
    // Both refused PUT requests aimed at this draft, one through its lines and one through its
    // discount, so both figures are read back.
    auto kept = api.get("/sale-order/" + draftId).result();
    EXPECT_EQ(kept["total"], 10.0);
    EXPECT_EQ(kept["discountAmount"], 0.0);
    // Two of the cases tried to close shift 2, and a close that went halfway would show in its
    // status.
    EXPECT_EQ(api.get("/shift/2").result()["status"], "open");
    // json() is null, which is also what result() gives for an answer without a result. The check
    // relies on location 1 having no open shift in the demo data, so one found here would come
    // from the refused opening.
    EXPECT_EQ(api.get("/shift/active?locationId=1").result(), json());

    // The bound itself is an amount like any other.
    auto atBound = api.post("/cash-outflow", json{{"date", "2026-01-10"}, {"amount", 1e12}, {"locationId", 2}});
    EXPECT_EQ(atBound.status, 201) << atBound.raw;
    // 1e12 is a whole number that a double holds exactly, so the stored amount can be compared
    // without a tolerance.
    EXPECT_EQ(atBound.result()["amount"], 1e12);
}

// Quantities have a bound of their own, 1e9, with its own text. Neither request carries a price,
// so the refusal cannot come from the check on amounts.
TEST(ServerAmounts, QuantitiesThatWouldOverflowTheFiguresAreRefused) {
    testsupport::BackofficeServer server;
    Api api(server, demo::kManager);
    const std::string tooMany = "La cantidad supera el máximo permitido (1.000.000.000).";
    auto moved = api.post("/inventory-movement", json{{"productId", 1}, {"locationId", 1}, {"type", 0},
                                                      {"quantity", 1e300}, {"reason", "purchase"}});
    EXPECT_EQ(moved.status, 422) << moved.raw;
    EXPECT_EQ(fieldText(moved), tooMany);
    // The quantity taken out is an ordinary 1, so the refusal has to come from toQuantity.
    auto converted = api.post("/inventory-conversion/apply", json{{"locationId", 1}, {"fromProductId", 10}, {"toProductId", 11},
                                                            {"fromQuantity", 1.0}, {"toQuantity", 1e300}});
    EXPECT_EQ(converted.status, 422) << converted.raw;
    EXPECT_EQ(fieldText(converted), tooMany);
}

// Every free text the server keeps has a length limit, counted in characters (an "é" is one, though
// it takes two bytes), and a text beyond it is refused before anything is written.
namespace {

// One number read from the server's file, or -1.
long long limitsScalar(const std::string &path, const char *sql) {
    // Opens a second connection, for reading only, while the server still has the file in use. The
    // value starts at -1 and is replaced only if opening, preparing and stepping all succeed. An
    // SQL NULL, such as MAX over no rows, is read as 0 and not as -1.
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    long long value = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        value = sqlite3_column_int64(st, 0);
    // The statement has to be finalized before the connection, because sqlite3_close refuses to
    // close while a statement is still open. Finalizing a null statement does nothing, so the
    // failure paths can share these lines.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return value;
}

// Makes byte length and character count differ: 120 characters take 240 bytes. A limit counted in
// bytes would refuse the text that is exactly at the limit, and the test would fail there.
std::string limitsAccented(size_t characters) {
    std::string text;
    for (size_t i = 0; i < characters; ++i) text += "é";
    return text;
}

// One unit at 10.0 paid with exactly 10.0, so nothing but the reference varies between two calls.
// Its signature fits Case::body, which lets the table name it directly.
json limitsSale(const std::string &reference) {
    return json{{"locationId", 2},
                {"discountAmount", 0.0},
                {"items", json::array({{{"productId", 1}, {"quantity", 1}, {"unitPrice", 10.0}, {"discount", 0.0}}})},
                {"payments", json::array({{{"paymentMethodId", 1}, {"amount", 10.0}, {"reference", reference}}})}};
}

}  // namespace

// Posts each text twice, one character over the limit and then exactly at it, so a limit that is
// off by one in either direction is caught.
TEST(ServerTextLimits, EveryStoredTextHasALimitInCharacters) {
    testsupport::BackofficeServer server;
    Api api(server, demo::kManager);
    struct Case {
        const char *what;
        std::string path;
        size_t limit;
        // Builds the whole request around the given text, so the same case can serve both lengths.
        std::function<json(const std::string &)> body;
        const char *message;
    };
    // Counts the payment methods posted, so that the two requests of that case carry different
    // names, "Tarjeta 1" and "Tarjeta 2". The lambda holds it by reference, so it must be declared
    // before the table and outlive it.
    int method = 0;
    const std::vector<Case> cases = {
        {"withdrawal notes", "/cash-outflow", 500,
         [](const std::string &t) { return json{{"date", "2026-01-10"}, {"amount", 5.0}, {"locationId", 2}, {"notes", t}}; },
         "Las notas no pueden superar 500 caracteres."},
        {"reconciliation notes", "/daily-summary/draft", 2000,
         [](const std::string &t) {
             return json{{"date", "2026-01-10"}, {"openingCash", 0.0}, {"actualCash", 0.0}, {"locationId", 1}, {"notes", t}};
         },
         "Las notas no pueden superar 2000 caracteres."},
        {"payment reference", "/sale-order", 120, limitsSale, "La referencia del pago no puede superar 120 caracteres."},
        {"movement reference document", "/inventory-movement", 120,
         [](const std::string &t) {
             return json{{"productId", 1}, {"locationId", 1}, {"type", 0}, {"quantity", 1}, {"reason", "purchase"},
                         {"referenceDocument", t}};
         },
         "La referencia no puede superar 120 caracteres."},
        {"instrument reference", "/payment-method", 120,
         [&method](const std::string &t) {
             return json{{"name", "Tarjeta " + std::to_string(++method)}, {"instrumentReference", t}};
         },
         "La referencia no puede superar 120 caracteres."},
        {"shift opening notes", "/shift/open", 500,
         [](const std::string &t) { return json{{"locationId", 1}, {"openingCash", 0.0}, {"notes", t}}; },
         "Las notas no pueden superar 500 caracteres."},
        {"shift close notes", "/shift/2/close", 500,
         [](const std::string &t) { return json{{"actualPhysicalCash", 1500.0}, {"actualCash", 1500.0}, {"notes", t}}; },
         "Las notas no pueden superar 500 caracteres."},
    };
    // The too-long text must go first. The accepted request closes shift 2, or opens one at
    // location 1, and a second request would then meet a changed state instead of the length
    // check.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto refused = api.post(c.path, c.body(limitsAccented(c.limit + 1)));
        // The routes may answer with either status, and the text is looked for in the raw body, so
        // it may stand in the message or in a field's list. Output is cut at 300 characters
        // because an answer may repeat the long text.
        EXPECT_TRUE(refused.status == 400 || refused.status == 422) << refused.raw.substr(0, 300);
        EXPECT_NE(refused.raw.find(c.message), std::string::npos) << refused.raw.substr(0, 300);
        auto kept = api.post(c.path, c.body(limitsAccented(c.limit)));
        // Integer division keeps just the class of the status, so 200 and 201 both pass.
        EXPECT_EQ(kept.status / 100, 2) << "the limit itself is kept: " << kept.raw.substr(0, 300);
    }
}

// Five sign-ins with an address longer than any real one write nothing; one as long as an address
// may be is counted as any failure.
TEST(ServerTextLimits, AnEmailLongerThanAnyRealOneIsRefusedBeforeAFailureIsCounted) {
    testsupport::BackofficeServer server;
    Api anonymous(server.port());
    // "@example.com" has 12 characters, so 243 letters before it make 255, one more than is
    // allowed.
    const std::string tooLong = std::string(255 - 12, 'a') + "@example.com";
    // Five is the number of failures after which an account has to wait, so if these were counted,
    // the harm would be done by the end of the loop.
    for (int i = 0; i < 5; ++i) {
        auto refused = anonymous.post("/account/login", json{{"email", tooLong}, {"password", "x"}});
        EXPECT_EQ(refused.status, 400) << refused.raw.substr(0, 300);
        EXPECT_EQ(refused.message(), "El correo no puede superar 254 caracteres.");
    }
    const std::string longest = std::string(254 - 12, 'a') + "@example.com";
    // 242 + 12 is 254, exactly the limit. The address passes the length check and fails as an
    // unknown account, hence 401 and not 400.
    EXPECT_EQ(anonymous.post("/account/login", json{{"email", longest}, {"password", "x"}}).status, 401);
    // One row in all: the five refused attempts left none, and the last one left its own.
    EXPECT_EQ(limitsScalar(server.dbPath(), "SELECT COUNT(*) FROM sign_in_failures"), 1);
    // The address was stored whole, not cut short.
    EXPECT_EQ(limitsScalar(server.dbPath(), "SELECT MAX(LENGTH(email)) FROM sign_in_failures"), 254);
}
