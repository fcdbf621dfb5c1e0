#pragma once
// Polls a condition while processing events, until it holds or the deadline passes. Use this (or
// a signal) instead of sleeping.
#include "support/hang_guard.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace testsupport {

// How long a wait sleeps at most between two checks of its condition; any event wakes it sooner.
inline constexpr std::chrono::milliseconds kWaitTick{5};

// The deadline is a hang guard, scaled by the machine's time factor. Between checks the thread
// sleeps in the event loop until an event comes or the tick ends, so a wait for something another
// thread does leaves the cores to that thread.
inline bool waitUntil(const std::function<bool()> &predicate, std::chrono::milliseconds deadline = kHangGuard) {
    if (predicate()) return true;
    QDeadlineTimer timer(scaled(deadline));
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(kWaitTick);
    do {
        if (timer.hasExpired()) return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (!predicate());
    return true;
}

}  // namespace testsupport
