#pragma once
#include "core/api/api_request.h"
#include "core/api/api_response.h"
#include "core/api/http_client.h"
#include "core/async/async_serial_queue.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

class TokenStorage;

// Puts the stored access token on every request and, when the server rejects a request for lack
// of authorisation, refreshes the tokens once and sends the request again. Its request step
// handles one item at a time; its error step shares the token storage's one-refresh-at-a-time
// queue, and requests rejected for the same token share one refresh. A rejection that arrives after the session changed (sign-out, another sign-in) is never
// refreshed or re-sent: the caller gets it as it is.
class AuthInterceptor {
public:
    AuthInterceptor(std::shared_ptr<TokenStorage> tokenStorage, std::shared_ptr<HttpClient> bareClient,
                    std::function<void()> onExpired);
    ~AuthInterceptor();

    // Sets "Authorization: Bearer <token>" when a non-empty token is stored. A secure-storage
    // failure ends the request with an ApiException.
    QCoro::Task<> onRequest(ApiRequest *request);

    // Either resolves the failed call with the answer of a resent request, or throws the
    // HttpFailure the caller should see.
    QCoro::Task<ApiResponse> onError(ApiRequest request, HttpFailure failure);

    bool expiryReported() const { return m_expiryReported; }

private:
    QCoro::Task<ApiResponse> handleError(ApiRequest request, HttpFailure failure);
    // Sends the rejected request again with a fresh access token; a 401 then ends the session.
    QCoro::Task<ApiResponse> resend(ApiRequest request, QString access, HttpFailure failure);
    QCoro::Task<> endSession();
    bool sessionChanged(const ApiRequest &request) const;
    void reportExpiry();

    std::shared_ptr<TokenStorage> m_tokens;
    std::shared_ptr<HttpClient> m_bare;
    std::function<void()> m_onExpired;
    bool m_expiryReported = false;
    AsyncSerialQueue m_requestQueue;
    QMetaObject::Connection m_tokensSavedConnection;
};
