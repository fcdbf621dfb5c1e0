/*
 * Sends requests from a real ApiClient to an HTTP server on the loopback address and checks both
 * ends: what reached the server, and the value or exception the caller got back. A typical test
 * installs a handler first, runs a client coroutine to its end with runTask, then reads
 * server.lastRequest(). Tests that need other limits or another address build a second client with
 * makeClient, which shares the fixture's token storage. Test locals die before TearDown stops the
 * server, so whatever a handler needs is captured by value or through a shared pointer.
 */
#include "core/api/api_client_fixture.h"
#include "core/api/api_endpoints.h"
#include "core/api/expect_throws.h"
#include "core/api/idempotency_interceptor.h"

#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <atomic>
#include <thread>

using testsupport::runTask;
using Req = httplib::Request;
using Res = httplib::Response;

namespace {

// The body goes out exactly as given, so callers can send broken JSON or a leading byte-order mark
// under a JSON content type. The charset parameter means the client has to recognise JSON from a
// type that carries parameters.
void answerJson(Res &res, int status, const std::string &body) {
    res.status = status;
    res.set_content(body, "application/json; charset=utf-8");
}

}  // namespace

using ApiClientTest = ApiClientFixture;

TEST_F(ApiClientTest, SendsDefaultHeadersTokenBaseAddressAndQuery) {
    server.setHandler([](const Req &, Res &res) { answerJson(res, 200, R"({"result":{"ok":true}})"); });
    storeTokens("tok-1");
    // The target checked below fixes the encoding: pairs keep this order, a list repeats its key
    // (ids=3&ids=4), and a bool is written as a word. The space becomes %20 rather than a plus
    // sign, and the ampersand inside the value becomes %26 so it cannot start a new pair.
    QueryParams query{{"page", 1}, {"perPage", 300}, {"sortOrder", "asc"}, {"ids", QVariantList{3, 4}},
                      {"q", "a b&c"}, {"flag", true}};
    const ApiResponse response = runTask(client->get("/product", query));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.data.toObject().value("result").toObject().value("ok").toBool(), true);

    const auto sent = server.lastRequest();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/api/product?page=1&perPage=300&sortOrder=asc&ids=3&ids=4&q=a%20b%26c&flag=true");
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(sent.header("accept"), "application/json");

    // The tokens are removed behind the back of a client that has already sent one. Its next
    // request must go without Authorization, so a token remembered from the first call would fail
    // here.
    store->values.clear();
    const QJsonObject body{{"name", "Café"}, {"price", 12.5}};
    runTask(client->post("/payment-method", body));
    const auto posted = server.lastRequest();
    EXPECT_FALSE(posted.hasHeader("Authorization"));
    EXPECT_EQ(posted.header("Content-Type"), "application/json");
    // Both sides are compared as parsed objects, so key order and spacing in the sent text do not
    // matter.
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(posted.body)).object(), body);

    runTask(client->put("/sale-order", QJsonObject{{"a", 1}}, {{"id", "s/1"}}));
    EXPECT_EQ(server.lastRequest().method, "PUT");
    EXPECT_EQ(server.lastRequest().target, "/api/sale-order?id=s%2F1");
    runTask(client->del("/cash-outflow", {{"id", "c1"}}));
    EXPECT_EQ(server.lastRequest().method, "DELETE");
    EXPECT_EQ(server.lastRequest().target, "/api/cash-outflow?id=c1");
}

TEST_F(ApiClientTest, EncodedIdentifierStaysOneSegmentOnTheWire) {
    server.setHandler([](const Req &, Res &res) { answerJson(res, 200, "{}"); });
    // The identifier holds the three characters that would end a path segment or the path itself.
    // Each must arrive escaped once: %2F, %3F and %23, not %252F as a second encoding would give.
    runTask(client->get(ApiEndpoints::shiftById("a/b?c#d")));
    EXPECT_EQ(server.lastRequest().target, "/api/shift/a%2Fb%3Fc%23d");
}

TEST_F(ApiClientTest, IdempotencyKeyOnlyOnScopedMutations) {
    server.setHandler([](const Req &, Res &res) { answerJson(res, 200, "{}"); });
    // A literal key, so a change in how scope, method and path are combined fails here even if
    // computeKey and the client still agree with each other.
    const std::string expected = "84ef1e789927b5784dab6b468a982b23ed91da05a7a39c56991635af07a3d2f2";
    EXPECT_EQ(IdempotencyInterceptor::computeKey("loc-1", "post", "/shift/open").toStdString(), expected);

    // Inside the scope, after awaits of several kinds, the key is the same.
    auto action = [this](RequestContext ctx) -> QCoro::Task<> {
        co_await tokens->getAccessToken();
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(1);
        co_await timer;
        // The paths and the body are named locals, so they live in the coroutine frame across
        // every suspension of the two calls that use them.
        const QString activePath = QStringLiteral("/shift/active");
        const QString openPath = QStringLiteral("/shift/open");
        const QJsonObject body{{"locationId", "loc-1"}};
        // The GET runs in the same scope as the POST, so its missing key below comes from the
        // method or path and not from a lost context.
        co_await client->get(activePath, {}, RequestOptions::withContext(ctx));
        co_await client->post(openPath, body, RequestOptions::withContext(ctx));
    };
    // The blanks around the scope must be trimmed: the expected key was computed from "loc-1".
    runTask(IdempotencyInterceptor::runWithScope("  loc-1 ", action));
    auto sent = server.requests();
    // Fatal on failure, because the next lines index both requests.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[0].hasHeader("Idempotency-Key"));
    EXPECT_EQ(sent[1].header("Idempotency-Key"), expected);

    struct Case {
        const char *name;
        QString scope;
        QByteArray callerKey;
        std::string expectedKey;  // empty: no header
    };
    // A scope of three blanks counts as no scope. A caller's key wins over the computed one only
    // when it has visible text: "mine" is kept, a single space is replaced.
    const Case cases[] = {
        {"outside any scope", QString(), QByteArray(), ""},
        {"blank scope", QStringLiteral("   "), QByteArray(), ""},
        {"caller key kept", QStringLiteral("loc-1"), "mine", "mine"},
        {"blank caller key replaced", QStringLiteral("loc-1"), " ", expected},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto options = RequestOptions::withContext(RequestContext::scoped(c.scope));
        // A null callerKey adds no header at all, while the one-space key is not null and does go
        // into the options as a blank header.
        if (!c.callerKey.isNull()) options.headers.append({"Idempotency-Key", c.callerKey});
        runTask(client->post("/shift/open", QJsonObject{}, options));
        const auto last = server.lastRequest();
        if (c.expectedKey.empty()) EXPECT_FALSE(last.hasHeader("Idempotency-Key"));
        else EXPECT_EQ(last.header("Idempotency-Key"), c.expectedKey);
    }
    auto scopedDelete = RequestOptions::withContext(RequestContext::scoped("loc-1"));
    runTask(client->del("/cash-outflow", {{"id", "1"}}, scopedDelete));
    // The expected key is built from the bare path, so the id in the query string takes no part in
    // it.
    EXPECT_EQ(server.lastRequest().header("Idempotency-Key"),
              IdempotencyInterceptor::computeKey("loc-1", "DELETE", "/cash-outflow").toStdString());
}

TEST_F(ApiClientTest, HttpFailuresOverTheWire) {
    server.setHandler([](const Req &req, Res &res) {
        if (req.path == "/api/validation") {
            answerJson(res, 422, R"({"message":"x","errors":{"email":["Formato inválido"]}})");
        } else if (req.path == "/api/proxy") {
            res.status = 502;
            res.set_content("<html><body>Bad gateway</body></html>", "text/html");
        } else if (req.path == "/api/broken-ok") {
            answerJson(res, 200, R"({"a": )");
        } else if (req.path == "/api/broken-bad") {
            answerJson(res, 400, R"(no es json)");
        } else {
            res.status = 404;
        }
    });
    const auto validation = catchAs<ApiException>([&] { runTask(client->post("/validation", QJsonObject{})); });
    ASSERT_TRUE(validation);
    // The field error replaces the top-level message "x", prefixed with the name of its field.
    EXPECT_EQ(validation->message(), "email: Formato inválido");
    EXPECT_EQ(validation->statusCode(), 422);
    ASSERT_TRUE(validation->data());
    EXPECT_TRUE(validation->data()->isObject());

    const auto proxy = catchAs<ServerException>([&] { runTask(client->get("/proxy")); });
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->message(), "Error del servidor");
    // The 502 on the wire is reported as 500, and the proxy's HTML does not reach the message.
    EXPECT_EQ(proxy->statusCode(), 500);

    // A malformed JSON body with a JSON content type is a clear failure, never a crash.
    const auto brokenOk = catchAs<ApiException>([&] { runTask(client->get("/broken-ok")); });
    ASSERT_TRUE(brokenOk);
    EXPECT_TRUE(brokenOk->message().contains("no válida"));
    // With an error status, unreadable JSON is not reported as a parse failure: the raw text
    // becomes the message and the status stays 400.
    const auto brokenBad = catchAs<ApiException>([&] { runTask(client->get("/broken-bad")); });
    ASSERT_TRUE(brokenBad);
    EXPECT_EQ(brokenBad->message(), "no es json");
    EXPECT_EQ(brokenBad->statusCode(), 400);

    EXPECT_TRUE(catchAs<NotFoundException>([&] { runTask(client->get("/missing")); }));
}

// Some servers start JSON with a UTF-8 byte-order mark; the answer still reads, and so does the
// message of a rejected sign-in.
TEST_F(ApiClientTest, JsonAfterAByteOrderMarkIsRead) {
    server.setHandler([](const Req &req, Res &res) {
        if (req.path == "/api/account/login") {
            // A hex escape runs on for as long as hex digits follow. It ends here because a brace
            // is not one; text starting with a digit or a letter from a to f would be swallowed
            // into the last byte.
            answerJson(res, 401, "\xEF\xBB\xBF{\"message\":\"Correo o contraseña incorrectos.\"}");
        } else {
            answerJson(res, 200, "\xEF\xBB\xBF[{\"id\":1,\"code\":\"CUP\"}]");
        }
    });
    const auto currencies = runTask(client->get("/currency"));
    ASSERT_TRUE(currencies.data.isArray());
    EXPECT_EQ(currencies.data.toArray().at(0).toObject().value("code").toString(), "CUP");

    const auto e = catchAs<UnauthorizedException>(
        [&] { runTask(client->post("/account/login", QJsonObject{{"email", "a@b.c"}, {"password", "x"}})); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), "Correo o contraseña incorrectos.");
}

// API answers are read up to a cap; a bigger one fails with a clear message, with or without a
// declared length.
TEST_F(ApiClientTest, OversizedAnswersAreRefused) {
    // With the brackets and quotes these are 1004 and 5004 bytes, on either side of the 4096-byte
    // cap set below.
    const std::string fits = "[\"" + std::string(1000, 'x') + "\"]";
    const std::string tooBig = "[\"" + std::string(5000, 'x') + "\"]";
    server.setHandler([fits, tooBig](const Req &req, Res &res) {
        if (req.path == "/api/fits") {
            answerJson(res, 200, fits);
        } else if (req.path == "/api/declared") {
            answerJson(res, 200, tooBig);
        } else {
            res.status = 200;
            // A chunked answer has no Content-Length, so the client can notice the excess only by
            // counting the bytes as they arrive.
            res.set_chunked_content_provider("application/json", [tooBig](size_t, httplib::DataSink &sink) {
                sink.write(tooBig.data(), tooBig.size());
                sink.done();
                return true;
            });
        }
    });
    HttpClientOptions capped;
    capped.maxResponseBytes = 4096;
    auto small = makeClient(capped);
    EXPECT_EQ(runTask(small->get("/fits")).data.toArray().at(0).toString().size(), 1000);
    for (const char *path : {"/declared", "/chunked"}) {
        const auto e = catchAs<ApiException>([&] { runTask(small->get(QString::fromLatin1(path))); });
        ASSERT_TRUE(e) << path;
        EXPECT_EQ(e->message(), "La respuesta del servidor es demasiado grande (más de 4096 bytes).") << path;
    }
    // The default cap is 64 MiB, or 67108864 bytes; the tests above lower it to keep their bodies
    // small.
    EXPECT_EQ(HttpClientOptions{}.maxResponseBytes, 64 * 1024 * 1024);
}

TEST_F(ApiClientTest, TransportFailures) {
    // Refused connection: a port that was just closed.
    int closedPort = 0;
    {
        testsupport::ScriptedServer gone;
        // The port has to be read while the server exists; leaving the block destroys the server
        // and frees the port.
        closedPort = gone.port();
    }
    HttpClientOptions refused;
    // makeClient fills in the fixture server's address only when baseUrl is empty, so this one is
    // kept.
    refused.baseUrl = QStringLiteral("http://127.0.0.1:%1/api").arg(closedPort);
    auto offline = makeClient(refused);
    const auto network = catchAs<NetworkException>([&] { runTask(offline->get("/app/version")); });
    ASSERT_TRUE(network);
    EXPECT_EQ(network->message(), "No se pudo conectar con el servidor");

    // A server that never answers: the receive limit of the request applies.
    server.setHandler([this](const Req &, Res &res) {
        // The handler stays blocked through both the timeout and the cancellation below, until
        // release() at the end of the test lets it return.
        server.holdUntilReleased();
        res.status = 200;
    });
    RequestOptions quick;
    quick.receiveTimeout = std::chrono::milliseconds(200);
    const auto timeout = catchAs<TimeoutException>([&] { runTask(client->get("/shift/active", {}, quick)); });
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->message(), "Tiempo de espera agotado");

    // A cancelled request ends at once with the generic transport message.
    auto token = CancellationToken::create();
    RequestOptions cancellable;
    cancellable.context.cancellation = token;
    // The cancel is queued before the request starts and fires while runTask is waiting for it.
    // The short receive limit is not set on this request, so the cancel is what ends it.
    QTimer::singleShot(50, [token] { token->cancel(); });
    const auto cancelled = catchAs<ApiException>([&] { runTask(client->get("/shift/active", {}, cancellable)); });
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->message(), "Error de red desconocido");
    server.release();
}

// A server that sends its answer a byte at a time, each well inside the receive limit: the
// request still ends, at its total limit.
TEST_F(ApiClientTest, AnAnswerThatTricklesEndsAtTheTotalLimit) {
    // Shared with the handler because the server may still be producing the body after the client
    // gives up. It is atomic since the test and the server use it from different threads, and it
    // is set before the assertions so that a failed one still ends the stream.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    server.setHandler([stop](const Req &, Res &res) {
        res.status = 200;
        // Not a type the server compresses: compression would hold the bytes back.
        res.set_chunked_content_provider("application/octet-stream", [stop](size_t, httplib::DataSink &sink) {
            if (stop->load()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return sink.write(" ", 1);
        });
    });
    RequestOptions trickle;
    trickle.receiveTimeout = std::chrono::minutes(10);  // beyond the test's own deadline
    // At one byte every 20 ms about 15 bytes arrive before this limit. Each byte would restart a
    // receive limit, so only a limit on the whole request can end it.
    trickle.totalTimeout = std::chrono::milliseconds(300);
    const auto timeout = catchAs<TimeoutException>([&] { runTask(client->get("/inventory", {}, trickle)); });
    *stop = true;
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->message(), "Tiempo de espera agotado");
}

// The server sends its headers and part of the body, then closes: whatever the timing of the close,
// the caller sees a lost answer (so a write stays queued), never a cut body taken as the answer.
TEST_F(ApiClientTest, AnAnswerCutShortIsALostAnswer) {
    const std::string part = R"({"id":7,)";
    server.setHandler([part](const Req &, Res &res) {
        res.status = 201;
        // Declares 48 bytes but writes only the 8 of the part. The next call has offset 8 and
        // returns false, which makes the server drop the connection with 40 bytes still owed.
        res.set_content_provider(part.size() + 40, "application/json", [part](size_t offset, size_t, httplib::DataSink &sink) {
            if (offset == 0) sink.write(part.data(), part.size());
            return offset == 0;
        });
    });
    // Repeated because the close can reach the client at different moments, and each of them must
    // give the same exception type.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const auto cutGet = catchAs<NetworkException>([&] { runTask(client->get("/shift/active")); });
        EXPECT_TRUE(cutGet);
        const auto cutPost = catchAs<NetworkException>([&] { runTask(client->post("/shift/open", QJsonObject{{"a", 1}})); });
        EXPECT_TRUE(cutPost);
    }
}

TEST_F(ApiClientTest, PlainHttpOnlyForLoopback) {
    HttpClientOptions remote;
    remote.baseUrl = QStringLiteral("http://shop.example.invalid/api");
    auto insecure = makeClient(remote);
    // A name under .invalid never resolves, so a client that tried to connect would fail with a
    // connection message. The word HTTPS shows that the address itself was refused.
    const auto e = catchAs<ApiException>([&] { runTask(insecure->get("/app/version")); });
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->message().contains("HTTPS"));
}

TEST_F(ApiClientTest, RedirectsStayOnTheSameOrigin) {
    // Same host but another port, which already makes it a different origin.
    testsupport::ScriptedServer elsewhere([](const Req &, Res &res) { res.status = 200; });
    const std::string foreign = "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/steal";
    server.setHandler([foreign](const Req &req, Res &res) {
        if (req.path == "/api/moved") {
            res.status = 302;
            res.set_header("Location", "/api/here");
        } else if (req.path == "/api/away") {
            res.status = 302;
            res.set_header("Location", foreign);
        } else {
            answerJson(res, 200, R"({"here":true})");
        }
    });
    storeTokens("secret");
    const auto moved = runTask(client->get("/moved"));
    EXPECT_TRUE(moved.data.toObject().value("here").toBool());
    // The last request is the second hop, so the token is still sent after a redirect within the
    // origin.
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer secret");

    EXPECT_THROW(runTask(client->get("/away")), ApiException);
    // No request at all may arrive, so leaving out the token while still following the redirect
    // would not pass.
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

TEST_F(ApiClientTest, BytesResponse) {
    // The explicit length is needed because the data contains a zero byte; without it the string
    // would stop after the first four characters.
    const std::string pdf("%PDF\x00\x01\xff", 7);
    server.setHandler([pdf](const Req &, Res &res) {
        res.status = 200;
        res.set_content(pdf, "application/pdf");
    });
    RequestOptions bytes;
    bytes.responseAsBytes = true;
    const auto response = runTask(client->post("/daily-summary/export/pdf", QJsonObject{{"id", QJsonValue()}}, bytes));
    EXPECT_EQ(response.bytes, QByteArray::fromStdString(pdf));
    // In bytes mode the body is not parsed, even partly, and data stays undefined rather than
    // null.
    EXPECT_TRUE(response.data.isUndefined());
    // The lookup ignores case: the server sent the name as Content-Type.
    EXPECT_EQ(response.header("CONTENT-TYPE"), "application/pdf");
}
