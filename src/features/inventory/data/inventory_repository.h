#pragma once
#include "core/database/db.h"
#include "features/sales/domain/sale_request.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <memory>

class ConnectivityGateway;
class InventoryConversionDao;
class InventoryItemDao;
class InventoryLotDao;
class InventoryLotRemoteSource;
class InventoryRemoteSource;
class LocationDao;
class MovementDao;
class ProductConversionLinkDao;
class ProductDao;
class ShiftDao;
class SyncCheckpointDao;
class SyncQueueDao;

// The stock: local rows first, the server when online.
// TODO: the stock pulls and reads come with the sync engine work; only the stock effects of
// offline sales are here.
class InventoryRepository {
public:
    InventoryRepository(std::shared_ptr<InventoryRemoteSource> inventoryRemoteSource, std::shared_ptr<InventoryLotRemoteSource> inventoryLotRemoteSource, std::shared_ptr<InventoryItemDao> inventoryItemDao, std::shared_ptr<InventoryLotDao> inventoryLotDao, std::shared_ptr<SyncCheckpointDao> syncCheckpointDao, std::shared_ptr<ConnectivityGateway> connectivityGateway, std::shared_ptr<ProductDao> productDao, std::shared_ptr<MovementDao> movementDao, std::shared_ptr<LocationDao> locationDao, std::shared_ptr<ShiftDao> shiftDao, std::shared_ptr<ProductConversionLinkDao> productConversionLinkDao, std::shared_ptr<InventoryConversionDao> inventoryConversionDao, std::shared_ptr<SyncQueueDao> syncQueueDao)
        : m_inventoryRemoteSource(std::move(inventoryRemoteSource)), m_inventoryLotRemoteSource(std::move(inventoryLotRemoteSource)), m_inventoryItemDao(std::move(inventoryItemDao)), m_inventoryLotDao(std::move(inventoryLotDao)), m_syncCheckpointDao(std::move(syncCheckpointDao)), m_connectivityGateway(std::move(connectivityGateway)), m_productDao(std::move(productDao)), m_movementDao(std::move(movementDao)), m_locationDao(std::move(locationDao)), m_shiftDao(std::move(shiftDao)), m_productConversionLinkDao(std::move(productConversionLinkDao)), m_inventoryConversionDao(std::move(inventoryConversionDao)), m_syncQueueDao(std::move(syncQueueDao)) {}
    virtual ~InventoryRepository() = default;

    // The stock effects of a sale recorded on this device, in one transaction: for each line of a
    // stock-tracked product, automatic open-bag conversions when the store lacks units, the
    // deduction and a local exit movement. True when a sold line's deduction left stock below zero
    // or found no stock row.
    QCoro::Task<bool> applyOfflineSaleEffects(CreateSaleRequest request, QString referenceDocument,
                                              QString saleLocalId);
    // The same on a connection already held, so the caller can join it to its own transaction.
    static bool applyOfflineSaleEffectsIn(Db &db, const CreateSaleRequest &request, const QString &referenceDocument,
                                          const QString &saleLocalId, const QDateTime &nowUtc);

private:
    std::shared_ptr<InventoryRemoteSource> m_inventoryRemoteSource;
    std::shared_ptr<InventoryLotRemoteSource> m_inventoryLotRemoteSource;
    std::shared_ptr<InventoryItemDao> m_inventoryItemDao;
    std::shared_ptr<InventoryLotDao> m_inventoryLotDao;
    std::shared_ptr<SyncCheckpointDao> m_syncCheckpointDao;
    std::shared_ptr<ConnectivityGateway> m_connectivityGateway;
    std::shared_ptr<ProductDao> m_productDao;
    std::shared_ptr<MovementDao> m_movementDao;
    std::shared_ptr<LocationDao> m_locationDao;
    std::shared_ptr<ShiftDao> m_shiftDao;
    std::shared_ptr<ProductConversionLinkDao> m_productConversionLinkDao;
    std::shared_ptr<InventoryConversionDao> m_inventoryConversionDao;
    std::shared_ptr<SyncQueueDao> m_syncQueueDao;
};
