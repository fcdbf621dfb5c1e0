#pragma once
// The HTTP server under the stand-in back office: the library's parsing, routing and answers, with
// connections served request by request. cpp-httplib (0.11, Debian's) gives each connection a
// worker for its whole life, idle waits included, and queues the rest without bound; so one thread
// here watches every open connection (epoll) and gathers each request's bytes as they come, and a
// worker is taken only once a request has arrived whole. An idle connection, a new one that has
// not spoken yet or one trickling its request in holds no worker. A request still arriving when
// its time is up, or one whose body is over the limit, is answered and closed by the watcher, and
// the bytes held for requests being gathered are capped together. An answer has a whole time to be
// taken, so a client that reads slowly or not at all holds its worker no longer than that.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>

namespace backoffice {

struct HttpLimits {
    // From a request's first byte to its last (line, headers and body): inside the till's own
    // receive limit, so a till never waits on a request that will be cut off anyway.
    std::chrono::milliseconds requestArrival{std::chrono::seconds(10)};
    // From an answer's first byte written to its last: a client that takes its answer a little at a
    // time, or never, lets the worker go when this is up (its connection is closed).
    std::chrono::milliseconds answerDelivery{std::chrono::seconds(10)};
    // How long an open connection may wait for its next request (or a new one for its first).
    std::chrono::milliseconds idle{std::chrono::seconds(2)};
    // The largest body; one over it is answered 413 without being kept.
    size_t bodyBytes = 4 * 1024 * 1024;
    // The largest request line with its headers.
    size_t headBytes = 64 * 1024;
    // Bytes of requests being gathered, over a small share each connection always has; a request
    // that needs more waits (its bytes stay with the sender) until others are answered.
    size_t gatheredBytes = 16 * 1024 * 1024;
    // Requests handled at once.
    size_t workers = 32;
    // Open connections; at the limit a new one takes the place of the one idle longest.
    size_t connections = 4096;
};

class Watcher;

class GuardedHttpServer : public httplib::Server {
public:
    explicit GuardedHttpServer(HttpLimits limits);
    ~GuardedHttpServer() override;

    // The library listens with a backlog of 5; a burst of new connections then waits on the
    // client's retries (a second or more) instead of the accept loop.
    void deepenBacklog();

    const HttpLimits &limits() const { return m_limits; }

private:
    friend class Watcher;
    bool process_and_close_socket(socket_t sock) override;

    HttpLimits m_limits;
    std::atomic<Watcher *> m_watcher{nullptr};
};

// Called from a handler: the connection the current request came on is closed once its answer is
// written, because bytes of that request may still be unread on it (a refused body, a request that
// could not be read whole).
void closeConnectionAfterAnswer();

}  // namespace backoffice
