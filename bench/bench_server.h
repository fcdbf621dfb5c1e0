#pragma once
// The stand-in back-office server in the benchmark's own process (demo data, loopback) and an API
// client signed in as its administrator.
#include "bench_support.h"
#include "core/api/api_client.h"
#include "core/auth/token_storage.h"
#include "server.h"

#include <QDir>
#include <QJsonObject>

#include <memory>
#include <string>

namespace benchsupport {

struct SignedInServer {
    backoffice::Server server;
    std::string databasePath;
    std::shared_ptr<TokenStorage> tokens;
    std::shared_ptr<ApiClient> api;
};

// Starts the server on a database inside `folder` and signs in as "admin@demo.test".
inline void startSignedIn(SignedInServer &s, const QString &folder) {
    ensureApp();
    backoffice::Options options;
    options.seed = "demo";
    options.pbkdf2Iterations = 1000;
    s.databasePath = QDir(folder).filePath(QStringLiteral("backoffice.sqlite")).toStdString();
    s.server.start(s.databasePath, 0, options);
    s.tokens = std::make_shared<TokenStorage>(std::make_shared<MemorySecureStore>());
    HttpClientOptions httpOptions = defaultApiClientOptions();
    httpOptions.baseUrl = QString::fromStdString(s.server.baseUrl());
    s.api = std::make_shared<ApiClient>(s.tokens, httpOptions);
    // Built outside the coroutine: GCC 12 rejects a braced QJsonObject inside a co_await.
    const QJsonObject body{{"email", QStringLiteral("admin@demo.test")},
                           {"password", QString::fromStdString(s.server.demoPassword("admin@demo.test"))}};
    auto login = [api = s.api, tokens = s.tokens, body]() -> QCoro::Task<> {
        const ApiResponse answer = co_await api->post(QStringLiteral("/account/login"), body);
        co_await tokens->saveTokens(answer.header("Authorization").value_or(QString()).mid(7));
    };
    wait(login());
}

}  // namespace benchsupport
