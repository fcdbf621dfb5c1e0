/*
 * Computes everything the sale wizard derives from its state value. New states come from copyWith,
 * which leaves the original untouched. The money methods put each figure on the grid of
 * moneyDecimals, and request() applies the same rounding to what is recorded, so screen and record
 * agree. The free functions read what is typed in the discount and price fields, and the parser
 * and its message share one reader so that they accept the same texts.
 */
#include "features/sales/presentation/sale_create_state.h"

#include "core/utils/amount_input.h"
#include "core/utils/money.h"
#include "features/sales/presentation/pos/checkout_money.h"
#include "features/sales/presentation/sale_create_event.h"


#include <algorithm>

// An absent unit price and a price of 0 count as different, since the optionals are compared as
// they are. Amounts are compared exactly, with no tolerance.
bool sameSaleCreateLine(const CreateSaleLineRequest &a, const CreateSaleLineRequest &b) {
    return a.productId == b.productId && a.productName == b.productName && a.quantity == b.quantity &&
           a.unitPrice == b.unitPrice && a.discount == b.discount;
}

bool SaleCreateState::operator==(const SaleCreateState &o) const {
    // The sizes must be compared first: std::equal with three iterators would read past the end of
    // a shorter list. The same lines in another order make the states unequal.
    const bool sameItems = items.size() == o.items.size() &&
                           std::equal(items.cbegin(), items.cend(), o.items.cbegin(), sameSaleCreateLine);
    return currentStep == o.currentStep && locations == o.locations && products == o.products &&
           contacts == o.contacts && isCatalogLoading == o.isCatalogLoading && catalogError == o.catalogError &&
           selectedLocation == o.selectedLocation && selectedContact == o.selectedContact && notes == o.notes &&
           discountAmount == o.discountAmount && sameItems && isSubmitting == o.isSubmitting &&
           createdSale == o.createdSale && error == o.error &&
           inventoryProductIdsAtLocation == o.inventoryProductIdsAtLocation && moneyDecimals == o.moneyDecimals;
}

SaleCreateState SaleCreateState::copyWith(const Changes &c) const {
    SaleCreateState next = *this;
    if (c.currentStep) next.currentStep = *c.currentStep;
    if (c.locations) next.locations = *c.locations;
    if (c.products) next.products = *c.products;
    if (c.contacts) next.contacts = *c.contacts;
    if (c.isCatalogLoading) next.isCatalogLoading = *c.isCatalogLoading;
    if (c.catalogError) next.catalogError = c.catalogError;
    if (c.clearCatalogError) next.catalogError.reset();
    if (c.selectedLocation) next.selectedLocation = c.selectedLocation;
    if (c.selectedContact) next.selectedContact = c.selectedContact;
    if (c.clearContact) next.selectedContact.reset();
    if (c.notes) next.notes = c.notes;
    // The discount is sanitized on its way in; the prices and discounts inside the lines are taken
    // as given.
    if (c.discountAmount) next.discountAmount = money::sanitize(*c.discountAmount);
    if (c.items) next.items = *c.items;
    if (c.isSubmitting) next.isSubmitting = *c.isSubmitting;
    if (c.createdSale) next.createdSale = c.createdSale;
    if (c.error) next.error = c.error;
    if (c.clearError) next.error.reset();
    if (c.inventoryProductIdsAtLocation) next.inventoryProductIdsAtLocation = *c.inventoryProductIdsAtLocation;
    // Keeps the grid within 0 to 8 decimals for the roundings below: 12 becomes 8 and -1 becomes
    // 0.
    if (c.moneyDecimals) next.moneyDecimals = std::clamp(*c.moneyDecimals, 0, 8);
    return next;
}

double SaleCreateState::subtotal() const {
    double sum = 0.0;
    // Each line is rounded by itself before it is added, so the sum matches the line figures. The
    // last rounding only removes what binary addition leaves: 0.1 + 0.2 comes back as 0.3.
    for (const CreateSaleLineRequest &line : items) sum += line.subtotal(moneyDecimals);
    return money::round(sum, moneyDecimals);
}

double SaleCreateState::total() const {
    // The discount is rounded before it is subtracted, exactly as request() does it. With 0
    // decimals, a subtotal of 100 and a discount of 10.4 give 100 - 10 = 90.
    return money::round(subtotal() - money::round(discountAmount, moneyDecimals), moneyDecimals);
}

// Does not test canSubmit: without a store or a customer the matching fields simply keep their
// defaults.
CreateSaleRequest SaleCreateState::request() const {
    CreateSaleRequest request;
    if (selectedLocation) {
        request.locationId = selectedLocation->id;
        request.locationName = selectedLocation->name;
    }
    if (selectedContact) {
        request.contactId = selectedContact->id;
        request.contactName = selectedContact->name;
    }
    request.notes = notes;
    request.moneyDecimals = moneyDecimals;
    request.discountAmount = money::round(discountAmount, moneyDecimals);
    request.items = items;
    // Rounds the request's own copy of the lines, so the state keeps the amounts as entered. An
    // absent price stays absent and does not become 0.
    for (CreateSaleLineRequest &item : request.items) {
        if (item.unitPrice) item.unitPrice = money::round(*item.unitPrice, moneyDecimals);
        item.discount = money::round(item.discount, moneyDecimals);
    }
    return request;
}

bool SaleCreateState::canSubmit() const { return selectedLocation.has_value() && !items.isEmpty(); }

// The message also covers a discount above the subtotal: 60 on a subtotal of 50 blocks the
// confirmation.
bool SaleCreateState::canConfirm() const { return canSubmit() && !saleCreateDiscountMessage(discountAmount, subtotal()); }

QList<Product> SaleCreateState::catalogProducts() const {
    QList<Product> offered;
    for (const Product &p : products) {
        if (!p.isOnSale()) continue;
        // Without a chosen store this filter is skipped, and being on sale is enough.
        if (selectedLocation && !p.isOfferedAtLocation(selectedLocation->id)) continue;
        offered.append(p);
    }
    return offered;
}

namespace {

// A minus sign, then an amount as every money field reads it.
amount_input::Reading readSignedDiscount(const QString &text, bool &negative) {
    QString value = text.trimmed();
    negative = value.startsWith(QLatin1Char('-'));
    // Takes off one minus only; a second one stays in the text for readAmount to judge.
    if (negative) value.remove(0, 1);
    return amount_input::readAmount(value);
}

}  // namespace

std::optional<double> parseSaleCreateDiscount(const QString &text) {
    bool negative = false;
    const amount_input::Reading read = readSignedDiscount(text, negative);
    // An empty field is a discount of 0, but a minus sign alone is unreadable.
    if (read.refusal == amount_input::Refusal::empty) return negative ? std::nullopt : std::optional<double>(0.0);
    if (!read.value) return std::nullopt;
    // A negative amount is still returned, "-12,5" as -12.5, so that saleCreateDiscountMessage can
    // refuse it with its own words.
    return negative ? -*read.value : *read.value;
}

std::optional<QString> saleCreateDiscountTextMessage(const QString &text) {
    bool negative = false;
    const amount_input::Reading read = readSignedDiscount(text, negative);
    // Mirrors parseSaleCreateDiscount: there is no message exactly when that function gives a
    // value. Change both together.
    if (read.value || (read.refusal == amount_input::Refusal::empty && !negative)) return std::nullopt;
    if (read.refusal == amount_input::Refusal::tooLarge)
        return QStringLiteral("El descuento supera el máximo permitido (1.000.000.000.000).");
    return QStringLiteral("No se entiende el descuento. Escríbelo como un importe, por ejemplo 1.000,50.");
}

std::optional<double> readSaleCreatePrice(const QString &text) { return amount_input::readAmount(text).value; }

// A discount equal to the subtotal is accepted and gives a total of 0.
std::optional<QString> saleCreateDiscountMessage(double discount, double subtotal) {
    if (discount < 0) return QStringLiteral("El descuento no puede ser negativo.");
    // The server refuses such a sale at every replay, so it would never reach it.
    if (money::round(discount) > money::round(subtotal)) return QStringLiteral("El descuento de la venta supera el subtotal.");
    return std::nullopt;
}
