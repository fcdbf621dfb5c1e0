#include "services/scanner/barcode_scanner_service.h"

#include "core/utils/clock.h"
#include "services/scanner/barcode_scanner_hook.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

BarcodeScannerService::BarcodeScannerService(std::function<bool()> isEnabled, std::function<void()> onScanStart,
                                             std::function<void(const QString &)> onScan,
                                             std::shared_ptr<const Clock> clock, QObject *parent)
    : QObject(parent),
      m_isEnabled(std::move(isEnabled)),
      m_onScanStart(std::move(onScanStart)),
      m_onScan(std::move(onScan)),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

BarcodeScannerService::~BarcodeScannerService() { dispose(); }

void BarcodeScannerService::setOwnerWindow(QWidget *window) { m_ownerWindow = window ? window->window() : nullptr; }

void BarcodeScannerService::start() {
    if (m_started) return;
    m_started = true;
    m_hook = std::make_unique<BarcodeScannerHook>([this](const QString &text) { onHidCompleted(text); },
                                                  [this] {
                                                      if (m_onScanStart) m_onScanStart();
                                                  },
                                                  m_clock, kMinLength, kMaxInterKeyGapMs);
    if (QCoreApplication::instance() && !m_filterInstalled) {
        QCoreApplication::instance()->installEventFilter(this);
        m_filterInstalled = true;
    }
}

void BarcodeScannerService::dispose() {
    if (m_filterInstalled && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
    m_filterInstalled = false;
    // Dropping the hook stops its idle timer: a burst still pending is not delivered.
    m_hook.reset();
    m_started = false;
}

bool BarcodeScannerService::isAggressiveCapture() const { return m_hook && m_hook->aggressive(); }

bool BarcodeScannerService::idleFlushPending() const { return m_hook && m_hook->idleFlushPending(); }

bool BarcodeScannerService::processKeyEvent(const QKeyEvent &event) {
    if (!m_hook || !m_isEnabled || !m_isEnabled()) return false;
    const Signature signature{event.nativeScanCode(), event.key(), event.timestamp()};
    const qint64 now = m_clock->nowUtc().toMSecsSinceEpoch();
    if (m_lastEventSignature && *m_lastEventSignature == signature && now - m_lastEventAtMs < kDuplicateWindowMs) {
        return false;
    }
    m_lastEventSignature = signature;
    m_lastEventAtMs = now;
    return m_hook->handleKeyEvent(event);
}

bool BarcodeScannerService::eventFilter(QObject *watched, QEvent *event) {
    // Key presses only: releases, shortcut overrides and everything else pass untouched.
    if (event->type() != QEvent::KeyPress) return false;
    if (!aimedAtOwner(watched)) return false;
    return processKeyEvent(*static_cast<QKeyEvent *>(event));
}

bool BarcodeScannerService::somethingOverOwner() const {
    if (QApplication::activePopupWidget()) return true;
    QWidget *modal = QApplication::activeModalWidget();
    return modal && modal != m_ownerWindow;
}

bool BarcodeScannerService::aimedAtOwner(QObject *target) const {
    if (somethingOverOwner()) return false;
    if (!m_ownerWindow) return true;
    if (target->isWidgetType()) return static_cast<QWidget *>(target)->window() == m_ownerWindow;
    // A spontaneous key reaches the window system's window before its focused widget.
    if (auto *window = qobject_cast<QWindow *>(target)) return window == m_ownerWindow->windowHandle();
    return false;
}

void BarcodeScannerService::onHidCompleted(const QString &captured) { emitCode(captured.trimmed()); }

void BarcodeScannerService::emitCode(const QString &code) {
    if (code.size() < kMinLength) return;
    if (!m_isEnabled || !m_isEnabled()) return;
    if (somethingOverOwner()) return;
    if (m_onScan) m_onScan(code);
}
