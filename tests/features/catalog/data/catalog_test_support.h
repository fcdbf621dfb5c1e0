#pragma once
// Shared arrangements of the catalogue and settings tests: a signed-in user without the sign-in
// service, an ApiClient signed in against the stand-in server, and extra server products.
#include "core/api/api_client.h"
#include "core/auth/token_storage.h"
#include "features/auth/data/auth_repository.h"
#include "support/backoffice_fixture.h"
#include "support/in_memory_secure_store.h"
#include "support/run_task.h"

#include <QJsonObject>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace catalogtest {

// The signed-in user's organisation is all the catalogue asks of the sign-in service.
class FakeAuth : public AuthRepository {
public:
    void signIn(std::optional<QString> organizationId) {
        User u;
        u.id = QStringLiteral("u1");
        u.organizationId = std::move(organizationId);
        m_currentUser = u;
    }
};

struct SignedInApi {
    std::shared_ptr<testsupport::InMemorySecureStore> store = std::make_shared<testsupport::InMemorySecureStore>();
    std::shared_ptr<TokenStorage> tokens;
    std::shared_ptr<ApiClient> api;
};

// Signs the demo user in through the server's own sign-in call and keeps its tokens.
inline SignedInApi signIn(testsupport::BackofficeServer &backoffice,
                          const char *email = testsupport::demo::kAdmin) {
    SignedInApi out;
    out.tokens = std::make_shared<TokenStorage>(out.store);
    HttpClientOptions options = defaultApiClientOptions();
    options.baseUrl = QString::fromStdString(backoffice.baseUrl());
    out.api = std::make_shared<ApiClient>(out.tokens, options);
    const QJsonObject body{{"email", QString::fromUtf8(email)},
                           {"password", QString::fromStdString(backoffice.password(email))}};
    const ApiResponse answer = testsupport::runTask(out.api->post(QStringLiteral("/account/login"), body));
    const QString bearer = answer.header("Authorization").value_or(QString());
    if (!bearer.startsWith(QLatin1String("Bearer "))) throw std::runtime_error("sign-in gave no token");
    testsupport::runTask(out.tokens->saveTokens(bearer.mid(7), answer.header("RefreshToken")));
    return out;
}

// Runs `sql` on the server's database (a change the back office makes behind the till's back);
// throws with SQLite's message when it fails.
inline void runServerSql(const std::string &dbPath, const std::string &sql) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open server db");
    }
    sqlite3_busy_timeout(db, 10000);
    char *error = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "sqlite error";
    sqlite3_free(error);
    sqlite3_close(db);
    if (result != SQLITE_OK) throw std::runtime_error(message);
}

// Adds products to organisation `organizationId` on the server until it holds `total`.
inline void fillServerProducts(const std::string &dbPath, int organizationId, int total) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open server db");
    sqlite3_busy_timeout(db, 10000);
    auto exec = [db](const std::string &sql) {
        char *error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "sqlite error";
            sqlite3_free(error);
            throw std::runtime_error(message);
        }
    };
    sqlite3_stmt *count = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM products WHERE organization_id = ?", -1, &count, nullptr);
    sqlite3_bind_int(count, 1, organizationId);
    sqlite3_step(count);
    const int existing = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    exec("BEGIN");
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO products (organization_id, name, sku, barcode, price, cost, created_at, updated_at) "
                       "VALUES (?, ?, ?, ?, 10.5, 7.25, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
                       -1, &insert, nullptr);
    for (int i = existing; i < total; ++i) {
        const std::string name = "Artículo de prueba " + std::to_string(100000 + i);
        const std::string sku = "SKU-" + std::to_string(i);
        const std::string barcode = "77" + std::to_string(1000000000 + i);
        sqlite3_bind_int(insert, 1, organizationId);
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, sku.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, barcode.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
    sqlite3_close(db);
}

}  // namespace catalogtest
