#pragma once
#include "core/api/api_request.h"
#include "core/api/api_response.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

// Options shared by every request of one HTTP client.
struct HttpClientOptions {
    // Prefix of every request path; empty when callers pass absolute addresses.
    QString baseUrl;
    std::chrono::milliseconds connectTimeout{15000};
    std::chrono::milliseconds receiveTimeout{15000};
    std::optional<std::chrono::milliseconds> sendTimeout;  // none unless set
    // The whole time one request may take, however steadily its answer trickles in; never below
    // the request's own receive limit.
    std::chrono::milliseconds totalTimeout{60000};
    int maxRedirects = 5;
    // Largest answer read; a bigger one is dropped unread with a clear error.
    qint64 maxResponseBytes = 64LL * 1024 * 1024;
    // The till's own id, sent with every request (sign-in included) when set.
    QByteArray tillId;
};

// A failure of the transport or an answer outside 200..299, before it is turned into the
// ApiException family. Interceptors look at it to decide whether to refresh and resend.
class HttpFailure : public std::runtime_error {
public:
    enum class Kind { ConnectTimeout, SendTimeout, ReceiveTimeout, BadResponse, ConnectionError, Cancelled, Unknown };

    HttpFailure(Kind kind, QString message, std::optional<ApiResponse> response = std::nullopt);

    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    const std::optional<ApiResponse> &response() const { return m_response; }
    std::optional<int> statusCode() const {
        return m_response ? std::optional<int>(m_response->statusCode) : std::nullopt;
    }
    bool isTimeout() const {
        return m_kind == Kind::ConnectTimeout || m_kind == Kind::SendTimeout || m_kind == Kind::ReceiveTimeout;
    }

private:
    Kind m_kind;
    QString m_message;
    std::optional<ApiResponse> m_response;
};

// A bare HTTP client: base options, no interceptors. Sends one request and returns the answer
// or throws HttpFailure. Plain http is accepted only for loopback hosts, redirects stay on the
// same origin and TLS errors are never ignored. Writes nothing to the log.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    const HttpClientOptions &options() const { return m_options; }

    QCoro::Task<ApiResponse> send(ApiRequest request);

    // The full address of a request: base + path + encoded query (or the request's own address).
    QUrl urlFor(const ApiRequest &request) const;
    // Whether the address has the base address's scheme, host and port: the only place the
    // client's requests (and their token) may go.
    bool isOnBaseOrigin(const QUrl &url) const;

private:
    HttpClientOptions m_options;
    std::unique_ptr<QNetworkAccessManager> m_network;
};
