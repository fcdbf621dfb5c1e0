#pragma once
#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/auth/token_storage.h"
#include "support/in_memory_secure_store.h"
#include "support/run_task.h"
#include "support/scripted_server.h"

#include <gtest/gtest.h>

// An ApiClient talking to a scripted loopback server, over an in-memory secure store.
class ApiClientFixture : public ::testing::Test {
protected:
    void SetUp() override { client = makeClient(); }
    // Handlers may capture the derived fixture; a request still arriving (a retry the test no
    // longer waits for) must find it alive, so the server stops before any member is destroyed.
    void TearDown() override { server.stop(); }

    std::unique_ptr<ApiClient> makeClient(HttpClientOptions options = {}) {
        if (options.baseUrl.isEmpty()) options.baseUrl = server.baseUrl();
        auto made = std::make_unique<ApiClient>(tokens, options);
        made->setOnSessionExpired([this] { ++expiries; });
        return made;
    }

    void storeTokens(const QString &access, std::optional<QString> refresh = std::nullopt) {
        store->values.insert("access_token", access);
        if (refresh) store->values.insert("refresh_token", *refresh);
    }

    testsupport::ScriptedServer server;
    std::shared_ptr<testsupport::InMemorySecureStore> store = std::make_shared<testsupport::InMemorySecureStore>();
    std::shared_ptr<TokenStorage> tokens = std::make_shared<TokenStorage>(store);
    std::unique_ptr<ApiClient> client;
    int expiries = 0;
};
