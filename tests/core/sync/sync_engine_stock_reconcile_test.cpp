// The stock pulls after a drain and in the guided run against a server slow on them: the stand-in
// server behind a relay that forwards every request except the stock lists, which it leaves
// unanswered, answers a byte at a time, or answers whole after a pause. Sending queued work never
// waits behind such a pull, every pull ends at its requests' own limits, and a slow but steady
// server is waited for to the last page.
#include "core/sync/sale_drain_support.h"
#include "core/sync/sync_stack.h"
#include "features/catalog/data/catalog_test_support.h"
#include "support/backoffice_rows.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/scripted_server.h"
#include "support/tenant_db.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

// How the relay treats the stock lists ("/inventory" and "/inventory-lot"). A slow relay answers
// every page of them whole after a pause: the stock list with rows of its own, `slowPages` pages
// of 100, and the lots as the server has them.
enum class StockLists { answered, silent, trickling, slow };

constexpr auto kSlowPagePause = 800ms;
constexpr int kSlowPageRows = 100;

// Page `page` of a stock list of `pages` full pages, as the back office sends it.
std::string slowStockPage(int page, int pages) {
    QJsonArray items;
    for (int i = 0; i < kSlowPageRows; ++i) {
        const int row = (page - 1) * kSlowPageRows + i;
        items.append(QJsonObject{{"id", QStringLiteral("slow-%1").arg(row)},
                                 {"productId", QString::number(1000 + row)},
                                 {"productName", QStringLiteral("Producto %1").arg(row)},
                                 {"locationId", "1"},
                                 {"currentStock", 3},
                                 {"minimumStock", 0},
                                 {"updatedAt", "2026-01-05T12:00:00Z"}});
    }
    const QJsonObject result{{"items", items}, {"total", pages * kSlowPageRows}, {"page", page}, {"perPage", kSlowPageRows}};
    return QJsonDocument(QJsonObject{{"result", result}}).toJson(QJsonDocument::Compact).toStdString();
}

class StockPullRelay : public ::testing::Test {
protected:
    testsupport::BackofficeServer backoffice;
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    std::shared_ptr<std::atomic<bool>> stopTrickle = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> stockListRequests = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<StockLists>> stockLists = std::make_shared<std::atomic<StockLists>>(StockLists::answered);
    std::shared_ptr<std::atomic<int>> slowPages = std::make_shared<std::atomic<int>>(1);
    testsupport::ScriptedServer relay;
    std::unique_ptr<testsupport::TenantDb> tenant = std::make_unique<testsupport::TenantDb>();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::unique_ptr<synctest::SyncStack> stack;

    void TearDown() override {
        *stopTrickle = true;
        relay.stop();
        stack.reset();
    }

    // The relay in front of the stand-in server, and the stack over it.
    void build(StockLists mode, synctest::SyncStackParts parts) {
        *stockLists = mode;
        const int upstreamPort = backoffice.port();
        relay.setHandler([this, lists = stockLists, upstreamPort, stop = stopTrickle, counted = stockListRequests,
                          pages = slowPages](const httplib::Request &req, httplib::Response &res) {
            const StockLists mode = lists->load();
            const bool stockList = req.method == "GET" && (req.path == "/api/inventory" || req.path == "/api/inventory-lot");
            if (mode == StockLists::slow && stockList) {
                ++*counted;
                std::this_thread::sleep_for(kSlowPagePause);
                if (req.path == "/api/inventory") {
                    const int page = std::max(1, std::atoi(req.get_param_value("page").c_str()));
                    res.status = 200;
                    res.set_content(slowStockPage(page, pages->load()), "application/json");
                    return;
                }
            } else if (mode != StockLists::answered && stockList) {
                ++*counted;
                if (mode == StockLists::silent) {
                    relay.holdUntilReleased();
                    res.status = 503;
                    return;
                }
                res.status = 200;
                // Not a type the server compresses, which would hold the bytes back.
                res.set_chunked_content_provider("application/octet-stream", [stop](size_t, httplib::DataSink &sink) {
                    if (stop->load()) return false;
                    std::this_thread::sleep_for(20ms);
                    return sink.write(" ", 1);
                });
                return;
            }
            httplib::Client upstream("127.0.0.1", upstreamPort);
            upstream.set_read_timeout(60);
            httplib::Headers headers;
            for (const char *name : {"Authorization", "Idempotency-Key", "Accept"})
                if (req.has_header(name)) headers.emplace(name, req.get_header_value(name));
            const std::string type =
                req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "application/json";
            httplib::Result answer = req.method == "GET"    ? upstream.Get(req.target, headers)
                                     : req.method == "POST" ? upstream.Post(req.target, headers, req.body, type)
                                     : req.method == "PUT"  ? upstream.Put(req.target, headers, req.body, type)
                                                            : upstream.Delete(req.target, headers, req.body, type);
            if (!answer) {
                res.status = 502;
                return;
            }
            res.status = answer->status;
            const std::string answered = answer->has_header("Content-Type") ? answer->get_header_value("Content-Type")
                                                                            : std::string("application/json");
            res.set_content(answer->body, answered);
        });
        HttpClientOptions options = defaultApiClientOptions();
        options.baseUrl = relay.baseUrl();
        auto api = std::make_shared<ApiClient>(signedIn.tokens, options);
        stack = std::make_unique<synctest::SyncStack>(api, tenant->db(), connectivity, parts);
    }

    int serverSales() {
        return int(testsupport::serverNumber(backoffice.dbPath(), "SELECT COUNT(*) FROM sale_orders").value_or(0));
    }
    int pendingEntries() { return runTask(stack->queue->getPendingCount()); }
    int relayed(const std::string &path) {
        int count = 0;
        for (const auto &request : relay.requests()) count += request.path == path;
        return count;
    }
    bool pulledLastSlowRow() {
        const QString last = QStringLiteral("slow-%1").arg(slowPages->load() * kSlowPageRows - 1);
        return runTask(stack->inventory->getInventoryById(last)).has_value();
    }
};

// Short limits for one stock page: the pull against a silent or trickling server ends soon. Only
// the stock lists are slowed in these tests, so no page the server answers meets them.
constexpr StockPageLimits kShortStockPageLimits{10s, 10s, 500ms, 2s};

// A sale queued while the drain before it still pulls the stock (the server does not answer that
// pull, and its limits lie beyond the test's) goes with the next drain at once: the pull is given
// up, not waited out, and the next drain pulls that store's stock again.
TEST_F(StockPullRelay, ASaleQueuedWhileTheStockIsPulledIsSentWithoutWaitingForThePull) {
    build(StockLists::silent, {.idlePause = 1ms});
    const int before = serverSales();
    runTask(stack->sales->createSale(synctest::paidSaleRequest(420)));
    QCoro::Task<> first = stack->engine->syncNow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return relay.heldCount() >= 1; })) << "the stock pull after the drain";
    EXPECT_EQ(serverSales(), before + 1);

    *stockLists = StockLists::answered;
    runTask(stack->sales->createSale(synctest::paidSaleRequest(420)));
    runTask(stack->engine->syncNow());
    EXPECT_EQ(serverSales(), before + 2);
    EXPECT_EQ(pendingEntries(), 0);
    runTask(std::move(first));
    EXPECT_EQ(relay.heldCount(), 1);
    EXPECT_EQ(relayed("/api/inventory-lot"), 1) << "the second drain pulled the store's lots, the first never got to them";
}

// Against a server that never answers the stock lists, each page of the stock pull after a drain
// ends when the server has been silent too long, and the drain with it.
TEST_F(StockPullRelay, TheStockPullAfterADrainEndsWhenTheServerFallsSilent) {
    build(StockLists::silent, {.idlePause = 1ms, .stockPages = kShortStockPageLimits});
    runTask(stack->sales->createSale(synctest::paidSaleRequest(420)));
    runTask(stack->engine->syncNow());
    EXPECT_EQ(relay.heldCount(), 2) << "the stock list, then the store's lots, each given up";
    EXPECT_EQ(pendingEntries(), 0);
    EXPECT_TRUE(std::holds_alternative<SyncIdle>(stack->engine->status()));
}

// A guided run against a server that answers the stock lists a byte at a time fails the stock step
// when the page's whole time is up, says so, and goes on with the other steps.
TEST_F(StockPullRelay, AGuidedRunFailsTheStockStepThatTricklesAndSaysSo) {
    build(StockLists::trickling, {.idlePause = 1ms, .stockPages = kShortStockPageLimits});
    runTask(stack->service->run());
    const auto *success = std::get_if<SyncSessionSuccess>(&stack->service->currentState());
    ASSERT_NE(success, nullptr);
    EXPECT_TRUE(success->isPartial());
    for (const SyncStepStatus &step : success->steps) {
        SCOPED_TRACE(syncStepName(step.step).toStdString());
        if (step.step == SyncStep::pullingInventory) {
            EXPECT_EQ(step.result, StepResult::failed);
            EXPECT_EQ(step.message.value_or(QString()).toStdString(),
                      "Exception: La descarga se interrumpió; se retomará en la próxima sincronización.");
        } else {
            EXPECT_EQ(step.result, StepResult::done) << step.message.value_or(QString()).toStdString();
        }
    }
    EXPECT_GE(stockListRequests->load(), 1);
}

// A server that answers every stock page whole but only after a pause, over many pages, is waited
// for to the last page: the guided run pulls all of the stock and the stores' lots in one run
// under the limits the client ships with, since no page is ever silent for long.
TEST_F(StockPullRelay, AGuidedRunPullsEverySlowStockPageInOneRun) {
    *slowPages = 100;
    build(StockLists::slow, {.idlePause = 1ms});
    // The pages alone take 80 s: the hang guard leaves room for the rest on a loaded machine.
    runTask(stack->service->run(), 240s);
    const auto *success = std::get_if<SyncSessionSuccess>(&stack->service->currentState());
    ASSERT_NE(success, nullptr);
    for (const SyncStepStatus &step : success->steps) {
        SCOPED_TRACE(syncStepName(step.step).toStdString());
        EXPECT_EQ(step.result, StepResult::done) << step.message.value_or(QString()).toStdString();
    }
    EXPECT_EQ(relayed("/api/inventory"), 100);
    EXPECT_TRUE(pulledLastSlowRow());
    EXPECT_GE(relayed("/api/inventory-lot"), 1) << "the lots come after the last stock page";
}

// The same for the stock pull after a drain: every page comes, then the touched store's lots.
TEST_F(StockPullRelay, TheStockPullAfterADrainWaitsForEverySlowPage) {
    *slowPages = 40;
    build(StockLists::slow, {.idlePause = 1ms});
    runTask(stack->sales->createSale(synctest::paidSaleRequest(420)));
    runTask(stack->engine->syncNow());
    EXPECT_EQ(pendingEntries(), 0);
    EXPECT_EQ(relayed("/api/inventory"), 40);
    EXPECT_TRUE(pulledLastSlowRow());
    EXPECT_EQ(relayed("/api/inventory-lot"), 1);
}

}  // namespace
