#include "features/shift/data/shift_repository.h"

#include "core/api/api_exception.h"
#include "core/api/transport_failure.h"
#include "core/api/idempotency_interceptor.h"
#include "core/database/app_database.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/network/connectivity_gateway.h"
#include "core/sync/record_origin_reader.h"
#include "core/utils/amount_input.h"
#include "core/utils/error_text.h"
#include "core/utils/log.h"
#include "core/utils/money.h"
#include "features/daily_summary/data/daily_summary_repository.h"
#include "features/shift/data/shift_remote_source.h"
#include "features/shift/domain/shift_cash_expectation_calculator.h"

#include <QUuid>

#include <algorithm>
#include <stdexcept>
#include <exception>

namespace {

bool isApiFailure(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &) {
        return true;
    } catch (...) {
        return false;
    }
}

// An answer of the server itself refusing the request (or answering that it did not close): it
// did not do it. No answer, a time-out, an expired session, a "try later" and every 5xx may hide a
// request the server committed (a gateway answers 502/503/504 for a server that may have done the
// work, and this client cannot tell a gateway's 5xx from the server's own), so none is a refusal.
bool isServerRefusal(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        const std::optional<int> status = error.statusCode();
        if (!status || *status >= 500) return false;
        return *status != 401 && *status != 408 && *status != 429;
    } catch (...) {
        return false;
    }
}

bool isAlreadyOpenRefusal(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        const QString message = error.message().toLower();
        return error.statusCode() == 400 &&
               (message.contains(QLatin1String("ya existe un turno abierto")) ||
                message.contains(QLatin1String("already open")));
    } catch (...) {
        return false;
    }
}

}  // namespace

QJsonObject ShiftClosePendingExtras::toPayload(double countedCash, const QList<DeclaredNonCashLine> &declaredLines,
                                               const std::optional<QString> &notes,
                                               const QString &shiftLocalId) const {
    QJsonObject payload = ShiftCloseRequestBody{countedCash, declaredLines, std::nullopt}.toJson();
    if (notes && !notes->isEmpty()) payload.insert("notes", *notes);
    payload.insert("finalize", finalize);
    if (physicalCountItems && !physicalCountItems->isEmpty()) payload.insert("physicalCountItems", *physicalCountItems);
    payload.insert("localSummaryId", DailySummaryDao::localIdForShiftClose(shiftLocalId));
    if (aheadOfUnsentWork) payload.insert("aheadOfUnsentWork", true);
    return payload;
}

ShiftRepository::ShiftRepository(std::shared_ptr<ShiftRemoteSource> shiftRemoteSource,
                                 std::shared_ptr<ShiftDao> shiftDao, std::shared_ptr<SyncQueueDao> syncQueueDao,
                                 std::shared_ptr<ConnectivityGateway> connectivityGateway,
                                 std::shared_ptr<DailySummaryRepository> dailySummaryRepository,
                                 std::shared_ptr<ShiftCashExpectationCalculator> shiftCashExpectationCalculator,
                                 std::shared_ptr<const Clock> clock)
    : m_shiftRemoteSource(std::move(shiftRemoteSource)),
      m_shiftDao(std::move(shiftDao)),
      m_syncQueueDao(std::move(syncQueueDao)),
      m_connectivityGateway(std::move(connectivityGateway)),
      m_dailySummaryRepository(std::move(dailySummaryRepository)),
      m_shiftCashExpectationCalculator(std::move(shiftCashExpectationCalculator)),
      m_clock(std::move(clock)) {}

// ---- opening ----

QCoro::Task<ShiftOpenResult> ShiftRepository::open(qint64 locationId, std::optional<QString> notes,
                                                   double openingCash) {
    money::requireSendable(openingCash);
    // A float with cents in a shop without them would leave every expected cash of the shift off
    // the grid its count is on.
    if (const int decimals = co_await moneyDecimals(); amount_input::offGrid(openingCash, decimals))
        throw std::invalid_argument(amount_input::offGridMessage(decimals).toStdString());
    const QString localId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const QDateTime now = m_clock->nowUtc();
    LocalShift row;
    row.localId = localId;
    row.locationId = locationId;
    row.openedAt = now;
    row.openingCash = openingCash;
    row.status = ShiftStatus::open;
    row.notes = notes;
    row.pendingSync = true;
    row.idempotencyKey = localId;
    row.createdAt = now;
    row.updatedAt = now;
    QJsonObject payload{{"locationId", locationId}, {"openingCash", openingCash}};
    if (notes) payload.insert("notes", *notes);

    const TenantBinding binding = m_shiftDao->appDatabase()->binding();
    co_await m_shiftDao->insertTentativeOpening(row, payload);
    // What every later sending of this opening will say of it, said now too: a replay under the
    // same key must be the same request.
    const RecordOrigin origin =
        co_await fixedRecordOrigin(m_shiftDao->appDatabase(), 0, QStringLiteral("shift_open"), localId, localId);

    std::optional<Shift> opened;
    std::exception_ptr failure;
    try {
        auto call = [this, locationId, notes, openingCash, origin](RequestContext context) {
            return m_shiftRemoteSource->open(locationId, notes, openingCash, std::move(context), origin);
        };
        opened = co_await IdempotencyInterceptor::runWithScope(localId, call);
    } catch (...) {
        failure = std::current_exception();
    }
    m_shiftDao->appDatabase()->ensureBinding(binding);
    if (opened) {
        co_await m_shiftDao->confirmOpening(localId, *opened);
        co_return ShiftOpenResult{*opened, localId, false};
    }
    if (isTransportFailure(failure)) {
        LOG_DEBUG("ShiftRepository.open") << "sin red — turno " << localId << " queda tentativo y encolado";
        co_return ShiftOpenResult{row.toShift(), localId, true};
    }
    // A drain may have replayed the opening meanwhile; then the row is no longer tentative and stays.
    co_await m_shiftDao->discardRejectedOpening(localId);
    std::rethrow_exception(failure);
}

// ---- active shift ----

QCoro::Task<> ShiftRepository::clearOrphanLocalActive(qint64 locationId) {
    const std::optional<LocalShift> local = co_await m_shiftDao->getActiveForLocation(locationId);
    if (local && local->serverId) co_await settleClosedRemotely(*local);
}

QCoro::Task<> ShiftRepository::settleClosedRemotely(LocalShift local) {
    // Closed on another device: its close (sales, counted cash, difference) is what the history
    // must show, not this device's open row with the status flipped.
    const TenantBinding binding = m_shiftDao->appDatabase()->binding();
    std::optional<Shift> remote;
    try {
        remote = co_await m_shiftRemoteSource->getById(*local.serverId);
    } catch (...) {
        LOG_DEBUG("ShiftRepository.closedRemotely")
            << "turno " << *local.serverId << " sin copia del servidor: " << describeError(std::current_exception());
    }
    m_shiftDao->appDatabase()->ensureBinding(binding);
    const std::optional<LocalShift> current = co_await m_shiftDao->getByLocalId(local.localId);
    // Closed here meanwhile (its close queued): that close is the row's own and stays.
    if (current && current->status == ShiftStatus::open && remote && remote->status == ShiftStatus::closed &&
        remote->id == *local.serverId) {
        co_await m_shiftDao->markAsSynced(local.localId, *remote);
        co_return;
    }
    co_await m_shiftDao->markClosedRemotely(local.localId);
}

QCoro::Task<std::optional<Shift>> ShiftRepository::activeWithLocalTurnover(std::optional<Shift> shift) {
    if (!shift) co_return std::nullopt;
    const ShiftLocalTurnover turnover = co_await resolveLocalTurnover(*shift);
    co_return turnover.shift;
}

QCoro::Task<std::optional<Shift>> ShiftRepository::activeWithServerFigures(std::optional<Shift> server) {
    if (!server) co_return std::nullopt;
    // The local turnover still links this device's records to the shift; the figures shown are
    // the server's, which count every till of the store.
    co_await resolveLocalTurnover(*server);
    co_return server;
}

QCoro::Task<std::optional<Shift>> ShiftRepository::localActiveWithTurnover(qint64 locationId) {
    const std::optional<LocalShift> local = co_await m_shiftDao->getActiveForLocation(locationId);
    std::optional<Shift> shift;
    if (local) shift = local->toShift();
    co_return co_await activeWithLocalTurnover(shift);
}

QCoro::Task<std::optional<LocalShift>> ShiftRepository::unconfirmedOpening(qint64 locationId,
                                                                           std::optional<Shift> server) {
    if (server && co_await m_shiftDao->getByServerId(server->id)) co_return std::nullopt;
    std::optional<LocalShift> local = co_await m_shiftDao->getActiveForLocation(locationId);
    if (!local || !local->isTentative()) co_return std::nullopt;
    co_return local;
}

QCoro::Task<std::optional<Shift>> ShiftRepository::getActive(qint64 locationId) {
    const TenantBinding binding = m_shiftDao->appDatabase()->binding();
    std::exception_ptr failure;
    std::optional<Shift> server;
    std::optional<LocalShift> unconfirmed;
    try {
        server = co_await m_shiftRemoteSource->getActive(locationId);
        m_shiftDao->appDatabase()->ensureBinding(binding);
        if (!server) co_await clearOrphanLocalActive(locationId);
        unconfirmed = co_await unconfirmedOpening(locationId, server);
        if (server && !unconfirmed) {
            const LocalShift stored = co_await m_shiftDao->hydrateFromServer(*server);
            // Closed on this device, its close not yet on the server: no longer active here.
            if (stored.status == ShiftStatus::closed) server.reset();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && unconfirmed) co_return co_await activeWithLocalTurnover(unconfirmed->toShift());
    if (!failure) co_return co_await activeWithServerFigures(server);
    if (isTenantChange(failure)) std::rethrow_exception(failure);
    if (isApiFailure(failure))
        LOG_DEBUG("ShiftRepository.getActive") << "red falló, usando cache: " << describeError(failure);
    else
        LOG_DEBUG("ShiftRepository.getActive") << "error inesperado: " << describeError(failure);
    co_return co_await localActiveWithTurnover(locationId);
}

QCoro::Task<ShiftLocalTurnover> ShiftRepository::resolveLocalTurnover(Shift shift) {
    // The shift's own row: the store's open row may be another shift (opened after this one closed).
    // A shift without a server id is this device's opening, found by its opening time (set aside
    // or not): the store's open row could be another till's shift stored here since.
    std::optional<LocalShift> row;
    if (shift.id >= 1) {
        row = co_await m_shiftDao->getByServerId(shift.id);
    } else {
        row = co_await m_shiftDao->getByOpening(shift.locationId, shift.openedAt);
        if (!row) {
            row = co_await m_shiftDao->getActiveForLocation(shift.locationId);
            if (row && row->serverId) row.reset();
        }
    }
    if (!row) co_return ShiftLocalTurnover{shift, std::nullopt, QString()};
    const QString localId = row->localId;
    if (row->status == ShiftStatus::closed) co_return ShiftLocalTurnover{row->toShift(), std::nullopt, localId};
    ShiftLocalTurnover turnover =
        co_await m_shiftCashExpectationCalculator->enrichShiftFromLocalSales(shift, localId, row->openedAt);
    // Only the totals: a closing written meanwhile must not be overwritten by this older read.
    co_await m_shiftDao->updateTotals(localId, turnover.shift.totalSales, turnover.shift.totalReturns,
                                      turnover.shift.totalOutflows, turnover.shift.expectedCash);
    co_return turnover;
}

QCoro::Task<ShiftCloseFigures> ShiftRepository::resolveCloseFigures(Shift shift) {
    ShiftCloseFigures figures;
    figures.local = co_await resolveLocalTurnover(shift);
    if (shift.id < 1) co_return figures;
    const TenantBinding binding = m_shiftDao->appDatabase()->binding();
    std::exception_ptr failure;
    std::optional<Shift> remote;
    try {
        remote = co_await m_shiftRemoteSource->getById(shift.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (isTenantChange(failure)) std::rethrow_exception(failure);
    m_shiftDao->appDatabase()->ensureBinding(binding);
    if (failure) {
        LOG_DEBUG("ShiftRepository.closeFigures") << "cifras del servidor no disponibles: " << describeError(failure);
        co_return figures;
    }
    if (remote && remote->id == shift.id && remote->status == ShiftStatus::open) figures.server = remote;
    co_return figures;
}

QCoro::Task<QList<ShiftUnsentRecord>> ShiftRepository::unsentRecordsOfShift(QString shiftLocalId) {
    co_return co_await m_shiftDao->unsentRecordsOfShift(std::move(shiftLocalId));
}

QCoro::Task<> ShiftRepository::retryUnsentWork() {
    if (m_retryUnsentWork) co_await m_retryUnsentWork();
    else if (m_sendQueuedWork) co_await m_sendQueuedWork();
}

QCoro::Task<int> ShiftRepository::moneyDecimals() {
    if (!m_shiftDao) co_return 2;
    co_return co_await m_shiftDao->appDatabase()->run([](Db &d) { return CurrencyDao::baseDecimalsIn(d); });
}

QCoro::Task<bool> ShiftRepository::isOpeningSuperseded(QString shiftLocalId) {
    if (shiftLocalId.trimmed().isEmpty()) co_return false;
    const std::optional<LocalShift> row = co_await m_shiftDao->getByLocalId(shiftLocalId);
    co_return row && row->conflictState == LocalShiftConflictState::superseded;
}

QCoro::Task<bool> ShiftRepository::isOpeningQueued(QString shiftLocalId) {
    if (shiftLocalId.trimmed().isEmpty()) co_return false;
    co_return co_await m_shiftDao->hasUnfinishedOpening(std::move(shiftLocalId));
}

QCoro::Task<bool> ShiftRepository::isLocalShiftTentative(qint64 locationId) {
    const std::optional<LocalShift> local = co_await m_shiftDao->getActiveForLocation(locationId);
    co_return local && local->isTentative();
}

QCoro::Task<ShiftReconciliationResult> ShiftRepository::reconcileWithServer(qint64 locationId) {
    using Outcome = ShiftReconciliationOutcome;
    const TenantBinding binding = m_shiftDao->appDatabase()->binding();
    std::exception_ptr failure;
    std::optional<Shift> server;
    try {
        server = co_await m_shiftRemoteSource->getActive(locationId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (isApiFailure(failure))
            LOG_DEBUG("ShiftRepository.reconcile") << "offline fallback: " << describeError(failure);
        else
            LOG_DEBUG("ShiftRepository.reconcile") << "error inesperado: " << describeError(failure);
        const std::optional<Shift> local = co_await localActiveWithTurnover(locationId);
        co_return ShiftReconciliationResult{local, Outcome::offlineFallback, std::nullopt, std::nullopt};
    }
    m_shiftDao->appDatabase()->ensureBinding(binding);
    const std::optional<LocalShift> local = co_await m_shiftDao->getActiveForLocation(locationId);

    if (!server) {
        if (!local) co_return ShiftReconciliationResult{std::nullopt, Outcome::noShift, std::nullopt, std::nullopt};
        if (!local->serverId) {
            const std::optional<Shift> tentative = co_await activeWithLocalTurnover(local->toShift());
            co_return ShiftReconciliationResult{tentative, Outcome::offlineFallback, std::nullopt, std::nullopt};
        }
        co_await settleClosedRemotely(*local);
        co_return ShiftReconciliationResult{std::nullopt, Outcome::closedRemotely, std::nullopt, local->serverId};
    }

    if (!local) {
        // The server's active shift was closed on this device (its close not yet arrived there): a
        // closed row is never reopened, and nothing more may be sold into it.
        const std::optional<LocalShift> closedHere = co_await m_shiftDao->getByServerId(server->id);
        if (closedHere && closedHere->status == ShiftStatus::closed)
            co_return ShiftReconciliationResult{std::nullopt, Outcome::noShift, std::nullopt, std::nullopt};
        const std::optional<Shift> active = co_await activeWithServerFigures(server);
        co_return ShiftReconciliationResult{active, Outcome::inSync, std::nullopt, std::nullopt};
    }
    if (!local->serverId) {
        // The server's open shift may be this very opening, its answer lost: the opening is sent
        // again under its own key, and only the server's refusal says another till came first.
        const OpeningReplay replay = co_await replayUnconfirmedOpening(*local);
        m_shiftDao->appDatabase()->ensureBinding(binding);
        if (replay == OpeningReplay::confirmed) {
            const std::optional<Shift> active = co_await activeWithServerFigures(server);
            co_return ShiftReconciliationResult{active, Outcome::inSync, std::nullopt, std::nullopt};
        }
        if (replay == OpeningReplay::unanswered) {
            const std::optional<Shift> tentative = co_await activeWithLocalTurnover(local->toShift());
            co_return ShiftReconciliationResult{tentative, Outcome::offlineFallback, std::nullopt, std::nullopt};
        }
        co_await m_shiftDao->markAsSuperseded(local->localId);
        const std::optional<Shift> active = co_await activeWithServerFigures(server);
        co_return ShiftReconciliationResult{active, Outcome::superseded, local->localId, std::nullopt};
    }
    if (*local->serverId != server->id) {
        co_await settleClosedRemotely(*local);
        const std::optional<Shift> active = co_await activeWithServerFigures(server);
        co_return ShiftReconciliationResult{active, Outcome::closedRemotely, std::nullopt, local->serverId};
    }
    co_await m_shiftDao->hydrateFromServer(*server);
    const std::optional<Shift> active = co_await activeWithServerFigures(server);
    co_return ShiftReconciliationResult{active, Outcome::inSync, std::nullopt, std::nullopt};
}

QCoro::Task<ShiftRepository::OpeningReplay> ShiftRepository::replayUnconfirmedOpening(LocalShift local) {
    if (!co_await m_syncQueueDao->hasPending(local.localId)) co_return OpeningReplay::refused;
    const TenantBinding binding = m_shiftDao->appDatabase()->binding();
    std::optional<Shift> opened;
    std::exception_ptr failure;
    try {
        const qint64 locationId = local.locationId;
        const std::optional<QString> notes = local.notes;
        const double openingCash = local.openingCash;
        const RecordOrigin origin = co_await fixedRecordOrigin(m_shiftDao->appDatabase(), 0, QStringLiteral("shift_open"),
                                                               local.localId, local.localId);
        auto call = [this, locationId, notes, openingCash, origin](RequestContext context) {
            return m_shiftRemoteSource->open(locationId, notes, openingCash, std::move(context), origin);
        };
        opened = co_await IdempotencyInterceptor::runWithScope(local.localId, call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (isTenantChange(failure)) std::rethrow_exception(failure);
    m_shiftDao->appDatabase()->ensureBinding(binding);
    if (opened) {
        co_await m_shiftDao->confirmOpening(local.localId, *opened);
        co_return OpeningReplay::confirmed;
    }
    if (isAlreadyOpenRefusal(failure)) co_return OpeningReplay::refused;
    LOG_DEBUG("ShiftRepository.reconcile") << "apertura " << local.localId
                                           << " sin respuesta al repetirla: " << describeError(failure);
    co_return OpeningReplay::unanswered;
}

QCoro::Task<> ShiftRepository::prefetchActiveShifts(QList<qint64> locationIds) {
    const TenantBinding binding = m_shiftDao->appDatabase()->binding();
    for (const qint64 locationId : locationIds) {
        std::exception_ptr failure;
        try {
            const std::optional<Shift> server = co_await m_shiftRemoteSource->getActive(locationId);
            m_shiftDao->appDatabase()->ensureBinding(binding);
            if (!server) co_await clearOrphanLocalActive(locationId);
            else if (!co_await unconfirmedOpening(locationId, server)) co_await m_shiftDao->hydrateFromServer(*server);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) continue;
        // Another account's file is never written with this account's shifts.
        if (isTenantChange(failure)) std::rethrow_exception(failure);
        LOG_DEBUG("ShiftRepository.prefetch") << "location " << locationId << ": " << describeError(failure);
    }
}

// ---- closing ----

QCoro::Task<Shift> ShiftRepository::close(qint64 serverShiftId, qint64 locationId, std::optional<QString> notes,
                                          ShiftClosePendingExtras extras,
                                          QList<DeclaredNonCashLine> declaredNonCashLines, double countedCash,
                                          double expectedCash, double totalOutflows, double totalReturns,
                                          double totalSales) {
    money::requireSendable(countedCash);
    for (const DeclaredNonCashLine &line : declaredNonCashLines) money::requireSendable(line.amount);
    // A drawer counted with cents in a shop without them is a typo: closed on it, the shift's
    // difference would be off the grid of every other figure.
    if (const int decimals = co_await moneyDecimals(); amount_input::offGrid(countedCash, decimals))
        throw ApiException(amount_input::offGridMessage(decimals));
    std::optional<LocalShift> row;
    // The row the wizard counted against, when it knows it: a shift set aside or still without a
    // server id is never confused with the store's other open shift.
    if (extras.shiftLocalId && !extras.shiftLocalId->trimmed().isEmpty())
        row = co_await m_shiftDao->getByLocalId(*extras.shiftLocalId);
    if (!row && serverShiftId >= 1) row = co_await m_shiftDao->getByServerId(serverShiftId);
    if (!row) row = co_await m_shiftDao->getActiveForLocation(locationId);
    if (!row) throw ApiException(kNoLocalShiftMessage);

    LocalShift::Changes changes;
    changes.pendingSync = true;
    changes.actualCash = countedCash;
    changes.notes = notes;
    changes.status = ShiftStatus::closed;
    // A close tried again (its first sending reached the server) is the same close, at its time.
    changes.closedAt = row->status == ShiftStatus::closed && row->closedAt ? *row->closedAt : m_clock->nowUtc();
    changes.expectedCash = expectedCash;
    changes.totalSales = totalSales;
    changes.totalReturns = totalReturns;
    changes.totalOutflows = totalOutflows;
    const LocalShift closed = row->copyWith(changes, m_clock.get());
    const QString localId = closed.localId;
    const QJsonObject payload = extras.toPayload(countedCash, declaredNonCashLines, notes, localId);

    if (!m_connectivityGateway->isOnline() || !closed.serverId)
        co_return co_await closeQueued(closed, payload, notes, extras.physicalCountItems);

    const TenantBinding binding = m_shiftDao->appDatabase()->binding();
    // The server closes the shift with what it holds then: a sale, a withdrawal or a return still
    // queued here would be missing from its figures and arrive later in another shift.
    if (!extras.aheadOfUnsentWork) {
        const bool waitsForItsWork = co_await shiftWorkStillQueued(localId);
        m_shiftDao->appDatabase()->ensureBinding(binding);
        if (waitsForItsWork) {
            LOG_DEBUG("ShiftRepository.close") << "turno " << localId
                                               << " con trabajo sin enviar — el cierre se encola detrás de él";
            co_return co_await closeQueued(closed, payload, notes, extras.physicalCountItems);
        }
    }
    // The intent first, with the key its replay will use: whatever becomes of the request, the
    // closing is either confirmed, refused by the server, or still queued.
    const qint64 closeEntryId = co_await m_shiftDao->closeQueued(closed, payload);
    const RecordOrigin origin =
        co_await fixedRecordOrigin(m_shiftDao->appDatabase(), closeEntryId, QStringLiteral("shift_close"), localId, localId);
    std::optional<Shift> confirmed;
    std::exception_ptr failure;
    try {
        const ShiftCloseRequestBody body{countedCash, declaredNonCashLines, notes, origin};
        const qint64 serverId = *closed.serverId;
        auto call = [this, body, serverId](RequestContext context) {
            return m_shiftRemoteSource->close(body, serverId, std::move(context));
        };
        const QString scope = localId + QStringLiteral("_close");
        confirmed = co_await IdempotencyInterceptor::runWithScope(scope, call);
    } catch (...) {
        failure = std::current_exception();
    }
    m_shiftDao->appDatabase()->ensureBinding(binding);
    if (!confirmed) {
        if (isServerRefusal(failure)) {
            // The server did not close it: the shift goes back to how it was, so the cashier can
            // read the reason and close again.
            const bool withdrawn = co_await m_shiftDao->withdrawRefusedClose(*row, closeEntryId);
            LOG_DEBUG("ShiftRepository.close") << "cierre rechazado por el servidor; turno " << localId
                                               << (withdrawn ? " reabierto" : " ya resuelto por la cola");
            std::rethrow_exception(failure);
        }
        LOG_DEBUG("ShiftRepository.close") << "cierre sin confirmar (" << describeError(failure)
                                           << ") — queda encolado con su clave";
        co_await writeLocalCloseSummary(closed, notes, extras.physicalCountItems);
        co_return closed.toShift();
    }
    co_await m_shiftDao->confirmClose(localId, closeEntryId, *confirmed);
    if (confirmed->dailySummaryId && *confirmed->dailySummaryId >= 1) {
        const QString summaryId = QString::number(*confirmed->dailySummaryId);
        co_await m_dailySummaryRepository->cacheServerSummaryById(summaryId);
    }
    const Shift answer = *confirmed;
    co_return answer;
}

QCoro::Task<bool> ShiftRepository::shiftWorkStillQueued(QString shiftLocalId) {
    QList<ShiftUnsentRecord> unsent = co_await m_shiftDao->unsentRecordsOfShift(shiftLocalId);
    if (unsent.isEmpty()) co_return false;
    const bool someWouldGo = std::any_of(unsent.cbegin(), unsent.cend(),
                                         [](const ShiftUnsentRecord &record) { return !record.blocked && !record.failed; });
    if (someWouldGo && m_sendQueuedWork) {
        try {
            co_await m_sendQueuedWork();
        } catch (...) {
            LOG_DEBUG("ShiftRepository.close") << "envío previo al cierre: " << describeError(std::current_exception());
        }
        unsent = co_await m_shiftDao->unsentRecordsOfShift(shiftLocalId);
    }
    co_return !unsent.isEmpty();
}

QCoro::Task<Shift> ShiftRepository::closeQueued(LocalShift closedRow, QJsonObject payload,
                                                std::optional<QString> notes, std::optional<QJsonArray> countedItems) {
    const QString localId = closedRow.localId;
    const QString summaryId = DailySummaryDao::localIdForShiftClose(localId);
    co_await m_shiftDao->closeQueued(closedRow, payload);
    co_await writeLocalCloseSummary(closedRow, notes, countedItems);
    LOG_DEBUG("ShiftRepository.close") << "sin red o tentativo — turno " << localId << " cerrado localmente, brenmo "
                                       << summaryId << " encolado";
    co_return closedRow.toShift();
}

QCoro::Task<> ShiftRepository::writeLocalCloseSummary(LocalShift closedRow, std::optional<QString> notes,
                                                      std::optional<QJsonArray> countedItems) {
    // The local reconciliation is a convenience for the screens; the queued closing is what counts.
    const LocalShift &row = closedRow;
    try {
        co_await m_dailySummaryRepository->createLocalForShiftClose(
            row.locationId, notes, countedItems, row.localId, row.actualCash.value_or(0), row.expectedCash,
            row.openingCash, row.totalOutflows, row.totalReturns, row.totalSales);
    } catch (...) {
        LOG_DEBUG("ShiftRepository.close") << "brenmo local al cierre: " << describeError(std::current_exception());
    }
}
