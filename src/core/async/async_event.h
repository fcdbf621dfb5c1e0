#pragma once
#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <vector>

// A one-shot event coroutines can wait on. Setting it resumes the waiters from the event loop,
// never inside the caller of set(), so a finishing coroutine unwinds before the next one runs.
// Keep it in a shared_ptr when the setter and the waiter may outlive each other.
class AsyncEvent {
public:
    bool isSet() const { return m_set; }

    void set() {
        if (m_set) return;
        m_set = true;
        auto waiters = std::move(m_waiters);
        m_waiters.clear();
        for (auto handle : waiters) resumeLater(handle);
    }

    auto wait() {
        struct Awaiter {
            AsyncEvent *event;
            bool await_ready() const noexcept { return event->m_set; }
            void await_suspend(std::coroutine_handle<> handle) { event->m_waiters.push_back(handle); }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

    static void resumeLater(std::coroutine_handle<> handle) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

private:
    bool m_set = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};
