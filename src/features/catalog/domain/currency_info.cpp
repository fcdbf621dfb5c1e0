/*
 * Reads a currency from JSON whose key spellings and value types vary. fromJson takes identity,
 * symbol and decimals itself, then leaves the rate to readRate and the flags to readBool. Those
 * two return an empty optional when they find nothing usable; fromJson keeps that for the rate but
 * turns it into false for a flag.
 */
#include "features/catalog/domain/currency_info.h"

#include "core/utils/json_fields.h"

std::optional<bool> CurrencyInfo::readBool(const QJsonValue &value) {
    if (jsonf::isNullish(value)) return std::nullopt;
    if (value.isBool()) return value.toBool();
    if (value.isDouble()) return value.toDouble() != 0.0;
    // Trimmed and lower-cased first, so " YES " matches "yes".
    const QString s = jsonf::textForm(value).trimmed().toLower();
    if (s == QLatin1String("true") || s == QLatin1String("1") || s == QLatin1String("yes")) return true;
    if (s == QLatin1String("false") || s == QLatin1String("0") || s == QLatin1String("no")) return false;
    return std::nullopt;
}

std::optional<double> CurrencyInfo::readDouble(const QJsonValue &value) { return jsonf::lenientDouble(value); }

// The order of the keys is their priority, and the first one that reads as a number wins. An
// earlier key that gives no number does not hide a later one, but a rate of 0 does end the search,
// since the test is for presence and not for the amount.
std::optional<double> CurrencyInfo::readRate(const QJsonObject &json) {
    for (const char *k : {"exchangeRate", "ExchangeRate", "exchange_rate", "rate", "Rate", "rateToCup",
                          "rate_to_cup", "officialRate", "official_rate", "exchangeRateSnapshot",
                          "exchange_rate_snapshot", "value"}) {
        if (const auto d = readDouble(json.value(QLatin1String(k)))) return d;
    }
    // Reached only when no top-level key gave a rate. A non-null "exchange" that is not an object
    // hides "rates".
    const QJsonValue nested = jsonf::firstNonNull(json, {"exchange", "rates"});
    if (nested.isObject()) {
        const QJsonObject o = nested.toObject();
        for (const char *k : {"rate", "exchangeRate", "toBase", "toCup", "value"}) {
            if (const auto d = readDouble(o.value(QLatin1String(k)))) return d;
        }
    }
    return std::nullopt;
}

CurrencyInfo CurrencyInfo::fromJson(const QJsonObject &json) {
    CurrencyInfo c;
    c.id = jsonf::textForm(json.value(QLatin1String("id")));
    const QJsonValue code = jsonf::firstNonNull(json, {"code", "currencyCode", "currency_code", "name"});
    c.code = jsonf::isNullish(code) ? QString() : jsonf::textForm(code);
    const QJsonValue symbol = jsonf::firstNonNull(json, {"symbol", "currencySymbol", "currency_symbol"});
    c.symbol = jsonf::isNullish(symbol) ? QStringLiteral("$") : jsonf::textForm(symbol);
    c.decimals = static_cast<int>(
        jsonf::integer(jsonf::firstNonNull(json, {"decimals", "decimalPlaces"}), QStringLiteral("decimals")).value_or(2));
    c.exchangeRate = readRate(json);
    // Only the first non-null key is read: an unreadable word there gives false.
    c.isDefault = readBool(jsonf::firstNonNull(json, {"isDefault", "is_default", "isDefaultDisplay",
                                                      "is_default_display", "default", "isdefault"}))
                      .value_or(false);
    c.isBase = readBool(jsonf::firstNonNull(json, {"isBase", "is_base", "base", "isbase"})).value_or(false);
    return c;
}
