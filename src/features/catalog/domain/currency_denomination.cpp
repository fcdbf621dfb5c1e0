/*
 * Turns one JSON object into a denomination, in which only the amount is required.
 */
#include "features/catalog/domain/currency_denomination.h"

#include "core/utils/json_fields.h"

CurrencyDenomination CurrencyDenomination::fromJson(const QJsonObject &json) {
    CurrencyDenomination d;
    d.id = jsonf::optTextForm(json.value(QLatin1String("id")));
    const auto value = jsonf::number(json.value(QLatin1String("value")), QStringLiteral("value"));
    // The field defaults to 0, so a missing amount is refused here instead of passing for a
    // denomination worth nothing. Sort order and active flag do fall back, to 0 and true.
    if (!value) throw JsonFormatError("Formato inválido: la denominación no tiene \"value\"");
    d.value = *value;
    d.sortOrder = static_cast<int>(
        jsonf::integer(jsonf::firstNonNull(json, {"sortOrder", "sort_order"}), QStringLiteral("sortOrder")).value_or(0));
    d.isActive = jsonf::flag(jsonf::firstNonNull(json, {"isActive", "is_active"}), QStringLiteral("isActive")).value_or(true);
    return d;
}
