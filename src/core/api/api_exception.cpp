/*
 * Builds the text form of an API failure once, at construction, so that what() can later hand out
 * a pointer into stored bytes.
 */
#include "core/api/api_exception.h"

ApiException::ApiException(QString message, std::optional<int> statusCode, std::optional<QJsonValue> data)
    : m_message(std::move(message)), m_statusCode(statusCode), m_data(std::move(data)) {
    m_what = toString().toUtf8();
}

QString ApiException::toString() const {
    const QString status = m_statusCode ? QString::number(*m_statusCode) : QStringLiteral("null");
    return QStringLiteral("ApiException(%1): %2").arg(status, m_message);
}
