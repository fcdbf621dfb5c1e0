#include "core/auth/token_storage.h"

#include "core/auth/keychain_secure_store.h"

TokenStorage::TokenStorage(std::shared_ptr<SecureStore> store)
    : m_store(store ? std::move(store) : std::make_shared<KeychainSecureStore>()) {}

QCoro::Task<> TokenStorage::startSession(QString accessToken, std::optional<QString> refreshToken) {
    ++m_sessionGeneration;
    co_await saveTokens(std::move(accessToken), std::move(refreshToken));
}

QCoro::Task<> TokenStorage::saveTokens(QString accessToken, std::optional<QString> refreshToken) {
    co_await m_store->write(QString::fromLatin1(kAccessTokenKey), accessToken);
    if (refreshToken) co_await m_store->write(QString::fromLatin1(kRefreshTokenKey), *refreshToken);
    emit tokensSaved();
}

QCoro::Task<> TokenStorage::saveAccessToken(QString accessToken) {
    co_await m_store->write(QString::fromLatin1(kAccessTokenKey), accessToken);
    emit tokensSaved();
}

QCoro::Task<> TokenStorage::saveRefreshToken(QString refreshToken) {
    co_await m_store->write(QString::fromLatin1(kRefreshTokenKey), refreshToken);
}

QCoro::Task<std::optional<QString>> TokenStorage::getAccessToken() {
    co_return co_await m_store->read(QString::fromLatin1(kAccessTokenKey));
}

QCoro::Task<std::optional<QString>> TokenStorage::getRefreshToken() {
    co_return co_await m_store->read(QString::fromLatin1(kRefreshTokenKey));
}

QCoro::Task<bool> TokenStorage::hasToken() {
    const auto token = co_await getAccessToken();
    co_return token && !token->isEmpty();
}

QCoro::Task<> TokenStorage::clearTokens() {
    ++m_sessionGeneration;
    co_await m_store->remove(QString::fromLatin1(kAccessTokenKey));
    co_await m_store->remove(QString::fromLatin1(kRefreshTokenKey));
    co_await m_store->remove(QString::fromLatin1(kUserProfileKey));
}

QCoro::Task<> TokenStorage::saveUserProfileJson(QString json) {
    co_await m_store->write(QString::fromLatin1(kUserProfileKey), json);
}

QCoro::Task<std::optional<QString>> TokenStorage::getUserProfileJson() {
    co_return co_await m_store->read(QString::fromLatin1(kUserProfileKey));
}
