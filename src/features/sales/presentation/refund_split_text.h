#pragma once
// How a refund leaves, in the words the return screens share: the drawer's cash share in the base
// currency and, when there is one, the part that goes back by the sale's other methods.
#include "shared/utils/formatters.h"

#include <QString>

inline QString refundSplitText(double cash, double other) {
    QString text = QStringLiteral("en efectivo de caja (moneda base): ") + Formatters::currency(cash);
    if (other > 0) text += QStringLiteral(" · por los otros medios de pago: ") + Formatters::currency(other);
    return text;
}
