#pragma once
#include <memory>

class ConnectivityGateway;
class SaleReturnCacheDao;
class SaleReturnsRemoteSource;
class SalesRepository;
class ShiftDao;
class SyncQueueDao;

// The sale returns: local rows first, the server when online.
// TODO: only the wiring exists; reads and writes come with the sale returns work.
class SaleReturnsRepository {
public:
    SaleReturnsRepository(std::shared_ptr<SaleReturnsRemoteSource> saleReturnsRemoteSource, std::shared_ptr<SaleReturnCacheDao> saleReturnCacheDao, std::shared_ptr<ConnectivityGateway> connectivityGateway, std::shared_ptr<SyncQueueDao> syncQueueDao, std::shared_ptr<SalesRepository> salesRepository, std::shared_ptr<ShiftDao> shiftDao)
        : m_saleReturnsRemoteSource(std::move(saleReturnsRemoteSource)), m_saleReturnCacheDao(std::move(saleReturnCacheDao)), m_connectivityGateway(std::move(connectivityGateway)), m_syncQueueDao(std::move(syncQueueDao)), m_salesRepository(std::move(salesRepository)), m_shiftDao(std::move(shiftDao)) {}
    virtual ~SaleReturnsRepository() = default;

private:
    std::shared_ptr<SaleReturnsRemoteSource> m_saleReturnsRemoteSource;
    std::shared_ptr<SaleReturnCacheDao> m_saleReturnCacheDao;
    std::shared_ptr<ConnectivityGateway> m_connectivityGateway;
    std::shared_ptr<SyncQueueDao> m_syncQueueDao;
    std::shared_ptr<SalesRepository> m_salesRepository;
    std::shared_ptr<ShiftDao> m_shiftDao;
};
