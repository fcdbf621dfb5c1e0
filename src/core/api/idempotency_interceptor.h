#pragma once
#include "core/api/api_request.h"

#include <QString>

#include <utility>

// Stamps mutating requests sent inside an idempotency scope with a deterministic key, so the
// server recognises a request sent again after a lost answer. The scope travels explicitly in
// the request's RequestContext.
class IdempotencyInterceptor {
public:
    static constexpr const char *kHeader = "Idempotency-Key";

    // SHA-256 hex (64 lower-case digits) of "scope|METHOD|path" in UTF-8.
    static QString computeKey(const QString &scope, const QString &method, const QString &path);

    // POST, PUT, DELETE and PATCH without a non-blank key of their own get the computed key when
    // the request's scope is not blank.
    static void onRequest(ApiRequest &request);

    // Runs `action` with a context bound to the trimmed scope; a blank scope runs it outside any
    // scope. An inner scope simply replaces the outer one for what it runs.
    template <typename Action>
    static auto runWithScope(const QString &scope, Action &&action, CancellationTokenPtr cancellation = {}) {
        return std::forward<Action>(action)(RequestContext::scoped(scope, std::move(cancellation)));
    }
};
