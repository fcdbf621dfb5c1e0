#pragma once
// Local copies of till shifts: shifts opened on this device (possibly still tentative) and
// server shifts mirrored here. A shift's local id is how every other local table refers to it.
#include "core/database/app_database.h"
#include "core/utils/clock.h"
#include "features/shift/domain/shift.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// A record of a shift (sale, return, till withdrawal) still in the queue: waiting, failed (out of
// attempts) or blocked until someone acts on it.
struct ShiftUnsentRecord {
    qint64 entryId = 0;
    QString entityType;  // "sale", "sale_return" or "cash_outflow"
    QString entityLocalId;
    bool blocked = false;
    bool failed = false;  // used every attempt; only a retry sends it again
    std::optional<QString> lastError;
    std::optional<double> amount;

    bool operator==(const ShiftUnsentRecord &) const = default;
};

class ShiftDao {
public:
    static constexpr int kClosedHistoryLimit = 50;

    explicit ShiftDao(std::shared_ptr<AppDatabase> database,
                      std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());
    const std::shared_ptr<AppDatabase> &appDatabase() const { return m_db; }

    // The store's open shift that is not superseded; one the server knows wins over one it does
    // not, then the latest opening.
    QCoro::Task<std::optional<LocalShift>> getActiveForLocation(qint64 locationId);
    // The same on a connection already held (inside a caller's transaction).
    static std::optional<LocalShift> getActiveForLocationIn(Db &db, qint64 locationId);
    QCoro::Task<std::optional<LocalShift>> getByServerId(qint64 serverId);
    static std::optional<LocalShift> getByServerIdIn(Db &db, qint64 serverId);
    QCoro::Task<std::optional<LocalShift>> getByLocalId(QString localId);
    // The store's row opened at that instant, superseded or not (how a shift this device opened
    // without a server id is found again); a row without a server id first.
    QCoro::Task<std::optional<LocalShift>> getByOpening(qint64 locationId, QDateTime openedAt);
    // Closed shifts the user opened, newest first, at most kClosedHistoryLimit.
    QCoro::Task<QList<LocalShift>> getClosedByUser(qint64 userId);
    // What reached closed shifts after their close, by the server id of each shift's reconciliation,
    // as this device's copies of those reconciliations say (only those that changed).
    QCoro::Task<QHash<qint64, ShiftChangedAfterClose>> changesAfterClose(QList<qint64> reconciliationIds);
    QCoro::Task<> upsert(LocalShift shift);
    // Stores the server's shift under its existing local id (or "srv-<id>") and returns the row.
    // A row closed here is never turned back to open: against an open server copy it stays as it
    // is (closing fields, counted cash and pending close included) and is returned unchanged.
    QCoro::Task<LocalShift> hydrateFromServer(Shift shift);
    // Takes the server's values for a local shift and clears its pending and conflict state, in
    // one transaction. A closed row is never turned back to open: when the server's copy is open
    // and the row is closed (its close still queued), only the server id, organisation and opener
    // are taken; status, closing fields and "pending_sync" stay. When another row already holds
    // the server id, the two are merged (see mergeIn) and the survivor takes the server's values.
    QCoro::Task<> markAsSynced(QString localId, Shift serverShift);
    static void markAsSyncedIn(Db &db, const QString &localId, const Shift &serverShift, const QString &nowUtc);
    // Merges `loserLocalId` into `survivorLocalId`: its unfinished queue entries (with the
    // "localSummaryId" of a "shift_close" payload), its local shift-close reconciliation (dropped
    // when the survivor has one) and every shift link of sales, withdrawals, returns and offline
    // sale movements move over; then the loser row is deleted. An unfinished entry of a type and
    // operation the survivor already has queued is dropped instead of doubled.
    static void mergeIn(Db &db, const QString &loserLocalId, const QString &survivorLocalId);

    // An opening about to be tried on the server: the tentative row and its "shift_open" entry
    // together, so a crash during the call still leaves the opening queued.
    QCoro::Task<> insertTentativeOpening(LocalShift shift, QJsonObject openPayload);
    // The server confirmed the opening: its entry is completed and the row synced together.
    QCoro::Task<> confirmOpening(QString localId, Shift serverShift);
    // A shift closed on this device whose opening never reached the server joins `serverShift`,
    // the store's open shift there, in one transaction: its sales, returns and withdrawals move
    // into that shift (stored here as the server's copy when it is not yet), its opening and its
    // close are settled unsent (that shift stays open: another till runs it), and the row stays
    // on this device's history, closed, with its float and its count, set aside as superseded.
    // False when the row is gone, has a server id or is not closed (nothing changes then).
    QCoro::Task<bool> joinClosedShiftTo(QString localId, Shift serverShift);
    // The server refused the opening: the row and its unfinished "shift_open" entry go, only while
    // the row is still tentative (no server id, not superseded). True when they went.
    QCoro::Task<bool> discardRejectedOpening(QString localId);
    // Whether the shift's "shift_open" entry is still in the queue (waiting, failed or blocked):
    // the shift's other records are held behind it.
    QCoro::Task<bool> hasUnfinishedOpening(QString localId);
    // A closing that waits for the queue: the closed row and its "shift_close" entry together.
    // Answers the entry's id.
    QCoro::Task<qint64> closeQueued(LocalShift closedShift, QJsonObject closePayload);
    // The server confirmed the closing sent live: its queued entry goes and the row takes the
    // server's closed copy, together.
    QCoro::Task<> confirmClose(QString localId, qint64 closeEntryId, Shift serverShift);
    // The server itself refused the closing sent live: its entry goes and the row goes back to
    // `before`, together, only while that entry is still unfinished (a drain may have settled it
    // meanwhile). True when they went back.
    QCoro::Task<bool> withdrawRefusedClose(LocalShift before, qint64 closeEntryId);
    // Every record of the shift still in the queue, whatever its state, oldest first: its sales,
    // returns and till withdrawals, and the store's withdrawals of the shift's days outside any
    // shift (the close finalises that day on the server).
    QCoro::Task<QList<ShiftUnsentRecord>> unsentRecordsOfShift(QString shiftLocalId);
    // The condition that makes a queue row (alias q) one of those records, the shift's local id
    // bound as ?1.
    static QString unsentRecordCondition();
    // An open row the server no longer has active: closed, not pending; closing fields untouched.
    // A row closed meanwhile is left as it is.
    QCoro::Task<> markClosedRemotely(QString localId);
    // Writes the four totals recomputed from local data, nothing else, and only into an open row:
    // a closed shift keeps the figures it was closed with.
    QCoro::Task<> updateTotals(QString localId, double totalSales, double totalReturns, double totalOutflows,
                               double expectedCash);
    QCoro::Task<> markAsSuperseded(QString localId);
    QCoro::Task<> deleteByLocalId(QString localId);

private:
    static LocalShift hydrateFromServerIn(Db &db, const Shift &shift, const Clock *clock);

    std::shared_ptr<AppDatabase> m_db;
    std::shared_ptr<const Clock> m_clock;
};
