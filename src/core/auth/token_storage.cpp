/*
 * Stores the session's tokens and the cached profile, and keeps changes to them in order. Each
 * write or removal is wrapped in a job and sent through writeInSession to one serial queue, along
 * with the session number it belongs to. startSession and clearTokens raise that number before
 * queueing, so jobs still waiting from an earlier session are skipped when their turn comes. Reads
 * go straight to the store and do not wait for queued writes.
 */
#include "core/auth/token_storage.h"

#include "core/auth/keychain_secure_store.h"

TokenStorage::TokenStorage(std::shared_ptr<SecureStore> store)
    : m_store(store ? std::move(store) : std::make_shared<KeychainSecureStore>()) {}

QCoro::Task<> TokenStorage::startSession(QString accessToken, std::optional<QString> refreshToken) {
    // Raised before saveTokens reads it, so the new tokens are bound to the new session and not to
    // the previous one.
    ++m_sessionGeneration;
    co_await saveTokens(std::move(accessToken), std::move(refreshToken));
}

QCoro::Task<bool> TokenStorage::writeInSession(quint64 session, std::function<QCoro::Task<>()> job) {
    // The queue's coroutine holds this function object until the job ends, which keeps the
    // captured job and its token texts alive across the awaits.
    std::function<QCoro::Task<bool>()> guarded = [this, session, job]() -> QCoro::Task<bool> {
        // Compared when the turn comes, not when the job is queued: a write asked in session 1
        // that waits while clearTokens moves to 2 finds 2 != 1 and returns false without touching
        // the store.
        if (m_sessionGeneration != session) co_return false;
        QCoro::Task<> running = job();
        co_await std::move(running);
        co_return true;
    };
    // Named locals around the awaits: GCC 12 mishandles temporaries inside an awaited expression.
    QCoro::Task<bool> queued = m_writeQueue.run<bool>(std::move(guarded));
    const bool ran = co_await std::move(queued);
    co_return ran;
}

QCoro::Task<> TokenStorage::saveTokens(QString accessToken, std::optional<QString> refreshToken) {
    const quint64 session = m_sessionGeneration;
    std::function<QCoro::Task<>()> job = [this, session, accessToken, refreshToken]() -> QCoro::Task<> {
        co_await m_store->write(QString::fromLatin1(kAccessTokenKey), accessToken);
        // A sign-out that started during the first write removes both; the refresh token stays out.
        if (refreshToken && m_sessionGeneration == session)
            co_await m_store->write(QString::fromLatin1(kRefreshTokenKey), *refreshToken);
    };
    QCoro::Task<bool> write = writeInSession(session, std::move(job));
    const bool saved = co_await std::move(write);
    // A job that ran to its end may still have seen the session change during its writes, so the
    // number is compared again before listeners are told.
    if (saved && m_sessionGeneration == session) emit tokensSaved();
}

QCoro::Task<> TokenStorage::saveAccessToken(QString accessToken) {
    std::function<QCoro::Task<>()> job = [this, accessToken]() -> QCoro::Task<> {
        co_await m_store->write(QString::fromLatin1(kAccessTokenKey), accessToken);
    };
    QCoro::Task<bool> write = writeInSession(m_sessionGeneration, std::move(job));
    const bool saved = co_await std::move(write);
    if (saved) emit tokensSaved();
}

QCoro::Task<> TokenStorage::saveRefreshToken(QString refreshToken) {
    std::function<QCoro::Task<>()> job = [this, refreshToken]() -> QCoro::Task<> {
        co_await m_store->write(QString::fromLatin1(kRefreshTokenKey), refreshToken);
    };
    QCoro::Task<bool> write = writeInSession(m_sessionGeneration, std::move(job));
    // The result is dropped: a write skipped by a session change is no error here, and no signal
    // follows either way.
    co_await std::move(write);
}

QCoro::Task<std::optional<QString>> TokenStorage::getAccessToken() {
    co_return co_await m_store->read(QString::fromLatin1(kAccessTokenKey));
}

QCoro::Task<std::optional<QString>> TokenStorage::getRefreshToken() {
    co_return co_await m_store->read(QString::fromLatin1(kRefreshTokenKey));
}

QCoro::Task<bool> TokenStorage::hasToken() {
    const auto token = co_await getAccessToken();
    // An empty stored text counts as no token.
    co_return token && !token->isEmpty();
}

QCoro::Task<> TokenStorage::clearTokens() {
    ++m_sessionGeneration;
    // Queued behind any write already asked, so none of them lands after the removal.
    std::function<QCoro::Task<>()> job = [this]() -> QCoro::Task<> {
        co_await m_store->remove(QString::fromLatin1(kAccessTokenKey));
        co_await m_store->remove(QString::fromLatin1(kRefreshTokenKey));
        co_await m_store->remove(QString::fromLatin1(kUserProfileKey));
    };
    // Passes the number already raised above; with the earlier one the removal would fail its own
    // session check and be skipped.
    QCoro::Task<bool> write = writeInSession(m_sessionGeneration, std::move(job));
    co_await std::move(write);
}

QCoro::Task<> TokenStorage::saveUserProfileJson(QString json) {
    std::function<QCoro::Task<>()> job = [this, json]() -> QCoro::Task<> {
        co_await m_store->write(QString::fromLatin1(kUserProfileKey), json);
    };
    // Bound to the session like the tokens, so a profile still queued when a sign-out starts is
    // not written afterwards.
    QCoro::Task<bool> write = writeInSession(m_sessionGeneration, std::move(job));
    co_await std::move(write);
}

QCoro::Task<std::optional<QString>> TokenStorage::getUserProfileJson() {
    co_return co_await m_store->read(QString::fromLatin1(kUserProfileKey));
}
