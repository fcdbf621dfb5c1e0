/*
 * Sends the back-office API calls along one shared path. The verb functions pack their arguments
 * into an ApiRequest for handleRequest, which lets the idempotency and authentication steps
 * prepare it and then sends it on the main client. An HttpFailure goes to the authentication step,
 * which either produces a response or fails again, and that last failure becomes an API exception.
 */
#include "core/api/api_client.h"

#include "core/api/api_error_mapping.h"
#include "core/api/auth_interceptor.h"
#include "core/api/idempotency_interceptor.h"
#include "core/api/till_identity.h"
#include "core/auth/token_storage.h"

HttpClientOptions defaultApiClientOptions() {
    HttpClientOptions options;
    // The environment may name another server at start-up (the end-to-end tests start the
    // stand-in server on a free port); the usual http-only-on-loopback rule still applies.
    const QString fromEnvironment = qEnvironmentVariable("LIRVANE_API_BASE_URL").trimmed();
    // A variable that is unset, empty or only blanks falls back to the address compiled into the
    // build.
    options.baseUrl = fromEnvironment.isEmpty() ? QStringLiteral(LIRVANE_API_BASE_URL) : fromEnvironment;
    options.tillId = tillIdentity();
    return options;
}

// The parameter is moved from here, so the body has to use m_tokenStorage. Both HTTP clients start
// with the same options.
ApiClient::ApiClient(std::shared_ptr<TokenStorage> tokenStorage, HttpClientOptions options)
    : m_tokenStorage(std::move(tokenStorage)), m_bare(std::make_shared<HttpClient>(options)),
      m_main(std::make_shared<HttpClient>(options)),
      m_onSessionExpired(std::make_shared<std::function<void()>>()) {
    // The lambda shares ownership of the function slot instead of capturing this. A callback set
    // later through setOnSessionExpired is therefore seen, and an unset one is skipped.
    auto callback = m_onSessionExpired;
    m_auth = std::make_unique<AuthInterceptor>(m_tokenStorage, m_bare, [callback] {
        if (*callback) (*callback)();
    });
}

// Defined here because destroying the unique_ptr needs the complete AuthInterceptor type, which
// the header only declares.
ApiClient::~ApiClient() = default;

void ApiClient::setOnSessionExpired(std::function<void()> callback) { *m_onSessionExpired = std::move(callback); }

QCoro::Task<ApiResponse> ApiClient::get(QString path, QueryParams query, RequestOptions options) {
    ApiRequest request{"GET", std::move(path), std::move(query), std::nullopt, options.headers, options};
    co_return co_await handleRequest(std::move(request));
}

QCoro::Task<ApiResponse> ApiClient::getAddress(QUrl address, RequestOptions options) {
    ApiRequest request{"GET", address.toString(QUrl::FullyEncoded), {}, std::nullopt, options.headers, options};
    // Marks the path as a whole address rather than one relative to the API's base.
    request.pathIsAddress = true;
    co_return co_await handleRequest(std::move(request));
}

QCoro::Task<ApiResponse> ApiClient::post(QString path, std::optional<QJsonValue> data, RequestOptions options) {
    ApiRequest request{"POST", std::move(path), {}, std::move(data), options.headers, options};
    co_return co_await handleRequest(std::move(request));
}

QCoro::Task<ApiResponse> ApiClient::put(QString path, QJsonValue data, QueryParams query, RequestOptions options) {
    ApiRequest request{"PUT", std::move(path), std::move(query), std::move(data), options.headers, options};
    co_return co_await handleRequest(std::move(request));
}

QCoro::Task<ApiResponse> ApiClient::del(QString path, QueryParams query, RequestOptions options) {
    ApiRequest request{"DELETE", std::move(path), std::move(query), std::nullopt, options.headers, options};
    co_return co_await handleRequest(std::move(request));
}

// The request lives in this coroutine's frame, so the pointer given to the authentication step
// stays valid across suspensions. The client itself must outlive every pending call, because its
// members are used after each one resumes.
QCoro::Task<ApiResponse> ApiClient::handleRequest(ApiRequest request) {
    IdempotencyInterceptor::onRequest(request);
    co_await m_auth->onRequest(&request);

    // C++ forbids co_await inside a catch handler, so the failure is copied out and handled after
    // the block.
    std::optional<HttpFailure> failure;
    try {
        co_return co_await m_main->send(request);
    } catch (const HttpFailure &f) {
        failure = f;
    }
    std::optional<HttpFailure> finalFailure;
    try {
        co_return co_await m_auth->onError(request, *failure);
    } catch (const HttpFailure &f) {
        finalFailure = f;
    }
    api_errors::throwMapped(*finalFailure);
}
