#pragma once
#include "core/utils/alarm_clock.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace testsupport {

// A clock that stands still until the test moves it. Its alarms ring while it moves on, each at
// its own time, earliest first; nothing rings while it stands still, whatever time really passes.
class FakeClock final : public AlarmClock {
public:
    explicit FakeClock(QDateTime now = QDateTime(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC))
        : m_timeline(std::make_shared<Timeline>()) {
        m_timeline->now = std::move(now);
    }
    QDateTime nowUtc() const override { return m_timeline->now; }
    void set(QDateTime now) { moveTo(std::move(now).toUTC()); }
    void advanceMs(qint64 ms) { moveTo(m_timeline->now.addMSecs(ms)); }

    std::unique_ptr<ClockAlarm> newAlarm(std::function<void()> ring) const override {
        auto state = std::make_shared<AlarmState>();
        state->ring = std::move(ring);
        auto &alarms = m_timeline->alarms;
        alarms.erase(std::remove_if(alarms.begin(), alarms.end(), [](const auto &a) { return a.expired(); }),
                     alarms.end());
        alarms.push_back(state);
        return std::make_unique<Alarm>(m_timeline, std::move(state));
    }

private:
    struct AlarmState {
        std::optional<QDateTime> due;  // empty while stopped
        std::function<void()> ring;
    };
    struct Timeline {
        QDateTime now;
        std::vector<std::weak_ptr<AlarmState>> alarms;
    };
    class Alarm final : public ClockAlarm {
    public:
        Alarm(std::shared_ptr<Timeline> timeline, std::shared_ptr<AlarmState> state)
            : m_timeline(std::move(timeline)), m_state(std::move(state)) {}
        void start(qint64 ms) override { m_state->due = m_timeline->now.addMSecs(std::max<qint64>(ms, 0)); }
        void stop() override { m_state->due.reset(); }
        bool isActive() const override { return m_state->due.has_value(); }

    private:
        std::shared_ptr<Timeline> m_timeline;
        std::shared_ptr<AlarmState> m_state;
    };

    // Rings, one by one, every alarm due by `target`, with the time at its due moment; a ring may
    // start or stop alarms, the next is looked for afresh.
    void moveTo(QDateTime target) {
        for (;;) {
            std::shared_ptr<AlarmState> next;
            for (const auto &weak : m_timeline->alarms) {
                auto alarm = weak.lock();
                if (!alarm || !alarm->due || *alarm->due > target) continue;
                if (!next || *alarm->due < *next->due) next = std::move(alarm);
            }
            if (!next) break;
            m_timeline->now = std::max(m_timeline->now, *next->due);
            next->due.reset();
            next->ring();
        }
        m_timeline->now = std::move(target);
    }

    std::shared_ptr<Timeline> m_timeline;
};

}  // namespace testsupport
