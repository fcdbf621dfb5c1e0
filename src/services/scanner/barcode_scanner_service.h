#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AlarmClock;
class ClockAlarm;
class BarcodeScannerHook;
class QKeyEvent;
class QLineEdit;
class QWidget;

// A widget whose answer to one key a snapshot of the focused field cannot undo (the key opened an
// editor and typed into it) takes that key back itself when it turns out to begin a scan.
class ScanKeyTakeBack {
public:
    virtual void takeBackScanKey() = 0;

protected:
    ~ScanKeyTakeBack() = default;
};

// Turns the key bursts of a keyboard-wedge scanner into codes for its owner (the point-of-sale
// page). While started it filters every key press of the application; a key it reports as handled
// is consumed and never reaches the focused widget.
//
// A scan changes nothing but what its owner does with the code. The first digit of a burst reaches
// the focused widget before the scanner can know it is a scan; once the second digit shows it is,
// that digit is taken back: the focused line edit gets its text, cursor and selection back (and
// its listeners hear of it as an edit), or a widget that opened an editor for it takes it back
// itself (`ScanKeyTakeBack`). While the owner watches (`setWatching`, by default while it
// accepts scans), bursts are kept out of every field of its window, a dialog or sheet over it and
// any modal dialog included, but a code is delivered only while `isEnabled` holds and nothing
// (a dialog, a sheet, a popup) stands over the owner. Keys of other windows are left alone.
//
// The figures: a burst is keys at most 50 ms apart; two digits in it start the capture; it ends
// with Enter or 100 ms after its last key. A capture shorter than 4 characters was a person typing
// fast: its characters go to the focused widget as typed (a line edit gets back what the owner
// cleared at the start of the capture, with the characters at its cursor).
//
// In a money or quantity field (one whose input hints ask for numbers only, a dialog's included)
// nothing is captured: every key reaches the field, however fast. Only a burst of at least
// `kNumberFieldScanLength` characters ended by an Enter within the burst's gap is a scanner's: the
// field gets back the text it had before the burst and the Enter is consumed, so a code is never
// taken for an amount.
class BarcodeScannerService : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinLength = 4;
    static constexpr int kMaxInterKeyGapMs = 50;
    // A second look at the same key event within this time is Qt handing an unaccepted event on
    // to the receiver's parent, not a new key.
    static constexpr int kDuplicateWindowMs = 8;
    // Shorter than any retail code a scanner reads, longer than an amount a person types in a burst.
    static constexpr int kNumberFieldScanLength = 8;

    BarcodeScannerService(std::function<bool()> isEnabled, std::function<void()> onScanStart,
                          std::function<void(const QString &)> onScan, std::shared_ptr<const AlarmClock> clock = nullptr,
                          QObject *parent = nullptr);
    ~BarcodeScannerService() override;

    // The window whose keys may be scans; without one, keys of any non-modal window are looked at.
    void setOwnerWindow(QWidget *window);
    // Whether bursts are kept out of the fields even while no code can be delivered (the owner is
    // on screen but in a step that takes no scans). Without it, only while `isEnabled` holds.
    void setWatching(std::function<bool()> watching) { m_watching = std::move(watching); }
    // The clock every key and the idle end of a burst are timed by (the system's by default); a
    // burst under way when it changes is dropped.
    void setClock(std::shared_ptr<const AlarmClock> clock);

    // Creates the hook and installs the application-wide filter; a second call does nothing.
    void start();
    // Removes the filter and drops the hook, with any pending idle flush.
    void dispose();
    bool isStarted() const { return m_started; }

    // Whether the key counts as handled (the filter then consumes it).
    bool processKeyEvent(const QKeyEvent &event);
    // True while a burst that began with two digits is being captured.
    bool isAggressiveCapture() const;
    // Whether a burst waits for its idle end.
    bool idleFlushPending() const;
    // True right after a lone digit that may open a scan: until the burst's gap has passed, the
    // owner cannot tell whether that digit stays in the field or is taken back by the next key.
    bool mayBeginScan() const;
    // An alarm of the clock keys are timed by, so a wait measured against a burst's gap is on the
    // same time as the burst.
    std::unique_ptr<ClockAlarm> newAlarm(std::function<void()> ring) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Whether keys sent to `target` may be part of a scan: the owner's window, or a dialog or
    // popup over it.
    bool looksAt(QObject *target) const;
    bool somethingOverOwner() const;
    bool watching() const;
    void rememberFirstKey(const QKeyEvent &event);
    void takeBackFirstKey();
    void onHidCompleted(const QString &captured);
    // Gives the characters of a capture that was no scan to the focused widget.
    void giveBackTyped(const QString &typed);
    // The money or quantity field that has the focus, if any.
    static QWidget *focusedNumberField();
    // Keys while a number field has the focus: never captured (see above).
    bool processNumberFieldKey(QWidget *field, const QKeyEvent &event);
    void emitCode(const QString &code);

    std::function<bool()> m_isEnabled;
    std::function<void()> m_onScanStart;
    std::function<void(const QString &)> m_onScan;
    std::function<bool()> m_watching;
    std::shared_ptr<const AlarmClock> m_clock;
    QPointer<QWidget> m_ownerWindow;
    std::unique_ptr<BarcodeScannerHook> m_hook;
    bool m_filterInstalled = false;
    bool m_started = false;

    struct Signature {
        quint32 nativeScanCode = 0;
        int key = 0;
        quint64 timestamp = 0;
        bool operator==(const Signature &) const = default;
    };
    std::optional<Signature> m_lastEventSignature;
    qint64 m_lastEventAtMs = 0;

    // Where the first digit of the current burst went, as it was before the digit.
    struct FirstKey {
        QPointer<QWidget> focus;
        QPointer<QLineEdit> field;
        QString text;
        int cursor = 0;
        int selectionStart = -1;
        int selectionLength = 0;
    };
    std::optional<FirstKey> m_firstKey;
    // The first key of the capture under way, kept once it was taken back, for a capture that
    // turns out to be a person's typing.
    std::optional<FirstKey> m_burstStart;
    // Re-typing a capture's characters: those keys are the person's, never looked at again.
    bool m_givingBack = false;

    // A burst of keys into a number field: the field as it was before its first key.
    struct NumberBurst {
        QPointer<QWidget> field;
        QString textBefore;
        int cursorBefore = 0;
        qint64 lastKeyAtMs = 0;
        int length = 0;
    };
    std::optional<NumberBurst> m_numberBurst;
};
