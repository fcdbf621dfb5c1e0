#pragma once
#include "core/sync/sync_status.h"

#include <QDateTime>
#include <QObject>

#include <memory>
#include <optional>

class AppDatabase;
class SyncQueueDao;
class SaleDao;
class SalesRemoteSource;
class ConnectivityGateway;
class DailySummaryRemoteSource;
class DailySummaryDao;
class CashOutflowRemoteSource;
class CashOutflowCacheDao;
class SaleReturnsRemoteSource;
class SaleReturnCacheDao;
class ShiftDao;
class ShiftRemoteSource;
class SyncCheckpointDao;
class PostSyncUiRefresh;
class InventoryMovementsRemoteSource;
class InventoryRepository;
class InventoryConversionDao;
class InventoryConversionRemoteSource;
class ShiftCashExpectationCalculator;

// Sends the offline queue to the server and reports its status and the last sync time.
// TODO: only the wiring and the idle status exist; the drain comes with the synchronisation work.
class SyncEngine : public QObject {
    Q_OBJECT
public:
    SyncEngine(std::shared_ptr<AppDatabase> database, std::shared_ptr<SyncQueueDao> syncQueueDao,
               std::shared_ptr<SaleDao> saleDao, std::shared_ptr<SalesRemoteSource> salesRemote,
               std::shared_ptr<ConnectivityGateway> connectivity,
               std::shared_ptr<DailySummaryRemoteSource> dailySummaryRemote,
               std::shared_ptr<DailySummaryDao> dailySummaryDao,
               std::shared_ptr<CashOutflowRemoteSource> cashOutflowRemote,
               std::shared_ptr<CashOutflowCacheDao> cashOutflowCacheDao,
               std::shared_ptr<SaleReturnsRemoteSource> saleReturnsRemote,
               std::shared_ptr<SaleReturnCacheDao> saleReturnCacheDao, std::shared_ptr<ShiftDao> shiftDao,
               std::shared_ptr<ShiftRemoteSource> shiftRemote, std::shared_ptr<SyncCheckpointDao> checkpointDao,
               std::shared_ptr<PostSyncUiRefresh> postSyncUiRefresh,
               std::shared_ptr<InventoryMovementsRemoteSource> movementsRemote,
               std::shared_ptr<InventoryRepository> inventoryRepository,
               std::shared_ptr<InventoryConversionDao> conversionDao,
               std::shared_ptr<InventoryConversionRemoteSource> conversionRemote,
               std::shared_ptr<ShiftCashExpectationCalculator> cashExpectation);
    ~SyncEngine() override;

    const SyncStatus &status() const { return m_status; }
    std::optional<QDateTime> lastSync() const { return m_lastSync; }

    // Returns at once. With a bound tenant it would refresh the pending counts and load the last
    // sync time; at start-up no tenant is bound, so there is nothing to load.
    // TODO: read the counts and the checkpoint once a tenant can be bound.
    void start() {}

Q_SIGNALS:
    void statusChanged(const SyncStatus &status);
    void lastSyncChanged(const std::optional<QDateTime> &lastSync);

private:
    struct Deps;
    std::unique_ptr<Deps> m_deps;
    SyncStatus m_status = SyncIdle{0, 0};
    std::optional<QDateTime> m_lastSync;
};
