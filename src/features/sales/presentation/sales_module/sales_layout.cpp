/*
 * Picks the desktop or mobile form from a width alone; with no widget to measure, mobile is
 * chosen.
 */
#include "features/sales/presentation/sales_module/sales_layout.h"

#include <QWidget>

bool salesDesktopLayoutActive(double logicalWidth) { return logicalWidth >= kSalesDesktopMinWidth; }

bool salesDesktopLayoutActive(const QWidget *context) {
    if (!context) return false;
    return salesDesktopLayoutActive(static_cast<double>(context->window()->width()));
}
