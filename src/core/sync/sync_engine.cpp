#include "core/sync/sync_engine.h"

struct SyncEngine::Deps {
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<SyncQueueDao> syncQueueDao;
    std::shared_ptr<SaleDao> saleDao;
    std::shared_ptr<SalesRemoteSource> salesRemote;
    std::shared_ptr<ConnectivityGateway> connectivity;
    std::shared_ptr<DailySummaryRemoteSource> dailySummaryRemote;
    std::shared_ptr<DailySummaryDao> dailySummaryDao;
    std::shared_ptr<CashOutflowRemoteSource> cashOutflowRemote;
    std::shared_ptr<CashOutflowCacheDao> cashOutflowCacheDao;
    std::shared_ptr<SaleReturnsRemoteSource> saleReturnsRemote;
    std::shared_ptr<SaleReturnCacheDao> saleReturnCacheDao;
    std::shared_ptr<ShiftDao> shiftDao;
    std::shared_ptr<ShiftRemoteSource> shiftRemote;
    std::shared_ptr<SyncCheckpointDao> checkpointDao;
    std::shared_ptr<PostSyncUiRefresh> postSyncUiRefresh;
    std::shared_ptr<InventoryMovementsRemoteSource> movementsRemote;
    std::shared_ptr<InventoryRepository> inventoryRepository;
    std::shared_ptr<InventoryConversionDao> conversionDao;
    std::shared_ptr<InventoryConversionRemoteSource> conversionRemote;
    std::shared_ptr<ShiftCashExpectationCalculator> cashExpectation;
};

SyncEngine::SyncEngine(
    std::shared_ptr<AppDatabase> database, std::shared_ptr<SyncQueueDao> syncQueueDao,
    std::shared_ptr<SaleDao> saleDao, std::shared_ptr<SalesRemoteSource> salesRemote,
    std::shared_ptr<ConnectivityGateway> connectivity, std::shared_ptr<DailySummaryRemoteSource> dailySummaryRemote,
    std::shared_ptr<DailySummaryDao> dailySummaryDao, std::shared_ptr<CashOutflowRemoteSource> cashOutflowRemote,
    std::shared_ptr<CashOutflowCacheDao> cashOutflowCacheDao,
    std::shared_ptr<SaleReturnsRemoteSource> saleReturnsRemote,
    std::shared_ptr<SaleReturnCacheDao> saleReturnCacheDao, std::shared_ptr<ShiftDao> shiftDao,
    std::shared_ptr<ShiftRemoteSource> shiftRemote, std::shared_ptr<SyncCheckpointDao> checkpointDao,
    std::shared_ptr<PostSyncUiRefresh> postSyncUiRefresh,
    std::shared_ptr<InventoryMovementsRemoteSource> movementsRemote,
    std::shared_ptr<InventoryRepository> inventoryRepository, std::shared_ptr<InventoryConversionDao> conversionDao,
    std::shared_ptr<InventoryConversionRemoteSource> conversionRemote,
    std::shared_ptr<ShiftCashExpectationCalculator> cashExpectation)
    : m_deps(new Deps{std::move(database), std::move(syncQueueDao), std::move(saleDao), std::move(salesRemote),
                      std::move(connectivity), std::move(dailySummaryRemote), std::move(dailySummaryDao),
                      std::move(cashOutflowRemote), std::move(cashOutflowCacheDao), std::move(saleReturnsRemote),
                      std::move(saleReturnCacheDao), std::move(shiftDao), std::move(shiftRemote),
                      std::move(checkpointDao), std::move(postSyncUiRefresh), std::move(movementsRemote),
                      std::move(inventoryRepository), std::move(conversionDao), std::move(conversionRemote),
                      std::move(cashExpectation)}) {}

SyncEngine::~SyncEngine() = default;
