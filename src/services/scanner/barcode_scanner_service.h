#pragma once
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class BarcodeScannerHook;
class Clock;
class QKeyEvent;
class QWidget;

// Turns the key bursts of a keyboard-wedge scanner into codes for its owner (the point-of-sale
// page). While started it filters every key press of the application; a key it reports as handled
// is consumed and never reaches the focused widget. Keys aimed at a modal dialog, a popup or a
// window other than the owner's are left alone, whatever `isEnabled` answers: a fast "10" typed
// into a dialog's amount field is not a scan.
class BarcodeScannerService : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinLength = 4;
    static constexpr int kMaxInterKeyGapMs = 50;
    // A second look at the same key event within this time is Qt handing an unaccepted event on
    // to the receiver's parent, not a new key.
    static constexpr int kDuplicateWindowMs = 8;

    BarcodeScannerService(std::function<bool()> isEnabled, std::function<void()> onScanStart,
                          std::function<void(const QString &)> onScan, std::shared_ptr<const Clock> clock = nullptr,
                          QObject *parent = nullptr);
    ~BarcodeScannerService() override;

    // The window whose keys may be scans; without one, keys of any non-modal window are looked at.
    void setOwnerWindow(QWidget *window);

    // Creates the hook and installs the application-wide filter; a second call does nothing.
    void start();
    // Removes the filter and drops the hook, with any pending idle flush.
    void dispose();
    bool isStarted() const { return m_started; }

    // Whether the key counts as handled (the filter then consumes it).
    bool processKeyEvent(const QKeyEvent &event);
    // True while a burst that began with two digits is being captured.
    bool isAggressiveCapture() const;
    // Whether a burst waits for its idle flush.
    bool idleFlushPending() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Whether a key sent to `target` belongs to the owner's window with nothing modal over it.
    bool aimedAtOwner(QObject *target) const;
    bool somethingOverOwner() const;
    void onHidCompleted(const QString &captured);
    void emitCode(const QString &code);

    std::function<bool()> m_isEnabled;
    std::function<void()> m_onScanStart;
    std::function<void(const QString &)> m_onScan;
    std::shared_ptr<const Clock> m_clock;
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
};
