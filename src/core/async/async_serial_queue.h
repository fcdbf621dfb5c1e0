#pragma once
#include "core/async/async_event.h"

#include <QCoro/QCoroTask>

#include <deque>
#include <exception>
#include <optional>
#include <functional>

// Runs asynchronous jobs one at a time, strictly in the order they arrived (one drain at a time,
// one refresh at a time). A job that throws releases the queue; its exception reaches its caller.
class AsyncSerialQueue {
private:
    struct TurnAwaiter {
        AsyncSerialQueue *queue;
        bool await_ready() {
            if (queue->m_busy) return false;
            queue->m_busy = true;
            return true;
        }
        // The queue stays busy across the hand-over, so a job arriving meanwhile waits its turn.
        void await_suspend(std::coroutine_handle<> handle) { queue->m_waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
    TurnAwaiter turn() { return TurnAwaiter{this}; }

public:
    AsyncSerialQueue() = default;
    AsyncSerialQueue(const AsyncSerialQueue &) = delete;
    AsyncSerialQueue &operator=(const AsyncSerialQueue &) = delete;

    bool isBusy() const { return m_busy; }
    int waiting() const { return static_cast<int>(m_waiters.size()); }

    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> job) {
        co_await turn();
        std::exception_ptr error;
        if constexpr (std::is_void_v<T>) {
            try {
                co_await job();
            } catch (...) {
                error = std::current_exception();
            }
            release();
            if (error) std::rethrow_exception(error);
        } else {
            std::optional<T> result;
            try {
                result.emplace(co_await job());
            } catch (...) {
                error = std::current_exception();
            }
            release();
            if (error) std::rethrow_exception(error);
            co_return std::move(*result);
        }
    }

private:

    void release() {
        if (m_waiters.empty()) {
            m_busy = false;
            return;
        }
        auto next = m_waiters.front();
        m_waiters.pop_front();
        AsyncEvent::resumeLater(next);
    }

    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};
