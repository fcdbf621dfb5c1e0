// Requests run through Server::handle, without a connection: the same routing, checks and answers
// as over HTTP (the HTTP listener is a thin adapter over it).
#include "support/backoffice_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;
using testsupport::BackofficeTest;
using ServerHandle = BackofficeTest;

// Returns the first match, comparing names exactly as written, unlike the server's reading of
// request headers; a missing header gives an empty string.
std::string headerOf(const backoffice::Server::Response &answer, const std::string &name) {
    for (const auto &[key, value] : answer.headers)
        if (key == name) return value;
    return {};
}

TEST_F(ServerHandle, SignsInAndAnswersLikeTheHttpListener) {
    auto &server = backoffice.server();
    const std::string email = "admin@demo.test";
    // Header names in any letter case, as HTTP allows.
    const auto login = server.handle("POST", "/api/account/login", {{"content-type", "application/json"}},
                                     json{{"email", email}, {"password", backoffice.password(email)}}.dump());
    ASSERT_EQ(login.status, 200) << login.body;
    const std::string bearer = headerOf(login, "Authorization");
    // rfind from position 0 can match only at the start, so this is a prefix test. The whole
    // value, prefix included, is sent back as the Authorization header of later requests.
    ASSERT_EQ(bearer.rfind("Bearer ", 0), 0u);
    EXPECT_EQ(headerOf(login, "Content-Type"), "application/json; charset=utf-8");

    const auto role = server.handle("GET", "/api/role/my-role", {{"AUTHORIZATION", bearer}}, "");
    EXPECT_EQ(role.status, 200) << role.body;
    const auto page = server.handle("GET", "/api/product?page=2&perPage=1", {{"Authorization", bearer}}, "");
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(json::parse(page.body)["result"]["page"], 2);

    struct Case {
        const char *method;
        const char *target;
        bool signedIn;
        int status;
    };
    // /apix shares its first letters with /api but is another path, and %zz is not a valid percent
    // escape; both end as 404. A known path with the wrong method gives 405, and a missing token
    // 401.
    for (const Case &c : {Case{"GET", "/apix/product", true, 404}, Case{"GET", "/api/product/%zz", true, 404},
                          Case{"DELETE", "/api/product", true, 405}, Case{"GET", "/api/product", false, 401},
                          Case{"POST", "/api/sale-order", true, 400}}) {
        backoffice::Server::Headers headers;
        if (c.signedIn) headers.emplace_back("Authorization", bearer);
        // Each case gets the same cut-off JSON, but only the sale order is expected to fail
        // because of it.
        const auto answer = server.handle(c.method, c.target, headers, "{\"locationId\":");
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << ": " << answer.body;
        // The status must also be repeated in the body; the default 0 matches none of the expected
        // values.
        EXPECT_EQ(json::parse(answer.body, nullptr, false).value("statusCode", 0), c.status) << c.target;
    }
}

TEST_F(ServerHandle, ADroppedAnswerIsFlaggedAfterItsEffectsAreCommitted) {
    auto &server = backoffice.server();
    const std::string email = "admin@demo.test";
    const auto login = server.handle("POST", "/api/account/login", {},
                                     json{{"email", email}, {"password", backoffice.password(email)}}.dump());
    const backoffice::Server::Headers auth{{"Authorization", headerOf(login, "Authorization")}};
    backoffice::Fault drop;
    drop.method = "POST";
    // Fault paths are written without the /api prefix that handle expects in its target.
    drop.path = "/shift/open";
    drop.dropConnection = true;
    server.addFault(drop);

    const auto opened = server.handle("POST", "/api/shift/open", auth, json{{"locationId", 1}, {"openingCash", 0.0}}.dump());
    // There is no connection to cut here, so the drop comes back as a flag on the answer.
    EXPECT_TRUE(opened.dropConnection);
    const auto active = server.handle("GET", "/api/shift/active?locationId=1", auth, "");
    ASSERT_EQ(active.status, 200) << active.body;
    // The fault names only POST /shift/open, so this read is untouched and shows that the shift
    // was opened although its answer counts as lost.
    EXPECT_FALSE(json::parse(active.body)["result"].is_null());
}

}  // namespace
