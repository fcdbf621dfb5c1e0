/*
 * Turns the account endpoints into plain values for AuthRepository. Tokens are read from the
 * response headers, at sign-in and at refresh alike, while the profile and the role come from the
 * body, normally under "result". login() and fetchMyRole() answer a "result" of the wrong type
 * with AuthFormatException, whereas logout() and serverAnswers() let no failure out. Tokens are
 * not saved here: the caller does that, and the role and organisation calls come after it because
 * they need the saved tokens.
 */
#include "features/auth/data/auth_remote_source.h"

#include "core/api/api_client.h"
#include "core/api/transport_failure.h"
#include "core/api/unwrap.h"
#include "core/utils/business_day.h"
#include "core/utils/log.h"
#include "features/auth/domain/user.h"

#include <QJsonArray>

namespace {

// Names the JSON type of a value, so logs and error texts can describe an answer without quoting
// its content.
QString kindOf(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("bool");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Array:
        return QStringLiteral("array");
    case QJsonValue::Object:
        return QStringLiteral("object");
    // A key that is absent reads as Undefined and ends as "none", which keeps it apart from an
    // explicit null.
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("none");
}

// Lists names only: the values include the tokens, and this text goes into the log and into an
// exception message.
QString headerNames(const ApiResponse &response) {
    QStringList names;
    for (const auto &header : response.headers) names << QString::fromLatin1(header.first);
    return "[" + names.join(QStringLiteral(", ")) + "]";
}

// The access token of an answer: the "authorization" header without its "Bearer " prefix.
QString accessTokenOf(const ApiResponse &response) {
    // An absent header becomes an empty string, the same result as a header without a token, so
    // callers have one case to test.
    QString access = response.header("authorization").value_or(QString()).trimmed();
    // A bare "Bearer" (trailing space trimmed on the way) carries no token at all.
    if (access == QLatin1String("Bearer")) return {};
    // "Bearer abc" loses its first 7 characters and gives "abc"; a value without the prefix is
    // returned whole.
    if (access.startsWith(QLatin1String("Bearer "))) access = access.mid(7).trimmed();
    return access;
}

}  // namespace

// The arguments are taken by value because a coroutine keeps them in its own frame across the
// wait; a reference could outlive what it refers to.
QCoro::Task<LoginResponse> AuthRemoteSource::login(QString email, QString password) {
    LOG_DEBUG("Auth.login") << "request email=" << email.trimmed();
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    const QString path = QStringLiteral("/account/login");
    const ApiResponse response = co_await m_api->post(path, body);

    LOG_DEBUG("Auth.login") << "response status=" << response.statusCode;
    LOG_DEBUG("Auth.login") << "response headers keys=" << headerNames(response);
    // This block changes nothing: it logs the shape of the body, as key names and types, to
    // explain a sign-in that fails further down.
    if (response.data.isObject()) {
        const QJsonObject object = response.data.toObject();
        LOG_DEBUG("Auth.login") << "body keys=" << object.keys().join(QStringLiteral(", "));
        const QJsonValue result = object.value(QLatin1String("result"));
        if (result.isObject()) {
            LOG_DEBUG("Auth.login") << "body.result keys=" << result.toObject().keys().join(QStringLiteral(", "));
        } else {
            LOG_DEBUG("Auth.login") << "body.result type=" << kindOf(result);
        }
    } else {
        LOG_DEBUG("Auth.login") << "body type=" << kindOf(response.data);
    }

    const QString access = accessTokenOf(response);
    // The raw header is looked up again because accessTokenOf() returns empty both for an absent
    // header and for a bare "Bearer". The second logs "true" here and still ends in the exception
    // below.
    const auto rawAuthorization = response.header("authorization");
    LOG_DEBUG("Auth.login") << "authorization header present="
                            << (rawAuthorization && !rawAuthorization->trimmed().isEmpty() ? "true" : "false");
    // Checked before the body is used: without an access token the sign-in fails whatever the
    // profile says.
    if (access.isEmpty()) {
        LOG_DEBUG("Auth.login") << "ERROR missing access token in headers";
        throw AuthFormatException("No se recibió token en los headers. Headers: " + headerNames(response));
    }
    // Optional, unlike the access token: a sign-in without this header still succeeds and hands on
    // an empty value.
    const std::optional<QString> refresh = response.header("refreshtoken");
    LOG_DEBUG("Auth.login") << "refresh header present=" << (refresh && !refresh->trimmed().isEmpty() ? "true" : "false");

    // Stays empty when the body is no object or its "result" is absent or null;
    // AuthRepository::login() then reads the user from the access token. A "result" of another
    // type, such as a string, is an error instead.
    std::optional<QJsonObject> userData;
    if (response.data.isObject()) {
        const QJsonValue result = response.data.toObject().value(QLatin1String("result"));
        if (result.isObject()) {
            userData = result.toObject();
        } else if (!result.isNull() && !result.isUndefined()) {
            throw AuthFormatException(QStringLiteral("La respuesta de inicio de sesión trae \"result\" de tipo ") +
                                      kindOf(result) + QStringLiteral(" en vez de un objeto"));
        }
    }
    // The back office may name the offset its business days run on: the till's days follow it.
    if (userData) businessday::learnFrom(*userData);
    LOG_DEBUG("Auth.login") << "userData present=" << (userData ? "true" : "false")
                            << " userDataKeys=" << (userData ? userData->keys().join(QStringLiteral(", ")) : QStringLiteral("null"));
    co_return LoginResponse{access, refresh, userData};
}

QCoro::Task<bool> AuthRemoteSource::serverAnswers() {
    // A short wait: the answer only decides what a question on screen says.
    RequestOptions options;
    options.connectTimeout = std::chrono::seconds(3);
    options.receiveTimeout = std::chrono::seconds(3);
    // Kept as a pointer because isTransportFailure() judges it after the handler. Still null after
    // the call means the request succeeded.
    std::exception_ptr failure;
    try {
        co_await m_api->get(QStringLiteral("/app/version"), {}, std::move(options));
    } catch (...) {
        failure = std::current_exception();
    }
    // An answer of any kind (a refusal, an error page) is the server answering.
    co_return !failure || !isTransportFailure(failure);
}

QCoro::Task<> AuthRemoteSource::logout() {
    // AuthRepository::logout() awaits this call before it clears the local session, so an
    // exception let out here would leave the user signed in on the device.
    try {
        const QString path = QStringLiteral("/account/logout");
        co_await m_api->post(path);
    } catch (...) {
        // Sign-out on the server is a courtesy; the local sign-out goes on regardless.
    }
}

QCoro::Task<LoginResponse> AuthRemoteSource::refreshToken(QString refreshToken) {
    const QString path = QStringLiteral("/account/refresh");
    const QJsonObject body{{QStringLiteral("refreshToken"), refreshToken}};
    const ApiResponse response = co_await m_api->post(path, body);
    // An answer without an access token is no error here, unlike in login(): the field comes back
    // empty and the callers test for it. When the "refreshtoken" header is absent they go on with
    // the refresh token they already had.
    co_return LoginResponse{accessTokenOf(response), response.header("refreshtoken"), std::nullopt};
}

QCoro::Task<QJsonObject> AuthRemoteSource::fetchMyRole() {
    const QString path = QStringLiteral("/role/my-role");
    const ApiResponse response = co_await m_api->get(path);
    if (!response.data.isObject()) co_return QJsonObject();
    const QJsonObject body = response.data.toObject();
    // The role may come wrapped or bare: {"result": {"name": "x"}} gives the inner object,
    // {"name": "x"} is returned as it is.
    if (!body.contains(QLatin1String("result"))) co_return body;
    const QJsonValue result = body.value(QLatin1String("result"));
    // An explicit null also ends here, since the key is present but holds no object.
    // AuthRepository::enrichWithRole() catches this and keeps the user as it was.
    if (!result.isObject()) throw AuthFormatException(QStringLiteral("La respuesta del rol no es un objeto"));
    co_return result.toObject();
}

QCoro::Task<std::optional<QString>> AuthRemoteSource::fetchOrganizationDisplayName(QString organizationId) {
    const QString id = organizationId.trimmed();
    // A blank id has nothing to look up, so no request is sent.
    if (id.isEmpty()) co_return std::nullopt;
    const QString path = QStringLiteral("/organization/id");
    // The same id is sent under both parameter names.
    const QueryParams query{{QStringLiteral("id"), id}, {QStringLiteral("organizationId"), id}};
    const ApiResponse response = co_await m_api->get(path, query);
    const QJsonValue payload = unwrapFully(response.data);
    // No object means no name rather than an error; AuthRepository::resolveOrganizationName() then
    // leaves the user's organisation name unchanged.
    if (!payload.isObject()) co_return std::nullopt;
    co_return User::readOrganizationNameFromOrganizationEntity(payload.toObject());
}
