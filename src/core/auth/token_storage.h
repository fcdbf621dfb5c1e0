#pragma once
#include "core/auth/secure_store.h"

#include <QObject>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

// The two tokens and the cached user profile in the secure storage. Holds nothing in memory:
// every read goes to the store, and store failures reach the caller.
class TokenStorage : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kAccessTokenKey = "access_token";
    static constexpr const char *kRefreshTokenKey = "refresh_token";
    static constexpr const char *kUserProfileKey = "cached_user_profile_json";

    // A null store means the desktop keyring.
    explicit TokenStorage(std::shared_ptr<SecureStore> store = nullptr);

    // Writes the access token; writes the refresh token only when one is given (an empty text
    // that is given is written).
    QCoro::Task<> saveTokens(QString accessToken, std::optional<QString> refreshToken = std::nullopt);
    QCoro::Task<> saveAccessToken(QString accessToken);
    QCoro::Task<> saveRefreshToken(QString refreshToken);
    QCoro::Task<std::optional<QString>> getAccessToken();
    QCoro::Task<std::optional<QString>> getRefreshToken();
    QCoro::Task<bool> hasToken();
    // Deletes the access token, the refresh token and the cached profile, in this order.
    QCoro::Task<> clearTokens();
    QCoro::Task<> saveUserProfileJson(QString json);
    QCoro::Task<std::optional<QString>> getUserProfileJson();

    SecureStore &store() const { return *m_store; }

signals:
    // New tokens were saved (sign-in or refresh).
    void tokensSaved();

private:
    std::shared_ptr<SecureStore> m_store;
};
