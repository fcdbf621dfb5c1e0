#include "shared/widgets/bottom_sheet.h"

#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/first_control.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

BottomSheet::BottomSheet(QWidget *host, QWidget *panel, QColor scrim)
    : QWidget(host), m_host(host), m_panel(panel), m_scrim(scrim) {
    if (QWidget *focused = QApplication::focusWidget(); focused && focused->window() == host->window())
        m_returnFocus = focused;
    m_panel->setParent(this);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(host->rect());
    host->installEventFilter(this);
}

BottomSheet::~BottomSheet() {
    // Subclasses answer in their own destructor; this only covers a sheet never presented.
    finish();
}

void BottomSheet::present() {
    placePanel();
    show();
    raise();
    // A message shown just before the sheet (what the last action did) stays readable above it.
    if (BrenmoSnackbar *bar = BrenmoSnackbar::current(window())) bar->raise();
    // A sheet that chose no control of its own starts on its first one; with none, the sheet
    // itself takes the focus, so Esc closes it and nothing typed lands on the page behind.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_finished || !isVisible() || firstcontrol::isInside(this)) return;
            if (!firstcontrol::focus(m_panel)) setFocus(Qt::PopupFocusReason);
        },
        Qt::QueuedConnection);
}

QRect BottomSheet::bottomRect(int panelWidth, int panelHeight) const {
    panelWidth = qMin(width(), panelWidth);
    panelHeight = qMin(height(), panelHeight);
    return QRect((width() - panelWidth) / 2, height() - panelHeight, panelWidth, panelHeight);
}

void BottomSheet::placePanel() {
    m_panel->setGeometry(bottomRect(kMaxPanelWidth, m_panel->sizeHint().height()));
}

void BottomSheet::finish() {
    if (m_finished) return;
    m_finished = true;
    m_host->removeEventFilter(this);
    hide();
    // Hiding handed the focus to the window's next control; it goes back where it was instead,
    // before whoever waits for the answer moves it on purpose.
    if (QWidget *back = m_returnFocus.data(); back && back->isVisible() && back->isEnabled())
        back->setFocus(Qt::PopupFocusReason);
    emit closed();
    if (m_onFinished) m_onFinished();
    deleteLater();
}

void BottomSheet::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), m_scrim);
}

void BottomSheet::mousePressEvent(QMouseEvent *event) {
    if (!m_panel->geometry().contains(event->position().toPoint())) dismiss();
}

void BottomSheet::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool BottomSheet::event(QEvent *event) {
    // Esc closes the sheet before any window-wide "back" shortcut sees it.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool BottomSheet::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_host && !m_finished) {
        if (event->type() == QEvent::Resize) {
            setGeometry(m_host->rect());
            placePanel();
        } else if (event->type() == QEvent::Close) {
            // The window may refuse to close; once it has closed (it may be deleted only much
            // later, or never), nobody can answer the sheet any more.
            QMetaObject::invokeMethod(
                this, [this] { if (!m_host->isVisible()) dismiss(); }, Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}
