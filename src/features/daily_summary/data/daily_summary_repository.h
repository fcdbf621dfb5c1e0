#pragma once
// The daily reconciliations, offline first: the server's answer when online (cached in
// "daily_summaries"), the local table when the server fails or the device is offline, and local
// drafts with a queued request when a reconciliation is generated offline. Also the physical
// count of a reconciliation and the support of closing a shift without the server.
//
// Every operation reads the connectivity once, at its start, and keeps to that decision.
#include "core/api/request_context.h"
#include "core/utils/clock.h"
#include "features/daily_summary/domain/conteo_fisico.h"
#include "features/daily_summary/domain/daily_summary.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class ConnectivityGateway;
class Db;
class DailySummaryDao;
class DailySummaryRemoteSource;
class InventoryItemDao;
class SaleDao;
class ShiftCashExpectationCalculator;
class SyncQueueDao;

class DailySummaryRepository {
public:
    static inline const QString kFinalizeNeedsQueuedCountMessage = QStringLiteral(
        "El conteo físico de este brenmo aún no llegó al servidor. Sincroniza y vuelve a finalizar.");
    static inline const QString kCountWaitsForUnsentStockMessage = QStringLiteral(
        "Esta caja tiene ventas, devoluciones o movimientos de stock sin enviar al servidor. Sincroniza y vuelve "
        "a empezar el conteo: contados ahora, esos productos saldrían como faltantes.");
    static inline const QString kDayDraftBesideShiftMessage = QStringLiteral(
        "Hay un turno abierto en esta tienda: su cierre hace el brenmo de ese efectivo. Genera el brenmo del día "
        "cuando no haya un turno abierto.");

    DailySummaryRepository(std::shared_ptr<DailySummaryRemoteSource> dailySummaryRemoteSource,
                           std::shared_ptr<DailySummaryDao> dailySummaryDao, std::shared_ptr<SaleDao> saleDao,
                           std::shared_ptr<InventoryItemDao> inventoryItemDao, std::shared_ptr<SyncQueueDao> syncQueueDao,
                           std::shared_ptr<ConnectivityGateway> connectivityGateway,
                           std::shared_ptr<ShiftCashExpectationCalculator> cashExpectation = nullptr,
                           std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());
    virtual ~DailySummaryRepository() = default;

    // The base currency's decimals, the grid of every figure of a reconciliation (2 without one).
    virtual QCoro::Task<int> moneyDecimals();
    // The day's reconciliations (day YYYY-MM-DD) of a store, or of every store, in window order.
    virtual QCoro::Task<QList<DailySummary>> getSummariesForDate(QString day, std::optional<QString> locationId);
    // From and to are ISO-8601 texts; the server's order online, newest first from the local table.
    virtual QCoro::Task<QList<DailySummary>> getHistory(QString from, QString locationId, QString to);
    // The last 30 days of each store, one store after the other; never fails.
    virtual QCoro::Task<> prefetchRecentHistoryForOffline(QStringList locationIds);
    // The server's draft online; offline, or online when the server does not answer, a local draft
    // "local:<uuid>" with a queued request, in one transaction. Offline, the expected cash is the day's outside every shift, computed as a
    // shift's (cash payments, less withdrawals and cash returns), and the queued request carries
    // when the copy was taken so the server never lets it overwrite a newer draft.
    virtual QCoro::Task<DailySummary> generate(GenerateDailySummaryRequest request);
    virtual QCoro::Task<DailySummary> recalculate(QString id);
    // Refuses, sending nothing, while a count of the reconciliation is still queued. The request
    // is sent inside `context`'s idempotency scope.
    virtual QCoro::Task<DailySummary> finalize(QString id, RequestContext context = {});
    // Marks the queued count of the reconciliation to finalise it once sent, online or not; false
    // when none is queued.
    virtual QCoro::Task<bool> deferFinalizeToQueuedCount(QString id);
    virtual QCoro::Task<std::optional<ConteoFisicoResumen>> fetchPhysicalCountSummaryOptional(QString id);
    // The full path of the saved file ("brenmo_<day>.csv" in the documents folder).
    virtual QCoro::Task<QString> exportCsv(QString day, std::optional<QString> id, QString locationId);
    virtual QCoro::Task<QString> exportPdf(QString day, std::optional<QString> id, QString locationId);

    // Online, this till's unsent sales, returns, stock movements and conversions are sent first
    // (through the queued-work sender) and the count refused while any still waits: the server's
    // expected figures would not hold them yet.
    virtual QCoro::Task<ConteoFisicoStartResult> startConteoFisico(QString id, std::optional<QString> locationId);
    // How the queue is sent before a count starts (the sync engine's drain).
    void setQueuedWorkSender(std::function<QCoro::Task<>()> send) { m_sendQueuedWork = std::move(send); }
    // Carries the count of a local copy of the day the server refused (blocked) onto the server's
    // reconciliation `serverSummaryId`: the count is queued for it and the refused copy dropped, in
    // one transaction.
    virtual QCoro::Task<> carryBlockedCountOnto(QString localDraftId, QString serverSummaryId);
    // Deletes a local copy of the day the server refused, with its entry and whatever count it
    // holds: only the cashier's explicit choice calls this. Refuses a copy whose entry is no
    // longer blocked (it may still reach the server).
    virtual QCoro::Task<> discardBlockedCopy(QString localDraftId);
    // Carries a count the server refused for good (its reconciliation closed there meanwhile) onto
    // the open reconciliation `openSummaryId`: queued for it, and the refused entry dropped, in one
    // transaction. Refuses when that count is no longer blocked.
    virtual QCoro::Task<> carryRefusedCountOnto(QString refusedSummaryId, QString openSummaryId);
    // The same inside a transaction the caller holds; false when that count is no longer blocked.
    static bool carryRefusedCountIn(Db &db, const QString &refusedSummaryId, const QString &openSummaryId,
                                    const QDateTime &createdAt);
    // `counted`: row key → counted quantity; a line whose key is absent was not counted on this till
    // and is not sent (valued locally as expected). What it sends to the server goes inside
    // `context`'s idempotency scope.
    virtual QCoro::Task<ConteoFisicoResumen> completePhysicalCount(QString conteoFisicoId, QHash<QString, double> counted,
                                                                   QString summaryId, QList<ConteoFisicoLine> lines,
                                                                   RequestContext context = {});
    // The reconciliation of a shift closed without the server; nothing is queued here.
    virtual QCoro::Task<DailySummary> createLocalForShiftClose(qint64 locationId, std::optional<QString> notes,
                                                               std::optional<QJsonArray> countedItems,
                                                               QString shiftLocalId, double actualCash,
                                                               double expectedCash, double openingCash,
                                                               double withdrawalsTotal, double returnsTotal,
                                                               double salesTotal);
    virtual QCoro::Task<std::optional<DailySummary>> findLocalShiftCloseDraft(QString shiftLocalId);
    // Fetches and caches the server's reconciliation; logs any failure and gives none.
    virtual QCoro::Task<std::optional<DailySummary>> cacheServerSummaryById(QString id);

    // Reads a "daily_summaries" row back; the phase follows "is_closed", no valued count totals.
    static DailySummary fromRow(const QVariantMap &row);
    // JSON text of counted items, "productId" before "countedQuantity".
    static QString countedItemsText(const QJsonArray &items);

private:
    QCoro::Task<DailySummary> keepServerDraft(GenerateDailySummaryRequest request, DailySummary summary);
    QCoro::Task<DailySummary> keepLocalDraft(GenerateDailySummaryRequest request);
    QCoro::Task<QList<DailySummary>> loadLocalSummariesForDate(QString day, QString locationId);
    // Marks each local copy whose entry the server refused with the refusal and its named count.
    QCoro::Task<QList<DailySummary>> withBlockedCopies(QList<DailySummary> summaries);
    QCoro::Task<QList<DailySummary>> loadLocalHistory(QString from, QString locationId, QString to);
    QCoro::Task<QVariantMap> mergePendingFromExisting(QVariantMap row, QString id);
    QCoro::Task<DailySummary> cacheWithMergedFlags(DailySummary summary, QString askedId);
    QCoro::Task<QList<ConteoFisicoLine>> buildOfflineConteoLines(QString locationId);
    QCoro::Task<int> unsentStockWork();
    QCoro::Task<QString> exportFile(QByteArray bytes, QString day, QString extension);
    // Replaces the reconciliation's queued count by `payload`, carrying a deferred finalisation over;
    // with `savedCopy` the row's copy of the counted items is written too. One transaction, so the
    // row's copy and the queue never disagree and no count is lost between the delete and the insert.
    QCoro::Task<> requeuePhysicalCount(QString summaryId, QJsonObject payload,
                                       std::optional<QString> savedCopy = std::nullopt);
    // A count reached the server: queued and saved copies of older counts are dropped (a deferred
    // close stays queued, now behind the count just sent). One transaction.
    QCoro::Task<> forgetUnsentCounts(QString summaryId, QString sentConteoFisicoId, QJsonArray sentItems);
    // Drops the day's copies of a store that the server refused as older than its draft (blocked
    // entries and their local rows). One transaction.
    QCoro::Task<> dropBlockedCopies(QString day, QString store);

    std::shared_ptr<DailySummaryRemoteSource> m_dailySummaryRemoteSource;
    std::shared_ptr<DailySummaryDao> m_dailySummaryDao;
    std::shared_ptr<SaleDao> m_saleDao;
    std::shared_ptr<InventoryItemDao> m_inventoryItemDao;
    std::shared_ptr<SyncQueueDao> m_syncQueueDao;
    std::shared_ptr<ConnectivityGateway> m_connectivityGateway;
    std::shared_ptr<ShiftCashExpectationCalculator> m_cashExpectation;
    std::shared_ptr<const Clock> m_clock;
    std::function<QCoro::Task<>()> m_sendQueuedWork;
};
