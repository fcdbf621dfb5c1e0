#pragma once
// The point of sale's state: store, catalogue, cart, payment lines, stock figures and shift, with
// the values screens derive from it.
#include "core/database/daos/inventory_item_dao.h"
#include "features/catalog/domain/contact.h"
#include "features/catalog/domain/currency_info.h"
#include "features/catalog/domain/location.h"
#include "features/catalog/domain/product.h"
#include "features/catalog/domain/product_category.h"
#include "features/inventory/domain/conversion_record.h"
#include "features/payment_types/domain/payment_method.h"
#include "features/sales/domain/sale.h"
#include "features/sales/domain/sale_request.h"
#include "features/shift/domain/shift.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// What the shift banner tells after the store's shift was reconciled with the server.
enum class QuickSaleShiftNotice {
    superseded,      // another device opened the store's shift while this one held a tentative one
    closedRemotely,  // the shift this device held was closed elsewhere
};

// One payment line. `amount` is always in the base currency (surcharge included); a line paid in
// another currency also carries the amount in that currency and the rate it was priced at.
struct QuickSalePayLine {
    qint64 paymentMethodId = 0;  // 0 or below: no method chosen
    double amount = 0;
    std::optional<QString> currencyId;  // none or blank: the base currency
    std::optional<double> amountForeign;
    std::optional<double> exchangeRateSnapshot;  // base units for one unit of the currency
    QList<PaymentDenominationLine> tenderDenominations;
    QList<PaymentDenominationLine> changeDenominations;

    bool operator==(const QuickSalePayLine &) const = default;

    // A value not given stays; copying never empties an optional value nor changes the currency.
    struct Changes {
        std::optional<qint64> paymentMethodId{};
        std::optional<double> amount{};
        std::optional<double> amountForeign{};
        std::optional<double> exchangeRateSnapshot{};
        std::optional<QList<PaymentDenominationLine>> tenderDenominations{};
        std::optional<QList<PaymentDenominationLine>> changeDenominations{};
    };
    QuickSalePayLine copyWith(const Changes &changes) const;

    // A currency, a foreign amount above 0 and a rate above 0.
    bool usesForeign() const;
    // The line names a currency other than the base one (trimmed, ignoring case); false when
    // either id is blank.
    bool paysInNonBaseCurrency(const std::optional<QString> &baseCurrencyId) const;
    // A method is chosen, and a line in another currency carries its foreign amount and rate.
    bool validForSubmit(const std::optional<QString> &baseCurrencyId) const;
};

struct QuickSaleState {
    int currentStep = 0;  // 0 = catalogue and cart, 1 = checkout
    QList<Location> locations;
    // The whole local catalogue. Copies of the state share it, and comparing two states compares it
    // by identity first, so publishing a state stays cheap with a large catalogue.
    QList<Product> products;
    QList<ProductCategory> productCategories;
    QList<PaymentMethod> activePaymentMethods;  // of the selected store, in the repository's order
    std::optional<QString> paymentMethodsError;
    bool isCatalogLoading = false;
    std::optional<QString> catalogError;
    std::optional<Location> selectedLocation;
    std::optional<Contact> selectedContact;  // none: anonymous sale
    QList<CreateSaleLineRequest> items;      // the cart, in display order
    double discountAmount = 0;               // on the whole sale, in the base currency
    QList<QuickSalePayLine> paymentEntries;
    QList<CurrencyInfo> currencies;
    bool isSubmitting = false;
    std::optional<Sale> createdSale;
    std::optional<QString> error;  // for the transient message bar
    QSet<QString> inventoryProductIdsAtLocation;
    QHash<QString, double> inventoryQtyByProductId;
    QHash<QString, QList<ConversionRecord>> conversionAutoLinksByDestProductId;
    std::optional<QString> inventoryLoadError;
    std::optional<Shift> activeShift;
    bool activeShiftLoading = false;
    bool isShiftTentative = false;
    std::optional<QuickSaleShiftNotice> shiftNotice;
    std::optional<qint64> supersededByShiftServerId;
    std::optional<qint64> closedRemotelyShiftServerId;
    QList<NegativeStockItem> negativeStockItems;
    bool negativeStockBannerDismissed = false;

    // Every field, lists, sets and maps by content.
    bool operator==(const QuickSaleState &other) const;

    // A field not given keeps its value; a clear flag empties its field and wins over a value given
    // for it. The customer changes only with `setSelectedContact` (then to the given value, none
    // included). The store has no clear flag: once selected, there is always one.
    struct Changes {
        std::optional<int> currentStep{};
        std::optional<QList<Location>> locations{};
        std::optional<QList<Product>> products{};
        std::optional<QList<ProductCategory>> productCategories{};
        std::optional<QList<PaymentMethod>> activePaymentMethods{};
        std::optional<QString> paymentMethodsError{};
        std::optional<bool> isCatalogLoading{};
        std::optional<QString> catalogError{};
        std::optional<Location> selectedLocation{};
        std::optional<Contact> selectedContact{};
        std::optional<QList<CreateSaleLineRequest>> items{};
        std::optional<double> discountAmount{};
        std::optional<QList<QuickSalePayLine>> paymentEntries{};
        std::optional<QList<CurrencyInfo>> currencies{};
        std::optional<bool> isSubmitting{};
        std::optional<Sale> createdSale{};
        std::optional<QString> error{};
        std::optional<QSet<QString>> inventoryProductIdsAtLocation{};
        std::optional<QHash<QString, double>> inventoryQtyByProductId{};
        std::optional<QHash<QString, QList<ConversionRecord>>> conversionAutoLinksByDestProductId{};
        std::optional<QString> inventoryLoadError{};
        std::optional<Shift> activeShift{};
        std::optional<bool> activeShiftLoading{};
        std::optional<bool> isShiftTentative{};
        std::optional<QuickSaleShiftNotice> shiftNotice{};
        std::optional<qint64> supersededByShiftServerId{};
        std::optional<qint64> closedRemotelyShiftServerId{};
        std::optional<QList<NegativeStockItem>> negativeStockItems{};
        std::optional<bool> negativeStockBannerDismissed{};

        bool setSelectedContact = false;
        bool clearPaymentMethodsError = false;
        bool clearCatalogError = false;
        bool clearCreatedSale = false;
        bool clearError = false;
        bool clearInventoryLoadError = false;
        bool clearActiveShift = false;
        bool clearShiftNotice = false;
        bool clearSupersededByShiftServerId = false;
        bool clearClosedRemotelyShiftServerId = false;
    };
    QuickSaleState copyWith(const Changes &changes) const;

    // Derived values, computed on demand.

    // Σ line subtotals (quantity × price, an absent price counting 0, minus the line discount), each
    // rounded to the base currency's decimals as it is charged.
    double subtotal() const;
    // subtotal − discountAmount, rounded to the base currency's decimals; may be zero or negative.
    double total() const;
    // Σ line amounts, surcharges included.
    double paymentSum() const;
    // Σ of each line's amount without its method's surcharge (rounded per line).
    double paymentBaseSum() const;
    // The total is above 0 and the lines' base parts cover it within the payment tolerance.
    bool paymentsBalanced() const;
    // What the customer pays: the total plus the surcharges of the lines so far; once recorded,
    // the sale's own total by the same rule.
    double totalToCharge() const;
    bool canGoCheckout() const;
    bool canSubmit() const;
    // Why no sale can go into the store's shift now, in Spanish: the store has no open shift
    // (the no-shift card's words), or its shift is being read again and may have been closed
    // meanwhile. None when the open shift is known.
    std::optional<QString> shiftBlockedReason() const;
    // Why the sale cannot be confirmed yet, in Spanish; none when it can.
    std::optional<QString> submitBlockedReason() const;
    // " Faltan 0,40 $ (0,01 USD) por cobrar." when the lines fall short of the sale and one pays in
    // another currency (the last such line's); empty otherwise.
    QString owedInForeignText() const;
    // Without a store the products for sale; with one those sellable at it. Catalogue order.
    QList<Product> catalogProducts() const;
    bool showNegativeStockBanner() const;
    bool isPaymentSplit() const;
};
