#pragma once
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AlarmClock;
class ClockAlarm;
class QKeyEvent;

// The capture buffer of a keyboard-wedge scanner and its timing rules. A scanner types a code as a
// burst of keys a few milliseconds apart; people type slower. Two digits in quick succession turn
// on the aggressive capture: from then on every character of the burst counts as handled, so it
// never reaches the focused field. A burst ends with Enter, or 100 ms after its last key; an Enter
// that comes after a pause is a person's, not the end of a scan.
//
// Every time is read from the clock, and the idle end is an alarm of that clock: a test moving a
// fake clock decides exactly when a burst ends, whatever time really passes.
class BarcodeScannerHook : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultMinLength = 4;
    static constexpr int kDefaultMaxInterKeyGapMs = 50;
    static constexpr int kIdleFlushMs = 100;

    BarcodeScannerHook(std::function<void(const QString &)> onComplete, std::function<void()> onScanStart,
                       std::shared_ptr<const AlarmClock> clock, int minLength = kDefaultMinLength,
                       int maxInterKeyGapMs = kDefaultMaxInterKeyGapMs, QObject *parent = nullptr);

    ~BarcodeScannerHook() override;

    // Times from then on by `clock`; a burst under way is dropped, its times mean nothing there.
    void setClock(std::shared_ptr<const AlarmClock> clock);
    // Called with the characters of an aggressive capture that ended too short for a code (a
    // person's fast digits, not a scan), so its owner can give them to the focused field.
    void setOnDiscard(std::function<void(const QString &)> onDiscard) { m_onDiscard = std::move(onDiscard); }

    // Whether the key counts as handled: true for keys taken by an aggressive capture and for the
    // Enter that ends a capture of at least `minLength` characters. The Enter after a shorter
    // aggressive capture is the field's, once the capture's characters went to the discard call.
    bool handleKeyEvent(const QKeyEvent &event);

    bool aggressive() const { return m_aggressive; }
    // Whether a burst has begun whose next key may still follow (its last key within the gap).
    bool burstUnderWay() const;
    const QString &buffer() const { return m_buffer; }
    bool idleFlushPending() const;

    // The character a key press types: its text when that is one printable character, else the
    // key's own label when it is a digit, an ASCII letter, "-", "_" or ".".
    static std::optional<QChar> extractChar(const QKeyEvent &event);

private:
    // Ends a burst whose last key is `kIdleFlushMs` old by the clock: an aggressive capture of at
    // least `minLength` characters is completed, a shorter one handed to the discard call; without aggressive
    // capture the characters stay (they reached the field too). Nothing happens before that time.
    void flushIfIdle();
    qint64 nowMs() const;
    void scheduleIdleFlush();
    void onIdleAlarm();
    void reset();

    std::function<void(const QString &)> m_onComplete;
    std::function<void()> m_onScanStart;
    std::function<void(const QString &)> m_onDiscard;
    std::shared_ptr<const AlarmClock> m_clock;
    int m_minLength;
    int m_maxInterKeyGapMs;
    QString m_buffer;
    std::optional<qint64> m_lastKeyAtMs;
    bool m_aggressive = false;
    std::unique_ptr<ClockAlarm> m_idleAlarm;
};
