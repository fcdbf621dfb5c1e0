#pragma once
// Sales and their lines in the tenant database: sales made on this device (until their server
// copy replaces them) and sales pulled from the server.
#include "core/database/app_database.h"
#include "core/utils/clock.h"
#include "features/sales/domain/sale.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class SaleDao {
public:
    static constexpr int kPageSize = 5000;

    explicit SaleDao(std::shared_ptr<AppDatabase> database,
                     std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());
    const std::shared_ptr<AppDatabase> &appDatabase() const { return m_db; }

    // Writes the whole row and its lines in one transaction. Without shiftLocalId the shift already
    // stored for this sale id is kept, and without localId the stored local id (the offline id a
    // re-keyed sale is found by).
    QCoro::Task<> upsertSale(Sale sale, bool isSynced = true, std::optional<QString> localId = std::nullopt,
                             std::optional<QString> shiftLocalId = std::nullopt);
    QCoro::Task<std::optional<Sale>> getById(QString id);
    QCoro::Task<std::optional<Sale>> getByLocalId(QString localId);
    // Newest first, at most kPageSize from `offset`, optionally of one status name.
    QCoro::Task<QList<Sale>> getAll(int offset = 0, std::optional<QString> status = std::nullopt);
    // How many sales are stored, optionally of one status name: what getAll pages through.
    QCoro::Task<qint64> count(std::optional<QString> status = std::nullopt);
    QCoro::Task<QList<Sale>> getUnsynced();
    QCoro::Task<bool> hasSyncedSaleWithOfflineLocalId(QString localId);
    QCoro::Task<> deleteUnsyncedSaleById(QString id);
    // The id the sale was queued under for creation: its local id, else its id.
    QCoro::Task<QString> queueEntityLocalIdForSale(QString id);
    // Gives the row of an offline sale the server's id and folio, keeping its local id, shift and
    // lines. Throws when the server id is already taken by another row.
    QCoro::Task<> markSynced(QString localId, QString serverId, QString folio);
    // As markSynced; when the swap cannot be done, the offline rows are replaced by the server's
    // copy, so exactly one row remains, under the server id, with the offline local id.
    QCoro::Task<> markSyncedFromServerSale(QString localId, Sale serverSale);
    QCoro::Task<> markUnsynced(QString id);
    // Sets the status and stamps updated_at with the device's local time.
    QCoro::Task<> updateStatus(QString id, SaleStatus status);
    // Counted sales (confirmed or fully returned) of the store that belong to the shift, or that
    // name another shift, were made after its opening and have not reached the server yet (never
    // one of no shift). Their lines are not read:
    // a shift's figures come from totals and payments, and a busy shift has tens of thousands.
    QCoro::Task<QList<Sale>> getConfirmedSalesForShiftTurnover(QString locationId, QString shiftLocalId,
                                                              QDateTime openedAt);
    // Points the store's unsent counted sales of another shift still open here at the open shift;
    // returns the rows changed (rows already on the shift, and sales of no shift, are left alone).
    QCoro::Task<int> backfillShiftIdForOpenTurn(QString locationId, QDateTime openedAt, QString shiftLocalId);
    // Total of the store's counted sales whose UTC date is `day` (YYYY-MM-DD).
    QCoro::Task<double> sumConfirmedSalesTotalForDay(QString day, QString locationId);
    // Total of the store's counted sales created in [from, to) (instants of any zone).
    QCoro::Task<double> sumConfirmedSalesTotalBetween(QDateTime from, QDateTime to, QString locationId);
    // The store's counted sales created in [from, to) that belong to no shift (a shift's are its
    // own reconciliation's), oldest first, without their lines.
    QCoro::Task<QList<Sale>> getConfirmedSalesOutsideShiftsBetween(QDateTime from, QDateTime to, QString locationId);

    // The forms of the operations above that run on a connection already held, so a caller can
    // put several of them (and other tables' writes) in one transaction.
    static void upsertSaleIn(Db &db, const Sale &sale, bool isSynced, const std::optional<QString> &localId,
                             const std::optional<QString> &shiftLocalId);
    static std::optional<Sale> getByIdIn(Db &db, const QString &id, const QDateTime &nowLocal);
    static QString queueEntityLocalIdForSaleIn(Db &db, const QString &id);
    static std::optional<Sale> getByLocalIdIn(Db &db, const QString &localId, const QDateTime &nowLocal);
    static QList<Sale> getUnsyncedIn(Db &db, const QDateTime &nowLocal);
    static bool hasSyncedSaleWithOfflineLocalIdIn(Db &db, const QString &localId);
    static void deleteUnsyncedSaleByIdIn(Db &db, const QString &id);
    static void markUnsyncedIn(Db &db, const QString &id);
    // Whether a confirmation or cancellation of the sale queued under this id waits to be sent.
    static bool hasQueuedStatusChangeIn(Db &db, const QString &id);
    // The offline row `localId` takes the server's id and folio in place of the server's copy
    // stored under that id, keeping its lines, shift, status and the local id, and stays unsynced:
    // a change made here waits to be sent. False when there is no such offline row.
    static bool takeServerIdKeepingLocalChangeIn(Db &db, const QString &localId, const QString &serverId);
    // The server's copy of an offline sale, pulled beside it, replaces the unsynced offline row:
    // it takes the offline id (so the id the till knew the sale by finds it) and, when it has
    // none, the offline row's shift.
    static void replaceOfflineRowByServerCopyIn(Db &db, const QString &offlineId, const QString &serverId);
    static void markSyncedFromServerSaleIn(Db &db, const QString &localId, const Sale &serverSale,
                                           const QDateTime &nowUtc);
    static void updateStatusIn(Db &db, const QString &id, SaleStatus status, const QDateTime &nowLocal);

    // Writes the server's copies of the sales of one pulled page, inside the page's transaction,
    // with its statements compiled once for the page rather than once for each sale (compiling
    // them cost more than running them).
    class PulledSalesWriter {
    public:
        explicit PulledSalesWriter(Db &db);
        // What upsertSaleIn(db, sale, true, std::nullopt, shiftLocalId) writes, unless the stored
        // row of that id holds local changes not sent yet: then nothing is written and the answer
        // is false.
        bool write(const Sale &sale, const std::optional<QString> &shiftLocalId);

    private:
        Statement m_stored, m_upsert, m_dropLines, m_insertLine;
    };

    // The stored payments text: amount, method id and method name only; null without payments.
    static std::optional<QString> encodePayments(const QList<SaleOrderPayment> &payments);
    // Unreadable text gives no payments.
    static QList<SaleOrderPayment> decodePayments(const std::optional<QString> &text);

private:
    std::shared_ptr<AppDatabase> m_db;
    std::shared_ptr<const Clock> m_clock;
};
