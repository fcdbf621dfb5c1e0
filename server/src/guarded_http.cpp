/*
 * Takes accepted sockets from the httplib accept loop, gathers each request in memory on one epoll
 * thread, and runs it through the library on a fixed set of workers only once it is complete. A
 * connection passes between the threads through mutex-guarded queues: the watcher marks it Busy
 * and queues it as a job, a worker serves it and puts it on the returned list, and an eventfd
 * wakes the watcher to take it back. While it is Busy its buffer belongs to the worker; otherwise
 * only the watcher touches it. Deadlines and a shared byte allowance limit how long and how much a
 * client can occupy.
 */
#include "guarded_http.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace backoffice {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes every connection may hold without drawing on the shared allowance: any request a till
// sends but a large close or sale.
constexpr size_t kOwnShare = 64 * 1024;
// Upper bound for one recv in gather, so the buffer grows with the bytes that really come and not
// at once to the length a client announces.
constexpr size_t kReadStep = 64 * 1024;
// A connection being closed after a refusal keeps reading (and dropping) what its client still
// sends for this long, so the client reads the answer instead of a reset.
constexpr auto kLinger = std::chrono::seconds(2);
// Also the epoll timeout, so deadlines are checked even when no socket has anything to report; an
// expired one may be noticed about this much late.
constexpr auto kSweepEvery = std::chrono::milliseconds(100);

// Rounds down and clamps to between 0 and one hour, so a negative duration cannot become poll's
// "wait forever". Callers add 1: with 0.4 ms left this gives 0, and the extra millisecond makes
// poll sleep instead of spinning until the deadline. A longer wait than an hour is simply polled
// again by the caller's loop.
int millisecondsOf(Clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return int(std::clamp<long long>(ms, 0, 60 * 60 * 1000));
}

// For a family other than IPv4 or IPv6 `ip` becomes empty and `port` keeps the caller's value.
void addressOf(const sockaddr_storage &address, std::string &ip, int &port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

bool sameText(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal reads as many characters from `b` as `a` has.
    // The casts matter too: tolower is undefined for negative values, which a plain char above 127
    // can be.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns a view into the caller's text, valid only as long as that text is.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// What a request's head says about its body.
struct Head {
    size_t end = 0;  // bytes of the line and headers with the blank line
    std::optional<size_t> length;
    bool chunked = false;
    bool invalid = false;
    bool tooLong = false;
    bool expectsContinue = false;
};

// Returns nothing until the blank line has arrived. For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the
// blank line is found at 23, so `end` is 27 and the header scan starts at 16.
std::optional<Head> scanHead(std::string_view data) {
    const size_t blank = data.find("\r\n\r\n");
    if (blank == std::string_view::npos) return std::nullopt;
    Head head;
    head.end = blank + 4;
    size_t at = data.find("\r\n") + 2;  // past the request line
    // The last header's own line break is the first half of the blank line marker, so that header
    // ends exactly at `blank`; stepping past it gives blank + 2 and ends the loop.
    while (at < blank + 2) {
        const size_t eol = data.find("\r\n", at);
        const std::string_view line = data.substr(at, eol - at);
        at = eol + 2;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon), value = trimmed(line.substr(colon + 1));
        if (sameText(name, "Content-Length")) {
            size_t length = 0;
            bool digits = !value.empty();
            for (char c : value) {
                // Any character that is not a digit, a sign or comma included, makes the value
                // invalid. Growth stops once the value passes 2^50, so the multiplication cannot
                // overflow 64 bits however many digits follow.
                if (c < '0' || c > '9') digits = false;
                else if (length > (size_t(1) << 50)) head.tooLong = true;
                else length = length * 10 + size_t(c - '0');
            }
            // A repeated Content-Length is accepted only if it gives the same number; two
            // different ones would leave the end of the body ambiguous.
            if (!digits || (head.length && *head.length != length)) head.invalid = true;
            head.length = length;
        } else if (sameText(name, "Transfer-Encoding")) {
            // Only the single coding "chunked" can be followed to its end here, so any other
            // value, a list included, makes the head invalid.
            if (sameText(value, "chunked")) head.chunked = true;
            else head.invalid = true;
        } else if (sameText(name, "Expect")) {
            head.expectsContinue = sameText(value, "100-continue");
        }
    }
    return head;
}

enum class Chunks { More, Done, Invalid, TooLong };

// Walks a chunked body's framing; `end` is where the body ends once it is whole.
Chunks scanChunks(std::string_view body, size_t limit, size_t &end) {
    // Starts from the first chunk on every call, with no state kept between calls. For
    // "4\r\nWiki\r\n0\r\n\r\n" the size line gives 4 and `at` becomes 3, the data and its line
    // break move it to 9, the zero chunk to 12, and the empty line there sets `end` to 14.
    size_t at = 0, payload = 0;
    for (;;) {
        const size_t eol = body.find("\r\n", at);
        // A size line may still be incomplete, but past 1024 bytes without a line break it is
        // taken as malformed instead of being waited for.
        if (eol == std::string_view::npos) return body.size() - at > 1024 ? Chunks::Invalid : Chunks::More;
        const std::string_view line = body.substr(at, eol - at);
        size_t size = 0, digits = 0;
        for (char c : line) {
            int v;
            if (c >= '0' && c <= '9') v = c - '0';
            else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            else break;
            // Tested before the multiplication, so `size` never exceeds 16 times the limit plus 15
            // and cannot wrap for a limit of ordinary size. Reading stops at the first character
            // that is not a hex digit, so "1a;x=1" counts as 26 and the extension is skipped.
            if (size > limit) return Chunks::TooLong;
            size = size * 16 + size_t(v);
            ++digits;
        }
        if (digits == 0) return Chunks::Invalid;
        at = eol + 2;
        if (size == 0) {
            // Trailer lines up to an empty one.
            for (;;) {
                const size_t next = body.find("\r\n", at);
                // The 8192 bytes apply to one unfinished trailer line, since `at` moves on after
                // each finished one.
                if (next == std::string_view::npos) return body.size() - at > 8192 ? Chunks::Invalid : Chunks::More;
                if (next == at) {
                    end = at + 2;
                    return Chunks::Done;
                }
                at = next + 2;
            }
        }
        payload += size;
        // The limit is on the decoded bytes of all chunks together, and is applied from the size
        // line, before the chunk's data has to arrive.
        if (payload > limit) return Chunks::TooLong;
        // The 2 is the line break that must follow the data; without waiting for it the check
        // below would call a chunk malformed that is merely cut short.
        if (body.size() < at + size + 2) return Chunks::More;
        if (body.substr(at + size, 2) != "\r\n") return Chunks::Invalid;
        at += size + 2;
    }
}

// An answer the watcher writes itself, to a request no handler will see.
std::string watcherRefusal(int status) {
    const char *reason = "Bad Request";
    const char *message = "Solicitud inválida.";
    switch (status) {
    case 408:
        reason = "Request Timeout";
        message = "La solicitud tardó demasiado en llegar.";
        break;
    case 413:
        reason = "Payload Too Large";
        message = "El cuerpo de la solicitud es demasiado grande.";
        break;
    case 431:
        reason = "Request Header Fields Too Large";
        message = "Las cabeceras de la solicitud son demasiado grandes.";
        break;
    case 503:
        reason = "Service Unavailable";
        message = "El servidor está ocupado; inténtalo de nuevo.";
        break;
    default:
        // Keeps the status line and the JSON in step with the default texts when an unlisted
        // status is passed.
        status = 400;
    }
    // The messages go in without escaping, so they must not contain quotes or backslashes.
    // Content-Length is taken from size(), which counts bytes, as it must with accented UTF-8
    // letters.
    const std::string body =
        std::string("{\"message\":\"") + message + "\",\"statusCode\":" + std::to_string(status) + "}";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

// One accepted connection: the bytes gathered for its requests, and the stream the library reads
// a request from (all of it already here) and writes its answer to.
class WatchedConnection final : public httplib::Stream {
public:
    // Idle waits for a request's first byte, Arriving has part of a request, Busy belongs to a
    // worker, and Closing only discards input. The watcher thread alone changes the state.
    enum class State { Idle, Arriving, Busy, Closing };

    WatchedConnection(int fd, const HttpLimits &limits, Clock::duration readLimit, Clock::duration writeLimit)
        : fd(fd), m_limits(limits), m_readLimit(readLimit), m_writeLimit(writeLimit) {}

    // Not closed by a destructor: the watcher closes it in its own close(), just before it erases
    // the connection.
    const int fd;
    State state = State::Idle;
    std::string data;  // received and not yet read by the library
    size_t at = 0;     // how much of `data` the library has read
    // Compared with `at` once the worker is done, to tell whether the library consumed the whole
    // request.
    size_t requestEnd = 0;  // where the request handed to a worker ends in `data`
    // Its meaning follows the state: end of the idle time, latest arrival of the whole request, or
    // end of the linger. It is not looked at while the connection is Busy.
    Clock::time_point deadline;
    size_t reserved = 0;  // bytes drawn on the shared allowance
    size_t dropLeft = 0;  // what a closing connection still reads and drops
    bool peerDone = false;
    bool continueSent = false;
    bool parked = false;

    // Must run before each request is served, because the connection is reused: an old deadline or
    // close mark would otherwise carry over. The maximum value of the answer deadline means that
    // no write has begun.
    void beginRequest() {
        m_deadline = Clock::now() + m_limits.requestArrival;
        m_answerDeadline = Clock::time_point::max();
        m_cutOff = false;
        m_closeAfter = false;
    }
    bool mustClose() const { return m_cutOff || m_closeAfter; }
    void closeAfterAnswer() { m_closeAfter = true; }

    bool is_readable() const override { return at < data.size() || waitFor(POLLIN); }
    bool is_writable() const override { return waitFor(POLLOUT); }

    ssize_t read(char *ptr, size_t size) override {
        // Normally skipped, as the request is already in `data`. Appending to the buffer from a
        // worker is possible because the watcher leaves a Busy connection's data alone.
        if (at >= data.size()) {
            // The request was gathered whole; the library asking for more is a request that does
            // not say its length as it is (a malformed one). It may wait within the request's time.
            if (data.size() > m_limits.headBytes + 2 * m_limits.bodyBytes || !waitFor(POLLIN)) {
                m_cutOff = true;
                return -1;
            }
            char buffer[4096];
            ssize_t got;
            do {
                got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            } while (got < 0 && errno == EINTR);
            // Zero, the client's end of stream, and -1 go to the library as they are.
            if (got <= 0) return got;
            data.append(buffer, size_t(got));
        }
        const size_t n = std::min(size, data.size() - at);
        std::copy_n(data.data() + at, n, ptr);
        at += n;
        return ssize_t(n);
    }

    // Writes all of `size` or fails: the library writes a header line in one call and does not
    // look at how much of it went out.
    ssize_t write(const char *ptr, size_t size) override {
        const auto until = writeUntil();
        size_t done = 0;
        while (done < size) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that would end the process. MSG_DONTWAIT leaves the waiting to the poll below, which
            // respects the deadline.
            const ssize_t sent = ::send(fd, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0) {
                done += size_t(sent);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero()) return -1;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, millisecondsOf(left) + 1) < 0 && errno != EINTR) return -1;
        }
        return ssize_t(size);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0) addressOf(address, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0) addressOf(address, ip, port);
    }
    socket_t socket() const override { return fd; }

private:
    // Each write waits at most the write limit, and all of an answer's writes together at most its
    // delivery time, counted from its first write: a client that reads a little before each write
    // limit runs out would otherwise hold the worker for as long as it likes.
    Clock::time_point writeUntil() const {
        const auto now = Clock::now();
        // Set by the first wait or write of an answer and left alone after that, so later writes
        // share what remains. It is mutable because is_writable() is const and gets here too.
        if (m_answerDeadline == Clock::time_point::max()) m_answerDeadline = now + m_limits.answerDelivery;
        return std::min(now + m_writeLimit, m_answerDeadline);
    }

    bool waitFor(short events) const {
        const bool reading = events == POLLIN;
        const auto start = Clock::now();
        // Reading gets the shorter of the read limit and what remains of the request's time: with
        // a 5 second limit and 2 seconds left, it gives up after 2.
        const auto until = reading ? std::min(start + m_readLimit, m_deadline) : writeUntil();
        for (;;) {
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero()) break;
            pollfd p{fd, events, 0};
            const int ready = ::poll(&p, 1, millisecondsOf(left) + 1);
            // Also true when poll reports an error or hang-up; the recv or send that follows then
            // returns the failure.
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return false;
        }
        // Only running out of the request's whole time forces the connection to close through
        // mustClose(); reaching the read limit alone just reports that nothing came.
        if (reading && Clock::now() >= m_deadline) m_cutOff = true;
        return false;
    }

    const HttpLimits &m_limits;
    Clock::duration m_readLimit, m_writeLimit;
    Clock::time_point m_deadline = Clock::time_point::max();
    mutable Clock::time_point m_answerDeadline = Clock::time_point::max();
    mutable bool m_cutOff = false;
    bool m_closeAfter = false;
};

namespace {
// Set by serve() around the library call, so code running on a worker reaches the connection it is
// answering without having it passed along. It is null on any other thread.
thread_local WatchedConnection *tCurrentConnection = nullptr;
}

// Watches every open connection on one thread and hands each request, once it arrived whole, to
// a fixed set of workers.
class Watcher {
public:
    explicit Watcher(GuardedHttpServer &server)
        : m_server(server), m_limits(server.m_limits),
          m_allowance(std::max(m_limits.gatheredBytes, m_limits.headBytes + 2 * m_limits.bodyBytes)) {
        using std::chrono::seconds, std::chrono::microseconds;
        m_readLimit = seconds(server.read_timeout_sec_) + microseconds(server.read_timeout_usec_);
        m_writeLimit = seconds(server.write_timeout_sec_) + microseconds(server.write_timeout_usec_);
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        // The null pointer marks the wake-up descriptor, which run() tells apart from connections
        // by it.
        event.data.ptr = nullptr;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event);
        for (size_t i = 0; i < std::max<size_t>(1, m_limits.workers); ++i) m_workers.emplace_back([this] { work(); });
        m_thread = std::thread([this] { run(); });
        // Published last: until then process_and_close_socket finds no watcher and closes the
        // socket.
        server.m_watcher = this;
    }

    ~Watcher() { stop(); }

    // From the accept loop.
    void adopt(int fd) {
        {
            std::lock_guard lock(m_mutex);
            m_incoming.push_back(fd);
        }
        wake();
    }

    // The order matters. The watcher thread ends only when every connection is gone, and Busy ones
    // need a running worker to come back, so the workers are told to finish after the join. The
    // descriptors close last because workers still write to the wake-up one. A second call, as
    // from the destructor after shutdown(), returns at once.
    void stop() {
        if (!m_thread.joinable()) return;
        m_server.m_watcher = nullptr;
        m_stopping = true;
        wake();
        m_thread.join();
        {
            std::lock_guard lock(m_mutex);
            m_workersDone = true;
        }
        m_ready.notify_all();
        for (auto &w : m_workers) w.join();
        ::close(m_wake);
        ::close(m_epoll);
    }

private:
    // Callers put their item in a queue first and wake afterwards. Several wakes merge into one
    // count, and a write refused because the counter is full does no harm: the descriptor is then
    // readable anyway.
    void wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const auto ignored = ::write(m_wake, &one, sizeof one);
    }

    void run() {
        epoll_event events[128];
        auto lastSweep = Clock::now();
        for (;;) {
            const int n = ::epoll_wait(m_epoll, events, 128, int(kSweepEvery.count()));
            for (int i = 0; i < n; ++i) {
                auto *c = static_cast<WatchedConnection *>(events[i].data.ptr);
                if (!c) {
                    uint64_t count;
                    // Resets the counter before the queues are emptied below, so an item queued
                    // later raises a fresh wake-up and is not missed.
                    [[maybe_unused]] const auto ignored = ::read(m_wake, &count, sizeof count);
                    continue;
                }
                if (c->state == WatchedConnection::State::Closing) drop(c);
                else if (c->state != WatchedConnection::State::Busy) gather(c);
            }
            // Runs after the whole event batch, because adopting a new connection may evict an
            // idle one whose pointer could still be in that batch. Returned connections come
            // first, so one that has just become idle can already make way.
            takeReturned();
            takeIncoming();
            const auto now = Clock::now();
            // Wake-ups can turn the loop far more often than the sweep period, and each sweep
            // walks all connections.
            if (now - lastSweep >= kSweepEvery) {
                lastSweep = now;
                sweep(now);
            }
            if (m_stopping) {
                // Collected first, since close() erases from the map being walked. Busy
                // connections stay, and the loop keeps turning until their workers have returned
                // them.
                std::vector<WatchedConnection *> open;
                for (auto &[c, owned] : m_connections)
                    if (c->state != WatchedConnection::State::Busy) open.push_back(c);
                for (auto *c : open) close(c);
                if (m_connections.empty()) return;
            }
        }
    }

    void takeIncoming() {
        std::vector<int> fds;
        {
            std::lock_guard lock(m_mutex);
            fds.swap(m_incoming);
        }
        for (int fd : fds) {
            if (m_stopping) {
                ::close(fd);
                continue;
            }
            // At the limit an idle connection makes way for the new one; only when none is idle is
            // the newcomer turned away.
            if (m_connections.size() >= m_limits.connections && !evictIdlest()) {
                const std::string answer = watcherRefusal(503);
                [[maybe_unused]] const auto ignored = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                ::shutdown(fd, SHUT_RDWR);
                ::close(fd);
                continue;
            }
            int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            auto owned = std::make_unique<WatchedConnection>(fd, m_limits, m_readLimit, m_writeLimit);
            WatchedConnection *c = owned.get();
            c->deadline = Clock::now() + m_limits.idle;
            // The raw pointer is the key and is also what epoll and the queues hold, so the object
            // lives on the heap, where its address stays fixed when the map grows.
            m_connections.emplace(c, std::move(owned));
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.ptr = c;
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
        }
    }

    bool evictIdlest() {
        WatchedConnection *oldest = nullptr;
        // Every idle connection gets the same idle time, so the earliest deadline belongs to the
        // one that has been idle longest.
        for (auto &[c, owned] : m_connections)
            if (c->state == WatchedConnection::State::Idle && (!oldest || c->deadline < oldest->deadline)) oldest = c;
        if (!oldest) return false;
        close(oldest);
        return true;
    }

    void listenTo(WatchedConnection *c, bool on) {
        epoll_event event{};
        // With no events the descriptor stays registered but its input is not reported; unread
        // bytes then fill the socket buffer and hold the client back.
        event.events = on ? uint32_t(EPOLLIN) : 0u;
        event.data.ptr = c;
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, c->fd, &event);
    }

    // Draws on the shared allowance so that `c` may hold `total` bytes.
    bool makeRoom(WatchedConnection *c, size_t total) {
        // Only what exceeds the connection's own share is drawn: a total of 100 KiB needs 36 KiB,
        // and if 20 are already reserved only 16 more are taken. A refusal changes nothing, and a
        // reservation does not shrink here.
        const size_t extra = total > kOwnShare ? total - kOwnShare : 0;
        if (extra <= c->reserved) return true;
        if (m_gathered + (extra - c->reserved) > m_allowance) return false;
        m_gathered += extra - c->reserved;
        c->reserved = extra;
        return true;
    }

    void releaseRoom(WatchedConnection *c) {
        if (c->reserved == 0) return;
        m_gathered -= c->reserved;
        c->reserved = 0;
        // Connections that waited for room try again.
        std::vector<WatchedConnection *> parked;
        // All waiting connections are released, not just as many as fit: epoll is level-triggered
        // and reports their pending bytes again, and gather() parks those that still find no room.
        parked.swap(m_parked);
        for (auto *p : parked) {
            p->parked = false;
            listenTo(p, true);
        }
    }

    struct Verdict {
        enum { More, Whole, Refuse } kind = More;
        // For Whole it holds where the request ends in the buffer instead.
        size_t need = 0;  // bytes the request needs (More)
        int status = 0;   // Refuse
        bool headDone = false, expectsContinue = false;
    };

    // Decides from the gathered bytes alone and changes nothing, so gather() can repeat it after
    // each read.
    Verdict judge(const WatchedConnection &c) const {
        Verdict v;
        const std::string_view data = c.data;
        const auto head = scanHead(data);
        if (!head) {
            if (data.size() >= m_limits.headBytes) return {Verdict::Refuse, 0, 431};
            // The final size of the head is unknown, so it asks for just one byte more than it
            // has.
            v.need = data.size() + 1;
            return v;
        }
        if (head->end > m_limits.headBytes) return {Verdict::Refuse, 0, 431};
        if (head->invalid) return {Verdict::Refuse, 0, 400};
        v.headDone = true;
        v.expectsContinue = head->expectsContinue;
        if (head->chunked) {
            size_t end = 0;
            switch (scanChunks(data.substr(head->end), m_limits.bodyBytes, end)) {
            case Chunks::Done:
                return {Verdict::Whole, head->end + end, 0, true, false};
            case Chunks::Invalid:
                return {Verdict::Refuse, 0, 400};
            case Chunks::TooLong:
                return {Verdict::Refuse, 0, 413};
            case Chunks::More:
                break;
            }
            // The framing may add up to as much again as the body; more than that is refused.
            const size_t most = head->end + 2 * m_limits.bodyBytes;
            if (data.size() >= most) return {Verdict::Refuse, 0, 413};
            // A chunked body does not tell its total, so room is requested 256 KiB at a time, up
            // to the most that is accepted.
            v.need = std::min(most, data.size() + 256 * 1024);
            return v;
        }
        if (head->tooLong || head->length.value_or(0) > m_limits.bodyBytes) return {Verdict::Refuse, 0, 413};
        // With neither a length nor chunks the body counts as empty and the request ends with its
        // head. A known length asks for its full room at once.
        v.need = head->end + head->length.value_or(0);
        if (data.size() >= v.need) v.kind = Verdict::Whole;
        return v;
    }

    // Reads what `c` has sent and passes its request on once it is whole.
    void gather(WatchedConnection *c) {
        for (;;) {
            // Judged before reading, because a returned connection may already hold the next
            // request complete.
            const Verdict v = judge(*c);
            if (v.kind == Verdict::Refuse) return refuse(c, v.status);
            if (v.kind == Verdict::Whole) {
                c->requestEnd = v.need;
                return dispatch(c);
            }
            if (c->peerDone) return close(c);  // the client ended before its request was whole
            if (v.headDone && v.expectsContinue && !c->continueSent) {
                // Remembered so the interim answer goes out once per request, although this loop
                // passes here again for each piece of the body.
                c->continueSent = true;
                static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                [[maybe_unused]] const auto ignored =
                    ::send(c->fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            if (!makeRoom(c, v.need)) {
                // No room now: the bytes wait with the client until other requests are answered.
                c->parked = true;
                m_parked.push_back(c);
                listenTo(c, false);
                return;
            }
            // What the connection may hold minus what it holds: with nothing reserved and 10 KiB
            // gathered, 54 KiB remain. This can reach past the current request, so bytes of a
            // following one may be read along.
            const size_t room = kOwnShare + c->reserved - std::min(kOwnShare + c->reserved, c->data.size());
            if (room == 0) return refuse(c, 413);
            const size_t before = c->data.size();
            c->data.resize(before + std::min(room, kReadStep));
            ssize_t got;
            do {
                got = ::recv(c->fd, c->data.data() + before, c->data.size() - before, MSG_DONTWAIT);
            } while (got < 0 && errno == EINTR);
            c->data.resize(before + size_t(std::max<ssize_t>(got, 0)));
            if (got == 0) {
                // The next turn judges the same bytes, finds the request still incomplete and
                // closes.
                c->peerDone = true;
                continue;
            }
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                return close(c);
            }
            if (c->state == WatchedConnection::State::Idle) {
                c->state = WatchedConnection::State::Arriving;
                // Set at the first byte and not extended by later ones, so a request sent in small
                // pieces must still be whole within this time.
                c->deadline = Clock::now() + m_limits.requestArrival;
            }
        }
    }

    void dispatch(WatchedConnection *c) {
        // State and epoll interest change before the job is queued: from then on a worker may be
        // using the connection.
        c->state = WatchedConnection::State::Busy;
        listenTo(c, false);
        ++m_busy;
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(c);
        }
        m_ready.notify_one();
    }

    // Answers a request no handler will see and closes its connection gently.
    void refuse(WatchedConnection *c, int status) {
        const std::string answer = watcherRefusal(status);
        // Sent without waiting, because this thread serves all the connections and must not be
        // held up by one.
        [[maybe_unused]] const auto ignored = ::send(c->fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        linger(c);
    }

    // Stops answering on `c` but keeps reading what its client still sends for a moment, so the
    // answer already written is read instead of lost to a reset.
    void linger(WatchedConnection *c) {
        releaseRoom(c);
        // The swap frees the buffer's memory, which clear() would keep.
        std::string().swap(c->data);
        c->at = 0;
        ::shutdown(c->fd, SHUT_WR);
        c->state = WatchedConnection::State::Closing;
        c->deadline = Clock::now() + kLinger;
        c->dropLeft = m_limits.headBytes + 2 * m_limits.bodyBytes;
        if (c->parked) {
            c->parked = false;
            m_parked.erase(std::remove(m_parked.begin(), m_parked.end(), c), m_parked.end());
        }
        listenTo(c, true);
    }

    void drop(WatchedConnection *c) {
        char scratch[16384];
        for (;;) {
            const ssize_t got = ::recv(c->fd, scratch, sizeof scratch, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // Comparing before subtracting keeps the unsigned count from wrapping, and ends a
            // client that goes on sending without pause.
            if (got <= 0 || size_t(got) >= c->dropLeft) return close(c);
            c->dropLeft -= size_t(got);
        }
    }

    void close(WatchedConnection *c) {
        // Taken off the parked list before releaseRoom(), which would otherwise start listening on
        // a connection about to go. The erase at the end destroys `c`, so callers must not use it
        // afterwards.
        if (c->parked) m_parked.erase(std::remove(m_parked.begin(), m_parked.end(), c), m_parked.end());
        c->parked = false;
        releaseRoom(c);
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, c->fd, nullptr);
        ::shutdown(c->fd, SHUT_RDWR);
        ::close(c->fd);
        m_connections.erase(c);
    }

    void sweep(Clock::time_point now) {
        // Gathered in a list because close() erases from the map. Only a request that has begun is
        // answered, with 408; idle and closing connections just end.
        std::vector<WatchedConnection *> due;
        for (auto &[c, owned] : m_connections)
            if (c->state != WatchedConnection::State::Busy && now >= c->deadline) due.push_back(c);
        for (auto *c : due) {
            if (c->state == WatchedConnection::State::Arriving) refuse(c, 408);
            else close(c);
        }
    }

    void takeReturned() {
        std::vector<std::pair<WatchedConnection *, bool>> returned;
        {
            std::lock_guard lock(m_mutex);
            returned.swap(m_returned);
        }
        for (auto [c, keep] : returned) {
            --m_busy;
            releaseRoom(c);
            // Must be worked out before the lines below shift the buffer and reset `at`.
            const bool readWhole = c->at >= c->requestEnd;
            c->data.erase(0, std::min(c->at, c->data.size()));
            c->at = 0;
            c->continueSent = false;
            // Gives back the memory of a large request, so that idle connections do not keep it.
            if (c->data.capacity() > 2 * kOwnShare) c->data.shrink_to_fit();
            // Bytes of the request the library left unread must never be taken for the next one.
            if (!keep || m_stopping || !readWhole) {
                linger(c);
                continue;
            }
            if (c->data.empty()) {
                c->state = WatchedConnection::State::Idle;
                c->deadline = Clock::now() + m_limits.idle;
                listenTo(c, true);
            } else {
                // The client sent its next request behind the last one.
                c->state = WatchedConnection::State::Arriving;
                c->deadline = Clock::now() + m_limits.requestArrival;
                listenTo(c, true);
                // Called directly because these bytes have already left the socket: epoll would
                // stay silent about them if the client sends nothing more.
                gather(c);
            }
        }
    }

    void work() {
        for (;;) {
            WatchedConnection *c = nullptr;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return m_workersDone || !m_jobs.empty(); });
                // Jobs still queued are taken even after the workers were told to finish; a worker
                // leaves only when the queue is empty.
                if (m_jobs.empty()) return;
                c = m_jobs.front();
                m_jobs.pop_front();
            }
            const bool keep = serve(*c);
            {
                std::lock_guard lock(m_mutex);
                // From here the connection is the watcher's again and may be closed at any moment,
                // so the worker must not touch it.
                m_returned.emplace_back(c, keep);
            }
            wake();
        }
    }

    // Runs one request through the library; whether the connection stays open for another.
    bool serve(WatchedConnection &c) {
        tCurrentConnection = &c;
        c.beginRequest();
        bool closedByClient = false;
        // Passed to the library as its request to close the connection, and also part of the
        // result, so a connection is not kept once the server is going down.
        const bool stopping = m_stopping || m_server.svr_sock_ == INVALID_SOCKET;
        const bool answered = m_server.process_request(c, stopping, closedByClient, nullptr);
        tCurrentConnection = nullptr;
        return answered && !closedByClient && !c.mustClose() && !stopping;
    }

    GuardedHttpServer &m_server;
    const HttpLimits &m_limits;
    const size_t m_allowance;
    Clock::duration m_readLimit{}, m_writeLimit{};
    int m_epoll = -1, m_wake = -1;
    // Atomic because stop() sets it from another thread while the watcher and the workers read it.
    std::atomic<bool> m_stopping{false};

    // Watcher thread only.
    std::unordered_map<WatchedConnection *, std::unique_ptr<WatchedConnection>> m_connections;
    std::vector<WatchedConnection *> m_parked;
    // The sum of `reserved` over all connections, kept at or below m_allowance by makeRoom().
    size_t m_gathered = 0;
    size_t m_busy = 0;

    // Guards the queues and the flag below, through which connections change hands between
    // threads.
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::vector<int> m_incoming;
    std::deque<WatchedConnection *> m_jobs;
    std::vector<std::pair<WatchedConnection *, bool>> m_returned;
    bool m_workersDone = false;

    std::vector<std::thread> m_workers;
    std::thread m_thread;
};

namespace {

// The library's accept loop hands each new connection to the watcher and goes back to accepting.
class WatcherQueue final : public httplib::TaskQueue {
public:
    explicit WatcherQueue(GuardedHttpServer &server) : m_watcher(server) {}
    // Runs the job on the accept thread itself, which is fine only because
    // process_and_close_socket merely hands the socket over and does not serve it.
    void enqueue(std::function<void()> job) override { job(); }
    void shutdown() override { m_watcher.stop(); }

private:
    Watcher m_watcher;
};

}  // namespace

GuardedHttpServer::GuardedHttpServer(HttpLimits limits) : m_limits(limits) {
    // The library calls this when it starts listening and owns the queue it gets, so the watcher
    // and its threads live as long as that listening does.
    new_task_queue = [this] { return new WatcherQueue(*this); };
}

GuardedHttpServer::~GuardedHttpServer() = default;

void GuardedHttpServer::deepenBacklog() {
    // Calling listen again on a listening socket only changes its backlog, which the kernel caps
    // at its own maximum. Before the server has a socket this does nothing.
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
}

bool GuardedHttpServer::process_and_close_socket(socket_t sock) {
    if (Watcher *watcher = m_watcher.load()) {
        // Ownership of the descriptor passes to the watcher here; without one it is closed below,
        // so it does not leak.
        watcher->adopt(sock);
        return true;
    }
    ::close(sock);
    return false;
}

void closeConnectionAfterAnswer() {
    // Takes effect when serve() reads mustClose() after the answer is written. Outside a request
    // being served it does nothing.
    if (tCurrentConnection) tCurrentConnection->closeAfterAnswer();
}

}  // namespace backoffice
