#include "shared/widgets/return_presses_buttons.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>

void ReturnPressesButtons::install(QObject *owner) {
    QCoreApplication::instance()->installEventFilter(new ReturnPressesButtons(owner));
}

bool ReturnPressesButtons::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget) return false;
    // Only the control that has the focus: not one that a child's unused Return reached on its way up.
    if (widget->window()->focusWidget() != widget) return false;
    if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        // An editable drop-down's Return belongs to its text.
        if (combo->isEditable()) return false;
        if (!key->isAutoRepeat() && combo->isEnabled()) combo->showPopup();
        return true;
    }
    auto *button = qobject_cast<QAbstractButton *>(widget);
    if (!button) return false;
    // A dialog's own buttons already take Return; its rule (the default button) stays.
    if (auto *push = qobject_cast<QPushButton *>(button); push && push->autoDefault()) return false;
    if (!key->isAutoRepeat() && button->isEnabled()) button->click();
    return true;
}
