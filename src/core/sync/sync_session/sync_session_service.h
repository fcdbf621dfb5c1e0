#pragma once
// The guided synchronisation run after sign-in and on demand: validates the sign-in, pushes the
// sync queue, pulls every data set the device needs offline and records the successful run. A
// failure in one of the first three steps ends the run; a later one makes it partial, as does a
// push that leaves entries given up or blocked behind (named in its step). The last sync time is
// recorded only when nothing is left refused, unanswered or blocked.
#include "core/sync/pull_outcome.h"
#include "core/sync/sync_session/sync_session_state.h"
#include "core/utils/clock.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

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
struct Location;

// The sales pull's paging; tests inject small ones. A pull step has no clock of its own: each of
// its requests ends at its own limits (the silence between two pieces of an answer and the whole
// time of one request), so a slow but steady server is waited for page after page.
struct SyncSessionLimits {
    int salesPerPage = 50;
    int salesMaxPages = 200;
};

class SyncSessionService : public QObject {
    Q_OBJECT
public:
    // The preference of the last run that reached its last step (kept per tenant).
    static constexpr const char *kLastSuccessKey = "sync_session_last_success_iso";
    static constexpr qint64 kStaleAfterSeconds = 12 * 60 * 60;
    // A complete pull asks again from this long before its checkpoint: the device's clock may run
    // ahead of the server's, and rows received twice are simply replaced.
    static constexpr qint64 kOverlapSeconds = 5 * 60;

    using Limits = SyncSessionLimits;

    SyncSessionService(std::shared_ptr<AuthRepository> auth, std::shared_ptr<SyncEngine> engine,
                       std::shared_ptr<SyncQueueDao> syncQueueDao, std::shared_ptr<SyncCheckpointDao> checkpointDao,
                       std::shared_ptr<ConnectivityGateway> connectivity, std::shared_ptr<AppDatabase> database,
                       std::shared_ptr<CatalogRepository> catalog, std::shared_ptr<InventoryRepository> inventory,
                       std::shared_ptr<SalesRepository> sales, std::shared_ptr<SaleReturnsRepository> saleReturns,
                       std::shared_ptr<DailySummaryRepository> dailySummary,
                       std::shared_ptr<CashOutflowRepository> cashOutflows,
                       std::shared_ptr<SettingsRepository> settings,
                       std::shared_ptr<PaymentMethodsRepository> paymentMethods,
                       std::shared_ptr<ShiftRepository> shifts,
                       std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>(), Limits limits = {});
    ~SyncSessionService() override;

    // The last state emitted; idle with no time and not stale at first.
    const SyncSessionState &currentState() const { return m_state; }
    bool isRunning() const { return std::holds_alternative<SyncSessionRunning>(m_state) || m_runActive; }

    // One guided run, unless one is going on, nobody is signed in or no tenant is bound. Returns
    // when the run has ended; never raises. A run the person asked for (`manual`) first gives the
    // entries that used up their attempts a new round, as the banner's retry does.
    virtual QCoro::Task<> run(bool manual = false);
    // Emits idle with the last success and its staleness. A run going on is not stopped.
    void reset();
    // The preference of the bound tenant, parsed leniently; none when missing, empty or unreadable.
    std::optional<QDateTime> getLastSyncedAt() const;
    // True without a last success, or when more than twelve hours have passed since it.
    bool isCacheStale() const;

Q_SIGNALS:
    void stateChanged(const SyncSessionState &state);

protected:
    void emitState(SyncSessionState state);

private:
    QCoro::Task<> runSteps(QList<SyncStepStatus> *steps);
    // Runs step i: running, then done, or failed with the failure's text. Raises the failure again
    // for the steps that end the run.
    QCoro::Task<> runStep(QList<SyncStepStatus> *steps, int index);
    // One step's work.
    QCoro::Task<> stepWork(SyncStep step);
    QCoro::Task<int> safePendingCount();
    QCoro::Task<int> safeBlockedCount();
    QCoro::Task<int> safeFailedCount();
    // The push step: drains the queue (a manual run retries the given-up entries first), counts
    // what went, and fails naming what did not go.
    QCoro::Task<> pushQueue();
    // The checkpointed pull of one data set (below).
    QCoro::Task<> pullIncremental(QString key);
    QCoro::Task<PullOutcome> pull(QString key, std::optional<QDateTime> since);
    QCoro::Task<QList<Location>> stores();
    QCoro::Task<> prefetchPaymentMethodsByStore();
    void writeLastSuccess(const QDateTime &time);

    struct Deps;
    std::unique_ptr<Deps> m_deps;
    std::shared_ptr<const Clock> m_clock;
    Limits m_limits;
    SyncSessionState m_state = SyncSessionIdle{};
    bool m_runActive = false;
    // Of the run going on.
    bool m_manual = false;
    int m_uploaded = 0;
};
