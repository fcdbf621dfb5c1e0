/*
 * Gets the newest version record it can. When the gateway reports a connection, the remote source
 * is asked under a time limit, and its answer is stored in QSettings and returned; a failed or
 * skipped request falls through to the stored copy. A fresh answer also leads to a write of the
 * business-day offset into the account's settings, if one was learned and an account file is
 * bound. The record itself is kept in the preferences, not in the account database, so reading it
 * back needs no sign-in.
 */
#include "features/app_version/data/app_version_repository.h"

#include "core/async/with_timeout.h"
#include "core/database/app_database.h"
#include "core/database/daos/settings_cache_dao.h"
#include "core/network/connectivity_gateway.h"
#include "core/utils/business_day.h"
#include "core/utils/log.h"
#include "features/app_version/data/app_version_remote_source.h"

#include <QJsonDocument>
#include <QSettings>

AppVersionRepository::AppVersionRepository(std::shared_ptr<AppVersionRemoteSource> appVersionRemoteSource,
                                           std::shared_ptr<ConnectivityGateway> connectivityGateway,
                                           std::chrono::milliseconds onlineLimit)
    : m_appVersionRemoteSource(std::move(appVersionRemoteSource)),
      m_connectivityGateway(std::move(connectivityGateway)),
      m_onlineLimit(onlineLimit) {}

AppVersionRepository::AppVersionRepository(std::shared_ptr<AppVersionRemoteSource> appVersionRemoteSource,
                                           std::shared_ptr<ConnectivityGateway> connectivityGateway,
                                           std::shared_ptr<SettingsCacheDao> settingsCache,
                                           std::chrono::milliseconds onlineLimit)
    : AppVersionRepository(std::move(appVersionRemoteSource), std::move(connectivityGateway), onlineLimit) {
    // A delegating constructor can have no member initialisers of its own, so this is assigned in
    // the body. With the shorter constructor the pointer stays null and keepBusinessDayOffset()
    // returns at once.
    m_settingsCache = std::move(settingsCache);
}

QCoro::Task<std::shared_ptr<const AppVersionInfo>> AppVersionRepository::getVersion() {
    // A null gateway or remote source counts as being offline: the call goes straight to
    // readCache().
    if (m_connectivityGateway && m_connectivityGateway->isOnline() && m_appVersionRemoteSource) {
        try {
            auto token = std::make_shared<CancellationToken>();
            // The late answer of a request past its limit is dropped: the token aborts it and
            // withTimeout never hands it back, so it is neither returned nor cached.
            AppVersionInfo info =
                co_await withTimeout(m_appVersionRemoteSource->getVersion(token), m_onlineLimit, token);
            // Must come before the move into the result below, which empties info. A failed write
            // is only logged, so the caller still gets the fresh record.
            cache(info);
            co_await keepBusinessDayOffset();
            co_return std::make_shared<const AppVersionInfo>(std::move(info));
        } catch (const std::exception &error) {
            LOG_DEBUG("AppVersionRepository.getVersion") << "online falló: " << error.what();
        } catch (...) {
            LOG_DEBUG("AppVersionRepository.getVersion") << "online falló: error desconocido";
        }
    }
    // Reached after either handler as well as when no request was made; the result is null when
    // nothing was ever stored.
    co_return readCache();
}

QCoro::Task<> AppVersionRepository::keepBusinessDayOffset() {
    // Only an offset an answer of this run named is kept, and only in a signed-in account's file
    // (before a sign-in there is none: the sign-in keeps it then). A failure loses nothing but
    // the early write: the next sign-in keeps the offset again.
    if (!m_settingsCache || !businessday::learnedFromAnswer()) co_return;
    const std::shared_ptr<AppDatabase> &database = m_settingsCache->appDatabase();
    if (!database || !database->hasTenantBound()) co_return;
    try {
        const QString offset = QString::number(businessday::offsetSeconds());
        // Writes only when the stored text differs, which spares a database write on each repeated
        // check. The number is kept as plain decimal text, for example -18000 as "-18000", the
        // form AuthRepository::keepBusinessDayOffset() parses back.
        if (co_await m_settingsCache->get(SettingsCacheDao::kBusinessDayOffsetKey) != offset)
            co_await m_settingsCache->put(SettingsCacheDao::kBusinessDayOffsetKey, offset);
    } catch (const std::exception &error) {
        LOG_DEBUG("AppVersionRepository.keepBusinessDayOffset") << "no se guardó el desfase del día: " << error.what();
    }
}

std::shared_ptr<const AppVersionInfo> AppVersionRepository::readCache() const {
    const QString text = QSettings().value(kCacheKey).toString();
    // A key that was never written gives an invalid QVariant, whose text is empty.
    if (text.isEmpty()) return nullptr;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Text that does not parse, or that holds an array instead of an object, gives null as if
    // nothing had been stored.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return nullptr;
    return std::make_shared<const AppVersionInfo>(AppVersionInfo::fromJson(document.object()));
}

void AppVersionRepository::cache(const AppVersionInfo &info) const {
    QSettings settings;
    settings.setValue(kCacheKey, QString::fromUtf8(QJsonDocument(info.toJson()).toJson(QJsonDocument::Compact)));
    // setValue() alone may leave the change in memory; sync() writes it out now, so the status
    // checked next tells how this write went.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        LOG_DEBUG("AppVersionRepository.cache") << "no se pudo guardar la versión";
    }
}
