#include "features/app_version/data/app_version_repository.h"

#include "core/async/with_timeout.h"
#include "core/network/connectivity_gateway.h"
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

QCoro::Task<std::shared_ptr<const AppVersionInfo>> AppVersionRepository::getVersion() {
    if (m_connectivityGateway && m_connectivityGateway->isOnline() && m_appVersionRemoteSource) {
        try {
            auto token = std::make_shared<CancellationToken>();
            // The late answer of a request past its limit is dropped: the token aborts it and
            // withTimeout never hands it back, so it is neither returned nor cached.
            AppVersionInfo info =
                co_await withTimeout(m_appVersionRemoteSource->getVersion(token), m_onlineLimit, token);
            cache(info);
            co_return std::make_shared<const AppVersionInfo>(std::move(info));
        } catch (const std::exception &error) {
            LOG_DEBUG("AppVersionRepository.getVersion") << "online falló: " << error.what();
        } catch (...) {
            LOG_DEBUG("AppVersionRepository.getVersion") << "online falló: error desconocido";
        }
    }
    co_return readCache();
}

std::shared_ptr<const AppVersionInfo> AppVersionRepository::readCache() const {
    const QString text = QSettings().value(kCacheKey).toString();
    if (text.isEmpty()) return nullptr;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return nullptr;
    return std::make_shared<const AppVersionInfo>(AppVersionInfo::fromJson(document.object()));
}

void AppVersionRepository::cache(const AppVersionInfo &info) const {
    QSettings settings;
    settings.setValue(kCacheKey, QString::fromUtf8(QJsonDocument(info.toJson()).toJson(QJsonDocument::Compact)));
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        LOG_DEBUG("AppVersionRepository.cache") << "no se pudo guardar la versión";
    }
}
