/*
 * Derives a repeatable key from the scope, the upper-cased method and the path, and puts it on
 * mutating requests that carry none. The body takes no part in it, so two different bodies posted
 * to one path in one scope share a key.
 */
#include "core/api/idempotency_interceptor.h"

#include <QCryptographicHash>

QString IdempotencyInterceptor::computeKey(const QString &scope, const QString &method, const QString &path) {
    const QString text = scope + "|" + method.toUpper() + "|" + path;
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void IdempotencyInterceptor::onRequest(ApiRequest &request) {
    const QByteArray method = request.method.toUpper();
    if (method != "POST" && method != "PUT" && method != "DELETE" && method != "PATCH") return;
    const auto existing = request.header(kHeader);
    if (existing && !existing->trimmed().isEmpty()) return;
    const QString scope = request.options.context.idempotencyScope.trimmed();
    if (scope.isEmpty()) return;
    request.setHeader(kHeader, computeKey(scope, QString::fromLatin1(method), request.path).toLatin1());
}
