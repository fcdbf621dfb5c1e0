#include "core/async/async_event.h"
#include "support/hang_guard.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

namespace {
QCoro::Task<int> answerAfter(std::chrono::milliseconds delay) {
    co_await QCoro::sleepFor(delay);
    co_return 7;
}

// Sets the time factor for one scope.
class TimeFactor {
public:
    explicit TimeFactor(const char *value) : m_old(qgetenv("LIRVANE_TEST_TIME_FACTOR")) {
        qputenv("LIRVANE_TEST_TIME_FACTOR", value);
    }
    ~TimeFactor() {
        if (m_old.isNull()) qunsetenv("LIRVANE_TEST_TIME_FACTOR");
        else qputenv("LIRVANE_TEST_TIME_FACTOR", m_old);
    }

private:
    QByteArray m_old;
};
}  // namespace

// A test's deadline only guards against a hang: generous by default and longer on a slow round.
TEST(TestHangGuard, DeadlinesAreGenerousAndGrowWithTheTimeFactor) {
    EXPECT_GE(testsupport::kHangGuard, std::chrono::seconds(120));
    const struct {
        const char *factor;
        std::chrono::milliseconds scaled;
    } cases[] = {{"", std::chrono::milliseconds(100)},   {"3", std::chrono::milliseconds(300)},
                 {"2.5", std::chrono::milliseconds(250)}, {"0.1", std::chrono::milliseconds(100)},
                 {"lento", std::chrono::milliseconds(100)}};
    for (const auto &c : cases) {
        TimeFactor factor(c.factor);
        EXPECT_EQ(testsupport::scaled(std::chrono::milliseconds(100)), c.scaled) << c.factor;
    }

    // With the factor, a wait longer than the guard as written still ends in time.
    TimeFactor factor("1000");
    EXPECT_EQ(testsupport::runTask(answerAfter(std::chrono::milliseconds(200)), std::chrono::milliseconds(10)), 7);
    QTimer later;
    bool fired = false;
    QObject::connect(&later, &QTimer::timeout, [&] { fired = true; });
    later.setSingleShot(true);
    later.start(200);
    EXPECT_TRUE(testsupport::waitUntil([&] { return fired; }, std::chrono::milliseconds(10)));
}

// Past its deadline the guard fires: runTask throws and leaves the task to finish on its own,
// waitUntil answers false, and neither ends before its deadline.
TEST(TestHangGuard, AGuardFiresAtItsDeadline) {
    const auto deadline = std::chrono::milliseconds(30);
    AsyncEvent release;  // set only once the guard has fired
    bool finished = false;
    auto awaitRelease = [](AsyncEvent *event, bool *done) -> QCoro::Task<int> {
        co_await event->wait();
        *done = true;
        co_return 7;
    };
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(testsupport::runTask(awaitRelease(&release, &finished), deadline), testsupport::TaskTimedOut);
    EXPECT_GE(clock.elapsed(), deadline.count());
    EXPECT_FALSE(finished);
    // The abandoned task still ends when what it waits for comes.
    release.set();
    EXPECT_TRUE(testsupport::waitUntil([&] { return finished; }));

    clock.restart();
    int checks = 0;
    EXPECT_FALSE(testsupport::waitUntil([&] { return ++checks < 0; }, deadline));
    EXPECT_GE(clock.elapsed(), deadline.count());
    // It checks on each tick rather than spinning, and still checks more than once.
    EXPECT_GT(checks, 1);
    EXPECT_LE(checks, 2 + testsupport::scaled(deadline) / testsupport::kWaitTick * 4);
}
