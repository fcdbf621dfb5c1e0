#pragma once

class QWidget;

// Windows at least this wide (logical pixels) get the desktop form of the shell and of the
// sales-module pages; narrower ones the mobile form.
inline constexpr double kSalesDesktopMinWidth = 1180.0;

bool salesDesktopLayoutActive(double logicalWidth);
// By the width of the window that holds `context`.
bool salesDesktopLayoutActive(const QWidget *context);
