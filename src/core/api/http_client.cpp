/*
 * Sends one ApiRequest over Qt's network stack and ends in either an ApiResponse or a thrown
 * HttpFailure. send() builds the address and refuses it before any traffic if it is malformed or
 * would go unencrypted to another machine, then starts the reply and suspends until it finishes.
 * Meanwhile timers and reply signals share a small Watch record: a limit that is hit notes its
 * reason there and aborts the reply, so that record must be read before Qt's own error. The
 * remaining checks go from transport error to cut-off body, JSON decoding and HTTP status.
 */
#include "core/api/http_client.h"

#include "core/api/till_identity.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>

#include <algorithm>

namespace {

bool isLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isJsonContentType(const QByteArray &contentType) {
    // Parameters are cut off first: "Application/JSON; charset=utf-8" becomes "application/json",
    // and "application/problem+json" passes by its suffix.
    const QByteArray mime = contentType.split(';').value(0).trimmed().toLower();
    return mime == "application/json" || mime.endsWith("+json") || mime == "text/json";
}

QByteArray encodeJson(const QJsonValue &value) {
    if (value.isObject()) return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray()) return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A scalar: write it as the single element of an array and drop the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // For 12 the array text is [12], four bytes; taking two from position 1 leaves 12.
    return wrapped.mid(1, wrapped.size() - 2);
}

QString queryText(const QVariant &value) {
    if (value.typeId() == QMetaType::Bool) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

// Network-layer and proxy failures: the answer, if any, cannot be trusted.
bool isTransportError(QNetworkReply::NetworkError error) {
    // Qt numbers network errors below 100 and proxy errors below 200. Content and protocol errors
    // come after, so an HTTP 404 (ContentNotFoundError, 203) is not counted here and keeps its
    // answer.
    return error != QNetworkReply::NoError && static_cast<int>(error) < 200;
}

HttpFailure::Kind kindOf(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
        return HttpFailure::Kind::ConnectionError;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return HttpFailure::Kind::ReceiveTimeout;
    // send() reports its own time-outs and size aborts before it gets here, so this is an abort
    // from elsewhere, such as the caller's cancellation.
    case QNetworkReply::OperationCanceledError:
        return HttpFailure::Kind::Cancelled;
    // Refused certificates and redirect errors land here, as do errors of 200 and above that came
    // without an HTTP status.
    default:
        return HttpFailure::Kind::Unknown;
    }
}

// Some servers start a JSON answer with a UTF-8 byte-order mark; the parser refuses it.
QByteArray withoutByteOrderMark(const QByteArray &bytes) {
    static const QByteArray bom("\xEF\xBB\xBF");
    return bytes.startsWith(bom) ? bytes.mid(bom.size()) : bytes;
}

// Deletion waits for the event loop because the coroutine may resume from inside the reply's own
// finished signal, where deleting at once would destroy an object that is still emitting.
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const {
        if (reply) reply->deleteLater();
    }
};

}  // namespace

// The base class is initialised first, so the message is still whole when it is converted for
// what(); only then is it moved into m_message.
HttpFailure::HttpFailure(Kind kind, QString message, std::optional<ApiResponse> response)
    : std::runtime_error(message.toStdString()), m_kind(kind), m_message(std::move(message)),
      m_response(std::move(response)) {}

HttpClient::HttpClient(HttpClientOptions options)
    : m_options(std::move(options)), m_network(std::make_unique<QNetworkAccessManager>()) {
    // Replies belong to the unique_ptr in send(), which still reads them after they finish, so Qt
    // must not delete them on its own.
    m_network->setAutoDeleteReplies(false);
    m_network->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

HttpClient::~HttpClient() = default;

QUrl HttpClient::urlFor(const ApiRequest &request) const {
    QByteArray text = (request.pathIsAddress ? request.path : m_options.baseUrl + request.path).toUtf8();
    QByteArrayList pairs;
    for (const auto &[key, value] : request.query) {
        const QByteArray encodedKey = QUrl::toPercentEncoding(key);
        // A list of 1 and 2 under the key "id" becomes id=1&id=2. An empty list adds no pair, so
        // the key is absent from the query.
        if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
            for (const QVariant &element : value.toList()) {
                pairs << encodedKey + "=" + QUrl::toPercentEncoding(queryText(element));
            }
        } else {
            pairs << encodedKey + "=" + QUrl::toPercentEncoding(queryText(value));
        }
    }
    if (!pairs.isEmpty()) text += "?" + pairs.join('&');
    // Keys and values are already percent-encoded. Strict parsing makes a space or a bare % in the
    // path yield an invalid address, which send() rejects, where tolerant parsing would quietly
    // repair it.
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

bool HttpClient::isOnBaseOrigin(const QUrl &url) const {
    const QUrl base = QUrl(m_options.baseUrl);
    const QString scheme = url.scheme().toLower();
    // One default serves both sides because the schemes must be equal too: an https address
    // without a port and one that spells out 443 both compare as 443.
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return url.isValid() && base.isValid() && !url.host().isEmpty() && scheme == base.scheme().toLower() &&
           url.host().compare(base.host(), Qt::CaseInsensitive) == 0 &&
           url.port(defaultPort) == base.port(defaultPort) && url.userInfo().isEmpty();
}

QCoro::Task<ApiResponse> HttpClient::send(ApiRequest request) {
    const QUrl url = urlFor(request);
    // A whole address must share the base address's origin, otherwise the headers added below,
    // Authorization among them, would go to another host.
    if (!url.isValid() || url.host().isEmpty() || (request.pathIsAddress && !isOnBaseOrigin(url))) {
        throw HttpFailure(HttpFailure::Kind::Unknown, QStringLiteral("Dirección del servidor no válida"));
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && isLoopbackHost(url.host()))) {
        throw HttpFailure(HttpFailure::Kind::Unknown,
                          QStringLiteral("Conexión no segura rechazada: el servidor debe usar HTTPS"));
    }

    QNetworkRequest networkRequest(url);
    // Redirects are followed only to the same scheme, host and port, so the address checks above
    // still hold for the final hop.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    networkRequest.setMaximumRedirectsAllowed(m_options.maxRedirects);
    networkRequest.setRawHeader("accept", "application/json");
    QByteArray body;
    if (request.body) {
        body = encodeJson(*request.body);
        networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    }
    if (!m_options.tillId.isEmpty()) networkRequest.setRawHeader(kTillIdHeader, m_options.tillId);
    // Set last because setRawHeader replaces: a caller's header wins over a default of the same
    // name, such as accept.
    for (const auto &[name, value] : request.headers) networkRequest.setRawHeader(name, value);

    const QByteArray method = request.method.toUpper();
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply;
    if (method == "GET") {
        reply.reset(m_network->get(networkRequest));
    } else if (method == "POST") {
        reply.reset(m_network->post(networkRequest, body));
    } else if (method == "PUT") {
        reply.reset(m_network->put(networkRequest, body));
    } else if (method == "DELETE" && body.isEmpty()) {
        // deleteResource takes no body, so a DELETE that has one goes to the custom request below,
        // as PATCH does.
        reply.reset(m_network->deleteResource(networkRequest));
    } else {
        reply.reset(m_network->sendCustomRequest(networkRequest, method, body));
    }
    if (request.options.context.cancellation) request.options.context.cancellation->registerReply(reply.get());

    // Time limits by phase: connecting (until the request goes out), sending the body, then
    // receiving, where the limit is the longest silence between two pieces of the answer.
    const auto connectLimit = request.options.connectTimeout.value_or(m_options.connectTimeout);
    const auto sendLimit = request.options.sendTimeout ? request.options.sendTimeout : m_options.sendTimeout;
    const auto receiveLimit = request.options.receiveTimeout.value_or(m_options.receiveTimeout);
    // Each piece of an answer restarts the receive limit, so a server sending a byte now and then
    // would hold the request for ever without a limit on the whole.
    const auto totalLimit = request.options.totalTimeout.value_or(std::max(m_options.totalTimeout, receiveLimit));

    enum class Phase { Connecting, Sending, Receiving };
    struct Watch {
        Phase phase = Phase::Connecting;
        std::optional<HttpFailure::Kind> timedOut;
        bool tooLarge = false;
        QTimer timer;
        QTimer total;
    };
    // The handlers share this record with the coroutine. They write their reason before calling
    // abort(), which can emit finished and resume the coroutine at once.
    auto watch = std::make_shared<Watch>();
    watch->timer.setSingleShot(true);
    QNetworkReply *raw = reply.get();
    // Both timers use this handler, so the total limit is reported under the phase it interrupts:
    // during a slow download it counts as ReceiveTimeout.
    const auto expire = [watch, raw] {
        if (raw->isFinished()) return;
        watch->timedOut = watch->phase == Phase::Connecting ? HttpFailure::Kind::ConnectTimeout
                          : watch->phase == Phase::Sending  ? HttpFailure::Kind::SendTimeout
                                                            : HttpFailure::Kind::ReceiveTimeout;
        raw->abort();
    };
    QObject::connect(&watch->timer, &QTimer::timeout, raw, expire);
    QObject::connect(&watch->total, &QTimer::timeout, raw, expire);
    auto enterReceiving = [watch, receiveLimit] {
        watch->phase = Phase::Receiving;
        watch->timer.start(receiveLimit);
    };
    QObject::connect(raw, &QNetworkReply::uploadProgress, raw, [watch, sendLimit](qint64 sent, qint64) {
        // Only the first report with bytes sent moves the phase on, so the send limit covers the
        // whole upload, not the gap between two pieces.
        if (watch->phase != Phase::Connecting || sent <= 0) return;
        watch->phase = Phase::Sending;
        // Without a send limit the connect timer must stop, or it would cut a long upload; the
        // total limit still applies.
        if (sendLimit) watch->timer.start(*sendLimit);
        else watch->timer.stop();
    });
    QObject::connect(raw, &QNetworkReply::requestSent, raw, [watch, enterReceiving] {
        // Once receiving has begun, a further requestSent (a redirect sends again) does not
        // restart the limit.
        if (watch->phase != Phase::Receiving) enterReceiving();
    });
    // These two also move the phase on if no earlier signal did. With a 10 s limit, pieces at 9 s
    // and 18 s extend the wait to 28 s, unless the total limit ends it.
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, enterReceiving);
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, enterReceiving);
    const qint64 maxBytes = request.options.maxResponseBytes.value_or(m_options.maxResponseBytes);
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [watch, raw, maxBytes](qint64 received, qint64 total) {
        // The total is the declared length, or -1 when unknown. A declared excess stops at the
        // first report, an undeclared one when the received count passes the limit; exactly
        // maxBytes is accepted.
        if (watch->tooLarge || (received <= maxBytes && total <= maxBytes)) return;
        watch->tooLarge = true;
        raw->abort();
    });
    watch->total.setSingleShot(true);
    watch->timer.start(connectLimit);
    watch->total.start(totalLimit);

    // A reply that has already finished will not emit finished again, and waiting for it would
    // suspend the coroutine for good.
    if (!raw->isFinished()) co_await qCoro(raw, &QNetworkReply::finished);
    watch->timer.stop();
    watch->total.stop();

    // Read before raw->error(), where abort() leaves OperationCanceledError: a time-out would
    // otherwise pass for a cancellation.
    if (watch->timedOut) throw HttpFailure(*watch->timedOut, QStringLiteral("Tiempo de espera agotado"));
    // The second test catches a reply that finished without a progress report showing the excess,
    // before readAll() copies it.
    if (watch->tooLarge || raw->bytesAvailable() > maxBytes) {
        const QString limit = maxBytes >= 1024 * 1024 ? QStringLiteral("%1 MiB").arg(maxBytes / (1024 * 1024))
                                                      : QStringLiteral("%1 bytes").arg(maxBytes);
        throw HttpFailure(HttpFailure::Kind::Unknown,
                          QStringLiteral("La respuesta del servidor es demasiado grande (más de %1).").arg(limit));
    }

    const QNetworkReply::NetworkError error = raw->error();
    const QVariant statusAttribute = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A 4xx or 5xx with a status passes this test, since it is a real answer; it is thrown as
    // BadResponse at the end.
    if (isTransportError(error) || !statusAttribute.isValid()) {
        if (error == QNetworkReply::NoError) {
            throw HttpFailure(HttpFailure::Kind::Unknown, QStringLiteral("Respuesta del servidor sin estado HTTP"));
        }
        const auto kind = kindOf(error);
        // Qt's own texts are English; the user sees the Spanish message of the kind instead,
        // except for failures without a better class (a refused certificate, for example).
        throw HttpFailure(kind, kind == HttpFailure::Kind::Cancelled ? QString() : raw->errorString());
    }

    ApiResponse response;
    response.statusCode = statusAttribute.toInt();
    response.headers = raw->rawHeaderPairs();
    response.bytes = raw->readAll();
    // A connection that closes part-way through a body of declared length can come out of Qt as a
    // finished reply with what arrived so far: that is a lost answer, never an empty or cut one.
    const QVariant declared = raw->header(QNetworkRequest::ContentLengthHeader);
    const QByteArray encoding = raw->rawHeader("Content-Encoding").trimmed().toLower();
    // These statuses carry no body, yet a 304 may declare the length of the resource it leaves
    // out, which the next check would take for a cut answer.
    const bool bodyless = response.statusCode == 204 || response.statusCode == 304;
    // Compressed bodies are exempt because Qt hands over decompressed bytes while the header
    // counts compressed ones. With 500 declared and 320 read, the failure carries no response, so
    // callers see it as unanswered.
    if (declared.isValid() && !bodyless && (encoding.isEmpty() || encoding == "identity") &&
        response.bytes.size() < declared.toLongLong()) {
        throw HttpFailure(HttpFailure::Kind::ConnectionError,
                          QStringLiteral("La conexión se cerró antes de recibir la respuesta completa"));
    }
    const bool success = response.statusCode >= 200 && response.statusCode <= 299;
    // When the caller asked for bytes, data stays Undefined even for an error status, and the body
    // is found in bytes alone.
    if (!request.options.responseAsBytes && !response.bytes.isEmpty()) {
        const QByteArray contentType = raw->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        bool decoded = false;
        if (isJsonContentType(contentType)) {
            QJsonParseError parseError{};
            // Wrapping lets scalars ("text", 12, true) parse as well as objects and arrays.
            const QJsonDocument doc = QJsonDocument::fromJson("[" + withoutByteOrderMark(response.bytes) + "]", &parseError);
            // The size test rejects what only the wrapping made valid: a body of 1,2 would give
            // two elements, and one of blanks none.
            if (parseError.error == QJsonParseError::NoError && doc.isArray() && doc.array().size() == 1) {
                response.data = doc.array().at(0);
                decoded = true;
            } else if (success) {
                // Bad JSON is fatal only for a 2xx; with an error status the body is kept as text,
                // so the status still reaches the caller.
                throw HttpFailure(HttpFailure::Kind::Unknown,
                                  QStringLiteral("Respuesta del servidor no válida (JSON mal formado)"));
            }
        }
        if (!decoded) response.data = QString::fromUtf8(response.bytes);
    }
    if (!success) {
        // Thrown after decoding so that the failure carries the server's message in data. Moving
        // the response leaves its integer status intact, so the order in which the arguments are
        // evaluated does not matter.
        throw HttpFailure(HttpFailure::Kind::BadResponse,
                          QStringLiteral("Error HTTP %1").arg(response.statusCode), std::move(response));
    }
    co_return response;
}
