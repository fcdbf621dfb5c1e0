// Where the server listens: a port another server already uses is refused, not shared; and how
// it stops.
#include "server_api.h"

#include "core/api/http_client.h"
#include "support/backoffice_rows.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using servertest::Api;
using servertest::json;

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

// A socket connected to the server on loopback. Sends and reads give up after 30 s, so a server
// that stops reading or answering fails the test instead of blocking it; `receiveBuffer`, when
// given, is the socket's receive buffer (set before connecting, so its window stays small).
int connectedSocket(int port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("no connection");
    }
    return fd;
}

// A raw keep-alive connection to the server, so the test decides when each request's bytes leave.
class RawConnection {
public:
    explicit RawConnection(int port) : m_fd(connectedSocket(port)) {}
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

// A body announced over the limit is refused from the request's head alone: the client has sent
// none of it when the 413 comes, also when it asked to be told before sending it, and the
// connection then ends, so none of it is taken for a request.
TEST(ServerListen, ABodyAnnouncedOverTheLimitIsRefusedBeforeAnyOfItIsSent) {
    testsupport::BackofficeServer server;
    const size_t limit = backoffice::Options{}.maxBodyBytes;
    const std::vector<std::pair<std::string, std::string>> cases{
        {"one byte over", std::to_string(limit + 1)},
        {"twice the limit", std::to_string(2 * limit)},
        {"a terabyte", std::to_string(size_t(1) << 40)},
        {"more digits than any size", std::string(40, '9')},
        {"told before sending", std::to_string(limit + 1) + "\r\nExpect: 100-continue"},
    };
    for (const auto &[name, length] : cases) {
        RawConnection c(server.port());
        ASSERT_TRUE(c.write("POST /api/sale-order HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                            "Content-Length: " + length + "\r\n\r\n"));
        const std::string answer = c.answer();
        EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << name << ": " << answer.substr(0, 200);
        EXPECT_NE(answer.find("El cuerpo de la solicitud es demasiado grande."), std::string::npos) << name;
        EXPECT_TRUE(c.endedByServer()) << name;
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

namespace {

// A client that asks for one answer and takes it 1 KiB every 200 ms, well inside each write's
// limit, until its connection ends or it is told to take the rest at once.
class SlowReader {
public:
    // A small window, so the answer waits on the server's side instead of in this one's buffer.
    SlowReader(int port, const std::string &request) : m_fd(connectedSocket(port, 4096)) {
        if (::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
            ::close(m_fd);
            throw std::runtime_error("the request was not taken");
        }
        m_thread = std::thread([this] { take(); });
    }
    ~SlowReader() {
        hurry();
        ::close(m_fd);
    }
    // Whether the answer has begun to arrive (waits up to 30 s for it).
    bool started() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return !m_taken.empty() || m_ended; });
    }
    // Takes whatever is left at full speed, to the connection's end; returns all that was taken.
    std::string hurry() {
        {
            std::lock_guard lock(m_mutex);
            m_hurry = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
        return m_taken;
    }

private:
    void take() {
        char buffer[1024];
        // Hang guard: at most 1,200 slow reads (four minutes), then at full speed.
        for (int slow = 0;; ++slow) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            std::unique_lock lock(m_mutex);
            if (n <= 0) {
                m_ended = true;
                m_changed.notify_all();
                return;
            }
            m_taken.append(buffer, size_t(n));
            m_changed.notify_all();
            if (!m_hurry && slow < 1200)
                m_changed.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_hurry; });
        }
    }

    int m_fd = -1;
    std::string m_taken;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hurry = false;
    bool m_ended = false;
    std::thread m_thread;
};

}  // namespace

// A client that takes its answer a little at a time holds its worker no longer than an answer's
// delivery time, however often it reads: with a single worker another client is still answered,
// and the slow client's answer is cut off. (Each of its reads comes well inside the per-write
// limit, and the answer is far larger than the sockets hold, so only a limit on the whole answer
// frees the worker.)
TEST(ServerListen, AClientTakingItsAnswerSlowlyHoldsNoWorkerPastTheDeliveryTime) {
    auto options = testsupport::BackofficeServer::defaultOptions();
    options.workers = 1;
    options.answerDeliverySeconds = 1;
    testsupport::BackofficeServer server(options);
    // A sale of 40,000 lines: an answer of about 6 MB, more than both sockets hold.
    const std::string saleId = [&] {
        testsupport::detail::ServerFile file(server.dbPath());
        const std::string id = std::to_string(file.scalar("SELECT MAX(id) FROM sale_orders WHERE organization_id = 1"));
        file.exec(("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
                   "INSERT INTO sale_order_items (sale_order_id, product_id, product_name, quantity, unit_price, "
                   "discount, subtotal) SELECT " + id + ", 1, 'Línea de carga', 1, 10, 0, 10 FROM n")
                      .c_str());
        file.commit();
        return id;
    }();
    Api manager(server, testsupport::demo::kManager);
    SlowReader slow(server.port(), "GET /api/sale-order/" + saleId + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                       manager.token + "\r\n\r\n");
    ASSERT_TRUE(slow.started());

    RawConnection other(server.port());
    other.send("/api/app/version");
    EXPECT_NE(other.answer().find(" 200 "), std::string::npos) << "a slow client held the only worker";
    const std::string taken = slow.hurry();
    const size_t head = taken.find("\r\n\r\n"), length = taken.find("Content-Length: ");
    ASSERT_EQ(taken.rfind("HTTP/1.1 200 ", 0), 0u) << taken.substr(0, 300);
    ASSERT_NE(head, std::string::npos);
    ASSERT_NE(length, std::string::npos);
    EXPECT_GT(std::stoul(taken.substr(length + 16)), 5u * 1024 * 1024);
    EXPECT_LT(taken.size() - head - 4, std::stoul(taken.substr(length + 16))) << "the slow answer was never cut off";
}
