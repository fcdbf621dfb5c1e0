#pragma once
#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>

class AuthRepository;
class SyncEngine;
class SyncQueueDao;
class SyncCheckpointDao;
class ConnectivityGateway;
class AppDatabase;
class CatalogRepository;
class InventoryRepository;
class SalesRepository;
class SaleReturnsRepository;
class DailySummaryRepository;
class CashOutflowRepository;
class SettingsRepository;
class PaymentMethodsRepository;
class ShiftRepository;

// The guided synchronisation run after sign-in and on demand.
// TODO: the twelve steps come with the synchronisation work; until then a run succeeds at once.
class SyncSessionService : public QObject {
    Q_OBJECT
public:
    SyncSessionService(std::shared_ptr<AuthRepository> auth, std::shared_ptr<SyncEngine> engine,
                       std::shared_ptr<SyncQueueDao> syncQueueDao, std::shared_ptr<SyncCheckpointDao> checkpointDao,
                       std::shared_ptr<ConnectivityGateway> connectivity, std::shared_ptr<AppDatabase> database,
                       std::shared_ptr<CatalogRepository> catalog, std::shared_ptr<InventoryRepository> inventory,
                       std::shared_ptr<SalesRepository> sales, std::shared_ptr<SaleReturnsRepository> saleReturns,
                       std::shared_ptr<DailySummaryRepository> dailySummary,
                       std::shared_ptr<CashOutflowRepository> cashOutflows,
                       std::shared_ptr<SettingsRepository> settings,
                       std::shared_ptr<PaymentMethodsRepository> paymentMethods,
                       std::shared_ptr<ShiftRepository> shifts);
    ~SyncSessionService() override;

    bool isRunning() const { return m_running; }
    // Runs the guided synchronisation; true when it succeeded.
    QCoro::Task<bool> run();

Q_SIGNALS:
    void runningChanged(bool running);

private:
    struct Deps;
    std::unique_ptr<Deps> m_deps;
    bool m_running = false;
};
