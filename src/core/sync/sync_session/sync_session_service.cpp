#include "core/sync/sync_session/sync_session_service.h"

#include "core/api/api_exception.h"
#include "core/api/transport_failure.h"
#include "core/database/app_database.h"
#include "core/database/daos/sync_checkpoint_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/network/connectivity_gateway.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_entry_text.h"
#include "core/utils/error_text.h"
#include "core/utils/iso_time.h"
#include "core/utils/log.h"
#include "features/auth/data/auth_repository.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/catalog/data/catalog_server_unreachable.h"
#include "features/catalog/domain/location.h"
#include "features/daily_summary/data/cash_outflow_repository.h"
#include "features/daily_summary/data/daily_summary_repository.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/payment_types/data/payment_methods_repository.h"
#include "features/sales/data/sale_returns_repository.h"
#include "features/sales/data/sales_repository.h"
#include "features/settings/data/settings_repository.h"
#include "features/shift/data/shift_repository.h"
#include "shared/utils/count_text.h"

#include <QElapsedTimer>
#include <QSettings>

#include <stdexcept>

namespace {

const QString kCatalogKey = QStringLiteral("catalog");
const QString kInventoryKey = QString::fromLatin1(InventoryRepository::kCheckpointKey);
const QString kSalesKey = QStringLiteral("sales");
const QString kReturnsKey = QStringLiteral("sale_returns");
// The checkpoint's cursor after a pull stopped at its page limit: the next pull goes on from the
// checkpoint itself instead of the overlap before it.
const QString kCappedCursor = QString::fromLatin1(InventoryRepository::kCappedCursor);

const QString kTokenStepMessage = QStringLiteral("Sesión expirada — se requiere iniciar sesión nuevamente");
const QString kReLoginMessage = QStringLiteral("Tu sesión expiró. Inicia sesión otra vez.");
const QString kOfflineStepMessage = QStringLiteral("Sin conexión");
const QString kOfflineMessage = QStringLiteral("No hay conexión a internet. Conéctate e intenta de nuevo.");
const QString kPullInterrupted =
    QStringLiteral("Exception: La descarga se interrumpió; se retomará en la próxima sincronización.");

// A plain error raised with a message: its text begins "Exception: ".
std::runtime_error plainError(const QString &message) {
    return std::runtime_error(("Exception: " + message).toStdString());
}

// The push went as far as it could: entries given up or blocked for the cashier stay behind. The
// step fails naming them, and the run goes on to the pulls (partial), since no retry now changes
// them and the till still needs fresh data.
class PushLeftEntriesBehind : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the failure is of type E.
template <typename E>
bool sessionFailureIs(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Whether a failed step ends the run. The sign-in does; so does a push that could go on and did
// not. The catalogue's lists fail one by one without stopping the others: lists that did not come
// make the run partial (the step names them) and the next run completes them, while any other
// failure of the step (its checkpoint not written) ends the run. So does a catalogue of which no
// list reached the server: every later step would fail the same way, and a run that reached
// nothing is no partial synchronisation to record.
bool endsRun(SyncStep step, const std::exception_ptr &failure) {
    switch (step) {
    case SyncStep::refreshingToken: return true;
    case SyncStep::pushingQueue: return !sessionFailureIs<PushLeftEntriesBehind>(failure);
    case SyncStep::pullingCatalog:
        return !sessionFailureIs<CatalogPullError>(failure) || sessionFailureIs<CatalogServerUnreachable>(failure);
    default: return false;
    }
}

// "venta PROVISIONAL-1A2B3C: <reason>" for the newest entry with a reason; empty when none has one.
QString firstNamedReason(const QList<BlockedSyncEntry> &entries) {
    for (const BlockedSyncEntry &entry : entries) {
        const QString reason = readableSyncError(entry.lastError.value_or(QString()));
        if (!reason.isEmpty()) return syncEntryName(entry.entityType, entry.entityLocalId) + QStringLiteral(": ") + reason;
    }
    return QString();
}

// The user's text of a failure: an API failure's own message, without its log form.
QString userText(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        return error.message();
    } catch (...) {
        return describeError(failure);
    }
}

QCoro::Task<QList<BlockedSyncEntry>> entriesOrNone(QCoro::Task<QList<BlockedSyncEntry>> entries) {
    try {
        co_return co_await std::move(entries);
    } catch (const std::exception &error) {
        LOG_DEBUG("SyncSession") << "motivos de la cola: " << error.what();
        co_return QList<BlockedSyncEntry>{};
    }
}

}  // namespace

QString syncStepLabel(SyncStep step) {
    switch (step) {
    case SyncStep::refreshingToken: return QStringLiteral("Validando sesión");
    case SyncStep::pushingQueue: return QStringLiteral("Subiendo cambios pendientes");
    case SyncStep::pullingCatalog: return QStringLiteral("Descargando catálogo");
    case SyncStep::pullingInventory: return QStringLiteral("Descargando inventario");
    case SyncStep::pullingActiveShifts: return QStringLiteral("Verificando turnos abiertos");
    case SyncStep::pullingSales: return QStringLiteral("Descargando ventas");
    case SyncStep::pullingReturns: return QStringLiteral("Descargando devoluciones");
    case SyncStep::pullingPayments: return QStringLiteral("Descargando métodos de pago");
    case SyncStep::pullingSummaries: return QStringLiteral("Descargando brenmos");
    case SyncStep::pullingOutflows: return QStringLiteral("Descargando retiros");
    case SyncStep::pullingSettings: return QStringLiteral("Descargando ajustes");
    case SyncStep::finalizing: return QStringLiteral("Finalizando");
    }
    return QString();
}

QString syncStepName(SyncStep step) {
    switch (step) {
    case SyncStep::refreshingToken: return QStringLiteral("refreshingToken");
    case SyncStep::pushingQueue: return QStringLiteral("pushingQueue");
    case SyncStep::pullingCatalog: return QStringLiteral("pullingCatalog");
    case SyncStep::pullingInventory: return QStringLiteral("pullingInventory");
    case SyncStep::pullingActiveShifts: return QStringLiteral("pullingActiveShifts");
    case SyncStep::pullingSales: return QStringLiteral("pullingSales");
    case SyncStep::pullingReturns: return QStringLiteral("pullingReturns");
    case SyncStep::pullingPayments: return QStringLiteral("pullingPayments");
    case SyncStep::pullingSummaries: return QStringLiteral("pullingSummaries");
    case SyncStep::pullingOutflows: return QStringLiteral("pullingOutflows");
    case SyncStep::pullingSettings: return QStringLiteral("pullingSettings");
    case SyncStep::finalizing: return QStringLiteral("finalizing");
    }
    return QString();
}

QList<SyncStepStatus> pendingSyncSteps() {
    QList<SyncStepStatus> steps;
    for (SyncStep step : kSyncSteps) steps.append(SyncStepStatus{step, StepResult::pending, std::nullopt});
    return steps;
}

struct SyncSessionService::Deps {
    std::shared_ptr<AuthRepository> auth;
    std::shared_ptr<SyncEngine> engine;
    std::shared_ptr<SyncQueueDao> syncQueueDao;
    std::shared_ptr<SyncCheckpointDao> checkpointDao;
    std::shared_ptr<ConnectivityGateway> connectivity;
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<CatalogRepository> catalog;
    std::shared_ptr<InventoryRepository> inventory;
    std::shared_ptr<SalesRepository> sales;
    std::shared_ptr<SaleReturnsRepository> saleReturns;
    std::shared_ptr<DailySummaryRepository> dailySummary;
    std::shared_ptr<CashOutflowRepository> cashOutflows;
    std::shared_ptr<SettingsRepository> settings;
    std::shared_ptr<PaymentMethodsRepository> paymentMethods;
    std::shared_ptr<ShiftRepository> shifts;
};

SyncSessionService::SyncSessionService(
    std::shared_ptr<AuthRepository> auth, std::shared_ptr<SyncEngine> engine,
    std::shared_ptr<SyncQueueDao> syncQueueDao, std::shared_ptr<SyncCheckpointDao> checkpointDao,
    std::shared_ptr<ConnectivityGateway> connectivity, std::shared_ptr<AppDatabase> database,
    std::shared_ptr<CatalogRepository> catalog, std::shared_ptr<InventoryRepository> inventory,
    std::shared_ptr<SalesRepository> sales, std::shared_ptr<SaleReturnsRepository> saleReturns,
    std::shared_ptr<DailySummaryRepository> dailySummary, std::shared_ptr<CashOutflowRepository> cashOutflows,
    std::shared_ptr<SettingsRepository> settings, std::shared_ptr<PaymentMethodsRepository> paymentMethods,
    std::shared_ptr<ShiftRepository> shifts, std::shared_ptr<const Clock> clock, Limits limits)
    : m_deps(new Deps{std::move(auth), std::move(engine), std::move(syncQueueDao), std::move(checkpointDao),
                      std::move(connectivity), std::move(database), std::move(catalog), std::move(inventory),
                      std::move(sales), std::move(saleReturns), std::move(dailySummary), std::move(cashOutflows),
                      std::move(settings), std::move(paymentMethods), std::move(shifts)}),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      m_limits(limits) {}

SyncSessionService::~SyncSessionService() = default;

void SyncSessionService::emitState(SyncSessionState state) {
    m_state = std::move(state);
    Q_EMIT stateChanged(m_state);
}

void SyncSessionService::reset() { emitState(SyncSessionIdle{getLastSyncedAt(), isCacheStale()}); }

std::optional<QDateTime> SyncSessionService::getLastSyncedAt() const {
    const std::optional<QString> tenant = m_deps->database ? m_deps->database->boundTenantKey() : std::nullopt;
    if (!tenant || tenant->isEmpty()) return std::nullopt;
    QSettings settings;
    settings.beginGroup(*tenant);
    const QString text = settings.value(QString::fromLatin1(kLastSuccessKey)).toString().trimmed();
    if (text.isEmpty()) return std::nullopt;
    return isotime::parseLenient(text);
}

bool SyncSessionService::isCacheStale() const {
    const std::optional<QDateTime> last = getLastSyncedAt();
    if (!last) return true;
    return last->secsTo(m_clock->nowUtc()) > kStaleAfterSeconds;
}

void SyncSessionService::writeLastSuccess(const QDateTime &time) {
    const std::optional<QString> tenant = m_deps->database ? m_deps->database->boundTenantKey() : std::nullopt;
    if (!tenant || tenant->isEmpty()) throw std::runtime_error("Bad state: no hay cuenta vinculada");
    QSettings settings;
    settings.beginGroup(*tenant);
    settings.setValue(QString::fromLatin1(kLastSuccessKey), isotime::format(time.toUTC()));
    settings.endGroup();
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw plainError(QStringLiteral("No se pudo guardar la hora de la sincronización."));
}

namespace {
// A count of the queue, 0 on any error.
QCoro::Task<int> countOrZero(QCoro::Task<int> count, const char *what) {
    try {
        const int value = co_await std::move(count);
        co_return value;
    } catch (const std::exception &error) {
        LOG_DEBUG("SyncSession") << what << ": " << error.what();
        co_return 0;
    }
}
}  // namespace

QCoro::Task<int> SyncSessionService::safePendingCount() {
    return countOrZero(m_deps->syncQueueDao->getPendingCount(), "conteo pendiente");
}

QCoro::Task<int> SyncSessionService::safeBlockedCount() {
    return countOrZero(m_deps->syncQueueDao->getBlockedCount(), "conteo bloqueado");
}

QCoro::Task<int> SyncSessionService::safeFailedCount() {
    return countOrZero(m_deps->syncQueueDao->getFailedCount(), "conteo fallido");
}

QCoro::Task<> SyncSessionService::run(bool manual) {
    if (isRunning()) co_return;
    const auto &d = *m_deps;
    if (!d.auth || !d.auth->currentUser() || !d.database || !d.database->hasTenantBound()) co_return;
    m_runActive = true;
    m_manual = manual;
    m_uploaded = 0;
    QList<SyncStepStatus> steps = pendingSyncSteps();
    QElapsedTimer stopwatch;
    stopwatch.start();
    const int pendingAtStart = co_await safePendingCount();
    LOG_DEBUG("SyncSession") << "inicio" << (manual ? " (manual)" : "") << ": " << pendingAtStart
                             << " cambio(s) pendiente(s)";

    // The sign-in first. No answer from the server says nothing about the sign-in: that goes on to
    // the connectivity rule below instead of signing the user out.
    steps[0] = steps[0].copyWith(StepResult::running);
    emitState(SyncSessionRunning{steps, 0});
    bool fresh = false;
    std::exception_ptr tokenError;
    try {
        fresh = co_await d.auth->ensureFreshAccessToken();
    } catch (...) {
        tokenError = std::current_exception();
    }
    if (tokenError && !isTransportFailure(tokenError)) {
        const QString text = describeError(tokenError);
        LOG_DEBUG("SyncSession") << "paso refreshingToken falló: " << text;
        steps[0] = steps[0].copyWith(StepResult::failed, text);
        m_runActive = false;
        emitState(SyncSessionFailed{steps, text, false});
        co_return;
    }
    if (!fresh && !tokenError) {
        steps[0] = steps[0].copyWith(StepResult::failed, kTokenStepMessage);
        m_runActive = false;
        emitState(SyncSessionFailed{steps, kReLoginMessage, true});
        try {
            co_await d.auth->clearLocalSession();
        } catch (const std::exception &error) {
            LOG_DEBUG("SyncSession") << "cerrar la sesión local: " << error.what();
        }
        co_return;
    }
    // A token still fresh is read on the device alone: with the network up, the sign-in counts as
    // checked only when the server answers too, so a run against a server out of reach never
    // starts with a tick. A device known to be offline is not asked: the next step says so.
    const bool deviceOffline = !d.connectivity || !d.connectivity->isOnline();
    bool serverAnswered = true;
    if (!tokenError && !deviceOffline) serverAnswered = co_await d.auth->serverAnswers();
    if (tokenError || !serverAnswered) {
        // Not ticked: the sign-in was not checked. The run still goes on, since a server out of
        // reach says nothing against the sign-in and the steps after it say what else failed.
        if (tokenError)
            LOG_DEBUG("SyncSession") << "sin respuesta al validar la sesión: " << describeError(tokenError);
        else LOG_DEBUG("SyncSession") << "sin respuesta del servidor al validar la sesión";
        const QString unreached = tokenError ? userText(tokenError) : NetworkException().message();
        steps[0] = steps[0].copyWith(StepResult::failed, deviceOffline ? kOfflineStepMessage : unreached);
    } else {
        steps[0] = steps[0].copyWith(StepResult::done);
    }
    emitState(SyncSessionRunning{steps, 0});

    if (!d.connectivity || !d.connectivity->isOnline()) {
        steps[1] = steps[1].copyWith(StepResult::failed, kOfflineStepMessage);
        m_runActive = false;
        emitState(SyncSessionFailed{steps, kOfflineMessage, false});
        co_return;
    }

    std::exception_ptr failure;
    try {
        co_await runSteps(&steps);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        m_runActive = false;
        emitState(SyncSessionFailed{steps, describeError(failure), false});
        co_return;
    }
    const std::chrono::milliseconds elapsed(stopwatch.elapsed());
    const int blockedAtEnd = co_await safeBlockedCount();
    const int failedAtEnd = co_await safeFailedCount();
    // The last synchronisation time says the work is on the back office: it stays where it was
    // while anything is left refused, unanswered or blocked.
    if (blockedAtEnd == 0 && failedAtEnd == 0) {
        try {
            co_await d.engine->recordSuccessfulAppSyncCycle();
        } catch (const std::exception &error) {
            LOG_DEBUG("SyncSession") << "registrar el ciclo: " << error.what();
        }
    }
    m_runActive = false;
    emitState(SyncSessionSuccess{steps, elapsed, m_uploaded, blockedAtEnd, failedAtEnd});
}

QCoro::Task<> SyncSessionService::runSteps(QList<SyncStepStatus> *steps) {
    for (int i = 1; i < steps->size(); ++i) co_await runStep(steps, i);
}

QCoro::Task<> SyncSessionService::runStep(QList<SyncStepStatus> *steps, int index) {
    const SyncStep step = (*steps)[index].step;
    (*steps)[index] = (*steps)[index].copyWith(StepResult::running);
    emitState(SyncSessionRunning{*steps, index});
    std::exception_ptr failure;
    try {
        co_await stepWork(step);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString text = describeError(failure);
        LOG_DEBUG("SyncSession") << "paso " << syncStepName(step) << " falló: " << text;
        (*steps)[index] = (*steps)[index].copyWith(StepResult::failed, text);
        if (endsRun(step, failure)) std::rethrow_exception(failure);
    } else {
        (*steps)[index] = (*steps)[index].copyWith(StepResult::done);
    }
    emitState(SyncSessionRunning{*steps, index});
}

QCoro::Task<QList<Location>> SyncSessionService::stores() {
    QList<Location> locations = co_await m_deps->catalog->getLocations(false);
    co_return locations;
}

QCoro::Task<> SyncSessionService::stepWork(SyncStep step) {
    const auto &d = *m_deps;
    switch (step) {
    case SyncStep::refreshingToken: co_return;
    case SyncStep::pushingQueue: co_await pushQueue(); co_return;
    case SyncStep::pullingCatalog:
        co_await d.catalog->syncAll();
        co_await d.checkpointDao->setLastSyncedAt(kCatalogKey, m_clock->nowUtc());
        co_return;
    case SyncStep::pullingInventory: {
        co_await pullIncremental(kInventoryKey);
        const QList<Location> locations = co_await stores();
        QList<QString> ids;
        for (const Location &location : locations) ids.append(location.id);
        co_await d.inventory->syncLotsForAllLocations(ids);
        co_return;
    }
    case SyncStep::pullingActiveShifts: {
        const QList<Location> locations = co_await stores();
        QList<qint64> ids;
        for (const Location &location : locations) {
            bool ok = false;
            const qint64 id = location.id.trimmed().toLongLong(&ok);
            if (ok && id > 0) ids.append(id);
        }
        co_await d.shifts->prefetchActiveShifts(ids);
        co_return;
    }
    case SyncStep::pullingSales: co_await pullIncremental(kSalesKey); co_return;
    case SyncStep::pullingReturns: co_await pullIncremental(kReturnsKey); co_return;
    case SyncStep::pullingPayments: co_await d.paymentMethods->prefetchAdminForOffline(); co_return;
    case SyncStep::pullingSummaries: {
        const QList<Location> locations = co_await stores();
        QStringList ids;
        for (const Location &location : locations) ids.append(location.id);
        co_await d.dailySummary->prefetchRecentHistoryForOffline(ids);
        co_return;
    }
    case SyncStep::pullingOutflows: {
        const QList<Location> locations = co_await stores();
        co_await d.cashOutflows->prefetchRecentDaysForOffline(locations);
        co_return;
    }
    case SyncStep::pullingSettings: {
        // Each offline copy is fetched on its own: a failed settings read must not leave the till
        // without its notes or the stores' payment methods. The step still reports the failure,
        // once the others have had their turn; another account's binding stops it at once.
        std::exception_ptr settingsFailure;
        try {
            co_await d.settings->prefetchOfflineCaches();
        } catch (...) {
            settingsFailure = std::current_exception();
            if (isTenantChange(settingsFailure)) throw;
        }
        co_await d.catalog->prefetchCurrencyDenominationsCache();
        co_await prefetchPaymentMethodsByStore();
        if (settingsFailure) std::rethrow_exception(settingsFailure);
        co_return;
    }
    case SyncStep::finalizing: writeLastSuccess(m_clock->nowUtc()); co_return;
    }
}

QCoro::Task<> SyncSessionService::pushQueue() {
    const auto &d = *m_deps;
    // What went is what the drains report as completed while the push runs.
    const QMetaObject::Connection counting =
        connect(d.engine.get(), &SyncEngine::statusChanged, this, [this](const SyncStatus &status) {
            if (const auto *completed = std::get_if<SyncCompleted>(&status)) m_uploaded += completed->syncedCount;
        });
    std::exception_ptr drainFailure;
    try {
        if (m_manual)
            co_await d.engine->retryFailedQueueItems();
        else
            co_await d.engine->syncNow();
    } catch (...) {
        drainFailure = std::current_exception();
    }
    disconnect(counting);
    if (drainFailure) std::rethrow_exception(drainFailure);

    const int left = co_await safePendingCount();
    // Entries a drain holds back behind work that is given up or blocked (a closing behind a
    // blocked sale of its shift, say) go only once the cashier has acted on that work: like it,
    // they make the run partial instead of stopping it before the pulls.
    QList<BlockedSyncEntry> held;
    if (left >= 1) held = co_await entriesOrNone(d.engine->heldBackEntries());
    const int failed = co_await safeFailedCount();
    const int blocked = co_await safeBlockedCount();
    const bool onlyHeldBehindStuckWork = left >= 1 && left <= held.size() && failed + blocked >= 1;
    if (left >= 1 && !onlyHeldBehindStuckWork) {
        // Still retried by the next drain: the run stops here. The reason is the server's when it
        // answered; "Verifica tu conexión" only when it did not (or nothing was tried).
        const QString head = (left == 1 ? QStringLiteral("Quedó ") : QStringLiteral("Quedaron ")) +
                             countText(left, QStringLiteral("cambio"), QStringLiteral("cambios")) +
                             QStringLiteral(" sin subir");
        const QString named = firstNamedReason(co_await entriesOrNone(d.syncQueueDao->getRetryingEntries()));
        throw plainError(named.isEmpty() ? head + QStringLiteral(". Verifica tu conexión.")
                                         : head + QStringLiteral(" — ") + named);
    }
    if (failed + blocked == 0) co_return;
    QStringList parts;
    if (failed >= 1) {
        const QString named = firstNamedReason(co_await entriesOrNone(d.syncQueueDao->getFailedEntries()));
        parts << (failed == 1 ? QStringLiteral("No se subió 1 cambio") : QStringLiteral("No se subieron %1 cambios").arg(failed)) +
                     (named.isEmpty() ? QString() : QStringLiteral(" — ") + named);
    }
    if (blocked >= 1) {
        const QString named = firstNamedReason(co_await entriesOrNone(d.syncQueueDao->getBlockedEntries()));
        parts << countText(blocked, QStringLiteral("cambio bloqueado necesita revisión"),
                           QStringLiteral("cambios bloqueados necesitan revisión")) +
                     (named.isEmpty() ? QString() : QStringLiteral(" — ") + named);
    }
    if (onlyHeldBehindStuckWork)
        parts << countText(left, QStringLiteral("cambio espera a los que necesitan revisión"),
                           QStringLiteral("cambios esperan a los que necesitan revisión")) +
                     QStringLiteral(" — ") + syncEntryName(held.first().entityType, held.first().entityLocalId);
    for (QString &part : parts) {
        if (!part.endsWith(QLatin1Char('.')) && !part.endsWith(QLatin1Char('!')) && !part.endsWith(QLatin1Char('?')))
            part += QLatin1Char('.');
    }
    throw PushLeftEntriesBehind(("Exception: " + parts.join(QLatin1Char(' '))).toStdString());
}

QCoro::Task<> SyncSessionService::prefetchPaymentMethodsByStore() {
    const QList<Location> locations = co_await stores();
    for (const Location &location : locations) {
        try {
            co_await m_deps->paymentMethods->getByLocation(location.id);
        } catch (const std::exception &error) {
            LOG_DEBUG("SyncSession") << "métodos de pago de la tienda " << location.id << ": " << error.what();
        }
    }
}

QCoro::Task<PullOutcome> SyncSessionService::pull(QString key, std::optional<QDateTime> since) {
    if (key == kInventoryKey) {
        const PullOutcome outcome = co_await m_deps->inventory->syncFullInventoryToLocal(since);
        co_return outcome;
    }
    if (key == kSalesKey) {
        const PullOutcome outcome =
            co_await m_deps->sales->syncRecentSalesToLocal(m_limits.salesMaxPages, m_limits.salesPerPage, since);
        co_return outcome;
    }
    const PullOutcome outcome = co_await m_deps->saleReturns->syncRecentReturnsToLocal(since);
    co_return outcome;
}

// From the checkpoint (less the overlap after a complete pull; none on the first run), then the
// checkpoint moves: to the run's start after a complete pull, to where a capped pull stopped, and
// nowhere after a failed one, which fails the step.
QCoro::Task<> SyncSessionService::pullIncremental(QString key) {
    const auto &d = *m_deps;
    const std::optional<QString> stored = co_await d.checkpointDao->getLastSyncedAt(key);
    const std::optional<QString> cursor = co_await d.checkpointDao->getLastCursor(key);
    std::optional<QDateTime> since = stored ? isotime::parseLenient(*stored) : std::nullopt;
    if (since) {
        since = since->toUTC();
        if (cursor != kCappedCursor) since = since->addSecs(-kOverlapSeconds);
    }
    const QDateTime start = m_clock->nowUtc();
    const PullOutcome outcome = co_await pull(key, since);
    switch (outcome.result) {
    case PullResult::failed: throw std::runtime_error(kPullInterrupted.toStdString());
    case PullResult::complete: co_await d.checkpointDao->setLastSyncedAt(key, start, !since); co_return;
    case PullResult::capped: break;
    }
    if (!since) {
        LOG_DEBUG("SyncSession") << key << ": límite de páginas alcanzado en la primera descarga; "
                                 << "los registros más antiguos quedaron fuera del dispositivo";
    } else {
        LOG_DEBUG("SyncSession") << key << ": límite de páginas alcanzado; quedaron registros por descargar, "
                                 << "la próxima sincronización sigue desde donde se detuvo";
    }
    // Without a row time to go on from (a newest-first first pull) the run's start stands, as after
    // a complete pull.
    if (outcome.lastUpdatedAt)
        co_await d.checkpointDao->setLastSyncedAt(key, *outcome.lastUpdatedAt, !since, kCappedCursor);
    else
        co_await d.checkpointDao->setLastSyncedAt(key, start, !since);
}
