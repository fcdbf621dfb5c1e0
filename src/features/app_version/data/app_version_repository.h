#pragma once
#include "core/app_version/app_version.h"
#include <QCoro/QCoroTask>
#include <memory>

class AppVersionRemoteSource;
class ConnectivityGateway;

// The version record of the back office, with an offline cache.
// TODO: only the wiring exists; until the version check is built there is never a record.
class AppVersionRepository {
public:
    AppVersionRepository(std::shared_ptr<AppVersionRemoteSource> appVersionRemoteSource, std::shared_ptr<ConnectivityGateway> connectivityGateway)
        : m_appVersionRemoteSource(std::move(appVersionRemoteSource)), m_connectivityGateway(std::move(connectivityGateway)) {}
    virtual ~AppVersionRepository() = default;

    QCoro::Task<std::shared_ptr<const AppVersionInfo>> getVersion() { co_return std::shared_ptr<const AppVersionInfo>{}; }

private:
    std::shared_ptr<AppVersionRemoteSource> m_appVersionRemoteSource;
    std::shared_ptr<ConnectivityGateway> m_connectivityGateway;
};
