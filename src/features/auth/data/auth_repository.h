#pragma once
#include "core/database/daos/sync_queue_dao.h"
#include "core/utils/clock.h"
#include "features/auth/domain/user.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class AuthRemoteSource;
class TokenStorage;
class SettingsCacheDao;
class AppDatabase;

// Owns the signed-in state on the device: sign-in, restore at start, token freshness, the
// organisation name, sign-out, and the tenant binding of the local database. The operations are
// virtual so state holders can be driven by a fake in tests.
class AuthRepository {
public:
    AuthRepository(std::shared_ptr<AuthRemoteSource> remote, std::shared_ptr<TokenStorage> tokens,
                   std::shared_ptr<SettingsCacheDao> settingsCache, std::shared_ptr<AppDatabase> database,
                   std::shared_ptr<Clock> clock = nullptr);
    virtual ~AuthRepository() = default;

    virtual QCoro::Task<User> login(QString email, QString password);
    virtual QCoro::Task<std::optional<User>> tryRestoreSession();
    // True when the access token is good for more than a minute or was refreshed; false when the
    // server rejected the refresh or there is nothing to refresh with. A NetworkException or
    // TimeoutException of the refresh reaches the caller: no answer says nothing about the session.
    virtual QCoro::Task<bool> ensureFreshAccessToken();
    virtual QCoro::Task<User> refreshOrganizationMetadata(User user);
    virtual QCoro::Task<> logout();
    virtual QCoro::Task<> clearLocalSession(bool wipeIfClean = false);
    virtual std::optional<User> currentUser() const { return m_currentUser; }
    // The work of this till not yet on the back office (pending, failed and blocked, whoever
    // queued it): a sign-out keeps it on the device for whoever of the shop signs in next. None
    // while no file is bound.
    virtual QCoro::Task<UnsentQueueCounts> unsentWork();
    // Whether the back office answers now (a sign-in needs it). Never fails.
    virtual QCoro::Task<bool> serverAnswers();

protected:
    AuthRepository() = default;  // for test doubles that need none of the collaborators

    std::optional<User> m_currentUser;

private:
    QCoro::Task<std::optional<User>> restoreSteps();
    QCoro::Task<User> enrichWithRole(User user);
    QCoro::Task<User> resolveOrganizationName(User user);
    QCoro::Task<> persistUserProfile(User user);
    // Keeps the business-day offset the back office named in the account's file, or takes the kept one.
    QCoro::Task<> keepBusinessDayOffset(bool answered);
    QCoro::Task<QString> refreshAccessTokenNearExpiry(QString token);
    qint64 nowEpochSeconds() const;
    static std::optional<User> loadUserFromJson(const std::optional<QString> &text);
    static bool sameAccount(const User &a, const User &b);
    static std::optional<User> pickBestDiskProfile(const User &tokenUser, const std::optional<User> &secure,
                                                   const std::optional<User> &cached);
    static std::optional<QString> firstNonEmpty(const QList<std::optional<QString>> &texts);

    std::shared_ptr<AuthRemoteSource> m_remote;
    std::shared_ptr<TokenStorage> m_tokens;
    std::shared_ptr<SettingsCacheDao> m_settingsCache;
    std::shared_ptr<AppDatabase> m_database;
    std::shared_ptr<Clock> m_clock;
};
