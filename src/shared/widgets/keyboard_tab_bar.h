#pragma once
#include <QTabBar>
#include <QTabWidget>

// A tab bar the keyboard walks like a row of buttons. Tab and Shift+Tab move a focus mark from
// tab to tab and leave the bar past the last or the first one; Enter or Space shows the marked
// tab; the arrow keys change the shown tab as on any tab bar, and the mark goes with it. The
// marked tab is drawn with the focus, so a person sees where Enter will go.
class KeyboardTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit KeyboardTabBar(QWidget *parent = nullptr);

    // The tab the focus mark is on (the shown one until the keyboard moves the mark).
    int focusedTab() const;

protected:
    void initStyleOption(QStyleOptionTab *option, int tabIndex) const override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    bool canTakeMark(int index) const;
    // The next tab from `from` that can take the mark, going forwards or backwards; -1 when none.
    int nextMarkable(int from, bool forwards) const;
    void setFocusedTab(int index);

    int m_focused = -1;
    bool m_keepMark = false;
};

// A tab widget whose bar is a KeyboardTabBar.
class KeyboardTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit KeyboardTabWidget(QWidget *parent = nullptr);

    KeyboardTabBar *keyboardTabBar() const;
};
