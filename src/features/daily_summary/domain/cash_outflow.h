#pragma once
// A till withdrawal: cash taken out of a store's till on a business day.
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

struct CashOutflow {
    // The server's id, or "local_" + a UUID while the withdrawal exists only on this device.
    QString id;
    // Business day of the withdrawal.
    std::optional<QDateTime> date;
    // Never empty: an empty store id is held as none.
    std::optional<QString> locationId;
    double amount = 0;  // in the base currency
    std::optional<QString> notes;
    std::optional<QString> userId;     // server records only
    std::optional<qint64> shiftId;     // the server's shift id; server records only
    std::optional<QDateTime> createdAt;
    // The local id the till sent it with, as the server answers it back (server records only; a
    // back office may leave it out). Not stored: it matches a pulled copy to the till's own row.
    std::optional<QString> clientReference;

    // Throws JsonFormatError when "amount" is not a number or "notes" not a text.
    static CashOutflow fromJson(const QJsonObject &json);
};

// The day text YYYY-MM-DD of the value's own calendar fields, without zone conversion.
QString isoDateOnly(const QDateTime &dt);
