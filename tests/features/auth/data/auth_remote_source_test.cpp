/*
 * Runs AuthRemoteSource against a scripted HTTP server, so real requests and answers pass through
 * the ApiClient while the tokens sit in an in-memory store. One test walks a table of login
 * answers and checks either the parsed LoginResponse together with the request that was sent, or
 * the text of the AuthFormatException. The other checks that logout does not throw when the server
 * answers with an error or is gone. The server has to exist before the client, because the
 * client's base URL is taken from it.
 */
#include "features/auth/data/auth_remote_source.h"

#include "core/api/api_client.h"
#include "core/auth/token_storage.h"
#include "support/in_memory_secure_store.h"
#include "support/run_task.h"
#include "support/scripted_server.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// One login answer and the outcome expected from it. On rows with an error, userData has no
// effect, since the loop moves on before comparing it.
struct SignInAnswer {
    const char *name;
    const char *authorization;  // nullptr: no header
    const char *body;
    const char *error;          // nullptr: the sign-in succeeds; else the start of what()
    bool userData;
};

}  // namespace

TEST(AuthRemoteSource, SignInAnswerShapes) {
    const SignInAnswer cases[] = {
        {"full", "Bearer abc.def.ghi", R"({"result":{"id":"7","email":"ana@tienda.cu"}})", nullptr, true},
        {"no result", "Bearer abc.def.ghi", R"({"message":"ok"})", nullptr, false},
        {"null result", "Bearer abc.def.ghi", R"({"result":null})", nullptr, false},
        {"no header", nullptr, R"({"result":{"id":"7"}})", "FormatException: No se recibió token en los headers",
         false},
        {"bearer without token", "Bearer ", R"({"result":{"id":"7"}})",
         "FormatException: No se recibió token en los headers", false},
        {"text result", "Bearer abc.def.ghi", R"({"result":"hola"})",
         "FormatException: La respuesta de inicio de sesión trae \"result\" de tipo string", false},
        {"list result", "Bearer abc.def.ghi", R"({"result":[1,2]})",
         "FormatException: La respuesta de inicio de sesión trae \"result\" de tipo array", false},
    };
    for (const SignInAnswer &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScriptedServer server([c](const httplib::Request &, httplib::Response &res) {
            if (c.authorization) res.set_header("Authorization", c.authorization);
            // The refresh token is sent on failing rows too, so a missing access token is an error
            // even when this header is present.
            res.set_header("RefreshToken", "rt-1");
            res.set_content(c.body, "application/json");
        });
        auto tokens = std::make_shared<TokenStorage>(std::make_shared<testsupport::InMemorySecureStore>());
        HttpClientOptions options = defaultApiClientOptions();
        options.baseUrl = server.baseUrl();
        AuthRemoteSource remote(std::make_shared<ApiClient>(tokens, options));

        if (c.error) {
            try {
                runTask(remote.login("ana@tienda.cu", "clave"));
                ADD_FAILURE() << "se esperaba un error";
            } catch (const AuthFormatException &e) {
                // The messages contain accented letters, so both sides are decoded as UTF-8 before
                // they are compared.
                EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QString::fromUtf8(c.error))) << e.what();
            }
            continue;
        }
        const LoginResponse answer = runTask(remote.login("ana@tienda.cu", "clave"));
        // The header carried "Bearer abc.def.ghi"; the expected value shows that the scheme and
        // its space are removed.
        EXPECT_EQ(answer.accessToken, "abc.def.ghi");
        EXPECT_EQ(answer.refreshToken.value_or(QString()), "rt-1");
        EXPECT_EQ(answer.userData.has_value(), c.userData);

        const auto sent = server.lastRequest();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.path, "/api/account/login");
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(sent.body)).object();
        EXPECT_EQ(body.value("email").toString(), "ana@tienda.cu");
        EXPECT_EQ(body.value("password").toString(), "clave");
    }
}

TEST(AuthRemoteSource, SignOutNeverFails) {
    testsupport::ScriptedServer server([](const httplib::Request &, httplib::Response &res) { res.status = 500; });
    auto tokens = std::make_shared<TokenStorage>(std::make_shared<testsupport::InMemorySecureStore>());
    HttpClientOptions options = defaultApiClientOptions();
    options.baseUrl = server.baseUrl();
    AuthRemoteSource remote(std::make_shared<ApiClient>(tokens, options));
    EXPECT_NO_THROW(runTask(remote.logout()));
    // With the server stopped no status comes back at all, so the second logout covers a failed
    // connection where the first covered a 500.
    server.stop();
    EXPECT_NO_THROW(runTask(remote.logout()));
}
