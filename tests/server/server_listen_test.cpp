// Where the server listens: a port another server already uses is refused, not shared; and how
// it stops.
#include "server_api.h"

#include "core/api/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using servertest::Api;

TEST(ServerListen, ABusyPortIsRefusedWithAClearMessage) {
    testsupport::BackofficeServer first;
    backoffice::Server second;
    try {
        second.start(first.dir() + "/other.sqlite", first.port(), testsupport::BackofficeServer::defaultOptions());
        ADD_FAILURE() << "a second server started on a busy port";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("el puerto ya está en uso"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(second.isRunning());
    EXPECT_EQ(Api(first.port()).get("/app/version").status, 200) << "the first one keeps serving";

    // Stopping and starting again on the same port still works.
    first.restart();
    EXPECT_EQ(Api(first.port()).get("/app/version").status, 200);
}

namespace {

// A raw keep-alive connection to the server, so the test decides when each request's bytes leave.
class RawConnection {
public:
    explicit RawConnection(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // A server that stops reading makes a send fail here instead of blocking the test.
        timeval sendLimit{30, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval limit{30, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            throw std::runtime_error("no connection");
    }
    ~RawConnection() { ::close(m_fd); }

    void send(const std::string &path) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
        ASSERT_EQ(::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    }
    // Bytes as they are; false once the server no longer takes them.
    bool write(const std::string &bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += size_t(n);
        }
        return true;
    }
    // Whether the server has written something (or closed), looking without waiting.
    bool answerWaiting(int waitMs = 0) {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, waitMs) > 0;
    }
    // One whole answer (head and the body its Content-Length gives), or what came before the end.
    std::string answer() {
        std::string got;
        char buffer[4096];
        for (;;) {
            const size_t head = got.find("\r\n\r\n");
            if (head != std::string::npos) {
                const size_t at = got.find("Content-Length: ");
                const size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
                if (got.size() >= head + 4 + length) return got;
            }
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) return got;
            got.append(buffer, size_t(n));
        }
    }
    // True when the server has closed the connection (the next read finds its end, not a time-out).
    bool endedByServer() {
        char byte;
        return ::recv(m_fd, &byte, 1, 0) == 0;
    }

private:
    int m_fd = -1;
};

}  // namespace

// Stopping the server ends the connections it accepted, as a server process that stops does,
// instead of leaving them open until the client next writes or the keep-alive time runs out.
// The keep-alive time is made far longer than the bound on stop(): a stop that waited for the idle
// connection instead of ending it would take the whole keep-alive time and fail here.
TEST(ServerListen, StoppingEndsTheOpenConnections) {
    auto options = testsupport::BackofficeServer::defaultOptions();
    options.keepAliveSeconds = 600;
    testsupport::BackofficeServer server(options);
    RawConnection idle(server.port());
    idle.send("/api/app/version");
    ASSERT_NE(idle.answer().find(" 200 "), std::string::npos);

    const auto started = std::chrono::steady_clock::now();
    server.server().stop();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(120)) << "stop() waited for the idle connection";
    EXPECT_TRUE(idle.endedByServer());
}

namespace {

// Clients that send a request's line and then one header line at a time, each well inside the
// server's per-read limit, until told to stop.
class Tricklers {
public:
    Tricklers(int port, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            auto connection = std::make_shared<RawConnection>(port);
            connection->write("GET /api/app/version HTTP/1.1\r\nHost: 127.0.0.1\r\n");
            m_threads.emplace_back([this, connection] {
                for (int line = 0; !m_stop && line < 600; ++line) {
                    if (!connection->write("X-Lento-" + std::to_string(line) + ": 1\r\n")) return;
                    // A pause well inside the read limit; ends early once the server closes.
                    if (connection->answerWaiting(200) && connection->endedByServer()) return;
                }
            });
        }
    }
    ~Tricklers() {
        m_stop = true;
        for (auto &t : m_threads) t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

}  // namespace

// Slow clients each hold a connection while their headers trickle in; the server keeps answering
// everyone else meanwhile (more clients than the library's usual worker count).
TEST(ServerListen, ClientsTricklingTheirHeadersDoNotStopTheServerAnsweringOthers) {
    testsupport::BackofficeServer server;
    const size_t slow = std::clamp<size_t>(std::thread::hardware_concurrency() + 2, 10, 40);
    Tricklers tricklers(server.port(), slow);
    RawConnection normal(server.port());
    normal.send("/api/app/version");
    EXPECT_NE(normal.answer().find(" 200 "), std::string::npos) << "a normal request waited behind slow clients";
}

// A request has a whole time to arrive: one whose header lines keep trickling in, each inside the
// per-read limit, is cut off when that time is up instead of holding its worker for ever.
TEST(ServerListen, ARequestStillArrivingWhenItsTimeIsUpIsCutOff) {
    auto options = testsupport::BackofficeServer::defaultOptions();
    options.requestArrivalSeconds = 1;
    testsupport::BackofficeServer server(options);
    RawConnection slow(server.port());
    ASSERT_TRUE(slow.write("GET /api/app/version HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    bool cutOff = false;
    // Hang guard: 600 lines 200 ms apart, far beyond the request's second.
    for (int line = 0; line < 600 && !cutOff; ++line) {
        if (!slow.write("X-Lento: 1\r\n")) cutOff = true;
        else if (slow.answerWaiting(200)) cutOff = slow.answer().find(" 200 ") == std::string::npos;
    }
    EXPECT_TRUE(cutOff);
    // A request that arrives at once is still answered.
    RawConnection normal(server.port());
    normal.send("/api/app/version");
    EXPECT_NE(normal.answer().find(" 200 "), std::string::npos);
}

// A body over the limit is refused with 413 before it is read whole: sent in chunks (which the
// HTTP library reads to no limit by itself) or announced by its length. A chunked body within the
// limit still reaches its route.
TEST(ServerListen, ABodyOverTheLimitIsRefusedBeforeItIsReadWhole) {
    testsupport::BackofficeServer server;
    const std::string head = "POST /api/account/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    {
        RawConnection chunked(server.port());
        ASSERT_TRUE(chunked.write(head + "Transfer-Encoding: chunked\r\n\r\n"));
        const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
        const size_t total = 1024;  // 64 MB of chunks, sixteen times the limit
        size_t sent = 0;
        while (sent < total && !chunked.answerWaiting() && chunked.write(chunk)) ++sent;
        EXPECT_LT(sent, total) << "the server read the whole body";
        const std::string answer = chunked.answer();
        EXPECT_NE(answer.find("HTTP/1.1 413 "), std::string::npos) << answer.substr(0, 200);
        EXPECT_NE(answer.find("El cuerpo de la solicitud es demasiado grande."), std::string::npos);
    }
    {
        RawConnection announced(server.port());
        ASSERT_TRUE(announced.write(head + "Content-Length: 67108864\r\n\r\n{"));
        const std::string answer = announced.answer();
        EXPECT_NE(answer.find("HTTP/1.1 413 "), std::string::npos) << answer.substr(0, 200);
        EXPECT_TRUE(announced.endedByServer()) << "the rest of that body is never taken for a request";
    }
    {
        RawConnection small(server.port());
        const std::string body = R"({"email":"nadie@example.com","password":"x"})";
        char size[16];
        std::snprintf(size, sizeof size, "%zx", body.size());
        ASSERT_TRUE(small.write(head + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body + "\r\n0\r\n\r\n"));
        const std::string answer = small.answer();
        EXPECT_EQ(answer.find("HTTP/1.1 413 "), std::string::npos) << answer.substr(0, 200);
        EXPECT_EQ(answer.find("HTTP/1.1 400 "), std::string::npos) << answer.substr(0, 200);
        EXPECT_NE(answer.find("HTTP/1.1 4"), std::string::npos) << "the sign-in route answered: " << answer.substr(0, 200);
    }
}

// Open connections hold no worker while they wait: keep-alive clients between two requests and new
// clients that have not said anything yet, many more than there are workers, while a new client
// is answered at once. Their waits are made far longer than the test's hang guard, so a server that
// kept a worker on each of them would never answer the new client.
TEST(ServerListen, IdleAndSilentConnectionsHoldNoWorker) {
    auto options = testsupport::BackofficeServer::defaultOptions();
    options.keepAliveSeconds = 600;
    options.workers = 4;
    testsupport::BackofficeServer server(options);
    std::vector<std::unique_ptr<RawConnection>> idle, silent;
    for (int i = 0; i < 100; ++i) {
        auto connection = std::make_unique<RawConnection>(server.port());
        connection->send("/api/app/version");
        ASSERT_NE(connection->answer().find(" 200 "), std::string::npos) << "client " << i;
        idle.push_back(std::move(connection));
    }
    for (int i = 0; i < 100; ++i) silent.push_back(std::make_unique<RawConnection>(server.port()));

    RawConnection fresh(server.port());
    fresh.send("/api/app/version");
    EXPECT_NE(fresh.answer().find(" 200 "), std::string::npos) << "a new client waited behind idle ones";
    // The idle ones are still served on their own connections, and so is one that was silent.
    idle.front()->send("/api/app/version");
    EXPECT_NE(idle.front()->answer().find(" 200 "), std::string::npos);
    silent.back()->send("/api/app/version");
    EXPECT_NE(silent.back()->answer().find(" 200 "), std::string::npos);
}

// A client trickling its request in holds no worker while it does: with far fewer workers than slow
// clients and a whole arrival time longer than the test's hang guard, others are still answered.
TEST(ServerListen, ClientsStillSendingTheirRequestsHoldNoWorker) {
    auto options = testsupport::BackofficeServer::defaultOptions();
    options.requestArrivalSeconds = 600;
    options.workers = 2;
    testsupport::BackofficeServer server(options);
    Tricklers tricklers(server.port(), 80);
    RawConnection normal(server.port());
    normal.send("/api/app/version");
    EXPECT_NE(normal.answer().find(" 200 "), std::string::npos) << "a normal request waited behind slow clients";
}

// A request still arriving is cut off before the till stops waiting for its answer, so a till's own
// slow request fails inside its limit instead of holding its place past it.
TEST(ServerListen, ARequestsArrivalTimeEndsBeforeTheTillsReceiveLimit) {
    EXPECT_LT(std::chrono::seconds(backoffice::Options{}.requestArrivalSeconds), HttpClientOptions{}.receiveTimeout);
}

// A request that takes no body but sends one is refused, and its body is never read as the next
// request (here the body is a whole request of its own).
TEST(ServerListen, ABodyOnARequestThatTakesNoneIsRefusedNotReadAsTheNextRequest) {
    testsupport::BackofficeServer server;
    const std::string hidden = "GET /api/app/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (const std::string method : {"GET", "HEAD", "OPTIONS"}) {
        RawConnection connection(server.port());
        ASSERT_TRUE(connection.write(method + " /api/app/version HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                     std::to_string(hidden.size()) + "\r\n\r\n" + hidden));
        const std::string answer = connection.answer();
        EXPECT_NE(answer.find("HTTP/1.1 400 "), std::string::npos) << method << ": " << answer.substr(0, 200);
        if (method != "HEAD") {
            EXPECT_NE(answer.find("no lleva cuerpo"), std::string::npos) << answer;
        }
        EXPECT_TRUE(connection.endedByServer()) << method << ": the body was answered as a request";
    }
}

// The request log is for the test hooks alone: a server without them keeps none, and one with them
// keeps each entry short whatever the request's target.
TEST(ServerListen, TheRequestLogIsKeptOnlyForTheTestHooksAndStaysSmall) {
    auto options = testsupport::BackofficeServer::defaultOptions();
    options.testHooks = false;
    testsupport::BackofficeServer quiet(options);
    EXPECT_EQ(Api(quiet.port()).get("/app/version").status, 200);
    EXPECT_TRUE(quiet.server().requestLog().empty());

    testsupport::BackofficeServer hooked;
    const std::string longQuery(6000, 'q');
    EXPECT_EQ(Api(hooked.port()).get("/app/version?" + longQuery).status, 200);
    const auto log = hooked.server().requestLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.front().path, "/app/version");
    EXPECT_LE(log.front().query.size(), 1024u);
}
