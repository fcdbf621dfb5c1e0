/*
 * Converts payment methods from and to JSON, builds the bodies of create and update requests, and
 * answers small questions about names and references. Reading goes through fromJson, where the
 * helpers in the anonymous namespace turn loosely typed values into optionals, so one odd field
 * need not spoil the whole object. Writing uses the camelCase names alone and leaves absent values
 * out. The test for an empty update mirrors the body it would produce, which lets a caller skip a
 * pointless request.
 */
#include "features/payment_types/domain/payment_method.h"

#include "core/utils/iso_time.h"
#include "core/utils/json_fields.h"

#include <QLocale>

#include <cmath>

namespace {

// A JSON number as it is; any other value through its text form as a decimal with a point
// ("7.5" reads, "7,5" does not). Non-finite results count as unreadable.
std::optional<double> readReal(const QJsonValue &value) {
    if (jsonf::isNullish(value)) return std::nullopt;
    if (value.isDouble()) {
        const double d = value.toDouble();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    bool ok = false;
    // The C locale keeps the reading independent of the user's regional settings. A text such as
    // "inf" parses successfully, so ok alone is not enough and the result is tested for being
    // finite too.
    const double d = QLocale::c().toDouble(jsonf::textForm(value).trimmed(), &ok);
    if (!ok || !std::isfinite(d)) return std::nullopt;
    return d;
}

// Trimmed text form of any value; empty counts as none.
std::optional<QString> readTrimmed(const QJsonValue &value) {
    if (jsonf::isNullish(value)) return std::nullopt;
    const QString text = jsonf::textForm(value).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// Null is active; a boolean is itself; a number is active unless 0; any other value (texts
// included, "false" and "0" as well) is active.
bool readActive(const QJsonValue &value) {
    if (value.isBool()) return value.toBool();
    if (value.isDouble()) return value.toDouble() != 0;
    return true;
}

}  // namespace

PaymentMethod PaymentMethod::fromJson(const QJsonObject &json) {
    PaymentMethod m;
    const auto id = jsonf::integer(json.value(QLatin1String("id")), QStringLiteral("id"));
    // The id is the one field that may not be missing: every other absent field gets a default or
    // stays none.
    if (!id) throw JsonFormatError("Formato inválido: el método de pago no tiene \"id\" numérico");
    m.id = *id;
    m.organizationId = jsonf::integer(json.value(QLatin1String("organizationId")), QStringLiteral("organizationId"));
    m.name = jsonf::text(json.value(QLatin1String("name")), QStringLiteral("name")).value_or(QString());
    m.instrumentReference = readTrimmed(jsonf::firstNonNull(json, {"instrumentReference", "instrument_reference"}));
    m.linkedCurrencyId = readTrimmed(jsonf::firstNonNull(
        json, {"linkedCurrencyId", "linked_currency_id", "currencyId", "currency_id", "settlementCurrencyId"}));
    m.linkedExchangeRate = readReal(
        jsonf::firstNonNull(json, {"linkedExchangeRate", "linked_exchange_rate", "exchangeRate", "exchange_rate"}));
    m.sortOrder = jsonf::integer(json.value(QLatin1String("sortOrder")), QStringLiteral("sortOrder")).value_or(0);
    // Missing and unreadable values become 0 here, and the next step removes negatives, so the
    // field keeps its "never negative" rule: "2.5" stays 2.5, "-3" ends as 0.
    const double surcharge =
        readReal(jsonf::firstNonNull(json, {"surchargePercentage", "surcharge_percentage"})).value_or(0);
    // A negative surcharge counts as none (a surcharge never lowers what is owed).
    m.surchargePercentage = surcharge < 0 ? 0 : surcharge;
    m.isActive = readActive(jsonf::firstNonNull(json, {"isActive", "is_active"}));
    m.createdAt = jsonf::tryDate(jsonf::firstNonNull(json, {"createdAt", "created_at"}));
    m.modifiedAt = jsonf::tryDate(jsonf::firstNonNull(json, {"modifiedAt", "modified_at"}));
    return m;
}

QJsonObject PaymentMethod::toJson() const {
    QJsonObject json;
    json.insert(QStringLiteral("id"), id);
    // An absent optional leaves its key out instead of writing null.
    if (organizationId) json.insert(QStringLiteral("organizationId"), *organizationId);
    json.insert(QStringLiteral("name"), name);
    if (instrumentReference) json.insert(QStringLiteral("instrumentReference"), *instrumentReference);
    json.insert(QStringLiteral("sortOrder"), sortOrder);
    json.insert(QStringLiteral("surchargePercentage"), surchargePercentage);
    json.insert(QStringLiteral("isActive"), isActive);
    if (createdAt) json.insert(QStringLiteral("createdAt"), isotime::format(*createdAt));
    if (modifiedAt) json.insert(QStringLiteral("modifiedAt"), isotime::format(*modifiedAt));
    return json;
}

bool PaymentMethod::countsAsCashInRegister() const {
    const QString lower = name.toLower();
    // Tested first, so that it wins over the cash words: "Transferencia en efectivo" gives false,
    // "EFECTIVO" gives true, and a name with none of the words gives false.
    if (lower.contains(QLatin1String("transfer"))) return false;
    return lower.contains(QLatin1String("efectivo")) || lower.contains(QLatin1String("cash"));
}

QString PaymentMethod::displayLabel() const {
    // A reference of blanks counts as none, so the label never ends in a bare separator.
    const QString reference = instrumentReference.value_or(QString()).trimmed();
    if (reference.isEmpty()) return name;
    return name + QStringLiteral(" \u00B7 ") + reference;
}

QJsonObject CreatePaymentMethodRequest::toJson() const {
    QJsonObject json;
    json.insert(QStringLiteral("name"), name.trimmed());
    json.insert(QStringLiteral("sortOrder"), sortOrder);
    const QString reference = instrumentReference.value_or(QString()).trimmed();
    if (!reference.isEmpty()) json.insert(QStringLiteral("instrumentReference"), reference);
    return json;
}

QJsonObject UpdatePaymentMethodRequest::toJson() const {
    QJsonObject json;
    if (name && !name->trimmed().isEmpty()) json.insert(QStringLiteral("name"), name->trimmed());
    if (isActive) json.insert(QStringLiteral("isActive"), *isActive);
    // The flag decides, not the text: an empty text with the flag set is a removal and must be
    // sent, while the same text without it means untouched.
    if (instrumentReferenceChanged) json.insert(QStringLiteral("instrumentReference"), instrumentReference);
    return json;
}

bool UpdatePaymentMethodRequest::isEmpty() const {
    // Keep these conditions the exact opposite of those in toJson. A field added there but not
    // here would make the edit dialog close without sending it.
    return (!name || name->trimmed().isEmpty()) && !isActive && !instrumentReferenceChanged;
}

bool looksLikeFullAccountNumber(const QString &reference) {
    constexpr int kFullNumberDigits = 13;
    // Digits seen in the current run. "4111 1111 1111 1111" counts 4, 8, 12 and returns true at
    // the first digit of the last group; "****1234" never gets past 4.
    int run = 0;
    for (qsizetype i = 0; i < reference.size(); ++i) {
        const QChar c = reference.at(i);
        if (c.isDigit()) {
            if (++run >= kFullNumberDigits) return true;
            continue;
        }
        // One separator between two digits keeps the run going ("4111 1111", "4111-1111").
        const bool separator = c == QLatin1Char(' ') || c == QLatin1Char('-');
        // The index checks come before each at() because a separator may be the first or last
        // character. Two separators in a row break the run, since neither has a digit on both
        // sides.
        const bool betweenDigits = i > 0 && reference.at(i - 1).isDigit() && i + 1 < reference.size() &&
                                   reference.at(i + 1).isDigit();
        if (!(separator && betweenDigits)) run = 0;
    }
    return false;
}
