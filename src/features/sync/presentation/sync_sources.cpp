/*
 * Resolves the shared services in one guarded pass, so callers get a plain value to test with its
 * bool conversion instead of a std::exception.
 */
#include "features/sync/presentation/sync_sources.h"

#include "core/database/daos/sync_queue_dao.h"
#include "core/di/service_locator.h"
#include "core/network/connectivity_gateway.h"
#include "core/sync/sync_engine.h"
#include "core/utils/log.h"

SyncSources lookUpSyncSources(const char *who) {
    SyncSources sources;
    try {
        if (sl.isRegistered<ConnectivityGateway>() && sl.isRegistered<SyncEngine>()) {
            sources.connectivity = sl.get<ConnectivityGateway>();
            sources.engine = sl.get<SyncEngine>();
            if (sl.isRegistered<SyncQueueDao>()) sources.queue = sl.get<SyncQueueDao>();
        }
    } catch (const std::exception &error) {
        qCWarning(lcLirvane).noquote().nospace()
            << "[" << who << "] sin conectividad o motor de sincronización: " << error.what();
        // Returning a fresh value drops a connectivity pointer already stored when fetching the
        // engine threw.
        return {};
    }
    return sources;
}
