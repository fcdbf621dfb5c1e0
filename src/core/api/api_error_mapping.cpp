/*
 * Turns a failed HTTP exchange into the exception a caller of the API sees. throwMapped chooses
 * the exception type from the failure kind and the status, and takes its text from the response
 * body where it can. extractErrorMessage looks for validation errors first and then for common
 * message keys, while fallbackHttpMessage covers bodies that offer neither. The helpers return an
 * empty string for "nothing found", which is what moves the search on to the next source.
 */
#include "core/api/api_error_mapping.h"

#include "core/api/api_exception.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace api_errors {

namespace {

// A raw body used as a message (a proxy's HTML page, say) is collapsed and kept short.
constexpr int kMaxRawMessage = 300;

QString collapseRaw(const QString &text) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString collapsed = text;
    collapsed.replace(blanks, QStringLiteral(" "));
    // The ellipsis counts towards the limit: 299 characters are kept and one is added, giving 300.
    if (collapsed.size() > kMaxRawMessage) collapsed = collapsed.left(kMaxRawMessage - 1) + QChar(0x2026);
    return collapsed;
}

}  // namespace

// Renders a JSON value as readable text, recursing into arrays and objects. Strings are not
// quoted, so the result is for display and cannot be parsed back as JSON.
QString textForm(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Whole numbers print without an exponent or fraction, so 1500000 stays "1500000" where
        // 'g' formatting could switch notation at lower precision. The bound keeps the cast within
        // qint64 and below 2^53, where a double still holds every integer exactly.
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9.0e15) return QString::number(static_cast<qint64>(d));
        // Seventeen significant digits identify a double uniquely, at the cost of long forms: 0.1
        // prints as 0.10000000000000001.
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QStringList parts;
        for (const auto &element : value.toArray()) parts << textForm(element);
        return "[" + parts.join(QStringLiteral(", ")) + "]";
    }
    case QJsonValue::Object: {
        QStringList parts;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) parts << it.key() + ": " + textForm(it.value());
        return "{" + parts.join(QStringLiteral(", ")) + "}";
    }
    }
    return {};
}

// Joins field errors into one line, repeating the field name for each entry of an array. {"Name":
// ["Required", " "], "Qty": "Bad"} gives "Name: Required · Qty: Bad", the blank entry being
// dropped. Anything but an object gives an empty string.
QString flattenValidationErrors(const QJsonValue &errors) {
    if (!errors.isObject()) return {};
    QStringList lines;
    const QJsonObject object = errors.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue value = it.value();
        if (value.isArray()) {
            for (const auto &element : value.toArray()) {
                // Skipped before textForm, which would otherwise put the word "null" in front of
                // the user.
                if (element.isNull() || element.isUndefined()) continue;
                const QString text = textForm(element).trimmed();
                if (!text.isEmpty()) lines << it.key() + ": " + text;
            }
        } else if (!value.isNull() && !value.isUndefined()) {
            const QString text = textForm(value).trimmed();
            if (!text.isEmpty()) lines << it.key() + ": " + text;
        }
    }
    return lines.join(QStringLiteral(" \u00B7 "));
}

QString extractErrorMessage(const QJsonValue &body) {
    if (!body.isObject()) return {};
    const QJsonObject object = body.toObject();
    const QString flattened = flattenValidationErrors(object.value(QLatin1String("errors")));
    if (!flattened.isEmpty()) return flattened;
    // Order is priority: the first key with non-blank text wins, so "detail" is used only when
    // both spellings of "message" yield nothing. Both spellings are listed because key lookup is
    // case-sensitive.
    static const char *const kKeys[] = {"message", "Message", "detail", "Detail", "title", "Title", "error", "Error"};
    for (const char *key : kKeys) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isNull() || value.isUndefined()) continue;
        const QString text = textForm(value).trimmed();
        if (!text.isEmpty()) return text;
    }
    return {};
}

// Without a body the text is "Error HTTP 400", or "Error HTTP ?" when the status is unknown too.
QString fallbackHttpMessage(std::optional<int> status, const QJsonValue &body) {
    if (body.isUndefined() || body.isNull()) {
        return "Error HTTP " + (status ? QString::number(*status) : QStringLiteral("?"));
    }
    if (body.isString() && !body.toString().trimmed().isEmpty()) return collapseRaw(body.toString().trimmed());
    if (body.isObject()) {
        const QString extracted = extractErrorMessage(body);
        if (!extracted.isEmpty()) return extracted;
    }
    // A blank text stays as it is: nothing better is known.
    if (body.isString()) return body.toString();
    // Reached by arrays, numbers, booleans and objects without a usable message, which are shown
    // in their shortened text form.
    return collapseRaw(textForm(body));
}

// Every path ends in a throw, so control does not come back to the caller.
void throwMapped(const HttpFailure &failure) {
    using Kind = HttpFailure::Kind;
    switch (failure.kind()) {
    case Kind::ConnectTimeout:
    case Kind::SendTimeout:
    case Kind::ReceiveTimeout:
        throw TimeoutException();
    case Kind::ConnectionError:
        throw NetworkException();
    case Kind::BadResponse:
        if (failure.response()) {
            const ApiResponse &response = *failure.response();
            const int status = response.statusCode;
            // Only object bodies give a message here. A 401 with a plain-text body therefore gets
            // the fixed text, while a 400 with the same body shows it through the fallback.
            const QString msg = extractErrorMessage(response.data);
            if (status == 401) throw UnauthorizedException(msg.isEmpty() ? QStringLiteral("No autorizado") : msg);
            if (status == 403) throw ForbiddenException(msg.isEmpty() ? QStringLiteral("Acceso denegado") : msg);
            if (status == 404) throw NotFoundException(msg.isEmpty() ? QStringLiteral("No encontrado") : msg);
            if (status >= 500) throw ServerException(msg.isEmpty() ? QStringLiteral("Error del servidor") : msg);
            // An undefined body leaves data unset, whereas an explicit JSON null is still passed
            // on as a value.
            std::optional<QJsonValue> data;
            if (!response.data.isUndefined()) data = response.data;
            const std::optional<int> statusOrAbsent = status > 0 ? std::optional<int>(status) : std::nullopt;
            throw ApiException(msg.isEmpty() ? fallbackHttpMessage(statusOrAbsent, response.data) : msg, statusOrAbsent,
                               data);
        }
        throw ApiException(fallbackHttpMessage(std::nullopt, QJsonValue(QJsonValue::Undefined)));
    case Kind::Cancelled:
    case Kind::Unknown:
        break;
    }
    // Cancelled and unknown failures arrive here and carry the failure's own message, with no
    // status or data.
    const QString message = failure.message().trimmed();
    throw ApiException(message.isEmpty() ? QStringLiteral("Error de red desconocido") : message);
}

}  // namespace api_errors
