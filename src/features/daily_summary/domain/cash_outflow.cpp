/*
 * Reads withdrawals from JSON whose keys may come in camelCase or snake_case, and renders a date
 * as its day text. Missing fields fall back to defaults or none.
 */
#include "features/daily_summary/domain/cash_outflow.h"

#include "core/utils/iso_time.h"
#include "core/utils/json_fields.h"
#include "core/utils/server_time.h"

CashOutflow CashOutflow::fromJson(const QJsonObject &json) {
    const auto at = [&json](const char *k) { return json.value(QLatin1String(k)); };
    CashOutflow o;
    o.id = jsonf::textForm(at("id"));
    if (at("date").isString()) o.date = isotime::parseLenient(at("date").toString());
    const auto location = jsonf::optTextForm(jsonf::firstNonNull(json, {"locationId", "location_id"}));
    // A store id made only of spaces becomes none too, which keeps the field's never-empty rule.
    if (location && !location->trimmed().isEmpty()) o.locationId = location->trimmed();
    o.amount = jsonf::number(at("amount"), QStringLiteral("amount")).value_or(0);
    o.notes = jsonf::text(at("notes"), QStringLiteral("notes"));
    o.userId = jsonf::optTextForm(jsonf::firstNonNull(json, {"userId", "user_id"}));
    o.shiftId = jsonf::lenientInteger(jsonf::firstNonNull(json, {"shiftId", "ShiftId", "shift_id"}));
    o.createdAt = parseServerCubaTime(jsonf::optTextForm(at("createdAt")));
    o.clientReference = jsonf::clientReferenceOf(json);
    return o;
}

QString isoDateOnly(const QDateTime &dt) {
    // The fields are zero-padded, so 5 March 2024 gives "2024-03-05" and texts compare in date
    // order.
    const QDate d = dt.date();
    return QStringLiteral("%1-%2-%3")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}
