/*
 * Runs the background pull in two steps, catalogue then recent sales, on the repositories it was
 * given; m_running spans both awaits so that calls cannot overlap.
 */
#include "core/sync/local_data_pull_service.h"

#include "core/network/connectivity_gateway.h"
#include "core/utils/log.h"
#include "features/auth/data/auth_repository.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/sales/data/sales_repository.h"

QCoro::Task<> LocalDataPullService::runLightPull() {
    if (m_running || !m_connectivity || !m_connectivity->isOnline() || !m_auth || !m_auth->currentUser()) co_return;
    // Set before the first co_await, since another call may arrive while this one is suspended.
    m_running = true;
    bool catalogDone = false;
    try {
        co_await m_catalog->syncAfterAuth();
        catalogDone = true;
    } catch (const CatalogPullError &error) {
        // Some list did not come: the others did, and the next pull completes it. The sales go on.
        LOG_DEBUG("LocalDataPullService.runLightPull") << "catálogo: " << error.what();
        catalogDone = true;
    } catch (const std::exception &error) {
        LOG_DEBUG("LocalDataPullService.runLightPull") << "catálogo: " << error.what();
    }
    if (catalogDone) {
        try {
            // At most 2 pages of 40, so 80 sales.
            co_await m_sales->syncRecentSalesToLocal(kSalesMaxPages, kSalesPerPage);
        } catch (const std::exception &error) {
            LOG_DEBUG("LocalDataPullService.runLightPull") << "ventas: " << error.what();
        }
    }
    // Reached after either step fails with a std::exception, so the next call can run.
    m_running = false;
}
