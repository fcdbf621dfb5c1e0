#pragma once
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <memory>
#include <optional>

class ConnectivityGateway;
class DailySummaryDao;
class InventoryRepository;
class SaleDao;
class SalesRemoteSource;
class ShiftDao;
class SyncQueueDao;

// The sales records: local rows first, the server when online.
// TODO: only the wiring exists; reads and writes come with the sales records work.
class SalesRepository {
public:
    SalesRepository(std::shared_ptr<SalesRemoteSource> salesRemoteSource, std::shared_ptr<SaleDao> saleDao, std::shared_ptr<SyncQueueDao> syncQueueDao, std::shared_ptr<ConnectivityGateway> connectivityGateway, std::shared_ptr<InventoryRepository> inventoryRepository, std::shared_ptr<DailySummaryDao> dailySummaryDao, std::shared_ptr<ShiftDao> shiftDao)
        : m_salesRemoteSource(std::move(salesRemoteSource)), m_saleDao(std::move(saleDao)), m_syncQueueDao(std::move(syncQueueDao)), m_connectivityGateway(std::move(connectivityGateway)), m_inventoryRepository(std::move(inventoryRepository)), m_dailySummaryDao(std::move(dailySummaryDao)), m_shiftDao(std::move(shiftDao)) {}
    virtual ~SalesRepository() = default;

    // When online, pages through the server's sales into the local store.
    // TODO: nothing is pulled yet.
    QCoro::Task<> syncRecentSalesToLocal(int maxPages = 200, int perPage = 50,
                                        std::optional<QDateTime> updatedAfter = std::nullopt) {
        Q_UNUSED(maxPages);
        Q_UNUSED(perPage);
        Q_UNUSED(updatedAfter);
        co_return;
    }

private:
    std::shared_ptr<SalesRemoteSource> m_salesRemoteSource;
    std::shared_ptr<SaleDao> m_saleDao;
    std::shared_ptr<SyncQueueDao> m_syncQueueDao;
    std::shared_ptr<ConnectivityGateway> m_connectivityGateway;
    std::shared_ptr<InventoryRepository> m_inventoryRepository;
    std::shared_ptr<DailySummaryDao> m_dailySummaryDao;
    std::shared_ptr<ShiftDao> m_shiftDao;
};
