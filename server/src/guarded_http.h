#pragma once
// The HTTP server under the stand-in back office: the library's routing and answers, with limits
// a slow or oversized request cannot get around. Each request has a whole time to arrive (a client
// trickling one byte before each read limit runs out is still cut off), a request's bytes are
// capped, and connections are served by a pool that grows, so a few slow clients never hold every
// worker while others wait.
#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace backoffice {

struct HttpLimits {
    // From a request's first byte to its last (line, headers and body).
    std::chrono::milliseconds requestArrival{std::chrono::seconds(20)};
    // The most bytes one request may send, head and body together; a body has its own, smaller
    // limit, answered with 413.
    size_t requestBytes = 5 * 1024 * 1024;
    // The most connections served at once; more wait for a free worker.
    size_t workers = 64;
};

class GuardedHttpServer : public httplib::Server {
public:
    explicit GuardedHttpServer(HttpLimits limits);

private:
    bool process_and_close_socket(socket_t sock) override;

    HttpLimits m_limits;
};

// Called from a handler: the connection the current request came on is closed once its answer is
// written, because bytes of that request may still be unread on it (a refused body, a request that
// could not be read whole).
void closeConnectionAfterAnswer();

}  // namespace backoffice
