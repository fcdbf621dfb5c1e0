#pragma once
// Runs a coroutine to completion from a test by spinning the event loop, with a deadline.
#include "support/hang_guard.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace testsupport {

class TaskTimedOut : public std::runtime_error {
public:
    TaskTimedOut() : std::runtime_error("runTask: the task did not finish before its deadline") {}
};

namespace detail {
template <typename T>
struct TaskResult {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};
template <>
struct TaskResult<void> {
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<TaskResult<T>> result, QPointer<QEventLoop> loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            result->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        result->error = std::current_exception();
    }
    result->done = true;
    if (loop) loop->quit();
}
}  // namespace detail

// Returns the task's result or rethrows its exception; throws TaskTimedOut past the deadline, a
// hang guard scaled by the machine's time factor.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = kHangGuard) {
    auto result = std::make_shared<detail::TaskResult<T>>();
    QEventLoop loop;
    detail::drive<T>(std::move(task), result, QPointer<QEventLoop>(&loop));
    if (!result->done) {
        QTimer timer;
        timer.setSingleShot(true);
        // A coarse timer may fire up to 5 % early; the guard never ends a task before its deadline.
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(scaled(timeout));
        loop.exec();
    }
    if (!result->done) throw TaskTimedOut();
    if (result->error) std::rethrow_exception(result->error);
    if constexpr (!std::is_void_v<T>) return std::move(*result->value);
}

}  // namespace testsupport
