#pragma once
// What the client asks the server for when it records or changes a sale. The writers give the
// bodies of POST and PUT "/sale-order"; the queued "sale" entry keeps the same body (plus each
// line's product name) and is read back into a request when the queue is replayed.
#include "core/api/record_origin.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One kind of note or coin handed over or given back: its face value and how many.
struct PaymentDenominationLine {
    double value = 0;
    qint64 quantity = 0;

    bool operator==(const PaymentDenominationLine &) const = default;

    // {"value": real, "quantity": integer}.
    QJsonObject toJson() const;
    // Both members are required JSON numbers (the quantity is truncated toward zero); throws
    // JsonFormatError otherwise.
    static PaymentDenominationLine fromJson(const QJsonObject &json);
};

struct CreateSaleLineRequest {
    QString productId;
    // Shown on the local copy of the sale and kept in the queued payload; never in the body.
    QString productName;
    qint64 quantity = 0;
    std::optional<double> unitPrice;
    double discount = 0;

    // quantity × unit price (0 when absent) − discount on the grid of `decimals` (the base
    // currency's), as the server keeps a line: the price, quantity × price and the discount each
    // rounded to it. A line is what the customer is charged for it.
    double subtotal(int decimals = 2) const;
    // "productId", "quantity", "unitPrice" (only when present) and "discount".
    QJsonObject toJson() const;
};

struct CreateSaleOrderPaymentRequest {
    qint64 paymentMethodId = 0;
    double amount = 0;  // in the base currency
    // The amount before the payment method's surcharge; set only when the method has one.
    std::optional<double> baseAmount;
    std::optional<QString> reference;
    // A payment in a foreign currency carries the currency, the amount in it and the rate used.
    std::optional<QString> currencyId;
    std::optional<double> amountForeign;
    std::optional<double> exchangeRateSnapshot;
    QList<PaymentDenominationLine> tenderDenominations;
    QList<PaymentDenominationLine> changeDenominations;
    // The currency of the denomination lines of a payment that is not in a foreign currency.
    std::optional<QString> denominationCurrencyId;
    // The method's name, for the device's own copy of the sale until the server's replaces it;
    // never sent.
    std::optional<QString> paymentMethodName;
    // The foreign currency's code, for the device's own copy of the sale; never sent.
    std::optional<QString> currencyCode;

    // A currency that is not blank and both the foreign amount and the rate above 0.
    bool isMulticurrencyForeign() const;
    bool hasDenominationLines() const;

    // Sends the currency fields only for a foreign payment, or for a base-currency payment with
    // denomination lines and their currency; otherwise none of them, whatever is set.
    QJsonObject toJson() const;
    // Reads a payment back from queued JSON ("paymentReference" is taken when "reference" is
    // absent). What toJson wrote reads back as the same payment. Throws JsonFormatError when
    // "paymentMethodId" or "amount" is missing or not a number, or a member has the wrong type.
    static CreateSaleOrderPaymentRequest fromJson(const QJsonObject &json);
};

struct CreateSaleRequest {
    QString locationId;
    std::optional<QString> contactId;
    // The store's and the customer's names as the till knew them, for the device's own copy of
    // the sale (history, detail, reprint) until the server's copy replaces it; never sent.
    std::optional<QString> locationName;
    std::optional<QString> contactName;
    std::optional<QString> notes;
    double discountAmount = 0;
    QList<CreateSaleLineRequest> items;
    // None or an empty list records the sale as a draft.
    std::optional<QList<CreateSaleOrderPaymentRequest>> payments;
    // The base currency's decimals: the lines and the total are rounded to them; never sent.
    int moneyDecimals = 2;
    // When, in which shift and by whom it was made: sent with the request, never kept in the queue.
    std::optional<RecordOrigin> origin = std::nullopt;
    // The sale's offline id, sent as "clientReference" so the server's copy names it; set when
    // sent, never kept in the queue.
    std::optional<QString> clientReference = std::nullopt;

    // What the payment methods add on top of the goods: each payment's amount beyond its base
    // amount (rounded to cents), summed.
    double surcharge() const;
    // What the customer pays: the lines' subtotals minus the sale's discount, plus the surcharge,
    // rounded to moneyDecimals. The server keeps the sale's total by the same rule.
    double total() const;
    // The body of POST "/sale-order".
    QJsonObject toJson() const;
    // The body with each item's "productName" added, as the "sale" entry of the sync queue keeps it.
    QJsonObject toQueuePayload() const;
    // Reads a queued "sale" payload back (members the body does not know, such as the server id the
    // replay remembers, are ignored). Throws JsonFormatError when "items" is missing or not a
    // list, or when a line or payment cannot be read; nothing of a failed payload is used.
    static CreateSaleRequest fromQueuePayload(const QJsonObject &json);
};

// The changes sent with PUT "/sale-order"; every member but the id is optional and only what is
// present is sent. The id travels as the query parameter, not in the body.
struct UpdateSaleRequest {
    QString id;
    std::optional<QString> locationId;
    std::optional<QString> contactId;
    std::optional<QString> notes;
    std::optional<double> discountAmount;
    std::optional<QList<CreateSaleLineRequest>> items;
    std::optional<QList<CreateSaleOrderPaymentRequest>> payments;

    QJsonObject toJson() const;
};
