#pragma once
#include <QList>

class QLayout;
class QWidget;

// Widgets that take the Tab key, in the order their layouts show them (nested layouts and the
// layouts of the widgets they hold included).
void collectFocusChain(QLayout *layout, QList<QWidget *> &out);

// Sets the Tab order to follow `chain`, one after the other.
void setTabChain(const QList<QWidget *> &chain);
