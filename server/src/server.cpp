#include "server.h"

#include "api.h"
#include "auth.h"
#include "domain.h"
#include "guarded_http.h"
#include "private_files.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <dirent.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace backoffice {

std::string serverVersion() { return "1.0.0"; }

namespace {

constexpr const char *kJsonType = "application/json; charset=utf-8";
constexpr size_t kMaxLoggedRequests = 20000;
constexpr size_t kMaxLoggedText = 512;
constexpr size_t kTrimAfterBytes = 1024 * 1024;
// Far deeper than any body the client sends; deeper text is refused before anything reads it.
constexpr int kMaxJsonDepth = 64;
const char *const kTooDeep = "Cuerpo JSON demasiado anidado.";

std::string dumpJson(const json &value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json errorBody(const ApiError &e) {
    json body{{"message", e.message}, {"statusCode", e.status}};
    if (!e.errors.is_null()) body["errors"] = e.errors;
    if (e.customStatusCode) body["customStatusCode"] = *e.customStatusCode;
    return body;
}

bool isMutating(const std::string &method) {
    return method == "POST" || method == "PUT" || method == "DELETE" || method == "PATCH";
}

bool validKey(const std::string &key) {
    if (key.empty() || key.size() > 255) return false;
    for (unsigned char c : key)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

std::string fingerprint(const std::string &body) {
    if (body.empty()) return sha256Hex("");
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return sha256Hex(body);
    return sha256Hex(dumpJson(parsed));  // object keys come out sorted: a canonical form
}

struct Outcome {
    int status = 200;
    std::string body;
    std::string contentType = kJsonType;
    std::vector<std::pair<std::string, std::string>> headers;
};

Outcome fromError(const ApiError &e) {
    Outcome o;
    o.status = e.status;
    o.body = dumpJson(errorBody(e));
    if (e.tokenFailure) o.headers.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    return o;
}

const char *const kBodyTooLarge = "El cuerpo de la solicitud es demasiado grande.";

// An answer to a request whose body is not read, and the end of its connection after it.
void refuseBody(httplib::Response &res, int status) {
    closeConnectionAfterAnswer();
    res.status = status;
    const std::string message = status == 413 ? kBodyTooLarge
                                : status == 415 ? "El cuerpo de la solicitud debe ser JSON."
                                                : "Solicitud inválida.";
    res.set_content(dumpJson(json{{"message", message}, {"statusCode", status}}), kJsonType);
}

// The request's body, read up to `limit` bytes as it arrives (also when sent in chunks, which the
// library itself would read to no limit); nothing, with the refusal set on `res`, when it is
// longer, cannot be read whole, or is a form upload, which no route takes.
std::optional<std::string> readBodyWithin(const httplib::Request &req, const httplib::ContentReader &reader,
                                          size_t limit, httplib::Response &res) {
    if (req.is_multipart_form_data()) {
        refuseBody(res, 415);
        return std::nullopt;
    }
    std::string body;
    bool tooLarge = false;
    const bool read = reader([&](const char *data, size_t size) {
        if (size > limit - body.size()) {
            tooLarge = true;
            return false;
        }
        body.append(data, size);
        return true;
    });
    if (read) return body;
    refuseBody(res, tooLarge || res.status == 413 ? 413 : 400);
    return std::nullopt;
}

Outcome fromReply(Reply &&r) {
    Outcome o;
    o.status = r.status;
    if (r.raw) {
        o.body = std::move(r.bytes);
        o.contentType = r.contentType;
    } else {
        o.body = dumpJson(json{{"result", std::move(r.result)}});
    }
    o.headers = std::move(r.headers);
    return o;
}

}  // namespace

// Connections to the same file that only read, each used by one request at a time. A list read
// there, with its answer built and written, never holds the lock the writers take: the file's
// write-ahead log gives each read its own consistent picture while writes go on.
class Readers {
public:
    void open(const std::string &path, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            auto db = std::make_unique<Db>(path);
            db->exec("PRAGMA query_only=1");
            m_free.push_back(db.get());
            m_all.push_back(std::move(db));
        }
    }
    void close() {
        m_free.clear();
        m_all.clear();
    }

    class Lease {
    public:
        Lease(Readers &owner, Db *db) : m_owner(owner), m_db(db) {}
        ~Lease() { m_owner.giveBack(m_db); }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        Db &db() { return *m_db; }

    private:
        Readers &m_owner;
        Db *m_db;
    };

    std::unique_ptr<Lease> take() {
        std::unique_lock lock(m_mutex);
        m_available.wait(lock, [this] { return !m_free.empty(); });
        Db *db = m_free.back();
        m_free.pop_back();
        return std::make_unique<Lease>(*this, db);
    }

private:
    void giveBack(Db *db) {
        {
            std::lock_guard lock(m_mutex);
            m_free.push_back(db);
        }
        m_available.notify_one();
    }

    std::mutex m_mutex;
    std::condition_variable m_available;
    std::vector<std::unique_ptr<Db>> m_all;
    std::vector<Db *> m_free;
};

struct Server::Impl {
    Options opt;
    std::unique_ptr<Db> db;
    std::mutex dbMutex;  // one request at a time writes to the database
    Readers readers;
    std::unique_ptr<GuardedHttpServer> http;
    std::thread thread;
    int port = 0;
    Router router;
    std::string signingKey;
    std::string mediaDir;
    std::string passwordFilePath;
    std::atomic<int64_t> clockOffsetMs{0};
    mutable std::mutex hooksMutex;
    std::vector<Fault> faults;
    std::vector<LoggedRequest> log;
    std::vector<DemoUser> demoUsers;

    int64_t now() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count() +
               clockOffsetMs.load();
    }

    Env env() { return envOn(*db); }
    Env envOn(Db &on) {
        Env e{on, opt, port, now(), {}, signingKey, {}};
        return e;
    }

    std::optional<Fault> takeFault(const std::string &method, const std::string &path) {
        std::lock_guard lock(hooksMutex);
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (!it->method.empty() && it->method != method) continue;
            const bool prefix = !it->path.empty() && it->path.back() == '*';
            const bool matches = prefix ? path.rfind(it->path.substr(0, it->path.size() - 1), 0) == 0 : it->path == path;
            if (!matches) continue;
            if (it->skip > 0) {
                --it->skip;
                return std::nullopt;
            }
            Fault f = *it;
            if (--it->times <= 0) faults.erase(it);
            return f;
        }
        return std::nullopt;
    }

    // Only the test hooks read the log: without them nothing is kept. Each entry is cut to a
    // bounded size, so the log's memory has a ceiling whatever the requests carry.
    void record(const std::string &method, const std::string &path, const std::string &query, const std::string &key,
                int status) {
        if (!opt.testHooks) return;
        std::lock_guard lock(hooksMutex);
        if (log.size() >= kMaxLoggedRequests) log.erase(log.begin(), log.begin() + kMaxLoggedRequests / 2);
        log.push_back({method.substr(0, 16), path.substr(0, kMaxLoggedText), query.substr(0, kMaxLoggedText),
                       key.substr(0, kMaxLoggedText), status});
    }

    Outcome execute(const Route &route, Ctx &ctx, const std::string &query, const std::string &key, bool &stored);
    Response handleApi(const std::string &method, const std::string &target, const Headers &headers,
                       const std::string &body);
    void handleMedia(const httplib::Request &req, httplib::Response &res);
    void handleTestHook(const httplib::Request &req, const std::string &body, httplib::Response &res);
    void loadSigningKey();
};

void Server::Impl::loadSigningKey() {
    if (const char *fromEnv = std::getenv("LIRVANE_BACKOFFICE_JWT_SECRET"); fromEnv && *fromEnv) {
        auto bytes = hexDecode(fromEnv);
        if (!bytes || bytes->size() < 32) throw std::runtime_error("LIRVANE_BACKOFFICE_JWT_SECRET: se esperan 64+ dígitos hex");
        signingKey = *bytes;
        return;
    }
    if (auto stored = db->scalarStr("SELECT value FROM server_config WHERE key='jwt_secret'")) {
        if (auto bytes = hexDecode(*stored); bytes && bytes->size() >= 32) {
            signingKey = *bytes;
            return;
        }
    }
    signingKey = randomBytes(32);
    db->run("INSERT OR REPLACE INTO server_config (key, value) VALUES ('jwt_secret', ?)", hexEncode(signingKey));
}

Outcome Server::Impl::execute(const Route &route, Ctx &ctx, const std::string &query, const std::string &key,
                              bool &stored) {
    stored = false;
    const bool mutating = isMutating(ctx.method);
    std::optional<Transaction> tx;
    if (mutating && !route.locksItself) tx.emplace(*db);
    Reply reply = route.handler(ctx);
    Outcome out = fromReply(std::move(reply));
    if (!key.empty() && out.status >= 200 && out.status < 300) {
        // One record per key in the organisation (a PUT with new content replaces it); the user
        // column keeps who sent it first.
        db->run("DELETE FROM idempotency_records WHERE organization_id=? AND idem_key=?", ctx.caller.orgId, key);
        db->run("INSERT OR REPLACE INTO idempotency_records (organization_id, user_id, idem_key, method, path, query, "
                "body_sha256, status, content_type, response_body, created_at) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                ctx.caller.orgId, ctx.caller.userId, key, ctx.method, ctx.path, query, fingerprint(ctx.rawBody),
                out.status, out.contentType, out.body, ctx.nowIso());
        stored = true;
    }
    if (tx) tx->commit();
    return out;
}

namespace {

// The first value of a header, its name matched without regard to letter case.
std::optional<std::string> headerValue(const Server::Headers &headers, std::string_view name) {
    for (const auto &[key, value] : headers)
        if (toLower(key) == toLower(name)) return value;
    return std::nullopt;
}

}  // namespace

Server::Response Server::Impl::handleApi(const std::string &method, const std::string &target,
                                         const Headers &headers, const std::string &body) {
    // The raw target keeps percent-encoded path segments apart ("%2F" stays inside its segment).
    const auto queryStart = target.find('?');
    std::string rawPath = target.substr(0, queryStart);
    // The query as sent: with the method and path it names the target a key was used for.
    const std::string rawQuery = queryStart == std::string::npos ? "" : target.substr(queryStart + 1);
    const bool underApi = rawPath.rfind("/api", 0) == 0 && (rawPath.size() == 4 || rawPath[4] == '/');
    std::string rel = underApi ? rawPath.substr(4) : "";  // after "/api"
    std::vector<std::string> segments;
    bool badSegment = !underApi;
    if (rel.size() > 1) {
        size_t start = 1;
        while (start <= rel.size()) {
            auto slash = rel.find('/', start);
            if (slash == std::string::npos) slash = rel.size();
            auto decoded = percentDecode(std::string_view(rel).substr(start, slash - start));
            if (!decoded) badSegment = true;
            segments.push_back(decoded.value_or(""));
            start = slash + 1;
        }
    }
    std::string path;
    for (const auto &s : segments) path += "/" + s;
    const std::optional<std::string> keyHeader = headerValue(headers, "Idempotency-Key");
    const std::string key = trim(keyHeader.value_or(""));

    auto send = [&](Outcome &&o, bool drop = false) {
        Response res;
        res.status = o.status;
        res.headers = std::move(o.headers);
        res.headers.emplace_back("Content-Type", o.contentType);
        res.body = std::move(o.body);
        // The effects are committed; the caller never gets a complete answer.
        res.dropConnection = drop;
        record(method, path, rawQuery, key, o.status);
        if (opt.logRequests)
            std::cout << method << " " << path << " " << o.status << (key.empty() ? "" : " key=" + key.substr(0, 12))
                      << std::endl;
        return res;
    };

    std::vector<std::string> args;
    bool pathExists = false;
    const Route *route = badSegment ? nullptr : router.match(method, segments, args, pathExists);
    if (!route) {
        if (pathExists) return send(fromError(ApiError(405, "Método no permitido.")));
        return send(fromError(notFound("Ruta no encontrada.")));
    }

    if (jsonNestedDeeperThan(body, kMaxJsonDepth)) return send(fromError(badRequest(kTooDeep)));

    std::optional<Fault> fault = opt.testHooks ? takeFault(method, path) : std::nullopt;
    if (fault && fault->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
    if (fault && fault->status > 0) {
        Outcome o;
        o.status = fault->status;
        json parsed = json::parse(fault->body, nullptr, false);
        o.body = parsed.is_discarded() || fault->body.empty()
                     ? dumpJson(json{{"message", fault->body.empty() ? "Fallo simulado." : fault->body},
                                     {"statusCode", fault->status}})
                     : fault->body;
        return send(std::move(o));
    }
    const bool dropAfter = fault && fault->dropConnection;

    // A read runs on a connection of its own, so a long list never holds the writers' lock.
    const bool reading = method == "GET" && !route->locksItself;
    std::unique_ptr<Readers::Lease> reader = reading ? readers.take() : nullptr;
    std::unique_lock lock(dbMutex, std::defer_lock);
    if (!route->locksItself && !reading) lock.lock();
    // One picture of the file for the whole read: its count and its page agree.
    struct ReadSnapshot {
        Db *db = nullptr;
        explicit ReadSnapshot(Db *on) : db(on) {
            if (db) db->exec("BEGIN");
        }
        ~ReadSnapshot() {
            try {
                if (db) db->exec("COMMIT");
            } catch (const std::exception &) {
                // A read ends its picture as it can; nothing it did needs keeping.
            }
        }
    } snapshot(reader ? &reader->db() : nullptr);
    Ctx ctx(reader ? envOn(reader->db()) : env());
    ctx.dbMutex = &dbMutex;
    ctx.method = method;
    ctx.path = path;
    httplib::Params params;
    httplib::detail::parse_query_text(rawQuery, params);
    for (const auto &[k, v] : params) ctx.queryParams.emplace(k, v);
    ctx.rawBody = body;
    ctx.args = std::move(args);
    ctx.requestTill = tillIdFromHeader(headerValue(headers, "X-Till-Id"));

    try {
        if (route->access == Access::Authenticated) {
            const std::string header = headerValue(headers, "Authorization").value_or("");
            if (header.size() <= 7 || toLower(header.substr(0, 7)) != "bearer ") throw unauthorized();
            ctx.caller = verifyAccessToken(ctx, trim(header.substr(7)));
            const bool check = (opt.strictPermissions || route->alwaysCheckPermissions) && !route->permissions.empty();
            if (check) {
                bool allowed = false;
                for (auto p : route->permissions) allowed = allowed || ctx.caller.has(p);
                if (!allowed && route->narrowPermission && ctx.caller.has(*route->narrowPermission))
                    allowed = route->narrowGrant(ctx);
                if (!allowed) throw ApiError(403, "No tienes permiso para realizar esta acción.");
            }
        }

        const bool keyed = route->keyed && isMutating(method) && route->access == Access::Authenticated;
        std::string useKey;
        if (keyed && keyHeader && !key.empty()) {
            if (!validKey(key)) throw badRequest("Idempotency-Key inválida.");
            useKey = key;
            // A key belongs to the organisation: a till's queued entry may be sent again by whoever
            // of the shop is signed in next, and must find the record its first sending left. The
            // oldest record stands where a data folder from before holds one per user.
            auto rec = db->query("SELECT method, path, query, body_sha256, status, content_type, response_body FROM "
                                 "idempotency_records WHERE organization_id=? AND idem_key=? ORDER BY rowid LIMIT 1",
                                 ctx.caller.orgId, key);
            if (rec.step()) {
                const std::string reused = "La clave de idempotencia ya se usó con otro contenido.";
                // A key belongs to one target: another method, path or query is another request.
                if (rec.str(0) != method || rec.str(1) != path || rec.str(2) != rawQuery)
                    throw ApiError(422, reused);
                const bool sameBody = rec.str(3) == fingerprint(body);
                // A PUT with new content sets a new state: run it and keep its answer instead.
                const bool newState = !sameBody && method == "PUT";
                if (!sameBody && !newState && opt.idempotencyStrict) throw ApiError(422, reused);
                if (!newState) {
                    Outcome o;
                    o.status = static_cast<int>(rec.i64(4));
                    o.contentType = rec.str(5);
                    o.body = rec.str(6);
                    o.headers.emplace_back("Idempotent-Replayed", "true");
                    return send(std::move(o), dropAfter);
                }
            }
        }
        bool stored = false;
        ctx.idempotencyKey = useKey;
        Outcome out = execute(*route, ctx, rawQuery, useKey, stored);
        if (fault && fault->statusAfterRun > 0) {
            out = Outcome{};
            out.status = fault->statusAfterRun;
            out.body = dumpJson(json{{"message", "Fallo simulado."}, {"statusCode", fault->statusAfterRun}});
        }
        return send(std::move(out), dropAfter);
    } catch (const ApiError &e) {
        return send(fromError(e));
    } catch (const std::exception &e) {
        std::cerr << "[backoffice] " << method << " " << path << ": error interno" << std::endl;
        return send(fromError(ApiError(500, "Error interno del servidor.")));
    }
}

void Server::Impl::handleMedia(const httplib::Request &req, httplib::Response &res) {
    auto answer = [&res](const ApiError &e) {
        Outcome o = fromError(e);
        res.status = o.status;
        for (auto &[name, value] : o.headers) res.set_header(name, value);
        res.set_content(o.body, kJsonType);
    };
    // A shop's photos are its own: only a signed-in user of the photo's organisation gets one,
    // with the bearer token the API takes. The token is checked before anything is looked up,
    // so a stranger learns nothing about which stores have photos.
    const std::string header = req.get_header_value("Authorization");
    if (header.size() <= 7 || toLower(header.substr(0, 7)) != "bearer ") return answer(unauthorized());
    // Only "<positive id>.png" is served, and the file name is rebuilt by the server.
    const std::string name = req.target.substr(std::string("/media/locations/").size());
    const auto dot = name.find(".png");
    std::optional<int64_t> id;
    if (dot != std::string::npos && dot + 4 == name.size()) id = parsePositiveId(name.substr(0, dot));
    if (id && name != std::to_string(*id) + ".png") id.reset();  // one spelling per photo ("01.png" is none)
    std::optional<std::string> file;
    try {
        std::lock_guard lock(dbMutex);
        Env e = env();
        const Caller caller = verifyAccessToken(e, trim(header.substr(7)));
        // Another organisation's photo answers as a missing one: its existence is not told.
        if (id)
            file = db->scalarStr("SELECT photo_file FROM locations WHERE id=? AND organization_id=? AND is_active=1",
                                 *id, caller.orgId);
    } catch (const ApiError &e) {
        return answer(e);
    }
    const ApiError missing = notFound("Foto no encontrada.");
    if (!file || *file != std::to_string(*id) + ".png") return answer(missing);
    std::ifstream in(std::filesystem::path(mediaDir) / *file, std::ios::binary);
    if (!in) return answer(missing);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Kept by the signed-in browser or till only, never by a shared cache on the way.
    res.set_header("Cache-Control", "private, max-age=300");
    res.set_content(std::move(bytes), "image/png");
}

Server::Server() : d(std::make_unique<Impl>()) {
    registerAuthRoutes(d->router);
    registerCatalogRoutes(d->router);
    registerPaymentMethodRoutes(d->router);
    registerShiftRoutes(d->router);
    registerInventoryRoutes(d->router);
    registerSaleRoutes(d->router);
    registerReturnRoutes(d->router);
    registerCashOutflowRoutes(d->router);
    registerDailySummaryRoutes(d->router);
}

Server::~Server() { stop(); }

int Server::start(const std::string &dbPath, int port, const Options &options) {
    if (d->http) throw std::runtime_error("el servidor ya está en marcha");
    d->opt = options;
    preparePrivateDatabase(dbPath);
    d->db = std::make_unique<Db>(dbPath);
    createSchema(*d->db);
    d->readers.open(dbPath, 4);
    d->loadSigningKey();
    d->mediaDir = dbPath + ".media";
    d->passwordFilePath.clear();
    d->demoUsers.clear();

    HttpLimits limits;
    limits.requestArrival = std::chrono::seconds(std::max(1, options.requestArrivalSeconds));
    limits.idle = std::chrono::seconds(std::max(1, options.keepAliveSeconds));
    limits.answerDelivery = std::chrono::seconds(std::max(1, options.answerDeliverySeconds));
    limits.bodyBytes = options.maxBodyBytes;
    limits.gatheredBytes = std::max<size_t>(limits.gatheredBytes, 4 * options.maxBodyBytes);
    limits.workers = size_t(std::max(1, options.workers));
    limits.connections = size_t(std::max(1, options.maxConnections));
    d->http = std::make_unique<GuardedHttpServer>(limits);
    auto &http = *d->http;
    http.set_payload_max_length(options.maxBodyBytes);
    http.set_keep_alive_max_count(1000000);
    http.set_keep_alive_timeout(options.keepAliveSeconds);
    // Headers and body go out in separate writes; without this every answer waits for the peer's
    // delayed acknowledgement (about 40 ms on loopback).
    http.set_tcp_nodelay(true);
    // The library's default also sets SO_REUSEPORT, which lets a second server bind a port another
    // one already listens on and take half of its requests. SO_REUSEADDR alone still allows a
    // restart on the same port while old connections wind down, and refuses a busy port.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http.set_read_timeout(15);
    http.set_write_timeout(15);
    Impl *impl = d.get();
    const size_t maxBody = options.maxBodyBytes;
    // A request that takes no body yet sends one is refused, and its connection closed: the body
    // must never be read as the next request.
    http.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE")
            return httplib::Server::HandlerResponse::Unhandled;
        const bool hasBody = req.has_header("Transfer-Encoding") ||
                             (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
        if (!hasBody) return httplib::Server::HandlerResponse::Unhandled;
        closeConnectionAfterAnswer();
        res.status = 400;
        res.set_content(dumpJson(json{{"message", "Una solicitud " + req.method + " no lleva cuerpo."},
                                      {"statusCode", 400}}),
                        kJsonType);
        return httplib::Server::HandlerResponse::Handled;
    });
    // cpp-httplib only carries the request to handle() and its answer back.
    auto answer = [impl](const httplib::Request &req, const std::string &body, httplib::Response &res) {
        Headers headers(req.headers.begin(), req.headers.end());
        Response answer = impl->handleApi(req.method, req.target, headers, body);
        res.status = answer.status;
        std::string contentType = kJsonType;
        for (auto &[name, value] : answer.headers) {
            if (toLower(name) == "content-type")
                contentType = value;
            else
                res.set_header(name, value);
        }
        if (answer.dropConnection) {
            res.set_content_provider(answer.body.size() + 1, contentType,
                                     [](size_t, size_t, httplib::DataSink &) { return false; });
            return;
        }
        // The tree a long list was built from is gone by now; its memory goes back to the system
        // instead of staying with this worker's arena for the next big list.
        if (answer.body.size() > kTrimAfterBytes) ::malloc_trim(0);
        res.set_content(std::move(answer.body), contentType);
    };
    // Bodies are read here, not by the library, which holds a chunked body to no limit.
    auto api = [answer](const httplib::Request &req, httplib::Response &res) {
        // A body the library did not read (a DELETE sent in chunks) would be taken for the next request.
        if (req.has_header("Transfer-Encoding")) closeConnectionAfterAnswer();
        answer(req, req.body, res);
    };
    auto apiWithBody = [answer, maxBody](const httplib::Request &req, httplib::Response &res,
                                          const httplib::ContentReader &reader) {
        if (auto body = readBodyWithin(req, reader, maxBody, res)) answer(req, *body, res);
    };
    for (const char *pattern : {R"(/api(/.*)?)"}) {
        http.Get(pattern, api);
        http.Post(pattern, api);
        http.Post(pattern, apiWithBody);
        http.Put(pattern, api);
        http.Put(pattern, apiWithBody);
        http.Delete(pattern, api);
        http.Delete(pattern, apiWithBody);
        http.Patch(pattern, api);
        http.Patch(pattern, apiWithBody);
    }
    http.Get(R"(/media/locations/[^/]+)", [impl](const httplib::Request &req, httplib::Response &res) {
        impl->handleMedia(req, res);
    });
    http.Get(R"(/__test/.*)", [impl](const httplib::Request &req, httplib::Response &res) {
        impl->handleTestHook(req, req.body, res);
    });
    http.Post(R"(/__test/.*)", [impl, maxBody](const httplib::Request &req, httplib::Response &res,
                                               const httplib::ContentReader &reader) {
        if (auto body = readBodyWithin(req, reader, maxBody, res)) impl->handleTestHook(req, *body, res);
    });
    http.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (!res.body.empty()) return;
        // An answer the library made itself: the request may not have been read whole.
        closeConnectionAfterAnswer();
        std::string message = res.status == 413 ? kBodyTooLarge
                              : res.status == 404 ? "Ruta no encontrada."
                                                  : "Solicitud inválida.";
        res.set_content(dumpJson(json{{"message", message}, {"statusCode", res.status}}), kJsonType);
    });

    const int bound = port == 0 ? http.bind_to_any_port("127.0.0.1") : (http.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        d->http.reset();
        d->readers.close();
        d->db.reset();
        throw std::runtime_error("no se pudo escuchar en 127.0.0.1:" + std::to_string(port) +
                                 ": el puerto ya está en uso por otro programa o no está permitido");
    }
    d->port = bound;
    http.deepenBacklog();

    if (options.seed == "demo") {
        auto count = d->db->scalarI64("SELECT COUNT(*) FROM organizations");
        if (count.value_or(0) == 0) {
            std::lock_guard lock(d->dbMutex);
            Env env = d->env();
            Transaction tx(*d->db);
            d->demoUsers = seedDemo(env, d->mediaDir, options.demoPasswordFile);
            tx.commit();
            if (options.demoPasswordFile.empty()) {
                d->passwordFilePath = dbPath + ".demo-passwords.txt";
                std::string lines;
                for (const auto &u : d->demoUsers) lines += u.email + " " + u.password + "\n";
                writePrivateFile(d->passwordFilePath, lines);
            }
        }
    }

    // stop() only reaches a server that already runs its accept loop; one stopped before that
    // would start it afterwards and never return. So start() returns once the loop runs (or
    // listening ended at once).
    auto listenEnded = std::make_shared<std::atomic<bool>>(false);
    d->thread = std::thread([impl, listenEnded] {
        impl->http->listen_after_bind();
        listenEnded->store(true);
    });
    while (!http.is_running() && !listenEnded->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return bound;
}

Server::Response Server::handle(const std::string &method, const std::string &target, const Headers &headers,
                                 const std::string &body) {
    if (!d->db) throw std::logic_error("el servidor no está en marcha");
    return d->handleApi(method, target, headers, body);
}

namespace {

// Ends every connection this process accepted on `port`, as a server process that stops ends
// them. Without this, stop() waits while any client keeps an idle connection open for its next
// request, up to the whole keep-alive time (the library only looks at its own stop between two
// requests). A request still being answered loses its answer, as it would at a real stop; what it
// wrote is committed or not as usual. The listening socket has no peer and is left to the library.
void endConnections(int port) {
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds) return;
    while (const dirent *entry = ::readdir(fds)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(fds)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (::getsockname(int(fd), reinterpret_cast<sockaddr *>(&local), &localSize) != 0) continue;
        int localPort = -1;
        if (local.ss_family == AF_INET)
            localPort = ntohs(reinterpret_cast<const sockaddr_in &>(local).sin_port);
        else if (local.ss_family == AF_INET6)
            localPort = ntohs(reinterpret_cast<const sockaddr_in6 &>(local).sin6_port);
        if (localPort != port) continue;
        if (::getpeername(int(fd), reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0) continue;
        ::shutdown(int(fd), SHUT_RD);
    }
    ::closedir(fds);
}

}  // namespace

void Server::stop() {
    if (!d->http) return;
    d->http->stop();
    if (d->port > 0) endConnections(d->port);
    if (d->thread.joinable()) d->thread.join();
    d->http.reset();
    d->readers.close();
    d->db.reset();
}

bool Server::isRunning() const { return d->http != nullptr; }
int Server::port() const { return d->port; }
std::string Server::baseUrl() const { return "http://127.0.0.1:" + std::to_string(d->port) + "/api"; }
std::vector<DemoUser> Server::demoUsers() const { return d->demoUsers; }
std::string Server::demoPassword(const std::string &email) const {
    for (const auto &u : d->demoUsers)
        if (toLower(u.email) == toLower(email)) return u.password;
    return {};
}
std::string Server::demoPasswordFilePath() const { return d->passwordFilePath; }

void Server::addFault(const Fault &fault) {
    std::lock_guard lock(d->hooksMutex);
    d->faults.push_back(fault);
}
void Server::clearFaults() {
    std::lock_guard lock(d->hooksMutex);
    d->faults.clear();
}
void Server::setClockOffset(std::chrono::seconds offset) {
    d->clockOffsetMs = std::chrono::duration_cast<std::chrono::milliseconds>(offset).count();
}
std::vector<LoggedRequest> Server::requestLog() const {
    std::lock_guard lock(d->hooksMutex);
    return d->log;
}
void Server::clearRequestLog() {
    std::lock_guard lock(d->hooksMutex);
    d->log.clear();
}
void Server::setUserActive(int64_t userId, bool active) {
    std::lock_guard lock(d->dbMutex);
    d->db->run("UPDATE users SET is_active=? WHERE id=?", active, userId);
}
void Server::setAllowNegativeStock(int64_t organizationId, bool allow) {
    std::lock_guard lock(d->dbMutex);
    d->db->run("INSERT OR REPLACE INTO settings (organization_id, group_name, key, value_json) VALUES "
               "(?, 'inventory', 'allowNegativeStock', ?)",
               organizationId, allow ? "true" : "false");
}
void Server::setCurrencyRate(int64_t currencyId, double rate) {
    std::lock_guard lock(d->dbMutex);
    d->db->run("UPDATE currencies SET exchange_rate=? WHERE id=?", rate, currencyId);
}
int64_t Server::addUser(const std::string &email, const std::string &password, const std::string &roleName) {
    std::lock_guard lock(d->dbMutex);
    auto &db = *d->db;
    auto roleId = db.scalarI64("SELECT id FROM roles WHERE organization_id=1 AND name=? COLLATE NOCASE", roleName);
    auto existing = db.scalarI64("SELECT id FROM users WHERE email=? COLLATE NOCASE", email);
    int64_t id;
    if (existing) {
        id = *existing;
        db.run("UPDATE users SET role_id=?, is_active=1 WHERE id=?", roleId, id);
    } else {
        id = db.insert("INSERT INTO users (organization_id, email, full_name, password_hash, password_salt, "
                       "password_iterations, role_id, is_active, created_at) VALUES (1, ?, ?, '', '', 1, ?, 1, ?)",
                       email, email.substr(0, email.find('@')), roleId, isoFromMs(d->now()));
    }
    setUserPassword(db, id, password, d->opt.pbkdf2Iterations);
    return id;
}

void Server::Impl::handleTestHook(const httplib::Request &req, const std::string &requestBody,
                                  httplib::Response &res) {
    auto reply = [&](int status, const json &body) {
        res.status = status;
        res.set_content(dumpJson(body), kJsonType);
    };
    if (!opt.testHooks) return reply(404, json{{"message", "Ruta no encontrada."}, {"statusCode", 404}});
    const std::string path = req.path;
    if (jsonNestedDeeperThan(requestBody, kMaxJsonDepth)) return reply(400, json{{"message", kTooDeep}, {"statusCode", 400}});
    json body = requestBody.empty() ? json::object() : json::parse(requestBody, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return reply(400, json{{"message", "El cuerpo de la solicitud no es JSON válido."}, {"statusCode", 400}});
    try {
        if (req.method == "GET" && path == "/__test/requests") {
            json items = json::array();
            std::lock_guard lock(hooksMutex);
            for (const auto &r : log)
                items.push_back({{"method", r.method}, {"path", r.path}, {"query", r.query},
                                 {"idempotencyKey", r.idempotencyKey}, {"status", r.status}});
            return reply(200, json{{"result", items}});
        }
        if (req.method == "POST" && path == "/__test/faults") {
            Fault f;
            f.method = body.value("method", "");
            f.path = body.value("path", "");
            f.status = body.value("status", 0);
            f.body = body.contains("body") ? (body["body"].is_string() ? body["body"].get<std::string>()
                                                                        : dumpJson(body["body"]))
                                           : "";
            f.times = body.value("times", 1);
            f.skip = body.value("skip", 0);
            f.delayMs = body.value("delayMs", 0);
            f.dropConnection = body.value("dropConnection", false);
            std::lock_guard lock(hooksMutex);
            faults.push_back(f);
            return reply(200, json{{"result", true}});
        }
        if (req.method == "POST" && path == "/__test/clock") {
            clockOffsetMs = static_cast<int64_t>(body.value("offsetSeconds", 0.0) * 1000);
            return reply(200, json{{"result", true}});
        }
        const std::string usersPrefix = "/__test/users/";
        if (req.method == "POST" && path.rfind(usersPrefix, 0) == 0) {
            const auto rest = path.substr(usersPrefix.size());
            const auto slash = rest.find('/');
            const auto id = parsePositiveId(rest.substr(0, slash));
            if (!id || slash == std::string::npos || rest.substr(slash) != "/deactivate")
                return reply(404, json{{"message", "Ruta no encontrada."}, {"statusCode", 404}});
            std::lock_guard lock(dbMutex);
            db->run("UPDATE users SET is_active=0 WHERE id=?", *id);
            return reply(200, json{{"result", true}});
        }
        if (req.method == "POST" && path == "/__test/settings") {
            const int64_t org = body.value("organizationId", int64_t(1));
            std::lock_guard lock(dbMutex);
            for (const auto &[k, v] : body.items()) {
                if (k == "organizationId") continue;
                const std::string group = k == "allowNegativeStock" || k == "defaultMinimumStock" ? "inventory"
                                                                                                  : body.value("group", "company");
                if (k == "group") continue;
                db->run("INSERT OR REPLACE INTO settings (organization_id, group_name, key, value_json) VALUES (?,?,?,?)",
                        org, group, k, dumpJson(v));
            }
            return reply(200, json{{"result", true}});
        }
        if (req.method == "POST" && path == "/__test/currencies") {
            std::lock_guard lock(dbMutex);
            const json list = body.value("currencies", json::array());
            for (const auto &c : list)
                db->run("UPDATE currencies SET exchange_rate=? WHERE id=?", c.value("exchangeRate", 0.0),
                        c.value("id", int64_t(0)));
            return reply(200, json{{"result", true}});
        }
        if (req.method == "POST" && path == "/__test/reset") {
            {
                std::lock_guard lock(dbMutex);
                Transaction tx(*db);
                for (const char *table :
                     {"idempotency_records", "physical_count_items", "physical_counts", "daily_summaries", "cash_outflows",
                      "sale_return_items", "sale_returns", "sale_order_payments", "sale_order_items", "sale_orders",
                      "folio_sequences", "shift_declared_non_cash", "shifts", "inventory_conversions",
                      "inventory_movements", "inventory_lots", "inventory_items", "subscriptions", "settings",
                      "payment_method_locations", "payment_methods", "product_conversion_links",
                      "currency_denominations", "currencies", "contacts", "product_offer_locations", "products",
                      "categories", "locations", "retired_refresh_tokens", "sessions", "sign_in_failures", "users",
                      "role_permissions", "roles", "organizations"})
                    db->exec(std::string("DELETE FROM ") + table);
                db->exec("DELETE FROM sqlite_sequence");
                if (body.value("seed", "demo") == "demo") {
                    Env e = env();
                    demoUsers = seedDemo(e, mediaDir, opt.demoPasswordFile);
                }
                tx.commit();
            }
            json created = json::array();
            for (const auto &u : body.value("users", json::array())) {
                const std::string email = u.value("email", "");
                const std::string password = u.value("password", "");
                if (email.empty() || password.empty()) continue;
                std::lock_guard lock(dbMutex);
                auto roleId = db->scalarI64("SELECT id FROM roles WHERE organization_id=1 AND name=? COLLATE NOCASE",
                                            u.value("role", "Cajero"));
                auto id = db->insert("INSERT INTO users (organization_id, email, full_name, password_hash, "
                                     "password_salt, password_iterations, role_id, is_active, created_at) VALUES "
                                     "(1, ?, ?, '', '', 1, ?, 1, ?)",
                                     email, u.value("name", email.substr(0, email.find('@'))), roleId, isoFromMs(now()));
                setUserPassword(*db, id, password, opt.pbkdf2Iterations);
                created.push_back({{"id", id}, {"email", email}});
            }
            return reply(200, json{{"result", {{"users", created}}}});
        }
    } catch (const std::exception &) {
        return reply(500, json{{"message", "Error interno del servidor."}, {"statusCode", 500}});
    }
    return reply(404, json{{"message", "Ruta no encontrada."}, {"statusCode", 404}});
}

}  // namespace backoffice
