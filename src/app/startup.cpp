#include "app/startup.h"

#include "core/di/service_locator.h"
#include "core/di/setup_service_locator.h"
#include "core/network/connectivity_service.h"
#include "core/sync/local_data_pull_service.h"
#include "core/sync/sync_engine.h"
#include "core/utils/log.h"

QCoro::Task<> startServices() {
    setupServiceLocator();
    // The first lookup builds the service, which subscribes to the platform and starts its probe.
    auto connectivity = sl.get<ConnectivityService>();
    co_await connectivity->ready();
    LOG_DEBUG("startServices") << "conectividad lista, en línea: " << connectivity->isOnline();
    // No tenant is bound yet, so the engine has nothing to load; it is not awaited either way.
    sl.get<SyncEngine>()->start();
    sl.get<LocalDataPullService>();
}
