/*
 * Gathers Tab stops depth first in layout order and links each neighbouring pair; three widgets
 * take two calls.
 */
#include "shared/widgets/focus_chain.h"

#include <QLayout>
#include <QWidget>

void collectFocusChain(QLayout *layout, QList<QWidget *> &out) {
    if (!layout) return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QLayout *inner = item->layout()) {
            collectFocusChain(inner, out);
            continue;
        }
        QWidget *w = item->widget();
        if (!w) continue;
        // A widget goes in before the ones its own layout holds, so a container is reached before
        // its contents.
        if (w->focusPolicy() & Qt::TabFocus) out.append(w);
        collectFocusChain(w->layout(), out);
    }
}

void setTabChain(const QList<QWidget *> &chain) {
    for (qsizetype i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}
