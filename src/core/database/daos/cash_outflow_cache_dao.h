#pragma once
// Till withdrawals kept for offline lists and sums ("cash_outflows_cache"): those made on this
// device (waiting to be created, or a cancellation waiting to reach the server) and those pulled.
// Rows whose cancellation is pending are hidden from lists and sums.
#include "core/database/daos/dao_base.h"
#include "features/daily_summary/domain/cash_outflow.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class CashOutflowCacheDao : public DaoBase {
public:
    explicit CashOutflowCacheDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}

    // The day's withdrawals (day text YYYY-MM-DD), newest first. A non-empty `locationId` selects
    // one store; otherwise a non-empty `locationIdsOr` selects any of those stores; otherwise
    // every store. A withdrawal recorded here without a store (the server gives it the session's)
    // stays in the `locationIdsOr` lists until its creation reaches the server.
    QCoro::Task<QList<CashOutflow>> listForDay(QString day, std::optional<QString> locationId = std::nullopt,
                                               std::optional<QStringList> locationIdsOr = std::nullopt);
    // Replaces the row. Without `shiftLocalId` the row keeps the shift it had.
    QCoro::Task<> upsert(CashOutflow outflow, bool pendingDelete, bool pendingSync,
                         std::optional<QString> shiftLocalId = std::nullopt);
    // Withdrawn total of a shift (pending creations count, pending cancellations do not).
    QCoro::Task<double> sumForShift(QString shiftLocalId);
    // Withdrawn total of a store's business day (YYYY-MM-DD) outside every shift; with `since`,
    // only what was recorded from then on (a window that starts after an earlier one's close).
    QCoro::Task<double> sumForDayOutsideShifts(QString day, QString storeId,
                                               std::optional<QDateTime> since = std::nullopt);
    QCoro::Task<> deleteById(QString id);
    static void deleteByIdIn(Db &db, const QString &id);
    // The rows still under the local id they were recorded with (not sent yet, or sent without an
    // answer so far; counted, or taken back and hidden): a pulled copy naming one as its client
    // reference is that record, not another.
    QCoro::Task<QSet<QString>> idsStillLocal();
    // The server's id of the row recorded here as `localId`, once the server's copy replaced it.
    static std::optional<QString> serverIdOfLocalIn(Db &db, const QString &localId);
    // In one transaction, replaces a local withdrawal by the server's copy. The row keeps the shift
    // and the creation time it was recorded with here, its store when the server names none, and
    // the local id, which still finds it.
    QCoro::Task<> replaceId(QString localRowId, CashOutflow server);
    // The same on a connection already held (inside a caller's transaction).
    static void replaceIdIn(Db &db, const QString &localRowId, const CashOutflow &server);
    // The server kept the withdrawal (it refused its deletion): the row counts again, as synced.
    static void keepAsOnServerIn(Db &db, const QString &id);
    // Hidden from lists and sums while its deletion waits to reach the server: the row of that id,
    // or the one a local id names once the server's copy replaced it.
    static void markPendingDeleteIn(Db &db, const QString &id);
};
