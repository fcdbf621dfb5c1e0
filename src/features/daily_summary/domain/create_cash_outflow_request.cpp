/*
 * Writes a withdrawal request as JSON and reads it back. Writing trims the store and notes and
 * drops blank ones; reading requires the date and amount. Neither direction handles the origin or
 * the client reference, so a request read back has none.
 */
#include "features/daily_summary/domain/create_cash_outflow_request.h"

#include "core/utils/json_fields.h"

QJsonObject CreateCashOutflowRequest::toJson() const {
    QJsonObject json{{QStringLiteral("date"), date}};
    const QString store = locationId.value_or(QString()).trimmed();
    if (!store.isEmpty()) {
        bool isInteger = false;
        // The id "007" is sent as the number 7, while an id with letters or too large for 64 bits
        // stays text.
        const qint64 number = store.toLongLong(&isInteger, 10);
        json.insert(QStringLiteral("locationId"), isInteger ? QJsonValue(number) : QJsonValue(store));
    }
    json.insert(QStringLiteral("amount"), amount);
    const QString note = notes.value_or(QString()).trimmed();
    if (!note.isEmpty()) json.insert(QStringLiteral("notes"), note);
    return json;
}

CreateCashOutflowRequest CreateCashOutflowRequest::fromJson(const QJsonObject &json) {
    CreateCashOutflowRequest request;
    const auto store = jsonf::optTextForm(jsonf::firstNonNull(json, {"locationId", "location_id"}));
    if (store && !store->isEmpty()) request.locationId = store;
    const auto date = jsonf::text(json.value(QLatin1String("date")), QStringLiteral("date"));
    // Only absence is refused here: an empty date text passes, and its format is not checked.
    if (!date) throw JsonFormatError("Formato inválido: falta date");
    request.date = *date;
    const auto amount = jsonf::number(json.value(QLatin1String("amount")), QStringLiteral("amount"));
    if (!amount) throw JsonFormatError("Formato inválido: falta amount");
    request.amount = *amount;
    request.notes = jsonf::text(json.value(QLatin1String("notes")), QStringLiteral("notes"));
    return request;
}
