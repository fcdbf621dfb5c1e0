#pragma once
#include <memory>

class CashOutflowCacheDao;
class CashOutflowRemoteSource;
class ConnectivityGateway;
class ShiftDao;
class SyncQueueDao;

// The till withdrawals: local rows first, the server when online.
// TODO: only the wiring exists; reads and writes come with the till withdrawals work.
class CashOutflowRepository {
public:
    CashOutflowRepository(std::shared_ptr<CashOutflowRemoteSource> cashOutflowRemoteSource, std::shared_ptr<CashOutflowCacheDao> cashOutflowCacheDao, std::shared_ptr<ConnectivityGateway> connectivityGateway, std::shared_ptr<SyncQueueDao> syncQueueDao, std::shared_ptr<ShiftDao> shiftDao)
        : m_cashOutflowRemoteSource(std::move(cashOutflowRemoteSource)), m_cashOutflowCacheDao(std::move(cashOutflowCacheDao)), m_connectivityGateway(std::move(connectivityGateway)), m_syncQueueDao(std::move(syncQueueDao)), m_shiftDao(std::move(shiftDao)) {}
    virtual ~CashOutflowRepository() = default;

private:
    std::shared_ptr<CashOutflowRemoteSource> m_cashOutflowRemoteSource;
    std::shared_ptr<CashOutflowCacheDao> m_cashOutflowCacheDao;
    std::shared_ptr<ConnectivityGateway> m_connectivityGateway;
    std::shared_ptr<SyncQueueDao> m_syncQueueDao;
    std::shared_ptr<ShiftDao> m_shiftDao;
};
