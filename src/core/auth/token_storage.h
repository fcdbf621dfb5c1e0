#pragma once
#include "core/async/async_serial_queue.h"
#include "core/auth/secure_store.h"

#include <QObject>
#include <QCoro/QCoroTask>

#include <functional>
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

    // Which signed-in session the stored tokens belong to. Sign-in (startSession) and sign-out
    // (clearTokens) change it; a refresh (saveTokens) keeps it. A request remembers it, so an
    // answer that arrives after the session changed never uses the next session's tokens.
    quint64 sessionGeneration() const { return m_sessionGeneration; }
    // One token refresh at a time, shared by everything that refreshes (the request step and the
    // session restore): with rotating refresh tokens, an older answer saved last would lose the
    // session.
    AsyncSerialQueue &refreshQueue() { return m_refreshQueue; }

    // A new sign-in: a new session generation, then the tokens are written as by saveTokens.
    QCoro::Task<> startSession(QString accessToken, std::optional<QString> refreshToken);
    // Writes the access token; writes the refresh token only when one is given (an empty text
    // that is given is written). Bound to the session current at the call: once a sign-out or
    // another sign-in has started, nothing more of it is written (and tokensSaved is not emitted).
    QCoro::Task<> saveTokens(QString accessToken, std::optional<QString> refreshToken = std::nullopt);
    QCoro::Task<> saveAccessToken(QString accessToken);
    QCoro::Task<> saveRefreshToken(QString refreshToken);
    QCoro::Task<std::optional<QString>> getAccessToken();
    QCoro::Task<std::optional<QString>> getRefreshToken();
    QCoro::Task<bool> hasToken();
    // Ends the session (a new session generation), then deletes the access token, the refresh
    // token and the cached profile, in this order.
    QCoro::Task<> clearTokens();
    QCoro::Task<> saveUserProfileJson(QString json);
    QCoro::Task<std::optional<QString>> getUserProfileJson();

    SecureStore &store() const { return *m_store; }

signals:
    // New tokens were saved (sign-in or refresh).
    void tokensSaved();

private:
    // Runs `job` after every write and removal asked before it, unless the session ended first.
    QCoro::Task<bool> writeInSession(quint64 session, std::function<QCoro::Task<>()> job);

    std::shared_ptr<SecureStore> m_store;
    quint64 m_sessionGeneration = 1;
    AsyncSerialQueue m_refreshQueue;
    // Every write and removal in the order asked: the keyring may finish jobs out of order, and a
    // refresh's write must never land after the sign-out's removal.
    AsyncSerialQueue m_writeQueue;
};
