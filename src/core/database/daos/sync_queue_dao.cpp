/*
 * Stores the changes waiting to be sent to the server as rows of sync_queue and moves them between
 * states. A row is inserted by enqueueIn, read back through getPending in sending order, and then
 * completed, charged an attempt, failed or blocked according to the outcome. The state is not a
 * column of its own: it follows from is_completed, attempts and blocked, which the conditions
 * below combine. Methods ending in In work on a connection the caller already holds, so a queue
 * change can share a transaction with the record it belongs to; the others run their closure
 * through m_db.
 */
#include "core/database/daos/sync_queue_dao.h"

#include "core/database/daos/sale_dao.h"
#include "core/utils/log.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>

namespace {
// Pending, failed and blocked split the unfinished rows without overlap: blocked wins whatever the
// attempts, and otherwise 5 attempts separate failed from pending. The 5 is written into the text,
// while markFailed and getPending store kMaxAttempts, so that constant must not drop below 5 or
// rows marked as failed would still count as pending.
const char *const kPendingWhere = "is_completed = 0 AND attempts < 5 AND blocked = 0";
const char *const kFailedWhere = "is_completed = 0 AND attempts >= 5 AND blocked = 0";
const char *const kBlockedWhere = "is_completed = 0 AND blocked = 1";
// A subset of pending, not a fourth state: rows that already have an error text but still have
// attempts left. Adding its count to the pending count would count those rows twice.
const char *const kRetryingWhere = "is_completed = 0 AND attempts < 5 AND blocked = 0 AND last_error IS NOT NULL "
                                   "AND TRIM(last_error) <> ''";

QString encode(const QJsonObject &payload) {
    return QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact));
}

// ISO-8601 with any number of fractional digits (the clock may give microseconds).
QDateTime parseQueueTime(const QString &text) {
    // Digits after the third are cut, not rounded: "10:15:30.123987" is read as 10:15:30.123.
    static const QRegularExpression longFraction(QStringLiteral("(\\.\\d{3})\\d+"));
    QString normalized = text.trimmed();
    normalized.replace(longFraction, QStringLiteral("\\1"));
    QDateTime parsed = QDateTime::fromString(normalized, Qt::ISODateWithMs);
    if (!parsed.isValid()) return parsed;
    // Text without an offset is parsed by Qt as local time, which is how enqueueIn writes it; text
    // with "Z" or an offset is converted, so callers get local time in both cases.
    return parsed.timeSpec() == Qt::LocalTime ? parsed : parsed.toLocalTime();
}
}  // namespace

// These names are what the operation column holds, and several queries here compare with the
// literal 'create'. Changing one would make stored rows unreadable to syncOperationFromName.
QString syncOperationName(SyncOperation operation) {
    switch (operation) {
    case SyncOperation::create:
        return QStringLiteral("create");
    case SyncOperation::update:
        return QStringLiteral("update");
    case SyncOperation::confirm:
        return QStringLiteral("confirm");
    case SyncOperation::cancel:
        return QStringLiteral("cancel");
    }
    return {};
}

// Inverse of syncOperationName, found by comparing names so that the two cannot drift apart. A new
// operation must be added to this list as well, or its rows throw here and getPending marks them
// as failed.
SyncOperation syncOperationFromName(const QString &name) {
    for (auto operation : {SyncOperation::create, SyncOperation::update, SyncOperation::confirm, SyncOperation::cancel})
        if (syncOperationName(operation) == name) return operation;
    throw std::invalid_argument(QStringLiteral("Operación de sincronización desconocida: %1").arg(name).toStdString());
}

// Throws on an unknown operation, a payload that is not a JSON object or a time that cannot be
// parsed, so an entry that comes back is complete. getPending catches this for each row;
// getPendingById does not.
SyncQueueEntry SyncQueueEntry::fromRow(const SqlRow &row) {
    SyncQueueEntry entry;
    entry.id = sqlrow::int64(row, "id");
    entry.operation = syncOperationFromName(sqlrow::text(row, "operation"));
    entry.entityType = sqlrow::text(row, "entity_type");
    entry.entityLocalId = sqlrow::text(row, "entity_local_id");
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(sqlrow::text(row, "payload_json").toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw std::runtime_error(
            QStringLiteral("La carga de la entrada %1 de la cola no es un objeto JSON").arg(entry.id).toStdString());
    entry.payload = document.object();
    entry.createdAt = parseQueueTime(sqlrow::text(row, "created_at"));
    if (!entry.createdAt.isValid())
        throw std::runtime_error(
            QStringLiteral("Fecha no válida en la entrada %1 de la cola").arg(entry.id).toStdString());
    entry.attempts = int(sqlrow::int64(row, "attempts"));
    // A NULL or blank user leaves queuedBy unset, as for rows queued while nobody was signed in.
    const QString queuedBy = row.value(QStringLiteral("user_id")).toString().trimmed();
    if (!queuedBy.isEmpty()) entry.queuedBy = queuedBy;
    return entry;
}

// Lower numbers are sent first. The opening of a shift goes ahead of everything recorded in it,
// and its close comes after the rest, so the close does not overtake sales or withdrawals still
// waiting. A type not named here gets 50, level with "daily_summary" and before "physical_count"
// and "shift_close".
int syncEntityPriority(const QString &entityType) {
    if (entityType == QLatin1String("shift_open")) return 0;
    if (entityType == QLatin1String("inventory_conversion")) return 5;
    // Returns, entries and exits recorded on the till go in their place among the sales (a return
    // waits for its own sale anyway): units that came back to the shelf before a sale reach the
    // books before that sale, so it is never short of them.
    if (entityType == QLatin1String("sale") || entityType == QLatin1String("sale_return") ||
        entityType == QLatin1String("inventory_movement"))
        return 10;
    if (entityType == QLatin1String("cash_outflow")) return 30;
    if (entityType == QLatin1String("daily_summary")) return 50;
    if (entityType == QLatin1String("physical_count")) return 60;
    if (entityType == QLatin1String("shift_close")) return 100;
    return 50;
}

SyncQueueDao::SyncQueueDao(std::shared_ptr<AppDatabase> database, std::shared_ptr<const Clock> clock)
    : m_db(std::move(database)), m_clock(std::move(clock)) {}

// Inserts a row with no attempts and returns its id, or returns the id of an equivalent unfinished
// row. The look-up and the insert are two statements, so the caller must hold the connection for
// both, as enqueue does with its closure.
qint64 SyncQueueDao::enqueueIn(Db &db, const QString &entityLocalId, const QString &entityType,
                              SyncOperation operation, const QJsonObject &payload, const QDateTime &createdAt) {
    const QString name = syncOperationName(operation);
    // A record is created or confirmed once, so a second request while the first is unfinished,
    // even failed or blocked, answers the existing id and the payload passed in is not stored;
    // updatePendingPayloadIn is the way to replace it. Updates and cancellations skip this check
    // and add a row each time.
    if (operation == SyncOperation::create || operation == SyncOperation::confirm) {
        const QVariant existing =
            db.scalar(QStringLiteral("SELECT id FROM sync_queue WHERE entity_type = ? AND entity_local_id = ? "
                                     "AND operation = ? AND is_completed = 0 LIMIT 1"),
                      {entityType, entityLocalId, name});
        if (existing.isValid()) return existing.toLongLong();
    }
    // Who queued the row (whoever is signed in on this file as it is written) is kept for the
    // screens; it decides nothing about who sends it.
    db.exec(QStringLiteral("INSERT INTO sync_queue (operation, entity_type, entity_local_id, payload_json, "
                           "created_at, attempts, is_completed, user_id) VALUES (?, ?, ?, ?, ?, 0, 0, "
                           "(SELECT user_id FROM sync_queue_user WHERE id = 1))"),
            {name, entityType, entityLocalId, encode(payload),
             createdAt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))});
    return db.lastInsertRowId();
}

QCoro::Task<qint64> SyncQueueDao::enqueue(QString entityLocalId, QString entityType, SyncOperation operation,
                                          QJsonObject payload) {
    // Must be local time: the row stores it without an offset, and parseQueueTime reads such text
    // as local.
    const QDateTime createdAt = m_clock->nowLocal();
    // The look-up and the insert are one closure, so two enqueues cannot both insert.
    auto fn = [=](Db &db) { return enqueueIn(db, entityLocalId, entityType, operation, payload, createdAt); };
    co_return co_await m_db->run(std::move(fn));
}

// Returns the pending rows in sending order. A row that cannot be read is marked as failed with
// the reason and left out, so one damaged entry does not hold up the others.
QCoro::Task<QList<SyncQueueEntry>> SyncQueueDao::getPending() {
    struct Read {
        QList<SyncQueueEntry> entries;
        QList<QPair<qint64, QString>> unreadable;
    };
    // Reading and failing the unreadable rows is one job, so a row is never failed on a stale read.
    auto fn = [](Db &db) {
        Read read;
        const SqlRows rows =
            db.query(QStringLiteral("SELECT * FROM sync_queue WHERE %1 ORDER BY id").arg(QLatin1String(kPendingWhere)));
        read.entries.reserve(rows.size());
        for (const SqlRow &row : rows) {
            try {
                read.entries.append(SyncQueueEntry::fromRow(row));
            } catch (const std::exception &error) {
                const qint64 id = sqlrow::int64(row, "id");
                const QString text = QString::fromUtf8(error.what());
                // Setting the attempts to the maximum takes the row out of kPendingWhere, so the
                // next call does not stumble over it again. It then shows among the failed entries
                // with this error, until resetFailedAttempts or releaseEntry puts it back.
                db.exec(QStringLiteral("UPDATE sync_queue SET attempts = ?, last_error = ? WHERE id = ?"),
                        {kMaxAttempts, text, id});
                read.unreadable.append({id, text});
            }
        }
        return read;
    };
    Read read = co_await m_db->run(std::move(fn));
    for (const auto &[id, error] : read.unreadable)
        LOG_WARN("SyncQueueDao.getPending") << "entrada " << id << " ilegible, marcada como fallida: " << error;
    co_return sortPendingForDrain(std::move(read.entries));
}

// Reads one entry afresh, for a caller whose list may be out of date: nullopt when the row is gone
// or has since been completed, failed or blocked. A malformed row throws here instead of being
// marked as failed.
QCoro::Task<std::optional<SyncQueueEntry>> SyncQueueDao::getPendingById(qint64 id) {
    auto fn = [id](Db &db) -> std::optional<SyncQueueEntry> {
        const std::optional<SqlRow> row = db.queryOne(
            QStringLiteral("SELECT * FROM sync_queue WHERE id = ? AND %1").arg(QLatin1String(kPendingWhere)), {id});
        if (!row) return std::nullopt;
        return SyncQueueEntry::fromRow(*row);
    };
    co_return co_await m_db->run(std::move(fn));
}

// Orders by priority, then by id, which is the order of queueing. For example 7 "sale", 8
// "shift_open", 9 "cash_outflow" and 10 "sale_return" come out as 8, 7, 10, 9: the opening first,
// then the sale and the return in the order they were made, then the withdrawal.
QList<SyncQueueEntry> SyncQueueDao::sortPendingForDrain(QList<SyncQueueEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const SyncQueueEntry &a, const SyncQueueEntry &b) {
        const int pa = syncEntityPriority(a.entityType);
        const int pb = syncEntityPriority(b.entityType);
        if (pa != pb) return pa < pb;
        return a.id < b.id;
    });
    return entries;
}

// `where` becomes part of the SQL text with nothing bound to it, so it must be a fixed condition
// like the constants above.
QCoro::Task<int> SyncQueueDao::count(QString where) {
    auto fn = [where](Db &db) {
        return int(db.scalar(QStringLiteral("SELECT COUNT(*) AS cnt FROM sync_queue WHERE ") + where).toLongLong());
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<int> SyncQueueDao::getPendingCount() { return count(QLatin1String(kPendingWhere)); }
QCoro::Task<int> SyncQueueDao::getFailedCount() { return count(QLatin1String(kFailedWhere)); }
QCoro::Task<int> SyncQueueDao::getBlockedCount() { return count(QLatin1String(kBlockedWhere)); }

// sync_queue_user holds at most the row with id 1, which enqueueIn reads for each insert. With no
// user, or a blank one, the row is deleted, and entries queued from then on get a NULL user_id.
void SyncQueueDao::setSignedInUserIn(Db &db, const std::optional<QString> &userId) {
    const QString id = userId.value_or(QString()).trimmed();
    if (id.isEmpty()) {
        db.exec(QStringLiteral("DELETE FROM sync_queue_user"));
        return;
    }
    db.exec(QStringLiteral("INSERT OR REPLACE INTO sync_queue_user (id, user_id) VALUES (1, ?)"), {id});
}
// Equals pending, failed and blocked together, since those three cover the unfinished rows.
QCoro::Task<int> SyncQueueDao::getUnsentCount() { return count(QStringLiteral("is_completed = 0")); }

// Counts the states in one pass, so the three figures belong to the same moment. Each comparison
// yields 0 or 1 and SUM adds them up; over an empty queue SUM gives NULL, which COALESCE turns
// into 0. Rows with 0 attempts, 5 attempts, and 5 attempts but blocked give total 3, failed 1,
// blocked 1. The conditions repeat kFailedWhere and kBlockedWhere and must change with them.
UnsentQueueCounts SyncQueueDao::unsentCountsIn(Db &db) {
    const auto row = db.queryOne(QStringLiteral("SELECT COUNT(*) AS total, "
                                                "COALESCE(SUM(attempts >= 5 AND blocked = 0), 0) AS failed, "
                                                "COALESCE(SUM(blocked = 1), 0) AS blocked "
                                                "FROM sync_queue WHERE is_completed = 0"));
    if (!row) return {};
    return {int(row->value(QStringLiteral("total")).toLongLong()), int(row->value(QStringLiteral("failed")).toLongLong()),
            int(row->value(QStringLiteral("blocked")).toLongLong())};
}

// The row stays in the table as completed until clearCompleted removes it.
void SyncQueueDao::markCompletedIn(Db &db, qint64 id) {
    db.exec(QStringLiteral("UPDATE sync_queue SET is_completed = 1 WHERE id = ?"), {id});
}

// Gives nullopt for a row that is gone or completed, but throws for one whose payload is not a
// JSON object, so damage is not mistaken for a finished entry.
std::optional<QJsonObject> SyncQueueDao::unfinishedPayloadIn(Db &db, qint64 id) {
    const QVariant stored =
        db.scalar(QStringLiteral("SELECT payload_json FROM sync_queue WHERE id = ? AND is_completed = 0 LIMIT 1"), {id});
    if (!stored.isValid() || stored.isNull()) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(stored.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw std::runtime_error(
            QStringLiteral("La carga de la entrada %1 de la cola no es un objeto JSON").arg(id).toStdString());
    return document.object();
}

// Completes the entry when its payload is still the one that was sent. If the record was edited
// during the request, the stored payload differs, the answer is false and the row stays unfinished
// with the newer content. A "_takenBack" mark set meanwhile has the same effect. Comparing and
// completing share one closure, so no edit can slip in between.
QCoro::Task<bool> SyncQueueDao::markCompletedIfUnchanged(qint64 id, QJsonObject sent) {
    // What the sending itself keeps in the entry (the record's origin, fixed at its first sending)
    // is no change of the record.
    sent.remove(QStringLiteral("_origin"));
    auto fn = [id, sent](Db &db) {
        std::optional<QJsonObject> now = unfinishedPayloadIn(db, id);
        // With no unfinished payload to compare, an entry somebody else already completed counts
        // as done, while a deleted row answers false.
        if (!now) return db.scalar(QStringLiteral("SELECT 1 FROM sync_queue WHERE id = ? LIMIT 1"), {id}).isValid();
        now->remove(QStringLiteral("_origin"));
        if (*now != sent) return false;
        markCompletedIn(db, id);
        return true;
    };
    co_return co_await m_db->run(std::move(fn));
}

// Completes the row whatever its payload is now; where the record may have been edited during the
// sending, markCompletedIfUnchanged is the one that notices.
QCoro::Task<> SyncQueueDao::markCompleted(qint64 id) {
    auto fn = [id](Db &db) { markCompletedIn(db, id); };
    co_await m_db->run(std::move(fn));
}

// Uses up the attempts at once, for an error that repeating would not cure. The blocked flag is
// not touched, so a blocked row stays in the blocked list.
QCoro::Task<> SyncQueueDao::markFailed(qint64 id, QString error) {
    auto fn = [id, error](Db &db) {
        db.exec(QStringLiteral("UPDATE sync_queue SET attempts = ?, last_error = ? WHERE id = ?"),
                {kMaxAttempts, error, id});
    };
    co_await m_db->run(std::move(fn));
}

// Charges one attempt and keeps the latest error. Going from 3 to 4 leaves the row pending, and
// with a non-blank error it is listed as retrying; going from 4 to 5 makes it failed.
QCoro::Task<> SyncQueueDao::incrementAttempts(qint64 id, QString error) {
    auto fn = [id, error](Db &db) {
        db.exec(QStringLiteral("UPDATE sync_queue SET attempts = attempts + 1, last_error = ? WHERE id = ?"), {error, id});
    };
    co_await m_db->run(std::move(fn));
}

// Blocking is independent of the attempts: the row leaves the pending list even with attempts
// left, and resetFailedAttempts does not bring it back. releaseBlocked and releaseEntry do.
QCoro::Task<> SyncQueueDao::markAsBlocked(qint64 id, QString error) {
    auto fn = [id, error](Db &db) {
        db.exec(QStringLiteral("UPDATE sync_queue SET blocked = 1, last_error = ? WHERE id = ?"), {error, id});
    };
    co_await m_db->run(std::move(fn));
}

// Once a row is gone, markCompletedIfUnchanged answers false for its id, because it can no longer
// tell that the entry had been completed.
QCoro::Task<> SyncQueueDao::clearCompleted() {
    auto fn = [](Db &db) { db.exec(QStringLiteral("DELETE FROM sync_queue WHERE is_completed = 1")); };
    co_await m_db->run(std::move(fn));
}

// Gives failed rows a full set of attempts. Clearing the error as well keeps them out of the
// retrying list until they fail again; blocked rows are left alone.
QCoro::Task<> SyncQueueDao::resetFailedAttempts() {
    auto fn = [](Db &db) {
        db.exec(QStringLiteral("UPDATE sync_queue SET attempts = 0, last_error = NULL WHERE %1")
                    .arg(QLatin1String(kFailedWhere)));
    };
    co_await m_db->run(std::move(fn));
}

// The attempts go back to 0 together with the flag, otherwise a row blocked after its fifth
// attempt would turn from blocked into failed. The last error is kept, so released rows that have
// one appear as retrying.
QCoro::Task<int> SyncQueueDao::releaseBlocked() {
    auto fn = [](Db &db) {
        return db.exec(
            QStringLiteral("UPDATE sync_queue SET blocked = 0, attempts = 0 WHERE %1").arg(QLatin1String(kBlockedWhere)));
    };
    co_return co_await m_db->run(std::move(fn));
}

// Puts a single entry back in the queue, whether it was blocked or failed. The is_completed
// condition leaves an entry that was sent in the meantime untouched.
QCoro::Task<> SyncQueueDao::releaseEntry(qint64 id) {
    auto fn = [id](Db &db) {
        db.exec(QStringLiteral("UPDATE sync_queue SET blocked = 0, attempts = 0 WHERE id = ? AND is_completed = 0"), {id});
    };
    co_await m_db->run(std::move(fn));
}

// Lists entries for display, newest first, the reverse of the queueing order. The payload is not
// read, so entries that getPending failed as unreadable can still be listed; a created_at that
// does not parse gives an invalid date here instead of an exception. `where` must be a fixed
// condition, as in count.
QCoro::Task<QList<BlockedSyncEntry>> SyncQueueDao::entriesWhere(QString where) {
    auto fn = [where](Db &db) {
        return db.query(QStringLiteral("SELECT id, entity_type, entity_local_id, last_error, created_at FROM sync_queue "
                                       "WHERE ") + where + QStringLiteral(" ORDER BY id DESC"));
    };
    const SqlRows rows = co_await m_db->run(std::move(fn));
    QList<BlockedSyncEntry> entries;
    entries.reserve(rows.size());
    for (const SqlRow &row : rows) {
        entries.append({sqlrow::int64(row, "id"), sqlrow::text(row, "entity_type"), sqlrow::text(row, "entity_local_id"),
                        sqlrow::optText(row, "last_error"), parseQueueTime(sqlrow::text(row, "created_at"))});
    }
    co_return entries;
}

QCoro::Task<QList<BlockedSyncEntry>> SyncQueueDao::getBlockedEntries() {
    co_return co_await entriesWhere(QLatin1String(kBlockedWhere));
}

QCoro::Task<QList<BlockedSyncEntry>> SyncQueueDao::getFailedEntries() {
    co_return co_await entriesWhere(QLatin1String(kFailedWhere));
}

QCoro::Task<int> SyncQueueDao::getRetryingCount() { return count(QLatin1String(kRetryingWhere)); }

QCoro::Task<QList<BlockedSyncEntry>> SyncQueueDao::getRetryingEntries() {
    co_return co_await entriesWhere(QLatin1String(kRetryingWhere));
}

// Looks at the shift's "shift_open" entry and nothing else. There is no condition on attempts, so
// a failed opening still answers true, while a blocked one answers false.
QCoro::Task<bool> SyncQueueDao::hasPending(QString shiftLocalId) {
    auto fn = [shiftLocalId](Db &db) {
        return db.scalar(QStringLiteral("SELECT 1 FROM sync_queue WHERE entity_type = 'shift_open' AND "
                                        "entity_local_id = ? AND is_completed = 0 AND blocked = 0 LIMIT 1"),
                         {shiftLocalId})
            .isValid();
    };
    co_return co_await m_db->run(std::move(fn));
}

// Adds "_serverOrderId" to the stored payload and keeps its other keys; a missing row is skipped
// quietly. markCompletedIfUnchanged does not ignore this key, so a sender that calls both must
// have it in its own copy of the payload too, or the entry will look edited.
QCoro::Task<> SyncQueueDao::mergePayloadField(qint64 id, QString serverOrderId) {
    auto fn = [id, serverOrderId](Db &db) {
        const QVariant stored =
            db.scalar(QStringLiteral("SELECT payload_json FROM sync_queue WHERE id = ? LIMIT 1"), {id});
        if (!stored.isValid()) return;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(stored.toString().toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            throw std::runtime_error(
                QStringLiteral("La carga de la entrada %1 de la cola no es un objeto JSON").arg(id).toStdString());
        QJsonObject payload = document.object();
        payload.insert(QStringLiteral("_serverOrderId"), serverOrderId);
        db.exec(QStringLiteral("UPDATE sync_queue SET payload_json = ? WHERE id = ?"), {encode(payload), id});
    };
    co_await m_db->run(std::move(fn));
}

// Finds the payload by record instead of by entry id, for any operation, and failed or blocked
// entries count as well. An empty text is treated like a missing entry; other text that is not a
// JSON object throws.
std::optional<QJsonObject> SyncQueueDao::getPendingPayloadMapIn(Db &db, const QString &entityLocalId,
                                                                const QString &entityType) {
    const QVariant stored = db.scalar(QStringLiteral("SELECT payload_json FROM sync_queue WHERE entity_type = ? AND "
                                                     "entity_local_id = ? AND is_completed = 0 LIMIT 1"),
                                      {entityType, entityLocalId});
    const QString text = stored.toString();
    if (stored.isNull() || text.isEmpty()) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw std::runtime_error(QStringLiteral("La carga pendiente de %1 no es un objeto JSON")
                                     .arg(entityLocalId)
                                     .toStdString());
    return document.object();
}

QCoro::Task<std::optional<QJsonObject>> SyncQueueDao::getPendingPayloadMap(QString entityLocalId, QString entityType) {
    auto fn = [entityLocalId, entityType](Db &db) { return getPendingPayloadMapIn(db, entityLocalId, entityType); };
    co_return co_await m_db->run(std::move(fn));
}

// Settles the creation of a sale without sending it, even when it is failed or blocked. Entries
// for other operations on the same sale stay queued.
void SyncQueueDao::markSaleCreatePendingCompletedIn(Db &db, const QString &saleLocalId) {
    db.exec(QStringLiteral("UPDATE sync_queue SET is_completed = 1 WHERE entity_type = 'sale' AND "
                           "entity_local_id = ? AND is_completed = 0 AND operation = 'create'"),
            {saleLocalId});
}

// A sale may be queued under another id than its own, so SaleDao translates each one first, and
// the result is keyed by the id the caller passed. Sales with nothing unfinished are absent from
// the result.
QCoro::Task<QHash<QString, QJsonObject>> SyncQueueDao::getPendingSalePayloadsForSales(QStringList saleIds) {
    auto fn = [saleIds](Db &db) {
        QHash<QString, QJsonObject> out;
        const QString entity = QStringLiteral("sale");
        for (const QString &id : saleIds) {
            // A repeated id that was already found needs no second look-up.
            if (out.contains(id)) continue;
            const QString queueId = SaleDao::queueEntityLocalIdForSaleIn(db, id);
            if (auto payload = getPendingPayloadMapIn(db, queueId, entity)) out.insert(id, *payload);
        }
        return out;
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<> SyncQueueDao::markSaleCreatePendingCompleted(QString saleLocalId) {
    auto fn = [saleLocalId](Db &db) { markSaleCreatePendingCompletedIn(db, saleLocalId); };
    co_await m_db->run(std::move(fn));
}

// Applies to "cash_outflow" entries alone, whatever the name suggests, and removes failed and
// blocked ones too. Completed rows stay.
QCoro::Task<> SyncQueueDao::deletePendingEntity(QString localId) {
    auto fn = [localId](Db &db) {
        db.exec(QStringLiteral("DELETE FROM sync_queue WHERE entity_type = 'cash_outflow' AND entity_local_id = ? "
                               "AND is_completed = 0"),
                {localId});
    };
    co_await m_db->run(std::move(fn));
}

namespace {
// Kept in a creation's payload: the device deleted the record after a drain had started sending it.
const QString kTakenBack = QStringLiteral("_takenBack");
// Fixed in a payload by a drain just before its first request leaves (the record's origin).
const QString kSendingStarted = QStringLiteral("_origin");
}  // namespace

// Called when the device deletes a record whose creation may still be queued. If no request has
// left, the server cannot know the record, so its unfinished entries are dropped and the answer is
// false. Once the sending has started the server may already have it, so the creation stays queued
// with a mark and the answer is true.
bool SyncQueueDao::takeBackCreationIn(Db &db, const QString &entityLocalId, const QString &entityType) {
    const std::optional<SqlRow> row = db.queryOne(
        QStringLiteral("SELECT id, payload_json FROM sync_queue WHERE entity_type = ? AND entity_local_id = ? "
                       "AND operation = 'create' AND is_completed = 0 ORDER BY id LIMIT 1"),
        {entityType, entityLocalId});
    QJsonObject payload;
    if (row) payload = QJsonDocument::fromJson(sqlrow::text(*row, "payload_json").toUtf8()).object();
    if (!row || !payload.contains(kSendingStarted)) {
        // There is no condition on the operation: updates queued behind the creation go too, as
        // they would refer to a record that no longer exists.
        db.exec(QStringLiteral("DELETE FROM sync_queue WHERE entity_type = ? AND entity_local_id = ? AND is_completed = 0"),
                {entityType, entityLocalId});
        return false;
    }
    payload.insert(kTakenBack, true);
    // Unblocking and zeroing the attempts makes the entry pending again even if it had failed, so
    // the next drain meets the mark and can act on it.
    db.exec(QStringLiteral("UPDATE sync_queue SET payload_json = ?, blocked = 0, attempts = 0 WHERE id = ?"),
            {encode(payload), sqlrow::int64(*row, "id")});
    return true;
}

// False when the mark is absent, so ordinary payloads need no special handling.
bool SyncQueueDao::isTakenBack(const QJsonObject &payload) { return payload.value(kTakenBack).toBool(); }

// Local ids of the records of this type whose creation carries the mark, failed and blocked
// entries included. A payload that does not parse yields an empty object and is passed over
// instead of throwing.
QCoro::Task<QSet<QString>> SyncQueueDao::takenBackCreations(QString entityType) {
    auto fn = [entityType](Db &db) {
        QSet<QString> ids;
        for (const SqlRow &row :
             db.query(QStringLiteral("SELECT entity_local_id, payload_json FROM sync_queue WHERE entity_type = ? AND "
                                     "operation = 'create' AND is_completed = 0"),
                      {entityType}))
            if (isTakenBack(QJsonDocument::fromJson(sqlrow::text(row, "payload_json").toUtf8()).object()))
                ids.insert(sqlrow::text(row, "entity_local_id"));
        return ids;
    };
    co_return co_await m_db->run(std::move(fn));
}

// Physical counts are queued under the id of their summary, so this drops the unfinished count of
// that summary, failed or blocked included, and leaves completed ones.
void SyncQueueDao::deletePendingPhysicalCountForCierreIn(Db &db, const QString &summaryId) {
    db.exec(QStringLiteral("DELETE FROM sync_queue WHERE entity_type = 'physical_count' AND "
                           "entity_local_id = ? AND is_completed = 0"),
            {summaryId});
}

QCoro::Task<> SyncQueueDao::deletePendingPhysicalCountForCierre(QString summaryId) {
    auto fn = [summaryId](Db &db) { deletePendingPhysicalCountForCierreIn(db, summaryId); };
    co_await m_db->run(std::move(fn));
}

// Replaces the whole payload in every unfinished entry of the record, whatever its operation. Keys
// kept by the sending, such as "_origin" or "_serverOrderId", survive only if the given payload
// carries them. Attempts, blocked flag and error stay, so a failed entry needs a separate reset to
// be sent again.
int SyncQueueDao::updatePendingPayloadIn(Db &db, const QString &entityLocalId, const QString &entityType,
                                         const QJsonObject &payload) {
    return db.exec(QStringLiteral("UPDATE sync_queue SET payload_json = ? WHERE entity_type = ? "
                                  "AND entity_local_id = ? AND is_completed = 0"),
                   {encode(payload), entityType, entityLocalId});
}

// `localSummaryId` is matched against entity_local_id for whichever type is given. The payload and
// the type come in the opposite order to updatePendingPayloadIn.
QCoro::Task<int> SyncQueueDao::updatePendingPayload(QString localSummaryId, QJsonObject payload, QString entityType) {
    auto fn = [localSummaryId, payload, entityType](Db &db) {
        return updatePendingPayloadIn(db, localSummaryId, entityType, payload);
    };
    co_return co_await m_db->run(std::move(fn));
}
