#pragma once
// The back-office server: a REST API under "/api" on 127.0.0.1, backed by one SQLite file. Used
// in-process by tests (start on port 0, read the bound port) and by the `lirvane-backoffice`
// executable.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace backoffice {

std::string serverVersion();

struct Options {
    int accessTtlSeconds = 900;
    int refreshTtlSeconds = 30 * 86400;
    // Each refresh trades the refresh token for a new one; a traded one used again after a short
    // grace ends the session (someone else holds a copy).
    bool rotateRefreshTokens = true;
    int businessUtcOffsetHours = -4;
    bool strictPermissions = false;
    bool twoStepSales = false;
    bool requireOpenShift = false;
    bool refuseCloseWithDrafts = false;
    // A known key with another body is refused; off, the first request's answer is replayed
    // (a PUT with new content runs again either way).
    bool idempotencyStrict = true;
    bool zonelessServerTimes = false;
    std::string latestVersion = "1.0.2";
    std::string minVersion = "1.0.0";
    std::optional<std::string> windowsUrl;
    std::optional<std::string> androidUrl;
    // Enables the "/__test/..." routes (scripted faults, clock, request log, resets).
    bool testHooks = false;
    int pbkdf2Iterations = 200000;
    // Test seam: runs on the request's thread right before a sign-in's password is hashed, with
    // no lock held, so a test can see what the server answers meanwhile.
    std::function<void()> beforePasswordHash;
    // "demo" seeds the demo data into an empty database; "" or "empty" leaves it empty.
    std::string seed;
    // Optional: a file of "email password" lines used instead of generated demo passwords.
    std::string demoPasswordFile;
    // Print one line per request (method, path, status, key prefix) on stdout.
    bool logRequests = false;
    // Largest request body accepted.
    size_t maxBodyBytes = 4 * 1024 * 1024;
    // How long an idle client connection is kept open for its next request.
    int keepAliveSeconds = 2;
    // The whole time a request may take to arrive, from its first byte to its last: a client that
    // sends a little before every read limit runs out is still cut off, inside the till's own
    // receive limit (15 s).
    int requestArrivalSeconds = 10;
    // The whole time an answer may take to be taken by its client, from its first byte to its last;
    // then its connection is closed, so a client that reads slowly or never holds no worker longer.
    int answerDeliverySeconds = 10;
    // Requests handled at once. A connection holds no worker while it is idle or its request is
    // still arriving.
    int workers = 32;
    // Open connections; at the limit a new one takes the place of the one idle longest.
    int maxConnections = 4096;
};

struct DemoUser {
    int64_t id = 0;
    std::string email;
    std::string name;
    std::string role;
    std::string password;  // known only when the users were created by this process
    bool active = true;
};

// A scripted fault for the next `times` requests matching method (empty = any) and path
// (relative to "/api", without query; a trailing "*" matches a prefix). Delay first; then either
// answer `status`/`body` without running the request, or (dropConnection) run it, commit its
// effects and close the connection without a complete answer.
struct Fault {
    std::string method;
    std::string path;
    int status = 0;
    std::string body;
    int times = 1;
    int delayMs = 0;
    bool dropConnection = false;
    // Matching requests let through before the fault starts (a page that fails midway). Last, so
    // the faults written field by field in order keep their meaning.
    int skip = 0;
    // Run the request and commit it, then answer this status instead of its own (a gateway that
    // timed out in front of a server that did the work).
    int statusAfterRun = 0;
};

// One handled request, as the test hooks record it (no headers, tokens or bodies).
struct LoggedRequest {
    std::string method;
    std::string path;
    std::string query;
    std::string idempotencyKey;
    int status = 0;
};

class Server {
public:
    Server();
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Opens (creating when needed) the database, seeds when asked, binds 127.0.0.1:port (0 = any
    // free port) and starts serving on background threads. Returns the bound port. Throws on failure.
    int start(const std::string &dbPath, int port = 0, const Options &options = {});
    void stop();
    bool isRunning() const;

    int port() const;
    // "http://127.0.0.1:<port>/api"
    std::string baseUrl() const;

    using Headers = std::vector<std::pair<std::string, std::string>>;
    // An answer of the API: the content type is among the headers.
    struct Response {
        int status = 200;
        Headers headers;
        std::string body;
        // A scripted fault ran the request and committed it, but its answer must never arrive.
        bool dropConnection = false;
    };
    // Runs one API request as the HTTP listener does, without a connection: `target` is the path
    // from "/api" with its query as sent ("/api/sale-order?id=4"); header names are matched
    // without regard to letter case. Only while the server runs.
    Response handle(const std::string &method, const std::string &target, const Headers &headers,
                    const std::string &body);

    // Demo users seeded by this process (with their generated passwords); empty otherwise.
    std::vector<DemoUser> demoUsers() const;
    std::string demoPassword(const std::string &email) const;
    // Where the generated demo passwords were written (0600), empty when none were.
    std::string demoPasswordFilePath() const;

    // Test hooks, also reachable over HTTP under "/__test" when Options::testHooks is set.
    void addFault(const Fault &fault);
    void clearFaults();
    void setClockOffset(std::chrono::seconds offset);
    std::vector<LoggedRequest> requestLog() const;
    void clearRequestLog();
    void setUserActive(int64_t userId, bool active);
    void setAllowNegativeStock(int64_t organizationId, bool allow);
    void setCurrencyRate(int64_t currencyId, double rate);
    // Creates (or replaces the password of) a user of organisation 1 with the named demo role.
    int64_t addUser(const std::string &email, const std::string &password, const std::string &roleName);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

}  // namespace backoffice
