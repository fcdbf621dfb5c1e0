/*
 * Goes through a sale request figure by figure and throws at the first one out of bounds; a
 * request that passes is left untouched. A first pass bounds the quantities, the raw amounts and
 * their sums, then the length of the notes. A second pass repeats the line arithmetic with
 * rounding to the request's decimals and compares each discount with what it is taken from. It
 * comes second because it multiplies and adds figures the first pass has already bounded.
 */
#include "features/sales/domain/sale_request_amounts.h"

#include "core/utils/money.h"

SaleQuantityOutOfRange::SaleQuantityOutOfRange()
    : std::invalid_argument("La cantidad de cada producto debe ser un número entero entre 1 y 999.999.") {}

SaleRequestRefused::SaleRequestRefused(const QString &why) : std::invalid_argument(why.toStdString()) {}

namespace {

// Characters as the back office counts them: code points, so a character outside the basic plane
// (two UTF-16 units here) counts once.
qsizetype codePointCount(const QString &text) { return qsizetype(text.toUcs4().size()); }

}  // namespace

void requireSendableAmounts(const CreateSaleRequest &request) {
    for (const CreateSaleLineRequest &line : request.items)
        if (line.quantity < 1 || line.quantity > kMaxSaleLineQuantity) throw SaleQuantityOutOfRange();
    money::requireSendable(request.discountAmount);
    // Each figure on its own first: a sum of values already in bounds cannot overflow.
    double goods = 0;
    for (const CreateSaleLineRequest &line : request.items) {
        // A line without a unit price counts as 0 in both passes.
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
    if (request.notes && codePointCount(*request.notes) > kMaxSaleNotesChars)
        throw SaleRequestRefused(QStringLiteral("Las notas no pueden superar %1 caracteres.").arg(kMaxSaleNotesChars));
    // Rounded as the back office keeps them: the price, quantity × price and each discount.
    const int decimals = request.moneyDecimals;
    double lines = 0;
    for (const CreateSaleLineRequest &line : request.items) {
        // The sign is tested on the raw figure: with 2 decimals, -0.001 could round to zero and
        // slip through.
        if (line.unitPrice.value_or(0) < 0) throw SaleRequestRefused(QStringLiteral("El precio no puede ser negativo."));
        if (line.discount < 0) throw SaleRequestRefused(QStringLiteral("El descuento no puede ser negativo."));
        // The price is rounded before it is multiplied: at 2 decimals, 10 units at 1.239 make 10 ×
        // 1.24 = 12.40, not 12.39. A discount equal to this gross passes.
        const double gross = money::round(double(line.quantity) * money::round(line.unitPrice.value_or(0), decimals), decimals);
        if (money::round(line.discount, decimals) > gross) {
            const QString name = line.productName.trimmed().isEmpty() ? line.productId : line.productName.trimmed();
            throw SaleRequestRefused(QStringLiteral("El descuento de «%1» supera el importe de la línea.").arg(name));
        }
        lines += line.subtotal(decimals);
    }
    if (request.discountAmount < 0) throw SaleRequestRefused(QStringLiteral("El descuento no puede ser negativo."));
    // Both sides are rounded, so binary noise left by adding the lines cannot refuse a discount
    // equal to the subtotal.
    if (money::round(request.discountAmount, decimals) > money::round(lines, decimals))
        throw SaleRequestRefused(QStringLiteral("El descuento de la venta supera el subtotal."));
}
