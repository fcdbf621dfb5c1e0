#pragma once
// The queue of offline work waiting to be replayed to the server, and its entries.
//
// Row classes (every count and read below uses them):
//   pending:   is_completed = 0 AND attempts < 5 AND blocked = 0   (the drain replays these)
//   failed:    is_completed = 0 AND attempts >= 5 AND blocked = 0  (only an explicit retry resets them)
//   blocked:   is_completed = 0 AND blocked = 1                    (need the cashier; never retried)
//   completed: is_completed = 1                                    (removed by clearCompleted)
//
// The queue belongs to the till (its tenant file), not to a person: whoever of the organisation
// is signed in reads, counts, retries and sends every row, oldest first, so no work waits for a
// cashier who may never come back. Each row still remembers who queued it ("user_id", the user
// signed in when it was written; NULL for rows from before the column existed) for the screens.
#include "core/database/app_database.h"
#include "core/utils/clock.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

enum class SyncOperation { create, update, confirm, cancel };

QString syncOperationName(SyncOperation operation);
// Throws std::invalid_argument for an unknown name.
SyncOperation syncOperationFromName(const QString &name);

// One pending row as the drain reads it.
struct SyncQueueEntry {
    qint64 id = 0;
    SyncOperation operation = SyncOperation::create;
    QString entityType;
    QString entityLocalId;
    QJsonObject payload;
    QDateTime createdAt;  // device-local
    int attempts = 0;
    std::optional<QString> queuedBy;  // who was signed in when it was queued, when known

    bool operator==(const SyncQueueEntry &) const = default;

    // Throws when the operation name is unknown, the payload is not a JSON object or the
    // creation time does not parse.
    static SyncQueueEntry fromRow(const SqlRow &row);
};

// The rows not yet on the server, by class: what a sign-out leaves on the till.
struct UnsentQueueCounts {
    int total = 0;  // every row not completed: pending, failed and blocked
    int failed = 0;
    int blocked = 0;

    bool operator==(const UnsentQueueCounts &) const = default;
};

// A blocked or failed row as the lists of them show it.
struct BlockedSyncEntry {
    qint64 id = 0;
    QString entityType;
    QString entityLocalId;
    std::optional<QString> lastError;
    QDateTime createdAt;  // device-local; invalid when the stored text does not parse

    bool operator==(const BlockedSyncEntry &) const = default;
};

// Drain priority of an entity type: lower goes first. An automatic stock conversion goes before
// the sales, since the sale that caused it sells the units the conversion makes; returns and stock
// movements go among the sales in the order they were recorded.
int syncEntityPriority(const QString &entityType);

class SyncQueueDao {
public:
    static constexpr int kMaxAttempts = 5;

    explicit SyncQueueDao(std::shared_ptr<AppDatabase> database,
                          std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());

    // For create and confirm an unfinished row of the same entity and operation is reused (its
    // id returned, its payload kept); otherwise a new row is inserted.
    QCoro::Task<qint64> enqueue(QString entityLocalId, QString entityType, SyncOperation operation,
                                QJsonObject payload);
    // The same on a connection already held (inside a caller's transaction); `createdAt` is the
    // device's local time.
    static qint64 enqueueIn(Db &db, const QString &entityLocalId, const QString &entityType, SyncOperation operation,
                            const QJsonObject &payload, const QDateTime &createdAt);
    // Pending rows in drain order (see sortPendingForDrain). A row that cannot be read (unknown
    // operation, payload that is not a JSON object, creation time that does not parse) is marked
    // failed with the reading error and left out, so that one bad row never stops the queue.
    QCoro::Task<QList<SyncQueueEntry>> getPending();
    // The row as it stands now, while it is still pending (not completed, removed, blocked or
    // given up meanwhile); none otherwise. Throws as getPending for a row that cannot be read.
    QCoro::Task<std::optional<SyncQueueEntry>> getPendingById(qint64 id);
    QCoro::Task<int> getPendingCount();
    QCoro::Task<int> getFailedCount();
    QCoro::Task<int> getBlockedCount();
    // Who is signed in on this file: every row queued from now on records this user as the one
    // who queued it. None clears it.
    static void setSignedInUserIn(Db &db, const std::optional<QString> &userId);
    // Every row not completed (pending, failed or blocked): the unsent work that keeps a tenant's
    // file at sign-out.
    QCoro::Task<int> getUnsentCount();
    // The same with the failed and blocked among them, read at once.
    static UnsentQueueCounts unsentCountsIn(Db &db);
    QCoro::Task<> markCompleted(qint64 id);
    static void markCompletedIn(Db &db, qint64 id);
    // Completes the row only while its payload is still `sent`, the one a drain read before sending
    // it: a row the device changed or removed during the send is never completed as sent (what was
    // done meanwhile still has to follow). Returns false for such a row; true once it is completed
    // (now, or already by its handler).
    QCoro::Task<bool> markCompletedIfUnchanged(qint64 id, QJsonObject sent);
    // The payload of the row while it is not completed (pending, failed or blocked); none once it
    // is completed or removed. Throws for a payload that is not a JSON object.
    static std::optional<QJsonObject> unfinishedPayloadIn(Db &db, qint64 id);
    // Gives the row up at once (attempts set to the limit) with the error: for a payload that no
    // replay can read.
    QCoro::Task<> markFailed(qint64 id, QString error);
    QCoro::Task<> incrementAttempts(qint64 id, QString error);
    QCoro::Task<> markAsBlocked(qint64 id, QString error);
    QCoro::Task<> clearCompleted();
    QCoro::Task<> resetFailedAttempts();
    // Makes every blocked, unfinished row pending again (blocked 0, attempts 0; the last error is
    // kept). Returns how many rows were released.
    QCoro::Task<int> releaseBlocked();
    // Makes the one unfinished row pending again, blocked or given up (blocked 0, attempts 0; the
    // last error is kept).
    QCoro::Task<> releaseEntry(qint64 id);
    // The blocked, unfinished rows, newest first.
    QCoro::Task<QList<BlockedSyncEntry>> getBlockedEntries();
    // The rows that used up their attempts (not blocked, unfinished), newest first.
    QCoro::Task<QList<BlockedSyncEntry>> getFailedEntries();
    // Pending rows that were tried and refused or not answered (their last error kept): still
    // retried by every drain, but not on the back office either.
    QCoro::Task<int> getRetryingCount();
    QCoro::Task<QList<BlockedSyncEntry>> getRetryingEntries();
    // Whether an unfinished, unblocked "shift_open" row exists for the shift.
    QCoro::Task<bool> hasPending(QString shiftLocalId);
    // Sets "_serverOrderId" in the row's payload; nothing when the row is gone.
    QCoro::Task<> mergePayloadField(qint64 id, QString serverOrderId);
    QCoro::Task<std::optional<QJsonObject>> getPendingPayloadMap(QString entityLocalId, QString entityType);
    // The pending "sale" payload of each given sale, looked up under the id the sale was queued
    // under, in one database job; sales with none are absent. Throws as getPendingPayloadMap.
    QCoro::Task<QHash<QString, QJsonObject>> getPendingSalePayloadsForSales(QStringList saleIds);
    QCoro::Task<> markSaleCreatePendingCompleted(QString saleLocalId);
    static std::optional<QJsonObject> getPendingPayloadMapIn(Db &db, const QString &entityLocalId,
                                                             const QString &entityType);
    static void markSaleCreatePendingCompletedIn(Db &db, const QString &saleLocalId);
    QCoro::Task<> deletePendingEntity(QString localId);
    // The device deletes a record whose creation is still queued. A creation no drain has started
    // sending never reached the server: its unfinished entries are removed (false). One a drain
    // has started sending may be on the server whatever came back (or nothing yet): it stays
    // queued, marked taken back and pending again (a given-up or blocked one too), and the drain
    // settles it: sent again under the same key, it finds the server's copy, whose deletion then
    // follows it (true). A drain has started sending it once it fixed the record's origin in the
    // payload, which it does just before the first request leaves: for records (till withdrawals)
    // whose origin nothing else fixes.
    static bool takeBackCreationIn(Db &db, const QString &entityLocalId, const QString &entityType);
    // Whether the creation's payload was marked taken back (see takeBackCreationIn).
    static bool isTakenBack(const QJsonObject &payload);
    // The local ids of the entity type's creations taken back and not settled yet.
    QCoro::Task<QSet<QString>> takenBackCreations(QString entityType);
    QCoro::Task<> deletePendingPhysicalCountForCierre(QString summaryId);
    static void deletePendingPhysicalCountForCierreIn(Db &db, const QString &summaryId);
    // Rewrites the payload of the entity's unfinished rows of that type, attempts untouched.
    // Returns how many rows changed.
    QCoro::Task<int> updatePendingPayload(QString localSummaryId, QJsonObject payload,
                                          QString entityType = QStringLiteral("daily_summary"));
    static int updatePendingPayloadIn(Db &db, const QString &entityLocalId, const QString &entityType,
                                      const QJsonObject &payload);

    // By entity priority, then by row id: within one priority rows go in the order they were
    // queued. The creation time takes no part, since the device's local clock can run backwards
    // (a daylight-saving change, a corrected clock) and a sale's confirm must never overtake its
    // create.
    static QList<SyncQueueEntry> sortPendingForDrain(QList<SyncQueueEntry> entries);

private:
    QCoro::Task<int> count(QString where);
    QCoro::Task<QList<BlockedSyncEntry>> entriesWhere(QString where);

    std::shared_ptr<AppDatabase> m_db;
    std::shared_ptr<const Clock> m_clock;
};
