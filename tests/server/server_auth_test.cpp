// Sign-in, tokens, refresh, sign-out and the profile reads, over real HTTP.
#include "server_api.h"
#include "util.h"

#include <atomic>
#include <mutex>

using servertest::Api;
using servertest::json;
using testsupport::BackofficeTest;
namespace demo = testsupport::demo;

namespace {

// Decodes one part of a token, 0 for the header and 1 for the payload. In "aa.bb.cc", index 1
// moves start to 3 and finds the next dot at 5, so "bb" is taken.
json tokenPart(const std::string &token, int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) start = token.find('.', start) + 1;
    const auto end = token.find('.', start);
    // Without a further dot, end is npos, which as a length means the rest of the text. A part
    // that cannot be decoded becomes empty text, and parsing that gives a discarded value instead
    // of an exception.
    auto bytes = backoffice::base64UrlDecode(token.substr(start, end == std::string::npos ? end : end - start));
    return json::parse(bytes.value_or(""), nullptr, false);
}

// Puts a token together from parts of the test's choosing. The signature is attached as given and
// never computed, so it does not match a changed header or payload.
std::string forge(const json &header, const json &payload, const std::string &signature) {
    return backoffice::base64UrlEncode(header.dump()) + "." + backoffice::base64UrlEncode(payload.dump()) + "." +
           signature;
}

}  // namespace

using ServerAuth = BackofficeTest;

// Checks the three places a sign-in answers in: the user in the body, the tokens in the headers,
// and the claims inside the access token.
TEST_F(ServerAuth, SignInAnswersUserAndTokensInHeaders) {
    Api api(backoffice.port());
    auto r = api.login(demo::kCashier, backoffice.password(demo::kCashier));
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.header("Content-Type").find("application/json"), std::string::npos);
    const json user = r.result();
    EXPECT_EQ(user["id"], 3);
    EXPECT_EQ(user["name"], "Cajero Demo");
    EXPECT_EQ(user["organizationId"], 1);
    EXPECT_EQ(user["organizationName"], "Comercial Demo");
    EXPECT_EQ(user["roleName"], "Cajero");
    EXPECT_TRUE(user["permissionIds"].is_array());
    // The raw text is searched, so the access token would be found under whatever field name it
    // was put.
    EXPECT_EQ(r.raw.find(api.token), std::string::npos) << "tokens never travel in the body";
    EXPECT_EQ(api.refreshToken.size(), 43u);

    const json header = tokenPart(api.token, 0);
    const json payload = tokenPart(api.token, 1);
    EXPECT_EQ(header["alg"], "HS256");
    // The user's id is a number in the body but text in the token, since a JWT subject is a
    // string.
    EXPECT_EQ(payload["sub"], "3");
    EXPECT_EQ(payload["organizationId"], 1);
    EXPECT_EQ(payload["email"], demo::kCashier);
    EXPECT_TRUE(payload["exp"].is_number_integer());
    // The two claims are compared with each other and not with the clock, so the test does not
    // depend on when it runs. 900 seconds are 15 minutes.
    EXPECT_EQ(payload["exp"].get<int64_t>() - payload["iat"].get<int64_t>(), 900);

    // E-mail is matched without regard to case or surrounding blanks.
    Api other(backoffice.port());
    EXPECT_EQ(other.login("  CAJERO@demo.test ", backoffice.password(demo::kCashier)).status, 200);
}

TEST_F(ServerAuth, SignInRefusals) {
    struct Case {
        // Kept as text and not as json, so that a body that does not parse can be one of the
        // cases.
        std::string body;
        int status;
        std::string message;
    };
    const std::string good = backoffice.password(demo::kCashier);
    // A wrong password and an unknown address get the same status and text, so the answer does not
    // tell which addresses have an account. The deactivated user is told so, here with the right
    // password. A missing password, broken JSON and an e-mail that is a number all count as
    // missing input, hence 400 and not 401.
    const std::vector<Case> cases = {
        {json{{"email", demo::kCashier}, {"password", good + "x"}}.dump(), 401, "Correo o contraseña incorrectos."},
        {json{{"email", "nadie@demo.test"}, {"password", good}}.dump(), 401, "Correo o contraseña incorrectos."},
        {json{{"email", demo::kInactive}, {"password", backoffice.password(demo::kInactive)}}.dump(), 401,
         "El usuario está desactivado."},
        {json{{"email", demo::kCashier}}.dump(), 400, "Correo y contraseña son obligatorios."},
        {"{not json", 400, "Correo y contraseña son obligatorios."},
        {json{{"email", 5}, {"password", good}}.dump(), 400, "Correo y contraseña son obligatorios."},
    };
    for (const auto &c : cases) {
        // A new client for each case, so no token from an earlier one is sent along.
        Api api(backoffice.port());
        auto r = api.send("POST", "/account/login", c.body, "");
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.message(), c.message) << c.body;
        EXPECT_TRUE(r.header("Authorization").empty());
    }
}

// Follows one session through two refreshes to its sign-out. The variable refresh holds the newest
// refresh token at each step, because every refresh here hands out a new one.
TEST_F(ServerAuth, RefreshKeepsTheSessionAndSignOutEndsIt) {
    Api api(backoffice, demo::kManager);
    std::string refresh = api.refreshToken;

    Api bare(backoffice.port());  // the interceptor's refresh carries no bearer
    auto r = bare.post("/account/refresh", json{{"refreshToken", refresh}});
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.header("RefreshToken"), refresh) << "rotated by default";
    EXPECT_EQ(r.header("RefreshToken").size(), 43u);
    refresh = r.header("RefreshToken");
    // The access token of the first refresh is kept for the end of the test, where it must still
    // be good after the second refresh.
    const std::string fresh = r.header("Authorization").substr(7);
    EXPECT_FALSE(fresh.empty());
    EXPECT_EQ(r.result()["expiresIn"], 900);

    // A stale bearer on the refresh is ignored.
    bare.token = "garbage";
    r = bare.post("/account/refresh", json{{"refreshToken", refresh}});
    EXPECT_EQ(r.status, 200);
    refresh = r.header("RefreshToken");

    // No token at all is a malformed request, 400; a token the server does not know is a failed
    // sign-in, 401.
    EXPECT_EQ(bare.post("/account/refresh", json::object()).status, 400);
    auto unknown = bare.post("/account/refresh", json{{"refreshToken", "nope"}});
    EXPECT_EQ(unknown.status, 401);
    EXPECT_EQ(unknown.message(), "Sesión expirada. Inicia sesión nuevamente.");

    // From here on the session is used through a refreshed token, not the one from the sign-in, so
    // signing out with it shows that both belong to the same session.
    api.token = fresh;
    EXPECT_EQ(api.get("/role/my-role").status, 200);
    EXPECT_EQ(api.postEmpty("/account/logout").status, 200);
    EXPECT_EQ(api.get("/role/my-role").status, 401) << "signed-out session";
    // Signing out ends the refresh side too: this is the newest refresh token, never traded, and
    // it is refused.
    EXPECT_EQ(bare.post("/account/refresh", json{{"refreshToken", refresh}}).status, 401);
}

TEST_F(ServerAuth, ARotatedOutRefreshTokenUsedAgainEndsTheSession) {
    Api api(backoffice, demo::kCashier);
    Api bare(backoffice.port());
    const std::string first = api.refreshToken;
    // Sent through the client without a bearer, so the refresh token is all that names the
    // session.
    auto refresh = [&](const std::string &token) { return bare.post("/account/refresh", json{{"refreshToken", token}}); };

    // The client's way: each refresh with the token the previous one gave.
    auto r1 = refresh(first);
    ASSERT_EQ(r1.status, 200);
    const std::string second = r1.header("RefreshToken");
    EXPECT_NE(second, first);
    // A second refresh that raced the first with the same token (or a retry whose first answer
    // was lost) is answered with the session's current refresh token, so the device ends with the
    // current pair whichever answer reached it.
    auto racing = refresh(first);
    EXPECT_EQ(racing.status, 200);
    EXPECT_FALSE(racing.header("Authorization").empty());
    // The repeated request gets the token already given out, not a third one. Otherwise the two
    // answers would leave the device with different tokens, one of them out of date.
    EXPECT_EQ(racing.header("RefreshToken"), second);
    // Trading the second token makes the first one two trades old.
    auto r2 = refresh(second);
    ASSERT_EQ(r2.status, 200);
    const std::string third = r2.header("RefreshToken");
    // Keeps the newest access token, so that the end of the session can be seen on an ordinary
    // request as well as on a refresh.
    api.token = r2.header("Authorization").substr(7);
    EXPECT_EQ(api.get("/role/my-role").status, 200);

    // Later, a traded token comes back: someone else holds a copy. The session ends for both.
    backoffice.server().setClockOffset(std::chrono::seconds(121));
    // The clock has moved only 121 seconds, far less than the 900 an access token lasts, so the
    // 401 for api below comes from the ended session and not from expiry.
    auto stolen = refresh(first);
    EXPECT_EQ(stolen.status, 401);
    EXPECT_EQ(stolen.message(), "Sesión expirada. Inicia sesión nuevamente.");
    EXPECT_EQ(refresh(third).status, 401) << "the current token went with the session";
    EXPECT_EQ(api.get("/role/my-role").status, 401) << "and so did its access token";

    // Other sessions of the same user are untouched; within the race window only the token
    // traded last counts as a race: an older one ends that session too.
    Api again(backoffice, demo::kCashier);
    // A new session with its own chain: the sign-in's token gives a2's, and a2's gives a3's. The
    // clock stands still from here, so age in seconds plays no part in the refusal that follows.
    auto a2 = refresh(again.refreshToken);
    ASSERT_EQ(a2.status, 200);
    auto a3 = refresh(a2.header("RefreshToken"));
    ASSERT_EQ(a3.status, 200);
    // This token was traded two steps ago. Compare the racing refresh above, where the token was
    // the last one traded and was accepted.
    EXPECT_EQ(refresh(again.refreshToken).status, 401);
    // a3's token is the current one and was never used, so its refusal shows that the whole
    // session ended.
    EXPECT_EQ(refresh(a3.header("RefreshToken")).status, 401);
}

// Needs a server of its own, because rotation is on by default and the option is set before the
// server starts.
TEST(ServerAuthRotation, WithoutRotationTheSameRefreshTokenStays) {
    auto options = testsupport::BackofficeServer::defaultOptions();
    options.rotateRefreshTokens = false;
    testsupport::BackofficeServer server(options);
    Api api(server, demo::kCashier);
    Api bare(server.port());
    // Repeated so that the token is also accepted after it has been used. With rotation on, the
    // third use of the sign-in's token would not fit the pattern of a race.
    for (int i = 0; i < 3; ++i) {
        auto r = bare.post("/account/refresh", json{{"refreshToken", api.refreshToken}});
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.header("RefreshToken"), api.refreshToken);
    }
}

// Starts from a real token and spoils one thing at a time. Each variant must get the same status,
// text and header, so the answer does not tell which check failed.
TEST_F(ServerAuth, BadTokensAreRefused) {
    Api api(backoffice, demo::kCashier);
    const std::string good = api.token;
    const json header = tokenPart(good, 0);
    const json payload = tokenPart(good, 1);
    // The signature is what follows the last dot; it is reused below on contents it was not made
    // for.
    const std::string signature = good.substr(good.rfind('.') + 1);
    // The same claims with another user's id: if the signature were not checked, the cashier would
    // be taken for user 1.
    json otherUser = payload;
    otherUser["sub"] = "1";
    // An empty token makes the client send no Authorization header at all. The "alg none" token
    // ends in a dot with nothing behind it, and "bad signature" keeps the genuine header and
    // payload and replaces just the last part.
    const std::vector<std::pair<std::string, std::string>> tokens = {
        {"missing", ""},
        {"not a jwt", "abc"},
        {"alg none", forge(json{{"alg", "none"}, {"typ", "JWT"}}, payload, "")},
        {"alg HS512", forge(json{{"alg", "HS512"}, {"typ", "JWT"}}, payload, signature)},
        {"payload changed", forge(header, otherUser, signature)},
        {"bad signature", good.substr(0, good.rfind('.') + 1) + "AAAA"},
    };
    for (const auto &[what, token] : tokens) {
        api.token = token;
        auto r = api.get("/role/my-role");
        EXPECT_EQ(r.status, 401) << what;
        EXPECT_EQ(r.message(), "Token inválido o expirado.") << what;
        EXPECT_EQ(r.header("WWW-Authenticate"), "Bearer error=\"invalid_token\"") << what;
    }
    // The untouched token still works, so the refusals above did not end the session and the next
    // two can be put down to the clock and to the user.
    api.token = good;
    EXPECT_EQ(api.get("/role/my-role").status, 200);
    // 931 seconds is 31 past the token's life of 900.
    backoffice.server().setClockOffset(std::chrono::seconds(900 + 31));
    EXPECT_EQ(api.get("/role/my-role").status, 401) << "expired";
    // The clock goes back first. Left forward, the token would be refused as expired and the check
    // on the deactivated user would prove nothing.
    backoffice.server().setClockOffset(std::chrono::seconds(0));
    // User 3 is the demo cashier, the one this token was issued to.
    backoffice.server().setUserActive(3, false);
    EXPECT_EQ(api.get("/role/my-role").status, 401) << "deactivated user";
}

TEST_F(ServerAuth, PublicVersionAndProfileReads) {
    Api anonymous(backoffice.port());
    // A token that would be refused elsewhere is sent on purpose: the public route has to ignore
    // it, and the role read a few lines down has to refuse it.
    anonymous.token = "expired-or-garbage";
    auto version = anonymous.get("/app/version");
    ASSERT_EQ(version.status, 200);
    EXPECT_EQ(version.result()["latestVersion"], "1.0.2");
    EXPECT_EQ(version.result()["minSupportedVersion"], "1.0.0");
    EXPECT_TRUE(version.result()["windowsDownloadUrl"].is_null());
    EXPECT_EQ(anonymous.get("/role/my-role").status, 401);

    struct Case {
        const char *email;
        // json and not a string, so that the user without a role can expect null. That user still
        // gets 200, with an empty list of permissions.
        json roleName;
        size_t permissions;
    };
    for (const Case &c : {Case{demo::kAdmin, "Administrador", 1}, Case{demo::kCashier, "Cajero", 15},
                          Case{demo::kNoRole, nullptr, 0}}) {
        Api api(backoffice, c.email);
        auto role = api.get("/role/my-role");
        ASSERT_EQ(role.status, 200) << c.email;
        EXPECT_EQ(role.result()["name"], c.roleName) << c.email;
        EXPECT_EQ(role.result()["permissionIds"].size(), c.permissions) << c.email;
    }

    Api api(backoffice, demo::kCashier);
    auto org = api.get("/organization/id?id=1&organizationId=1");
    ASSERT_EQ(org.status, 200);
    EXPECT_EQ(org.result()["name"], "Comercial Demo");
    // Answered as though the organisation did not exist, not as forbidden.
    EXPECT_EQ(api.get("/organization/id?id=2&organizationId=2").status, 404) << "another organisation";
}

// Shows by the order of events that the server answers another request in the middle of a sign-in.
// The hook records when hashing is about to start and makes the other request itself, and the test
// body records when the sign-in is answered.
TEST(ServerAuthLock, OtherRequestsAreAnsweredWhileASignInHashes) {
    std::mutex mutex;
    std::vector<std::string> events;
    // The hook runs while the test body is waiting for its sign-in, possibly on another thread, so
    // additions to the list go through the mutex.
    auto note = [&](const std::string &event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    };
    // The hook has to be in the options before the server exists, so it cannot be given the port
    // directly. It reads the port from here when it runs, and the value must be set before the
    // first sign-in.
    std::atomic<int> port{0};
    auto options = testsupport::BackofficeServer::defaultOptions();
    // The sign-in waits here, about to hash, until another request has been answered. Were the
    // database lock held meanwhile, that request could only time out (the client's hang guard).
    options.beforePasswordHash = [&] {
        note("hashing");
        // Uses a client of its own, since the other one is busy with the sign-in. If no answer
        // comes, its read timeout of 20 seconds ends the wait with status 0, and the event
        // recorded is "version not answered".
        note(Api(port.load()).get("/app/version").status == 200 ? "version answered" : "version not answered");
    };
    testsupport::BackofficeServer server(options);
    port = server.port();
    struct Case {
        std::string email, password;
        int status;
    };
    // A right password, a wrong one and an address with no account. All three must reach the
    // hashing step, so an unknown address is not answered early.
    for (const Case &c : {Case{demo::kCashier, server.password(demo::kCashier), 200},
                          Case{demo::kCashier, "no-es-la-clave", 401}, Case{"nadie@demo.test", "clave", 401}}) {
        // The previous sign-in has been answered by now and its hook has returned, so nothing else
        // is adding to the list.
        events.clear();
        Api api(server.port());
        const int status = api.login(c.email, c.password).status;
        note("sign-in answered");
        EXPECT_EQ(status, c.status) << c.email;
        // The whole list is compared, so a missing event, a second hashing or a different order
        // fails.
        EXPECT_EQ(events, (std::vector<std::string>{"hashing", "version answered", "sign-in answered"})) << c.email;
    }
}

// Runs the same cancellation by a user without a role under both settings, each on a new server,
// so that the sale made in one round is not there in the next.
TEST(ServerPermissions, StrictModeRefusesWhatTheRoleLacks) {
    for (bool strict : {false, true}) {
        auto options = testsupport::BackofficeServer::defaultOptions();
        options.strictPermissions = strict;
        testsupport::BackofficeServer server(options);
        Api admin(server, demo::kAdmin);
        // The administrator makes the sale so that there is something to cancel in both modes. In
        // the nested braces, the outer pair makes an array and the inner one its single object;
        // dropping a pair would change the shape of the JSON.
        auto sold = admin.post("/sale-order", json{{"locationId", 1}, {"discountAmount", 0.0},
                                                   {"items", {{{"productId", 1}, {"quantity", 1}, {"discount", 0.0}}}},
                                                   {"payments", {{{"paymentMethodId", 1}, {"amount", 950.0}}}}});
        ASSERT_EQ(sold.status, 201) << sold.raw;
        const std::string saleId = std::to_string(sold.result()["id"].get<int64_t>());
        Api noRole(server, demo::kNoRole);
        auto cancel = noRole.postEmpty("/sale-order/" + saleId + "/cancel");
        if (!strict) {
            // The lenient default lets tests that are about something else use any user.
            EXPECT_EQ(cancel.status, 200);
            continue;
        }
        EXPECT_EQ(cancel.status, 403);
        EXPECT_EQ(cancel.message(), "No tienes permiso para realizar esta acción.");
        // Read back as the administrator: a 403 alone would not show that the sale was left
        // uncancelled.
        EXPECT_EQ(admin.get("/sale-order/" + saleId).result()["status"], "confirmed");

        // The demo cashier still does the till's work.
        Api cashier(server, demo::kCashier);
        auto sale = cashier.post("/sale-order", json{{"locationId", 2}, {"discountAmount", 0.0},
                                                     {"items", {{{"productId", 1}, {"quantity", 1}, {"discount", 0.0}}}},
                                                     {"payments", {{{"paymentMethodId", 1}, {"amount", 950.0}}}}});
        ASSERT_EQ(sale.status, 201) << sale.raw;
        // The return is made from the ids in the sale's own answer, so it does not depend on how
        // the server numbers items.
        EXPECT_EQ(cashier.post("/sale-return", json{{"saleOrderId", sale.result()["id"]},
                                                    {"items", {{{"saleOrderItemId", sale.result()["items"][0]["id"]},
                                                                {"quantity", 1}}}}})
                      .status,
                  201);
        // Withdrawals belong to the day's books, which the cashier does not make.
        EXPECT_EQ(cashier.post("/cash-outflow", json{{"date", "2026-01-05"}, {"locationId", 2}, {"amount", 10.0}}).status, 403);
        // The same user is refused one action and allowed another, so the 403 above is about the
        // permission and not about the session.
        EXPECT_EQ(cashier.get("/shift/active?locationId=2").status, 200);
    }
}

// Walks one account through two waits by moving the server's clock, never by sleeping. The offsets
// count from the real time and do not add up, so each one has to be larger than the last.
TEST_F(ServerAuth, RepeatedFailedSignInsMakeTheAccountWait) {
    const std::string right = backoffice.password(demo::kCashier);
    const std::string wait = "Demasiados intentos fallidos. Espera 30 segundos antes de volver a intentarlo.";
    Api api(backoffice.port());
    for (int i = 0; i < 5; ++i) {
        auto r = api.login(demo::kCashier, right + "x");
        // The fifth failure still gets the ordinary answer; the wait shows from the sixth attempt
        // on.
        EXPECT_EQ(r.status, 401) << i;
        EXPECT_EQ(r.message(), "Correo o contraseña incorrectos.");
    }
    // Now even the right password waits, however the e-mail is written.
    for (const std::string &email : {std::string(demo::kCashier), std::string("  CAJERO@demo.test ")}) {
        // The second spelling differs in case and blanks, so failures must be counted for the
        // account and not for the text as typed.
        auto locked = api.login(email, right);
        EXPECT_EQ(locked.status, 429) << email;
        EXPECT_EQ(locked.message(), wait);
        EXPECT_TRUE(locked.header("Authorization").empty());
    }
    // Another account is not held up.
    EXPECT_EQ(Api(backoffice.port()).login(demo::kManager, backoffice.password(demo::kManager)).status, 200);

    // Once the wait is over the count starts again: a stranger's single wrong password every wait
    // does not keep the owner out, and the right password gets in.
    for (int wait = 1; wait <= 4; ++wait) {
        // Offsets of 31, 62, 93 and 124 seconds, each step one second longer than the wait of 30.
        // If the five earlier failures still counted, the next wrong password would bring 429
        // instead of 401.
        backoffice.server().setClockOffset(std::chrono::seconds(31 * wait));
        EXPECT_EQ(api.login(demo::kCashier, "nope").status, 401) << wait;
    }
    // Four wrong passwords since the wait ended, one short of five even when taken together, so
    // the account is open.
    EXPECT_EQ(api.login(demo::kCashier, right).status, 200);
    // A success starts the count again.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(api.login(demo::kCashier, "nope").status, 401);
    // Four more failures after the success. Added to the four before it they would make eight, so
    // this passes only because the success cleared the count.
    EXPECT_EQ(api.login(demo::kCashier, right).status, 200);
    // Five failures in a row after a wait make the account wait again.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(api.login(demo::kCashier, "nope").status, 401);
    EXPECT_EQ(api.login(demo::kCashier, right).status, 429);
    // The clock stood at 124 seconds when the second wait began, so it ends at about 154; 186 is
    // well past that.
    backoffice.server().setClockOffset(std::chrono::seconds(31 * 6));
    EXPECT_EQ(api.login(demo::kCashier, right).status, 200);
}
