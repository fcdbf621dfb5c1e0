#include "guarded_http.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace backoffice {

namespace {

using Clock = std::chrono::steady_clock;

// Workers are started as connections arrive, up to a maximum, and kept until the server stops.
class GrowingPool final : public httplib::TaskQueue {
public:
    explicit GrowingPool(size_t maxWorkers) : m_max(std::max<size_t>(1, maxWorkers)) {}

    void enqueue(std::function<void()> job) override {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        // More waiting jobs than idle workers to take them: one more worker, while there is room.
        if (m_jobs.size() > m_idle && m_workers.size() < m_max)
            m_workers.emplace_back([this] { work(); });
        else
            m_wake.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (auto &worker : m_workers) worker.join();
    }

private:
    void work() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            --m_idle;
            if (m_jobs.empty()) return;
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    const size_t m_max;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_workers;
    size_t m_idle = 0;
    bool m_stopping = false;
};

int millisecondsOf(Clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return int(std::clamp<long long>(ms, 0, 60 * 60 * 1000));
}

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

// One accepted connection as the library reads and writes it. Reading belongs to a request: each
// read waits at most the per-read limit and never past the request's whole time, and a request may
// take only so many bytes.
class GuardedConnection final : public httplib::Stream {
public:
    GuardedConnection(socket_t sock, const HttpLimits &limits, Clock::duration readLimit, Clock::duration writeLimit)
        : m_sock(sock), m_limits(limits), m_readLimit(readLimit), m_writeLimit(writeLimit) {}

    // Waits for the next request's first byte, for at most `idle`, giving up early once `stopping`.
    template <typename Stopping>
    bool awaitRequest(Clock::duration idle, Stopping stopping) {
        if (m_at < m_size) return true;
        const auto until = Clock::now() + idle;
        while (!stopping()) {
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero()) return false;
            pollfd p{m_sock, POLLIN, 0};
            const int ready = ::poll(&p, 1, std::min(100, millisecondsOf(left) + 1));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return false;
        }
        return false;
    }

    void beginRequest() {
        m_deadline = Clock::now() + m_limits.requestArrival;
        m_taken = 0;
        m_cutOff = false;
        m_closeAfter = false;
    }

    // The request ran out of time or bytes, or a handler left bytes of it unread.
    bool mustClose() const { return m_cutOff || m_closeAfter; }
    void closeAfterAnswer() { m_closeAfter = true; }

    bool is_readable() const override { return m_at < m_size || waitFor(POLLIN); }
    bool is_writable() const override { return waitFor(POLLOUT); }

    ssize_t read(char *ptr, size_t size) override {
        if (m_at >= m_size) {
            if (!waitFor(POLLIN)) return -1;
            ssize_t got;
            do {
                got = ::recv(m_sock, m_buffer, sizeof m_buffer, 0);
            } while (got < 0 && errno == EINTR);
            if (got <= 0) return got;
            m_at = 0;
            m_size = size_t(got);
        }
        const size_t n = std::min(size, m_size - m_at);
        if (m_taken + n > m_limits.requestBytes) {
            m_cutOff = true;
            return -1;
        }
        std::copy_n(m_buffer + m_at, n, ptr);
        m_at += n;
        m_taken += n;
        return ssize_t(n);
    }

    ssize_t write(const char *ptr, size_t size) override {
        if (!waitFor(POLLOUT)) return -1;
        ssize_t sent;
        do {
            sent = ::send(m_sock, ptr, size, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        if (::getpeername(m_sock, reinterpret_cast<sockaddr *>(&address), &size) == 0) addressOf(address, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        if (::getsockname(m_sock, reinterpret_cast<sockaddr *>(&address), &size) == 0) addressOf(address, ip, port);
    }
    socket_t socket() const override { return m_sock; }

private:
    // Reading waits for the per-read limit but never past the request's deadline; writing waits for
    // the write limit.
    bool waitFor(short events) const {
        const bool reading = events == POLLIN;
        const auto start = Clock::now();
        const auto until = reading ? std::min(start + m_readLimit, m_deadline) : start + m_writeLimit;
        for (;;) {
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero()) break;
            pollfd p{m_sock, events, 0};
            const int ready = ::poll(&p, 1, millisecondsOf(left) + 1);
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return false;
        }
        if (reading && Clock::now() >= m_deadline) m_cutOff = true;
        return false;
    }

    socket_t m_sock;
    const HttpLimits &m_limits;
    Clock::duration m_readLimit, m_writeLimit;
    Clock::time_point m_deadline = Clock::time_point::max();
    size_t m_taken = 0;
    mutable bool m_cutOff = false;
    bool m_closeAfter = false;
    char m_buffer[4096];
    size_t m_at = 0, m_size = 0;
};

thread_local GuardedConnection *tCurrentConnection = nullptr;

}  // namespace

GuardedHttpServer::GuardedHttpServer(HttpLimits limits) : m_limits(limits) {
    const size_t workers = m_limits.workers;
    new_task_queue = [workers] { return new GrowingPool(workers); };
}

bool GuardedHttpServer::process_and_close_socket(socket_t sock) {
    using std::chrono::seconds, std::chrono::microseconds;
    GuardedConnection connection(sock, m_limits, seconds(read_timeout_sec_) + microseconds(read_timeout_usec_),
                                 seconds(write_timeout_sec_) + microseconds(write_timeout_usec_));
    tCurrentConnection = &connection;
    bool answered = false;
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
        if (svr_sock_ == INVALID_SOCKET) break;
        if (!connection.awaitRequest(seconds(keep_alive_timeout_sec_), [this] { return svr_sock_ == INVALID_SOCKET; }))
            break;
        connection.beginRequest();
        bool closedByClient = false;
        answered = process_request(connection, left == 1, closedByClient, nullptr);
        if (!answered || closedByClient || connection.mustClose()) break;
    }
    tCurrentConnection = nullptr;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return answered;
}

void closeConnectionAfterAnswer() {
    if (tCurrentConnection) tCurrentConnection->closeAfterAnswer();
}

}  // namespace backoffice
