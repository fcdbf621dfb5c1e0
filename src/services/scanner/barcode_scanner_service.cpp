#include "services/scanner/barcode_scanner_service.h"

#include "core/utils/alarm_clock.h"
#include "services/scanner/barcode_scanner_hook.h"
#include "shared/widgets/bottom_sheet.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>
#include <QWindow>

#include <algorithm>

BarcodeScannerService::BarcodeScannerService(std::function<bool()> isEnabled, std::function<void()> onScanStart,
                                             std::function<void(const QString &)> onScan,
                                             std::shared_ptr<const AlarmClock> clock, QObject *parent)
    : QObject(parent),
      m_isEnabled(std::move(isEnabled)),
      m_onScanStart(std::move(onScanStart)),
      m_onScan(std::move(onScan)),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemAlarmClock>()) {}

BarcodeScannerService::~BarcodeScannerService() { dispose(); }

void BarcodeScannerService::setOwnerWindow(QWidget *window) { m_ownerWindow = window ? window->window() : nullptr; }

void BarcodeScannerService::setClock(std::shared_ptr<const AlarmClock> clock) {
    if (!clock) return;
    m_clock = std::move(clock);
    if (m_hook) m_hook->setClock(m_clock);
}

void BarcodeScannerService::start() {
    if (m_started) return;
    m_started = true;
    m_hook = std::make_unique<BarcodeScannerHook>([this](const QString &text) { onHidCompleted(text); },
                                                  [this] {
                                                      takeBackFirstKey();
                                                      if (m_onScanStart) m_onScanStart();
                                                  },
                                                  m_clock, kMinLength, kMaxInterKeyGapMs);
    m_hook->setOnDiscard([this](const QString &typed) { giveBackTyped(typed); });
    if (QCoreApplication::instance() && !m_filterInstalled) {
        QCoreApplication::instance()->installEventFilter(this);
        m_filterInstalled = true;
    }
}

void BarcodeScannerService::dispose() {
    if (m_filterInstalled && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
    m_filterInstalled = false;
    // Dropping the hook stops its idle alarm: a burst still pending is not delivered.
    m_hook.reset();
    m_firstKey.reset();
    m_burstStart.reset();
    m_numberBurst.reset();
    m_started = false;
}

bool BarcodeScannerService::isAggressiveCapture() const { return m_hook && m_hook->aggressive(); }

bool BarcodeScannerService::idleFlushPending() const { return m_hook && m_hook->idleFlushPending(); }

bool BarcodeScannerService::mayBeginScan() const {
    return m_hook && m_firstKey && !m_hook->aggressive() && m_hook->buffer().size() == 1 && m_hook->burstUnderWay();
}

std::unique_ptr<ClockAlarm> BarcodeScannerService::newAlarm(std::function<void()> ring) const {
    return m_clock->newAlarm(std::move(ring));
}

bool BarcodeScannerService::watching() const {
    if (m_watching) return m_watching();
    return m_isEnabled && m_isEnabled();
}

bool BarcodeScannerService::processKeyEvent(const QKeyEvent &event) {
    if (!m_hook || m_givingBack) return false;
    const bool enabled = m_isEnabled && m_isEnabled();
    if (!enabled && !watching()) return false;
    const Signature signature{event.nativeScanCode(), event.key(), event.timestamp()};
    const qint64 now = m_clock->nowUtc().toMSecsSinceEpoch();
    if (m_lastEventSignature && *m_lastEventSignature == signature && now - m_lastEventAtMs < kDuplicateWindowMs) {
        return false;
    }
    m_lastEventSignature = signature;
    m_lastEventAtMs = now;
    // A burst that began elsewhere (a digit on the product list that opened its quantity editor)
    // stays the hook's.
    if (QWidget *field = focusedNumberField(); field && !m_hook->burstUnderWay())
        return processNumberFieldKey(field, event);
    m_numberBurst.reset();
    // The callbacks may end the owner, and this service with it.
    QPointer<BarcodeScannerService> self(this);
    const bool handled = m_hook->handleKeyEvent(event);
    if (!self || !m_hook) return handled;
    if (!handled) rememberFirstKey(event);
    return handled;
}

void BarcodeScannerService::rememberFirstKey(const QKeyEvent &event) {
    // Only a digit that opens a burst can turn out to be the first key of a scan.
    const QString &buffer = m_hook->buffer();
    if (m_hook->aggressive() || buffer.size() != 1) return;
    m_firstKey.reset();
    const QChar c = buffer.at(0);
    if (c < QLatin1Char('0') || c > QLatin1Char('9') || event.type() != QEvent::KeyPress) return;
    FirstKey first;
    first.focus = QApplication::focusWidget();
    if (auto *field = qobject_cast<QLineEdit *>(first.focus.data())) {
        first.field = field;
        first.text = field->text();
        first.cursor = field->cursorPosition();
        if (field->hasSelectedText()) {
            first.selectionStart = field->selectionStart();
            first.selectionLength = field->selectionLength();
        }
    }
    m_firstKey = std::move(first);
}

QWidget *BarcodeScannerService::focusedNumberField() {
    QWidget *focus = QApplication::focusWidget();
    if (!focus) return nullptr;
    const Qt::InputMethodHints hints = focus->inputMethodHints();
    return hints & (Qt::ImhDigitsOnly | Qt::ImhFormattedNumbersOnly) ? focus : nullptr;
}

bool BarcodeScannerService::processNumberFieldKey(QWidget *field, const QKeyEvent &event) {
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat()) return false;
    const qint64 now = m_clock->nowUtc().toMSecsSinceEpoch();
    const bool inBurst = m_numberBurst && m_numberBurst->field == field && now - m_numberBurst->lastKeyAtMs <= kMaxInterKeyGapMs;
    if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) {
        const std::optional<NumberBurst> burst = std::exchange(m_numberBurst, std::nullopt);
        if (!inBurst || burst->length < kNumberFieldScanLength) return false;
        // A scanner's code typed into an amount: the field gets its text back, the Enter goes.
        if (auto *line = qobject_cast<QLineEdit *>(field)) {
            line->setText(burst->textBefore);
            line->setCursorPosition(burst->cursorBefore);
            emit line->textEdited(burst->textBefore);
        }
        return true;
    }
    if (!BarcodeScannerHook::extractChar(event)) {
        m_numberBurst.reset();
        return false;
    }
    if (!inBurst) {
        NumberBurst burst;
        burst.field = field;
        if (auto *line = qobject_cast<QLineEdit *>(field)) {
            burst.textBefore = line->text();
            burst.cursorBefore = line->cursorPosition();
        }
        m_numberBurst = burst;
    }
    m_numberBurst->lastKeyAtMs = now;
    ++m_numberBurst->length;
    return false;
}

void BarcodeScannerService::giveBackTyped(const QString &typed) {
    const std::optional<FirstKey> start = std::exchange(m_burstStart, std::nullopt);
    QWidget *focus = QApplication::focusWidget();
    if (!focus || typed.isEmpty()) return;
    if (start && start->field && focus == start->field.data()) {
        // The owner may have cleared the field when the capture began: it gets its text back, then
        // the characters where the person typed them.
        QLineEdit *field = start->field;
        field->setText(start->text);
        if (start->selectionStart >= 0) field->setSelection(start->selectionStart, start->selectionLength);
        else field->setCursorPosition(start->cursor);
        field->insert(typed);
        emit field->textEdited(field->text());
        return;
    }
    // Any other widget hears them as the keys they were.
    const QPointer<QWidget> target(focus);
    m_givingBack = true;
    for (const QChar c : typed) {
        if (!target) break;
        const int key = c.isLetter() ? c.toUpper().unicode() : c.unicode();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        if (target) QCoreApplication::sendEvent(target, &release);
    }
    m_givingBack = false;
}

void BarcodeScannerService::takeBackFirstKey() {
    const std::optional<FirstKey> first = std::exchange(m_firstKey, std::nullopt);
    m_burstStart = first;
    if (!first) return;
    QWidget *focus = QApplication::focusWidget();
    if (first->field && focus == first->field.data()) {
        QLineEdit *field = first->field;
        if (field->text() != first->text) {
            field->setText(first->text);
            // The digit arrived as an edit, so those who follow the person's edits (an amount
            // sent on to the sale) hear of its taking back the same way.
            emit field->textEdited(first->text);
        }
        if (first->selectionStart >= 0) field->setSelection(first->selectionStart, first->selectionLength);
        else field->setCursorPosition(first->cursor);
        return;
    }
    // The digit moved the focus: it opened an editor, which takes it back.
    if (focus && focus != first->focus.data()) {
        if (auto *takesBack = dynamic_cast<ScanKeyTakeBack *>(focus)) takesBack->takeBackScanKey();
    }
}

bool BarcodeScannerService::eventFilter(QObject *watched, QEvent *event) {
    // Key presses only: releases, shortcut overrides and everything else pass untouched.
    if (event->type() != QEvent::KeyPress) return false;
    if (!looksAt(watched)) return false;
    return processKeyEvent(*static_cast<QKeyEvent *>(event));
}

bool BarcodeScannerService::somethingOverOwner() const {
    if (QApplication::activePopupWidget()) return true;
    QWidget *modal = QApplication::activeModalWidget();
    if (modal && modal != m_ownerWindow) return true;
    if (!m_ownerWindow) return false;
    // Dialogs and sheets drawn inside the window over the page.
    const QList<BottomSheet *> sheets = m_ownerWindow->findChildren<BottomSheet *>();
    return std::any_of(sheets.begin(), sheets.end(),
                       [](const BottomSheet *sheet) { return sheet->isVisible() && !sheet->isFinished(); });
}

bool BarcodeScannerService::looksAt(QObject *target) const {
    if (!m_ownerWindow) return true;
    // Its own window, and whatever dialog or popup stands over it for the moment.
    const QList<QWidget *> windows{m_ownerWindow.data(), QApplication::activeModalWidget(), QApplication::activePopupWidget()};
    if (target->isWidgetType()) {
        QWidget *window = static_cast<QWidget *>(target)->window();
        return std::find(windows.begin(), windows.end(), window) != windows.end();
    }
    // A spontaneous key reaches the window system's window before its focused widget.
    if (auto *window = qobject_cast<QWindow *>(target)) {
        return std::any_of(windows.begin(), windows.end(),
                           [window](QWidget *w) { return w && w->windowHandle() == window; });
    }
    return false;
}

void BarcodeScannerService::onHidCompleted(const QString &captured) { emitCode(captured.trimmed()); }

void BarcodeScannerService::emitCode(const QString &code) {
    if (code.size() < kMinLength) return;
    if (!m_isEnabled || !m_isEnabled()) return;
    // A scan behind a dialog or sheet would change a sale nobody is looking at.
    if (somethingOverOwner()) return;
    if (m_onScan) m_onScan(code);
}
