// Which queue entry waits for which: one table, read by the drain (what it holds back), by the
// lists of unsent work (what each held entry waits for) and by nothing else. A rule names the
// entries it applies to, the queue rows they wait on, and whether a waited-on row that was blocked
// (refused for good, or waiting for the cashier) or given up (its attempts used) still holds them.
// A row taken back stays a pending row until the drain settles it; a discarded one is gone and
// holds nothing.
#include "core/database/app_database.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_engine_deps.h"
#include "core/utils/json_fields.h"

#include <QJsonObject>

#include <array>

namespace {

// The queue rows an entry waits on: a query selecting `q.id, q.blocked, q.attempts` and its values.
struct WaitedOn {
    QString sql;
    QList<SqlValue> values;
};

struct HoldRule {
    SyncEngine::Hold hold;
    // None when the rule does not apply to the entry.
    std::optional<WaitedOn> (*waitedOn)(const SyncQueueEntry &entry);
    bool blockedHolds;
    bool givenUpHolds;
    // What it waits on takes it along whatever becomes of it: nothing to get going.
    bool (*goesAlong)(const SyncQueueEntry &entry) = nullptr;
};

const QString kWaitedRow = QStringLiteral("SELECT q.id, q.blocked, q.attempts FROM sync_queue q WHERE ");

// The shift a sale, return, till withdrawal or close belongs to, as a query on ?1 (the entry's
// local id); empty for an entry of no shift.
QString shiftOfEntry(const SyncQueueEntry &entry) {
    if (entry.entityType == QLatin1String("shift_close")) return QStringLiteral("SELECT ?1");
    if (entry.entityType == QLatin1String("sale"))
        return QStringLiteral("SELECT s.shift_id FROM sales s WHERE s.local_id = ?1 OR s.id = ?1 LIMIT 1");
    if (entry.entityType == QLatin1String("sale_return"))
        return QStringLiteral("SELECT r.shift_id FROM sale_returns_summary_cache r WHERE r.id = ?1 LIMIT 1");
    if (entry.entityType == QLatin1String("cash_outflow") && entry.operation == SyncOperation::create)
        return QStringLiteral("SELECT c.shift_id FROM cash_outflows_cache c WHERE c.id = ?1 LIMIT 1");
    return {};
}

// A record (or a close) waits for its shift's opening: sent before it, the server would book it
// outside any shift (a close would have nothing to close). The opening is what needs the cashier
// when it is stuck (send it again or join the server's shift), and its records stay with it.
std::optional<WaitedOn> shiftOpeningOf(const SyncQueueEntry &entry) {
    const QString shiftOf = shiftOfEntry(entry);
    if (shiftOf.isEmpty()) return std::nullopt;
    return WaitedOn{kWaitedRow + QStringLiteral("q.entity_type = 'shift_open' AND q.is_completed = 0 AND "
                                                "q.entity_local_id = (") +
                        shiftOf + QLatin1Char(')'),
                    {entry.entityLocalId}};
}

// A close waits for its shift's sales (with their confirmations), returns and withdrawals still
// queued, unless the cashier chose to close ahead of them. One refused for good never comes, nor
// does what waits on such a one (the confirmation of a sale whose creation was refused).
std::optional<WaitedOn> shiftRecordsOf(const SyncQueueEntry &entry) {
    if (entry.entityType != QLatin1String("shift_close")) return std::nullopt;
    if (entry.payload.value(QLatin1String("aheadOfUnsentWork")).toBool(false)) return std::nullopt;
    return WaitedOn{kWaitedRow + ShiftDao::unsentRecordCondition() +
                        QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM sync_queue b WHERE b.is_completed = 0 AND "
                                       "b.blocked = 1 AND b.id <> q.id AND b.entity_type = q.entity_type AND "
                                       "b.entity_local_id = q.entity_local_id)"),
                    {entry.entityLocalId.trimmed()}};
}

// An opening waits for its store's earlier shift's close: the server holds one open shift per
// store, so the shifts of a store go in the order they happened.
std::optional<WaitedOn> storesEarlierCloseOf(const SyncQueueEntry &entry) {
    if (entry.entityType != QLatin1String("shift_open")) return std::nullopt;
    return WaitedOn{QStringLiteral("SELECT q.id, q.blocked, q.attempts FROM sync_queue q JOIN shifts earlier ON "
                                   "earlier.local_id = q.entity_local_id JOIN shifts this ON this.local_id = ?1 WHERE "
                                   "q.entity_type = 'shift_close' AND q.is_completed = 0 AND earlier.local_id <> "
                                   "this.local_id AND earlier.location_id = this.location_id AND "
                                   "julianday(earlier.opened_at) <= julianday(this.opened_at)"),
                    {entry.entityLocalId}};
}

// A confirmation or cancellation of a sale made here waits for its creation while no server id is
// known for it: sent now, it would name a sale the server does not hold.
std::optional<WaitedOn> saleCreationOf(const SyncQueueEntry &entry) {
    if (entry.entityType != QLatin1String("sale")) return std::nullopt;
    if (entry.operation != SyncOperation::confirm && entry.operation != SyncOperation::cancel) return std::nullopt;
    if (!jsonf::isNullish(entry.payload.value(QLatin1String("_serverOrderId"))) &&
        !jsonf::textForm(entry.payload.value(QLatin1String("_serverOrderId"))).trimmed().isEmpty())
        return std::nullopt;
    return WaitedOn{kWaitedRow + QStringLiteral("q.entity_type = 'sale' AND q.operation = 'create' AND "
                                                "q.is_completed = 0 AND q.entity_local_id = ?1 AND NOT EXISTS "
                                                "(SELECT 1 FROM sync_queue k WHERE k.entity_type = 'sale' AND "
                                                "k.operation = 'create' AND k.is_completed = 0 AND k.entity_local_id "
                                                "= ?1 AND TRIM(COALESCE(CAST(json_extract(k.payload_json, "
                                                "'$._serverOrderId') AS TEXT), '')) <> '')"),
                    {entry.entityLocalId}};
}

// A cancellation of a sale that never reached the server is settled with its creation.
bool cancelsItsSale(const SyncQueueEntry &entry) { return entry.operation == SyncOperation::cancel; }

// A day's reconciliation draft waits for its store's shift close: the server refuses a day's draft
// while the store's shift is open there. Only a shift opened on or before the draft's day counts.
std::optional<WaitedOn> storesCloseOf(const SyncQueueEntry &entry) {
    if (entry.entityType != QLatin1String("daily_summary")) return std::nullopt;
    const QJsonObject generate = entry.payload.value(QLatin1String("generate")).toObject();
    const QJsonValue location = generate.value(QLatin1String("locationId"));
    bool isNumber = location.isDouble();
    qint64 store = isNumber ? qint64(location.toDouble()) : 0;
    if (!isNumber && location.isString()) store = location.toString().trimmed().toLongLong(&isNumber);
    if (!isNumber) return std::nullopt;
    const QJsonValue date = generate.value(QLatin1String("date"));
    const QString day = (date.isString() ? date.toString() : jsonf::textForm(date)).trimmed().left(10);
    return WaitedOn{QStringLiteral("SELECT q.id, q.blocked, q.attempts FROM sync_queue q JOIN shifts sh ON "
                                   "sh.local_id = q.entity_local_id WHERE q.entity_type = 'shift_close' AND "
                                   "q.is_completed = 0 AND sh.location_id = ?1 AND date(sh.opened_at, 'localtime') "
                                   "<= ?2"),
                    {store, day}};
}

// A return waits for an earlier return of the same sale: the server values a sale's returns in
// the order they reach it, as this device valued them in the order they were recorded.
std::optional<WaitedOn> earlierReturnOf(const SyncQueueEntry &entry) {
    if (entry.entityType != QLatin1String("sale_return") || entry.operation != SyncOperation::create)
        return std::nullopt;
    return WaitedOn{QStringLiteral("SELECT q.id, q.blocked, q.attempts FROM sync_queue q JOIN "
                                   "sale_returns_summary_cache r ON r.id = q.entity_local_id WHERE q.entity_type = "
                                   "'sale_return' AND q.operation = 'create' AND q.is_completed = 0 AND q.id < ?1 AND "
                                   "r.sale_order_id = (SELECT sale_order_id FROM sale_returns_summary_cache WHERE id "
                                   "= ?2)"),
                    {entry.id, entry.entityLocalId}};
}

// In order: the first rule that holds the entry names what it waits for. A close waits first for
// its shift's opening (its records wait for that too), then for them.
//                                 hold                               waited on            blocked givenUp
const std::array<HoldRule, 6> kHoldRules{{
    {SyncEngine::Hold::forItsShiftOpening, &shiftOpeningOf, true, true},
    {SyncEngine::Hold::forItsShiftsRecords, &shiftRecordsOf, false, true},
    {SyncEngine::Hold::forItsStoresEarlierClose, &storesEarlierCloseOf, false, true},
    {SyncEngine::Hold::forItsSaleCreation, &saleCreationOf, true, true, &cancelsItsSale},
    {SyncEngine::Hold::forItsStoresClose, &storesCloseOf, false, true},
    {SyncEngine::Hold::forAnEarlierReturn, &earlierReturnOf, false, false},
}};

// A waited-on row as the rules judge it.
struct WaitedRow {
    qint64 id = 0;
    bool blocked = false;
    bool givenUp = false;
};

}  // namespace

QCoro::Task<SyncEngine::HoldState> SyncEngine::holdOf(SyncQueueEntry entry, bool judgeStuck, int depth) {
    HoldState state;
    for (const HoldRule &rule : kHoldRules) {
        const std::optional<WaitedOn> waitedOn = rule.waitedOn(entry);
        if (!waitedOn) continue;
        auto read = [query = *waitedOn, rule](Db &db) {
            QList<WaitedRow> holding;
            for (const SqlRow &row : db.query(query.sql, query.values)) {
                WaitedRow waited{sqlrow::int64(row, "id"), row.value(QStringLiteral("blocked")).toInt() != 0,
                                 row.value(QStringLiteral("attempts")).toInt() >= SyncQueueDao::kMaxAttempts};
                if (waited.blocked && !rule.blockedHolds) continue;
                if (!waited.blocked && waited.givenUp && !rule.givenUpHolds) continue;
                holding.append(waited);
            }
            return holding;
        };
        const QList<WaitedRow> holding = co_await m_deps->database->run(std::move(read));
        if (holding.isEmpty()) continue;
        state.hold = rule.hold;
        if (!judgeStuck || (rule.goesAlong && rule.goesAlong(entry))) co_return state;
        for (const WaitedRow &waited : holding) {
            if (waited.blocked || waited.givenUp) {
                state.onStuckWork = true;
                break;
            }
            // A pending row waited on may itself wait on stuck work (a close behind a stuck
            // opening): followed a few steps, which is as deep as the rules chain.
            if (depth >= 3) continue;
            const std::optional<SyncQueueEntry> pending = co_await m_deps->syncQueueDao->getPendingById(waited.id);
            if (!pending) continue;
            const HoldState further = co_await holdOf(*pending, true, depth + 1);
            if (further.onStuckWork) {
                state.onStuckWork = true;
                break;
            }
        }
        co_return state;
    }
    co_return state;
}

QString SyncEngine::holdText(Hold hold, bool onStuckWork) {
    if (onStuckWork) {
        // What it waits on no drain sends by itself: the line says how to get it going.
        if (hold == Hold::forItsShiftOpening)
            return holdText(hold) +
                   QStringLiteral(" La apertura no se pudo enviar: en el menú, bajo «Sincronizar datos», envíala de "
                                  "nuevo o únete al turno abierto del servidor.");
        return holdText(hold) + QStringLiteral(" Eso no se pudo enviar: reintenta los cambios con error o bloqueados "
                                               "(«Sincronizar datos» o «Reintentar» en el aviso).");
    }
    switch (hold) {
    case Hold::none: return {};
    case Hold::forItsShiftsRecords:
        return QStringLiteral("Espera a las ventas, devoluciones o retiros de su turno que aún no se subieron.");
    case Hold::forItsShiftOpening: return QStringLiteral("Espera a que la apertura de su turno llegue al servidor.");
    case Hold::forItsSaleCreation: return QStringLiteral("Espera a que la venta llegue al servidor.");
    case Hold::forItsStoresClose: return QStringLiteral("Espera al cierre de turno de su tienda.");
    case Hold::forItsStoresEarlierClose:
        return QStringLiteral("Espera a que el cierre del turno anterior de su tienda llegue al servidor.");
    case Hold::forAnEarlierReturn:
        return QStringLiteral("Espera a que una devolución anterior de la misma venta llegue al servidor.");
    }
    return {};
}

QCoro::Task<QList<BlockedSyncEntry>> SyncEngine::heldBackEntries() {
    QList<BlockedSyncEntry> held;
    if (!m_deps->syncQueueDao || !m_deps->database || !m_deps->database->hasTenantBound()) co_return held;
    const QList<SyncQueueEntry> entries = co_await m_deps->syncQueueDao->getPending();
    for (const SyncQueueEntry &entry : entries) {
        const HoldState state = co_await holdOf(entry, /*judgeStuck=*/true);
        if (state.hold == Hold::none) continue;
        held.append(
            {entry.id, entry.entityType, entry.entityLocalId, holdText(state.hold, state.onStuckWork), entry.createdAt});
    }
    co_return held;
}
