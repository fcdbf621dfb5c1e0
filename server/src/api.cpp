/*
 * Supplies what request handlers build on: errors with their HTTP status, route matching, and
 * readers that turn query text and JSON fields into checked values. Router keeps a list of routes;
 * match picks one and extracts its path arguments, which Ctx::argId can turn into ids. The JSON
 * field readers return no value for an absent or null field and throw a 422 naming the field for a
 * wrong type, so the caller decides what absence means. For lists, readPaging bounds the request
 * and pageWindow turns it into a range of rows.
 */
#include "api.h"

#include <algorithm>
#include <cmath>

namespace backoffice {

ApiError notFound(const std::string &message) { return ApiError(404, message); }
ApiError badRequest(const std::string &message) { return ApiError(400, message); }
ApiError conflict(const std::string &message) { return ApiError(409, message); }
ApiError invalidField(const std::string &field, const std::string &text) {
    return ApiError(422, kInvalidData, json{{field, json::array({text})}});
}
ApiError unauthorized(const std::string &message) {
    ApiError e(401, message);
    e.tokenFailure = true;
    return e;
}

// Holding perm::Admin counts as holding whichever permission is asked for.
bool Caller::has(int64_t permission) const {
    return std::find(permissions.begin(), permissions.end(), permission) != permissions.end() ||
           std::find(permissions.begin(), permissions.end(), perm::Admin) != permissions.end();
}

// An absent time becomes JSON null. Text that parseInstant cannot read is passed on as stored
// instead of failing the whole answer.
json Env::serverTime(const std::optional<std::string> &iso) const {
    if (!iso) return nullptr;
    if (!opt.zonelessServerTimes) return *iso;
    auto ms = parseInstant(*iso, 0);
    if (!ms) return *iso;
    return wallTextFromMs(*ms, opt.businessUtcOffsetHours);
}

std::optional<std::string> Ctx::query(const std::string &name) const {
    auto it = queryParams.find(name);
    if (it == queryParams.end()) return std::nullopt;
    return it->second;
}

// Parses on the first call and keeps the result, so the returned reference stays good for later
// calls. A handler that never calls this never rejects a malformed body: syntax errors give 400,
// valid JSON other than an object gives 422.
const json &Ctx::body() {
    if (!m_body) {
        json parsed = json::parse(rawBody, nullptr, false);
        if (parsed.is_discarded()) throw badRequest("El cuerpo de la solicitud no es JSON válido.");
        if (!parsed.is_object()) throw ApiError(422, kInvalidData, json{{"body", json::array({"Se esperaba un objeto JSON."})}});
        m_body = std::move(parsed);
    }
    return *m_body;
}

// A missing or malformed id gives the same 404 as an unknown record, not a 400.
int64_t Ctx::argId(size_t i, const std::string &notFoundMessage) const {
    if (i >= args.size()) throw notFound(notFoundMessage);
    auto id = parsePositiveId(args[i]);
    if (!id) throw notFound(notFoundMessage);
    return *id;
}

namespace {
std::vector<std::string> splitPath(const std::string &pattern) {
    std::vector<std::string> out;
    // Starts after the leading slash, which patterns must have: "/shift/{}" gives "shift" and
    // "{}".
    size_t start = 1;
    while (start <= pattern.size()) {
        auto slash = pattern.find('/', start);
        if (slash == std::string::npos) slash = pattern.size();
        out.push_back(pattern.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}
}  // namespace

void Router::add(const std::string &method, const std::string &pattern, Access access,
                 std::vector<int64_t> permissions, Handler handler, bool keyed, bool alwaysCheckPermissions) {
    Route r;
    r.method = method;
    r.segments = splitPath(pattern);
    r.access = access;
    r.permissions = std::move(permissions);
    r.alwaysCheckPermissions = alwaysCheckPermissions;
    r.keyed = keyed;
    r.handler = std::move(handler);
    m_routes.push_back(std::move(r));
}

void Router::addSelfLocking(const std::string &method, const std::string &pattern, Handler handler) {
    add(method, pattern, Access::Public, {}, std::move(handler), false);
    m_routes.back().locksItself = true;
}

// Applies to the route added last, so it must directly follow that route's add call; with no route
// yet, back() has nothing to refer to.
void Router::grantNarrowly(int64_t permission, std::function<bool(Ctx &)> when) {
    m_routes.back().narrowPermission = permission;
    m_routes.back().narrowGrant = std::move(when);
}

// pathExists becomes true when the path fits a route under whatever method, which lets the caller
// tell an unknown path from a wrong method. On equal scores the route added first wins. The result
// points into m_routes, and args is left untouched when nothing matches.
const Route *Router::match(const std::string &method, const std::vector<std::string> &segments,
                           std::vector<std::string> &args, bool &pathExists) const {
    const Route *best = nullptr;
    int bestScore = -1;
    pathExists = false;
    for (const auto &r : m_routes) {
        if (r.segments.size() != segments.size()) continue;
        // For two segments the weights are 4 and 2: "/shift/active" scores 6 and "/shift/{}"
        // scores 4. Each weight exceeds the sum of all later ones, so an earlier literal cannot be
        // outvoted.
        int score = 0;
        bool okMatch = true;
        for (size_t i = 0; i < segments.size(); ++i) {
            if (r.segments[i] == "{}") continue;
            if (r.segments[i] != segments[i]) {
                okMatch = false;
                break;
            }
            // Earlier literal segments weigh more, so "/shift/active" beats "/shift/{id}".
            score += 1 << (segments.size() - i);
        }
        if (!okMatch) continue;
        pathExists = true;
        if (r.method != method) continue;
        if (score > bestScore) {
            bestScore = score;
            best = &r;
        }
    }
    if (best) {
        args.clear();
        for (size_t i = 0; i < segments.size(); ++i)
            if (best->segments[i] == "{}") args.push_back(segments[i]);
    }
    return best;
}

Paging readPaging(const Ctx &ctx, int64_t defaultPerPage) {
    Paging p;
    p.perPage = defaultPerPage;
    auto readInt = [](const std::optional<std::string> &text) -> std::optional<int64_t> {
        // At most nine characters are accepted, so the sum below cannot overflow. Unreadable text
        // counts as absent and leaves the default in place.
        if (!text || text->empty() || text->size() > 9) return std::nullopt;
        int64_t v = 0;
        size_t i = 0;
        bool neg = (*text)[0] == '-';
        if (neg) i = 1;
        if (i >= text->size()) return std::nullopt;
        for (; i < text->size(); ++i) {
            if ((*text)[i] < '0' || (*text)[i] > '9') return std::nullopt;
            v = v * 10 + ((*text)[i] - '0');
        }
        return neg ? -v : v;
    };
    if (auto page = readInt(ctx.query("page"))) p.page = std::max<int64_t>(1, *page);
    // The first key holding a readable number wins: perPage=abc with limit=50 gives 50, and 0
    // becomes 1. Only client values are clamped, not defaultPerPage.
    for (const char *key : {"perPage", "limit", "pageSize"}) {
        if (auto size = readInt(ctx.query(key))) {
            p.perPage = std::clamp<int64_t>(*size, 1, 1000);
            break;
        }
    }
    return p;
}

// Picks the shorter way to the rows. With total 1000 and rows 900 to 950 wanted, 50 rows lie
// behind the page and 900 before it, so fromEnd is set and offset is 50. The query must then run
// in reverse order, and its rows be turned round again. A page past the end returns the window as
// constructed.
PageWindow pageWindow(const Paging &paging, int64_t total) {
    PageWindow window;
    const int64_t begin = paging.offset();
    if (begin >= total) return window;
    const int64_t end = std::min(total, begin + paging.perPage);
    window.limit = end - begin;
    window.fromEnd = total - end < begin;
    window.offset = window.fromEnd ? total - end : begin;
    return window;
}

std::string idArray(const std::vector<int64_t> &ids) {
    std::string text = "[";
    for (size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + std::to_string(ids[i]);
    return text + "]";
}

json pageJson(json items, int64_t total, const Paging &paging) {
    // Rounds up: 41 rows at 20 per page make 3 pages. perPage must not be zero.
    const int64_t totalPages = total == 0 ? 0 : (total + paging.perPage - 1) / paging.perPage;
    return json{{"items", std::move(items)}, {"total", total}, {"page", paging.page}, {"perPage", paging.perPage},
                {"totalPages", totalPages}};
}

void PageText::add(const json &item) {
    if (!m_empty) m_text += ',';
    m_empty = false;
    // Invalid UTF-8 in stored text is replaced; the default handler would throw and lose the whole
    // page over one bad string.
    m_text += item.dump(-1, ' ', false, json::error_handler_t::replace);
}

Reply PageText::finish(int64_t total, const Paging &paging) {
    // The page's other keys in the order a JSON object keeps them (sorted), after "items".
    json rest = pageJson(json::array(), total, paging);
    rest.erase("items");
    std::string tail = rest.dump();
    tail.front() = ',';
    m_text += "]" + tail + "}";
    Reply r;
    r.raw = true;
    r.bytes = std::move(m_text);
    r.contentType = "application/json; charset=utf-8";
    return r;
}

// Accepts whole numbers and numeric text, so 5, 5.0 and " 5 " all give 5. Blank text counts as
// absent, while zero and negative numbers are refused.
std::optional<int64_t> readId(const json &obj, const char *key, const std::string &message) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (it->is_number_integer()) {
        const auto v = it->get<int64_t>();
        if (v > 0) return v;
        throw invalidField(key, message);
    }
    if (it->is_number_float()) {
        const double v = it->get<double>();
        // Below 9e15 a double still holds every whole number exactly, so the cast cannot change
        // the id.
        if (v >= 1 && v == std::floor(v) && v < 9e15) return static_cast<int64_t>(v);
        throw invalidField(key, message);
    }
    if (it->is_string()) {
        const auto text = trim(it->get<std::string>());
        if (text.empty()) return std::nullopt;
        if (auto id = parsePositiveId(text)) return id;
    }
    throw invalidField(key, message);
}

std::optional<double> readNumber(const json &obj, const char *key, const std::string &message) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) throw invalidField(key, message);
    const double v = it->get<double>();
    if (!std::isfinite(v)) throw invalidField(key, message);
    return v;
}

// The limit applies to both signs; a caller that needs a positive amount must check that itself.
double checkAmount(double value, const std::string &field) {
    if (!std::isfinite(value) || std::fabs(value) > kMaxAmount) throw invalidField(field, kAmountOutOfRange);
    return value;
}

std::optional<double> readAmount(const json &obj, const char *key, const std::string &message) {
    auto value = readNumber(obj, key, message);
    if (value) checkAmount(*value, key);
    return value;
}

std::optional<std::string> readString(const json &obj, const char *key, const std::string &message) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw invalidField(key, message);
    return it->get<std::string>();
}

// A blank reference, or one over 100 bytes after trimming, is treated as not sent; only a value
// that is not a string raises an error.
std::optional<std::string> readClientReference(const json &obj) {
    auto reference = readString(obj, "clientReference", "Referencia inválida.");
    if (!reference) return std::nullopt;
    std::string trimmed = trim(*reference);
    if (trimmed.empty() || trimmed.size() > 100) return std::nullopt;
    return trimmed;
}

std::optional<bool> readBool(const json &obj, const char *key, const std::string &message) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) throw invalidField(key, message);
    return it->get<bool>();
}

size_t charCount(const std::string &text) { return utf8Length(text); }

void checkFreeText(const std::optional<std::string> &text, const char *field, const std::string &message) {
    checkTextLength(text, field, kMaxFreeTextChars, message);
}

void checkTextLength(const std::optional<std::string> &text, const char *field, size_t limit, const std::string &message) {
    if (text && charCount(*text) > limit) throw invalidField(field, message);
}

json optText(const std::optional<std::string> &value) { return value ? json(*value) : json(nullptr); }
json optNum(const std::optional<double> &value) { return value ? json(*value) : json(nullptr); }
json optId(const std::optional<int64_t> &value) { return value ? json(*value) : json(nullptr); }

// The fallback covers a missing row and stored text that is not JSON. A stored JSON null is
// returned as null, so callers must still check the type.
json setting(Db &db, int64_t orgId, const std::string &group, const std::string &key, json fallback) {
    auto text = db.scalarStr("SELECT value_json FROM settings WHERE organization_id=? AND group_name=? AND key=?",
                             orgId, group, key);
    if (!text) return fallback;
    json v = json::parse(*text, nullptr, false);
    return v.is_discarded() ? fallback : v;
}

}  // namespace backoffice
