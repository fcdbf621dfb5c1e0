#pragma once
// A small HTTP client for the server's contract tests: real loopback HTTP through cpp-httplib,
// JSON bodies, and the bearer token of the last sign-in.
#include "support/backoffice_fixture.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <string>

namespace servertest {

using json = nlohmann::json;

// The defaults stand for a request that got no answer: status 0 and a null body. The accessors
// return null or empty text when their field is absent, so checks fail instead of throwing.
struct Res {
    bool transportOk = false;
    int status = 0;
    std::string raw;
    json body;
    httplib::Headers headers;

    json result() const { return body.is_object() && body.contains("result") ? body["result"] : json(); }
    std::string message() const { return body.is_object() ? body.value("message", std::string()) : std::string(); }
    std::string header(const std::string &name) const {
        auto lower = [](std::string t) {
            for (auto &c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return t;
        };
        for (const auto &[k, v] : headers)
            if (lower(k) == lower(name)) return v;
        return {};
    }
};

class Api {
public:
    explicit Api(int port) : m_cli("127.0.0.1", port) {
        m_cli.set_read_timeout(20);
        m_cli.set_connection_timeout(5);
    }
    // Signed in as one of the demo users.
    Api(testsupport::BackofficeServer &server, const std::string &email) : Api(server.port()) {
        login(email, server.password(email));
    }
    // Signed in on a till that names itself with `till` at sign-in and on every request.
    Api(testsupport::BackofficeServer &server, const std::string &email, std::string till) : Api(server.port()) {
        // Must be set before login, so that the sign-in request already carries the header.
        tillId = std::move(till);
        login(email, server.password(email));
    }

    Res login(const std::string &email, const std::string &password) {
        Res r = post("/account/login", json{{"email", email}, {"password", password}});
        if (r.status == 200) {
            // Drops the 7 characters of "Bearer ". A 200 without that header would throw here.
            // After any other status the earlier tokens stay.
            token = r.header("Authorization").substr(7);
            refreshToken = r.header("RefreshToken");
        }
        return r;
    }

    Res get(const std::string &path) { return send("GET", path, "", ""); }
    Res post(const std::string &path, const json &body, const std::string &key = "") {
        return send("POST", path, body.dump(), key);
    }
    Res postEmpty(const std::string &path, const std::string &key = "") { return send("POST", path, "", key); }
    Res put(const std::string &path, const json &body, const std::string &key = "") {
        return send("PUT", path, body.dump(), key);
    }
    Res del(const std::string &path, const std::string &key = "") { return send("DELETE", path, "", key); }

    // Public so that a test can send a body that is not valid JSON. An empty key sends no header.
    Res send(const std::string &method, const std::string &path, const std::string &body, const std::string &key,
             const std::string &contentType = "application/json") {
        httplib::Headers headers{{"accept", "application/json"}};
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        if (!key.empty()) headers.emplace("Idempotency-Key", key);
        if (!tillId.empty()) headers.emplace("X-Till-Id", tillId);
        // "/sale-order" becomes "/api/sale-order", while paths under /media and /__test are sent
        // unchanged.
        const std::string full = path.rfind("/", 0) == 0 && path.rfind("/media", 0) != 0 && path.rfind("/__test", 0) != 0
                                     ? "/api" + path
                                     : path;
        // A method other than GET, POST or PUT goes out as DELETE, without its body.
        httplib::Result res = method == "GET"    ? m_cli.Get(full, headers)
                              : method == "POST" ? (body.empty() ? m_cli.Post(full, headers)
                                                                 : m_cli.Post(full, headers, body, contentType))
                              : method == "PUT"  ? m_cli.Put(full, headers, body, contentType)
                                                 : m_cli.Delete(full, headers);
        Res out;
        if (!res) return out;
        out.transportOk = true;
        out.status = res->status;
        out.raw = res->body;
        out.headers = res->headers;
        // Parsing without exceptions: a body that is not JSON gives a discarded value, which
        // is_object() reports as false.
        out.body = json::parse(res->body, nullptr, false);
        return out;
    }

    std::string token;
    std::string refreshToken;
    std::string tillId;  // sent as "X-Till-Id" when set

private:
    httplib::Client m_cli;
};

}  // namespace servertest
