// Back-office server throughput over loopback HTTP: sequential sale creation (each one confirmed,
// with stock movements) and a 50,000-product catalogue pulled in pages of 500.
#include "server.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Measures the back-office server through real HTTP requests sent from the same process. A fixture
// creates a temporary directory, starts the server on a SQLite file inside it, and stops the one
// and removes the other when it goes out of scope. Each benchmark builds its own fixture, opens a
// keep-alive client on the server's port, signs in and sends the returned token with its requests.
// The catalogue benchmark first adds rows, which restarts the server, so its client must be
// created after that step.
struct BenchServer {
    std::string dir;
    // Kept as a field so that addProducts restarts the server with the settings of the first
    // start.
    backoffice::Options options;
    backoffice::Server server;
    std::string token;

    BenchServer() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string; dir is
        // set only once it has succeeded.
        std::string pattern = (std::filesystem::temp_directory_path() / "lirvane-bo-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        options.seed = "demo";
        options.pbkdf2Iterations = 1000;
        server.start(db(), 0, options);
    }
    ~BenchServer() {
        server.stop();
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string db() const { return dir + "/backoffice.sqlite"; }

    void signIn(httplib::Client &cli) {
        // The JSON is joined without escaping, so the password must hold no quote or backslash.
        const std::string body = std::string("{\"email\":\"gerente@demo.test\",\"password\":\"") +
                                 server.demoPassword("gerente@demo.test") + "\"}";
        auto res = cli.Post("/api/account/login", body, "application/json");
        if (!res || res->status != 200) std::abort();
        token = res->get_header_value("Authorization");
    }

    // Adds `count` products to organisation 1, straight into the database while the server is down.
    void addProducts(int count) {
        server.stop();
        sqlite3 *handle = nullptr;
        sqlite3_open(db().c_str(), &handle);
        // One transaction for all rows spares SQLite a separate commit for every insert.
        sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(handle,
                           "INSERT INTO products (organization_id, name, sku, barcode, price, cost, category_id, "
                           "is_available, is_for_sale, unit_of_measure, minimum_stock, created_at, updated_at) "
                           "VALUES (1, ?, ?, ?, ?, ?, 1, 1, 1, 'u', 5, '2026-01-01T00:00:00.000Z', "
                           "'2026-01-01T00:00:00.000Z')",
                           -1, &stmt, nullptr);
        for (int i = 0; i < count; ++i) {
            const std::string name = "Producto de prueba " + std::to_string(i);
            const std::string sku = "BEN-" + std::to_string(i);
            const std::string barcode = std::to_string(2100000000000LL + i);
            sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, sku.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 3, barcode.c_str(), -1, SQLITE_TRANSIENT);
            // Prices run from 100 to 999 and costs from 50 to 449: row 1000 gets 200 and 250.
            sqlite3_bind_double(stmt, 4, 100 + i % 900);
            sqlite3_bind_double(stmt, 5, 50 + i % 400);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(handle);
        server.start(db(), 0, options);
    }
};

// One iteration = one sale with a cash payment: validated, stored, confirmed, stock moved.
void BM_BackofficeSequentialSales(benchmark::State &state) {
    BenchServer bench;
    httplib::Client cli("127.0.0.1", bench.server.port());
    cli.set_keep_alive(true);
    bench.signIn(cli);
    const httplib::Headers headers{{"Authorization", bench.token}, {"accept", "application/json"}};
    // The ids must exist in the demo data; 1000 iterations order 1000 units of product 14 and 2000
    // of product 4.
    const std::string body = R"({"locationId":2,"discountAmount":0.0,"items":[{"productId":14,"quantity":1,"discount":0.0},)"
                             R"({"productId":4,"quantity":2,"discount":0.0}],"payments":[{"paymentMethodId":1,"amount":650.0}]})";
    for (auto _ : state) {
        auto res = cli.Post("/api/sale-order", headers, body, "application/json");
        if (!res || res->status != 201) {
            state.SkipWithError("sale refused");
            break;
        }
        benchmark::DoNotOptimize(res->body.size());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BackofficeSequentialSales)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// One iteration = the whole 50,000-product catalogue, 100 pages of 500.
void BM_BackofficeCatalogue50k(benchmark::State &state) {
    BenchServer bench;
    // With the 14 demo products, these 49,986 fill exactly 100 pages of 500.
    bench.addProducts(50000 - 14);
    // The port is read only now because addProducts has restarted the server on port 0, which may
    // give another port.
    httplib::Client cli("127.0.0.1", bench.server.port());
    cli.set_keep_alive(true);
    bench.signIn(cli);
    const httplib::Headers headers{{"Authorization", bench.token}, {"accept", "application/json"}};
    int64_t bytes = 0;
    for (auto _ : state) {
        for (int page = 1; page <= 100; ++page) {
            auto res = cli.Get("/api/product?page=" + std::to_string(page) + "&perPage=500&sortOrder=asc", headers);
            if (!res || res->status != 200) {
                state.SkipWithError("page refused");
                // Leaves both loops; a break would end only the page loop.
                return;
            }
            bytes += static_cast<int64_t>(res->body.size());
        }
    }
    state.SetItemsProcessed(state.iterations() * 50000);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_BackofficeCatalogue50k)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
