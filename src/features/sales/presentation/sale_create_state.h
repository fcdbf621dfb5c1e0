#pragma once
// The back-office sale wizard's state: store, customer, notes, lines and discount, the catalogue
// they are chosen from and the outcome of the submission, with the values screens derive from it.
#include "features/catalog/domain/contact.h"
#include "features/catalog/domain/location.h"
#include "features/catalog/domain/product.h"
#include "features/sales/domain/sale.h"
#include "features/sales/domain/sale_request.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

struct SaleCreateState {
    int currentStep = 0;  // 0 = store and customer, 1 = products, 2 = summary
    QList<Location> locations;
    QList<Product> products;  // the whole local catalogue, by name
    QList<Contact> contacts;  // the customers that can be chosen
    bool isCatalogLoading = false;
    std::optional<QString> catalogError;
    std::optional<Location> selectedLocation;
    std::optional<Contact> selectedContact;
    std::optional<QString> notes;  // as typed; may become ""
    double discountAmount = 0;     // on the whole sale
    QList<CreateSaleLineRequest> items;  // in the order they were added
    bool isSubmitting = false;
    std::optional<Sale> createdSale;
    std::optional<QString> error;  // of the last failed submission
    QSet<QString> inventoryProductIdsAtLocation;
    // The base currency's decimals: prices, discounts and totals go on its grid, as at the till.
    int moneyDecimals = 2;

    // Every field, lists and sets by content.
    bool operator==(const SaleCreateState &other) const;

    // A field not given keeps its value; a clear flag empties its field and wins over a value given
    // for it in the same call. The store, the notes and the recorded sale can be replaced, never
    // emptied.
    struct Changes {
        std::optional<int> currentStep{};
        std::optional<QList<Location>> locations{};
        std::optional<QList<Product>> products{};
        std::optional<QList<Contact>> contacts{};
        std::optional<bool> isCatalogLoading{};
        std::optional<QString> catalogError{};
        std::optional<Location> selectedLocation{};
        std::optional<Contact> selectedContact{};
        std::optional<QString> notes{};
        std::optional<double> discountAmount{};
        std::optional<QList<CreateSaleLineRequest>> items{};
        std::optional<bool> isSubmitting{};
        std::optional<Sale> createdSale{};
        std::optional<QString> error{};
        std::optional<QSet<QString>> inventoryProductIdsAtLocation{};
        std::optional<int> moneyDecimals{};

        bool clearCatalogError = false;
        bool clearContact = false;
        bool clearError = false;
    };
    SaleCreateState copyWith(const Changes &changes) const;

    // Σ line subtotals (quantity × price, an absent price counting 0, minus the line discount), each
    // on the base currency's grid.
    double subtotal() const;
    // subtotal − discountAmount on the grid, not clamped: a discount above the subtotal gives a
    // negative total.
    double total() const;
    // The sale as it is recorded: prices and discounts on the base currency's grid, so the total
    // recorded is the one shown.
    CreateSaleRequest request() const;
    // A store is chosen and there is at least one line.
    bool canSubmit() const;
    // canSubmit, and the discount is not negative: the server refuses a negative discount, so such
    // a sale would only fail its replay.
    bool canConfirm() const;
    // The products for sale, in catalogue order; with a store chosen, those offered there.
    QList<Product> catalogProducts() const;
};

// What the discount field's text counts as: an optional minus sign, then an amount read like every
// money field (amount_input::readAmount: "1.000,50", "12,5", "12.5"); an empty field counts 0.
// None for anything it cannot read ("10%", letters, an exponent): such a discount is refused,
// never taken as 0.
std::optional<double> parseSaleCreateDiscount(const QString &text);
// The field message for a discount text that cannot be read; none when it reads.
std::optional<QString> saleCreateDiscountTextMessage(const QString &text);

// A unit price as typed, read like every money field ("12,50" and "12.50" alike); none for anything
// it cannot read (empty text included).
std::optional<double> readSaleCreatePrice(const QString &text);

// The field message for a discount over the given subtotal, none when it is acceptable.
std::optional<QString> saleCreateDiscountMessage(double discount, double subtotal);
