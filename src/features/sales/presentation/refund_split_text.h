#pragma once
// How a refund leaves, in the words the return screens share: the drawer's cash share in the base
// currency and, when there is one, the part that goes back by the sale's other methods; for an
// order on account, that nothing leaves the drawer. Figures on the base grid of `decimals`.
#include "shared/utils/formatters.h"

#include <QString>

inline QString refundSplitText(double cash, double other, int decimals = 2, bool onAccount = false) {
    if (onAccount) return QStringLiteral("nada en efectivo de caja: el pedido se tomó a cuenta, sin cobro");
    const QString symbol = QStringLiteral("$");
    QString text = QStringLiteral("en efectivo de caja (moneda base): ") + Formatters::currency(cash, decimals, symbol);
    if (other > 0)
        text += QStringLiteral(" · por los otros medios de pago: ") + Formatters::currency(other, decimals, symbol);
    return text;
}
