#include "services/scanner/barcode_scanner_hook.h"

#include "core/utils/alarm_clock.h"

#include <QKeyEvent>
#include <QPointer>

namespace {
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
}  // namespace

BarcodeScannerHook::BarcodeScannerHook(std::function<void(const QString &)> onComplete,
                                       std::function<void()> onScanStart, std::shared_ptr<const AlarmClock> clock,
                                       int minLength, int maxInterKeyGapMs, QObject *parent)
    : QObject(parent),
      m_onComplete(std::move(onComplete)),
      m_onScanStart(std::move(onScanStart)),
      m_clock(std::move(clock)),
      m_minLength(minLength),
      m_maxInterKeyGapMs(maxInterKeyGapMs) {
    m_buffer.reserve(64);
    m_idleAlarm = m_clock->newAlarm([this] { onIdleAlarm(); });
}

BarcodeScannerHook::~BarcodeScannerHook() = default;

void BarcodeScannerHook::setClock(std::shared_ptr<const AlarmClock> clock) {
    if (!clock || clock == m_clock) return;
    reset();
    m_clock = std::move(clock);
    m_idleAlarm = m_clock->newAlarm([this] { onIdleAlarm(); });
}

bool BarcodeScannerHook::burstUnderWay() const {
    return m_aggressive || (!m_buffer.isEmpty() && m_lastKeyAtMs && nowMs() - *m_lastKeyAtMs <= m_maxInterKeyGapMs);
}

bool BarcodeScannerHook::idleFlushPending() const { return m_idleAlarm->isActive(); }

qint64 BarcodeScannerHook::nowMs() const { return m_clock->nowUtc().toMSecsSinceEpoch(); }

bool BarcodeScannerHook::handleKeyEvent(const QKeyEvent &event) {
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat()) return false;

    // A burst that has been idle long enough by the clock ends before this key is looked at, as
    // it would have if the idle alarm had rung first.
    if (m_idleAlarm->isActive()) {
        QPointer<BarcodeScannerHook> self(this);
        flushIfIdle();
        if (!self) return false;
    }

    if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) {
        // A scanner's Enter follows its last character at once. After a pause the characters
        // were a person's, typed quickly into the field: the Enter is the field's too.
        if (!m_aggressive && (!m_lastKeyAtMs || nowMs() - *m_lastKeyAtMs > m_maxInterKeyGapMs)) {
            reset();
            return false;
        }
        if (m_buffer.size() < m_minLength) {
            // A short buffer is human typing: the Enter is the field's, after the characters of
            // an aggressive capture (which the field never saw) have gone to it.
            const bool wasAggressive = m_aggressive;
            const QString typed = m_buffer;
            reset();
            if (wasAggressive && m_onDiscard) {
                QPointer<BarcodeScannerHook> self(this);
                m_onDiscard(typed);
                if (!self) return true;
            }
            return false;
        }
        const QString code = m_buffer;
        reset();
        if (m_onComplete) m_onComplete(code);
        return true;
    }

    const std::optional<QChar> c = extractChar(event);
    if (!c) return false;

    const qint64 now = nowMs();
    if (m_lastKeyAtMs && now - *m_lastKeyAtMs > m_maxInterKeyGapMs) {
        // Too slow for a scanner: a new burst starts with this character.
        m_buffer.clear();
        m_aggressive = false;
    }
    const qsizetype lengthBefore = m_buffer.size();
    const bool previousWasFast = m_lastKeyAtMs && now - *m_lastKeyAtMs <= m_maxInterKeyGapMs;
    m_buffer.append(*c);
    m_lastKeyAtMs = now;
    scheduleIdleFlush();

    if (!m_aggressive && lengthBefore == 1 && previousWasFast && m_buffer.size() == 2 && isDigit(m_buffer.at(0)) &&
        isDigit(m_buffer.at(1))) {
        m_aggressive = true;
        // The callback may end the owner's page: nothing of this object is touched after it.
        if (m_onScanStart) m_onScanStart();
        return true;
    }
    return m_aggressive;
}

std::optional<QChar> BarcodeScannerHook::extractChar(const QKeyEvent &event) {
    const QString text = event.text();
    // Control keys carry a control character as text (Backspace "\b", Tab "\t"): not a character.
    if (text.size() == 1 && text.at(0).isPrint()) return text.at(0);
    const int key = event.key();
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z) || key == Qt::Key_Minus ||
        key == Qt::Key_Underscore || key == Qt::Key_Period) {
        return QChar(key);
    }
    return std::nullopt;
}

void BarcodeScannerHook::scheduleIdleFlush() { m_idleAlarm->start(kIdleFlushMs); }

void BarcodeScannerHook::onIdleAlarm() {
    QPointer<BarcodeScannerHook> self(this);
    flushIfIdle();
    if (!self) return;
    // Rung before the clock says the burst is over (a timer may fire a little early): look again
    // when the rest of the pause has passed.
    if (m_lastKeyAtMs && !m_idleAlarm->isActive()) {
        const qint64 idle = nowMs() - *m_lastKeyAtMs;
        if (idle < kIdleFlushMs) m_idleAlarm->start(idle > 0 ? kIdleFlushMs - idle : kIdleFlushMs);
    }
}

void BarcodeScannerHook::flushIfIdle() {
    if (!m_lastKeyAtMs || nowMs() - *m_lastKeyAtMs < kIdleFlushMs) return;
    m_idleAlarm->stop();
    // Without aggressive capture the characters went to the field as well; they stay until a
    // slower key or an Enter decides what they were.
    if (!m_aggressive) return;
    if (m_buffer.size() >= m_minLength) {
        const QString code = m_buffer;
        reset();
        if (m_onComplete) m_onComplete(code);
        return;
    }
    // Too short for a code: a person's fast digits, which belong to the focused field.
    const QString typed = m_buffer;
    reset();
    if (m_onDiscard) m_onDiscard(typed);
}

void BarcodeScannerHook::reset() {
    m_idleAlarm->stop();
    m_buffer.clear();
    m_lastKeyAtMs.reset();
    m_aggressive = false;
}
