#pragma once
#include "features/settings/domain/currency_model.h"
#include "features/settings/domain/grouped_settings.h"
#include "features/settings/domain/my_subscription.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>

class SettingsRemoteSource;
class CurrencyDao;
class SettingsCacheDao;
class ConnectivityGateway;

// Grouped settings, the subscription summary and the currency list: from the server while online
// (keeping a local copy), from that copy while offline. Online there is no fallback to the copy:
// a failure is logged and raised. Keeps nothing in memory.
class SettingsRepository {
public:
    static inline const QString kGroupedSettingsKey = QStringLiteral("grouped_settings");
    static inline const QString kSubscriptionKey = QStringLiteral("subscription");

    SettingsRepository(std::shared_ptr<SettingsRemoteSource> remote, std::shared_ptr<CurrencyDao> currencies,
                       std::shared_ptr<SettingsCacheDao> cache, std::shared_ptr<ConnectivityGateway> connectivity);
    virtual ~SettingsRepository() = default;

    // Offline without a copy: three empty groups.
    virtual QCoro::Task<GroupedSettings> getGroupedSettings();
    // Offline without a copy: the empty summary.
    virtual QCoro::Task<MySubscription> getMySubscription();
    // Online the server's list in its order, stored without touching the catalogue's rate and
    // base flag; offline the local rows ordered by name.
    virtual QCoro::Task<QList<CurrencyModel>> getCurrencies();
    // Online: the three reads at once; fails with the first failure once all three have ended. A
    // read refused to this user (403) skips only its own copy and is no failure.
    virtual QCoro::Task<> prefetchOfflineCaches();

protected:
    SettingsRepository() = default;  // for test doubles of the state holder

private:
    std::shared_ptr<SettingsRemoteSource> m_remote;
    std::shared_ptr<CurrencyDao> m_currencies;
    std::shared_ptr<SettingsCacheDao> m_cache;
    std::shared_ptr<ConnectivityGateway> m_connectivity;
};
