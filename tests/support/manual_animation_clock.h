#pragma once
// Takes over the clock of every Qt animation while it lives: animations stand still until the test
// moves time on, so what a fade shows half-way never depends on how fast the machine is.
#include <QAbstractAnimation>
#include <QCoreApplication>

#include <chrono>
#include <functional>

namespace testsupport {

class ManualAnimationClock : public QAnimationDriver {
public:
    ManualAnimationClock() { install(); }
    ~ManualAnimationClock() override { uninstall(); }

    qint64 elapsed() const override { return m_elapsed; }

    // Moves the time on by `step` and lets the animations and what they queued run.
    void advanceBy(std::chrono::milliseconds step) {
        // An animation started since the last step reaches this clock through queued calls, and
        // this clock starts again from zero when it does: they run first, so the step is never
        // wiped by a start that lands after it.
        settle();
        m_elapsed += step.count();
        advanceAnimation();
        settle();
    }

protected:
    // The animation system counts from the driver's start: each start begins at zero, so time
    // moved on before does not jump the animations that start now.
    void start() override {
        m_elapsed = 0;
        QAnimationDriver::start();
    }

private:
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    qint64 m_elapsed = 0;
};

}  // namespace testsupport
