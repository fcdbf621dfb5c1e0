#pragma once
#include <Qt>

class QWidget;

// Where a page, a wizard's step or a sheet puts the focus when it appears: on its first control in
// Tab order, so a keyboard user starts on what the screen is for and the first key typed goes
// somewhere. The bar at the top (the back button, a refresh) and the scroll areas that only hold
// the controls are passed over; they are taken only when nothing else can have the focus.
namespace firstcontrol {

// The widget that takes the focus for `root`: the first visible, enabled Tab stop inside it
// (through its focus proxy); none when it holds no control at all. `onlyFallback`, when given,
// tells whether that is only a bar's control or a scroll area, for want of anything else.
QWidget *of(QWidget *root, bool *onlyFallback = nullptr);

// Whether `w` is one of the controls of(root) passes over: in root's top bar, or a scroll area.
bool isPassedOver(const QWidget *w, const QWidget *root);

// Gives the focus to of(root); false, leaving the focus alone, when there is none.
bool focus(QWidget *root, Qt::FocusReason reason = Qt::TabFocusReason);

// Whether the focus of root's window is on a widget inside `root` (not on root itself).
bool isInside(const QWidget *root);

}  // namespace firstcontrol
