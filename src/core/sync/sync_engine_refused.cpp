// The blocked entries as the cashier sees them, and «Descartar»: a record the server refused for
// good leaves the till together with its effect on the till's figures and stock.
#include "core/database/app_database.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/cash_outflow_cache_dao.h"
#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_engine_deps.h"
#include "core/sync/sync_entry_text.h"
#include "core/utils/json_fields.h"
#include "features/daily_summary/data/daily_summary_repository.h"
#include "features/daily_summary/domain/daily_summary.h"
#include "features/sales/domain/sale_return.h"
#include "shared/utils/formatters.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <stdexcept>

namespace {

// Shows the sync queue entries the server refused and lets the cashier drop one or move a count to
// another reconciliation. The listing, the discard and the carry each read the queue row again by
// id through one shared lookup inside their own database job, so an entry settled in the meantime
// is noticed. The loss text is built under the same type and operation tests that the discard
// branches on, so an entry with no loss text is one the discard turns down. Discard and carry do
// their writes in one transaction that returns a message for the cashier, where empty means done;
// the message is thrown only once the transaction has ended, and the lists are refreshed only
// after success.
const QString kWithdrawal = QStringLiteral("cash_outflow");
const QString kReturn = QStringLiteral("sale_return");
const QString kCount = QStringLiteral("physical_count");
const QString kSaleEntity = QStringLiteral("sale");

struct RefusedRow {
    QString type;
    QString operation;
    QString localId;
    QJsonObject payload;
};

// Gives none once the entry is completed, unblocked or deleted. Callers hold only an id from an
// earlier read, so this condition is what keeps them from acting on an entry that has since been
// sent or queued again.
std::optional<RefusedRow> blockedRowIn(Db &db, qint64 entryId) {
    const std::optional<SqlRow> row = db.queryOne(
        QStringLiteral("SELECT entity_type, operation, entity_local_id, payload_json FROM sync_queue WHERE id = ? AND "
                       "is_completed = 0 AND blocked = 1"),
        {entryId});
    if (!row) return std::nullopt;
    // A payload that does not parse as a JSON object becomes an empty object rather than an error,
    // so the readers below see its keys as missing.
    return RefusedRow{sqlrow::text(*row, "entity_type"), sqlrow::text(*row, "operation"),
                      sqlrow::text(*row, "entity_local_id"),
                      QJsonDocument::fromJson(sqlrow::text(*row, "payload_json").toUtf8()).object()};
}

// The cached withdrawal's id: the payload's own when it is non-blank text, else the queue row's
// local id. The description and the discard both use it, so the amount shown belongs to the row
// that is deleted.
QString withdrawalRowOf(const RefusedRow &row) {
    const QString local = row.payload.value(QLatin1String("localRowId")).toString().trimmed();
    return local.isEmpty() ? row.localId : local;
}

std::optional<double> numberOf(const QVariant &value) {
    bool ok = false;
    const double number = value.toDouble(&ok);
    // Null is tested apart because a typed null can convert to 0 with ok set, which would show an
    // unknown amount as zero. The finite test stops text such as "nan", which converts
    // successfully.
    if (value.isNull() || !ok || !std::isfinite(number)) return std::nullopt;
    return number;
}

// A count's lines by product (by name where this till knows it) with the quantity counted.
QStringList countedLinesIn(Db &db, const QJsonArray &items) {
    QStringList lines;
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        const QJsonValue product = item.value(QLatin1String("productId"));
        // A numeric id goes through an integer because QString::number on a double keeps six
        // significant digits: 1234567.0 would become "1.23457e+06" and match no product.
        const QString id = product.isDouble() ? QString::number(qint64(product.toDouble())) : product.toString();
        const QVariant name = db.scalar(QStringLiteral("SELECT name FROM products WHERE id = ?"), {id});
        // No row and a blank name both fall back to the id, so product 4 without a name reads
        // «Producto 4».
        QString line = QStringLiteral("«%1»").arg(name.isValid() && !name.toString().trimmed().isEmpty()
                                                      ? name.toString().trimmed()
                                                      : QStringLiteral("Producto %1").arg(id));
        // A line whose quantity is missing or unreadable still lists its product, without a
        // figure, so the cashier sees it was part of the count.
        if (const std::optional<double> quantity = numberOf(item.value(QLatin1String("countedQuantity")).toVariant()))
            line += QStringLiteral(": ") + Formatters::quantity(*quantity);
        lines << line;
    }
    return lines;
}

// A sale's creation the server never took: no server id is remembered for it, so nothing of it is
// on the back office and the till alone holds it.
bool isUnsentSaleCreation(const RefusedRow &row) {
    // Only a creation qualifies: any other operation on a sale is turned down here, whatever its
    // payload holds.
    if (row.type != kSaleEntity || row.operation != QLatin1String("create")) return false;
    const QJsonValue server = row.payload.value(QLatin1String("_serverOrderId"));
    return jsonf::isNullish(server) || jsonf::textForm(server).trimmed().isEmpty();
}

// The open reconciliation of the refused count's store that this till holds, of the count's day or
// a later one, newest first: the one a carried count goes onto. An older day's never takes a count
// made after it.
std::optional<SqlRow> openReconciliationFor(Db &db, const QString &refusedSummaryId) {
    // The refused count's own row (r) supplies the store and the day, so nothing is found when
    // that row is not stored here or has no store. A null is_closed counts as open, and ids
    // starting with "local:" are left out. Days are compared on their first ten characters, which
    // drops any time part. With open ones of the 2nd, 3rd and 5th, a count of the 3rd gets the
    // 5th's; period_start decides between two of the same day.
    return db.queryOne(
        QStringLiteral("SELECT o.id, o.date FROM daily_summaries o JOIN daily_summaries r ON r.id = ?1 WHERE "
                       "o.location_id = r.location_id AND o.id <> r.id AND COALESCE(o.is_closed, 0) = 0 AND "
                       "o.id NOT LIKE 'local:%' AND substr(o.date, 1, 10) >= substr(r.date, 1, 10) ORDER BY "
                       "substr(o.date, 1, 10) DESC, o.period_start DESC LIMIT 1"),
        {refusedSummaryId});
}

// What the entry was and what discarding it loses; an empty loss for one the till cannot discard.
void describeIn(Db &db, const RefusedRow &row, RefusedSyncEntry &entry) {
    entry.moneyDecimals = CurrencyDao::baseDecimalsIn(db);
    // Reads the entry when called, not when defined, so each branch has to set the amount before
    // building its loss text. With no amount it adds nothing and the sentence still reads
    // correctly.
    const auto ofAmount = [&entry] {
        return entry.amount ? QStringLiteral(" de ") + Formatters::currency(*entry.amount, entry.moneyDecimals, QStringLiteral("$"))
                            : QString();
    };
    if (row.type == kWithdrawal && row.operation == QLatin1String("create")) {
        entry.amount = numberOf(db.scalar(QStringLiteral("SELECT amount FROM cash_outflows_cache WHERE id = ?"),
                                          {withdrawalRowOf(row)}));
        entry.loss = QStringLiteral("El retiro%1 se borra de esta caja: deja de restarse del efectivo esperado del turno.")
                         .arg(ofAmount());
    } else if (row.type == kReturn && row.operation == QLatin1String("create")) {
        entry.amount = numberOf(db.scalar(
            QStringLiteral("SELECT json_extract(summary_json, '$.totalAmount') FROM sale_returns_summary_cache WHERE id = ?"),
            {row.localId}));
        entry.loss = QStringLiteral("La devolución%1 se borra de esta caja: su reembolso deja de contar en el turno y sus "
                                    "unidades vuelven a salir del stock.")
                         .arg(ofAmount());
    } else if (row.type == kCount) {
        entry.counted = countedLinesIn(db, row.payload.value(QLatin1String("items")).toArray()).join(QStringLiteral(", "));
        entry.loss = entry.counted.isEmpty() ? QStringLiteral("Se pierde el conteo físico.")
                                             : QStringLiteral("Se pierde el conteo físico de %1.").arg(entry.counted);
        // Only an offer for the screen: the carry runs the same search again before it moves
        // anything.
        if (const std::optional<SqlRow> open = openReconciliationFor(db, row.localId)) {
            entry.carryTargetId = sqlrow::text(*open, "id");
            entry.carryTargetDay = QDate::fromString(sqlrow::text(*open, "date").left(10), Qt::ISODate);
        }
    } else if (row.type == kSaleEntity) {
        // The refused id may be stored in either column, so both are matched. The amount is filled
        // for any sale entry, even one that gets no loss text below.
        entry.amount = numberOf(db.scalar(
            QStringLiteral("SELECT total FROM sales WHERE local_id = ?1 OR id = ?1 LIMIT 1"), {row.localId}));
        if (isUnsentSaleCreation(row))
            entry.loss = QStringLiteral("La venta%1 se borra de esta caja: deja de contar en las ventas y el efectivo "
                                        "del turno, y sus unidades vuelven al stock.")
                             .arg(ofAmount());
    }
}

}  // namespace

QCoro::Task<QList<RefusedSyncEntry>> SyncEngine::refusedEntries() {
    QList<RefusedSyncEntry> refused;
    // With no account open the list is simply empty, whereas the discard and the carry throw.
    if (!m_deps->database || !m_deps->database->hasTenantBound()) co_return refused;
    const QList<BlockedSyncEntry> blocked = co_await m_deps->syncQueueDao->getBlockedEntries();
    // Walks the queue's answer backwards, so the last blocked entry it returned comes first.
    for (auto it = blocked.crbegin(); it != blocked.crend(); ++it) {
        RefusedSyncEntry entry;
        entry.entryId = it->id;
        entry.entityType = it->entityType;
        entry.kind = syncEntryName(it->entityType, it->entityLocalId);
        entry.recordedAt = it->createdAt;
        entry.reason = readableSyncError(it->lastError.value_or(QString()));
        // The job takes its own copies of the id and the entry and returns a completed copy. If
        // the entry stopped being blocked after the list was read, it comes back with its basic
        // fields only, and so with no loss text.
        auto describe = [id = it->id, entry](Db &db) {
            RefusedSyncEntry described = entry;
            if (const std::optional<RefusedRow> row = blockedRowIn(db, id)) describeIn(db, *row, described);
            return described;
        };
        refused.append(co_await m_deps->database->run(std::move(describe)));
    }
    co_return refused;
}

QCoro::Task<> SyncEngine::discardRefusedEntry(qint64 entryId) {
    if (!m_deps->database || !m_deps->database->hasTenantBound())
        throw std::runtime_error("No hay una cuenta abierta en esta caja.");
    const QDateTime nowUtc = m_deps->clock->nowUtc();
    // Every refusal returns before the first write of its path, so a transaction that ends with a
    // message has changed nothing.
    auto discard = [entryId, nowUtc](Db &db) -> QString {
        const std::optional<RefusedRow> row = blockedRowIn(db, entryId);
        if (!row) return QStringLiteral("Ese cambio ya no está rechazado: sincroniza y vuelve a mirarlo.");
        // Removes every unfinished entry of the same type and local id, not just the refused one:
        // a later change queued for a record that no longer exists here would have nothing to act
        // on. Completed entries stay.
        const auto dropEntries = [&db, &row] {
            db.exec(QStringLiteral("DELETE FROM sync_queue WHERE entity_type = ? AND entity_local_id = ? AND "
                                   "is_completed = 0"),
                    {row->type, row->localId});
        };
        if (row->type == kWithdrawal && row->operation == QLatin1String("create")) {
            CashOutflowCacheDao::deleteByIdIn(db, withdrawalRowOf(*row));
            dropEntries();
            return {};
        }
        if (row->type == kReturn && row->operation == QLatin1String("create")) {
            // Read before the deletes below, since the detail row is the source of the units to
            // take back. Without a stored detail the stock is left as it is and the return is
            // still removed.
            const QString detail =
                db.scalar(QStringLiteral("SELECT detail_json FROM sale_returns_detail_cache WHERE id = ?"), {row->localId})
                    .toString();
            if (!detail.trimmed().isEmpty())
                InventoryItemDao::takeBackReturnUnitsIn(
                    db, SaleReturnDetail::fromJson(QJsonDocument::fromJson(detail.toUtf8()).object()), nowUtc);
            db.exec(QStringLiteral("DELETE FROM sale_returns_summary_cache WHERE id = ?"), {row->localId});
            db.exec(QStringLiteral("DELETE FROM sale_returns_detail_cache WHERE id = ?"), {row->localId});
            dropEntries();
            return {};
        }
        if (row->type == kCount) {
            // Deleted by its own id, unlike the other kinds, so other entries queued for the same
            // reconciliation stay. The count's copy on the reconciliation row is then cleared; the
            // reconciliation itself remains.
            db.exec(QStringLiteral("DELETE FROM sync_queue WHERE id = ?"), {entryId});
            DailySummaryDao::updatePhysicalCountSyncJsonIn(db, row->localId, QString());
            return {};
        }
        if (isUnsentSaleCreation(*row)) {
            // The sale's row id can differ from its local id, and a return may refer to either, so
            // the check below tries both. With no sale row stored that check is skipped, and the
            // stock exits and queue entries are still dropped.
            const QVariant stored = db.scalar(
                QStringLiteral("SELECT id FROM sales WHERE local_id = ?1 OR id = ?1 LIMIT 1"), {row->localId});
            // A return recorded here against the sale would be left without it.
            if (stored.isValid() &&
                db.scalar(QStringLiteral("SELECT 1 FROM sale_returns_summary_cache WHERE sale_order_id IN (?1, ?2) "
                                         "LIMIT 1"),
                          {stored.toString(), row->localId})
                    .isValid())
                return QStringLiteral("Esta venta tiene devoluciones en esta caja: descártalas primero.");
            // Its exits leave the stock's figures first: they go back as the sale never happened.
            InventoryItemDao::dropSaleExitsIn(db, row->localId, true, nowUtc);
            if (stored.isValid()) SaleDao::deleteUnsyncedSaleByIdIn(db, stored.toString());
            dropEntries();
            return {};
        }
        // Reached by what has no branch above, such as a withdrawal's cancellation or a sale that
        // already has a server id.
        return QStringLiteral("Este cambio no se descarta en la caja: resuélvelo donde se hizo.");
    };
    const QString refusal = co_await m_deps->database->transaction(std::move(discard));
    if (!refusal.isEmpty()) throw std::runtime_error(refusal.toStdString());
    if (m_deps->postSyncUiRefresh) m_deps->postSyncUiRefresh->notifyListsMayHaveChanged();
}

// The target id is taken by value because the coroutine suspends, and a reference could outlive
// the caller's string.
QCoro::Task<> SyncEngine::carryRefusedCount(qint64 entryId, QString openSummaryId) {
    if (!m_deps->database || !m_deps->database->hasTenantBound())
        throw std::runtime_error("No hay una cuenta abierta en esta caja.");
    const QDateTime createdAt = m_deps->clock->nowLocal();
    auto carry = [entryId, target = openSummaryId.trimmed(), createdAt](Db &db) -> QString {
        const std::optional<RefusedRow> row = blockedRowIn(db, entryId);
        if (!row || row->type != kCount)
            return QStringLiteral("Ese conteo ya no está rechazado: sincroniza y vuelve a mirarlo.");
        // The target must still be the one the search picks now, not merely open. If the cashier
        // was shown the 3rd's and the 5th's has since been stored here, the carry is refused so
        // that they look again.
        const std::optional<SqlRow> open = openReconciliationFor(db, row->localId);
        if (!open || sqlrow::text(*open, "id") != target)
            return QStringLiteral("Ese brenmo ya no está abierto en esta caja: sincroniza y vuelve a mirarlo.");
        // A false answer is reported with the same message as an entry no longer blocked.
        if (!DailySummaryRepository::carryRefusedCountIn(db, row->localId, target, createdAt))
            return QStringLiteral("Ese conteo ya no está rechazado: sincroniza y vuelve a mirarlo.");
        return {};
    };
    const QString refusal = co_await m_deps->database->transaction(std::move(carry));
    if (!refusal.isEmpty()) throw std::runtime_error(refusal.toStdString());
    if (m_deps->postSyncUiRefresh) m_deps->postSyncUiRefresh->notifyListsMayHaveChanged();
}
