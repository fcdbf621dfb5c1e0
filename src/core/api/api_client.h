#pragma once
#include "core/api/api_request.h"
#include "core/api/api_response.h"
#include "core/api/http_client.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class TokenStorage;
class AuthInterceptor;

// Base options of the back-office client: the build's base address and the production limits.
HttpClientOptions defaultApiClientOptions();

// The one client of the back-office REST API. Every request goes through the idempotency step
// and the authentication step; every transport or HTTP failure reaches the caller as one member
// of the ApiException family. Other errors pass unchanged.
class ApiClient {
public:
    explicit ApiClient(std::shared_ptr<TokenStorage> tokenStorage,
                       HttpClientOptions options = defaultApiClientOptions());
    ~ApiClient();
    ApiClient(const ApiClient &) = delete;
    ApiClient &operator=(const ApiClient &) = delete;

    QCoro::Task<ApiResponse> get(QString path, QueryParams query = {}, RequestOptions options = {});
    QCoro::Task<ApiResponse> post(QString path, std::optional<QJsonValue> data = std::nullopt,
                                  RequestOptions options = {});
    QCoro::Task<ApiResponse> put(QString path, QJsonValue data, QueryParams query = {},
                                 RequestOptions options = {});
    QCoro::Task<ApiResponse> del(QString path, QueryParams query = {}, RequestOptions options = {});

    // A GET of an address on the server's own origin outside the API's prefix (a store photo the
    // server names by its address), with the token and its refresh like every request. Any other
    // address is refused before anything is sent, so the token never leaves for another host.
    QCoro::Task<ApiResponse> getAddress(QUrl address, RequestOptions options = {});
    bool isServerAddress(const QUrl &address) const { return m_main->isOnBaseOrigin(address); }

    // Called each time the authentication step reports an expired sign-in.
    void setOnSessionExpired(std::function<void()> callback);

    const HttpClientOptions &options() const { return m_main->options(); }
    std::shared_ptr<TokenStorage> tokenStorage() const { return m_tokenStorage; }

private:
    QCoro::Task<ApiResponse> handleRequest(ApiRequest request);

    std::shared_ptr<TokenStorage> m_tokenStorage;
    std::shared_ptr<HttpClient> m_bare;  // used only by the authentication step
    std::shared_ptr<HttpClient> m_main;
    std::shared_ptr<std::function<void()>> m_onSessionExpired;
    std::unique_ptr<AuthInterceptor> m_auth;
};
