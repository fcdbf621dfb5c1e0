// The blocked entries as the cashier sees them, and «Descartar»: a record the server refused for
// good leaves the till together with its effect on the till's figures and stock.
#include "core/database/app_database.h"
#include "core/database/daos/cash_outflow_cache_dao.h"
#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_engine_deps.h"
#include "core/sync/sync_entry_text.h"
#include "features/sales/domain/sale_return.h"
#include "shared/utils/formatters.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <stdexcept>

namespace {

const QString kWithdrawal = QStringLiteral("cash_outflow");
const QString kReturn = QStringLiteral("sale_return");
const QString kCount = QStringLiteral("physical_count");

struct RefusedRow {
    QString type;
    QString operation;
    QString localId;
    QJsonObject payload;
};

std::optional<RefusedRow> blockedRowIn(Db &db, qint64 entryId) {
    const std::optional<SqlRow> row = db.queryOne(
        QStringLiteral("SELECT entity_type, operation, entity_local_id, payload_json FROM sync_queue WHERE id = ? AND "
                       "is_completed = 0 AND blocked = 1"),
        {entryId});
    if (!row) return std::nullopt;
    return RefusedRow{sqlrow::text(*row, "entity_type"), sqlrow::text(*row, "operation"),
                      sqlrow::text(*row, "entity_local_id"),
                      QJsonDocument::fromJson(sqlrow::text(*row, "payload_json").toUtf8()).object()};
}

QString withdrawalRowOf(const RefusedRow &row) {
    const QString local = row.payload.value(QLatin1String("localRowId")).toString().trimmed();
    return local.isEmpty() ? row.localId : local;
}

std::optional<double> numberOf(const QVariant &value) {
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (value.isNull() || !ok || !std::isfinite(number)) return std::nullopt;
    return number;
}

// The products of a count's lines, by name where this till knows them.
QStringList countedProductsIn(Db &db, const QJsonArray &items) {
    QStringList names;
    for (const QJsonValue &item : items) {
        const QJsonValue product = item.toObject().value(QLatin1String("productId"));
        const QString id = product.isDouble() ? QString::number(qint64(product.toDouble())) : product.toString();
        const QVariant name = db.scalar(QStringLiteral("SELECT name FROM products WHERE id = ?"), {id});
        names << QStringLiteral("«%1»").arg(name.isValid() && !name.toString().trimmed().isEmpty()
                                                 ? name.toString().trimmed()
                                                 : QStringLiteral("Producto %1").arg(id));
    }
    return names;
}

// What the entry was and what discarding it loses; an empty loss for one the till cannot discard.
void describeIn(Db &db, const RefusedRow &row, RefusedSyncEntry &entry) {
    if (row.type == kWithdrawal && row.operation == QLatin1String("create")) {
        entry.amount = numberOf(db.scalar(QStringLiteral("SELECT amount FROM cash_outflows_cache WHERE id = ?"),
                                          {withdrawalRowOf(row)}));
        entry.loss = QStringLiteral("El retiro%1 se borra de esta caja: deja de restarse del efectivo esperado del turno.")
                         .arg(entry.amount ? QStringLiteral(" de ") + Formatters::currency(*entry.amount) : QString());
    } else if (row.type == kReturn && row.operation == QLatin1String("create")) {
        entry.amount = numberOf(db.scalar(
            QStringLiteral("SELECT json_extract(summary_json, '$.totalAmount') FROM sale_returns_summary_cache WHERE id = ?"),
            {row.localId}));
        entry.loss = QStringLiteral("La devolución%1 se borra de esta caja: su reembolso deja de contar en el turno y sus "
                                    "unidades vuelven a salir del stock.")
                         .arg(entry.amount ? QStringLiteral(" de ") + Formatters::currency(*entry.amount) : QString());
    } else if (row.type == kCount) {
        const QStringList lines = countedProductsIn(db, row.payload.value(QLatin1String("items")).toArray());
        entry.loss = lines.isEmpty() ? QStringLiteral("Se pierde el conteo físico.")
                                     : QStringLiteral("Se pierde el conteo físico de %1.")
                                           .arg(lines.join(QStringLiteral(", ")));
    } else if (row.type == QLatin1String("sale")) {
        entry.amount = numberOf(db.scalar(
            QStringLiteral("SELECT total FROM sales WHERE local_id = ?1 OR id = ?1 LIMIT 1"), {row.localId}));
    }
}

}  // namespace

QCoro::Task<QList<RefusedSyncEntry>> SyncEngine::refusedEntries() {
    QList<RefusedSyncEntry> refused;
    if (!m_deps->database || !m_deps->database->hasTenantBound()) co_return refused;
    const QList<BlockedSyncEntry> blocked = co_await m_deps->syncQueueDao->getBlockedEntries();
    for (auto it = blocked.crbegin(); it != blocked.crend(); ++it) {
        RefusedSyncEntry entry;
        entry.entryId = it->id;
        entry.entityType = it->entityType;
        entry.kind = syncEntryName(it->entityType, it->entityLocalId);
        entry.recordedAt = it->createdAt;
        entry.reason = readableSyncError(it->lastError.value_or(QString()));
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
    auto discard = [entryId, nowUtc](Db &db) -> QString {
        const std::optional<RefusedRow> row = blockedRowIn(db, entryId);
        if (!row) return QStringLiteral("Ese cambio ya no está rechazado: sincroniza y vuelve a mirarlo.");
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
            db.exec(QStringLiteral("DELETE FROM sync_queue WHERE id = ?"), {entryId});
            DailySummaryDao::updatePhysicalCountSyncJsonIn(db, row->localId, QString());
            return {};
        }
        return QStringLiteral("Este cambio no se descarta en la caja: resuélvelo donde se hizo.");
    };
    const QString refusal = co_await m_deps->database->transaction(std::move(discard));
    if (!refusal.isEmpty()) throw std::runtime_error(refusal.toStdString());
    if (m_deps->postSyncUiRefresh) m_deps->postSyncUiRefresh->notifyListsMayHaveChanged();
}
