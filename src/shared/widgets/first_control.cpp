/*
 * Walks the window's focus chain from a root widget to find where the focus should go. The first
 * usable Tab stop wins, while one in the top bar or a scroll area is only remembered for when
 * nothing better turns up. Setting the focus goes through the same search.
 */
#include "shared/widgets/first_control.h"

#include <QScrollArea>
#include <QWidget>

namespace {
// Whether `w` lies in the navigation bar at the top of `root` (a widget marked with the "app_bar" role).
bool inTopBar(const QWidget *w, const QWidget *root) {
    for (const QWidget *p = w; p && p != root; p = p->parentWidget()) {
        if (p->property("role").toString() == QLatin1String("app_bar")) return true;
    }
    return false;
}

bool passedOver(const QWidget *w, const QWidget *root) { return inTopBar(w, root) || qobject_cast<const QScrollArea *>(w); }

QWidget *throughProxy(QWidget *w) {
    while (w && w->focusProxy()) w = w->focusProxy();
    return w;
}
}  // namespace

namespace firstcontrol {

QWidget *of(QWidget *root, bool *onlyFallback) {
    if (onlyFallback) *onlyFallback = false;
    if (!root) return nullptr;
    QWidget *fallback = nullptr;
    // The chain is a ring through the whole window, so the walk ends on coming back to root and
    // widgets outside root are skipped.
    for (QWidget *w = root->nextInFocusChain(); w && w != root; w = w->nextInFocusChain()) {
        if (!root->isAncestorOf(w)) continue;
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || !w->isVisibleTo(root)) continue;
        QWidget *target = throughProxy(w);
        // A focus proxy may lie outside root, so it is checked again, this time against the
        // window.
        if (!target || !target->isEnabled() || !target->isVisibleTo(root->window())) continue;
        if (passedOver(w, root)) {
            if (!fallback) fallback = target;
            continue;
        }
        return target;
    }
    if (onlyFallback) *onlyFallback = fallback != nullptr;
    return fallback;
}

bool isPassedOver(const QWidget *w, const QWidget *root) { return w && root && passedOver(w, root); }

bool focus(QWidget *root, Qt::FocusReason reason) {
    QWidget *target = of(root);
    if (!target) return false;
    target->setFocus(reason);
    return true;
}

bool isInside(const QWidget *root) {
    if (!root) return false;
    // The window's focusWidget() also answers while the window is inactive.
    const QWidget *focused = root->window()->focusWidget();
    return focused && focused != root && root->isAncestorOf(focused);
}

}  // namespace firstcontrol
