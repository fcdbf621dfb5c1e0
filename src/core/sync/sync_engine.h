#pragma once
// Replays the offline queue to the server, one drain at a time, and publishes its status and the
// time of the last synchronisation (two signals with readable current values).
#include "core/api/record_origin.h"
#include "core/api/request_context.h"
#include "core/async/async_serial_queue.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/database/tenant_binding.h"
#include "core/sync/sync_status.h"
#include "core/utils/clock.h"

#include <QDateTime>
#include <QJsonArray>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

class AppDatabase;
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
class TokenStorage;
struct Sale;
struct Shift;
struct LocalShift;
struct DailySummary;

// Raised by a replay whose payload no later replay could read either: the drain gives the entry
// up at once instead of counting attempts.
class UnreadableSyncPayload : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised by a replay that needs the cashier before it can go on: the drain blocks the entry with
// this text instead of counting an attempt; the blocked-entries retry releases it.
class SyncEntryBlocked : public std::runtime_error {
public:
    explicit SyncEntryBlocked(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// "Unsupported operation: <message>" as the queue's last error shows it.
class UnsupportedSyncOperation : public std::runtime_error {
public:
    explicit UnsupportedSyncOperation(const QString &message)
        : std::runtime_error(("Unsupported operation: " + message).toStdString()) {}
};

// A shift opening that no drain sends by itself any more (given up after its tries, or blocked):
// the shift's sales, returns, withdrawals and close wait behind it until the cashier acts.
struct StuckShiftOpening {
    qint64 entryId = 0;
    QString shiftLocalId;
    qint64 locationId = 0;
    QString storeName;  // empty when this device does not know it
    QString reason;     // the server's sentence, or ours when it did not answer
    bool blocked = false;
    int waiting = 0;  // entries of its shift that wait behind it
    // The shift as this till holds it: closed here already (its count then known), and its float.
    bool closedHere = false;
    double openingCash = 0;
    std::optional<double> countedCash;
    int moneyDecimals = 2;  // the base currency's grid, which the float and the count are shown on

    bool operator==(const StuckShiftOpening &) const = default;
};

// A blocked entry as the drawer and the sync screen name it: what it was, the server's reason and
// what «Descartar» loses (empty when it cannot be discarded on the till).
struct RefusedSyncEntry {
    qint64 entryId = 0;
    QString entityType;
    QString kind;  // "retiro de caja", "devolución", ...
    std::optional<double> amount;
    int moneyDecimals = 2;  // the base currency's grid, which the amount is shown on
    QDateTime recordedAt;  // device-local
    QString reason;
    QString loss;
    // A product count: its lines by product ("«Aceite»: 20, «Arroz»: 3"), and the open reconciliation of its store it can be carried onto instead (the
    // newest this till holds), and that reconciliation's day; none while the store has none open.
    QString counted;
    std::optional<QString> carryTargetId;
    QDate carryTargetDay;

    bool operator==(const RefusedSyncEntry &) const = default;
};

class SyncEngine : public QObject {
    Q_OBJECT
public:
    // What holds a pending entry back (no attempt counted): it is looked at again later in the same
    // drain once something else went, else in a later drain.
    enum class Hold {
        none,
        forItsShiftsRecords,
        forItsShiftOpening,
        forItsSaleCreation,
        forItsStoresClose,
        forItsStoresEarlierClose,
        forAnEarlierReturn
    };
    struct HoldState {
        Hold hold = Hold::none;
        bool onStuckWork = false;
    };
    static constexpr std::chrono::milliseconds kEntryTimeout{25000};
    static constexpr std::chrono::milliseconds kIdlePause{3000};
    static constexpr const char *kAppSyncCycleKey = "__app_sync_cycle__";
    // Why a shift opening waits for the cashier when the server refused it as its store already
    // has a shift open.
    static constexpr const char *kOpeningRefusedAsAlreadyOpen =
        "El servidor ya tiene otro turno abierto en esta tienda";
    static constexpr const char *kSupersededCloseNotice =
        "El cierre del turno no se envió: el servidor ya tenía otro turno abierto en esta tienda.";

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
               std::shared_ptr<ShiftCashExpectationCalculator> cashExpectation,
               std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>(),
               std::chrono::milliseconds entryTimeout = kEntryTimeout,
               std::chrono::milliseconds idlePause = kIdlePause);
    ~SyncEngine() override;

    // Where the signed-in session is read: a drain belongs to the session it started in and stops
    // (marking nothing) when that session ends. Without it only the tenant binding is followed.
    void setSessionSource(std::shared_ptr<TokenStorage> tokens) { m_tokens = std::move(tokens); }

    const SyncStatus &status() const { return m_status; }
    // The queue's counts as last read, also while a drain runs or after it reported an error.
    const SyncIdle &queueCounts() const { return m_counts; }
    std::optional<QDateTime> lastSync() const { return m_lastSync; }

    // At start-up: refreshes the counts and loads the last sync time, without waiting for either.
    void start();
    // After a sign-in, a sign-out or a change of account: when the bound tenant is not the one the
    // status and the last sync time were read for, both go back to nothing (idle, no time) and are
    // read again from the bound tenant, if any. The same tenant again changes nothing.
    void reloadForTenant();
    // One drain, after the drains asked for before it. Does nothing while offline or unbound.
    // Returns when the drain has ended; never raises. A stock reconcile that an earlier drain is
    // still running is given up at once (its stores are reconciled by the next drain): sending
    // work never waits behind a pull.
    virtual QCoro::Task<> syncNow();
    // Online and bound: failed entries become pending again, then a drain.
    virtual QCoro::Task<> retryFailedQueueItems();
    // Online and bound: blocked entries become pending again, then a drain.
    virtual QCoro::Task<> retryBlockedQueueItems();
    // The counts again (unless a drain is running), and the last sync time while still unknown.
    virtual QCoro::Task<> refreshPendingStatus();
    // The guided run succeeded: now is the last sync time.
    QCoro::Task<> recordSuccessfulAppSyncCycle();
    // The blocked entries, newest first, for display.
    virtual QCoro::Task<QList<BlockedSyncEntry>> blockedEntries();
    // The pending entries a drain would hold back now without counting an attempt (a closing
    // behind its shift's unsent records, a record behind its shift's queued opening, a
    // confirmation or cancellation behind its sale's creation, a day's reconciliation draft behind
    // its store's queued shift close), in drain order, each with what it waits for as its text.
    virtual QCoro::Task<QList<BlockedSyncEntry>> heldBackEntries();
    // The blocked entries, oldest first, each with what it was and what discarding it loses.
    virtual QCoro::Task<QList<RefusedSyncEntry>> refusedEntries();
    // The cashier discards a blocked entry: the record goes from the till, and with it its effect
    // on the till's figures and stock (a withdrawal stops counting, a return's refund stops
    // counting and its units come off the stock again, a sale that never reached the server stops
    // counting in its shift and its units go back on the stock, a count's lines are dropped).
    // Throws with a sentence in Spanish when the entry is no longer blocked or is not one the till
    // can discard.
    virtual QCoro::Task<> discardRefusedEntry(qint64 entryId);
    // The cashier carries a blocked product count onto `openSummaryId`, the open reconciliation
    // its entry named: the count is queued for that one and the refused entry goes, in one
    // transaction. Throws with a sentence in Spanish when the entry is no longer a blocked count
    // or that reconciliation is no longer open on this till.
    virtual QCoro::Task<> carryRefusedCount(qint64 entryId, QString openSummaryId);
    // The shift openings a drain no longer sends (given up or blocked), oldest first.
    virtual QCoro::Task<QList<StuckShiftOpening>> stuckShiftOpenings();
    // Online and bound: this one entry becomes pending again with no attempt counted, then a drain.
    virtual QCoro::Task<> sendEntryAgain(qint64 entryId);
    // Online and bound: the shift of an opening still queued becomes the shift the server has open
    // in its store. The opening is not sent; the shift's sales, returns, withdrawals and close go
    // in the server's shift (its id is returned), then a drain. Throws with a sentence in Spanish
    // when the server has no open shift there, or when it cannot be asked.
    //
    // A shift already closed on this till never closes the server's: its sales, returns and
    // withdrawals move into that shift once, its opening and close are not sent, and its float and
    // count stay on this till's history (superseded), said in a notice. The join runs in the
    // drains' order, never beside a drain.
    virtual QCoro::Task<qint64> joinServerShift(QString shiftLocalId);
    // What joining does to a shift closed here, as the notice after it says; its float and count on
    // the base grid of `moneyDecimals`.
    static QString joinedClosedShiftNotice(const LocalShift &shift, qint64 serverShiftId, int moneyDecimals = 2);

    // The store whose stock a completed entry changed; none when not known.
    QCoro::Task<std::optional<QString>> stockLocationIdForEntry(SyncQueueEntry entry);
    // A server refusal for insufficient stock (status 400 with code 400013, or its wording).
    static bool isInsufficientStockError(std::exception_ptr error);
    // The text a failure leaves as the entry's last error: the server's sentence, or ours in
    // Spanish when it did not answer.
    static QString failureText(std::exception_ptr error);

Q_SIGNALS:
    void statusChanged(const SyncStatus &status);
    void lastSyncChanged(const std::optional<QDateTime> &lastSync);
    // Something a drain settled that the user must hear about once (a message in Spanish).
    void userNotice(const QString &message);

protected:
    void emitStatus(SyncStatus status);
    void emitLastSync(std::optional<QDateTime> lastSync);

private:
    QCoro::Task<> runSyncOnce();
    // The drain's stock reconcile of `stores`, in their order, given up when another drain is asked
    // for: the stores it did not finish wait for the next drain of the same account. It has no
    // clock of its own: each page ends at its own request limits.
    QCoro::Task<> reconcileTouchedStores(QStringList stores);
    QCoro::Task<> reconcileStores(QStringList stores, RequestContext context);
    QCoro::Task<> refreshPendingCountIfBound();
    QCoro::Task<> refreshPendingCount();
    QCoro::Task<> hydrateLastSyncAt();
    QCoro::Task<> persistLastSyncAt(QDateTime time);
    // The queue's counts, read one after another on the bound file.
    QCoro::Task<SyncIdle> readQueueCounts();
    // Runs the entry's handler in its idempotency scope under the time limit; after a time-out it
    // cancels the handler and returns (throwing the time-out) only once the handler has stopped.
    QCoro::Task<> runEntry(SyncQueueEntry entry);
    QCoro::Task<> processEntry(SyncQueueEntry entry, RequestContext context);

    QCoro::Task<> processSaleEntry(SyncQueueEntry entry, RequestContext context);
    QCoro::Task<> processSaleCreate(SyncQueueEntry entry, RequestContext context);
    QCoro::Task<> processSaleUpdate(SyncQueueEntry entry, RequestContext context);
    QCoro::Task<> processSaleConfirm(SyncQueueEntry entry, RequestContext context);
    QCoro::Task<> processSaleCancel(SyncQueueEntry entry, RequestContext context);
    QCoro::Task<> syncCreateConfirmAndMarkLocal(SyncQueueEntry entry, bool hasPayments, Sale serverSale,
                                                RequestContext context);
    // Stores a server copy over the local row (keeping its local id and shift); when the copy
    // carries the stock effect, the offline exit rows of the sale go in the same transaction.
    // `queuedUnder`: the id a confirmation or cancellation was queued under; a row still under
    // that offline id takes the server's id first. `settledEntry`: that entry's id; while another
    // confirmation or cancellation of the sale made here still waits, the row keeps its status
    // and stays unsynced.
    QCoro::Task<> storeServerSale(Sale sale, QString queuedUnder = QString(), qint64 settledEntry = 0);
    QCoro::Task<QString> saleQueueApiId(QString id);
    // The server id a confirmation or cancellation is sent to: the one its payload names, else the
    // one the re-keyed row took, else the one the sale's creation remembers, else the queued id.
    QCoro::Task<QString> saleStatusTarget(SyncQueueEntry entry);
    QCoro::Task<> processInventoryConversionEntry(SyncQueueEntry entry, RequestContext context);

    // Stock movements (sync_engine_movement_replay.cpp): posts the queued request; nothing local
    // changes. An entry whose "request" is not an object completes without a request.
    static QCoro::Task<> processInventoryMovementEntry(std::shared_ptr<InventoryMovementsRemoteSource> remote,
                                                       SyncQueueEntry entry, RequestContext context);

    // Sale returns (sync_engine_return_replay.cpp): posts the queued request and moves the cached
    // pending copy to the server's id. The engine hands over the two objects it needs.
    // When, in which shift and by whom the entry's record was made, read from its row on this
    // device. The shift is named only when known: the server's
    // id of the record's shift, or none for a record made outside every shift.
    QCoro::Task<RecordOrigin> recordOriginOf(SyncQueueEntry entry);
    QCoro::Task<> processSaleReturnEntry(SyncQueueEntry entry, RequestContext context,
                                         std::shared_ptr<SaleReturnsRemoteSource> remote,
                                         std::shared_ptr<SaleReturnCacheDao> cache);

    // Shifts, till withdrawals, daily reconciliations and physical counts
    // (sync_engine_shift_replay.cpp).
    QCoro::Task<> processShiftOpenEntry(SyncQueueEntry entry, RequestContext context);
    QCoro::Task<qint64> joinServerShiftNow(QString shiftLocalId);
    QCoro::Task<> processShiftCloseEntry(SyncQueueEntry entry, RequestContext context);
    // After the server closed the shift: the counted products, the reconciliation (finalised or
    // fetched) in place of the local draft, then the local row synced.
    QCoro::Task<> completeShiftClose(SyncQueueEntry entry, Shift closed, std::optional<QJsonArray> countItems,
                                     RequestContext context);
    // Replaces the local draft (a "local:" id) by the server's reconciliation, not pending.
    QCoro::Task<> cacheServerSummary(DailySummary summary, std::optional<QString> localDraftId);
    // A count the server refused waits in the queue as a "physical_count" entry of the
    // reconciliation, to be started anew ("__offline__"); a queued finalisation is kept.
    QCoro::Task<> queueUndeliveredCount(QString summaryId, QJsonArray items, bool finalize);
    QCoro::Task<> processCashOutflowEntry(SyncQueueEntry entry, RequestContext context);
    QCoro::Task<> processDailySummaryEntry(SyncQueueEntry entry, RequestContext context);
    QCoro::Task<> processPhysicalCountEntry(SyncQueueEntry entry, RequestContext context);

    // The queue changed: outside a drain (which counts when it ends) the counts are read again,
    // so what waits to be sent shows at once wherever it is shown. Changes that arrive while a
    // count runs are counted once more after it.
    void followQueue();
    // Holds what it reads with: the engine may go while a count is awaited.
    static QCoro::Task<> recountFollowingQueue(QPointer<SyncEngine> self, std::shared_ptr<AppDatabase> database,
                                               std::shared_ptr<SyncQueueDao> queue);
    bool m_recounting = false;
    bool m_recountAgain = false;
    quint64 m_statusSerial = 0;  // one more at every status published

    struct Deps;
    // The account (tenant binding) and the signed-in session a drain started in.
    struct DrainScope {
        TenantBinding binding;
        std::optional<quint64> session;
    };
    std::optional<quint64> currentSession() const;
    // Throws TenantChangedError or SessionChangedError once the running drain's account or session
    // has ended; nothing outside a drain.
    void ensureDrainScope() const;
    // The collaborators as the running drain uses them: every access checks the drain's scope
    // first, so a data-access call made through it carries the drain's binding (the call queues
    // its job before it first waits) and fails instead of touching another account's file.
    const Deps &drain() const;
    bool drainScopeHolds() const;
    // What holds the pending entry back now (the holds' table, sync_engine_holds.cpp); with
    // `judgeStuck`, also whether what it waits on is work no drain sends by itself any more
    // (given up or blocked), directly or through what that work waits on in turn.
    QCoro::Task<HoldState> holdOf(SyncQueueEntry entry, bool judgeStuck = false, int depth = 0);
    // What a held entry waits for, in Spanish, as the lists of unsent work show it; when no drain
    // sends that by itself any more (given up or blocked), also how to get it going.
    static QString holdText(Hold hold, bool onStuckWork = false);

    std::unique_ptr<Deps> m_deps;
    std::shared_ptr<TokenStorage> m_tokens;
    std::optional<DrainScope> m_scope;
    std::chrono::milliseconds m_entryTimeout;
    std::chrono::milliseconds m_idlePause;
    // The running stock reconcile's cancellation, none when none runs.
    CancellationTokenPtr m_reconcile;
    // Stores a drain's reconcile did not finish, with the account they belong to.
    QStringList m_unreconciledStores;
    std::optional<QString> m_unreconciledTenant;
    AsyncSerialQueue m_drains;
    SyncStatus m_status = SyncIdle{0, 0, 0};
    SyncIdle m_counts;
    std::optional<QDateTime> m_lastSync;
    // The tenant the status and the last sync time were read for (none: unbound).
    std::optional<QString> m_tenant;
};
