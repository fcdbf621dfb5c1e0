#pragma once
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

// A failure of the platform's secure storage.
class SecureStoreException : public std::runtime_error {
public:
    explicit SecureStoreException(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// Key/value store for secrets (tokens, cached profile). Failures throw SecureStoreException.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};
