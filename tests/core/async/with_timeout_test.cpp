/*
 * Runs short timer-based tasks through withTimeout and checks what the caller gets: the value, the
 * task's own error or DeadlineExceeded. An abandoned task still goes on, so a test that outlasts
 * its limit shares a flag with the task and waits for it before ending.
 */
#include "core/async/with_timeout.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::runTask;

namespace {
// The flag is held by value in the coroutine frame, so it stays valid after the caller has given
// up.
QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value, std::shared_ptr<bool> finished = {}) {
    co_await QCoro::sleepFor(delay);
    if (finished) *finished = true;
    co_return value;
}
QCoro::Task<int> failAfter(std::chrono::milliseconds delay, std::shared_ptr<bool> finished = {}) {
    co_await QCoro::sleepFor(delay);
    // Set before the throw, so a failing task also counts as finished.
    if (finished) *finished = true;
    throw std::runtime_error("boom");
}
}  // namespace

TEST(WithTimeout, ResultErrorAndDeadline) {
    // The smaller of delayMs and limitMs decides: 300 against 20 gives "deadline" even when fails
    // is set, because the error would come 280 ms too late.
    struct Case { const char *name; int delayMs; int limitMs; bool fails; const char *expect; };
    const Case cases[] = {
        {"in time", 5, 500, false, "value"},
        {"immediate", 0, 500, false, "value"},
        {"too late", 300, 20, false, "deadline"},
        {"error in time", 5, 500, true, "error"},
        {"error too late", 300, 20, true, "deadline"},
    };
    std::vector<std::shared_ptr<bool>> finished;
    for (const auto &c : cases) {
        std::string got;
        finished.push_back(std::make_shared<bool>(false));
        try {
            auto inner = c.fails ? failAfter(std::chrono::milliseconds(c.delayMs), finished.back())
                                 : valueAfter(std::chrono::milliseconds(c.delayMs), 7, finished.back());
            const int v = runTask(withTimeout(std::move(inner), c.limitMs));
            got = v == 7 ? "value" : "wrong value";
        } catch (const DeadlineExceeded &) {
            got = "deadline";
        } catch (const std::runtime_error &) {
            got = "error";
        }
        EXPECT_EQ(got, c.expect) << c.name;
    }
    // Abandoned tasks still run to their end on their own frames.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        // Waits for the whole set, including the two 300 ms tasks given up after 20 ms.
        return std::all_of(finished.begin(), finished.end(), [](const auto &f) { return *f; });
    }));
}

TEST(WithTimeout, LateResultIsDroppedAndTokenCancelled) {
    auto finished = std::make_shared<bool>(false);
    auto token = CancellationToken::create();
    EXPECT_THROW(runTask(withTimeout(valueAfter(100ms, 1, finished), 10ms, token)), DeadlineExceeded);
    EXPECT_TRUE(token->isCancelled());
    // The abandoned task still runs to its end on its own frame without touching the caller.
    EXPECT_TRUE(testsupport::waitUntil([&] { return *finished; }, 2s));
}

TEST(WithTimeout, VoidTasks) {
    auto quick = []() -> QCoro::Task<> { co_await QCoro::sleepFor(1ms); };
    EXPECT_NO_THROW(runTask(withTimeout(quick(), 500)));
    auto slowDone = std::make_shared<bool>(false);
    // The flag is a parameter because the frame copies parameters, while a capture would live in
    // the lambda object.
    auto slow = [](std::shared_ptr<bool> done) -> QCoro::Task<> {
        co_await QCoro::sleepFor(200ms);
        *done = true;
    };
    EXPECT_THROW(runTask(withTimeout(slow(slowDone), 10)), DeadlineExceeded);
    EXPECT_TRUE(testsupport::waitUntil([&] { return *slowDone; }));
}
