#pragma once
#include <QJsonValue>
#include <QString>

#include <exception>
#include <optional>

// The family of failures of the back-office client. Every member carries a Spanish message for
// the user, an optional HTTP status and, for a plain ApiException made from an HTTP failure, the
// response body.
class ApiException : public std::exception {
public:
    explicit ApiException(QString message, std::optional<int> statusCode = std::nullopt,
                          std::optional<QJsonValue> data = std::nullopt);

    const QString &message() const { return m_message; }
    std::optional<int> statusCode() const { return m_statusCode; }
    const std::optional<QJsonValue> &data() const { return m_data; }

    // "ApiException(<status or null>): <message>", the form logs use.
    QString toString() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    std::optional<int> m_statusCode;
    std::optional<QJsonValue> m_data;
    QByteArray m_what;
};

class UnauthorizedException : public ApiException {
public:
    explicit UnauthorizedException(QString message = QStringLiteral("No autorizado"))
        : ApiException(std::move(message), 401) {}
};

class ForbiddenException : public ApiException {
public:
    explicit ForbiddenException(QString message = QStringLiteral("Acceso denegado"))
        : ApiException(std::move(message), 403) {}
};

class NotFoundException : public ApiException {
public:
    explicit NotFoundException(QString message = QStringLiteral("No encontrado"))
        : ApiException(std::move(message), 404) {}
};

// Any status of 500 or above; always reported as 500.
class ServerException : public ApiException {
public:
    explicit ServerException(QString message = QStringLiteral("Error del servidor"))
        : ApiException(std::move(message), 500) {}
};

class TimeoutException : public ApiException {
public:
    explicit TimeoutException(QString message = QStringLiteral("Tiempo de espera agotado"))
        : ApiException(std::move(message)) {}
};

// No connection to the server. The device's own network may well be up (the server stopped, a
// refused port), so the default text names the server; "no internet" is the connectivity
// source's to say.
class NetworkException : public ApiException {
public:
    explicit NetworkException(QString message = QStringLiteral("No se pudo conectar con el servidor"))
        : ApiException(std::move(message)) {}
};
