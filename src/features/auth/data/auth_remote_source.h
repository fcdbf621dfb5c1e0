#pragma once
#include "core/api/request_context.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

class ApiClient;

// What sign-in and refresh give back.
struct LoginResponse {
    QString accessToken;                  // without "Bearer "; empty when a refresh carried none
    std::optional<QString> refreshToken;  // the "refreshtoken" header
    std::optional<QJsonObject> userData;  // the sign-in body's "result" object
};

// A sign-in answer in a shape the client cannot use. Its text form (what()) is what the sign-in
// screen shows: "FormatException: <message>".
class AuthFormatException : public std::runtime_error {
public:
    explicit AuthFormatException(const QString &message)
        : std::runtime_error(("FormatException: " + message).toStdString()) {}
};

// The account calls of the back office: sign-in, sign-out, token refresh, role and organisation.
class AuthRemoteSource {
public:
    explicit AuthRemoteSource(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}
    virtual ~AuthRemoteSource() = default;

    virtual QCoro::Task<LoginResponse> login(QString email, QString password);
    // Never fails.
    virtual QCoro::Task<> logout();
    virtual QCoro::Task<LoginResponse> refreshToken(QString refreshToken);
    // The caller's role object (possibly empty).
    virtual QCoro::Task<QJsonObject> fetchMyRole();
    virtual QCoro::Task<std::optional<QString>> fetchOrganizationDisplayName(QString organizationId);
    // Whether the server answers at all (any answer counts), within a few seconds. Never fails.
    virtual QCoro::Task<bool> serverAnswers();

protected:
    AuthRemoteSource() = default;  // for test doubles

private:
    std::shared_ptr<ApiClient> m_api;
};
