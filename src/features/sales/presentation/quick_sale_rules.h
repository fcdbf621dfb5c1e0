#pragma once
// The money and cart rules of the point of sale, as pure functions of the state: currencies and
// rounding, pricing a payment line, surcharges, and the stock limit of a product.
#include "features/sales/presentation/quick_sale_state.h"
#include "features/shift/domain/shift_results.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace quick_sale {

// ---- Currencies and rounding

// The first currency flagged base; else the first coded "CUP" (any case); else the first one.
std::optional<QString> baseCurrencyId(const QList<CurrencyInfo> &currencies);
// The base currency's decimals (0..8); 2 without a base currency.
int priceDecimals(const QList<CurrencyInfo> &currencies);
// Half away from zero, decimal-correct.
double roundToDecimals(int decimals, double value);
// By trimmed id, exact or ignoring case; none for a blank id or no match.
std::optional<CurrencyInfo> currencyById(const QList<CurrencyInfo> &currencies, const std::optional<QString> &id);
// A rate that can convert: present, finite and above 0.
bool isUsableRate(const std::optional<double> &rate);
// The smallest figure on another currency's grid (its decimals) whose worth at `rate` covers a base
// amount: what the customer is asked to hand over (1000 at 120 asks 8.34, or 9 without decimals).
// 0 for an amount not above 0 or a rate that cannot convert.
double foreignFigureCovering(double baseAmount, double rate, int foreignDecimals);

// ---- Payment methods and surcharges

// The method's surcharge percentage when above 0; 0 otherwise or for an unknown method.
double surchargePctFor(qint64 methodId, const QList<PaymentMethod> &methods);
// The first method named "efectivo" (any case), else the first method; 0 without methods.
qint64 defaultPaymentMethodId(const QList<PaymentMethod> &methods);
bool paymentMethodIsCash(const QList<PaymentMethod> &methods, qint64 methodId);
// A base amount with the surcharge p (percent) added, unrounded.
double withSurcharge(double baseAmount, double pct);
// The line's amount without its method's surcharge, rounded to `decimals` (the base currency's;
// what the sale request sends as its base amount); the amount itself for a method without
// surcharge. A base on that grid priced with its surcharge and rounded comes back as itself.
double basePart(const QuickSalePayLine &line, const QList<PaymentMethod> &methods, int decimals = 2);

// ---- Pricing a line

// A base-currency line of `amount` (rounded to the base decimals) with nothing else on it.
QuickSalePayLine cupPayLine(qint64 methodId, const QList<CurrencyInfo> &currencies, double amount);
// The single line the checkout opens with.
inline QuickSalePayLine lineForCheckout(qint64 methodId, const QList<CurrencyInfo> &currencies, double amount) {
    return cupPayLine(methodId, currencies, amount);
}
// The line priced for a base amount in its own currency: a foreign line gets its foreign amount
// from the current rate; any other line only its amount.
QuickSalePayLine lineWithCupTotal(const QuickSalePayLine &line, const QList<CurrencyInfo> &currencies, double amount);
// A foreign line priced for a base amount at the currency's current rate (else the line's own);
// without a usable rate or currency it becomes a base-currency line.
QuickSalePayLine resyncForeignLineToCupTotal(const QuickSalePayLine &line, const QList<CurrencyInfo> &currencies,
                                             double amount);
// A single payment line with a method follows the sale: it is priced for the total plus its
// method's surcharge. Any other state is returned as it is.
QuickSaleState resyncSinglePaymentIfNeeded(QuickSaleState state);

// ---- Cart

// Both absent, or both present and less than 0.0001 apart.
bool sameUnitPrice(const std::optional<double> &a, const std::optional<double> &b);
qint64 cartQtyForProduct(const QList<CreateSaleLineRequest> &items, const QString &productId);
const Product *productById(const QList<Product> &products, const QString &productId);
// Whole units the store can sell of the product, counting what automatic conversions can open;
// none when the product is not limited (a service, or made at a store).
std::optional<qint64> maxSaleUnitsForProduct(const Product &product, const QHash<QString, double> &stock,
                                             const QHash<QString, QList<ConversionRecord>> &links);
// The refusal text for a product and its limit.
QString stockRefusalMessage(const QString &productName, qint64 limit);
// An empty cart sends the checkout back to the cart step.
QuickSaleState leaveCheckoutIfCartEmpty(QuickSaleState state);

// ---- Shift and submission

// The state after the store's shift was reconciled with the server: the shift, the tentative flag
// and the notices as the outcome says; the shift is no longer loading.
QuickSaleState applyShiftReconciliation(QuickSaleState state, const ShiftReconciliationResult &result,
                                        bool tentative);
// The state with `currencies` taken from the list and every line in another currency priced again
// for its own base amount at that currency's current rate. An empty list changes nothing.
QuickSaleState stateWithFreshForeignRates(QuickSaleState state, const QList<CurrencyInfo> &currencies);
// The sale request of a state that can be submitted: the cart as it stands and the payment lines
// with a method and an amount, each with its amount before surcharge when its method has one and
// its currency fields when it is paid in another currency. Counted notes stay in the state.
CreateSaleRequest buildCreateSaleRequest(const QuickSaleState &state);

}  // namespace quick_sale
