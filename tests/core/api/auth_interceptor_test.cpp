/*
 * Runs an API client against a local HTTP server and checks what a rejected request leads to: a
 * token refresh, a second send, or the end of the session. A test usually stores tokens, scripts
 * the server's refresh answer, sends a request, and then compares the recorded requests, the
 * stored tokens and the expiry count. Handlers run on the server's threads while the test thread
 * changes the script, so the state they share is locked or atomic. Where the order of events
 * matters, a gate parks a handler until the test has done its part. The last test swaps the
 * scripted server for a back-office one with a movable clock and injected faults.
 */
#include "core/api/api_client_fixture.h"
#include "core/api/expect_throws.h"
#include "core/api/idempotency_interceptor.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "support/backoffice_fixture.h"
#include "support/wait_until.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

using testsupport::runTask;
using Req = httplib::Request;
using Res = httplib::Response;

namespace {

// Holds server handlers until the test opens it (each hold is counted).
class HandlerGate {
public:
    // The count goes up under the lock before the wait gives the lock back, so a test that reads a
    // count of 1 knows a handler has arrived and cannot pass until the gate opens. After that, a
    // later call is still counted but returns at once, because the flag is not reset.
    void hold() {
        std::unique_lock lock(m_mutex);
        ++m_held;
        m_cv.wait(lock, [this] { return m_open; });
    }
    void open() {
        {
            // The flag changes under the mutex so that a handler between testing it and going to
            // sleep cannot miss the notification below.
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    int held() const {
        std::lock_guard lock(m_mutex);
        return m_held;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
    int m_held = 0;
};

// A template because it reads both live requests in handlers and recorded ones in assertions. A
// body that is not a JSON object, or has no such key, gives an empty string, so it can be applied
// to requests other than refreshes.
template <typename R>
std::string refreshTokenOf(const R &req) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object().value("refreshToken").toString().toStdString();
}

}  // namespace

// A server where "/api/protected" accepts only the access token "good" and the refresh endpoint
// answers as the test scripts it.
class AuthInterceptorTest : public ApiClientFixture {
protected:
    void SetUp() override {
        ApiClientFixture::SetUp();
        server.setHandler([this](const Req &req, Res &res) {
            if (req.path == "/api/account/refresh") {
                // The lock is kept while the script runs, so refresh answers are given one at a
                // time and a script may use plain counters. It also means that a script which
                // blocks keeps the mutex: until it returns, setRefreshAnswer and requests with the
                // good token wait too.
                std::lock_guard lock(mutex);
                refreshAnswer(req, res);
                return;
            }
            // The comparison is exact: a stale token and a missing header both fall through to the
            // rejection below.
            if (req.get_header_value("Authorization") == "Bearer good") {
                std::lock_guard lock(mutex);
                res.status = protectedStatusWithGoodToken;
                res.set_content(R"({"ok":true})", "application/json");
                return;
            }
            res.status = rejectionStatus;
            res.set_content(R"({"message":"Token vencido"})", "application/json");
        });
    }

    // Takes the mutex itself, so calling it with that mutex already held would deadlock.
    void setRefreshAnswer(std::function<void(const Req &, Res &)> answer) {
        std::lock_guard lock(mutex);
        refreshAnswer = std::move(answer);
    }

    // Filters the server's recorded requests in their order, so the first element is the earliest
    // refresh.
    std::vector<testsupport::RecordedRequest> refreshCalls() const {
        std::vector<testsupport::RecordedRequest> calls;
        for (const auto &r : server.requests())
            if (r.path == "/api/account/refresh") calls.push_back(r);
        return calls;
    }

    // Guards refreshAnswer and protectedStatusWithGoodToken. rejectionStatus is atomic instead,
    // because the handler reads it without taking this lock.
    std::mutex mutex;
    // By default a refresh succeeds and rotates both tokens, which travel in response headers and
    // not in the body. Tests that need only a working refresh leave this in place.
    std::function<void(const Req &, Res &)> refreshAnswer = [](const Req &, Res &res) {
        res.status = 200;
        res.set_header("authorization", "Bearer good");
        res.set_header("refreshtoken", "rt-2");
    };
    std::atomic<int> rejectionStatus{401};
    int protectedStatusWithGoodToken = 200;
};

// Three requests are expected, in this order: the rejected one, the refresh, and the repeat. The
// repeat must carry the same idempotency key and body as the first, so that a server can recognise
// both as one operation; only the bearer changes.
TEST_F(AuthInterceptorTest, RefreshesOnceAndResendsWithTheSameKey) {
    storeTokens("stale", "rt-1");
    const auto response = runTask(client->post("/protected", QJsonObject{{"a", 1}},
                                               RequestOptions::withContext(RequestContext::scoped("loc-1"))));
    EXPECT_EQ(response.data.toObject().value("ok").toBool(), true);

    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 3u);
    const auto &first = sent[0], &refresh = sent[1], &resent = sent[2];
    EXPECT_EQ(refresh.path, "/api/account/refresh");
    EXPECT_EQ(refresh.method, "POST");
    // The refresh identifies itself by the token in its body, so neither the stale bearer nor the
    // idempotency key of the waiting request may leak into it.
    EXPECT_FALSE(refresh.hasHeader("Authorization"));
    EXPECT_FALSE(refresh.hasHeader("Idempotency-Key"));
    EXPECT_EQ(refreshTokenOf(refresh), "rt-1");
    EXPECT_EQ(first.header("Authorization"), "Bearer stale");
    EXPECT_EQ(resent.header("Authorization"), "Bearer good");
    EXPECT_EQ(resent.header("Idempotency-Key"), first.header("Idempotency-Key"));
    // The key is computed from the path as the caller gave it, "/protected", although the server
    // sees "/api/protected".
    EXPECT_EQ(resent.header("Idempotency-Key"),
              IdempotencyInterceptor::computeKey("loc-1", "POST", "/protected").toStdString());
    EXPECT_EQ(resent.body, first.body);
    EXPECT_EQ(store->value("access_token"), "good");
    EXPECT_EQ(store->value("refresh_token"), "rt-2");
    EXPECT_EQ(expiries, 0);
}

TEST_F(AuthInterceptorTest, ConcurrentRejectionsShareOneRefresh) {
    // Every refresh rotates the refresh token; a refresh with a used token is rejected.
    auto current = std::make_shared<int>(0);
    setRefreshAnswer([current](const Req &req, Res &res) {
        // The counter starts at 0, so the first refresh must present "rt-0" and receives "rt-1". A
        // second refresh still carrying "rt-0" would then get 401, which is how a duplicate would
        // show itself.
        if (refreshTokenOf(req) != "rt-" + std::to_string(*current)) {
            res.status = 401;
            return;
        }
        ++*current;
        res.status = 200;
        res.set_header("authorization", "good");  // without the "Bearer " prefix is fine too
        res.set_header("refreshtoken", "rt-" + std::to_string(*current));
    });
    storeTokens("stale", "rt-0");
    // The three tasks are created before any is waited for, so that their requests can overlap.
    // Run one after another, the second and third would start with the token already refreshed and
    // prove nothing.
    auto a = client->get("/protected");
    auto b = client->get("/protected");
    auto c = client->get("/protected");
    runTask(std::move(a));
    runTask(std::move(b));
    runTask(std::move(c));
    // All three were rejected for the same token: the first refreshes, the others are sent again
    // with the token it brought.
    const auto calls = refreshCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(refreshTokenOf(calls[0]), "rt-0");
    EXPECT_EQ(store->value("refresh_token"), "rt-1");
    int resent = 0;
    // Each match adds 1 to the sum. The original attempts carried "stale" and are not counted, so
    // 3 means that each request was repeated exactly once.
    for (const auto &r : server.requests()) resent += r.path == "/api/protected" && r.header("Authorization") == "Bearer good";
    EXPECT_EQ(resent, 3);
    EXPECT_EQ(expiries, 0);
}

// The server trades the refresh token and its answer never reaches the device (the connection
// drops, or the caller gives up mid-refresh). The device must still end with the pair the
// server holds: the refresh is never cut short by a caller, and a lost answer is asked for again
// with the same token, which the server answers with the current pair.
TEST_F(AuthInterceptorTest, ARefreshTheServerCommittedIsNeverLost) {
    // These are shared pointers because the script that captures them is stored in the fixture and
    // can still be called after this function's locals are gone.
    auto lostAnswers = std::make_shared<std::atomic<int>>(0);
    auto gate = std::make_shared<HandlerGate>();
    auto holdRefresh = std::make_shared<std::atomic<bool>>(false);
    // rt-1 is traded for rt-2; rt-1 again is a race and gets the current pair.
    setRefreshAnswer([lostAnswers, gate, holdRefresh](const Req &req, Res &res) {
        if (refreshTokenOf(req) != "rt-1") {
            res.status = 401;
            return;
        }
        if (holdRefresh->load()) gate->hold();
        res.status = 200;
        res.set_header("authorization", "Bearer good");
        res.set_header("refreshtoken", "rt-2");
        // The new pair is already in the headers when the body breaks off. The counter goes from 1
        // to 0 on the first refresh, so the second one gets a complete answer; hence the two
        // refresh calls expected below.
        if (lostAnswers->load() > 0) {
            --*lostAnswers;
            // The connection closes before the answer is complete.
            res.set_content_provider(10, "application/json", [](size_t, size_t, httplib::DataSink &) { return false; });
        }
    });

    SCOPED_TRACE("answer lost");
    storeTokens("stale", "rt-1");
    *lostAnswers = 1;
    EXPECT_EQ(runTask(client->get("/protected")).data.toObject().value("ok").toBool(), true);
    EXPECT_EQ(refreshCalls().size(), 2u);
    EXPECT_EQ(store->value("access_token"), "good");
    EXPECT_EQ(store->value("refresh_token"), "rt-2");
    EXPECT_EQ(expiries, 0);

    SCOPED_TRACE("caller cancelled mid-refresh");
    // The first half left "rt-2" in the store. It must be gone before the second half starts,
    // since the wait for "rt-2" further down would otherwise succeed without a new refresh.
    store->values.clear();
    storeTokens("stale", "rt-1");
    *holdRefresh = true;
    auto cancellation = CancellationToken::create();
    auto sent = client->get("/protected", {}, RequestOptions::withContext(RequestContext::scoped({}, cancellation)));
    // Cancelling any earlier could stop the request before its refresh had reached the server,
    // which is a different case from the one tested here.
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate->held() == 1; }));
    // The cancellation comes before the gate opens, so the caller gives up while the answer is
    // still outstanding.
    cancellation->cancel();
    gate->open();
    EXPECT_ANY_THROW(runTask(std::move(sent)));
    // The caller's exception says nothing about whether the refresh has finished, so the store is
    // polled until the new pair arrives.
    ASSERT_TRUE(testsupport::waitUntil([&] { return store->value("refresh_token") == "rt-2"; }));
    EXPECT_EQ(store->value("access_token"), "good");
    EXPECT_EQ(expiries, 0);
}

// Covers the ways a 401 becomes final: there is no refresh token to use, the refresh answer brings
// no access token, the refresh itself is refused, or the new token is refused as well. The outcome
// must be the same in each row: empty store, one expiry report and the first rejection's message.
TEST_F(AuthInterceptorTest, SessionEndsOnlyWhenTheServerRejectsIt) {
    struct Case {
        const char *name;
        std::optional<QString> refreshToken;
        std::function<void(const Req &, Res &)> refreshAnswer;
        int resentStatus;
    };
    const auto noAuthorizationHeader = [](const Req &, Res &res) {
        res.status = 200;
        res.set_header("refreshtoken", "rt-9");
    };
    const auto rejected = [](const Req &, Res &res) { res.status = 403; };
    const auto fine = [](const Req &, Res &res) {
        res.status = 200;
        res.set_header("authorization", "Bearer good");
    };
    const Case cases[] = {
        {"no refresh token stored", std::nullopt, fine, 200},
        {"empty refresh token stored", QString(""), fine, 200},
        {"refresh answer without access token", QString("rt-1"), noAuthorizationHeader, 200},
        {"refresh rejected", QString("rt-1"), rejected, 200},
        {"resent request rejected with 401", QString("rt-1"), fine, 401},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        store->values.clear();
        // A third key beside the two tokens, to show that the end of a session also removes the
        // cached profile.
        store->values.insert("cached_user_profile_json", "{}");
        storeTokens("stale", c.refreshToken);
        setRefreshAnswer(c.refreshAnswer);
        {
            // The block releases the mutex before the request is sent; the server's handler needs
            // it to answer.
            std::lock_guard lock(mutex);
            protectedStatusWithGoodToken = c.resentStatus;
        }
        // The counter runs on through the rows, so each row is measured against its own starting
        // value.
        const int before = expiries;
        // In the last row the second 401 has the body {"ok":true}, without a message. Finding
        // "Token vencido" therefore shows that the error comes from the first answer and not from
        // the repeat.
        const auto e = catchAs<UnauthorizedException>([&] { runTask(client->get("/protected")); });
        ASSERT_TRUE(e);
        // The first rejection reaches the caller.
        EXPECT_EQ(e->message(), "Token vencido");
        EXPECT_TRUE(store->values.isEmpty()) << "all three keys cleared";
        // Reported once, then not again until new tokens are saved.
        EXPECT_EQ(expiries, before + 1);
        // Saving through the token storage makes expiry reportable again for the next row.
        // storeTokens does not do that, as the next test shows, so without this line the second
        // row would count no expiry.
        runTask(tokens->saveTokens("stale", QString("rt-1")));
    }
}

TEST_F(AuthInterceptorTest, ExpiryReportedOnceUntilNewTokens) {
    storeTokens("stale");
    EXPECT_THROW(runTask(client->get("/protected")), UnauthorizedException);
    storeTokens("stale");
    EXPECT_THROW(runTask(client->get("/protected")), UnauthorizedException);
    EXPECT_TRUE(store->values.isEmpty());
    EXPECT_EQ(expiries, 1);
    // A sign-in saving new tokens makes a later expiry reportable again.
    runTask(tokens->saveTokens("stale"));
    EXPECT_THROW(runTask(client->get("/protected")), UnauthorizedException);
    EXPECT_EQ(expiries, 2);
}

// The counterpart of the test above: these failures do not prove that the session is over, so the
// access token stays and no expiry is reported. Either there is no refresh token behind a 403 or
// 404, or the refresh fails with 400 or 502, or the repeat is refused for a reason other than the
// token.
TEST_F(AuthInterceptorTest, TokensKeptWhenTheRefreshCannotTell) {
    struct Case {
        const char *name;
        int protectedRejection;
        std::optional<QString> refreshToken;
        std::function<void(const Req &, Res &)> refreshAnswer;
        int resentStatus;
        // Works on the stored exception so that a row can test the dynamic type, and, where it
        // matters, the message and status too.
        std::function<bool(const std::exception_ptr &)> check;
    };
    const auto badRequest = [](const Req &, Res &res) {
        res.status = 400;
        res.set_content(R"({"message":"Token de refresco mal formado"})", "application/json");
    };
    const auto serverDown = [](const Req &, Res &res) { res.status = 502; };
    const auto fine = [](const Req &, Res &res) {
        res.status = 200;
        res.set_header("authorization", "Bearer good");
        res.set_header("refreshtoken", "rt-2");
    };
    const Case cases[] = {
        {"403 without refresh token", 403, std::nullopt, fine, 200,
         [](const std::exception_ptr &e) { return holds<ForbiddenException>(e); }},
        {"404 without refresh token", 404, std::nullopt, fine, 200,
         [](const std::exception_ptr &e) { return holds<NotFoundException>(e); }},
        {"refresh answered 400", 401, QString("rt-1"), badRequest, 200,
         [](const std::exception_ptr &e) {
             // Rethrown so that catchAs can return a typed copy. If the type is wrong, catchAs
             // records the failure and the check yields false.
             const auto api = catchAs<ApiException>([&] { std::rethrow_exception(e); });
             return api && api->message() == "Token de refresco mal formado" && api->statusCode() == 400;
         }},
        {"refresh answered 502", 401, QString("rt-1"), serverDown, 200,
         [](const std::exception_ptr &e) { return holds<ServerException>(e); }},
        {"resent request answered 403", 403, QString("rt-1"), fine, 403,
         [](const std::exception_ptr &e) { return holds<ForbiddenException>(e); }},
        {"resent request answered 404", 404, QString("rt-1"), fine, 404,
         [](const std::exception_ptr &e) { return holds<NotFoundException>(e); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        store->values.clear();
        storeTokens("stale", c.refreshToken);
        rejectionStatus = c.protectedRejection;
        setRefreshAnswer(c.refreshAnswer);
        {
            std::lock_guard lock(mutex);
            protectedStatusWithGoodToken = c.resentStatus;
        }
        const auto e = thrownBy([&] { runTask(client->get("/protected")); });
        EXPECT_TRUE(c.check(e));
        // Only presence is checked, because the value depends on the row: a successful refresh may
        // have replaced "stale" with "good".
        EXPECT_TRUE(store->value("access_token").has_value());
        EXPECT_EQ(expiries, 0);
    }
}

TEST_F(AuthInterceptorTest, RefreshThatTimesOutKeepsTokens) {
    // The refresh goes out with the client's base limit and is never answered, so it always runs
    // out; the rejected request itself has a limit no loaded machine reaches.
    HttpClientOptions quick;
    quick.receiveTimeout = std::chrono::milliseconds(200);
    client = makeClient(quick);
    setRefreshAnswer([this](const Req &, Res &res) {
        // Blocks while the fixture's mutex is held, so a second refresh cannot get its answer
        // either until the release below.
        server.holdUntilReleased();
        res.status = 200;
    });
    storeTokens("stale", "rt-1");
    RequestOptions patient;
    patient.receiveTimeout = std::chrono::minutes(2);
    // The timeout belongs to the refresh, yet it is what the caller of the original request
    // receives. With two minutes for that request against 200 ms for the refresh, the two limits
    // cannot be confused.
    const auto e = catchAs<TimeoutException>([&] {
        runTask(client->get("/protected", {}, patient));
    });
    // Released only once the caller has its exception, so no refresh answer can arrive in time to
    // spoil the timeout.
    server.release();
    // A refresh without an answer is asked for once more at once, then the request gives up.
    EXPECT_TRUE(testsupport::waitUntil([&] { return refreshCalls().size() == 2u; }));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), "Tiempo de espera agotado");
    EXPECT_EQ(store->value("access_token"), "stale");
    EXPECT_EQ(store->value("refresh_token"), "rt-1");
    EXPECT_EQ(expiries, 0);
}

// A server may renew just the access token. The missing header must not erase "rt-1", or the next
// expiry could not be refreshed.
TEST_F(AuthInterceptorTest, RefreshAnswerWithoutRefreshTokenKeepsTheOldOne) {
    storeTokens("stale", "rt-1");
    setRefreshAnswer([](const Req &, Res &res) {
        res.status = 200;
        res.set_header("authorization", "Bearer good");
    });
    runTask(client->get("/protected"));
    EXPECT_EQ(store->value("access_token"), "good");
    EXPECT_EQ(store->value("refresh_token"), "rt-1");
}

// A 404 is ambiguous: with no tokens stored it goes straight to the caller, but with a stale token
// it sets off a refresh. The repeat then carries "good" and gets 200, which is why the second call
// does not throw.
TEST_F(AuthInterceptorTest, NotFoundStartsRefreshOnlyWithAToken) {
    rejectionStatus = 404;
    EXPECT_THROW(runTask(client->get("/protected")), NotFoundException);
    EXPECT_TRUE(refreshCalls().empty());
    storeTokens("stale", "rt-1");
    runTask(client->get("/protected"));
    EXPECT_EQ(refreshCalls().size(), 1u);
}

TEST_F(AuthInterceptorTest, SignInAndRefreshPathsAreLeftAlone) {
    storeTokens("stale", "rt-1");
    // Replaces the fixture's handler, so any path answers 401. A refresh or a repeat would
    // therefore show up in the request count, which must stay at 1.
    server.setHandler([](const Req &, Res &res) {
        res.status = 401;
        res.set_content(R"({"message":"Credenciales inválidas"})", "application/json");
    });
    const auto e = catchAs<UnauthorizedException>(
        [&] { runTask(client->post("/account/login", QJsonObject{{"email", "a@b.c"}, {"password", "x"}})); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), "Credenciales inválidas");
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(store->value("access_token"), "stale");
    EXPECT_EQ(expiries, 0);
}

// The stored token is read before sending. When that read fails, nothing goes out, and the caller
// sees the same exception family as for other API errors.
TEST_F(AuthInterceptorTest, SecureStorageFailureEndsTheRequestWithAnApiException) {
    store->failReads = true;
    EXPECT_THROW(runTask(client->get("/protected")), ApiException);
    EXPECT_EQ(server.requestCount(), 0u);
}

// A request sent in A's session whose 401 arrives after A signed out and B signed in is never
// refreshed with B's refresh token nor re-sent with B's bearer: the caller gets the 401.
TEST_F(AuthInterceptorTest, RejectionAfterTheSessionChangedIsNeitherRefreshedNorResent) {
    struct Case {
        const char *name;
        bool holdTheRefresh;  // else the rejection itself is held
    };
    for (const Case c : {Case{"401 arrives after the switch", false}, Case{"refresh answers after the switch", true}}) {
        SCOPED_TRACE(c.name);
        auto gate = std::make_shared<HandlerGate>();
        server.setHandler([gate, c](const Req &req, Res &res) {
            if (req.path == "/api/account/refresh") {
                // In this round A's refresh is already on its way when the session changes. Its
                // answer, "a-2" and "rt-a-2", must then be dropped and not saved over B's tokens.
                if (c.holdTheRefresh) gate->hold();
                res.status = 200;
                res.set_header("authorization", "Bearer a-2");
                res.set_header("refreshtoken", "rt-a-2");
                return;
            }
            if (!c.holdTheRefresh) gate->hold();
            res.status = 401;
            res.set_content(R"({"message":"Token vencido"})", "application/json");
        });
        // The server keeps its record through both rounds, so each round looks only at the
        // requests added after this point.
        const size_t before = server.requestCount();
        runTask(tokens->startSession("a-1", "rt-a-1"));
        auto sent = client->post("/payment-method", QJsonObject{{"name", "Zelle de A"}});
        // The session may change only once the chosen handler is parked; before that, the request
        // might still pick up B's token.
        ASSERT_TRUE(testsupport::waitUntil([&] { return gate->held() == 1; }));

        // A signs out, B signs in.
        runTask(tokens->clearTokens());
        runTask(tokens->startSession("b-1", "rt-b-1"));
        gate->open();

        const auto e = catchAs<UnauthorizedException>([&] { runTask(std::move(sent)); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->message(), "Token vencido");
        const auto requests = server.requests();
        std::vector<testsupport::RecordedRequest> mine(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end());
        for (const auto &r : mine) {
            EXPECT_NE(r.header("Authorization"), "Bearer b-1") << r.path;
            // The payment request has no refresh token in its body and gives an empty string here,
            // so the check can run over all requests of the round.
            EXPECT_NE(refreshTokenOf(r), "rt-b-1") << r.path;
        }
        EXPECT_EQ(std::count_if(mine.begin(), mine.end(), [](const auto &r) { return r.path == "/api/payment-method"; }),
                  1);
        EXPECT_EQ(store->value("access_token"), "b-1");
        EXPECT_EQ(store->value("refresh_token"), "rt-b-1");
        EXPECT_EQ(expiries, 0);
    }
}

// The same against the back-office server: its refresh answer is dropped after it traded the
// token, and more than its race window later the session still refreshes.
TEST(AuthInterceptorBackoffice, ADroppedRefreshAnswerLeavesTheSessionAlive) {
    testsupport::BackofficeServer backoffice;
    auto store = std::make_shared<testsupport::InMemorySecureStore>();
    auto tokens = std::make_shared<TokenStorage>(store);
    HttpClientOptions options;
    options.baseUrl = QString::fromStdString(backoffice.baseUrl());
    ApiClient client(tokens, options);
    int expiries = 0;
    client.setOnSessionExpired([&] { ++expiries; });

    const auto signedIn = runTask(client.post(
        "/account/login", QJsonObject{{"email", testsupport::demo::kCashier},
                                      {"password", QString::fromStdString(backoffice.password(testsupport::demo::kCashier))}}));
    // Cuts the seven characters of "Bearer ", so "Bearer abc" becomes "abc". A missing header
    // gives an empty token.
    QString access = signedIn.header("authorization").value_or(QString()).mid(7);
    runTask(tokens->startSession(access, signedIn.header("refreshtoken")));

    // The access token runs out; the server commits the refresh and the answer is lost.
    backoffice.server().setClockOffset(std::chrono::seconds(1000));
    backoffice::Fault drop;
    drop.method = "POST";
    drop.path = "/account/refresh";
    drop.dropConnection = true;
    backoffice.server().addFault(drop);
    // Succeeds only if the lost answer is made good within this one call, since the old access
    // token is no longer accepted.
    EXPECT_NO_THROW(runTask(client.get("/role/my-role")));

    // Past the race window and the next access token's life, a refresh still works.
    backoffice.server().setClockOffset(std::chrono::seconds(1000 + 121 + 1000));
    EXPECT_NO_THROW(runTask(client.get("/role/my-role")));
    EXPECT_EQ(expiries, 0);
    EXPECT_TRUE(store->value("refresh_token").has_value());
}
