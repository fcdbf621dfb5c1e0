#include "features/sales/domain/sale_request_amounts.h"

#include "core/utils/money.h"

SaleQuantityOutOfRange::SaleQuantityOutOfRange()
    : std::invalid_argument("La cantidad de cada producto debe ser un número entero entre 1 y 999.999.") {}

void requireSendableAmounts(const CreateSaleRequest &request) {
    for (const CreateSaleLineRequest &line : request.items)
        if (line.quantity < 1 || line.quantity > kMaxSaleLineQuantity) throw SaleQuantityOutOfRange();
    money::requireSendable(request.discountAmount);
    // Each figure on its own first: a sum of values already in bounds cannot overflow.
    double goods = 0;
    for (const CreateSaleLineRequest &line : request.items) {
        const double price = line.unitPrice.value_or(0);
        money::requireSendable(price);
        money::requireSendable(line.discount);
        const double gross = double(line.quantity) * price;
        money::requireSendable(gross);
        goods += gross - line.discount;
    }
    money::requireSendable(goods);
    for (const CreateSaleOrderPaymentRequest &payment : request.payments.value_or(QList<CreateSaleOrderPaymentRequest>{})) {
        money::requireSendable(payment.amount);
        if (payment.baseAmount) money::requireSendable(*payment.baseAmount);
        if (payment.amountForeign) money::requireSendable(*payment.amountForeign);
    }
    money::requireSendable(request.total());
}
