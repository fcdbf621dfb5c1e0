#pragma once
#include "core/async/async_event.h"
#include "core/async/cancellation.h"

#include <QObject>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

// Thrown by withTimeout when the deadline passes first.
class DeadlineExceeded : public std::runtime_error {
public:
    DeadlineExceeded() : std::runtime_error("tiempo de espera agotado") {}
};

namespace async_detail {

template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool finished = false;
    AsyncEvent done;
};
template <>
struct Outcome<void> {
    std::exception_ptr error;
    bool finished = false;
    AsyncEvent done;
};

template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
    outcome->done.set();
}

}  // namespace async_detail

// Waits for `task` at most `timeout`. On time-out it throws DeadlineExceeded, cancels `token`
// (which aborts the registered network replies) and drops the late result. The task keeps its own
// frame alive until it finishes, so nothing dangles.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds timeout,
                           CancellationTokenPtr token = {}) {
    auto outcome = std::make_shared<async_detail::Outcome<T>>();
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [outcome] { outcome->done.set(); });
    timer.start(timeout);
    async_detail::drive<T>(std::move(task), outcome);
    co_await outcome->done.wait();
    timer.stop();
    if (!outcome->finished) {
        if (token) token->cancel();
        throw DeadlineExceeded();
    }
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*outcome->value);
}

template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, int timeoutMs, CancellationTokenPtr token = {}) {
    return withTimeout<T>(std::move(task), std::chrono::milliseconds(timeoutMs), std::move(token));
}
