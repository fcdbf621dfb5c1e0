#pragma once
// What every route handler of the server sees: the request, the caller, the clock, the database,
// and the error type that becomes a Spanish JSON answer.
#include "db.h"
#include "server.h"
#include "util.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace backoffice {

using json = nlohmann::json;

// A refusal answered as {"message": ..., "errors"?: ..., "customStatusCode"?: ..., "statusCode": ...}.
struct ApiError : std::runtime_error {
    ApiError(int status, std::string message, json errors = nullptr, std::optional<int64_t> customStatusCode = {})
        : std::runtime_error(message), status(status), message(std::move(message)), errors(std::move(errors)),
          customStatusCode(customStatusCode) {}
    int status;
    std::string message;
    json errors;
    std::optional<int64_t> customStatusCode;
    bool tokenFailure = false;
};

inline constexpr int64_t kInsufficientStockCode = 400013;
inline constexpr const char *kInvalidData = "Datos inválidos.";

ApiError notFound(const std::string &message);
ApiError badRequest(const std::string &message);
ApiError conflict(const std::string &message);
// 422 "Datos inválidos." with {field: [text]}.
ApiError invalidField(const std::string &field, const std::string &text);
ApiError unauthorized(const std::string &message = "Token inválido o expirado.");

struct Caller {
    int64_t userId = 0;
    int64_t orgId = 0;
    std::string name;
    std::string email;
    std::string orgName;
    std::optional<int64_t> roleId;
    std::string roleName;
    std::vector<int64_t> permissions;
    std::string sid;
    std::string sessionTill;  // the till the caller's session was opened on; empty when none was told
    bool has(int64_t permission) const;
};

// What the domain operations need: the database, the settings, the caller and "now".
struct Env {
    Db &db;
    const Options &opt;
    int port = 0;
    int64_t now = 0;  // ms since epoch, the server clock (test offset applied)
    Caller caller;
    std::string signingKey;  // raw bytes of the token-signing key
    // The till the request says it comes from (its "X-Till-Id" header, empty without a usable one).
    std::string requestTill;

    std::string nowIso() const { return isoFromMs(now); }
    int64_t org() const { return caller.orgId; }
    // The till the request comes from: the one it names, when its session was opened on that same
    // till; else empty (unknown), and nothing may be booked to anyone but the caller.
    std::string till() const { return !requestTill.empty() && requestTill == caller.sessionTill ? requestTill : ""; }
    // An instant field the client reads at the server's wall clock when it has no zone.
    json serverTime(const std::optional<std::string> &iso) const;
};

struct Ctx : Env {
    explicit Ctx(Env env) : Env(std::move(env)) {}

    std::string method;
    std::string path;  // relative to "/api", decoded segments rejoined
    std::multimap<std::string, std::string> queryParams;
    std::string rawBody;
    std::vector<std::string> args;  // decoded path parameters
    // The Idempotency-Key the request took part in (empty without one): a till's queued entry
    // always carries one, so a request with it was recorded on a device before it arrived.
    std::string idempotencyKey;
    // The server-wide database lock; held for the whole request except on routes that take it
    // themselves (Router::addSelfLocking).
    std::mutex *dbMutex = nullptr;
    std::unique_lock<std::mutex> lockDb() const { return std::unique_lock<std::mutex>(*dbMutex); }

    std::optional<std::string> query(const std::string &name) const;
    // The JSON body; 400 when it is not valid JSON, 422 when not an object.
    const json &body();
    // Path parameter `i` as a positive id, or 404 with `notFoundMessage`.
    int64_t argId(size_t i, const std::string &notFoundMessage) const;

private:
    std::optional<json> m_body;
};

struct Reply {
    int status = 200;
    json result;  // wrapped as {"result": ...}
    bool raw = false;
    std::string bytes;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
};
inline Reply ok(json payload) { return Reply{200, std::move(payload), false, {}, {}, {}}; }
inline Reply created(json payload) { return Reply{201, std::move(payload), false, {}, {}, {}}; }

enum class Access { Public, Authenticated };

using Handler = std::function<Reply(Ctx &)>;

struct Route {
    std::string method;
    std::vector<std::string> segments;  // "{}" marks a parameter
    Access access = Access::Authenticated;
    std::vector<int64_t> permissions;   // any of these, in strict mode (empty = any caller)
    bool alwaysCheckPermissions = false;  // checked in lenient mode too
    bool keyed = true;                  // takes part in idempotency when mutating
    bool locksItself = false;           // the handler holds the database lock only where it needs it
    // A narrower grant: a caller holding `narrowPermission` (and none of `permissions`) may use the
    // route where `narrowGrant` holds for the request (a record of their own, say).
    std::optional<int64_t> narrowPermission;
    std::function<bool(Ctx &)> narrowGrant;
    Handler handler;
};

class Router {
public:
    void add(const std::string &method, const std::string &pattern, Access access, std::vector<int64_t> permissions,
             Handler handler, bool keyed = true, bool alwaysCheckPermissions = false);
    // A public route without idempotency whose handler runs slow work (a password hash) that
    // needs no database: it takes Ctx::lockDb() only around its reads and writes, and opens its
    // own transaction, so every other request goes on meanwhile.
    void addSelfLocking(const std::string &method, const std::string &pattern, Handler handler);
    // Lets a caller with `permission` use the route added last where `when` holds for the request.
    void grantNarrowly(int64_t permission, std::function<bool(Ctx &)> when);
    // The best route for a method and split path (literal segments win over parameters).
    const Route *match(const std::string &method, const std::vector<std::string> &segments,
                       std::vector<std::string> &args, bool &pathExists) const;

private:
    std::vector<Route> m_routes;
};

// Paging of lists: "page" from 1, "perPage" (or "limit"/"pageSize"), at most 1000.
struct Paging {
    int64_t page = 1;
    int64_t perPage = 20;
    int64_t offset() const { return (page - 1) * perPage; }
};
Paging readPaging(const Ctx &ctx, int64_t defaultPerPage = 20);
json pageJson(json items, int64_t total, const Paging &paging);

// A page answer written as text one item at a time, the same text `ok(pageJson(...))` gives: a
// page of large records never holds the tree of all its items beside its text, only one item's.
class PageText {
public:
    void add(const json &item);
    Reply finish(int64_t total, const Paging &paging);

private:
    std::string m_text = R"({"result":{"items":[)";
    bool m_empty = true;
};

// Where one page lies in a list of `total` rows, seen from the end of the list nearer to it:
// skip `offset` rows from that end and take `limit`; `fromEnd` when the list is walked backwards.
struct PageWindow {
    int64_t offset = 0;
    int64_t limit = 0;
    bool fromEnd = false;
};
PageWindow pageWindow(const Paging &paging, int64_t total);

// The ids of one page of an ordered list, in the list's order. `fromWhere` is " FROM table WHERE
// ..." over that table alone (no joins), served by an index on the WHERE's equality columns
// followed by `keys` (the last key the rowid "id"), so the rows skipped are index entries only,
// and they are skipped from the end nearer to the page: a page costs about what any other page of
// the same list costs, wherever it lies. `args` bind the WHERE's parameters.
template <typename... Args>
std::vector<int64_t> pageIds(Db &db, const std::string &fromWhere, const std::vector<std::string> &keys, bool ascending,
                             const Paging &paging, int64_t total, const Args &...args) {
    std::vector<int64_t> ids;
    const PageWindow window = pageWindow(paging, total);
    if (window.limit < 1) return ids;
    const char *dir = ascending != window.fromEnd ? " ASC" : " DESC";
    std::string order;
    for (const std::string &key : keys) order += (order.empty() ? "" : ", ") + key + dir;
    auto rows = db.query("SELECT id" + fromWhere + " ORDER BY " + order + " LIMIT ? OFFSET ?", args..., window.limit,
                         window.offset);
    while (rows.step()) ids.push_back(rows.i64(0));
    if (window.fromEnd) std::reverse(ids.begin(), ids.end());
    return ids;
}

// The ids as a JSON array text, for `json_each(?)`: the page's rows are then read in one
// statement, in the ids' order (`ORDER BY <alias>.key`).
std::string idArray(const std::vector<int64_t> &ids);

// Body readers: absent or null gives nothing; a wrong type is a 422 naming the field.
std::optional<int64_t> readId(const json &obj, const char *key, const std::string &message);
std::optional<double> readNumber(const json &obj, const char *key, const std::string &message);
std::optional<std::string> readString(const json &obj, const char *key, const std::string &message);
std::optional<bool> readBool(const json &obj, const char *key, const std::string &message);
// The till's own reference of a record ("clientReference"), answered back with it so the till knows
// its record when a pull meets it: trimmed; blank or longer than 100 characters gives nothing.
std::optional<std::string> readClientReference(const json &obj);

// The largest amount of money a field, a line or a total may hold. Far above any shop's figures
// and far below where a double loses its cents, so no product or sum of valid amounts overflows.
inline constexpr double kMaxAmount = 1e12;
inline constexpr const char *kAmountOutOfRange = "El importe supera el máximo permitido (1.000.000.000.000).";
// The largest quantity of units a line, count or stock change may hold, for the same reason.
inline constexpr double kMaxQuantity = 1e9;
inline constexpr const char *kQuantityOutOfRange = "La cantidad supera el máximo permitido (1.000.000.000).";
// The smallest quantity the inventory keeps; a quantity other than zero below it is refused (it
// would round away to nothing, or is not a quantity at all, as 5e-324).
inline constexpr double kSmallestQuantity = 0.0001;
inline constexpr const char *kQuantityBelowUnit = "La cantidad es menor que la unidad más pequeña del inventario (0,0001).";
inline bool belowSmallestQuantity(double quantity) { return quantity != 0 && std::fabs(quantity) + 1e-12 < kSmallestQuantity; }
// `value` when it is finite and its size is at most kMaxAmount; otherwise a 422 naming `field`.
double checkAmount(double value, const std::string &field);
// readNumber of an amount of money, then checkAmount.
std::optional<double> readAmount(const json &obj, const char *key, const std::string &message);

// The longest free text (sale notes, a return's reason and notes) a record keeps, in characters,
// and the most lines one sale may hold: a request beyond them would hold the server and swell
// every later page.
inline constexpr size_t kMaxFreeTextChars = 2000;
inline constexpr size_t kMaxSaleLines = 1000;
// Shorter texts, as the till's fields take them: a note of a withdrawal or of a shift's opening or
// close, and a reference (a payment's, a payment method's instrument, a stock movement's document).
inline constexpr size_t kMaxNoteChars = 500;
inline constexpr size_t kMaxReferenceChars = 120;
// The longest e-mail address there can be; a longer one is refused before anything is written.
inline constexpr size_t kMaxEmailChars = 254;
// Characters (UTF-8 code points) of `text`.
size_t charCount(const std::string &text);
// A 422 naming `field` with `message` when `text` holds more than kMaxFreeTextChars characters.
void checkFreeText(const std::optional<std::string> &text, const char *field, const std::string &message);
// A 422 naming `field` with `message` when `text` holds more than `limit` characters.
void checkTextLength(const std::optional<std::string> &text, const char *field, size_t limit, const std::string &message);

// Optional text column -> JSON string or null.
json optText(const std::optional<std::string> &value);
json optNum(const std::optional<double> &value);
json optId(const std::optional<int64_t> &value);

// The organisation's setting value (JSON), or `fallback`.
json setting(Db &db, int64_t orgId, const std::string &group, const std::string &key, json fallback);

// Route groups.
void registerAuthRoutes(Router &router);
void registerCatalogRoutes(Router &router);
void registerPaymentMethodRoutes(Router &router);
void registerShiftRoutes(Router &router);
void registerInventoryRoutes(Router &router);
void registerSaleRoutes(Router &router);
void registerReturnRoutes(Router &router);
void registerCashOutflowRoutes(Router &router);
void registerDailySummaryRoutes(Router &router);

// Permission ids the strict mode checks.
namespace perm {
inline constexpr int64_t Admin = 1, ProductRead = 2, ProductUpdate = 4, InventoryRead = 10, InventoryManage = 11,
                         MovementRead = 12, MovementCreate = 13, SettingRead = 23, LocationRead = 29,
                         ContactRead = 105, SaleRead = 113, SaleCreate = 114, SaleUpdate = 115, SaleCancel = 116,
                         ReturnCreate = 118, SubscriptionRead = 1051, CurrencyRead = 1055, SummaryView = 1062,
                         SummaryCreate = 1063, SummaryExport = 1064, PmDelete = 1069, PmUpdate = 1070,
                         PmRead = 1071, PmCreate = 1072, ShiftView = 1073, ShiftOpen = 1074, ShiftClose = 1075;
}

}  // namespace backoffice
