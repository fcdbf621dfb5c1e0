#pragma once
// Reads a window as assistive technology does, through Qt's accessibility interfaces (no bus
// needed): every object a person can reach, its name, and which ones claim the focus.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace testsupport {

// Calls `visit` for every object under `root` that is not invisible, parents before children.
inline void walkAccessible(QAccessibleInterface *iface, const std::function<void(QAccessibleInterface *)> &visit,
                           int depth = 0) {
    if (!iface || !iface->isValid() || depth > 64) return;
    if (iface->state().invisible) return;
    visit(iface);
    const int count = iface->childCount();
    for (int i = 0; i < count; ++i) walkAccessible(iface->child(i), visit, depth + 1);
}

inline void walkAccessible(QWidget *root, const std::function<void(QAccessibleInterface *)> &visit) {
    walkAccessible(QAccessible::queryAccessibleInterface(root), visit);
}

// How an object shows in a failure: its role, its object's name and class.
inline QString describeAccessible(QAccessibleInterface *iface) {
    QObject *object = iface->object();
    QString where = object ? (object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                                             : object->objectName())
                           : QStringLiteral("(item)");
    if (!object && iface->parent() && iface->parent()->object())
        where = iface->parent()->object()->objectName() + QStringLiteral(" > item");
    return QStringLiteral("role %1 %2").arg(int(iface->role())).arg(where);
}

// The objects a person can move the focus to that carry no accessible name.
inline QStringList unnamedFocusables(QWidget *root) {
    QStringList unnamed;
    walkAccessible(root, [&](QAccessibleInterface *iface) {
        const QAccessible::State state = iface->state();
        if (!state.focusable || state.disabled) return;
        if (iface->text(QAccessible::Name).trimmed().isEmpty()) unnamed << describeAccessible(iface);
    });
    return unnamed;
}

// The object names of the controls under `root` a person can move the focus to. An empty
// `unnamedFocusables` only means something when this holds the controls the screen shows: a walk
// that reached nothing finds nothing unnamed either.
inline QStringList focusableObjectNames(QWidget *root) {
    QStringList names;
    walkAccessible(root, [&](QAccessibleInterface *iface) {
        const QAccessible::State state = iface->state();
        if (!state.focusable || state.disabled) return;
        if (QObject *object = iface->object(); object && !object->objectName().isEmpty()) names << object->objectName();
    });
    return names;
}

// The objects under `root` that report the focused state.
inline QList<QAccessibleInterface *> focusedAccessibles(QWidget *root) {
    QList<QAccessibleInterface *> focused;
    walkAccessible(root, [&](QAccessibleInterface *iface) {
        if (iface->state().focused) focused << iface;
    });
    return focused;
}

// The accessible name of a widget.
inline QString accessibleNameOf(QWidget *widget) {
    QAccessibleInterface *iface = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return iface ? iface->text(QAccessible::Name) : QString();
}

}  // namespace testsupport
