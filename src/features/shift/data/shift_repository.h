#pragma once
// The shift store of the application: keeps the local "shifts" table in step with the server and
// works offline. An opening is written locally with its queued entry before the server is tried;
// a closing without the server (offline, a tentative shift, a lost connection) is queued with a
// local reconciliation. It also answers the store's active shift, reconciles it with the server,
// totals a shift from local data and pre-loads the active shifts of all stores.
//
// No locking of its own: calls may interleave at every wait, so every local write that follows a
// read of a row changes only the columns it owns.
#include "core/utils/clock.h"
#include "features/shift/domain/shift.h"
#include "features/shift/domain/shift_close.h"
#include "core/database/daos/shift_dao.h"
#include "features/shift/domain/shift_results.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

class ConnectivityGateway;
class DailySummaryRepository;
class ShiftCashExpectationCalculator;
class ShiftRemoteSource;
class SyncQueueDao;

// What the close wizard adds to a closing for the queued path.
struct ShiftClosePendingExtras {
    // {"productId", "countedQuantity"} lines as the wizard builds them.
    std::optional<QJsonArray> physicalCountItems;
    bool finalize = true;
    // The cashier chose to close without waiting for the shift's unsent records (they will count
    // in whichever shift is open on the server when they arrive). By default a close waits.
    bool aheadOfUnsentWork = false;
    // The local row the wizard counted against; not sent.
    std::optional<QString> shiftLocalId;

    // The queued "shift_close" payload of a closing.
    QJsonObject toPayload(double countedCash, const QList<DeclaredNonCashLine> &declaredLines,
                          const std::optional<QString> &notes, const QString &shiftLocalId) const;
};

class ShiftRepository {
public:
    static inline const QString kNoLocalShiftMessage = QStringLiteral("No se encontró el turno en este dispositivo.");

    ShiftRepository(std::shared_ptr<ShiftRemoteSource> shiftRemoteSource, std::shared_ptr<ShiftDao> shiftDao,
                    std::shared_ptr<SyncQueueDao> syncQueueDao, std::shared_ptr<ConnectivityGateway> connectivityGateway,
                    std::shared_ptr<DailySummaryRepository> dailySummaryRepository,
                    std::shared_ptr<ShiftCashExpectationCalculator> shiftCashExpectationCalculator,
                    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());
    virtual ~ShiftRepository() = default;

    // Always tries the server. A transport failure leaves the opening tentative and queued; any
    // other failure removes it (while still tentative) and reaches the caller.
    virtual QCoro::Task<ShiftOpenResult> open(qint64 locationId, std::optional<QString> notes, double openingCash);
    // The server's active shift (stored locally) with local totals; the local row when the server
    // cannot be asked. An opening of this device not yet confirmed answers for the store whatever
    // the server reports. None when neither has one.
    virtual QCoro::Task<std::optional<Shift>> getActive(qint64 locationId);
    virtual QCoro::Task<ShiftReconciliationResult> reconcileWithServer(qint64 locationId);
    virtual QCoro::Task<bool> isLocalShiftTentative(qint64 locationId);
    // The shift's own row (by server id; the store's open row for a shift without one) totalled
    // from local data. A closed row answers the figures it was closed with, unchanged.
    virtual QCoro::Task<ShiftLocalTurnover> resolveLocalTurnover(Shift shift);
    // What the close wizard counts against: the local turnover (non-cash lines, local row) and,
    // when the server is reached and still has the shift open, the server's live figures, which
    // are the ones the close will record.
    virtual QCoro::Task<ShiftCloseFigures> resolveCloseFigures(Shift shift);
    // The shift's records still in the queue (waiting, failed or blocked), oldest first.
    virtual QCoro::Task<QList<ShiftUnsentRecord>> unsentRecordsOfShift(QString shiftLocalId);
    // Whether this device's row of the shift was set aside because the server had another shift
    // open in the store when its opening arrived.
    virtual QCoro::Task<bool> isOpeningSuperseded(QString shiftLocalId);
    // Whether the shift's opening is still queued (also when the server refused it and it waits
    // for the cashier): the shift's records wait behind it instead of being booked elsewhere.
    virtual QCoro::Task<bool> isOpeningQueued(QString shiftLocalId);
    // One store after the other; a failing store is logged and skipped.
    virtual QCoro::Task<> prefetchActiveShifts(QList<qint64> locationIds);
    // `serverShiftId` 0 or less when the caller has none. Online with a confirmed shift the server
    // closes it; otherwise the closing is queued.
    // Before an online close, the shift's own queued work (sales, returns, till withdrawals) is
    // sent, so that the server counts it inside the shift; while any of it is unsent (waiting,
    // failed or blocked) the closing is queued behind it instead, unless the extras say the
    // cashier chose to close ahead of it.
    // The closing is stored with its queued entry before the request: an answer that never comes
    // (no connection, a time-out, a gateway error, a crash, an account change) leaves it queued
    // for the replay, which repeats it under the same key. Only a refusal of the server itself
    // takes it back and reopens the row, with the server's message.
    virtual QCoro::Task<Shift> close(qint64 serverShiftId, qint64 locationId, std::optional<QString> notes,
                                     ShiftClosePendingExtras extras, QList<DeclaredNonCashLine> declaredNonCashLines,
                                     double countedCash, double expectedCash, double totalOutflows,
                                     double totalReturns, double totalSales);
    // What sends the queued work (a drain of the sync engine). Without one, an online close of a
    // shift with work still queued is queued behind that work.
    void setQueuedWorkSender(std::function<QCoro::Task<>()> send) { m_sendQueuedWork = std::move(send); }
    // What sends blocked and failed work again (the close wizard's retry). Without one, a retry
    // only sends what is waiting.
    void setUnsentWorkRetrier(std::function<QCoro::Task<>()> retry) { m_retryUnsentWork = std::move(retry); }
    virtual QCoro::Task<> retryUnsentWork();
    // Decimals of the base currency as this device stores it: the grid the shift's money is shown on.
    virtual QCoro::Task<int> moneyDecimals();

private:
    enum class OpeningReplay { confirmed, refused, unanswered };
    // Sends a tentative opening still queued again, under its own key: confirmed (the row now has
    // the server's id), refused because the store already had an open shift (or nothing queued
    // to send), or unanswered.
    QCoro::Task<OpeningReplay> replayUnconfirmedOpening(LocalShift local);
    // The server's active shift with its own (live) figures.
    QCoro::Task<std::optional<Shift>> activeWithServerFigures(std::optional<Shift> server);
    QCoro::Task<> clearOrphanLocalActive(qint64 locationId);
    QCoro::Task<std::optional<Shift>> activeWithLocalTurnover(std::optional<Shift> shift);
    QCoro::Task<std::optional<Shift>> localActiveWithTurnover(qint64 locationId);
    // The store's tentative row (opened here, its opening not yet confirmed) when no local row
    // holds the server's active shift (if any): until the opening's replay settles whether that
    // shift is this very opening (its answer lost) or another till's, the tentative row stays the
    // store's shift here and the server's copy is not stored beside it.
    QCoro::Task<std::optional<LocalShift>> unconfirmedOpening(qint64 locationId, std::optional<Shift> server);
    QCoro::Task<Shift> closeQueued(LocalShift closedRow, QJsonObject payload, std::optional<QString> notes,
                                   std::optional<QJsonArray> countedItems);
    // The local reconciliation of a closing that waits in the queue (a convenience for screens).
    QCoro::Task<> writeLocalCloseSummary(LocalShift closedRow, std::optional<QString> notes,
                                         std::optional<QJsonArray> countedItems);
    // A confirmed row the server no longer has active: stored as the server's closed copy when the
    // server gives it, else only marked closed.
    QCoro::Task<> settleClosedRemotely(LocalShift local);
    // Sends the queue when the shift has work in it; true when some of that work is still queued.
    QCoro::Task<bool> shiftWorkStillQueued(QString shiftLocalId);

    std::shared_ptr<ShiftRemoteSource> m_shiftRemoteSource;
    std::shared_ptr<ShiftDao> m_shiftDao;
    std::shared_ptr<SyncQueueDao> m_syncQueueDao;
    std::shared_ptr<ConnectivityGateway> m_connectivityGateway;
    std::shared_ptr<DailySummaryRepository> m_dailySummaryRepository;
    std::shared_ptr<ShiftCashExpectationCalculator> m_shiftCashExpectationCalculator;
    std::shared_ptr<const Clock> m_clock;
    std::function<QCoro::Task<>()> m_sendQueuedWork;
    std::function<QCoro::Task<>()> m_retryUnsentWork;
};
