#pragma once
#include "shared/widgets/keyboard_tab_bar.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <cstdlib>

namespace testsupport {

// How many pixels of `w` the focus changes by a clear mark: the widget drawn with the focus and
// drawn without it, compared pixel by pixel (a faint tint does not count). `w` must hold the
// focus, given by the keyboard, and keeps it. A widget that exists only while it holds the focus
// (the editor a list opens on its current row) is gone once the focus leaves: all of it is the
// mark, and the focus stays where leaving it put it.
inline int focusMarkPixels(QWidget *w) {
    const QImage focused = w->grab().toImage();
    const QPointer<QWidget> alive(w);
    w->clearFocus();
    QApplication::processEvents();
    if (!alive) return focused.width() * focused.height();
    const QImage plain = w->grab().toImage();
    w->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    if (focused.size() != plain.size()) return focused.width() * focused.height();
    int marked = 0;
    for (int y = 0; y < focused.height(); ++y) {
        for (int x = 0; x < focused.width(); ++x) {
            const QColor a = focused.pixelColor(x, y);
            const QColor b = plain.pixelColor(x, y);
            const int d = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                    std::abs(a.blue() - b.blue())});
            if (d >= 40) ++marked;
        }
    }
    return marked;
}

// Whether a person can see that `w` has the keyboard focus: a clear mark (a faint tint or nothing
// at all does not count), and `w` is on screen with a size. `w` must hold the focus, given by the
// keyboard.
inline bool focusIsVisible(QWidget *w) {
    if (!w || !w->isVisible() || w->width() < 2 || w->height() < 2) return false;
    return focusMarkPixels(w) >= 12;
}

// Whether the focus of a small control is found at a glance: its mark is a ring round it, more
// pixels than its outline holds, not its hairline recoloured (which the eye misses on a small
// box even where the colours differ).
inline bool focusRingIsVisible(QWidget *w) {
    if (!w || !w->isVisible()) return false;
    return focusMarkPixels(w) * 4 >= 5 * 2 * (w->width() + w->height());
}

// The name (or class) of a widget, for messages.
inline QString nameOf(const QWidget *w) {
    if (!w) return QStringLiteral("<ninguno>");
    return w->objectName().isEmpty() ? QStringLiteral("<%1>").arg(QLatin1String(w->metaObject()->className()))
                                     : w->objectName();
}

// Walks Tab from `start` (which gets the focus first) for at most `stops` presses, or until the
// focus comes back to `start`, and names every stop reached whose focus cannot be seen.
inline QStringList stopsWithoutVisibleFocus(QWidget *start, int stops) {
    QStringList unseen;
    start->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    // A control that walks its own parts with Tab (a tab bar's tabs) keeps the focus for a few
    // presses: the round ends when the focus comes back to `start` after leaving it.
    bool left = false;
    for (int i = 0; i < stops; ++i) {
        QWidget *before = QApplication::focusWidget();
        if (!before) break;
        QTest::keyClick(before, Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        if (!now || (now == start && left)) break;
        left = left || now != start;
        if (!focusIsVisible(now)) unseen << nameOf(now);
    }
    return unseen;
}

// What a person hears for the control with the focus: its accessible name, or for a tab bar the
// tab the keyboard marks; the object's name when it has neither.
inline QString spokenNameOf(QWidget *w) {
    if (!w) return QStringLiteral("<ninguno>");
    if (auto *bar = qobject_cast<KeyboardTabBar *>(w)) return bar->tabText(bar->focusedTab());
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    const QString name = iface ? iface->text(QAccessible::Name).trimmed() : QString();
    return name.isEmpty() ? nameOf(w) : name;
}

// Walks Tab from `start` (which gets the focus first, and is the first stop named) for at most
// `stops` presses, or until the focus comes back to where it started, and names every stop in
// the order reached. With `unseen`, also notes the stops whose focus cannot be seen.
inline QStringList tabStopNames(QWidget *start, int stops, QStringList *unseen = nullptr) {
    start->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const QString first = spokenNameOf(start);
    QStringList names{first};
    for (int i = 0; i < stops; ++i) {
        QWidget *before = QApplication::focusWidget();
        if (!before) break;
        QTest::keyClick(before, Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        if (!now || (now == start && spokenNameOf(now) == first)) break;
        names << spokenNameOf(now);
        if (unseen && !focusIsVisible(now)) *unseen << nameOf(now);
    }
    return names;
}

}  // namespace testsupport
