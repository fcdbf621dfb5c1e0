// Where the server listens: a port another server already uses is refused, not shared; and how
// it stops.
#include "server_api.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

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
