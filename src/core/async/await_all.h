#pragma once
// Awaiting several reads that were started together: each is awaited even when an earlier one
// failed, so none is left running unowned, and the first failure is kept to be rethrown.

#include <QCoro/QCoroTask>

#include <exception>

namespace asyncutil {

// Stores the task's result in `out`, or its exception in `failure` when none is there yet.
template <typename T>
QCoro::Task<> awaitInto(QCoro::Task<T> task, T &out, std::exception_ptr &failure) {
    try {
        out = co_await std::move(task);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
}

}  // namespace asyncutil
