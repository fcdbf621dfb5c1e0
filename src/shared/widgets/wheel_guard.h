#pragma once
class QWidget;

// Drop-downs and number fields choose money and quantities. A wheel turned while the pointer only
// crosses one on its way down the page scrolls the page: until the control has the focus (a click,
// Tab), its wheel goes to the widgets that hold it, nearest first, and the control never takes the
// focus from the wheel alone. With the focus, the wheel changes it as usual.
void passWheelUnlessFocused(QWidget *control);
