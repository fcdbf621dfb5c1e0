#pragma once
#include "core/app_version/app_version.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <memory>

class AppVersionRemoteSource;
class ConnectivityGateway;
class SettingsCacheDao;

// The version record of the back office: asked online within a time limit, else the last record
// received, kept in the preferences so the rule also holds when the program starts offline.
class AppVersionRepository {
public:
    static inline const QString kCacheKey = QStringLiteral("app_version_info_cache_v1");
    static constexpr std::chrono::milliseconds kOnlineLimit{6000};

    AppVersionRepository(std::shared_ptr<AppVersionRemoteSource> appVersionRemoteSource,
                         std::shared_ptr<ConnectivityGateway> connectivityGateway,
                         std::chrono::milliseconds onlineLimit = kOnlineLimit);
    // `settingsCache`: the account's file, where a business-day offset the answer names is kept at
    // once while an account is signed in, so a restart right after counts its days on it.
    AppVersionRepository(std::shared_ptr<AppVersionRemoteSource> appVersionRemoteSource,
                         std::shared_ptr<ConnectivityGateway> connectivityGateway,
                         std::shared_ptr<SettingsCacheDao> settingsCache,
                         std::chrono::milliseconds onlineLimit = kOnlineLimit);
    virtual ~AppVersionRepository() = default;

    // Never fails: the fresh record, else the cached one, else none.
    virtual QCoro::Task<std::shared_ptr<const AppVersionInfo>> getVersion();

private:
    std::shared_ptr<const AppVersionInfo> readCache() const;
    void cache(const AppVersionInfo &info) const;
    QCoro::Task<> keepBusinessDayOffset();

    std::shared_ptr<AppVersionRemoteSource> m_appVersionRemoteSource;
    std::shared_ptr<ConnectivityGateway> m_connectivityGateway;
    std::shared_ptr<SettingsCacheDao> m_settingsCache;
    std::chrono::milliseconds m_onlineLimit;
};
