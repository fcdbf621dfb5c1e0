/*
 * Lets a page scroll an area that cannot take the focus, through an event filter on the page. A
 * key its focused control ignores travels up to the page, where the filter turns it into an action
 * of the vertical scroll bar.
 */
#include "shared/widgets/keyboard_scroll.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>

namespace {

class PageScrollKeys : public QObject {
public:
    // The page owns the filter, which goes with it; the area may be deleted sooner, which the
    // QPointer notices.
    PageScrollKeys(QWidget *page, QAbstractScrollArea *area) : QObject(page), m_area(area) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress || !m_area || !m_area->isVisible()) return QObject::eventFilter(watched, event);
        const auto *key = static_cast<QKeyEvent *>(event);
        // Arrows on the keypad count as plain ones, while a combination such as Ctrl+Home passes
        // on untouched.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        QAbstractSlider::SliderAction action = QAbstractSlider::SliderNoAction;
        switch (key->key()) {
        case Qt::Key_PageDown: action = QAbstractSlider::SliderPageStepAdd; break;
        case Qt::Key_PageUp: action = QAbstractSlider::SliderPageStepSub; break;
        case Qt::Key_Down: action = QAbstractSlider::SliderSingleStepAdd; break;
        case Qt::Key_Up: action = QAbstractSlider::SliderSingleStepSub; break;
        case Qt::Key_Home: action = QAbstractSlider::SliderToMinimum; break;
        case Qt::Key_End: action = QAbstractSlider::SliderToMaximum; break;
        default: return false;
        }
        m_area->verticalScrollBar()->triggerAction(action);
        event->accept();
        // The key stops here, so an outer page does not scroll as well.
        return true;
    }

private:
    QPointer<QAbstractScrollArea> m_area;
};

}  // namespace

namespace keyboardscroll {

void scrollFrom(QWidget *page, QAbstractScrollArea *area) {
    if (!page || !area) return;
    area->setFocusPolicy(Qt::NoFocus);
    page->installEventFilter(new PageScrollKeys(page, area));
}

}  // namespace keyboardscroll
