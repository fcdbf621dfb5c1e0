#pragma once
#include "core/async/cancellation.h"

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

// What an action that talks to the server passes down to ApiClient: the idempotency scope (a
// mutating request sent inside a non-blank scope carries a deterministic Idempotency-Key) and the
// cancellation token that aborts the in-flight reply when the action is given up.
struct RequestContext {
    QString idempotencyScope;
    CancellationTokenPtr cancellation;
    // The signed-in session the action belongs to (TokenStorage::sessionGeneration). When set and
    // another session is current by the time a request would go out, the request is not sent.
    std::optional<quint64> session;

    // A context whose scope is the trimmed text; a blank text gives no scope.
    static RequestContext scoped(const QString &scope, CancellationTokenPtr cancellation = {}) {
        return RequestContext{scope.trimmed(), std::move(cancellation), std::nullopt};
    }
    // The same action (cancellation and session) under another scope.
    RequestContext rescoped(const QString &scope) const { return RequestContext{scope.trimmed(), cancellation, session}; }
    bool hasScope() const { return !idempotencyScope.trimmed().isEmpty(); }
};

// Raised instead of sending a request whose action belongs to a session that has ended (sign-out,
// an expired sign-in, another account): nothing of one session goes out with another's token.
class SessionChangedError : public std::runtime_error {
public:
    SessionChangedError()
        : std::runtime_error("La sesión cambió mientras se trabajaba; no se envía nada con otra sesión.") {}
};

inline bool isSessionChange(const std::exception_ptr &failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const SessionChangedError &) {
        return true;
    } catch (...) {
        return false;
    }
}
