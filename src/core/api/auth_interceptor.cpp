#include "core/api/auth_interceptor.h"

#include "core/api/api_exception.h"
#include "core/auth/token_storage.h"
#include "core/utils/log.h"

#include <QJsonObject>

namespace {

bool isAuthenticationPath(const QString &path) {
    return path == QLatin1String("/account/login") || path == QLatin1String("/account/refresh");
}

bool carriesAuthorization(const ApiRequest &request) {
    const auto value = request.header("Authorization");
    return value && !value->trimmed().isEmpty();
}

}  // namespace

AuthInterceptor::AuthInterceptor(std::shared_ptr<TokenStorage> tokenStorage, std::shared_ptr<HttpClient> bareClient,
                                 std::function<void()> onExpired)
    : m_tokens(std::move(tokenStorage)), m_bare(std::move(bareClient)), m_onExpired(std::move(onExpired)) {
    // New tokens (a sign-in or a refresh) open a new session whose expiry must be reported again.
    m_tokensSavedConnection =
        QObject::connect(m_tokens.get(), &TokenStorage::tokensSaved, [this] { m_expiryReported = false; });
}

AuthInterceptor::~AuthInterceptor() { QObject::disconnect(m_tokensSavedConnection); }

QCoro::Task<> AuthInterceptor::onRequest(ApiRequest *request) {
    auto job = [this, request]() -> QCoro::Task<> {
        // Taken before the token is read: a sign-in meanwhile makes the request look older, never
        // newer, so its rejection is not refreshed with the next session's tokens.
        request->sessionGeneration = m_tokens->sessionGeneration();
        const std::optional<quint64> expected = request->options.context.session;
        if (expected && *expected != request->sessionGeneration) throw SessionChangedError();
        std::optional<QString> token;
        try {
            token = co_await m_tokens->getAccessToken();
        } catch (const SecureStoreException &) {
            LOG_WARN("AuthInterceptor.onRequest") << "no se pudo leer el almacenamiento seguro";
            throw ApiException(QStringLiteral("No se pudo leer la sesión guardada en el almacenamiento seguro"));
        }
        // The read may have waited on the store while the session ended.
        if (expected && *expected != m_tokens->sessionGeneration()) throw SessionChangedError();
        if (token && !token->isEmpty()) request->setHeader("Authorization", "Bearer " + token->toUtf8());
    };
    co_await m_requestQueue.run<void>(std::move(job));
}

QCoro::Task<ApiResponse> AuthInterceptor::onError(ApiRequest request, HttpFailure failure) {
    const auto status = failure.statusCode();
    // Sign-in and refresh answer for themselves: a wrong password must show the server's message.
    if (isAuthenticationPath(request.path)) throw failure;
    const bool qualifies = status && (*status == 401 || *status == 403 || (*status == 404 && carriesAuthorization(request)));
    if (!qualifies) throw failure;
    auto job = [this, request = std::move(request), failure = std::move(failure)]() -> QCoro::Task<ApiResponse> {
        return handleError(request, failure);
    };
    co_return co_await m_tokens->refreshQueue().run<ApiResponse>(std::move(job));
}

bool AuthInterceptor::sessionChanged(const ApiRequest &request) const {
    if (request.sessionGeneration == m_tokens->sessionGeneration()) return false;
    LOG_DEBUG("AuthInterceptor.onError") << "la sesión cambió desde el envío; no se refresca ni se reenvía";
    return true;
}

QCoro::Task<ApiResponse> AuthInterceptor::handleError(ApiRequest request, HttpFailure failure) {
    const int status = failure.statusCode().value_or(0);
    // Checked after every wait: the session may end or change while this request waits its turn,
    // reads the store or waits for the refresh.
    if (sessionChanged(request)) throw failure;

    std::optional<QString> refreshToken;
    bool storageFailed = false;
    try {
        refreshToken = co_await m_tokens->getRefreshToken();
    } catch (const SecureStoreException &) {
        storageFailed = true;
    }
    if (storageFailed) {
        LOG_WARN("AuthInterceptor.onError") << "no se pudo leer el token de refresco";
        throw failure;
    }
    if (sessionChanged(request)) throw failure;

    // Rejected with a token that is no longer the stored one: a refresh ran while this request
    // waited its turn, so it is sent again with the new token instead of trading the refresh token
    // once more.
    std::optional<QString> storedAccess;
    try {
        storedAccess = co_await m_tokens->getAccessToken();
    } catch (const SecureStoreException &) {
        storageFailed = true;
    }
    if (storageFailed) {
        LOG_WARN("AuthInterceptor.onError") << "no se pudo leer el token de acceso";
        throw failure;
    }
    if (sessionChanged(request)) throw failure;
    const QByteArray sentWith = request.header("Authorization").value_or(QByteArray()).trimmed();
    if (storedAccess && !storedAccess->isEmpty() && sentWith != "Bearer " + storedAccess->toUtf8()) {
        co_return co_await resend(std::move(request), *storedAccess, failure);
    }

    if (!refreshToken || refreshToken->isEmpty()) {
        // Without a way to refresh, only a 401 ends the session: a 403 is a permission denial and a
        // 404 a missing resource, neither a reason to sign out.
        if (status == 401) co_await endSession();
        throw failure;
    }

    ApiRequest refreshRequest;
    refreshRequest.method = "POST";
    refreshRequest.path = QStringLiteral("/account/refresh");
    refreshRequest.body = QJsonObject{{QStringLiteral("refreshToken"), *refreshToken}};
    // Never carries the caller's cancellation: a refresh given up after the server traded the
    // token would leave the device holding a retired refresh token, and the session would end at
    // its next use. Its own time limits end it.

    std::optional<ApiResponse> refreshResponse;
    std::optional<HttpFailure> refreshFailure;
    // An answer lost on the way (no status) is asked for once more at once with the same token:
    // within the server's race window it answers with the session's current pair.
    for (int attempt = 0; attempt < 2; ++attempt) {
        refreshFailure.reset();
        try {
            refreshResponse = co_await m_bare->send(refreshRequest);
        } catch (const HttpFailure &f) {
            refreshFailure = f;
        }
        if (!refreshFailure || refreshFailure->response() || sessionChanged(request)) break;
        LOG_DEBUG("AuthInterceptor.onError") << "respuesta de refresco perdida; se repite con el mismo token";
    }
    // An answer for the previous session's refresh token is neither saved nor used.
    if (sessionChanged(request)) throw failure;
    if (refreshFailure) {
        if (!refreshFailure->response()) {
            // No answer (time-out, no connection): the session may still be good; keep the tokens.
            throw HttpFailure(refreshFailure->kind(), refreshFailure->message(), failure.response());
        }
        const int refreshStatus = refreshFailure->response()->statusCode;
        if (refreshStatus == 401 || refreshStatus == 403) {
            LOG_DEBUG("AuthInterceptor.onError") << "refresco rechazado con estado " << refreshStatus;
            co_await endSession();
            throw failure;
        }
        throw *refreshFailure;
    }

    QString access = refreshResponse->header("authorization").value_or(QString());
    if (access.startsWith(QLatin1String("Bearer "))) access = access.mid(7);
    const std::optional<QString> newRefresh = refreshResponse->header("refreshtoken");
    if (access.trimmed().isEmpty()) {
        LOG_DEBUG("AuthInterceptor.onError") << "respuesta de refresco sin token de acceso";
        co_await endSession();
        throw failure;
    }
    bool saveFailed = false;
    try {
        co_await m_tokens->saveTokens(access, newRefresh);
    } catch (...) {
        saveFailed = true;
    }
    if (saveFailed) {
        co_await endSession();
        throw failure;
    }
    m_expiryReported = false;
    if (sessionChanged(request)) throw failure;
    co_return co_await resend(std::move(request), access, failure);
}

QCoro::Task<ApiResponse> AuthInterceptor::resend(ApiRequest request, QString access, HttpFailure failure) {
    request.setHeader("Authorization", "Bearer " + access.toUtf8());
    std::optional<HttpFailure> resendFailure;
    try {
        co_return co_await m_bare->send(request);
    } catch (const HttpFailure &f) {
        resendFailure = f;
    }
    if (!resendFailure->response()) {
        throw HttpFailure(resendFailure->kind(), resendFailure->message(), failure.response());
    }
    if (resendFailure->response()->statusCode == 401) {
        co_await endSession();
        throw failure;
    }
    // A 403 after a fresh token is a permission denial: the caller gets it, the tokens stay.
    throw *resendFailure;
}

QCoro::Task<> AuthInterceptor::endSession() {
    try {
        co_await m_tokens->clearTokens();
    } catch (const SecureStoreException &) {
        LOG_WARN("AuthInterceptor.endSession") << "no se pudieron borrar los tokens";
    }
    reportExpiry();
}

void AuthInterceptor::reportExpiry() {
    if (m_expiryReported) return;
    m_expiryReported = true;
    LOG_DEBUG("AuthInterceptor.reportExpiry") << "sesión vencida";
    if (m_onExpired) m_onExpired();
}
