#include "features/sales/presentation/sale_create_state.h"

#include "core/utils/money.h"
#include "features/sales/presentation/pos/checkout_money.h"
#include "features/sales/presentation/sale_create_event.h"


#include <algorithm>

bool sameSaleCreateLine(const CreateSaleLineRequest &a, const CreateSaleLineRequest &b) {
    return a.productId == b.productId && a.productName == b.productName && a.quantity == b.quantity &&
           a.unitPrice == b.unitPrice && a.discount == b.discount;
}

bool SaleCreateState::operator==(const SaleCreateState &o) const {
    const bool sameItems = items.size() == o.items.size() &&
                           std::equal(items.cbegin(), items.cend(), o.items.cbegin(), sameSaleCreateLine);
    return currentStep == o.currentStep && locations == o.locations && products == o.products &&
           contacts == o.contacts && isCatalogLoading == o.isCatalogLoading && catalogError == o.catalogError &&
           selectedLocation == o.selectedLocation && selectedContact == o.selectedContact && notes == o.notes &&
           discountAmount == o.discountAmount && sameItems && isSubmitting == o.isSubmitting &&
           createdSale == o.createdSale && error == o.error &&
           inventoryProductIdsAtLocation == o.inventoryProductIdsAtLocation;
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
    if (c.discountAmount) next.discountAmount = money::sanitize(*c.discountAmount);
    if (c.items) next.items = *c.items;
    if (c.isSubmitting) next.isSubmitting = *c.isSubmitting;
    if (c.createdSale) next.createdSale = c.createdSale;
    if (c.error) next.error = c.error;
    if (c.clearError) next.error.reset();
    if (c.inventoryProductIdsAtLocation) next.inventoryProductIdsAtLocation = *c.inventoryProductIdsAtLocation;
    return next;
}

double SaleCreateState::subtotal() const {
    double sum = 0.0;
    for (const CreateSaleLineRequest &line : items) sum += line.subtotal();
    return sum;
}

double SaleCreateState::total() const { return subtotal() - discountAmount; }

bool SaleCreateState::canSubmit() const { return selectedLocation.has_value() && !items.isEmpty(); }

bool SaleCreateState::canConfirm() const { return canSubmit() && !saleCreateDiscountMessage(discountAmount, subtotal()); }

QList<Product> SaleCreateState::catalogProducts() const {
    QList<Product> offered;
    for (const Product &p : products) {
        if (!p.isOnSale()) continue;
        if (selectedLocation && !p.isOfferedAtLocation(selectedLocation->id)) continue;
        offered.append(p);
    }
    return offered;
}

double parseSaleCreateDiscount(const QString &text) {
    // A sign, then what a typed amount accepts: digits with one separator, no exponent, no "nan".
    QString value = text.trimmed();
    const bool negative = value.startsWith(QLatin1Char('-'));
    if (negative || value.startsWith(QLatin1Char('+'))) value.remove(0, 1);
    if (value.isEmpty()) return 0.0;
    const std::optional<double> amount = checkout::readDecimal(value);
    if (!amount) return 0.0;
    return negative ? -*amount : *amount;
}

std::optional<double> readSaleCreatePrice(const QString &text) {
    const QString value = text.trimmed();
    if (value.isEmpty() || value.contains(QLatin1Char(','))) return std::nullopt;
    return checkout::readDecimal(value);
}

std::optional<QString> saleCreateDiscountMessage(double discount, double subtotal) {
    if (discount < 0) return QStringLiteral("El descuento no puede ser negativo.");
    // The server refuses such a sale at every replay, so it would never reach it.
    if (money::round(discount) > money::round(subtotal)) return QStringLiteral("El descuento de la venta supera el subtotal.");
    return std::nullopt;
}
