#pragma once
// Starts the back-office server in-process on 127.0.0.1 (a free port) with the demo data, in its
// own temporary folder, and gives the base address and the demo users' generated passwords.
//
//   testsupport::BackofficeServer backoffice;            // demo seed, test hooks on
//   backoffice.baseUrl();                                // "http://127.0.0.1:<port>/api"
//   backoffice.password(testsupport::demo::kCashier);    // generated at start
//   backoffice.server().addFault({...});                 // scripted faults, clock, request log
#include "server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

namespace demo {
inline constexpr const char *kAdmin = "admin@demo.test";
inline constexpr const char *kManager = "gerente@demo.test";
inline constexpr const char *kCashier = "cajero@demo.test";
inline constexpr const char *kReadOnly = "consulta@demo.test";
inline constexpr const char *kNoRole = "sinrol@demo.test";
inline constexpr const char *kInactive = "inactivo@demo.test";
inline constexpr const char *kOtherOrgAdmin = "dueno@prueba.test";
}  // namespace demo

class BackofficeServer {
public:
    static backoffice::Options defaultOptions() {
        backoffice::Options options;
        options.seed = "demo";
        options.testHooks = true;
        options.pbkdf2Iterations = 1000;  // fast sign-in in tests; production keeps the strong default
        return options;
    }

    explicit BackofficeServer(backoffice::Options options = defaultOptions()) : m_options(std::move(options)) {
        std::string pattern = (std::filesystem::temp_directory_path() / "lirvane-backoffice-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        m_dir = pattern;
        m_server.start(dbPath(), 0, m_options);
    }

    ~BackofficeServer() {
        m_server.stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    BackofficeServer(const BackofficeServer &) = delete;
    BackofficeServer &operator=(const BackofficeServer &) = delete;

    backoffice::Server &server() { return m_server; }
    std::string baseUrl() const { return m_server.baseUrl(); }
    int port() const { return m_server.port(); }
    std::string host() const { return "127.0.0.1"; }
    std::string dbPath() const { return (std::filesystem::path(m_dir) / "backoffice.sqlite").string(); }
    std::string dir() const { return m_dir; }
    const backoffice::Options &options() const { return m_options; }

    // The demo user's password, generated when the server seeded its data.
    std::string password(const std::string &email) const { return m_passwords.empty() ? m_server.demoPassword(email) : lookup(email); }

    // Stops the server and starts it again on the same database and port (a "server restart").
    void restart() { restartAs(m_options); }
    // The same, with other options from then on (a server whose sales take two steps, say).
    void restartAs(backoffice::Options options) {
        if (m_passwords.empty())
            for (const auto &u : m_server.demoUsers()) m_passwords.emplace_back(u.email, u.password);
        m_options = std::move(options);
        const int port = m_server.port();
        m_server.stop();
        m_server.start(dbPath(), port, m_options);
    }

private:
    std::string lookup(const std::string &email) const {
        for (const auto &[e, p] : m_passwords)
            if (e == email) return p;
        return {};
    }

    backoffice::Options m_options;
    std::string m_dir;
    backoffice::Server m_server;
    std::vector<std::pair<std::string, std::string>> m_passwords;
};

// Fixture form: a fresh demo server per test.
class BackofficeTest : public ::testing::Test {
protected:
    BackofficeServer backoffice;
};

}  // namespace testsupport
