#include "core/sync/sync_session/sync_session_service.h"

struct SyncSessionService::Deps {
    std::shared_ptr<AuthRepository> auth;
    std::shared_ptr<SyncEngine> engine;
    std::shared_ptr<SyncQueueDao> syncQueueDao;
    std::shared_ptr<SyncCheckpointDao> checkpointDao;
    std::shared_ptr<ConnectivityGateway> connectivity;
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<CatalogRepository> catalog;
    std::shared_ptr<InventoryRepository> inventory;
    std::shared_ptr<SalesRepository> sales;
    std::shared_ptr<SaleReturnsRepository> saleReturns;
    std::shared_ptr<DailySummaryRepository> dailySummary;
    std::shared_ptr<CashOutflowRepository> cashOutflows;
    std::shared_ptr<SettingsRepository> settings;
    std::shared_ptr<PaymentMethodsRepository> paymentMethods;
    std::shared_ptr<ShiftRepository> shifts;
};

SyncSessionService::SyncSessionService(
    std::shared_ptr<AuthRepository> auth, std::shared_ptr<SyncEngine> engine,
    std::shared_ptr<SyncQueueDao> syncQueueDao, std::shared_ptr<SyncCheckpointDao> checkpointDao,
    std::shared_ptr<ConnectivityGateway> connectivity, std::shared_ptr<AppDatabase> database,
    std::shared_ptr<CatalogRepository> catalog, std::shared_ptr<InventoryRepository> inventory,
    std::shared_ptr<SalesRepository> sales, std::shared_ptr<SaleReturnsRepository> saleReturns,
    std::shared_ptr<DailySummaryRepository> dailySummary, std::shared_ptr<CashOutflowRepository> cashOutflows,
    std::shared_ptr<SettingsRepository> settings, std::shared_ptr<PaymentMethodsRepository> paymentMethods,
    std::shared_ptr<ShiftRepository> shifts)
    : m_deps(new Deps{std::move(auth), std::move(engine), std::move(syncQueueDao), std::move(checkpointDao),
                      std::move(connectivity), std::move(database), std::move(catalog), std::move(inventory),
                      std::move(sales), std::move(saleReturns), std::move(dailySummary), std::move(cashOutflows),
                      std::move(settings), std::move(paymentMethods), std::move(shifts)}) {}

SyncSessionService::~SyncSessionService() = default;

QCoro::Task<bool> SyncSessionService::run() {
    m_running = true;
    Q_EMIT runningChanged(true);
    // TODO: validate the sign-in, push the queue and pull every data set here.
    m_running = false;
    Q_EMIT runningChanged(false);
    co_return true;
}
