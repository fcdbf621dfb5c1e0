#pragma once

class QAbstractScrollArea;
class QWidget;

// A scroll area that only holds controls is no Tab stop (it would take the focus and show
// nothing); the page around it scrolls it instead with the keys its controls leave: Page Up and
// Page Down, the up and down arrows, Home and End. Keys reach the page from whichever of its
// controls has the focus, the top bar's included, so a long body can be read by keyboard even
// when it holds no control at all.
namespace keyboardscroll {

// Takes `area` out of the Tab order and lets `page` (an ancestor of the area) scroll it.
void scrollFrom(QWidget *page, QAbstractScrollArea *area);

}  // namespace keyboardscroll
