#include "auth.h"

#include <cctype>

namespace backoffice {

namespace {
constexpr const char *kIssuer = "lirvane-backoffice";
constexpr const char *kAudience = "lirvane-pos";
constexpr int64_t kLeewayMs = 30000;
constexpr int64_t kRotationGraceMs = 120000;
// Consecutive failed sign-ins of one account before it waits, and how long each wait lasts.
constexpr int64_t kSignInFailuresBeforeLock = 5;
constexpr int64_t kSignInLockMs = 30000;
const std::string kSignInLocked = "Demasiados intentos fallidos. Espera 30 segundos antes de volver a intentarlo.";

json userJson(const Caller &c) {
    return json{{"id", c.userId},
                {"name", c.name},
                {"email", c.email},
                {"organizationId", c.orgId},
                {"organizationName", c.orgName},
                {"roleId", optId(c.roleId)},
                {"roleName", c.roleId ? json(c.roleName) : json(nullptr)},
                {"permissionIds", c.permissions}};
}

// `refresh` absent: the caller keeps the refresh token it holds.
Reply tokenReply(const Env &env, const Caller &caller, const std::string &sid, const std::optional<std::string> &refresh,
                 json body) {
    Reply r = ok(std::move(body));
    r.headers.emplace_back("Authorization", "Bearer " + issueAccessToken(env, caller, sid));
    if (refresh) r.headers.emplace_back("RefreshToken", *refresh);
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

Reply login(Ctx &ctx) {
    json body = json::parse(ctx.rawBody, nullptr, false);
    const std::string missing = "Correo y contraseña son obligatorios.";
    if (body.is_discarded() || !body.is_object()) throw badRequest(missing);
    json errors = json::object();
    auto email = body.find("email");
    auto password = body.find("password");
    if (email == body.end() || !email->is_string() || trim(email->get<std::string>()).empty())
        errors["email"] = json::array({"El correo es obligatorio."});
    if (password == body.end() || !password->is_string() || password->get<std::string>().empty())
        errors["password"] = json::array({"La contraseña es obligatoria."});
    if (!errors.empty()) throw ApiError(400, missing, errors);
    // No address is longer; a longer text is refused before a failure is counted under it.
    if (utf8Length(trim(email->get<std::string>())) > kMaxEmailChars)
        throw ApiError(400, "El correo no puede superar 254 caracteres.",
                       json{{"email", json::array({"El correo no puede superar 254 caracteres."})}});

    const std::string bad = "Correo o contraseña incorrectos.";
    // Failures are counted per e-mail as typed (unknown ones too, so the brake tells nothing
    // about which accounts exist).
    const std::string account = toLower(trim(email->get<std::string>()));
    auto failed = [&](const std::string &message) {
        auto lock = ctx.lockDb();
        // A failure after a wait is over starts the count again: otherwise a single wrong password
        // after each wait would lock the account anew and keep its owner out for good.
        ctx.db.run("INSERT INTO sign_in_failures (email, failures, locked_until) VALUES (?, 1, 0) ON CONFLICT(email) "
                   "DO UPDATE SET failures = CASE WHEN locked_until > 0 AND locked_until <= ? THEN 1 "
                   "ELSE failures + 1 END, "
                   "locked_until = CASE WHEN locked_until > 0 AND locked_until <= ? THEN 0 ELSE locked_until END",
                   account, ctx.now, ctx.now);
        ctx.db.run("UPDATE sign_in_failures SET locked_until=? WHERE email=? AND failures >= ?", ctx.now + kSignInLockMs,
                   account, kSignInFailuresBeforeLock);
        return ApiError(401, message);
    };
    // The hash is slow on purpose; it runs without the database lock so that a burst of sign-ins
    // never stalls the other requests.
    struct Stored {
        int64_t userId = 0;
        std::string hash, salt;
        int iterations = 0;
    };
    std::optional<Stored> stored;
    {
        auto lock = ctx.lockDb();
        // While an account waits, not even the right password is tried.
        if (ctx.db.scalarI64("SELECT locked_until FROM sign_in_failures WHERE email=?", account).value_or(0) > ctx.now)
            throw ApiError(429, kSignInLocked);
        auto row = ctx.db.query("SELECT id, password_hash, password_salt, password_iterations FROM users "
                                "WHERE email = ? COLLATE NOCASE",
                                trim(email->get<std::string>()));
        if (row.step())
            stored = Stored{row.i64(0), row.str(1), hexDecode(row.str(2)).value_or(""), static_cast<int>(row.i64(3))};
    }
    if (ctx.opt.beforePasswordHash) ctx.opt.beforePasswordHash();
    if (!stored) {
        // Spend the same effort as a real check so timing does not tell which e-mails exist.
        pbkdf2Sha256(password->get<std::string>(), "no-such-user-salt", ctx.opt.pbkdf2Iterations);
        throw failed(bad);
    }
    const auto hash = pbkdf2Sha256(password->get<std::string>(), stored->salt, stored->iterations);
    if (!constantTimeEquals(hexEncode(hash), stored->hash)) throw failed(bad);

    auto lock = ctx.lockDb();
    Transaction tx(ctx.db);
    // Read again under the lock: the user may have been deactivated or removed while hashing.
    const auto active = ctx.db.scalarI64("SELECT is_active FROM users WHERE id=?", stored->userId);
    if (!active) throw ApiError(401, bad);
    if (*active == 0) throw ApiError(401, "El usuario está desactivado.");
    const int64_t userId = stored->userId;
    auto caller = loadCaller(ctx.db, userId);
    if (!caller) throw ApiError(401, bad);
    const std::string sid = base64UrlEncode(randomBytes(16));
    const std::string refresh = base64UrlEncode(randomBytes(32));
    // The session remembers the till it was opened on: a record sent later from that till may be
    // booked to this person only if they were signed in there before it was made.
    const std::optional<std::string> till =
        ctx.requestTill.empty() ? std::nullopt : std::optional<std::string>(ctx.requestTill);
    ctx.db.run("INSERT INTO sessions (id, user_id, refresh_token_hash, created_at, expires_at, till_id) VALUES "
               "(?,?,?,?,?,?)",
               sid, userId, sha256Hex(refresh), ctx.now, ctx.now + int64_t(ctx.opt.refreshTtlSeconds) * 1000, till);
    ctx.db.run("UPDATE users SET last_login_at=? WHERE id=?", ctx.nowIso(), userId);
    ctx.db.run("DELETE FROM sign_in_failures WHERE email=?", account);
    tx.commit();
    json user = userJson(*caller);
    // An extra of this server: the offset its business days run on, which a till takes for its own.
    user["businessUtcOffsetMinutes"] = ctx.opt.businessUtcOffsetHours * 60;
    return tokenReply(ctx, *caller, sid, refresh, std::move(user));
}

// A refusal that must keep what the request wrote (an ended session), so it is answered rather than
// thrown: a throw rolls the request's transaction back.
Reply refusal(int status, const std::string &message) {
    Reply r;
    r.status = status;
    r.raw = true;
    r.bytes = json{{"message", message}, {"statusCode", status}}.dump();
    r.contentType = "application/json; charset=utf-8";
    return r;
}

Reply refresh(Ctx &ctx) {
    json body = json::parse(ctx.rawBody, nullptr, false);
    const std::string missing = "Falta el refreshToken.";
    if (body.is_discarded() || !body.is_object()) throw badRequest(missing);
    auto token = body.find("refreshToken");
    if (token == body.end() || !token->is_string() || token->get<std::string>().empty()) throw badRequest(missing);
    const std::string expired = "Sesión expirada. Inicia sesión nuevamente.";
    const std::string hash = sha256Hex(token->get<std::string>());
    std::optional<std::string> sid = ctx.db.scalarStr("SELECT id FROM sessions WHERE refresh_token_hash=?", hash);
    const bool current = sid.has_value();
    if (!current) {
        // A token this session already traded for a new one. Right after the trade it may be a
        // second refresh that raced the first; later, a copy is in someone else's hands, and the
        // session ends for everyone holding it.
        auto retired = ctx.db.query("SELECT r.session_id, r.retired_at, s.previous_refresh_hash FROM "
                                    "retired_refresh_tokens r JOIN sessions s ON s.id = r.session_id "
                                    "WHERE r.token_hash=?",
                                    hash);
        if (!retired.step()) throw ApiError(401, expired);
        const std::string owner = retired.str(0);
        const bool racing = retired.optStr(2) == hash && ctx.now - retired.i64(1) <= kRotationGraceMs;
        if (!racing) {
            ctx.db.run("UPDATE sessions SET revoked_at=COALESCE(revoked_at, ?) WHERE id=?", ctx.now, owner);
            return refusal(401, expired);
        }
        sid = owner;
    }
    auto row = ctx.db.query("SELECT user_id, expires_at, revoked_at FROM sessions WHERE id=?", *sid);
    if (!row.step() || !row.isNull(2) || row.i64(1) <= ctx.now) throw ApiError(401, expired);
    const int64_t userId = row.i64(0);
    auto active = ctx.db.scalarI64("SELECT is_active FROM users WHERE id=?", userId);
    if (!active || *active == 0) throw ApiError(401, expired);
    auto caller = loadCaller(ctx.db, userId);
    if (!caller) throw ApiError(401, expired);

    // The token a refresh trades for is derived from the one it replaces with the signing key, so a
    // refresh that raced the first one (or a retry whose first answer was lost) is handed the same
    // current token, and the device ends with the pair the session holds.
    std::optional<std::string> refreshOut;
    if (ctx.opt.rotateRefreshTokens) {
        refreshOut = base64UrlEncode(hmacSha256(ctx.signingKey, "refresh-rotation:" + *sid + ":" + token->get<std::string>()));
    } else if (current) {
        refreshOut = token->get<std::string>();
    }
    if (current && ctx.opt.rotateRefreshTokens) {
        ctx.db.run("INSERT OR REPLACE INTO retired_refresh_tokens (token_hash, session_id, retired_at) VALUES (?,?,?)",
                   hash, *sid, ctx.now);
        ctx.db.run("UPDATE sessions SET previous_refresh_hash=refresh_token_hash, refresh_token_hash=?, rotated_at=? "
                   "WHERE id=?",
                   sha256Hex(*refreshOut), ctx.now, *sid);
    }
    return tokenReply(ctx, *caller, *sid, refreshOut, json{{"expiresIn", ctx.opt.accessTtlSeconds}});
}

}  // namespace

std::optional<Caller> loadCaller(Db &db, int64_t userId) {
    auto row = db.query("SELECT u.id, u.organization_id, u.full_name, u.email, o.name, u.role_id, r.name "
                        "FROM users u JOIN organizations o ON o.id = u.organization_id "
                        "LEFT JOIN roles r ON r.id = u.role_id WHERE u.id = ?",
                        userId);
    if (!row.step()) return std::nullopt;
    Caller c;
    c.userId = row.i64(0);
    c.orgId = row.i64(1);
    c.name = row.str(2);
    c.email = row.str(3);
    c.orgName = row.str(4);
    c.roleId = row.optI64(5);
    c.roleName = row.str(6);
    if (c.roleId) {
        auto perms = db.query("SELECT permission_id FROM role_permissions WHERE role_id=? ORDER BY permission_id",
                              *c.roleId);
        while (perms.step()) c.permissions.push_back(perms.i64(0));
    }
    return c;
}

std::string issueAccessToken(const Env &env, const Caller &caller, const std::string &sid) {
    const int64_t iat = env.now / 1000;
    const json header{{"alg", "HS256"}, {"typ", "JWT"}};
    const json payload{{"iss", kIssuer},
                       {"aud", kAudience},
                       {"sub", std::to_string(caller.userId)},
                       {"nameid", std::to_string(caller.userId)},
                       {"name", caller.name},
                       {"email", caller.email},
                       {"organizationId", caller.orgId},
                       {"organizationName", caller.orgName},
                       {"role", caller.roleName},
                       {"sid", sid},
                       {"jti", hexEncode(randomBytes(16))},
                       {"iat", iat},
                       {"nbf", iat},
                       {"exp", iat + env.opt.accessTtlSeconds}};
    const std::string signingInput = base64UrlEncode(header.dump()) + "." + base64UrlEncode(payload.dump());
    return signingInput + "." + base64UrlEncode(hmacSha256(env.signingKey, signingInput));
}

Caller verifyAccessToken(Env &env, const std::string &token) {
    const auto dot1 = token.find('.');
    const auto dot2 = dot1 == std::string::npos ? dot1 : token.find('.', dot1 + 1);
    if (dot2 == std::string::npos || token.find('.', dot2 + 1) != std::string::npos) throw unauthorized();
    const auto headerText = base64UrlDecode(std::string_view(token).substr(0, dot1));
    const auto payloadText = base64UrlDecode(std::string_view(token).substr(dot1 + 1, dot2 - dot1 - 1));
    const auto signature = base64UrlDecode(std::string_view(token).substr(dot2 + 1));
    if (!headerText || !payloadText || !signature) throw unauthorized();
    const json header = json::parse(*headerText, nullptr, false);
    if (!header.is_object() || header.value("alg", json()) != json("HS256")) throw unauthorized();
    const auto expected = hmacSha256(env.signingKey, std::string_view(token).substr(0, dot2));
    if (!constantTimeEquals(expected, *signature)) throw unauthorized();
    const json payload = json::parse(*payloadText, nullptr, false);
    if (!payload.is_object()) throw unauthorized();
    auto num = [&](const char *key) -> std::optional<int64_t> {
        auto it = payload.find(key);
        if (it == payload.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<int64_t>();
    };
    const auto exp = num("exp");
    const auto nbf = num("nbf");
    if (!exp || *exp * 1000 <= env.now - kLeewayMs) throw unauthorized();
    if (nbf && *nbf * 1000 > env.now + kLeewayMs) throw unauthorized();
    if (payload.value("iss", json()) != json(kIssuer) || payload.value("aud", json()) != json(kAudience))
        throw unauthorized();
    const auto sub = payload.value("sub", json());
    const auto sid = payload.value("sid", json());
    if (!sub.is_string() || !sid.is_string()) throw unauthorized();
    const auto userId = parsePositiveId(sub.get<std::string>());
    if (!userId) throw unauthorized();
    auto session =
        env.db.query("SELECT user_id, revoked_at, expires_at, till_id FROM sessions WHERE id=?", sid.get<std::string>());
    if (!session.step() || session.i64(0) != *userId || !session.isNull(1) || session.i64(2) <= env.now)
        throw unauthorized();
    const std::string sessionTill = session.optStr(3).value_or("");
    auto active = env.db.scalarI64("SELECT is_active FROM users WHERE id=?", *userId);
    if (!active || *active == 0) throw unauthorized();
    auto caller = loadCaller(env.db, *userId);
    if (!caller) throw unauthorized();
    caller->sid = sid.get<std::string>();
    caller->sessionTill = sessionTill;
    return *caller;
}

std::string tillIdFromHeader(const std::optional<std::string> &header) {
    if (!header) return {};
    const std::string id = trim(*header);
    if (id.empty() || id.size() > 64) return {};
    for (const char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return {};
    return id;
}

void setUserPassword(Db &db, int64_t userId, const std::string &password, int iterations) {
    const std::string salt = randomBytes(16);
    db.run("UPDATE users SET password_hash=?, password_salt=?, password_iterations=? WHERE id=?",
           hexEncode(pbkdf2Sha256(password, salt, iterations)), hexEncode(salt), iterations, userId);
}

void registerAuthRoutes(Router &router) {
    router.add("GET", "/app/version", Access::Public, {}, [](Ctx &ctx) {
        return ok(json{{"latestVersion", ctx.opt.latestVersion},
                       {"minSupportedVersion", ctx.opt.minVersion},
                       {"androidDownloadUrl", optText(ctx.opt.androidUrl)},
                       {"windowsDownloadUrl", optText(ctx.opt.windowsUrl)},
                       {"businessUtcOffsetMinutes", ctx.opt.businessUtcOffsetHours * 60}});
    });
    router.addSelfLocking("POST", "/account/login", login);
    router.add("POST", "/account/refresh", Access::Public, {}, refresh, false);
    router.add(
        "POST", "/account/logout", Access::Authenticated, {},
        [](Ctx &ctx) {
            ctx.db.run("UPDATE sessions SET revoked_at=? WHERE id=? AND revoked_at IS NULL", ctx.now, ctx.caller.sid);
            return ok(true);
        },
        false);
    router.add("GET", "/role/my-role", Access::Authenticated, {}, [](Ctx &ctx) {
        const auto &c = ctx.caller;
        return ok(json{{"id", optId(c.roleId)},
                       {"name", c.roleId ? json(c.roleName) : json(nullptr)},
                       {"permissionIds", c.permissions}});
    });
    router.add("GET", "/organization/id", Access::Authenticated, {}, [](Ctx &ctx) {
        const std::string missing = "Organización no encontrada.";
        auto idText = ctx.query("id");
        if (!idText) idText = ctx.query("organizationId");
        const auto id = idText ? parsePositiveId(trim(*idText)) : std::optional<int64_t>(ctx.caller.orgId);
        if (!id || *id != ctx.caller.orgId) throw notFound(missing);
        auto row = ctx.db.query("SELECT id, name, legal_name, created_at FROM organizations WHERE id=?", *id);
        if (!row.step()) throw notFound(missing);
        return ok(json{{"id", row.i64(0)}, {"name", row.str(1)}, {"legalName", optText(row.optStr(2))},
                       {"createdAt", row.str(3)}});
    });
}

}  // namespace backoffice
