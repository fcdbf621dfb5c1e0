/*
 * Checks which of two loaders supplies a list: the remote one when online, the local one when
 * offline or when the remote fails or is too slow. The tests hand their loaders to run, which adds
 * a fake gateway and a time limit; a list holding 1 came from the local loader, one holding 2 from
 * the remote. Permission errors and a failure of the local loader reach the caller instead.
 */
#include "core/data/when_online_list.h"

#include "core/api/api_exception.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

using testsupport::FakeConnectivityGateway;
using testsupport::runTask;

namespace {

using Loader = std::function<QCoro::Task<QList<int>>()>;

struct Calls {
    int remote = 0;
    int local = 0;
};

// Counts by reference, so the Calls object must outlive the loader and the tasks it starts.
Loader localLoader(Calls &calls) {
    return [&calls]() -> QCoro::Task<QList<int>> {
        ++calls.local;
        co_return QList<int>{1};
    };
}

// Builds a new gateway for each call, so the online flag of one run cannot affect the next.
QCoro::Task<QList<int>> run(Loader remote, Loader local, bool online, std::chrono::milliseconds limit = std::chrono::seconds(12)) {
    auto gateway = std::make_shared<FakeConnectivityGateway>(online);
    co_return co_await whenOnlineListRemoteWithLocalFallback<int>(std::move(remote), std::move(local),
                                                                  QStringLiteral("prueba"), gateway, limit);
}

}  // namespace

TEST(WhenOnlineList, OfflineNeverCallsRemote) {
    Calls calls;
    Loader remote = [&calls]() -> QCoro::Task<QList<int>> {
        ++calls.remote;
        co_return QList<int>{2};
    };
    EXPECT_EQ(runTask(run(remote, localLoader(calls), false)), QList<int>{1});
    EXPECT_EQ(calls.remote, 0);
    EXPECT_EQ(runTask(run(remote, localLoader(calls), true)), QList<int>{2});
    EXPECT_EQ(calls.remote, 1);
    EXPECT_EQ(calls.local, 1);
}

TEST(WhenOnlineList, FailuresFallBackExceptPermissionOnes) {
    struct Case {
        const char *name;
        std::function<void()> fail;
        bool reachesCaller;
    };
    // The plain ApiException with 422 falls back, so that type alone does not let an error
    // through.
    const Case cases[] = {
        {"401", [] { throw UnauthorizedException(); }, true},
        {"403", [] { throw ForbiddenException(); }, true},
        {"500", [] { throw ServerException(); }, false},
        {"time-out", [] { throw TimeoutException(); }, false},
        {"422", [] { throw ApiException("x", 422); }, false},
        {"other error", [] { throw std::runtime_error("x"); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Calls calls;
        auto fail = c.fail;
        Loader remote = [fail]() -> QCoro::Task<QList<int>> {
            fail();
            co_return QList<int>{};
        };
        if (c.reachesCaller) {
            // EXPECT_THROW also accepts types derived from ApiException; zero local calls shows
            // that the fallback was not tried first.
            EXPECT_THROW(runTask(run(remote, localLoader(calls), true)), ApiException);
            EXPECT_EQ(calls.local, 0);
        } else {
            EXPECT_EQ(runTask(run(remote, localLoader(calls), true)), QList<int>{1});
        }
    }
}

TEST(WhenOnlineList, SlowRemoteGivesLocalAfterTheLimit) {
    Calls calls;
    auto late = std::make_shared<bool>(false);
    Loader remote = [late]() -> QCoro::Task<QList<int>> {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(300);
        co_await timer;
        *late = true;
        co_return QList<int>{2};
    };
    // The remote needs 300 ms against a limit of 20, so the local list is returned.
    EXPECT_EQ(runTask(run(remote, localLoader(calls), true, std::chrono::milliseconds(20))), QList<int>{1});
    // The remote loader is left to finish; its result is dropped.
    EXPECT_TRUE(testsupport::waitUntil([late] { return *late; }, std::chrono::milliseconds(5000)));
}

TEST(WhenOnlineList, LocalFailureReachesCaller) {
    Loader remote = []() -> QCoro::Task<QList<int>> {
        throw ServerException();
        co_return QList<int>{};
    };
    Loader local = []() -> QCoro::Task<QList<int>> {
        throw std::runtime_error("sin base");
        co_return QList<int>{};
    };
    // The remote error starts the fallback, whose own failure must surface rather than pass as an
    // empty list.
    EXPECT_THROW(runTask(run(remote, local, true)), std::runtime_error);
}
