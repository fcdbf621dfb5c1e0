#pragma once
// How the stock and movement screens write quantities.
#include <QString>

#include <cmath>

namespace inventoryformat {

// A whole number without decimals (5, -3), any other with two (2.50, 0.33).
inline QString shortQuantity(double value) {
    if (std::isfinite(value) && value == std::trunc(value)) return QString::number(value, 'f', 0);
    return QString::number(value, 'f', 2);
}

// The shortest decimal form that reads back as the value, with at least one decimal (2.0, 0.75).
inline QString shortestWithDecimal(double value) {
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

}  // namespace inventoryformat
