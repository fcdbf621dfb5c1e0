#include "shared/widgets/keyboard_tab_bar.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QStyleOptionTab>

KeyboardTabBar::KeyboardTabBar(QWidget *parent) : QTabBar(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // A tab shown by a click, the arrows or the program takes the mark along.
    connect(this, &QTabBar::currentChanged, this, [this](int index) { setFocusedTab(index); });
}

int KeyboardTabBar::focusedTab() const { return canTakeMark(m_focused) ? m_focused : currentIndex(); }

bool KeyboardTabBar::canTakeMark(int index) const {
    return index >= 0 && index < count() && isTabEnabled(index) && isTabVisible(index);
}

int KeyboardTabBar::nextMarkable(int from, bool forwards) const {
    for (int i = forwards ? from + 1 : from - 1; i >= 0 && i < count(); i += forwards ? 1 : -1)
        if (canTakeMark(i)) return i;
    return -1;
}

void KeyboardTabBar::setFocusedTab(int index) {
    if (index == m_focused) return;
    m_focused = index;
    update();
}

void KeyboardTabBar::initStyleOption(QStyleOptionTab *option, int tabIndex) const {
    QTabBar::initStyleOption(option, tabIndex);
    option->state.setFlag(QStyle::State_HasFocus, hasFocus() && tabIndex == focusedTab());
}

void KeyboardTabBar::focusInEvent(QFocusEvent *event) {
    QTabBar::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    const bool keep = m_keepMark && canTakeMark(m_focused) &&
                      (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                       reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason);
    m_keepMark = false;
    if (keep) {
        update();
        return;
    }
    // Coming in with Tab the mark starts on the first tab, with Shift+Tab on the last, so every
    // tab is on the way; any other way in finds it on the shown tab.
    int mark = currentIndex();
    if (reason == Qt::TabFocusReason) mark = nextMarkable(-1, true);
    else if (reason == Qt::BacktabFocusReason) mark = nextMarkable(count(), false);
    setFocusedTab(mark >= 0 ? mark : currentIndex());
    update();
}

void KeyboardTabBar::focusOutEvent(QFocusEvent *event) {
    QTabBar::focusOutEvent(event);
    // The focus taken away for a while (another window, a popup, the program) finds the mark
    // where it was when it comes back; walked out of the bar or clicked away, it starts afresh.
    const Qt::FocusReason reason = event->reason();
    m_keepMark = reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason && reason != Qt::MouseFocusReason;
    update();
}

void KeyboardTabBar::keyPressEvent(QKeyEvent *event) {
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (mods == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        if (canTakeMark(m_focused) && m_focused != currentIndex()) setCurrentIndex(m_focused);
        event->accept();
        return;
    }
    QTabBar::keyPressEvent(event);
}

bool KeyboardTabBar::focusNextPrevChild(bool next) {
    // Within the bar Tab only moves the mark; past its end the focus leaves as usual.
    if (hasFocus()) {
        const int target = nextMarkable(focusedTab(), next);
        if (target >= 0) {
            setFocusedTab(target);
            return true;
        }
    }
    return QTabBar::focusNextPrevChild(next);
}

KeyboardTabWidget::KeyboardTabWidget(QWidget *parent) : QTabWidget(parent) {
    auto *bar = new KeyboardTabBar(this);
    // The name a tab widget gives its own bar, so whatever addresses the bar by it still finds it.
    bar->setObjectName(QStringLiteral("qt_tabwidget_tabbar"));
    setTabBar(bar);
}

KeyboardTabBar *KeyboardTabWidget::keyboardTabBar() const { return static_cast<KeyboardTabBar *>(tabBar()); }
