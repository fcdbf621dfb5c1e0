#pragma once
#include "core/api/request_context.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <chrono>
#include <optional>

// Query parameters in the order they are written; a list value repeats the key per element.
using QueryParams = QList<QPair<QString, QVariant>>;

// Per-request options; an unset time-out keeps the client's base value.
struct RequestOptions {
    std::optional<std::chrono::milliseconds> connectTimeout;
    std::optional<std::chrono::milliseconds> sendTimeout;
    std::optional<std::chrono::milliseconds> receiveTimeout;
    // The whole time the request may take; unset, the client's total (at least the receive limit).
    std::optional<std::chrono::milliseconds> totalTimeout;
    bool responseAsBytes = false;
    // The largest answer read for this request; unset, the client's own limit.
    std::optional<qint64> maxResponseBytes;
    // Extra headers set by the caller (for example its own Idempotency-Key).
    QList<QPair<QByteArray, QByteArray>> headers;
    RequestContext context;

    static RequestOptions withContext(RequestContext context) {
        RequestOptions options;
        options.context = std::move(context);
        return options;
    }
};

// A request as it travels through the interceptor chain.
struct ApiRequest {
    QByteArray method;  // upper case
    QString path;       // relative to the base address, without the query
    QueryParams query;
    std::optional<QJsonValue> body;
    QList<QPair<QByteArray, QByteArray>> headers;
    RequestOptions options;
    // The session the request was sent in (set by the authentication step).
    quint64 sessionGeneration = 0;
    // The path is a whole address on the base address's origin (a file the server names by its
    // address, outside the API's prefix) rather than a path under the base address.
    bool pathIsAddress = false;

    std::optional<QByteArray> header(const QByteArray &name) const;
    void setHeader(const QByteArray &name, const QByteArray &value);
};
