#pragma once
// Polls a condition while processing events, until it holds or the deadline passes. Use this (or
// a signal) instead of sleeping.
#include "support/hang_guard.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <functional>

namespace testsupport {

// The deadline is a hang guard, scaled by the machine's time factor.
inline bool waitUntil(const std::function<bool()> &predicate, std::chrono::milliseconds deadline = kHangGuard) {
    QDeadlineTimer timer(scaled(deadline));
    while (!predicate()) {
        if (timer.hasExpired()) return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::yieldCurrentThread();
    }
    return true;
}

}  // namespace testsupport
