// One request through the stand-in server. One server (demo data, quick password hashing, no test
// hooks) serves the whole run; it signs in once. The first byte holds the method (bits 0-2), whether
// the access token goes along (bit 3) and whether an Idempotency-Key does (bit 4); the rest is
// three lines: the target after "/api", the key, then the body. No answer may be a 500: the server
// checks every input, so an internal error is a missing check.
#include "body_support.h"

#include "server.h"
#include "util.h"

#include <filesystem>
#include <nlohmann/json.hpp>

namespace fuzzing {

namespace {

class RunningServer {
public:
    RunningServer() {
        m_folder = std::filesystem::temp_directory_path() /
                   ("lirvane-fuzz-server-" + backoffice::hexEncode(backoffice::randomBytes(8)));
        std::filesystem::create_directories(m_folder);
        backoffice::Options options;
        options.seed = "demo";
        options.pbkdf2Iterations = 1000;
        options.testHooks = false;
        // Long runs outlast the usual token lifetime.
        options.accessTtlSeconds = 30 * 86400;
        m_server.start((m_folder / "backoffice.db").string(), 0, options);
    }
    ~RunningServer() {
        m_server.stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    backoffice::Server &server() { return m_server; }

    // The bearer header of a signed-in administrator; signs in again after the token stopped working.
    const std::string &authorization() {
        if (m_authorization.empty()) signIn();
        return m_authorization;
    }
    void forgetToken() { m_authorization.clear(); }

private:
    void signIn() {
        const std::string email = "admin@demo.test";
        const nlohmann::json body{{"email", email}, {"password", m_server.demoPassword(email)}};
        const auto answer = m_server.handle("POST", "/api/account/login", {{"Content-Type", "application/json"}}, body.dump());
        for (const auto &[name, value] : answer.headers)
            if (backoffice::toLower(name) == "authorization") m_authorization = value;
        if (answer.status != 200 || m_authorization.empty())
            fail("server_request: the demo administrator cannot sign in (" + std::to_string(answer.status) + ")");
    }

    std::filesystem::path m_folder;
    backoffice::Server m_server;
    std::string m_authorization;
};

RunningServer &runningServer() {
    static RunningServer server;
    return server;
}

constexpr const char *kMethods[] = {"GET", "POST", "PUT", "DELETE", "PATCH", "GET", "POST", "PUT"};

}  // namespace

void serverRequest(const uint8_t *data, size_t size) {
    const Input input = Input::split(data, size);
    const QList<QByteArray> lines = splitInput(input.rest, '\n', 3);
    const std::string method = kMethods[input.selector & 7];
    const bool withToken = (input.selector & 8) != 0;
    const bool withKey = (input.selector & 16) != 0;
    const std::string target = "/api" + lines.value(0).toStdString();
    const std::string body = lines.value(2).toStdString();

    RunningServer &running = runningServer();
    backoffice::Server::Headers headers{{"Content-Type", "application/json"}};
    if (withToken) headers.emplace_back("Authorization", running.authorization());
    if (withKey) headers.emplace_back("Idempotency-Key", lines.value(1).toStdString());

    backoffice::Server::Response answer;
    expectOnly("Server::handle", [&] { answer = running.server().handle(method, target, headers, body); });
    if (answer.status == 500)
        fail("server_request: " + method + " " + target + " answered 500: " + answer.body);
    if (answer.status < 200 || answer.status > 599)
        fail("server_request: " + method + " " + target + " answered status " + std::to_string(answer.status));
    // A sign-out (or anything else that ends the session) makes the next input sign in again.
    if (withToken && answer.status == 401) running.forgetToken();
}

}  // namespace fuzzing
