#pragma once
#include "core/auth/secure_store.h"

#include <QHash>
#include <QSet>

#include <chrono>
#include <functional>

// The desktop keyring through QtKeychain, with the insecure fallback off. When the keyring fails
// or gives no answer within the answer limit (a desktop without a Secret Service, a keyring that
// waits on a password prompt nobody sees, a keyring without a usable collection), the values live
// in memory for the running session only and are never written to a file. The switch happens
// once; it is logged and announced through the session-only callback. What the keyring held
// before the switch is still deleted there when it is removed.
class KeychainSecureStore final : public SecureStore {
public:
    enum class Operation { read, write, remove };
    struct Answer {
        enum class Outcome { ok, notFound, failed };
        Outcome outcome = Outcome::failed;
        // The value read, or the keyring's error text.
        QString text;
    };
    // Runs one operation against the keyring. The default one is QtKeychain's; tests give their own.
    using Backend = std::function<QCoro::Task<Answer>(Operation operation, QString key, QString value)>;

    // A keyring that asks for a password on an unseen screen never answers: wait this long at most.
    static constexpr std::chrono::milliseconds kAnswerLimit{30000};

    explicit KeychainSecureStore(QString service = QStringLiteral("lirvane"),
                                 std::chrono::milliseconds answerLimit = kAnswerLimit, Backend backend = {});

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // True once the store fell back to session memory.
    bool isSessionOnly() const { return m_sessionOnly; }
    // Called once, when the store falls back to session memory.
    void setOnSessionOnly(std::function<void()> callback) { m_onSessionOnly = std::move(callback); }

private:
    // Asks the keyring; a failure or a missing answer switches the store to session memory and
    // returns nothing.
    QCoro::Task<std::optional<Answer>> ask(Operation operation, QString key, QString value = {});
    void switchToSessionMemory(const QString &reason);

    QString m_service;
    std::chrono::milliseconds m_answerLimit;
    Backend m_backend;
    std::function<void()> m_onSessionOnly;
    bool m_sessionOnly = false;
    QHash<QString, QString> m_memory;
    // Keys the keyring held during this run (written or found there). After the switch to session
    // memory a removal still asks the keyring to delete them, so a sign-out leaves no token written
    // before the keyring failed; after one such removal fails, the keyring is not asked again.
    QSet<QString> m_inKeyring;
    bool m_keyringRemovalFailed = false;
};
