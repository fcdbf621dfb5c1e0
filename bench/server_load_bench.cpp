// The stand-in back office under a busy shop's load, over loopback HTTP only: many tills selling at
// once beside connections that never speak, and long sale lists read while a till sells. Each run
// is bounded in clients, connections and seconds. Reported per run: the answer times of the sales
// (p50, p99, max, in ms), the sales left without an answer inside the till's 15 s, and the memory
// of the process (server and clients together) at the end and at its peak.
#include "server.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using LoadClock = std::chrono::steady_clock;

struct LoadServer {
    std::string dir;
    backoffice::Server server;
    std::string token;

    LoadServer() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lirvane-bo-load-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        backoffice::Options options;
        options.seed = "demo";
        options.pbkdf2Iterations = 1000;
        options.logRequests = false;
        server.start(dir + "/backoffice.sqlite", 0, options);
        server.setAllowNegativeStock(1, true);
        httplib::Client cli("127.0.0.1", server.port());
        const std::string body = std::string(R"({"email":"gerente@demo.test","password":")") +
                                 server.demoPassword("gerente@demo.test") + "\"}";
        auto res = cli.Post("/api/account/login", body, "application/json");
        if (!res || res->status != 200) std::abort();
        token = res->get_header_value("Authorization");
    }
    ~LoadServer() {
        server.stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// A sale of `lines` lines of one product, paid in cash.
std::string loadSale(int lines) {
    std::string items;
    for (int i = 0; i < lines; ++i)
        items += std::string(i ? "," : "") + R"({"productId":1,"quantity":1,"unitPrice":10.0,"discount":0.0})";
    return R"({"locationId":2,"discountAmount":0.0,"items":[)" + items +
           R"(],"payments":[{"paymentMethodId":1,"amount":)" + std::to_string(lines * 10) + ".0}]}";
}

// Resident and peak resident memory of this process, in MB.
std::pair<double, double> loadMemoryMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    double rss = 0, peak = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::atof(line.c_str() + 6) / 1024;
        if (line.rfind("VmHWM:", 0) == 0) peak = std::atof(line.c_str() + 6) / 1024;
    }
    return {rss, peak};
}

// Connections to the server that connect and then say nothing.
class SilentConnections {
public:
    SilentConnections(int port, int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) m_fds.push_back(fd);
            else if (fd >= 0) ::close(fd);
        }
    }
    ~SilentConnections() {
        for (int fd : m_fds) ::close(fd);
    }

private:
    std::vector<int> m_fds;
};

// Answer times of the sales, in ms, and the sales with no answer inside the till's limit.
struct Times {
    std::mutex mutex;
    std::vector<double> ms;
    std::atomic<int> unanswered{0};

    void add(double v) {
        std::lock_guard lock(mutex);
        ms.push_back(v);
    }
    void report(benchmark::State &state) {
        std::sort(ms.begin(), ms.end());
        auto at = [&](double q) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
        state.counters["sales"] = double(ms.size());
        state.counters["p50_ms"] = at(0.50);
        state.counters["p99_ms"] = at(0.99);
        state.counters["max_ms"] = ms.empty() ? 0.0 : ms.back();
        state.counters["unanswered"] = unanswered.load();
        const auto [rss, peak] = loadMemoryMb();
        state.counters["rss_mb"] = rss;
        state.counters["peak_rss_mb"] = peak;
    }
};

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

// One iteration = 10 s of `range(0)` tills selling at once, beside `range(1)` silent connections.
void BM_BackofficeSellingTills(benchmark::State &state) {
    LoadServer load;
    const int tills = int(state.range(0));
    const std::string sale = loadSale(2);
    for (auto _ : state) {
        Times times;
        SilentConnections silent(load.server.port(), int(state.range(1)));
        const auto until = LoadClock::now() + std::chrono::seconds(10);
        std::vector<std::thread> threads;
        for (int i = 0; i < tills; ++i)
            threads.emplace_back([&] { sellUntil(load.server.port(), load.token, sale, until, times); });
        for (auto &t : threads) t.join();
        times.report(state);
    }
}
BENCHMARK(BM_BackofficeSellingTills)
    ->Args({100, 0})
    ->Args({200, 0})
    ->Args({200, 2000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// One iteration = 10 s of `range(0)` readers each fetching the first page of 100 sales of 1,000
// lines (about 13 MB) on a new connection, over and over, while one till sells every half second.
void BM_BackofficeBigPagesWhileATillSells(benchmark::State &state) {
    LoadServer load;
    {
        httplib::Client cli("127.0.0.1", load.server.port());
        const std::string big = loadSale(1000);
        for (int i = 0; i < 100; ++i) {
            auto res = cli.Post("/api/sale-order", {{"Authorization", load.token}}, big, "application/json");
            if (!res || res->status != 201) {
                state.SkipWithError("a large sale was refused");
                return;
            }
        }
    }
    const int readers = int(state.range(0));
    for (auto _ : state) {
        Times times;
        std::atomic<int> pages{0};
        const auto until = LoadClock::now() + std::chrono::seconds(10);
        std::vector<std::thread> threads;
        for (int i = 0; i < readers; ++i)
            threads.emplace_back([&] {
                while (LoadClock::now() < until) {
                    httplib::Client cli("127.0.0.1", load.server.port());
                    cli.set_read_timeout(60);
                    auto res = cli.Get("/api/sale-order?perPage=100", {{"Authorization", load.token}});
                    if (res && res->status == 200) pages++;
                }
            });
        sellUntil(load.server.port(), load.token, loadSale(2), until, times);
        for (auto &t : threads) t.join();
        times.report(state);
        state.counters["pages"] = pages.load();
    }
}
BENCHMARK(BM_BackofficeBigPagesWhileATillSells)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
