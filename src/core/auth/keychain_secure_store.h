#pragma once
#include "core/auth/secure_store.h"

#include <QHash>

// The desktop keyring through QtKeychain, with the insecure fallback off. When no keyring
// answers at all (a desktop without a Secret Service) the values live in memory for the running
// session only and are never written to a file; where a keyring exists its failures reach the
// caller.
class KeychainSecureStore final : public SecureStore {
public:
    explicit KeychainSecureStore(QString service = QStringLiteral("lirvane"));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // True once the store fell back to session memory.
    bool isSessionOnly() const { return m_sessionOnly; }

private:
    void switchToSessionMemory();

    QString m_service;
    bool m_sessionOnly = false;
    QHash<QString, QString> m_memory;
};
