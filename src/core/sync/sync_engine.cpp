#include "core/sync/sync_engine.h"

#include "core/api/api_exception.h"
#include "core/api/idempotency_interceptor.h"
#include "core/auth/token_storage.h"
#include "core/async/async_event.h"
#include "core/async/limited_run.h"
#include "core/utils/money.h"
#include "core/async/with_timeout.h"
#include "core/database/app_database.h"
#include "core/database/daos/inventory_conversion_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_checkpoint_dao.h"
#include "core/network/connectivity_gateway.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "core/sync/record_origin_reader.h"
#include "core/sync/sync_engine_deps.h"
#include "core/sync/sync_entry_text.h"
#include "core/utils/error_text.h"
#include "core/utils/iso_time.h"
#include "core/utils/json_fields.h"
#include "core/utils/log.h"
#include "features/inventory/data/inventory_conversion_remote_source.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/sales/data/sales_remote_source.h"

#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QHash>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

const QString kSale = QStringLiteral("sale");

// The limit as hours, minutes and seconds with six decimals: 0:00:25.000000.
QString limitText(std::chrono::milliseconds limit) {
    const qint64 ms = limit.count();
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000)
        .arg((ms / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms % 1000) * 1000, 6, 10, QLatin1Char('0'));
}

// Payload texts: a missing value is empty, text stays, anything else its text form.
QString payloadString(const QJsonValue &value) {
    if (jsonf::isNullish(value)) return QString();
    if (value.isString()) return value.toString();
    return jsonf::textForm(value);
}

// None for a missing value; otherwise the text form, trimmed, none when empty.
std::optional<QString> payloadStringOrNull(const QJsonValue &value) {
    if (jsonf::isNullish(value)) return std::nullopt;
    const QString text = (value.isString() ? value.toString() : jsonf::textForm(value)).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

bool carriesStockEffect(SaleStatus status) {
    return status == SaleStatus::confirmed || status == SaleStatus::fullyReturned;
}

QString operationLabel(SyncOperation operation) { return syncOperationName(operation); }

// A status as a notice names it.
QString saleStatusWords(SaleStatus status) {
    switch (status) {
    case SaleStatus::draft: return QStringLiteral("en borrador");
    case SaleStatus::confirmed: return QStringLiteral("confirmada");
    case SaleStatus::cancelled: return QStringLiteral("cancelada");
    case SaleStatus::fullyReturned: return QStringLiteral("devuelta por completo");
    }
    return {};
}

// The server turned the request down for what the sale is (a 4xx answer): asking again gives the
// same answer. Missing rights, time-outs and throttling are not that.
bool isRefusalOfTheSale(const ApiException &error) {
    const int status = error.statusCode().value_or(0);
    return status >= 400 && status < 500 && status != 401 && status != 403 && status != 408 && status != 429;
}

// The server id remembered by a create entry's payload, if any.
std::optional<QString> rememberedServerId(const QString &payloadText) {
    const QJsonObject payload = QJsonDocument::fromJson(payloadText.toUtf8()).object();
    return payloadStringOrNull(payload.value(QLatin1String("_serverOrderId")));
}

// Cancelled sales whose creation never reached the server: refused there (a refused request leaves
// nothing behind) and blocked here, with no server id remembered. Nothing is sent for them: every
// entry of the sale completes at once and the row, cancelled here with its stock already given
// back, is settled. Sent instead, a retry would create the cancelled sale on the server only to
// cancel it, and meanwhile the cancellation and its shift's close would wait behind the creation.
QCoro::Task<int> dropCancelledUnsentSales(std::shared_ptr<AppDatabase> database) {
    auto drop = [](Db &db) {
        const SqlRows rows = db.query(QStringLiteral(
            "SELECT k.entity_local_id, k.payload_json FROM sync_queue k JOIN sales s ON s.local_id = k.entity_local_id "
            "AND s.status = 'cancelled' WHERE k.entity_type = 'sale' AND k.operation = 'create' AND k.is_completed = 0 "
            "AND k.blocked = 1 AND EXISTS (SELECT 1 FROM sync_queue c WHERE c.entity_type = 'sale' AND c.operation = "
            "'cancel' AND c.is_completed = 0 AND c.entity_local_id = k.entity_local_id)"));
        int dropped = 0;
        for (const SqlRow &row : rows) {
            if (rememberedServerId(sqlrow::text(row, "payload_json"))) continue;
            const QString sale = sqlrow::text(row, "entity_local_id");
            db.exec(QStringLiteral("UPDATE sync_queue SET is_completed = 1 WHERE entity_type = 'sale' AND "
                                   "is_completed = 0 AND entity_local_id = ?"),
                    {sale});
            db.exec(QStringLiteral("UPDATE sales SET is_synced = 1 WHERE local_id = ?"), {sale});
            ++dropped;
        }
        return dropped;
    };
    co_return co_await database->transaction(std::move(drop));
}

}  // namespace

SyncEngine::SyncEngine(
    std::shared_ptr<AppDatabase> database, std::shared_ptr<SyncQueueDao> syncQueueDao,
    std::shared_ptr<SaleDao> saleDao, std::shared_ptr<SalesRemoteSource> salesRemote,
    std::shared_ptr<ConnectivityGateway> connectivity, std::shared_ptr<DailySummaryRemoteSource> dailySummaryRemote,
    std::shared_ptr<DailySummaryDao> dailySummaryDao, std::shared_ptr<CashOutflowRemoteSource> cashOutflowRemote,
    std::shared_ptr<CashOutflowCacheDao> cashOutflowCacheDao,
    std::shared_ptr<SaleReturnsRemoteSource> saleReturnsRemote,
    std::shared_ptr<SaleReturnCacheDao> saleReturnCacheDao, std::shared_ptr<ShiftDao> shiftDao,
    std::shared_ptr<ShiftRemoteSource> shiftRemote, std::shared_ptr<SyncCheckpointDao> checkpointDao,
    std::shared_ptr<PostSyncUiRefresh> postSyncUiRefresh,
    std::shared_ptr<InventoryMovementsRemoteSource> movementsRemote,
    std::shared_ptr<InventoryRepository> inventoryRepository, std::shared_ptr<InventoryConversionDao> conversionDao,
    std::shared_ptr<InventoryConversionRemoteSource> conversionRemote,
    std::shared_ptr<ShiftCashExpectationCalculator> cashExpectation, std::shared_ptr<const Clock> clock,
    std::chrono::milliseconds entryTimeout, std::chrono::milliseconds idlePause)
    : m_deps(new Deps{std::move(database), std::move(syncQueueDao), std::move(saleDao), std::move(salesRemote),
                      std::move(connectivity), std::move(dailySummaryRemote), std::move(dailySummaryDao),
                      std::move(cashOutflowRemote), std::move(cashOutflowCacheDao), std::move(saleReturnsRemote),
                      std::move(saleReturnCacheDao), std::move(shiftDao), std::move(shiftRemote),
                      std::move(checkpointDao), std::move(postSyncUiRefresh), std::move(movementsRemote),
                      std::move(inventoryRepository), std::move(conversionDao), std::move(conversionRemote),
                      std::move(cashExpectation), std::move(clock)}),
      m_entryTimeout(entryTimeout),
      m_idlePause(idlePause) {
    if (m_deps->database) m_deps->database->watchQueue(this, [this] { followQueue(); });
}

SyncEngine::~SyncEngine() = default;

void SyncEngine::emitStatus(SyncStatus status) {
    ++m_statusSerial;
    if (const auto *idle = std::get_if<SyncIdle>(&status)) m_counts = *idle;
    m_status = status;
    Q_EMIT statusChanged(m_status);
}

void SyncEngine::emitLastSync(std::optional<QDateTime> lastSync) {
    m_lastSync = std::move(lastSync);
    Q_EMIT lastSyncChanged(m_lastSync);
}

void SyncEngine::start() {
    m_tenant = m_deps->database->boundTenantKey();
    refreshPendingCountIfBound();
    hydrateLastSyncAt();
}

void SyncEngine::reloadForTenant() {
    const std::optional<QString> bound = m_deps->database->boundTenantKey();
    if (bound == m_tenant) return;
    m_tenant = bound;
    // The previous account's counts and time must not stand for this one, not even until the
    // reads below answer.
    emitStatus(SyncIdle{0, 0, 0});
    emitLastSync(std::nullopt);
    if (!bound) return;
    refreshPendingCountIfBound();
    hydrateLastSyncAt();
}

QCoro::Task<> SyncEngine::refreshPendingCountIfBound() {
    if (!m_deps->database->hasTenantBound()) co_return;
    try {
        co_await refreshPendingCount();
    } catch (const std::exception &error) {
        LOG_DEBUG("SyncEngine") << "conteo pendiente: " << error.what();
    }
}

QCoro::Task<> SyncEngine::refreshPendingCount() { emitStatus(co_await readQueueCounts()); }

QCoro::Task<SyncIdle> SyncEngine::readQueueCounts() {
    SyncIdle counts;
    counts.pendingCount = co_await m_deps->syncQueueDao->getPendingCount();
    counts.failedCount = co_await m_deps->syncQueueDao->getFailedCount();
    counts.blockedCount = co_await m_deps->syncQueueDao->getBlockedCount();
    counts.retryingCount = co_await m_deps->syncQueueDao->getRetryingCount();
    co_return counts;
}

QCoro::Task<> SyncEngine::hydrateLastSyncAt() {
    if (!m_deps->database->hasTenantBound()) co_return;
    try {
        const QString key = QString::fromLatin1(kAppSyncCycleKey);
        const std::optional<QString> tenant = m_deps->database->boundTenantKey();
        const std::optional<QString> stored = co_await m_deps->checkpointDao->getLastSyncedAt(key);
        // Read for an account that is no longer the bound one: not this account's time.
        if (!stored || m_deps->database->boundTenantKey() != tenant) co_return;
        const std::optional<QDateTime> parsed = isotime::parseLenient(*stored);
        emitLastSync(parsed ? std::optional<QDateTime>(parsed->toLocalTime()) : std::nullopt);
    } catch (const std::exception &error) {
        LOG_DEBUG("SyncEngine") << "última sincronización: " << error.what();
    }
}

QCoro::Task<> SyncEngine::persistLastSyncAt(QDateTime time) {
    emitLastSync(time);
    try {
        const QString key = QString::fromLatin1(kAppSyncCycleKey);
        co_await m_deps->checkpointDao->setLastSyncedAt(key, time);
    } catch (const std::exception &error) {
        LOG_DEBUG("SyncEngine") << "guardar última sincronización: " << error.what();
    }
}

QCoro::Task<> SyncEngine::recordSuccessfulAppSyncCycle() {
    const QDateTime now = m_deps->clock->nowUtc();
    co_await persistLastSyncAt(now);
}

QCoro::Task<> SyncEngine::refreshPendingStatus() {
    if (std::holds_alternative<SyncInProgress>(m_status)) co_return;
    co_await refreshPendingCountIfBound();
    if (!m_lastSync) co_await hydrateLastSyncAt();
}

QCoro::Task<QList<BlockedSyncEntry>> SyncEngine::blockedEntries() {
    co_return co_await m_deps->syncQueueDao->getBlockedEntries();
}

QCoro::Task<> SyncEngine::retryFailedQueueItems() {
    if (!m_deps->connectivity->isOnline() || !m_deps->database->hasTenantBound()) co_return;
    co_await m_deps->syncQueueDao->resetFailedAttempts();
    co_await syncNow();
}

QCoro::Task<> SyncEngine::retryBlockedQueueItems() {
    if (!m_deps->connectivity->isOnline() || !m_deps->database->hasTenantBound()) co_return;
    // Released first, a blocked creation of a sale cancelled since would reach the server.
    co_await dropCancelledUnsentSales(m_deps->database);
    co_await m_deps->syncQueueDao->releaseBlocked();
    co_await syncNow();
}

QCoro::Task<> SyncEngine::sendEntryAgain(qint64 entryId) {
    if (!m_deps->connectivity->isOnline() || !m_deps->database->hasTenantBound()) co_return;
    // As for every blocked entry: a creation of a sale cancelled since is dropped, never sent.
    co_await dropCancelledUnsentSales(m_deps->database);
    co_await m_deps->syncQueueDao->releaseEntry(entryId);
    co_await syncNow();
}

QCoro::Task<> SyncEngine::syncNow() {
    if (!m_deps->connectivity->isOnline() || !m_deps->database->hasTenantBound()) co_return;
    // A reconcile under way only refreshes figures: the work asked for now goes first.
    if (m_reconcile) m_reconcile->cancel();
    std::function<QCoro::Task<>()> drain = [this]() { return runSyncOnce(); };
    std::exception_ptr failure;
    try {
        co_await m_drains.run<void>(std::move(drain));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    const QString text = failureText(failure);
    LOG_DEBUG("SyncEngine") << "syncNow error: " << text;
    if (isTenantChange(failure) || isSessionChange(failure)) {
        // The account or the session changed under the drain: its failure is not the new
        // account's; the bound account's counts are shown instead (none while unbound).
        if (!m_deps->database->hasTenantBound()) {
            emitStatus(SyncIdle{0, 0, 0});
            co_return;
        }
        co_await refreshPendingCountIfBound();
        co_return;
    }
    emitStatus(SyncError{text, 0});
}

QString SyncEngine::failureText(std::exception_ptr error) { return syncFailureText(error); }

bool SyncEngine::isInsufficientStockError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &api) {
        if (api.statusCode() != 400) return false;
        if (api.data() && api.data()->isObject()) {
            const QJsonValue code = jsonf::firstNonNull(api.data()->toObject(),
                                                        {"customStatusCode", "CustomStatusCode", "errorCode", "ErrorCode"});
            if (code.isDouble() && qint64(code.toDouble()) == 400013) return true;
            if (code.isString() && code.toString().trimmed() == QLatin1String("400013")) return true;
        }
        const QString message = api.message().toLower();
        return message.contains(QLatin1String("insufficient")) || message.contains(QLatin1String("stock insuficiente")) ||
               message.contains(QLatin1String("400013"));
    } catch (...) {
        return false;
    }
}

QCoro::Task<std::optional<QString>> SyncEngine::stockLocationIdForEntry(SyncQueueEntry entry) {
    if (entry.entityType == kSale) {
        if (auto location = payloadStringOrNull(entry.payload.value(QLatin1String("locationId")))) co_return location;
        std::optional<Sale> sale = co_await drain().saleDao->getByLocalId(entry.entityLocalId);
        if (!sale) sale = co_await drain().saleDao->getById(entry.entityLocalId);
        if (sale && !sale->locationId.value_or(QString()).trimmed().isEmpty())
            co_return sale->locationId->trimmed();
        co_return std::nullopt;
    }
    if (entry.entityType == QLatin1String("inventory_movement")) {
        const QJsonValue request = entry.payload.value(QLatin1String("request"));
        if (request.isObject()) {
            const QJsonValue location = request.toObject().value(QLatin1String("locationId"));
            if (!jsonf::isNullish(location)) {
                const QString text = payloadString(location).trimmed();
                if (!text.isEmpty()) co_return text;
            }
        }
        co_return std::nullopt;
    }
    if (entry.entityType == QLatin1String("inventory_conversion")) {
        const QJsonValue location = entry.payload.value(QLatin1String("locationId"));
        if (jsonf::isNullish(location)) co_return std::nullopt;
        const QString text = payloadString(location).trimmed();
        if (!text.isEmpty()) co_return text;
        co_return std::nullopt;
    }
    if (entry.entityType == QLatin1String("sale_return")) {
        const QJsonValue request = entry.payload.value(QLatin1String("request"));
        if (request.isObject()) {
            const auto saleId = payloadStringOrNull(request.toObject().value(QLatin1String("saleOrderId")));
            if (saleId) {
                const std::optional<Sale> sale = co_await drain().saleDao->getById(*saleId);
                if (sale && !sale->locationId.value_or(QString()).trimmed().isEmpty())
                    co_return sale->locationId->trimmed();
            }
        }
    }
    co_return std::nullopt;
}

std::optional<quint64> SyncEngine::currentSession() const {
    if (!m_tokens) return std::nullopt;
    return m_tokens->sessionGeneration();
}

void SyncEngine::ensureDrainScope() const {
    if (!m_scope) return;
    m_deps->database->ensureBinding(m_scope->binding);
    if (m_scope->session && currentSession() != m_scope->session) throw SessionChangedError();
}

bool SyncEngine::drainScopeHolds() const {
    if (!m_scope) return true;
    if (m_deps->database->binding() != m_scope->binding) return false;
    return !m_scope->session || currentSession() == m_scope->session;
}

const SyncEngine::Deps &SyncEngine::drain() const {
    ensureDrainScope();
    return *m_deps;
}

QCoro::Task<> SyncEngine::runEntry(SyncQueueEntry entry) {
    auto token = CancellationToken::create();
    auto run = std::make_shared<LimitedRun>();
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [run] { run->settled.set(); });
    timer.start(m_entryTimeout);
    const std::optional<quint64> session = m_scope ? m_scope->session : std::nullopt;
    auto handler = [this, entry, session](RequestContext context) {
        context.session = session;
        return processEntry(entry, std::move(context));
    };
    driveLimited(IdempotencyInterceptor::runWithScope(entry.entityLocalId.trimmed(), handler, token), run);
    co_await run->settled.wait();
    timer.stop();
    if (!run->finished) {
        // Nothing keeps running once the attempt is counted: the handler is cancelled (its request
        // aborted) and the next entry starts only after it has stopped.
        token->cancel();
        co_await run->ended.wait();
        // No answer in time: a transport failure, read as such wherever it is shown.
        throw TimeoutException(QString::fromUtf8(DeadlineExceeded().what()) + QLatin1Char(' ') +
                               limitText(m_entryTimeout));
    }
    if (run->error) std::rethrow_exception(run->error);
}

namespace {
// Whether no entry is left refused, unanswered, given up or blocked.
QCoro::Task<bool> leavesNothingBehind(std::shared_ptr<SyncQueueDao> queue) {
    const int failed = co_await queue->getFailedCount();
    const int blocked = co_await queue->getBlockedCount();
    const int retrying = co_await queue->getRetryingCount();
    co_return failed == 0 && blocked == 0 && retrying == 0;
}

// Forgets the drain's scope when the drain ends, however it ends.
struct DrainScopeReset {
    std::function<void()> reset;
    ~DrainScopeReset() { reset(); }
};

// Narrows a hold's query to what waits on work no drain sends by itself any more (given up or
// blocked): `alias` names the queue row waited on.
QString onlyStuck(const QString &alias) {
    return QStringLiteral(" AND (%1.blocked = 1 OR %1.attempts >= %2)").arg(alias).arg(SyncQueueDao::kMaxAttempts);
}

// As onlyStuck for a queued close (alias `alias`), which is also stuck while its own shift's
// opening is: it waits behind that opening.
QString closeStuck(const QString &alias) {
    return QStringLiteral(" AND (%1.blocked = 1 OR %1.attempts >= %2 OR EXISTS (SELECT 1 FROM sync_queue so WHERE "
                          "so.entity_type = 'shift_open' AND so.is_completed = 0 AND so.entity_local_id = "
                          "%1.entity_local_id AND (so.blocked = 1 OR so.attempts >= %2)))")
        .arg(alias)
        .arg(SyncQueueDao::kMaxAttempts);
}

// Whether the entry's sale, return, till withdrawal or close belongs to a shift whose opening is
// still queued (whoever queued it): sent now, the server would book it outside any shift (a close
// would have no shift to close), so it waits, for as long as the opening is unsent (given up or
// blocked included: the opening is what needs the cashier, and its records stay with it).
// `narrow` adds a condition on the opening's row (alias "o").
QCoro::Task<bool> waitsForItsShiftOpening(std::shared_ptr<AppDatabase> database, SyncQueueEntry entry,
                                          QString narrow = {}) {
    QString shiftOf;
    if (entry.entityType == QLatin1String("shift_close"))
        shiftOf = QStringLiteral("SELECT ?1");
    else if (entry.entityType == kSale)
        shiftOf = QStringLiteral("SELECT s.shift_id FROM sales s WHERE s.local_id = ?1 OR s.id = ?1 LIMIT 1");
    else if (entry.entityType == QLatin1String("sale_return"))
        shiftOf = QStringLiteral("SELECT r.shift_id FROM sale_returns_summary_cache r WHERE r.id = ?1 LIMIT 1");
    else if (entry.entityType == QLatin1String("cash_outflow") && entry.operation == SyncOperation::create)
        shiftOf = QStringLiteral("SELECT c.shift_id FROM cash_outflows_cache c WHERE c.id = ?1 LIMIT 1");
    else
        co_return false;
    auto read = [shiftOf, narrow, localId = entry.entityLocalId](Db &db) {
        return db
            .scalar(QStringLiteral("SELECT 1 FROM sync_queue o WHERE o.entity_type = 'shift_open' AND o.is_completed = 0 "
                                   "AND o.entity_local_id = (") +
                        shiftOf + QStringLiteral(")") + narrow + QStringLiteral(" LIMIT 1"),
                    {localId})
            .isValid();
    };
    co_return co_await database->run(std::move(read));
}

// Whether the entry confirms or cancels a sale made on this device whose creation is still queued
// without a server id: sent now, it would name a sale the server does not hold, so it waits for
// the creation, no attempt counted.
QCoro::Task<bool> waitsForItsSaleCreation(std::shared_ptr<AppDatabase> database, SyncQueueEntry entry,
                                          QString narrow = {}) {
    if (entry.entityType != kSale) co_return false;
    if (entry.operation != SyncOperation::confirm && entry.operation != SyncOperation::cancel) co_return false;
    if (payloadStringOrNull(entry.payload.value(QLatin1String("_serverOrderId")))) co_return false;
    auto read = [narrow, localId = entry.entityLocalId](Db &db) {
        const SqlRows creates =
            db.query(QStringLiteral("SELECT payload_json FROM sync_queue o WHERE o.entity_type = 'sale' AND "
                                    "o.operation = 'create' AND o.is_completed = 0 AND o.entity_local_id = ?") +
                         narrow,
                     {localId});
        if (creates.isEmpty()) return false;
        for (const SqlRow &create : creates)
            if (rememberedServerId(sqlrow::text(create, "payload_json"))) return false;
        return true;
    };
    co_return co_await database->run(std::move(read));
}

// Whether the entry is a day's reconciliation draft of a store whose shift close is still queued:
// the server refuses a day's draft while the store's shift is open there, so the draft goes after
// that close, however long it takes.
QCoro::Task<bool> waitsForItsStoresClose(std::shared_ptr<AppDatabase> database, SyncQueueEntry entry,
                                         QString narrow = {}) {
    if (entry.entityType != QLatin1String("daily_summary")) co_return false;
    const QJsonValue location = entry.payload.value(QLatin1String("generate")).toObject().value(QLatin1String("locationId"));
    bool isNumber = location.isDouble();
    qint64 store = isNumber ? qint64(location.toDouble()) : 0;
    if (!isNumber && location.isString()) store = location.toString().trimmed().toLongLong(&isNumber);
    if (!isNumber) co_return false;
    const QString day = payloadString(entry.payload.value(QLatin1String("generate")).toObject().value(QLatin1String("date")))
                            .trimmed()
                            .left(10);
    // Only a shift opened on or before the draft's day stands in its way.
    auto read = [store, day, narrow](Db &db) {
        return db
            .scalar(QStringLiteral("SELECT 1 FROM sync_queue q JOIN shifts sh ON sh.local_id = q.entity_local_id "
                                   "WHERE q.entity_type = 'shift_close' AND q.is_completed = 0 "
                                   "AND sh.location_id = ? AND date(sh.opened_at, 'localtime') <= ?") +
                        narrow + QStringLiteral(" LIMIT 1"),
                    {store, day})
            .isValid();
    };
    co_return co_await database->run(std::move(read));
}

// Whether the entry opens a shift of a store whose earlier shift's close is still queued: the
// server holds one open shift per store, so the shifts of a store go in the order they happened.
QCoro::Task<bool> waitsForItsStoresEarlierClose(std::shared_ptr<AppDatabase> database, SyncQueueEntry entry,
                                                QString narrow = {}) {
    if (entry.entityType != QLatin1String("shift_open")) co_return false;
    auto read = [narrow, localId = entry.entityLocalId](Db &db) {
        return db
            .scalar(QStringLiteral("SELECT 1 FROM sync_queue q JOIN shifts earlier ON earlier.local_id = "
                                   "q.entity_local_id JOIN shifts this ON this.local_id = ?1 WHERE q.entity_type = "
                                   "'shift_close' AND q.is_completed = 0 AND earlier.local_id <> this.local_id AND "
                                   "earlier.location_id = this.location_id AND julianday(earlier.opened_at) <= "
                                   "julianday(this.opened_at)") +
                        narrow + QStringLiteral(" LIMIT 1"),
                    {localId})
            .isValid();
    };
    co_return co_await database->run(std::move(read));
}

// Whether the entry creates a return of a sale an earlier return of which is still queued and will
// be tried again: the server values a sale's returns in the order they reach it (the one that
// leaves no unit unreturned gives back exactly what is left), as this device valued them in the
// order they were recorded. Sent ahead, each would refund another amount than the device counts in
// its shift, so it waits, no attempt counted. A blocked or given-up earlier return holds nothing.
QCoro::Task<bool> waitsForAnEarlierReturnOfItsSale(std::shared_ptr<AppDatabase> database, SyncQueueEntry entry) {
    if (entry.entityType != QLatin1String("sale_return") || entry.operation != SyncOperation::create) co_return false;
    auto read = [id = entry.id, localId = entry.entityLocalId](Db &db) {
        return db
            .scalar(QStringLiteral("SELECT 1 FROM sync_queue o JOIN sale_returns_summary_cache r ON r.id = "
                                   "o.entity_local_id WHERE o.entity_type = 'sale_return' AND o.operation = 'create' "
                                   "AND o.is_completed = 0 AND o.blocked = 0 AND o.attempts < ") +
                        QString::number(SyncQueueDao::kMaxAttempts) +
                        QStringLiteral(" AND o.id < ?1 AND r.sale_order_id = (SELECT sale_order_id FROM "
                                       "sale_returns_summary_cache WHERE id = ?2) LIMIT 1"),
                    {id, localId})
            .isValid();
    };
    co_return co_await database->run(std::move(read));
}
}  // namespace

QCoro::Task<SyncEngine::Hold> SyncEngine::holdOf(SyncQueueEntry entry) {
    // Each answer is awaited into a variable of its own (not inside a condition), which GCC 12's
    // coroutines handle reliably.
    // A close waits first for its shift's opening (its records wait for that too), then for them.
    Hold hold = Hold::none;
    {
        const bool waits = co_await waitsForItsShiftOpening(m_deps->database, entry);
        if (waits) hold = Hold::forItsShiftOpening;
    }
    if (hold == Hold::none && entry.entityType == QLatin1String("shift_close")) {
        const bool waits = co_await closeWaitsForItsShift(entry);
        if (waits) hold = Hold::forItsShiftsRecords;
    }
    if (hold == Hold::none) {
        const bool waits = co_await waitsForItsStoresEarlierClose(m_deps->database, entry);
        if (waits) hold = Hold::forItsStoresEarlierClose;
    }
    if (hold == Hold::none) {
        const bool waits = co_await waitsForItsSaleCreation(m_deps->database, entry);
        if (waits) hold = Hold::forItsSaleCreation;
    }
    if (hold == Hold::none) {
        const bool waits = co_await waitsForItsStoresClose(m_deps->database, entry);
        if (waits) hold = Hold::forItsStoresClose;
    }
    if (hold == Hold::none) {
        const bool waits = co_await waitsForAnEarlierReturnOfItsSale(m_deps->database, entry);
        if (waits) hold = Hold::forAnEarlierReturn;
    }
    co_return hold;
}

QCoro::Task<bool> SyncEngine::waitsOnStuckWork(SyncQueueEntry entry, Hold hold) {
    switch (hold) {
    case Hold::none:
    case Hold::forAnEarlierReturn: co_return false;  // a stuck earlier return holds nothing
    case Hold::forItsShiftsRecords: {
        const QList<ShiftUnsentRecord> unsent = co_await m_deps->shiftDao->unsentRecordsOfShift(entry.entityLocalId);
        co_return std::any_of(unsent.begin(), unsent.end(),
                              [](const ShiftUnsentRecord &record) { return record.blocked || record.failed; });
    }
    case Hold::forItsShiftOpening: {
        const bool stuck = co_await waitsForItsShiftOpening(m_deps->database, entry, onlyStuck(QStringLiteral("o")));
        co_return stuck;
    }
    case Hold::forItsSaleCreation: {
        // A cancellation of a sale that never reached the server goes with its creation at the
        // next drain, however stuck that creation is: nothing to get going.
        if (entry.operation == SyncOperation::cancel) co_return false;
        const bool stuck = co_await waitsForItsSaleCreation(m_deps->database, entry, onlyStuck(QStringLiteral("o")));
        co_return stuck;
    }
    case Hold::forItsStoresClose: {
        const bool stuck = co_await waitsForItsStoresClose(m_deps->database, entry, closeStuck(QStringLiteral("q")));
        co_return stuck;
    }
    case Hold::forItsStoresEarlierClose: {
        const bool stuck =
            co_await waitsForItsStoresEarlierClose(m_deps->database, entry, closeStuck(QStringLiteral("q")));
        co_return stuck;
    }
    }
    co_return false;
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
        const Hold hold = co_await holdOf(entry);
        if (hold == Hold::none) continue;
        const bool stuck = co_await waitsOnStuckWork(entry, hold);
        held.append({entry.id, entry.entityType, entry.entityLocalId, holdText(hold, stuck), entry.createdAt});
    }
    co_return held;
}

QCoro::Task<> SyncEngine::runSyncOnce() {
    // Everything this drain reads, writes and sends belongs to the account and the session it
    // starts in; when either ends, the drain stops where it is and marks nothing more.
    m_scope = DrainScope{m_deps->database->binding(), currentSession()};
    const DrainScopeReset scopeReset{[this] { m_scope.reset(); }};
    const int dropped = co_await dropCancelledUnsentSales(drain().database);
    if (dropped > 0) LOG_DEBUG("SyncEngine") << dropped << " venta(s) cancelada(s) sin llegar al servidor: no se envían";
    const QList<SyncQueueEntry> entries = co_await drain().syncQueueDao->getPending();
    if (entries.isEmpty()) {
        co_await refreshPendingCount();
        co_return;
    }
    LOG_DEBUG("SyncEngine") << "cola: " << entries.size() << " pendiente(s)";
    for (const SyncQueueEntry &entry : entries)
        LOG_DEBUG("SyncEngine") << " · id=" << entry.id << " op=" << operationLabel(entry.operation)
                                << " entity=" << entry.entityType << " entityLocalId=" << entry.entityLocalId
                                << " attempts=" << entry.attempts;
    const int total = int(entries.size());
    emitStatus(SyncInProgress{total, 0});
    QStringList touchedStores;
    int completed = 0;
    std::optional<QString> lastFailure;
    qint64 lastFailedId = 0;
    // The entries in drain order. One held back by another (its shift's opening, the close of its
    // store's earlier shift, ...) is looked at again at the end, once something else went since it
    // was last held: the shifts of a night offline go in the order they happened in one drain.
    QList<SyncQueueEntry> work = entries;
    QHash<qint64, int> heldWhen;  // entry -> entries completed when it was last held back
    for (qsizetype next = 0; next < work.size(); ++next) {
        const SyncQueueEntry listed = work.at(next);
        ensureDrainScope();
        // Read again as it stands now: the list was taken at the drain's start, and the device may
        // since have removed the entry (a till withdrawal cancelled before it was sent), completed
        // it (a close confirmed online) or rewritten its payload (an edited reconciliation draft).
        const std::optional<SyncQueueEntry> current = co_await drain().syncQueueDao->getPendingById(listed.id);
        if (!current) {
            LOG_DEBUG("SyncEngine") << "queue#" << listed.id << " " << listed.entityType
                                    << " ya no está pendiente; no se envía";
            continue;
        }
        const SyncQueueEntry entry = *current;
        const Hold hold = co_await holdOf(entry);
        if (hold != Hold::none) {
            LOG_DEBUG("SyncEngine") << "queue#" << entry.id << " " << operationLabel(entry.operation) << " "
                                    << entry.entityType << " espera: " << holdText(hold);
            if (heldWhen.value(entry.id, -1) != completed) {
                heldWhen.insert(entry.id, completed);
                work.append(entry);
            }
            continue;
        }
        LOG_DEBUG("SyncEngine") << "→ procesando queue#" << entry.id << " " << operationLabel(entry.operation) << " "
                                << entry.entityType << " …";
        std::exception_ptr failure;
        try {
            co_await runEntry(entry);
            // Changed or removed by the device while it was being sent: not completed as sent; the
            // handler left what was done meanwhile to follow (a later drain sends it).
            const bool done = co_await drain().syncQueueDao->markCompletedIfUnchanged(entry.id, entry.payload);
            if (!done) {
                LOG_DEBUG("SyncEngine") << "queue#" << entry.id << " cambió durante el envío; no se da por enviado";
                continue;
            }
            LOG_DEBUG("SyncEngine") << "✓ queue#" << entry.id << " completado";
            const std::optional<QString> store = co_await stockLocationIdForEntry(entry);
            if (store && !store->isEmpty() && !touchedStores.contains(*store)) touchedStores << *store;
            ++completed;
            emitStatus(SyncInProgress{total, completed});
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) continue;
        if (isTenantChange(failure) || isSessionChange(failure) || !drainScopeHolds()) {
            // Refused or unanswered because the account or the session ended (a sign-out, an
            // expired sign-in, another account): not the entry's fault, so no attempt is counted;
            // it stays pending in its own account's file.
            LOG_DEBUG("SyncEngine") << "queue#" << entry.id << " sin anotar: la cuenta o la sesión cambió";
            ensureDrainScope();
            std::rethrow_exception(failure);
        }
        const QString text = failureText(failure);
        lastFailure = text;
        lastFailedId = entry.id;
        LOG_DEBUG("SyncEngine") << "✗ queue#" << entry.id << " " << operationLabel(entry.operation) << " "
                                << entry.entityType << " entityLocalId=" << entry.entityLocalId << " error: " << text;
        try {
            bool unreadable = false;
            bool needsCashier = false;
            try {
                std::rethrow_exception(failure);
            } catch (const UnreadableSyncPayload &) {
                unreadable = true;
            } catch (const SyncEntryBlocked &) {
                needsCashier = true;
            } catch (...) {
            }
            if (needsCashier) {
                LOG_DEBUG("SyncEngine") << "queue#" << entry.id << " bloqueado; el cajero debe resolverlo: " << text;
                co_await drain().syncQueueDao->markAsBlocked(entry.id, text);
            } else if (unreadable) {
                co_await drain().syncQueueDao->markFailed(entry.id, text);
            } else if (isInsufficientStockError(failure)) {
                LOG_DEBUG("SyncEngine") << "queue#" << entry.id
                                        << " bloqueado por stock insuficiente (400013); el cajero debe resolverlo "
                                           "manualmente.";
                co_await drain().syncQueueDao->markAsBlocked(entry.id, text);
            } else {
                co_await drain().syncQueueDao->incrementAttempts(entry.id, text);
            }
        } catch (const std::exception &error) {
            LOG_DEBUG("SyncEngine") << "no se pudo anotar el fallo de queue#" << entry.id << ": " << error.what();
        }
    }
    co_await drain().syncQueueDao->clearCompleted();
    const int pending = co_await drain().syncQueueDao->getPendingCount();
    if ((!touchedStores.isEmpty() || !m_unreconciledStores.isEmpty()) && drain().connectivity->isOnline())
        co_await reconcileTouchedStores(touchedStores);
    if (completed > 0 || pending == 0 || !lastFailure) {
        if (completed > 0) {
            const QDateTime now = drain().clock->nowUtc();
            ensureDrainScope();
            // The time tells that the work is on the back office: not while this drain or an
            // earlier one left something refused, unanswered or blocked behind.
            bool settled = !lastFailure;
            if (settled) settled = co_await leavesNothingBehind(drain().syncQueueDao);
            if (settled) co_await persistLastSyncAt(now);
            emitStatus(SyncCompleted{completed});
            drain().postSyncUiRefresh->notifyListsMayHaveChanged();
            co_await QCoro::sleepFor(m_idlePause);
        }
        const int failed = co_await drain().syncQueueDao->getFailedCount();
        const int blocked = co_await drain().syncQueueDao->getBlockedCount();
        const int retrying = co_await drain().syncQueueDao->getRetryingCount();
        // Read again: work queued while the stock was reconciled or during the pause counts too.
        const int waiting = co_await drain().syncQueueDao->getPendingCount();
        emitStatus(SyncIdle{waiting, failed, blocked, retrying});
        co_return;
    }
    // The error is what shows; the counts stay readable for whoever opens a view of them now.
    ensureDrainScope();
    const SyncIdle counts = co_await readQueueCounts();
    ensureDrainScope();  // read for this drain's account only
    m_counts = counts;
    const int failed = co_await drain().syncQueueDao->getFailedCount();
    LOG_DEBUG("SyncEngine") << "ciclo fallido: 0 completados, " << pending << " siguen pendientes, failedCount=" << failed
                            << " últimoError=" << *lastFailure << " (queue#" << lastFailedId << ")";
    emitStatus(SyncError{*lastFailure, failed});
}

QCoro::Task<> SyncEngine::reconcileTouchedStores(QStringList stores) {
    // Stores an earlier drain of this account left unreconciled come first.
    const std::optional<QString> tenant = m_deps->database->boundTenantKey();
    QStringList ordered = m_unreconciledTenant == tenant ? m_unreconciledStores : QStringList();
    for (const QString &store : std::as_const(stores))
        if (!ordered.contains(store)) ordered << store;
    stores = ordered;
    m_unreconciledStores.clear();
    m_unreconciledTenant = tenant;
    const CancellationTokenPtr token = CancellationToken::create();
    m_reconcile = token;
    // Cancelling the token (another drain asked for) aborts the request under way; the pull stops
    // at its next await.
    co_await reconcileStores(stores, RequestContext{QString(), token, m_scope ? m_scope->session : std::nullopt});
    if (m_reconcile == token) m_reconcile.reset();
}

QCoro::Task<> SyncEngine::reconcileStores(QStringList stores, RequestContext context) {
    for (qsizetype i = 0; i < stores.size(); ++i) {
        if (!context.cancellation->isCancelled()) {
            try {
                co_await drain().inventoryRepository->reconcileStockForLocation(stores.at(i), context);
            } catch (const std::exception &error) {
                LOG_DEBUG("SyncEngine") << "reconcile stock loc=" << stores.at(i) << ": " << error.what();
            }
        }
        // Given up before this store was done: it and the ones after it wait for the next drain.
        if (context.cancellation->isCancelled()) {
            m_unreconciledStores = stores.mid(i);
            LOG_DEBUG("SyncEngine") << "reconcile stock interrumpido; quedan " << m_unreconciledStores.join(u',');
            co_return;
        }
    }
}

QCoro::Task<> SyncEngine::processEntry(SyncQueueEntry entry, RequestContext context) {
    const QString &type = entry.entityType;
    if (type == kSale) {
        co_await processSaleEntry(std::move(entry), std::move(context));
    } else if (type == QLatin1String("inventory_conversion")) {
        co_await processInventoryConversionEntry(std::move(entry), std::move(context));
    } else if (type == QLatin1String("inventory_movement")) {
        co_await processInventoryMovementEntry(drain().movementsRemote, std::move(entry), std::move(context));
    } else if (type == QLatin1String("shift_open")) {
        co_await processShiftOpenEntry(std::move(entry), std::move(context));
    } else if (type == QLatin1String("shift_close")) {
        co_await processShiftCloseEntry(std::move(entry), std::move(context));
    } else if (type == QLatin1String("cash_outflow")) {
        co_await processCashOutflowEntry(std::move(entry), std::move(context));
    } else if (type == QLatin1String("daily_summary")) {
        co_await processDailySummaryEntry(std::move(entry), std::move(context));
    } else if (type == QLatin1String("physical_count")) {
        co_await processPhysicalCountEntry(std::move(entry), std::move(context));
    } else if (type == QLatin1String("sale_return")) {
        co_await processSaleReturnEntry(std::move(entry), std::move(context), drain().saleReturnsRemote,
                                        drain().saleReturnCacheDao);
    } else {
        throw UnsupportedSyncOperation(QStringLiteral("Este tipo de cambio no se puede enviar: ") + type);
    }
}

QCoro::Task<> SyncEngine::processSaleEntry(SyncQueueEntry entry, RequestContext context) {
    switch (entry.operation) {
    case SyncOperation::create:
        co_await processSaleCreate(std::move(entry), std::move(context));
        break;
    case SyncOperation::update:
        co_await processSaleUpdate(std::move(entry), std::move(context));
        break;
    case SyncOperation::confirm:
        co_await processSaleConfirm(std::move(entry), std::move(context));
        break;
    case SyncOperation::cancel:
        co_await processSaleCancel(std::move(entry), std::move(context));
        break;
    }
}

QCoro::Task<QString> SyncEngine::saleQueueApiId(QString id) {
    std::optional<Sale> sale = co_await drain().saleDao->getById(id);
    if (!sale) sale = co_await drain().saleDao->getByLocalId(id);
    co_return sale ? sale->id : id;
}

QCoro::Task<> SyncEngine::processSaleCreate(SyncQueueEntry entry, RequestContext context) {
    const std::optional<Sale> local = co_await drain().saleDao->getByLocalId(entry.entityLocalId);
    if (local && local->isSynced) {
        LOG_DEBUG("SyncEngine.sale") << "venta " << entry.entityLocalId << " ya sincronizada";
        co_return;
    }
    QList<CreateSaleOrderPaymentRequest> payments;
    const QJsonValue paymentList = entry.payload.value(QLatin1String("payments"));
    if (paymentList.isArray())
        payments = jsonf::readObjects(paymentList.toArray(), &CreateSaleOrderPaymentRequest::fromJson);
    const bool hasPayments = !payments.isEmpty();

    std::optional<QString> serverId = payloadStringOrNull(entry.payload.value(QLatin1String("_serverOrderId")));
    if (!serverId && local && !local->id.trimmed().isEmpty() && local->id != entry.entityLocalId)
        serverId = local->id;
    if (serverId) {
        // The server already holds this sale: it is fetched, never created twice.
        context.cancellation ? context.cancellation->throwIfCancelled() : void();
        Sale fetched = co_await drain().salesRemote->getSaleById(*serverId, context);
        co_await syncCreateConfirmAndMarkLocal(std::move(entry), hasPayments, std::move(fetched), std::move(context));
        co_return;
    }
    CreateSaleRequest request = CreateSaleRequest::fromQueuePayload(entry.payload);
    request.locationId = payloadString(entry.payload.value(QLatin1String("locationId")));
    request.contactId = payloadStringOrNull(entry.payload.value(QLatin1String("contactId")));
    request.notes = payloadStringOrNull(entry.payload.value(QLatin1String("notes")));
    if (hasPayments) {
        request.payments = payments;
    } else {
        request.payments.reset();
    }
    request.origin = co_await recordOriginOf(entry);
    request.clientReference = entry.entityLocalId.trimmed();
    context.cancellation ? context.cancellation->throwIfCancelled() : void();
    Sale created;
    std::exception_ptr refused;
    try {
        created = co_await drain().salesRemote->createSale(request, context);
    } catch (const ApiException &error) {
        // Only a refusal of the sale's own data: a conflict (the same key still being handled,
        // say) or anything else may pass if asked again.
        if (error.statusCode() != 422) throw;
        refused = std::current_exception();
    }
    if (refused) {
        // Refused for what the sale holds (a product taken off sale, a store closed since): asking
        // again gives the same answer, so it waits for the cashier, with the server's reason and
        // what can be done, instead of being tried until it is given up.
        QString why;
        try {
            std::rethrow_exception(refused);
        } catch (const ApiException &error) {
            why = error.message().trimmed();
        }
        throw SyncEntryBlocked(QStringLiteral("%1 La venta sigue en este dispositivo sin subir: pide que se corrija en "
                                              "la oficina y reintenta los bloqueados, o cancélala aquí.")
                                   .arg(why));
    }
    // Remembered at once, so a replay after a lost answer or a crash fetches instead of creating,
    // and a pull knows the server's copy for this one. The server holds the sale whatever became
    // of the session meanwhile, so the id is written to the file the drain started in even when
    // the session has just ended; a write that fails stops the entry here (nothing more is sent for
    // it), since going on would leave the server's copy to be pulled in beside the unsent one.
    if (m_scope) m_deps->database->ensureBinding(m_scope->binding);
    co_await m_deps->syncQueueDao->mergePayloadField(entry.id, created.id);
    co_await syncCreateConfirmAndMarkLocal(std::move(entry), hasPayments, std::move(created), std::move(context));
}

QCoro::Task<> SyncEngine::syncCreateConfirmAndMarkLocal(SyncQueueEntry entry, bool hasPayments, Sale serverSale,
                                                        RequestContext context) {
    std::optional<Sale> confirmed;
    try {
        context.cancellation ? context.cancellation->throwIfCancelled() : void();
        confirmed = co_await drain().salesRemote->confirmDraftSaleIfNeeded(serverSale, hasPayments, context);
    } catch (const std::exception &error) {
        LOG_DEBUG("SyncEngine.sale") << "confirmación de " << serverSale.id << " falló; queda en cola: " << error.what();
    }
    // The re-key, the completion of the create entry and the deferred confirm entry commit
    // together: a crash in between can leave neither a paid sale unconfirmed nor a sale twice.
    const Sale stored = confirmed ? *confirmed : serverSale;
    const bool deferConfirm = !confirmed;
    const QString localId = entry.entityLocalId;
    const qint64 entryId = entry.id;
    const QDateTime nowUtc = drain().clock->nowUtc();
    auto write = [localId, stored, deferConfirm, entryId, nowUtc](Db &db) {
        // The deferred confirmation goes in first, so the re-keyed row stays unsynced with its
        // confirmed status until it is sent: a pull meanwhile must not bring the server's draft.
        if (deferConfirm)
            SyncQueueDao::enqueueIn(db, stored.id, QStringLiteral("sale"), SyncOperation::confirm,
                                    QJsonObject{{QStringLiteral("id"), stored.id}}, nowUtc.toLocalTime());
        SaleDao::markSyncedFromServerSaleIn(db, localId, stored, nowUtc);
        // The offline exits go only when the server's copy carries the stock effect. A draft took
        // nothing on the server, and no later stock pull need bring its products' rows, so what it
        // took here goes back now.
        if (carriesStockEffect(stored.status))
            MovementDao::deleteLocalSaleRowsIn(db, localId);
        else
            InventoryItemDao::releaseDraftExitsIn(db, localId, nowUtc);
        SyncQueueDao::markCompletedIn(db, entryId);
    };
    co_await drain().database->transaction(std::move(write));
}

QCoro::Task<> SyncEngine::storeServerSale(Sale sale, QString queuedUnder, qint64 settledEntry) {
    const QDateTime nowUtc = drain().clock->nowUtc();
    auto write = [sale, queuedUnder = queuedUnder.trimmed(), settledEntry, nowUtc](Db &db) {
        // Still under the offline id it was queued with (the device stopped before the row took
        // the server's id): it takes it now, and its creation has nothing left to do.
        if (!queuedUnder.isEmpty() && queuedUnder != sale.id &&
            db.scalar(QStringLiteral("SELECT 1 FROM sales WHERE id = ?1 AND local_id = ?1 LIMIT 1"), {queuedUnder})
                .isValid()) {
            SaleDao::markSyncedFromServerSaleIn(db, queuedUnder, sale, nowUtc);
            SyncQueueDao::markSaleCreatePendingCompletedIn(db, queuedUnder);
        }
        // Another confirmation or cancellation made here (a cancellation after a confirmation,
        // say) still waits to be sent: the row keeps that change, unsynced, so neither the screens
        // and figures nor a pull before it goes show the server's copy in its place.
        Sale stored = sale;
        bool synced = true;
        if (settledEntry > 0) {
            const QVariant localStatus = db.scalar(
                QStringLiteral("SELECT s.status FROM sales s WHERE s.id = ?1 AND EXISTS (SELECT 1 FROM sync_queue q "
                               "WHERE q.entity_type = 'sale' AND q.is_completed = 0 AND q.operation IN ('confirm', "
                               "'cancel') AND q.id <> ?2 AND q.entity_local_id IN (s.id, COALESCE(s.local_id, s.id), "
                               "?3)) LIMIT 1"),
                {sale.id, settledEntry, queuedUnder});
            if (localStatus.isValid() && !localStatus.toString().trimmed().isEmpty()) {
                stored.status = saleStatusFromString(localStatus.toString().trimmed());
                synced = false;
            }
        }
        SaleDao::upsertSaleIn(db, stored, synced, std::nullopt, std::nullopt);
        if (!carriesStockEffect(sale.status)) return;
        const QVariant localId =
            db.scalar(QStringLiteral("SELECT local_id FROM sales WHERE id = ? LIMIT 1"), {sale.id});
        if (!localId.isNull() && !localId.toString().trimmed().isEmpty())
            MovementDao::deleteLocalSaleRowsIn(db, localId.toString());
    };
    co_await drain().database->transaction(std::move(write));
}

QCoro::Task<> SyncEngine::processSaleUpdate(SyncQueueEntry entry, RequestContext context) {
    UpdateSaleRequest request;
    const QJsonValue items = entry.payload.value(QLatin1String("items"));
    if (entry.payload.contains(QLatin1String("items"))) {
        QJsonObject onlyItems{{QStringLiteral("items"), items}};
        request.items = CreateSaleRequest::fromQueuePayload(onlyItems).items;
    }
    const QJsonValue payments = entry.payload.value(QLatin1String("payments"));
    if (payments.isArray())
        request.payments = jsonf::readObjects(payments.toArray(), &CreateSaleOrderPaymentRequest::fromJson);
    request.id = co_await saleQueueApiId(entry.entityLocalId);
    request.locationId = payloadStringOrNull(entry.payload.value(QLatin1String("locationId")));
    request.contactId = payloadStringOrNull(entry.payload.value(QLatin1String("contactId")));
    request.notes = payloadStringOrNull(entry.payload.value(QLatin1String("notes")));
    const QJsonValue discount = entry.payload.value(QLatin1String("discountAmount"));
    if (discount.isDouble()) request.discountAmount = discount.toDouble();
    const bool hasPayments = request.payments && !request.payments->isEmpty();
    Sale updated = co_await drain().salesRemote->updateSale(request, context);
    std::optional<Sale> confirmed;
    try {
        confirmed = co_await drain().salesRemote->confirmDraftSaleIfNeeded(updated, hasPayments, context);
    } catch (const std::exception &error) {
        LOG_DEBUG("SyncEngine.sale") << "confirmación tras actualizar " << updated.id << " falló: " << error.what();
    }
    if (confirmed) {
        co_await storeServerSale(*confirmed);
        co_return;
    }
    co_await storeServerSale(updated);
    const qint64 entryId = entry.id;
    const QString id = updated.id;
    const QDateTime nowLocal = drain().clock->nowLocal();
    auto queue = [entryId, id, nowLocal](Db &db) {
        SyncQueueDao::markCompletedIn(db, entryId);
        SyncQueueDao::enqueueIn(db, id, QStringLiteral("sale"), SyncOperation::confirm,
                                QJsonObject{{QStringLiteral("id"), id}}, nowLocal);
    };
    co_await drain().database->transaction(std::move(queue));
}

QCoro::Task<QString> SyncEngine::saleStatusTarget(SyncQueueEntry entry) {
    if (auto remembered = payloadStringOrNull(entry.payload.value(QLatin1String("_serverOrderId")))) co_return *remembered;
    auto read = [id = entry.entityLocalId.trimmed()](Db &db) -> QString {
        // The row that took the server's id records the id the entry was queued under.
        const QVariant rekeyed =
            db.scalar(QStringLiteral("SELECT id FROM sales WHERE local_id = ?1 AND id <> ?1 LIMIT 1"), {id});
        if (rekeyed.isValid() && !rekeyed.toString().trimmed().isEmpty()) return rekeyed.toString().trimmed();
        // The server id its creation remembers, when the row has not taken it (yet).
        const SqlRows creates = db.query(QStringLiteral("SELECT payload_json FROM sync_queue WHERE entity_type = 'sale' "
                                                        "AND operation = 'create' AND entity_local_id = ? ORDER BY id DESC"),
                                         {id});
        for (const SqlRow &create : creates)
            if (auto server = rememberedServerId(sqlrow::text(create, "payload_json"))) return *server;
        return id;
    };
    co_return co_await drain().database->run(std::move(read));
}

QCoro::Task<> SyncEngine::processSaleConfirm(SyncQueueEntry entry, RequestContext context) {
    const QString id = co_await saleStatusTarget(entry);
    std::exception_ptr refusal;
    try {
        Sale confirmed = co_await drain().salesRemote->confirmSale(id, context);
        co_await storeServerSale(std::move(confirmed), entry.entityLocalId, entry.id);
        co_return;
    } catch (const ApiException &error) {
        if (error.statusCode() == 401 || error.statusCode() == 403) throw;
        refusal = std::current_exception();
    }
    // A refusal (already confirmed, say) is settled by the server's own copy, but only when that
    // copy is no longer a draft: otherwise the confirmation was lost and the failure stands.
    context.cancellation ? context.cancellation->throwIfCancelled() : void();
    Sale fetched = co_await drain().salesRemote->getSaleById(id, context);
    if (fetched.status == SaleStatus::draft) std::rethrow_exception(refusal);
    const SaleStatus settled = fetched.status;
    const QString folio = fetched.folio;
    co_await storeServerSale(std::move(fetched), entry.entityLocalId, entry.id);
    // Cancelled or returned elsewhere: the sale this till confirmed is not a sale on the server.
    if (settled != SaleStatus::confirmed)
        Q_EMIT userNotice(QStringLiteral("La venta %1 no se confirmó: en el servidor está %2. Se muestra como está allí.")
                              .arg(folio, saleStatusWords(settled)));
}

QCoro::Task<> SyncEngine::processSaleCancel(SyncQueueEntry entry, RequestContext context) {
    const QString id = co_await saleStatusTarget(entry);
    // A cancellation made on a draft (as every one the screens offer; older entries do not say)
    // reads the server's copy first: another till may have confirmed the sale and taken its
    // money meanwhile, and that sale is kept as the server has it.
    const QString madeOn = payloadString(entry.payload.value(QLatin1String("fromStatus"))).trimmed();
    if (madeOn.isEmpty() || madeOn == saleStatusName(SaleStatus::draft)) {
        context.cancellation ? context.cancellation->throwIfCancelled() : void();
        Sale current = co_await drain().salesRemote->getSaleById(id, context);
        if (current.status != SaleStatus::draft) {
            const SaleStatus settled = current.status;
            const QString folio = current.folio;
            co_await storeServerSale(std::move(current), entry.entityLocalId, entry.id);
            if (settled != SaleStatus::cancelled)
                Q_EMIT userNotice(QStringLiteral("La venta %1 no se canceló: otra caja la dejó %2 en el servidor. "
                                                 "Se muestra como está allí.")
                                      .arg(folio, saleStatusWords(settled)));
            co_return;
        }
    }
    QString why;
    try {
        context.cancellation ? context.cancellation->throwIfCancelled() : void();
        // The status it was made on goes along: a server that knows it refuses the cancellation
        // when another till changed the sale between the read above and this request.
        // Named first: GCC 12 destroys a temporary argument of an awaited call twice.
        std::optional<QString> seen;
        if (!madeOn.isEmpty()) seen = madeOn;
        Sale cancelled = co_await drain().salesRemote->cancelSale(id, context, seen);
        co_await storeServerSale(std::move(cancelled), entry.entityLocalId, entry.id);
        co_return;
    } catch (const ApiException &error) {
        if (!isRefusalOfTheSale(error)) throw;
        why = error.message();
    }
    // Refused (the sale has returns, say): asking again gives the same answer, so the device takes
    // the server's copy (its figures count the sale again) and says why.
    context.cancellation ? context.cancellation->throwIfCancelled() : void();
    Sale fetched = co_await drain().salesRemote->getSaleById(id, context);
    const SaleStatus settled = fetched.status;
    const QString folio = fetched.folio;
    co_await storeServerSale(std::move(fetched), entry.entityLocalId, entry.id);
    if (settled != SaleStatus::cancelled)
        Q_EMIT userNotice(QStringLiteral("La venta %1 no se canceló: %2 Se muestra como está en el servidor.")
                              .arg(folio, why.trimmed()));
}

QCoro::Task<> SyncEngine::processInventoryConversionEntry(SyncQueueEntry entry, RequestContext context) {
    const std::optional<InventoryConversion> conversion =
        co_await drain().conversionDao->getByLocalId(entry.entityLocalId);
    if (!conversion || conversion->serverId) co_return;  // sent before, or its local row is gone
    AppliedConversion booked;
    std::exception_ptr refused;
    try {
        // The time the sack was opened goes along (fixed in the entry, the same on every resend):
        // a count taken on the shelf meanwhile is compared with the books of its own moment.
        QJsonObject body = entry.payload;
        body.remove(QStringLiteral("_origin"));
        RecordOrigin opened;
        opened.recordedAt = (co_await recordOriginOf(entry)).recordedAt;
        opened.writeTo(body);
        booked = co_await drain().conversionRemote->apply(body, context);
    } catch (...) {
        refused = std::current_exception();
    }
    if (refused) {
        // The back office had no closed units to open (another till opened the last one for the
        // same shortage): its figures stand. Retrying would be refused for ever and keep the
        // queue red, so the conversion is settled here and the store's stock pulled after the drain.
        if (!isInsufficientStockError(refused)) std::rethrow_exception(refused);
        InventoryConversion settled = *conversion;
        settled.status = InventoryConversionStatus::reverted;
        settled.pendingSync = false;
        co_await drain().conversionDao->upsert(settled);
        auto lookUp = [id = conversion->fromProductId](Db &db) {
            return db.scalar(QStringLiteral("SELECT name FROM products WHERE id = ?"), {id});
        };
        const QVariant name = co_await drain().database->run(std::move(lookUp));
        const QString product = name.isValid() && !name.toString().trimmed().isEmpty()
                                    ? name.toString().trimmed()
                                    : QStringLiteral("producto %1").arg(conversion->fromProductId);
        Q_EMIT userNotice(QStringLiteral("La apertura de «%1» hecha en esta caja no se registró: el servidor ya no tenía "
                                         "unidades cerradas para abrir. Se muestra el stock del servidor.")
                              .arg(product));
        co_return;
    }
    // Another till covered the sale's shortage first, in part or in full: the back office opened
    // only what was still short, and this row says what it booked, not what this till opened (the
    // store's stock is pulled after the drain).
    const auto differs = [](const std::optional<double> &booked, double sent) {
        return booked && std::abs(*booked - sent) > money::kQuantityTolerance;
    };
    const bool fewer = differs(booked.fromQuantity, conversion->fromQuantity) ||
                       differs(booked.toQuantity, conversion->toQuantity);
    if (!booked.applied || fewer) {
        InventoryConversion settled = *conversion;
        settled.serverId = booked.id;
        settled.pendingSync = false;
        if (!booked.applied) {
            settled.status = InventoryConversionStatus::reverted;
        } else {
            settled.fromQuantity = booked.fromQuantity.value_or(settled.fromQuantity);
            settled.toQuantity = booked.toQuantity.value_or(settled.toQuantity);
        }
        co_await drain().conversionDao->upsert(settled);
        co_return;
    }
    co_await drain().conversionDao->markSynced(entry.entityLocalId, booked.id);
}

QCoro::Task<RecordOrigin> SyncEngine::recordOriginOf(SyncQueueEntry entry) {
    const QString rowId = entry.entityType == QLatin1String("cash_outflow")
                              ? entry.payload.value(QLatin1String("localRowId")).toString(entry.entityLocalId)
                              : entry.entityLocalId;
    co_return co_await fixedRecordOrigin(drain().database, entry.id, entry.entityType, entry.entityLocalId, rowId);
}
