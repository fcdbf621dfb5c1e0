/*
 * Checks that a queue of coroutines runs its jobs one at a time, in order of arrival, and passes
 * results and exceptions back to the caller. The jobs write their start and end to a shared
 * record, which the tests compare with the expected sequence.
 */
#include "core/async/async_serial_queue.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
struct Recorder {
    std::vector<std::string> log;
    int running = 0;
    int maxRunning = 0;
};

QCoro::Task<> job(AsyncSerialQueue &queue, Recorder &rec, std::string name, std::chrono::milliseconds work,
                  bool fail = false) {
    // A coroutine lambda reads its captures from the closure, so the closure must live until the
    // body ends; it is moved into the queue for that. The recorder is captured by reference and
    // must outlive the job.
    std::function<QCoro::Task<>()> body = [&rec, name, work, fail]() -> QCoro::Task<> {
        rec.log.push_back(name + "+");
        rec.maxRunning = std::max(rec.maxRunning, ++rec.running);
        co_await QCoro::sleepFor(work);
        --rec.running;
        rec.log.push_back(name + "-");
        if (fail) throw std::runtime_error("fallo");
    };
    co_await queue.run<void>(std::move(body));
}
}  // namespace

TEST(AsyncSerialQueue, RunsStrictlyOneAtATimeInArrivalOrder) {
    AsyncSerialQueue queue;
    Recorder rec;
    // Later jobs are shorter, so any overlap or reordering would show in the log.
    std::vector<QCoro::Task<>> tasks;
    tasks.push_back(job(queue, rec, "a", 40ms));
    tasks.push_back(job(queue, rec, "b", 10ms));
    tasks.push_back(job(queue, rec, "c", 1ms));
    tasks.push_back(job(queue, rec, "d", 0ms));
    // QCoro tasks start when created: "a" is already running and the other three wait.
    EXPECT_EQ(queue.waiting(), 3);
    ASSERT_TRUE(testsupport::waitUntil([&] { return rec.log.size() == 8; }));
    EXPECT_EQ(rec.log, (std::vector<std::string>{"a+", "a-", "b+", "b-", "c+", "c-", "d+", "d-"}));
    EXPECT_EQ(rec.maxRunning, 1);
    // The last log entry is written before the job returns to the queue, so the idle state is
    // polled.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !queue.isBusy(); }));
}

TEST(AsyncSerialQueue, AFailingJobReleasesTheQueueAndReachesItsCaller) {
    AsyncSerialQueue queue;
    Recorder rec;
    auto failing = [&]() -> QCoro::Task<> { co_await job(queue, rec, "x", 5ms, true); };
    auto first = failing();
    // Queued while "x" is still running, so it can finish only if the failure frees the queue.
    auto second = job(queue, rec, "y", 1ms);
    EXPECT_THROW(testsupport::runTask(std::move(first)), std::runtime_error);
    testsupport::runTask(std::move(second));
    EXPECT_EQ(rec.log, (std::vector<std::string>{"x+", "x-", "y+", "y-"}));
}

TEST(AsyncSerialQueue, ReturnsValues) {
    AsyncSerialQueue queue;
    auto value = testsupport::runTask(queue.run<int>([]() -> QCoro::Task<int> {
        co_await QCoro::sleepFor(1ms);
        co_return 42;
    }));
    EXPECT_EQ(value, 42);
}
