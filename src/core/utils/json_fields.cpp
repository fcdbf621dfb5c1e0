/*
 * Converts single JSON values into optionals, where null and absent both give an empty one. The
 * strict readers check the JSON type and raise a shared format error on a mismatch. The lenient
 * ones take numbers directly, parse other values from their text form and give nothing on failure.
 * Times go through that same text form to the ISO parser.
 */
#include "core/utils/json_fields.h"

#include <QJsonDocument>
#include <QLocale>

#include <cmath>

namespace jsonf {

namespace {
QString typeName(const QJsonValue &v) {
    switch (v.type()) {
    case QJsonValue::Bool: return QStringLiteral("booleano");
    case QJsonValue::Double: return QStringLiteral("número");
    case QJsonValue::String: return QStringLiteral("texto");
    case QJsonValue::Array: return QStringLiteral("lista");
    case QJsonValue::Object: return QStringLiteral("objeto");
    default: return QStringLiteral("nulo");
    }
}

// The message carries the field name and the two types but not the offending value, so record
// contents stay out of error texts.
[[noreturn]] void fail(const QString &field, const char *expected, const QJsonValue &v) {
    throw JsonFormatError(QStringLiteral("Formato inválido: \"%1\" debe ser %2 y es %3")
                              .arg(field, QString::fromUtf8(expected), typeName(v))
                              .toStdString());
}

// Below this bound (2^53) a double holds whole numbers exactly, so textForm can cast to qint64
// without loss and print plain digits. Fractions and larger values go to shortestDouble instead.
bool isWholeInRange(double d) {
    return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.007199254740992e15;
}
}  // namespace

// Key order decides the result. An earlier key wins even when its value is an empty text, 0 or
// false, since only null and absent are passed over.
QJsonValue firstNonNull(const QJsonObject &obj, std::initializer_list<const char *> keys) {
    for (const char *k : keys) {
        const QJsonValue v = obj.value(QLatin1String(k));
        if (!isNullish(v)) return v;
    }
    return QJsonValue(QJsonValue::Undefined);
}

QString shortestDouble(double d) {
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

QString textForm(const QJsonValue &v) {
    switch (v.type()) {
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (isWholeInRange(d)) return QString::number(static_cast<qint64>(d));
        return shortestDouble(d);
    }
    case QJsonValue::String: return v.toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    default: return QStringLiteral("null");
    }
}

std::optional<QString> optTextForm(const QJsonValue &v) {
    if (isNullish(v)) return std::nullopt;
    return textForm(v);
}

std::optional<QString> clientReferenceOf(const QJsonObject &json) {
    const QJsonValue v = json.value(QLatin1String("clientReference"));
    // A boolean, list or object would also have a text form, so the type is checked first: the
    // number 12 gives "12", but true gives none.
    if (!v.isString() && !v.isDouble()) return std::nullopt;
    const QString reference = textForm(v).trimmed();
    if (reference.isEmpty()) return std::nullopt;
    return reference;
}

std::optional<QString> text(const QJsonValue &v, const QString &field) {
    if (isNullish(v)) return std::nullopt;
    if (!v.isString()) fail(field, "texto", v);
    return v.toString();
}

std::optional<double> number(const QJsonValue &v, const QString &field) {
    if (isNullish(v)) return std::nullopt;
    if (!v.isDouble()) fail(field, "un número", v);
    return v.toDouble();
}

std::optional<bool> flag(const QJsonValue &v, const QString &field) {
    if (isNullish(v)) return std::nullopt;
    if (!v.isBool()) fail(field, "un booleano", v);
    return v.toBool();
}

// The null and type checks come from number(). Truncation makes 2.9 into 2 and -2.9 into -2, and a
// non-finite value gives 0 instead of an error.
std::optional<qint64> integer(const QJsonValue &v, const QString &field) {
    const auto d = number(v, field);
    if (!d) return std::nullopt;
    if (!std::isfinite(*d)) return 0;
    const double whole = std::trunc(*d);
    // Beyond the 64-bit range the conversion is undefined; no id or count of ours gets near it.
    if (std::fabs(whole) >= 9.2e18) fail(field, "un entero de 64 bits", v);
    return static_cast<qint64>(whole);
}

std::optional<double> lenientDouble(const QJsonValue &v) {
    if (isNullish(v)) return std::nullopt;
    if (v.isDouble()) return v.toDouble();
    QString s = textForm(v).trimmed();
    if (s.isEmpty()) return std::nullopt;
    // Every comma becomes a point, so "12,5" gives 12.5 and "1,234" gives 1.234, not a thousand.
    // "1.234,5" ends up with two points and gives nothing.
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double d = QLocale::c().toDouble(s, &ok);
    if (!ok || !std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<qint64> lenientInteger(const QJsonValue &v) {
    if (isNullish(v)) return std::nullopt;
    if (v.isDouble()) {
        const double d = v.toDouble();
        // The range is tested before the cast because converting a double that does not fit qint64
        // is undefined. Here such a value gives nothing, where integer() throws.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
        return static_cast<qint64>(std::trunc(d));
    }
    bool ok = false;
    // The whole text must be an integer: " 42 " gives 42, but the text "42.0" gives nothing
    // although the number 42.0 is accepted above.
    const qint64 n = textForm(v).trimmed().toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return n;
}

}  // namespace jsonf

#include "core/utils/iso_time.h"

namespace jsonf {

// The text is not trimmed, so one made only of spaces counts as present and is returned as it is.
std::optional<QString> tryString(const QJsonValue &v) {
    if (isNullish(v)) return std::nullopt;
    QString s = textForm(v);
    if (s.isEmpty()) return std::nullopt;
    return s;
}

// A JSON number arrives here as plain digits: 20250307 lacks the dashes the parser needs and gives
// nothing.
std::optional<QDateTime> tryDate(const QJsonValue &v) {
    const auto s = tryString(v);
    if (!s) return std::nullopt;
    return isotime::parseLenient(*s);
}

}  // namespace jsonf
