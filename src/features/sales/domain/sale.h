#pragma once
// The one shape in which the client holds a sale, whatever its source: the server's JSON, a row
// of the local store, or a sale made on this device.
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

enum class SaleStatus { draft, confirmed, cancelled, fullyReturned };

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

// Any status text, in any of the server's wordings, to a status (unknown wordings read as draft).
SaleStatus saleStatusFromString(const QString &text);
// The stored name: "draft", "confirmed", "cancelled" or "fullyReturned".
QString saleStatusName(SaleStatus status);

struct SaleOrderPayment {
    double amount = 0;
    std::optional<qint64> paymentMethodId;
    std::optional<QString> paymentMethodName;
    std::optional<QString> paymentMethodInstrumentReference;
    std::optional<QString> currencyId;
    std::optional<QString> currencyCode;
    std::optional<double> amountForeign;
    std::optional<double> exchangeRateSnapshot;
    // The notes counted at the till, in the payment's currency: those the customer handed over and
    // those given back as change. Empty when nobody counted them.
    QList<PaymentDenominationLine> tenderDenominations;
    QList<PaymentDenominationLine> changeDenominations;

    bool operator==(const SaleOrderPayment &) const = default;

    // The units of the payment's currency that stayed in the drawer: the notes handed over less
    // those given back where they were counted, else the payment's figure in that currency.
    std::optional<double> foreignUnitsKept() const;

    // Throws JsonFormatError on a value of the wrong type.
    static SaleOrderPayment fromJson(const QJsonObject &json);
};

struct SaleLine {
    std::optional<QString> id;
    QString productId;
    QString productName;
    qint64 quantity = 0;
    double unitPrice = 0;
    double discount = 0;
    double subtotal = 0;

    // Equal by id, product, quantity, price, discount and subtotal (the name takes no part).
    bool operator==(const SaleLine &other) const;

    // Throws JsonFormatError on a value of the wrong type or without "quantity".
    static SaleLine fromJson(const QJsonObject &json);
    // {"productId", "quantity", "unitPrice", "discount"}.
    QJsonObject toJson() const;
};

struct Sale {
    QString id;
    QString folio;
    std::optional<QString> locationId;
    std::optional<QString> locationName;
    std::optional<QString> contactId;
    std::optional<QString> contactName;
    std::optional<QString> notes;
    SaleStatus status = SaleStatus::draft;
    QList<SaleLine> lines;
    QList<SaleOrderPayment> payments;
    double discountAmount = 0;
    double total = 0;
    std::optional<QString> userId;
    std::optional<QString> userName;
    // Who sent it to the back office, when the back office says that was someone other than its
    // maker (an optional extra: absent, the maker sent it).
    std::optional<QString> sentByUserId;
    std::optional<QString> sentByName;
    std::optional<qint64> shiftId;  // the server's shift id; only server JSON carries it
    QDateTime createdAt;
    // When the back office confirmed it, where it says (an order taken earlier and confirmed later
    // counts at its confirmation); a sale recorded on a till counts at its creation.
    std::optional<QDateTime> confirmedAt;
    std::optional<QDateTime> updatedAt;
    bool isSynced = true;
    // The offline id the till sent the sale with, as the server answers it back (server JSON only;
    // a back office may leave it out). Not stored: it matches a pulled copy to the till's own row.
    std::optional<QString> clientReference;

    // Equal by id, folio, status, total, creation time, payments and shift id.
    bool operator==(const Sale &other) const;

    // Reads a server sale; always synced. Throws JsonFormatError on a value of the wrong type.
    static Sale fromJson(const QJsonObject &json);
};

// The sales list's filter. The repository applies only the status; the list applies the rest.
struct SaleFilter {
    std::optional<QString> search;
    std::optional<SaleStatus> status;
    std::optional<QDateTime> dateFrom;
    std::optional<QDateTime> dateTo;
    QString sortOrder = QStringLiteral("desc");

    // A given value replaces its field, an absent one keeps it, a clear flag empties it (and wins
    // over a given value); the dates always stay and the order is "desc" again.
    SaleFilter copyWith(std::optional<QString> search = std::nullopt, std::optional<SaleStatus> status = std::nullopt,
                        bool clearSearch = false, bool clearStatus = false) const;

    bool operator==(const SaleFilter &) const = default;
};

struct PaginatedSales {
    QList<Sale> items;
    qint64 total = 0;
    qint64 page = 1;
    qint64 limit = 20;

    bool hasMore() const { return page * limit < total; }

    static PaginatedSales fromJson(const QJsonObject &json);
    // The total of a page whose server sent none: exact on a short page, one more than seen otherwise.
    static qint64 inferTotal(qint64 itemCount, qint64 page, qint64 limit);
};
