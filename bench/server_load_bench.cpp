// The stand-in back office under a busy shop's load, over loopback HTTP only: many tills selling at
// once beside connections that never speak or that trickle their requests in, long sale lists read
// while a till sells, and bodies over the limit sent in parallel. The server runs as its own
// executable, as a shop runs it, so its memory is measured apart from the clients'. Each run is
// bounded in clients, connections and seconds. Reported per run: the answer times of the sales
// (p50, p99, max, in ms), the sales left without an answer inside the till's 15 s, and the
// server's resident memory at the end and at its peak.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using LoadClock = std::chrono::steady_clock;

// The server executable built beside this benchmark.
std::string serverExecutable() {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "server" / "lirvane-backoffice").string();
}

// Resident and peak resident memory of a process, in MB.
std::pair<double, double> memoryOfMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    double rss = 0, peak = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::atof(line.c_str() + 6) / 1024;
        if (line.rfind("VmHWM:", 0) == 0) peak = std::atof(line.c_str() + 6) / 1024;
    }
    return {rss, peak};
}

// The server on a free loopback port with the demo data, signed in as the manager; stock enough
// for every sale the runs make.
struct LoadServer {
    std::string dir;
    pid_t pid = -1;
    int port = 0;
    int output = -1;
    std::string token;
    bool ready = false;

    LoadServer() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lirvane-bo-load-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        dir = pattern;
        std::random_device random;
        const std::string password = "carga-" + std::to_string(random()) + std::to_string(random());
        std::ofstream(dir + "/passwords") << "gerente@demo.test " << password << "\n";
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        const std::string exe = serverExecutable(), db = dir + "/backoffice.sqlite", passwords = dir + "/passwords";
        std::vector<std::string> args{exe, "--db", db, "--port", "0", "--seed", "demo", "--demo-password-file",
                                      passwords, "--pbkdf2-iterations", "1000", "--quiet"};
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        output = pipeEnds[0];
        if (spawned != 0) {
            pid = -1;
            return;
        }
        // Its first line names the port (the read ends with the process if it never starts).
        std::string text;
        char buffer[256];
        const std::string mark = "LISTENING http://127.0.0.1:";
        while (text.find(mark) == std::string::npos || text.find('/', text.find(mark) + mark.size()) == std::string::npos) {
            const ssize_t got = ::read(output, buffer, sizeof buffer);
            if (got <= 0) return;
            text.append(buffer, size_t(got));
        }
        port = std::atoi(text.c_str() + text.find(mark) + mark.size());
        httplib::Client cli("127.0.0.1", port);
        const std::string body = R"({"email":"gerente@demo.test","password":")" + password + "\"}";
        auto res = cli.Post("/api/account/login", body, "application/json");
        if (!res || res->status != 200) return;
        token = res->get_header_value("Authorization");
        auto stock = cli.Post("/api/inventory-movement", {{"Authorization", token}},
                              R"({"productId":1,"locationId":2,"type":0,"quantity":10000000,"reason":"purchase"})",
                              "application/json");
        ready = stock && stock->status == 201;
    }
    ~LoadServer() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        if (output >= 0) ::close(output);
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
    std::pair<double, double> memoryMb() const { return memoryOfMb(pid); }
};

// A sale of `lines` lines of one product, paid in cash.
std::string loadSale(int lines) {
    std::string items;
    for (int i = 0; i < lines; ++i)
        items += std::string(i ? "," : "") + R"({"productId":1,"quantity":1,"unitPrice":10.0,"discount":0.0})";
    return R"({"locationId":2,"discountAmount":0.0,"items":[)" + items +
           R"(],"payments":[{"paymentMethodId":1,"amount":)" + std::to_string(lines * 10) + ".0}]}";
}

// A raw connection to the server: connects, and sends only what it is told to.
class RawLoadConnection {
public:
    explicit RawLoadConnection(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval limit{15, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawLoadConnection() {
        if (m_fd >= 0) ::close(m_fd);
    }
    RawLoadConnection(const RawLoadConnection &) = delete;
    RawLoadConnection &operator=(const RawLoadConnection &) = delete;

    bool open() const { return m_fd >= 0; }
    // Whether the server has answered or closed, looking without waiting.
    bool answered() const {
        pollfd p{m_fd, POLLIN, 0};
        return m_fd >= 0 && ::poll(&p, 1, 0) > 0;
    }
    // False once the server no longer takes the bytes.
    bool write(const std::string &bytes) {
        size_t at = 0;
        while (m_fd >= 0 && at < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += size_t(n);
        }
        return m_fd >= 0;
    }
    // The status of the answer that comes first, or 0.
    int status() {
        std::string got;
        char buffer[512];
        while (got.size() < 12) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) return 0;
            got.append(buffer, size_t(n));
        }
        return std::atoi(got.c_str() + 9);
    }

private:
    int m_fd = -1;
};

// Connections to the server that connect and then say nothing.
class SilentConnections {
public:
    SilentConnections(int port, int count) {
        for (int i = 0; i < count; ++i) {
            auto c = std::make_unique<RawLoadConnection>(port);
            if (c->open()) m_connections.push_back(std::move(c));
        }
    }

private:
    std::vector<std::unique_ptr<RawLoadConnection>> m_connections;
};

// Answer times, in ms, and the requests with no answer inside the till's limit.
struct Times {
    std::mutex mutex;
    std::vector<double> ms;
    std::atomic<int> unanswered{0};

    void add(double v) {
        std::lock_guard lock(mutex);
        ms.push_back(v);
    }
    void report(benchmark::State &state, const std::string &prefix = "") {
        std::lock_guard lock(mutex);
        std::sort(ms.begin(), ms.end());
        auto at = [&](double q) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
        state.counters[prefix + "answered"] = double(ms.size());
        state.counters[prefix + "p50_ms"] = at(0.50);
        state.counters[prefix + "p99_ms"] = at(0.99);
        state.counters[prefix + "max_ms"] = ms.empty() ? 0.0 : ms.back();
        state.counters[prefix + "unanswered"] = unanswered.load();
    }
};

void reportMemory(benchmark::State &state, const LoadServer &load) {
    const auto [rss, peak] = load.memoryMb();
    state.counters["server_rss_mb"] = rss;
    state.counters["server_peak_rss_mb"] = peak;
}

// A till: one keep-alive connection, a sale every half second until `until`.
void sellUntil(int port, const std::string &token, const std::string &sale, LoadClock::time_point until, Times &times) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);
    cli.set_connection_timeout(15);
    cli.set_read_timeout(15);
    const httplib::Headers headers{{"Authorization", token}};
    auto next = LoadClock::now();
    while (next < until) {
        const auto sent = LoadClock::now();
        auto res = cli.Post("/api/sale-order", headers, sale, "application/json");
        const double took = std::chrono::duration<double, std::milli>(LoadClock::now() - sent).count();
        if (res && res->status == 201) times.add(took);
        else times.unanswered++;
        next += std::chrono::milliseconds(500);
        std::this_thread::sleep_until(next);
    }
}

// A new client asking for the version on a new connection, with the till's 15 s limit.
void freshGet(int port, Times &times) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_connection_timeout(15);
    cli.set_read_timeout(15);
    const auto sent = LoadClock::now();
    auto res = cli.Get("/api/app/version");
    const double took = std::chrono::duration<double, std::milli>(LoadClock::now() - sent).count();
    if (res && res->status == 200) times.add(took);
    else times.unanswered++;
}

// A new client asking for the version once a second until `until`.
void freshGetsUntil(int port, LoadClock::time_point until, Times &times) {
    auto next = LoadClock::now();
    while (next < until) {
        freshGet(port, times);
        next += std::chrono::seconds(1);
        std::this_thread::sleep_until(next);
    }
}

#define LOAD_SERVER_OR_SKIP(load)                                   \
    LoadServer load;                                                \
    if (!load.ready) {                                              \
        state.SkipWithError("the server executable did not start"); \
        return;                                                     \
    }

// One iteration = 10 s of `range(0)` tills selling at once, beside `range(1)` connections that never
// speak (opened as the tills start; the server closes each after its idle time), and a new client
// asking for the version every second.
void BM_BackofficeSellingTills(benchmark::State &state) {
    LOAD_SERVER_OR_SKIP(load)
    const int tills = int(state.range(0));
    const std::string sale = loadSale(2);
    for (auto _ : state) {
        Times times, fresh;
        const auto until = LoadClock::now() + std::chrono::seconds(10);
        SilentConnections silent(load.port, int(state.range(1)));
        std::vector<std::thread> threads;
        threads.emplace_back([&] { freshGetsUntil(load.port, until, fresh); });
        for (int i = 0; i < tills; ++i) threads.emplace_back([&] { sellUntil(load.port, load.token, sale, until, times); });
        for (auto &t : threads) t.join();
        times.report(state);
        fresh.report(state, "fresh_get_");
        reportMemory(state, load);
    }
}
BENCHMARK(BM_BackofficeSellingTills)
    ->Args({100, 0})
    ->Args({200, 0})
    ->Args({200, 2000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// One iteration: `range(0)` connections that never speak, then twenty new clients one after the
// other each asking for the version on a new connection while those are open.
void BM_BackofficeFreshGetBesideSilentConnections(benchmark::State &state) {
    LOAD_SERVER_OR_SKIP(load)
    for (auto _ : state) {
        Times fresh;
        SilentConnections silent(load.port, int(state.range(0)));
        for (int i = 0; i < 20; ++i) freshGet(load.port, fresh);
        fresh.report(state, "fresh_get_");
        reportMemory(state, load);
    }
}
BENCHMARK(BM_BackofficeFreshGetBesideSilentConnections)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One iteration = 12 s of `range(0)` clients each sending its request's head one line every 200 ms
// (cut off by the server when the request's arrival time is up, then starting again), while one
// till sells every half second and a new client asks for the version every second.
void BM_BackofficeTricklingSenders(benchmark::State &state) {
    LOAD_SERVER_OR_SKIP(load)
    const std::string sale = loadSale(2);
    for (auto _ : state) {
        Times times, fresh;
        std::atomic<int> cutOff{0};
        const auto until = LoadClock::now() + std::chrono::seconds(12);
        std::vector<std::thread> threads;
        for (int i = 0; i < int(state.range(0)); ++i)
            threads.emplace_back([&] {
                while (LoadClock::now() < until) {
                    RawLoadConnection slow(load.port);
                    if (!slow.write("GET /api/app/version HTTP/1.1\r\nHost: 127.0.0.1\r\n")) return;
                    for (int line = 0; LoadClock::now() < until; ++line) {
                        if (slow.answered() || !slow.write("X-Lento-" + std::to_string(line) + ": 1\r\n")) {
                            cutOff++;
                            break;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    }
                }
            });
        threads.emplace_back([&] { freshGetsUntil(load.port, until, fresh); });
        sellUntil(load.port, load.token, sale, until, times);
        for (auto &t : threads) t.join();
        times.report(state);
        fresh.report(state, "fresh_get_");
        state.counters["senders_cut_off"] = cutOff.load();
        reportMemory(state, load);
    }
}
BENCHMARK(BM_BackofficeTricklingSenders)->Arg(80)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One iteration = 10 s of `range(0)` readers each fetching the first page of 100 sales of 1,000
// lines (about 13 MB) on a new connection, over and over, while one till sells every half second.
// The server's memory is read once the readers are done.
void BM_BackofficeBigPagesWhileATillSells(benchmark::State &state) {
    LOAD_SERVER_OR_SKIP(load)
    {
        httplib::Client cli("127.0.0.1", load.port);
        const std::string big = loadSale(1000);
        for (int i = 0; i < 100; ++i) {
            auto res = cli.Post("/api/sale-order", {{"Authorization", load.token}}, big, "application/json");
            if (!res || res->status != 201) {
                state.SkipWithError("a large sale was refused");
                return;
            }
        }
    }
    state.counters["server_rss_before_mb"] = load.memoryMb().first;
    const int readers = int(state.range(0));
    for (auto _ : state) {
        Times times, pages;
        const auto until = LoadClock::now() + std::chrono::seconds(10);
        std::vector<std::thread> threads;
        for (int i = 0; i < readers; ++i)
            threads.emplace_back([&] {
                while (LoadClock::now() < until) {
                    httplib::Client cli("127.0.0.1", load.port);
                    cli.set_read_timeout(60);
                    const auto sent = LoadClock::now();
                    auto res = cli.Get("/api/sale-order?perPage=100", {{"Authorization", load.token}});
                    const double took = std::chrono::duration<double, std::milli>(LoadClock::now() - sent).count();
                    if (res && res->status == 200) pages.add(took);
                    else pages.unanswered++;
                }
            });
        sellUntil(load.port, load.token, loadSale(2), until, times);
        for (auto &t : threads) t.join();
        times.report(state);
        pages.report(state, "page_");
        reportMemory(state, load);
    }
}
BENCHMARK(BM_BackofficeBigPagesWhileATillSells)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One iteration: three rounds of `range(0)` clients at once, each sending a sale whose body is
// twice the server's limit (half announced by its length, half sent in chunks) until the server
// answers; then the server's memory, and whether a till is still answered.
void BM_BackofficeOversizedBodies(benchmark::State &state) {
    LOAD_SERVER_OR_SKIP(load)
    const size_t limit = 4 * 1024 * 1024;
    const std::string piece(64 * 1024, ' ');
    for (auto _ : state) {
        std::atomic<int> refused{0}, late{0}, other{0};
        for (int round = 0; round < 3; ++round) {
            std::vector<std::thread> threads;
            for (int i = 0; i < int(state.range(0)); ++i)
                threads.emplace_back([&, i] {
                    RawLoadConnection c(load.port);
                    const bool chunked = i % 2 == 1;
                    std::string head = "POST /api/sale-order HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + load.token +
                                       "\r\nContent-Type: application/json\r\n";
                    head += chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                                    : "Content-Length: " + std::to_string(2 * limit) + "\r\n\r\n";
                    bool sending = c.write(head);
                    char size[16];
                    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                    for (size_t sent = 0; sending && sent < 2 * limit; sent += piece.size())
                        sending = c.write(chunked ? std::string(size) + piece + "\r\n" : piece);
                    if (sending && chunked) c.write("0\r\n\r\n");
                    const int status = c.status();
                    (status == 413 ? refused : status == 408 ? late : other)++;
                });
            for (auto &t : threads) t.join();
        }
        state.counters["refused_413"] = refused.load();
        state.counters["cut_off_408"] = late.load();
        state.counters["other_or_none"] = other.load();
        Times times;
        sellUntil(load.port, load.token, loadSale(2), LoadClock::now() + std::chrono::seconds(1), times);
        state.counters["sales_after"] = double(times.ms.size());
        reportMemory(state, load);
    }
}
BENCHMARK(BM_BackofficeOversizedBodies)->Arg(128)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
