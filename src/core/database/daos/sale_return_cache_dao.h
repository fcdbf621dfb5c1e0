#pragma once
// Sale returns kept as JSON for offline lists and the shift close: a summary row per return
// ("sale_returns_summary_cache", with a sort time in epoch milliseconds) and a detail row
// ("sale_returns_detail_cache").
#include "core/database/daos/dao_base.h"
#include "features/sales/domain/sale_return.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// What the cached returns of one sale (pending or from the server) took back: the units per sale
// line id, from the returns whose lines are cached (every pending one, and those read or sent from
// here), and the amount of all of them.
struct SaleReturnedSoFar {
    QHash<QString, qint64> unitsByLine;
    double refunded = 0;
    // Some return of the sale is cached without its lines (one made at another till, read as a
    // summary): the units it took are not in unitsByLine.
    bool linesUnknown = false;

    qint64 units(const std::optional<QString> &lineId) const { return lineId ? unitsByLine.value(*lineId) : 0; }
};

class SaleReturnCacheDao : public DaoBase {
public:
    explicit SaleReturnCacheDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}

    static constexpr int kPageSize = 20;

    // Replaces the summary row; a shift or user not given keeps the stored one.
    QCoro::Task<> upsertSummary(SaleReturnSummary summary, std::optional<QString> shiftLocalId = std::nullopt,
                                std::optional<QString> userId = std::nullopt);
    QCoro::Task<> upsertDetail(SaleReturnDetail detail);
    // Nothing when there is no row or its JSON is empty; unreadable JSON throws.
    QCoro::Task<std::optional<SaleReturnDetail>> getDetail(QString id);
    // Page p (from 1) of 20 summaries, newest first; one unreadable row fails the page.
    QCoro::Task<QList<SaleReturnSummary>> listAllPaged(int page);
    // The returns recorded on this device and not yet sent (their ids are still local), newest first.
    QCoro::Task<QList<SaleReturnSummary>> listPending();
    // Every summary of the sale, newest first; one unreadable row fails the list.
    QCoro::Task<QList<SaleReturnSummary>> listBySaleOrder(QString saleOrderId);
    // The shift's summaries, oldest first; unreadable rows are skipped one by one.
    QCoro::Task<QList<SaleReturnSummary>> listSummariesForShift(QString shiftLocalId);
    // The returns of the store's sales made in [from, to) that belong to no shift, oldest first.
    QCoro::Task<QList<SaleReturnSummary>> listSummariesOutsideShiftsBetween(QString storeId, QDateTime from,
                                                                             QDateTime to);
    // Unreadable rows are skipped one by one.
    QCoro::Task<SaleReturnedSoFar> returnedSoFar(QString saleOrderId);
    static SaleReturnedSoFar returnedSoFarIn(Db &db, const QString &saleOrderId);
    // Attaches to the shift the returns made on this till and not yet sent without one, made since
    // the opening, of sales that the local sales table places at the store; returns how many rows
    // changed. Returns pulled from the server keep its shift (none is none).
    QCoro::Task<int> backfillShiftIdForOpenTurn(QString storeId, QDateTime openedAt, QString shiftLocalId);
    // In one transaction, moves a local return to the server's id, keeping its shift and user.
    QCoro::Task<> replacePendingId(QString localId, SaleReturnDetail server);

    // The same writes on a connection already held (inside a caller's transaction).
    static void upsertSummaryIn(Db &db, const SaleReturnSummary &summary,
                                const std::optional<QString> &shiftLocalId = std::nullopt,
                                const std::optional<QString> &userId = std::nullopt);
    static void upsertDetailIn(Db &db, const SaleReturnDetail &detail);
    // upsertSummaryIn for one summary after another (a pulled page of them), each statement
    // compiled once for all of them rather than once for each summary.
    class SummaryWriter {
    public:
        explicit SummaryWriter(Db &db);
        void write(const SaleReturnSummary &summary, const std::optional<QString> &shiftLocalId = std::nullopt,
                   const std::optional<QString> &userId = std::nullopt);

    private:
        Db &m_db;
        std::optional<Statement> m_read, m_upsert;
    };

    // Creation time in whole epoch milliseconds; 0 without one.
    static qint64 sortTs(const SaleReturnSummary &summary);
};
