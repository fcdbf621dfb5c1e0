#pragma once
#include "core/async/cancellation.h"

#include <QString>

// What an action that talks to the server passes down to ApiClient: the idempotency scope (a
// mutating request sent inside a non-blank scope carries a deterministic Idempotency-Key) and the
// cancellation token that aborts the in-flight reply when the action is given up.
struct RequestContext {
    QString idempotencyScope;
    CancellationTokenPtr cancellation;

    // A context whose scope is the trimmed text; a blank text gives no scope.
    static RequestContext scoped(const QString &scope, CancellationTokenPtr cancellation = {}) {
        return RequestContext{scope.trimmed(), std::move(cancellation)};
    }
    bool hasScope() const { return !idempotencyScope.trimmed().isEmpty(); }
};
