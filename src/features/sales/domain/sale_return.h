#pragma once
// Sale returns as the lists show them (summary), in full with their lines (detail), and the
// request that registers one. The return caches store the JSON that toJson writes, and the same
// readers read the server's answers and those cached documents.
#include "core/api/record_origin.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One returned line.
struct SaleReturnLineItem {
    std::optional<QString> id;  // the returned sale line
    std::optional<QString> productId;
    std::optional<QString> productName;
    int quantity = 0;
    double unitPrice = 0;
    double lineTotal = 0;

    static SaleReturnLineItem fromJson(const QJsonObject &json);
    QJsonObject toJson() const;

    friend bool operator==(const SaleReturnLineItem &a, const SaleReturnLineItem &b) {
        return a.id == b.id && a.productId == b.productId && a.quantity == b.quantity;
    }
};

struct SaleReturnSummary {
    // A server id, or "local_" + a UUID until the return is synchronised.
    QString id;
    std::optional<QString> saleOrderId;
    std::optional<QString> saleOrderFolio;
    std::optional<QString> locationId;
    std::optional<QString> locationName;
    double totalAmount = 0;
    // As the server sends it (trimmed), or "Pendiente sinc." while waiting for synchronisation.
    QString status;
    std::optional<QDateTime> createdAt;
    std::optional<QString> userFullName;
    std::optional<qint64> shiftId;  // the server's shift id
    // The id this device recorded the return under ("local_…") before it was sent, as the server
    // keeps it: ties the server's copy to a pending copy still waiting for its answer.
    std::optional<QString> clientReference;

    // Throws JsonFormatError when a field has the wrong JSON type.
    static SaleReturnSummary fromJson(const QJsonObject &json);
    QJsonObject toJson() const;

    friend bool operator==(const SaleReturnSummary &, const SaleReturnSummary &) = default;
};

struct SaleReturnDetail {
    QString id;
    std::optional<QString> saleOrderId;
    std::optional<QString> saleOrderFolio;
    std::optional<QString> locationId;
    std::optional<QString> locationName;
    std::optional<QString> reason;
    std::optional<QString> notes;
    double totalAmount = 0;
    QString status;
    std::optional<QDateTime> createdAt;
    std::optional<QString> userFullName;
    // Who sent it to the back office, when the back office says that was not its maker (an
    // optional extra: absent, the maker sent it).
    std::optional<QString> sentByName;
    QList<SaleReturnLineItem> items;
    std::optional<QString> clientReference;  // as on the summary

    // Throws JsonFormatError when a field has the wrong JSON type.
    static SaleReturnDetail fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    // The list row of this return (it carries no shift).
    SaleReturnSummary toSummary() const;
};

struct CreateSaleReturnLineRequest {
    QString saleOrderItemId;
    int quantity = 0;

    QJsonObject toJson() const;
};

struct CreateSaleReturnRequest {
    QString saleOrderId;
    std::optional<QString> reason;
    std::optional<QString> notes;
    QList<CreateSaleReturnLineRequest> items;
    // The pending copy's id, sent so the server's copy can be told apart from a second return.
    std::optional<QString> clientReference = std::nullopt;
    // When, in which shift and by whom it was made: sent with the request, never kept in the queue.
    std::optional<RecordOrigin> origin = std::nullopt;

    // The body of the request, also kept as "request" in the queued payload (without the origin).
    QJsonObject toJson() const;
    // Reads a queued request back; throws JsonFormatError when a line has no numeric quantity.
    static CreateSaleReturnRequest fromJson(const QJsonObject &json);
};

// "Completada" for a completed return (any case, outer blanks ignored); any other status as its
// trimmed text.
QString saleReturnStatusDisplayLabel(const QString &status);
