#pragma once
// One piece of work run on its own while its caller waits under a limit of its own: the caller
// waits for `settled` (set when the work ended, or by the caller's timer when the limit passed)
// and, after giving the work up (cancelling its requests), for `ended`, so nothing of it runs on.
#include "core/async/async_event.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>

struct LimitedRun {
    bool finished = false;
    std::exception_ptr error;
    AsyncEvent settled;
    AsyncEvent ended;
};

// Runs `work` to its end, keeping its failure in `run`; the caller keeps nothing else alive.
inline QCoro::Task<> driveLimited(QCoro::Task<> work, std::shared_ptr<LimitedRun> run) {
    try {
        co_await std::move(work);
    } catch (...) {
        run->error = std::current_exception();
    }
    run->finished = true;
    run->settled.set();
    run->ended.set();
}
