#pragma once
#include <memory>

class ConnectivityGateway;
class InventoryMovementsRemoteSource;
class MovementDao;
class SyncQueueDao;

// The stock movements: local rows first, the server when online.
// TODO: only the wiring exists; reads and writes come with the stock movements work.
class InventoryMovementsRepository {
public:
    InventoryMovementsRepository(std::shared_ptr<InventoryMovementsRemoteSource> inventoryMovementsRemoteSource, std::shared_ptr<SyncQueueDao> syncQueueDao, std::shared_ptr<ConnectivityGateway> connectivityGateway, std::shared_ptr<MovementDao> movementDao)
        : m_inventoryMovementsRemoteSource(std::move(inventoryMovementsRemoteSource)), m_syncQueueDao(std::move(syncQueueDao)), m_connectivityGateway(std::move(connectivityGateway)), m_movementDao(std::move(movementDao)) {}
    virtual ~InventoryMovementsRepository() = default;

private:
    std::shared_ptr<InventoryMovementsRemoteSource> m_inventoryMovementsRemoteSource;
    std::shared_ptr<SyncQueueDao> m_syncQueueDao;
    std::shared_ptr<ConnectivityGateway> m_connectivityGateway;
    std::shared_ptr<MovementDao> m_movementDao;
};
