/*
 * Carries out the point of sale's value logic: copying a payment line or the whole state with
 * changes, comparing two states, and deriving amounts and refusals from the fields. Nothing is
 * cached, so each derived value is worked out again from the current cart, payment lines and
 * currencies. Amounts build on each other: cart lines give the subtotal, the discount gives the
 * total, and payment lines stripped of their surcharge are balanced against that total. The submit
 * check runs through the store, shift, cart, step and payments in turn and yields the first reason
 * to refuse. Rounding follows the decimals of the base currency throughout.
 */
#include "features/sales/presentation/quick_sale_state.h"

#include "core/utils/money.h"
#include "features/sales/presentation/quick_sale_rules.h"
#include "shared/utils/formatters.h"

#include <algorithm>

// ---- QuickSalePayLine

QuickSalePayLine QuickSalePayLine::copyWith(const Changes &changes) const {
    // Starting from a full copy is what keeps the currency: Changes has no field for it, so a line
    // in another currency has to be built elsewhere.
    QuickSalePayLine next = *this;
    if (changes.paymentMethodId) next.paymentMethodId = *changes.paymentMethodId;
    if (changes.amount) next.amount = *changes.amount;
    if (changes.amountForeign) next.amountForeign = changes.amountForeign;
    if (changes.exchangeRateSnapshot) next.exchangeRateSnapshot = changes.exchangeRateSnapshot;
    if (changes.tenderDenominations) next.tenderDenominations = *changes.tenderDenominations;
    if (changes.changeDenominations) next.changeDenominations = *changes.changeDenominations;
    return next;
}

// An absent figure counts as 0 and fails like a zero or negative one. The base currency is not
// consulted, so a line naming the base currency with both figures filled in also counts here.
bool QuickSalePayLine::usesForeign() const {
    return !currencyId.value_or(QString()).trimmed().isEmpty() && amountForeign.value_or(0) > 0 &&
           exchangeRateSnapshot.value_or(0) > 0;
}

// With no base currency known, nothing can be called foreign, so the answer is false even for a
// line that names a currency.
bool QuickSalePayLine::paysInNonBaseCurrency(const std::optional<QString> &baseCurrencyId) const {
    const QString own = currencyId.value_or(QString()).trimmed();
    const QString base = baseCurrencyId.value_or(QString()).trimmed();
    if (own.isEmpty() || base.isEmpty()) return false;
    return own.compare(base, Qt::CaseInsensitive) != 0;
}

bool QuickSalePayLine::validForSubmit(const std::optional<QString> &baseCurrencyId) const {
    if (paymentMethodId < 1) return false;
    // Both tests are needed: a line naming another currency but lacking its amount or rate fails
    // usesForeign, and only paysInNonBaseCurrency sends it on to the check below, which refuses
    // it.
    if (!usesForeign() && !paysInNonBaseCurrency(baseCurrencyId)) return true;
    return amountForeign.value_or(0) > 0 && exchangeRateSnapshot.value_or(0) > 0;
}

// ---- QuickSaleState

namespace {

// The rate is compared exactly, so even a tiny change of rate makes two currency lists, and so two
// states, differ.
bool sameCurrency(const CurrencyInfo &a, const CurrencyInfo &b) {
    return a.id == b.id && a.code == b.code && a.symbol == b.symbol && a.decimals == b.decimals &&
           a.exchangeRate == b.exchangeRate && a.isDefault == b.isDefault && a.isBase == b.isBase;
}

bool sameSaleLine(const CreateSaleLineRequest &a, const CreateSaleLineRequest &b) {
    return a.productId == b.productId && a.productName == b.productName && a.quantity == b.quantity &&
           a.unitPrice == b.unitPrice && a.discount == b.discount;
}

// Element-wise with `same`, after the cheap checks: size, then shared data.
template <typename T, typename Same>
bool sameList(const QList<T> &a, const QList<T> &b, Same same) {
    // The size test must come first: std::equal is given no end for the second list and would read
    // past it if that one were shorter.
    if (a.size() != b.size()) return false;
    // Copies of a QList share their data until one is modified, so an untouched list is settled by
    // one pointer comparison instead of a walk.
    if (a.constData() == b.constData()) return true;
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), same);
}

}  // namespace

// The fields are listed by hand, so a new field must be added here too, or states differing only
// in it compare equal. The cart and the currencies go through sameList with their own element
// comparisons.
bool QuickSaleState::operator==(const QuickSaleState &o) const {
    return currentStep == o.currentStep && locations == o.locations && products == o.products &&
           productCategories == o.productCategories && activePaymentMethods == o.activePaymentMethods &&
           paymentMethodsError == o.paymentMethodsError && isCatalogLoading == o.isCatalogLoading &&
           catalogError == o.catalogError && selectedLocation == o.selectedLocation &&
           selectedContact == o.selectedContact && sameList(items, o.items, sameSaleLine) &&
           discountAmount == o.discountAmount && paymentEntries == o.paymentEntries &&
           sameList(currencies, o.currencies, sameCurrency) && isSubmitting == o.isSubmitting &&
           createdSale == o.createdSale && error == o.error &&
           inventoryProductIdsAtLocation == o.inventoryProductIdsAtLocation &&
           inventoryQtyByProductId == o.inventoryQtyByProductId &&
           conversionAutoLinksByDestProductId == o.conversionAutoLinksByDestProductId &&
           inventoryLoadError == o.inventoryLoadError && activeShift == o.activeShift &&
           activeShiftLoading == o.activeShiftLoading && isShiftTentative == o.isShiftTentative &&
           shiftNotice == o.shiftNotice && supersededByShiftServerId == o.supersededByShiftServerId &&
           closedRemotelyShiftServerId == o.closedRemotelyShiftServerId &&
           negativeStockItems == o.negativeStockItems &&
           negativeStockBannerDismissed == o.negativeStockBannerDismissed;
}

QuickSaleState QuickSaleState::copyWith(const Changes &c) const {
    // Copying the state is cheap because Qt's containers share their data; only the fields
    // replaced below get new contents.
    QuickSaleState next = *this;
    if (c.currentStep) next.currentStep = *c.currentStep;
    if (c.locations) next.locations = *c.locations;
    if (c.products) next.products = *c.products;
    if (c.productCategories) next.productCategories = *c.productCategories;
    if (c.activePaymentMethods) next.activePaymentMethods = *c.activePaymentMethods;
    // For fields that are themselves optional the wrapper is assigned whole. An empty one means
    // "not given", which is why emptying such a field takes a flag.
    if (c.paymentMethodsError) next.paymentMethodsError = c.paymentMethodsError;
    if (c.isCatalogLoading) next.isCatalogLoading = *c.isCatalogLoading;
    if (c.catalogError) next.catalogError = c.catalogError;
    if (c.selectedLocation) next.selectedLocation = c.selectedLocation;
    // The flag alone decides: a contact given without it is ignored, and the flag without a
    // contact turns the sale anonymous.
    if (c.setSelectedContact) next.selectedContact = c.selectedContact;
    if (c.items) next.items = *c.items;
    if (c.discountAmount) next.discountAmount = *c.discountAmount;
    if (c.paymentEntries) next.paymentEntries = *c.paymentEntries;
    if (c.currencies) next.currencies = *c.currencies;
    if (c.isSubmitting) next.isSubmitting = *c.isSubmitting;
    if (c.createdSale) next.createdSale = c.createdSale;
    if (c.error) next.error = c.error;
    if (c.inventoryProductIdsAtLocation) next.inventoryProductIdsAtLocation = *c.inventoryProductIdsAtLocation;
    if (c.inventoryQtyByProductId) next.inventoryQtyByProductId = *c.inventoryQtyByProductId;
    if (c.conversionAutoLinksByDestProductId)
        next.conversionAutoLinksByDestProductId = *c.conversionAutoLinksByDestProductId;
    if (c.inventoryLoadError) next.inventoryLoadError = c.inventoryLoadError;
    if (c.activeShift) next.activeShift = c.activeShift;
    if (c.activeShiftLoading) next.activeShiftLoading = *c.activeShiftLoading;
    if (c.isShiftTentative) next.isShiftTentative = *c.isShiftTentative;
    if (c.shiftNotice) next.shiftNotice = c.shiftNotice;
    if (c.supersededByShiftServerId) next.supersededByShiftServerId = c.supersededByShiftServerId;
    if (c.closedRemotelyShiftServerId) next.closedRemotelyShiftServerId = c.closedRemotelyShiftServerId;
    if (c.negativeStockItems) next.negativeStockItems = *c.negativeStockItems;
    if (c.negativeStockBannerDismissed) next.negativeStockBannerDismissed = *c.negativeStockBannerDismissed;

    // The clear flags run after the values, which is what makes them win: a change with both
    // `error` and `clearError` ends with no error.
    if (c.clearPaymentMethodsError) next.paymentMethodsError.reset();
    if (c.clearCatalogError) next.catalogError.reset();
    if (c.clearCreatedSale) next.createdSale.reset();
    if (c.clearError) next.error.reset();
    if (c.clearInventoryLoadError) next.inventoryLoadError.reset();
    if (c.clearActiveShift) next.activeShift.reset();
    if (c.clearShiftNotice) next.shiftNotice.reset();
    if (c.clearSupersededByShiftServerId) next.supersededByShiftServerId.reset();
    if (c.clearClosedRemotelyShiftServerId) next.closedRemotelyShiftServerId.reset();
    return next;
}

double QuickSaleState::subtotal() const {
    const int decimals = quick_sale::priceDecimals(currencies);
    double sum = 0;
    // Lines are rounded before they are added: without decimals, two lines of 1.40 give 1 + 1 = 2,
    // not 2.80 rounded to 3. The last rounding only removes the binary residue of the sum.
    for (const CreateSaleLineRequest &line : items) sum += line.subtotal(decimals);
    return money::round(sum, decimals);
}

// Rounded to the base currency's decimals like every amount charged: a total of 12.50 in a currency
// without decimals is charged (and recorded) as 13.
double QuickSaleState::total() const {
    const int decimals = quick_sale::priceDecimals(currencies);
    // The discount is rounded on its own first. Without decimals, 10 less a discount of 2.50 is 10
    // - 3 = 7, whereas rounding just the difference of 7.50 would give 8. A discount above the
    // subtotal is not clamped, so callers test for a total above 0.
    return money::round(subtotal() - money::round(discountAmount, decimals), decimals);
}

double QuickSaleState::paymentSum() const {
    double sum = 0;
    for (const QuickSalePayLine &line : paymentEntries) sum += line.amount;
    return sum;
}

double QuickSaleState::paymentBaseSum() const {
    // The decimals are passed on explicitly because basePart assumes 2 by default, which would be
    // wrong for a base currency with another number.
    const int decimals = quick_sale::priceDecimals(currencies);
    double sum = 0;
    for (const QuickSalePayLine &line : paymentEntries)
        sum += quick_sale::basePart(line, activePaymentMethods, decimals);
    return sum;
}

bool QuickSaleState::paymentsBalanced() const {
    const double saleTotal = total();
    // Without the first test, a sale of zero with no payment lines would count as paid.
    return saleTotal > 0 && money::paymentsBalance(paymentBaseSum(), saleTotal);
}

// With a total of 100 and one line of 110 whose method adds 10%, the base part is 100 and the
// charge 100 + 10 = 110. If that line holds just 55, its base part is 50 and the charge is 105, as
// only surcharges already on the lines count.
double QuickSaleState::totalToCharge() const {
    // The rule the recorded sale's total follows: the goods plus what each line's method adds.
    return money::round(total() + (paymentSum() - paymentBaseSum()), quick_sale::priceDecimals(currencies));
}

// The shift and the payment methods are not looked at here, so a sale may reach the checkout and
// still be refused by submitBlockedReason.
bool QuickSaleState::canGoCheckout() const { return selectedLocation && !items.isEmpty() && total() > 0; }

// Derived from the reason itself, so the permission and the explanation cannot disagree.
bool QuickSaleState::canSubmit() const { return !submitBlockedReason(); }

QString QuickSaleState::owedInForeignText() const {
    // A foreign figure pays only what it is worth: what it leaves owed is said in the base
    // currency and as the smallest figure of that currency that covers it.
    const int decimals = quick_sale::priceDecimals(currencies);
    // Rounding drops differences below the base currency's grid, so a residue of 0.001 with two
    // decimals is not reported as owed.
    const double owed = money::round(total() - paymentBaseSum(), decimals);
    if (!(owed > 0)) return QString();
    const std::optional<QString> base = quick_sale::baseCurrencyId(currencies);
    // Walks backwards so that the last suitable line wins; lines in the base currency, without a
    // usable rate or with a currency no longer listed are passed over.
    for (qsizetype i = paymentEntries.size() - 1; i >= 0; --i) {
        const QuickSalePayLine &line = paymentEntries[i];
        if (!line.paysInNonBaseCurrency(base) || !quick_sale::isUsableRate(line.exchangeRateSnapshot)) continue;
        const std::optional<CurrencyInfo> currency = quick_sale::currencyById(currencies, line.currencyId);
        if (!currency) continue;
        const int foreignDecimals = std::clamp(currency->decimals, 0, 8);
        // Uses the rate the line was priced at, not the currency's current one. With 0.40 owed at
        // 120 the exact worth is 0.0033, so with two decimals the figure is 0.01.
        const double inForeign = quick_sale::foreignFigureCovering(owed, *line.exchangeRateSnapshot, foreignDecimals);
        // The leading space matters: submitBlockedReason appends this text directly after its own
        // sentence.
        return QStringLiteral(" Faltan %1 (%2) por cobrar.")
            .arg(Formatters::currency(owed, decimals, QStringLiteral("$")),
                 Formatters::currency(inForeign, foreignDecimals, currency->code));
    }
    return QString();
}

std::optional<QString> QuickSaleState::shiftBlockedReason() const {
    // Tested before the shift itself, so an open shift already held still blocks while it is being
    // read again. A tentative shift is not treated differently as long as its status is open.
    if (activeShiftLoading) return QStringLiteral("Consultando el turno de la tienda…");
    if (activeShift && activeShift->status == ShiftStatus::open) return std::nullopt;
    return noOpenShiftTitle() + QStringLiteral(". ") + noOpenShiftText(selectedLocation ? selectedLocation->name : QString());
}

// The order decides which message is shown, since the first obstacle found is returned. The store
// comes before the shift so that the shift's text has a store name to use.
std::optional<QString> QuickSaleState::submitBlockedReason() const {
    if (isSubmitting) return QStringLiteral("Enviando la venta…");
    if (!selectedLocation) return QStringLiteral("Selecciona una tienda.");
    if (std::optional<QString> shift = shiftBlockedReason()) return shift;
    if (items.isEmpty()) return QStringLiteral("Añade productos al carrito.");
    if (!(total() > 0)) return QStringLiteral("El total debe ser mayor que cero.");
    if (currentStep != 1) return QStringLiteral("Debes estar en el paso de cobro.");
    if (activePaymentMethods.isEmpty()) return QStringLiteral("No hay métodos de pago para esta tienda.");
    // The balance is judged on amounts without surcharge, while the message quotes both figures
    // with surcharges included.
    if (!paymentsBalanced()) {
        // The two figures the checkout shows, as it shows them: what the lines add up to and what
        // is to be charged.
        const int decimals = quick_sale::priceDecimals(currencies);
        QString reason = QStringLiteral("La suma de pagos (%1) debe coincidir con el total (%2).")
                             .arg(Formatters::currency(paymentSum(), decimals, QStringLiteral("$")),
                                  Formatters::currency(totalToCharge(), decimals, QStringLiteral("$")));
        return reason + owedInForeignText();
    }
    const std::optional<QString> base = quick_sale::baseCurrencyId(currencies);
    for (qsizetype i = 0; i < paymentEntries.size(); ++i) {
        const QuickSalePayLine &line = paymentEntries[i];
        // validForSubmit also refuses a line without a method, so this test comes first; the
        // message after it then concerns only the foreign amount or rate. Lines are numbered from
        // 1 for the reader.
        if (line.paymentMethodId < 1)
            return QStringLiteral("Elige un método de pago en la línea %1.").arg(i + 1);
        if (!line.validForSubmit(base))
            return QStringLiteral("Revisa importe en moneda extranjera y tasa en la línea %1.").arg(i + 1);
    }
    return std::nullopt;
}

// Walks the whole catalogue and builds a new list on each call, so a caller that needs it
// repeatedly should keep the result.
QList<Product> QuickSaleState::catalogProducts() const {
    QList<Product> shown;
    if (!selectedLocation) {
        for (const Product &p : products)
            if (p.isOnSale()) shown.append(p);
        return shown;
    }
    for (const Product &p : products)
        if (p.isSellableAtStore(selectedLocation->id, inventoryProductIdsAtLocation)) shown.append(p);
    return shown;
}

// copyWith does not reset the dismissal when new items arrive, so a change meant to show the
// banner again must also set the flag to false.
bool QuickSaleState::showNegativeStockBanner() const {
    return !negativeStockItems.isEmpty() && !negativeStockBannerDismissed;
}

// Counts lines, not methods: two lines with the same method are still a split payment.
bool QuickSaleState::isPaymentSplit() const { return paymentEntries.size() >= 2; }
