#include "features/auth/data/auth_repository.h"

#include <stdexcept>

AuthRepository::AuthRepository(std::shared_ptr<AuthRemoteSource> remote, std::shared_ptr<TokenStorage> tokens,
                               std::shared_ptr<SettingsCacheDao> settingsCache,
                               std::shared_ptr<AppDatabase> database, std::shared_ptr<SyncQueueDao> syncQueue)
    : m_remote(std::move(remote)),
      m_tokens(std::move(tokens)),
      m_settingsCache(std::move(settingsCache)),
      m_database(std::move(database)),
      m_syncQueue(std::move(syncQueue)) {}

// TODO: sign-in, restore, token refresh and sign-out against the server and the secure store
// come with the sign-in work; until then nobody is signed in and signing in is refused.
QCoro::Task<User> AuthRepository::login(QString email, QString password) {
    Q_UNUSED(email);
    Q_UNUSED(password);
    throw std::runtime_error("El inicio de sesión todavía no está disponible.");
    co_return User{};
}

QCoro::Task<std::optional<User>> AuthRepository::tryRestoreSession() { co_return std::nullopt; }

QCoro::Task<bool> AuthRepository::ensureFreshAccessToken() { co_return false; }

QCoro::Task<User> AuthRepository::refreshOrganizationMetadata(User user) { co_return user; }

QCoro::Task<> AuthRepository::logout() {
    m_currentUser.reset();
    co_return;
}

QCoro::Task<> AuthRepository::clearLocalSession(bool wipeIfClean) {
    Q_UNUSED(wipeIfClean);
    m_currentUser.reset();
    co_return;
}
