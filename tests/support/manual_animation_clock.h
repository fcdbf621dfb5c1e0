#pragma once
// Takes over the clock of every Qt animation while it lives: animations stand still until the test
// moves time on, so what a fade shows half-way never depends on how fast the machine is.
#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <chrono>

namespace testsupport {

class ManualAnimationClock : public QAnimationDriver {
public:
    ManualAnimationClock() {
        QCoreApplication::instance()->installEventFilter(&m_counter);
        install();
    }
    ~ManualAnimationClock() override {
        uninstall();
        QCoreApplication::instance()->removeEventFilter(&m_counter);
    }

    qint64 elapsed() const override { return m_elapsed; }

    // Moves the time on by `step`, then delivers everything the animations queued, so what the
    // step changed can be checked right after it returns.
    void advanceBy(std::chrono::milliseconds step) {
        // An animation started since the last step reaches this clock through a chain of queued
        // calls, and this clock starts again from zero when it does: the whole chain runs first,
        // so that start never lands in the middle of the step.
        drain();
        // Stopped, the driver has no animation to move; a step would only start it, from zero.
        if (!isRunning()) return;
        m_advancing = true;
        m_elapsed += step.count();
        advanceAnimation();
        m_advancing = false;
        drain();
    }

    // Delivers posted events until a pass finds none left.
    void drain() {
        for (int pass = 0; pass < kMaxPasses; ++pass) {
            const int before = m_counter.events;
            QCoreApplication::processEvents();
            if (m_counter.events == before) return;
        }
        ADD_FAILURE() << "ManualAnimationClock: events were still coming after " << kMaxPasses << " passes";
    }

protected:
    // The animation system counts from the driver's start: each start begins at zero, so time
    // moved on before does not jump the animations that start now.
    void start() override {
        // A start during a step would wipe the step and leave the animations where they were,
        // and every later check would wait on a clock that never moves.
        if (m_advancing)
            ADD_FAILURE() << "ManualAnimationClock: an animation started while the time moved on; the step is lost";
        m_elapsed = 0;
        QAnimationDriver::start();
    }

private:
    static constexpr int kMaxPasses = 1000;

    // Counts every event delivered on the application's thread.
    class EventCounter : public QObject {
    public:
        int events = 0;
        bool eventFilter(QObject *, QEvent *) override {
            ++events;
            return false;
        }
    };

    EventCounter m_counter;
    qint64 m_elapsed = 0;
    bool m_advancing = false;
};

}  // namespace testsupport
