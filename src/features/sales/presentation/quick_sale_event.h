/*
 * Defines the closed set of messages that drive a quick sale, as small value structs joined in one
 * variant. The page passes them to the bloc's add() and later redraws from the bloc's state, so an
 * event carries a request and no result. The page connects to stateChanged before it sends
 * QuickSaleStarted, then sends the rest as the cashier, a scan, a sync or a shift change calls for
 * them. Payment events point at a line by index, while product events go by product id.
 */
#pragma once
// The events the point-of-sale screens send to QuickSaleBloc. Each compares by its data.
#include "features/catalog/domain/contact.h"
#include "features/catalog/domain/location.h"
#include "features/sales/domain/sale_request.h"
#include "features/shift/domain/shift.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

// Sent when the page is built and again by the retry button of the catalogue error view, so it can
// arrive more than once in a page's life.
struct QuickSaleStarted {
    bool operator==(const QuickSaleStarted &) const = default;
};
// Sent when a sync run has finished its catalogue pull, even if the run as a whole failed. Lines
// already in the ticket keep the price they were added at.
struct QuickSaleLocalCatalogRefresh {
    bool operator==(const QuickSaleLocalCatalogRefresh &) const = default;
};
// Both the desktop header and the application's store listener can send this for one choice; the
// page remembers the id it has just sent so that the header does not send it twice.
struct QuickSaleLocationSelected {
    Location location;
    bool operator==(const QuickSaleLocationSelected &) const = default;
};
// None clears the customer.
struct QuickSaleContactSelected {
    std::optional<Contact> contact;
    bool operator==(const QuickSaleContactSelected &) const = default;
};
// 0 = catalogue and cart, 1 = checkout.
struct QuickSaleStepChanged {
    int step = 0;
    bool operator==(const QuickSaleStepChanged &) const = default;
};
struct QuickSaleDiscountUpdated {
    double amount = 0;
    bool operator==(const QuickSaleDiscountUpdated &) const = default;
};
struct QuickSaleLineAdded {
    // The page fills this with quantity 1 and discount 0 for each tap or scan.
    CreateSaleLineRequest line;
    // Written out by hand, so a field later added to CreateSaleLineRequest takes no part in the
    // comparison until it is named here.
    friend bool operator==(const QuickSaleLineAdded &a, const QuickSaleLineAdded &b) {
        return a.line.productId == b.line.productId && a.line.productName == b.line.productName &&
               a.line.quantity == b.line.quantity && a.line.unitPrice == b.line.unitPrice &&
               a.line.discount == b.line.discount;
    }
};
// Part of the event set, but no screen sends it and it has no handler (as the next one and
// QuickSalePayReferenceChanged and QuickSaleSplitPayLeadChanged).
struct QuickSaleLineRemoved {
    bool operator==(const QuickSaleLineRemoved &) const = default;
};
struct QuickSaleLineUpdated {
    bool operator==(const QuickSaleLineUpdated &) const = default;
};
struct QuickSalePayLineAdded {
    bool operator==(const QuickSalePayLineAdded &) const = default;
};
struct QuickSalePayLineRemoved {
    // A position, not an identity: it is only meaningful against the payment lines as they stood
    // when the event was made.
    qsizetype index = 0;
    bool operator==(const QuickSalePayLineRemoved &) const = default;
};
struct QuickSalePayTypeChanged {
    qsizetype index = 0;
    qint64 paymentMethodId = 0;
    bool operator==(const QuickSalePayTypeChanged &) const = default;
};
struct QuickSalePayCurrencyChanged {
    qsizetype index = 0;
    QString currencyId;
    bool operator==(const QuickSalePayCurrencyChanged &) const = default;
};
// The value is in the line's own currency.
struct QuickSalePayAmountChanged {
    qsizetype index = 0;
    double amount = 0;
    bool operator==(const QuickSalePayAmountChanged &) const = default;
};
struct QuickSalePayReferenceChanged {
    bool operator==(const QuickSalePayReferenceChanged &) const = default;
};
struct QuickSalePayDenominationsChanged {
    qsizetype index = 0;
    QList<PaymentDenominationLine> tender;
    QList<PaymentDenominationLine> change;
    bool operator==(const QuickSalePayDenominationsChanged &) const = default;
};
struct QuickSaleSubmitted {
    bool operator==(const QuickSaleSubmitted &) const = default;
};
struct QuickSaleCreatedSaleAcknowledged {
    bool operator==(const QuickSaleCreatedSaleAcknowledged &) const = default;
};
// Empties cart, customer, discount and payment lines; store, catalogue, stock and shift stay.
struct QuickSalePosResetAfterSale {
    bool operator==(const QuickSalePosResetAfterSale &) const = default;
};
struct QuickSaleSinglePaymentSelected {
    qint64 paymentMethodId = 0;
    bool operator==(const QuickSaleSinglePaymentSelected &) const = default;
};
struct QuickSaleSplitPaymentsRequested {
    bool operator==(const QuickSaleSplitPaymentsRequested &) const = default;
};
struct QuickSaleSplitPayLeadChanged {
    bool operator==(const QuickSaleSplitPayLeadChanged &) const = default;
};
struct QuickSaleProductDecrement {
    QString productId;
    // The page sends the price of the product's first cart line, falling back to the catalogue
    // price when that line has none. With a line added at 10 and a catalogue price now of 12, it
    // sends 10.
    std::optional<double> unitPrice;
    bool operator==(const QuickSaleProductDecrement &) const = default;
};
// The quantity replaces what the cart holds of the product; 0 removes it.
struct QuickSaleProductQuantitySet {
    QString productId;
    QString productName;
    // None when the product has no sale price; the page then sends the event only for a quantity
    // below 1, so an unpriced product can be taken out but not set to an amount.
    std::optional<double> unitPrice;
    qint64 quantity = 0;
    bool operator==(const QuickSaleProductQuantitySet &) const = default;
};
// Sent only once the open-shift dialog has returned a shift; a cancelled or failed dialog sends
// nothing.
struct QuickSaleActiveShiftApplyOpened {
    Shift shift;
    bool operator==(const QuickSaleActiveShiftApplyOpened &) const = default;
};
struct QuickSaleShiftNoticeDismissed {
    bool operator==(const QuickSaleShiftNoticeDismissed &) const = default;
};
struct QuickSaleNegativeStockBannerDismissed {
    bool operator==(const QuickSaleNegativeStockBannerDismissed &) const = default;
};
// Sent when the page is shown again with a store chosen and no shift read under way, and after the
// close-shift route returns true, so that a sale does not go into a shift closed meanwhile.
struct QuickSaleActiveShiftRefreshRequested {
    bool operator==(const QuickSaleActiveShiftRefreshRequested &) const = default;
};

using QuickSaleEvent =
    std::variant<QuickSaleStarted, QuickSaleLocalCatalogRefresh, QuickSaleLocationSelected, QuickSaleContactSelected,
                 QuickSaleStepChanged, QuickSaleDiscountUpdated, QuickSaleLineAdded, QuickSaleLineRemoved,
                 QuickSaleLineUpdated, QuickSalePayLineAdded, QuickSalePayLineRemoved, QuickSalePayTypeChanged,
                 QuickSalePayCurrencyChanged, QuickSalePayAmountChanged, QuickSalePayReferenceChanged,
                 QuickSalePayDenominationsChanged, QuickSaleSubmitted, QuickSaleCreatedSaleAcknowledged,
                 QuickSalePosResetAfterSale, QuickSaleSinglePaymentSelected, QuickSaleSplitPaymentsRequested,
                 QuickSaleSplitPayLeadChanged, QuickSaleProductDecrement, QuickSaleProductQuantitySet,
                 QuickSaleActiveShiftApplyOpened, QuickSaleShiftNoticeDismissed,
                 QuickSaleNegativeStockBannerDismissed, QuickSaleActiveShiftRefreshRequested>;
