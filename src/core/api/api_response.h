#pragma once
#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// One answer of the server: status, headers (names matched without regard to letter case; a
// header may repeat) and the body. `data` is the decoded JSON when the answer declares a JSON
// content type, else the text as a JSON string; Undefined when there is no body. `bytes` always
// holds the raw body (the result of a request that asked for bytes).
struct ApiResponse {
    int statusCode = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QJsonValue data = QJsonValue(QJsonValue::Undefined);
    QByteArray bytes;

    std::optional<QString> header(const QByteArray &name) const;
    QStringList headerValues(const QByteArray &name) const;
};
