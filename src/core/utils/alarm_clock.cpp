/*
 * Rings a callback after a pause through a single-shot QTimer, so an alarm needs a running event
 * loop in its thread.
 */
#include "core/utils/alarm_clock.h"

#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

class TimerAlarm final : public ClockAlarm {
public:
    explicit TimerAlarm(std::function<void()> ring) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [ring = std::move(ring)] { ring(); });
    }
    void start(qint64 ms) override {
        // Negative pauses become 0 and ring on the next pass of the event loop; the upper bound
        // keeps the cast to int from wrapping.
        m_timer.start(static_cast<int>(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

}  // namespace

std::unique_ptr<ClockAlarm> SystemAlarmClock::newAlarm(std::function<void()> ring) const {
    return std::make_unique<TimerAlarm>(std::move(ring));
}
