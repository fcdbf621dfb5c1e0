/*
 * Gives the engine's private nested struct its full definition, so the engine's header can get by
 * with forward declarations of these classes and only sources that use the members include this.
 */
#pragma once
// The collaborators of the sync engine, shared by the source files that hold its replays.
#include "core/sync/sync_engine.h"

#include <memory>

// Members are shared pointers, so a coroutine can copy one and keep it alive across a wait.
// Replays reach them through drain(), which checks account and session at each access; holdOf and
// heldBackEntries read m_deps directly, without that check.
struct SyncEngine::Deps {
    // heldBackEntries returns an empty list when this or syncQueueDao is null, before holdOf
    // dereferences either.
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
    std::shared_ptr<const Clock> clock;
};
