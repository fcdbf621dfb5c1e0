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
class ShiftDao;
class ShiftRemoteSource;
class SyncQueueDao;

// What the close wizard adds to a closing for the queued path.
struct ShiftClosePendingExtras {
    // {"productId", "countedQuantity"} lines as the wizard builds them.
    std::optional<QJsonArray> physicalCountItems;
    bool finalize = true;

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
    virtual QCoro::Task<ShiftLocalTurnover> resolveLocalTurnover(Shift shift);
    // One store after the other; a failing store is logged and skipped.
    virtual QCoro::Task<> prefetchActiveShifts(QList<qint64> locationIds);
    // `serverShiftId` 0 or less when the caller has none. Online with a confirmed shift the server
    // closes it; otherwise (or on a transport failure) the closing is queued.
    // Before an online close, the shift's own queued work (sales, returns, till withdrawals) is
    // sent, so that the server counts it inside the shift; when some of it cannot go now, the
    // closing is queued behind it instead. Either way the server's figures are the ones counted here.
    virtual QCoro::Task<Shift> close(qint64 serverShiftId, qint64 locationId, std::optional<QString> notes,
                                     ShiftClosePendingExtras extras, QList<DeclaredNonCashLine> declaredNonCashLines,
                                     double countedCash, double expectedCash, double totalOutflows,
                                     double totalReturns, double totalSales);
    // What sends the queued work (a drain of the sync engine). Without one, an online close of a
    // shift with work still queued is queued behind that work.
    void setQueuedWorkSender(std::function<QCoro::Task<>()> send) { m_sendQueuedWork = std::move(send); }

private:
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
};
