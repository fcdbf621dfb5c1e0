/*
 * Computes the money, stock and shift rules of a quick sale as free functions that keep no state:
 * the ones that change a sale take it by value and return the new one. The base currency comes
 * first, since its decimals set the rounding of line amounts and prices. A payment line's amount
 * is in base currency with the method's surcharge included, and a foreign figure is derived from
 * it through the exchange rate. The request builder comes last and turns the state, as it stands
 * then, into what is sent.
 */
#include "features/sales/presentation/quick_sale_rules.h"

#include "core/utils/money.h"

#include <algorithm>
#include <cmath>

namespace quick_sale {

namespace {

// Stock figures are decimals held in doubles: 0.3 ÷ 0.1 is 2.9999999999999996, which must still
// open three units. The nudge absorbs that noise and nothing a person could enter.
double floorQuantity(double value) { return std::floor(value + 1e-9); }

}  // namespace

// Three passes rather than one, so a flagged currency wins even when CUP stands earlier in the
// list, and CUP wins over whatever is first. The result is empty only for an empty list.
std::optional<QString> baseCurrencyId(const QList<CurrencyInfo> &currencies) {
    for (const CurrencyInfo &c : currencies)
        if (c.isBase) return c.id;
    for (const CurrencyInfo &c : currencies)
        if (c.code.toUpper() == QLatin1String("CUP")) return c.id;
    if (!currencies.isEmpty()) return currencies.first().id;
    return std::nullopt;
}

// Falls back to 2 decimals while no currency is known. The clamp to 0–8 keeps an odd stored value
// from reaching the rounding.
int priceDecimals(const QList<CurrencyInfo> &currencies) {
    const std::optional<QString> base = baseCurrencyId(currencies);
    if (!base) return 2;
    for (const CurrencyInfo &c : currencies)
        if (c.id == *base) return std::clamp(c.decimals, 0, 8);
    return 2;
}

double roundToDecimals(int decimals, double value) { return money::round(value, std::clamp(decimals, 0, 8)); }

// Ids match after trimming and without regard to case. A missing or blank id matches nothing, so a
// currency stored with a blank id is not picked up by accident.
std::optional<CurrencyInfo> currencyById(const QList<CurrencyInfo> &currencies, const std::optional<QString> &id) {
    if (!id) return std::nullopt;
    const QString wanted = id->trimmed();
    if (wanted.isEmpty()) return std::nullopt;
    for (const CurrencyInfo &c : currencies)
        if (c.id.trimmed().compare(wanted, Qt::CaseInsensitive) == 0) return c;
    return std::nullopt;
}

// The rate is used as a divisor, so zero, negative, infinite and NaN values are all turned down
// along with a missing one.
bool isUsableRate(const std::optional<double> &rate) { return rate && std::isfinite(*rate) && *rate > 0; }

// The rate is base units per foreign unit. The figure is rounded up so that what is handed over
// covers the amount: 1000 at a rate of 300 is 3.3333…, which becomes 3.34 at two decimals, worth
// 1002. Writing the tests as !(x > 0) also catches NaN, and such input gives 0.
double foreignFigureCovering(double baseAmount, double rate, int foreignDecimals) {
    if (!(baseAmount > 0) || !(rate > 0) || money::isInvalid(baseAmount) || money::isInvalid(rate)) return 0;
    return money::ceilTo(baseAmount / rate, std::clamp(foreignDecimals, 0, 8));
}

// An unknown method and a negative or non-finite percentage all give 0, so callers can test for >
// 0 to learn whether a surcharge applies.
double surchargePctFor(qint64 methodId, const QList<PaymentMethod> &methods) {
    for (const PaymentMethod &m : methods) {
        if (m.id != methodId) continue;
        return std::isfinite(m.surchargePercentage) && m.surchargePercentage > 0 ? m.surchargePercentage : 0.0;
    }
    return 0.0;
}

// The first method with "efectivo" in its name, in any case, or else the first of the list. 0
// stands for no method, and the payment functions below skip lines whose method id is not
// positive.
qint64 defaultPaymentMethodId(const QList<PaymentMethod> &methods) {
    if (methods.isEmpty()) return 0;
    for (const PaymentMethod &m : methods)
        if (m.name.toLower().contains(QLatin1String("efectivo"))) return m.id;
    return methods.first().id;
}

bool paymentMethodIsCash(const QList<PaymentMethod> &methods, qint64 methodId) {
    for (const PaymentMethod &m : methods)
        if (m.id == methodId) return m.countsAsCashInRegister();
    return false;
}

// The result is not rounded here; it gets its decimals when it is put on a line.
double withSurcharge(double baseAmount, double pct) { return pct > 0 ? baseAmount * (1 + pct / 100) : baseAmount; }

// The inverse of withSurcharge: a line of 1050 with a 5 % method has a base part of 1000. Without
// a surcharge the amount comes back as it is, unrounded.
double basePart(const QuickSalePayLine &line, const QList<PaymentMethod> &methods, int decimals) {
    const double pct = surchargePctFor(line.paymentMethodId, methods);
    if (pct <= 0) return line.amount;
    return money::round(line.amount / (1 + pct / 100), std::clamp(decimals, 0, 8));
}

// A fresh line with just a method and an amount: currency, foreign figure, rate and counted notes
// of an earlier line are not carried over.
QuickSalePayLine cupPayLine(qint64 methodId, const QList<CurrencyInfo> &currencies, double amount) {
    QuickSalePayLine line;
    line.paymentMethodId = methodId;
    line.amount = roundToDecimals(priceDecimals(currencies), amount);
    return line;
}

QuickSalePayLine lineWithCupTotal(const QuickSalePayLine &line, const QList<CurrencyInfo> &currencies, double amount) {
    const std::optional<QString> base = baseCurrencyId(currencies);
    // Without any currency list a line priced in a foreign currency earlier still carries its
    // foreign amount and rate; it is re-priced at its own rate rather than left contradicting its
    // new amount.
    if (line.paysInNonBaseCurrency(base) || (!base && line.usesForeign()))
        return resyncForeignLineToCupTotal(line, currencies, amount);
    return line.copyWith({.amount = roundToDecimals(priceDecimals(currencies), amount)});
}

QuickSalePayLine resyncForeignLineToCupTotal(const QuickSalePayLine &line, const QList<CurrencyInfo> &currencies,
                                             double amount) {
    const std::optional<CurrencyInfo> currency = currencyById(currencies, line.currencyId);
    // The listed rate wins over the one the line was priced at; the snapshot serves when the
    // currency is no longer listed or has no rate. A listed rate that is present but unusable does
    // not fall back to the snapshot: the line then becomes a plain base currency line, without its
    // counted notes.
    const std::optional<double> rate =
        currency && currency->exchangeRate ? currency->exchangeRate : line.exchangeRateSnapshot;
    const QString id = (currency ? currency->id : line.currencyId.value_or(QString())).trimmed();
    if (!isUsableRate(rate) || id.isEmpty()) return cupPayLine(line.paymentMethodId, currencies, amount);

    QuickSalePayLine priced;
    priced.paymentMethodId = line.paymentMethodId;
    priced.amount = roundToDecimals(priceDecimals(currencies), amount);
    priced.currencyId = id;
    // Derived from the rounded amount, not the raw one, so the two figures on the line agree. A
    // currency missing from the list is taken to have two decimals.
    priced.amountForeign = foreignFigureCovering(priced.amount, *rate, currency ? currency->decimals : 2);
    priced.exchangeRateSnapshot = *rate;
    priced.tenderDenominations = line.tenderDenominations;
    priced.changeDenominations = line.changeDenominations;
    return priced;
}

// A lone payment follows the cart: with a total of 1000 and a 5 % method its line becomes 1050.
// Two or more payments are left as they were split, and so is a line without a method or a sale
// whose total is not above zero.
QuickSaleState resyncSinglePaymentIfNeeded(QuickSaleState state) {
    if (state.paymentEntries.size() != 1) return state;
    const double total = state.total();
    const QuickSalePayLine &line = state.paymentEntries.first();
    if (!(total > 0) || line.paymentMethodId <= 0) return state;
    const double pct = surchargePctFor(line.paymentMethodId, state.activePaymentMethods);
    const double target = pct > 0 ? withSurcharge(total, pct) : total;
    // The line is a reference into the list being replaced. The new line is built in full before
    // the assignment, so the old one is still there while it is read.
    state.paymentEntries = {lineWithCupTotal(line, state.currencies, target)};
    return state;
}

// Two missing prices are equal, but a missing price differs from any given one, zero included.
bool sameUnitPrice(const std::optional<double> &a, const std::optional<double> &b) {
    if (!a && !b) return true;
    if (!a || !b) return false;
    return std::fabs(*a - *b) < 0.0001;
}

// Adds up the lines because one product may sit on several of them, while its stock limit holds
// for the product as a whole.
qint64 cartQtyForProduct(const QList<CreateSaleLineRequest> &items, const QString &productId) {
    qint64 sum = 0;
    for (const CreateSaleLineRequest &line : items)
        if (line.productId == productId) sum += line.quantity;
    return sum;
}

// The pointer leads into the caller's list: it holds only while that list lives unchanged, so
// never pass a temporary. Null when no product has the id.
const Product *productById(const QList<Product> &products, const QString &productId) {
    for (const Product &p : products)
        if (p.id == productId) return &p;
    return nullptr;
}

// An empty result means no limit, while 0 means nothing can be sold. Otherwise the limit is the
// product's own stock plus what its source products can be converted into. With 4 units of its own
// and 2.5 of a source that turns 1 into 12, the limit is 4 + 2 × 12 = 28.
std::optional<qint64> maxSaleUnitsForProduct(const Product &product, const QHash<QString, double> &stock,
                                             const QHash<QString, QList<ConversionRecord>> &links) {
    if (!product.effectiveTracksInventory()) return std::nullopt;
    if (!product.productionLocationId.value_or(QString()).trimmed().isEmpty()) return std::nullopt;

    const double own = stock.value(product.id, 0.0);
    double converted = 0;
    const auto found = links.constFind(product.id);
    if (found != links.constEnd()) {
        for (const ConversionRecord &record : *found) {
            const double source = stock.value(record.fromId, 0.0);
            if (!(source > 0) || !(record.fromQty > 0) || !(record.toQty > 0)) continue;
            // Whole conversions only: the half left over in a source stock of 2.5 yields nothing.
            const double openings = floorQuantity(source / record.fromQty);
            if (openings > 0) converted += openings * record.toQty;
        }
    }
    // The product's own stock counts with its sign, so a negative figure is first made up from the
    // converted units: -3 and 24 leave 21.
    const double sum = own + converted;
    if (!(sum > 0)) return 0;
    // Casting a double outside the range of qint64 is undefined behaviour, so such sums must leave
    // before the cast below.
    if (!std::isfinite(sum) || sum >= 9e18) return std::nullopt;  // beyond any count of units
    return static_cast<qint64>(floorQuantity(sum));
}

QString stockRefusalMessage(const QString &productName, qint64 limit) {
    // Both values go into one arg call, so a product name that itself contains %2 is not taken for
    // the placeholder of the quantity.
    if (limit > 0)
        return QStringLiteral("Stock insuficiente para «%1». Disponible: %2.").arg(productName, QString::number(limit));
    return QStringLiteral("Sin stock disponible para «%1».").arg(productName);
}

QuickSaleState leaveCheckoutIfCartEmpty(QuickSaleState state) {
    if (state.items.isEmpty() && state.currentStep == 1) state.currentStep = 0;
    return state;
}

// Each notice clears the other one's shift id, so the state never names both a superseding and a
// closed shift. The tentative flag is taken from the caller except for a superseded or remotely
// closed shift, where it is always off.
QuickSaleState applyShiftReconciliation(QuickSaleState state, const ShiftReconciliationResult &result,
                                        bool tentative) {
    state.activeShiftLoading = false;
    switch (result.outcome) {
    case ShiftReconciliationOutcome::inSync:
    case ShiftReconciliationOutcome::noShift:
        state.activeShift = result.shift;
        state.isShiftTentative = tentative;
        state.shiftNotice.reset();
        state.supersededByShiftServerId.reset();
        state.closedRemotelyShiftServerId.reset();
        break;
    case ShiftReconciliationOutcome::superseded:
        state.activeShift = result.shift;
        state.isShiftTentative = false;
        state.shiftNotice = QuickSaleShiftNotice::superseded;
        // Without a shift in the result, the id noted earlier stays.
        if (result.shift) state.supersededByShiftServerId = result.shift->id;
        state.closedRemotelyShiftServerId.reset();
        break;
    case ShiftReconciliationOutcome::closedRemotely:
        state.activeShift.reset();
        state.isShiftTentative = false;
        state.shiftNotice = QuickSaleShiftNotice::closedRemotely;
        state.supersededByShiftServerId.reset();
        if (result.closedServerId) state.closedRemotelyShiftServerId = result.closedServerId;
        break;
    case ShiftReconciliationOutcome::offlineFallback:
        // The server could not be asked: the local shift stands and an earlier notice stays.
        state.activeShift = result.shift;
        state.isShiftTentative = tentative;
        break;
    }
    return state;
}

// The base amount of a foreign line stands and its foreign figure moves: 1000 goes from 3.34 at a
// rate of 300 to 3.13 at 320. An empty list changes nothing, so the currencies already held
// survive it.
QuickSaleState stateWithFreshForeignRates(QuickSaleState state, const QList<CurrencyInfo> &currencies) {
    if (currencies.isEmpty()) return state;
    state.currencies = currencies;
    const std::optional<QString> base = baseCurrencyId(currencies);
    const int decimals = priceDecimals(currencies);
    for (QuickSalePayLine &line : state.paymentEntries) {
        if (!line.paysInNonBaseCurrency(base)) continue;
        line = resyncForeignLineToCupTotal(line, currencies, roundToDecimals(decimals, line.amount));
    }
    return state;
}

CreateSaleRequest buildCreateSaleRequest(const QuickSaleState &state) {
    CreateSaleRequest request;
    // Without a selected store the request carries an empty id; nothing here refuses the sale.
    request.locationId = state.selectedLocation ? state.selectedLocation->id : QString();
    if (state.selectedLocation) request.locationName = state.selectedLocation->name;
    if (state.selectedContact) {
        request.contactId = state.selectedContact->id;
        request.contactName = state.selectedContact->name;
    }
    // Prices and discounts go on the base currency's grid, so the server computes the same lines
    // and total as were charged here.
    request.moneyDecimals = priceDecimals(state.currencies);
    request.discountAmount = money::round(state.discountAmount, request.moneyDecimals);
    request.items = state.items;
    for (CreateSaleLineRequest &item : request.items) {
        // A line without a unit price keeps it missing instead of being sent with a price of 0.
        if (item.unitPrice) item.unitPrice = money::round(*item.unitPrice, request.moneyDecimals);
        item.discount = money::round(item.discount, request.moneyDecimals);
    }
    QList<CreateSaleOrderPaymentRequest> payments;
    for (const QuickSalePayLine &line : state.paymentEntries) {
        // Lines with no method or practically no amount are left out, so the request can end up
        // with fewer payments than the checkout had lines, or none.
        if (!(line.amount > 0.0001) || line.paymentMethodId <= 0) continue;
        CreateSaleOrderPaymentRequest payment;
        payment.paymentMethodId = line.paymentMethodId;
        payment.amount = line.amount;
        for (const PaymentMethod &method : state.activePaymentMethods)
            if (method.id == line.paymentMethodId) payment.paymentMethodName = method.name;
        // The part before the surcharge is sent only where there is one: a payment of 1050 with 5
        // % also carries 1000.
        if (surchargePctFor(line.paymentMethodId, state.activePaymentMethods) > 0)
            payment.baseAmount = basePart(line, state.activePaymentMethods, request.moneyDecimals);
        if (line.usesForeign()) {
            payment.currencyId = line.currencyId;
            payment.amountForeign = line.amountForeign;
            payment.exchangeRateSnapshot = line.exchangeRateSnapshot;
            // The line's own figures go out even if its currency is no longer listed; only the
            // code and decimals are then missing.
            if (const std::optional<CurrencyInfo> currency = currencyById(state.currencies, line.currencyId)) {
                payment.currencyCode = currency->code;
                payment.currencyDecimals = std::clamp(currency->decimals, 0, 8);
            }
        } else if (!line.tenderDenominations.isEmpty() || !line.changeDenominations.isEmpty()) {
            // Notes counted in the base currency name it, so the server knows whose notes they are.
            payment.denominationCurrencyId = baseCurrencyId(state.currencies);
        }
        // The notes handed over and given back travel with the payment: what stayed in the drawer
        // of another currency is what the close counts, not the payment's figure.
        payment.tenderDenominations = line.tenderDenominations;
        payment.changeDenominations = line.changeDenominations;
        payments.append(payment);
    }
    request.payments = payments;
    return request;
}

}  // namespace quick_sale
