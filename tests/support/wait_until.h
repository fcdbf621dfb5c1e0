#pragma once
// Polls a condition while processing events, until it holds or the deadline passes. Use this (or
// a signal) instead of sleeping.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <functional>

namespace testsupport {

inline bool waitUntil(const std::function<bool()> &predicate,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    QDeadlineTimer timer(deadline);
    while (!predicate()) {
        if (timer.hasExpired()) return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::yieldCurrentThread();
    }
    return true;
}

}  // namespace testsupport
