#pragma once
#include <memory>

class ConnectivityGateway;
class DailySummaryDao;
class DailySummaryRemoteSource;
class InventoryItemDao;
class SaleDao;
class SyncQueueDao;

// The daily reconciliation: local rows first, the server when online.
// TODO: only the wiring exists; reads and writes come with the daily reconciliation work.
class DailySummaryRepository {
public:
    DailySummaryRepository(std::shared_ptr<DailySummaryRemoteSource> dailySummaryRemoteSource, std::shared_ptr<DailySummaryDao> dailySummaryDao, std::shared_ptr<SaleDao> saleDao, std::shared_ptr<InventoryItemDao> inventoryItemDao, std::shared_ptr<SyncQueueDao> syncQueueDao, std::shared_ptr<ConnectivityGateway> connectivityGateway)
        : m_dailySummaryRemoteSource(std::move(dailySummaryRemoteSource)), m_dailySummaryDao(std::move(dailySummaryDao)), m_saleDao(std::move(saleDao)), m_inventoryItemDao(std::move(inventoryItemDao)), m_syncQueueDao(std::move(syncQueueDao)), m_connectivityGateway(std::move(connectivityGateway)) {}
    virtual ~DailySummaryRepository() = default;

private:
    std::shared_ptr<DailySummaryRemoteSource> m_dailySummaryRemoteSource;
    std::shared_ptr<DailySummaryDao> m_dailySummaryDao;
    std::shared_ptr<SaleDao> m_saleDao;
    std::shared_ptr<InventoryItemDao> m_inventoryItemDao;
    std::shared_ptr<SyncQueueDao> m_syncQueueDao;
    std::shared_ptr<ConnectivityGateway> m_connectivityGateway;
};
