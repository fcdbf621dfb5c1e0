// The stock pulls after a drain and in the guided run against a server that stops answering them:
// the stand-in server behind a relay that forwards every request except the stock lists, which it
// leaves unanswered or answers a byte at a time. Sending queued work never waits behind such a
// pull, and every pull ends.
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

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

// How the relay treats the stock lists ("/inventory" and "/inventory-lot").
enum class StockLists { answered, silent, trickling };

class StockPullRelay : public ::testing::Test {
protected:
    testsupport::BackofficeServer backoffice;
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    std::shared_ptr<std::atomic<bool>> stopTrickle = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> stockListRequests = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<StockLists>> stockLists = std::make_shared<std::atomic<StockLists>>(StockLists::answered);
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
        relay.setHandler([this, lists = stockLists, upstreamPort, stop = stopTrickle, counted = stockListRequests](
                             const httplib::Request &req, httplib::Response &res) {
            const StockLists mode = lists->load();
            if (mode != StockLists::answered && req.method == "GET" &&
                (req.path == "/api/inventory" || req.path == "/api/inventory-lot")) {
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
};

// A sale queued while the drain before it still pulls the stock (the server does not answer that
// pull, and the drain's deadline lies beyond the test's) goes with the next drain at once: the
// pull is given up, not waited out, and the next drain pulls that store's stock again.
TEST_F(StockPullRelay, ASaleQueuedWhileTheStockIsPulledIsSentWithoutWaitingForThePull) {
    build(StockLists::silent, {.idlePause = 1ms, .reconcileTimeout = 10min});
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
    int lotPulls = 0;
    for (const auto &request : relay.requests()) lotPulls += request.path == "/api/inventory-lot";
    EXPECT_EQ(lotPulls, 1) << "the second drain pulled the store's lots, the first never got to them";
}

// Against a server that never answers the stock lists, the stock pull after a drain ends at the
// drain's deadline, and the drain with it.
TEST_F(StockPullRelay, TheStockPullAfterADrainEndsAtItsDeadline) {
    build(StockLists::silent, {.idlePause = 1ms, .reconcileTimeout = 200ms});
    runTask(stack->sales->createSale(synctest::paidSaleRequest(420)));
    runTask(stack->engine->syncNow());
    EXPECT_EQ(relay.heldCount(), 1) << "the lots are not asked for once the deadline passed";
    EXPECT_EQ(pendingEntries(), 0);
    EXPECT_TRUE(std::holds_alternative<SyncIdle>(stack->engine->status()));
}

// A guided run against a server that answers the stock lists a byte at a time fails the stock step
// at the step limit, says so, and goes on with the other steps.
TEST_F(StockPullRelay, AGuidedRunFailsTheStockStepThatTricklesAndSaysSo) {
    SyncSessionLimits limits;
    // Long enough for every answered step to finish under the sanitizers on a loaded machine.
    limits.stepTimeout = 10s;
    build(StockLists::trickling, {.limits = limits, .idlePause = 1ms});
    runTask(stack->service->run());
    const auto *success = std::get_if<SyncSessionSuccess>(&stack->service->currentState());
    ASSERT_NE(success, nullptr);
    EXPECT_TRUE(success->isPartial());
    for (const SyncStepStatus &step : success->steps) {
        SCOPED_TRACE(syncStepName(step.step).toStdString());
        if (step.step == SyncStep::pullingInventory) {
            EXPECT_EQ(step.result, StepResult::failed);
            EXPECT_EQ(step.message.value_or(QString()).toStdString(),
                      "Exception: El servidor no terminó de responder en 10 s; se reintentará en la próxima "
                      "sincronización.");
        } else {
            EXPECT_EQ(step.result, StepResult::done) << step.message.value_or(QString()).toStdString();
        }
    }
    EXPECT_GE(stockListRequests->load(), 1);
}

}  // namespace
