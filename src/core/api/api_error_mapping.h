#pragma once
#include "core/api/http_client.h"

#include <QJsonValue>
#include <QString>

#include <optional>

// Turning transport and HTTP failures into the ApiException family.
namespace api_errors {

// The message a failure body carries: flattened "errors", else the first non-blank of the
// usual message keys; empty when none (or when the body is not a JSON object).
QString extractErrorMessage(const QJsonValue &body);
// "key: text" lines of a validation "errors" object joined by " · ".
QString flattenValidationErrors(const QJsonValue &errors);
// The message of an HTTP failure whose body yielded none.
QString fallbackHttpMessage(std::optional<int> status, const QJsonValue &body);
// The text form of a JSON value ({key: value, ...} for objects).
QString textForm(const QJsonValue &value);

// Throws the member of the family that the failure maps to.
[[noreturn]] void throwMapped(const HttpFailure &failure);

}  // namespace api_errors
