#pragma once
// The request to record a till withdrawal.
#include "core/api/record_origin.h"

#include <QJsonObject>
#include <QString>

#include <optional>

struct CreateCashOutflowRequest {
    QString date;  // YYYY-MM-DD
    std::optional<QString> locationId;
    double amount = 0;
    std::optional<QString> notes;
    // When, in which shift and by whom it was made: sent with the request, never kept in the queue.
    std::optional<RecordOrigin> origin = std::nullopt;
    // The local id of the till's row, sent as "clientReference" so the server's copy names it;
    // set when sent, never kept in the queue.
    std::optional<QString> clientReference = std::nullopt;

    bool operator==(const CreateCashOutflowRequest &) const = default;

    // "locationId" as an integer when the trimmed id is one, else the trimmed text; blank store
    // and notes leave their keys out.
    QJsonObject toJson() const;
    // Throws JsonFormatError when "date" is not a text or "amount" not a number (missing included).
    static CreateCashOutflowRequest fromJson(const QJsonObject &json);
};
