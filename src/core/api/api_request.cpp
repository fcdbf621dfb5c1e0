/*
 * Looks up and replaces headers in the ordered name and value lists of requests and responses,
 * matching names without regard to letter case.
 */
#include "core/api/api_request.h"
#include "core/api/api_response.h"

std::optional<QString> ApiResponse::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return QString::fromUtf8(value);
    }
    return std::nullopt;
}

// Keeps repeated headers apart, in list order; none found gives an empty list.
QStringList ApiResponse::headerValues(const QByteArray &name) const {
    QStringList values;
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) values << QString::fromUtf8(value);
    }
    return values;
}

std::optional<QByteArray> ApiRequest::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return std::nullopt;
}

void ApiRequest::setHeader(const QByteArray &name, const QByteArray &value) {
    // Removing every match first means a resent request cannot carry its old Authorization beside
    // the new one.
    headers.removeIf([&](const QPair<QByteArray, QByteArray> &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
    headers.append({name, value});
}
