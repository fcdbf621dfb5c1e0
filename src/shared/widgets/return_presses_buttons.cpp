#include "shared/widgets/return_presses_buttons.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

void ReturnPressesButtons::install(QObject *owner) {
    QCoreApplication::instance()->installEventFilter(new ReturnPressesButtons(owner));
}

bool ReturnPressesButtons::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    auto *button = qobject_cast<QAbstractButton *>(watched);
    if (!button || !(qobject_cast<QPushButton *>(button) || qobject_cast<QToolButton *>(button))) return false;
    // A dialog's own buttons already take Return; its rule (the default button) stays.
    if (auto *push = qobject_cast<QPushButton *>(button); push && push->autoDefault()) return false;
    // Only the button that has the focus: not one that a child's unused Return reached on its way up.
    if (button->window()->focusWidget() != button) return false;
    if (!key->isAutoRepeat() && button->isEnabled()) button->click();
    return true;
}
