#pragma once
#include "core/utils/clock.h"

#include <QtGlobal>

#include <functional>
#include <memory>

// A wake-up after a pause measured by the clock that made it. Started again, it counts from then;
// stopped or destroyed, it does not ring.
class ClockAlarm {
public:
    virtual ~ClockAlarm() = default;
    virtual void start(qint64 ms) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// A clock that also wakes whoever waits on it: its alarms ring when its own time has moved on, so
// code timed by a test's clock is woken by that clock too, and never by the wall clock.
class AlarmClock : public Clock {
public:
    // An alarm that calls `ring` on the thread that starts it.
    virtual std::unique_ptr<ClockAlarm> newAlarm(std::function<void()> ring) const = 0;
};

// The system's time, with alarms rung by precise single-shot Qt timers from the event loop.
class SystemAlarmClock final : public AlarmClock {
public:
    QDateTime nowUtc() const override { return QDateTime::currentDateTimeUtc(); }
    std::unique_ptr<ClockAlarm> newAlarm(std::function<void()> ring) const override;
};
