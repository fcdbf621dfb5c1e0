/*
 * Turns two events, a request for a store's active shift and the opening of a shift, into
 * successive ShiftState values. Each of the two handlers emits a busy state, waits for the
 * repository, then builds the next state from the current one with copyWith, so what the other
 * handler changed meanwhile is kept. One counter numbers requests and openings as they start, and
 * those numbers decide whether a late answer still applies. Reconciliation outcomes are mapped to
 * a state by a function without side effects, and failures become a text for the user.
 */
#include "features/shift/presentation/shift_bloc.h"

#include "core/api/api_exception.h"
#include "core/async/with_timeout.h"
#include "core/utils/error_text.h"
#include "features/shift/data/shift_repository.h"

#include <QPointer>

namespace {

// Shift's own comparison looks at its identity only; a screen shows every field.
bool sameShown(const Shift &a, const Shift &b) {
    // The identity check comes first; the rest are the figures and names that can change while the
    // shift stays the same one. A field added to Shift and shown on a screen has to be added here,
    // or its change compares as no change.
    return a == b && a.organizationId == b.organizationId && a.locationName == b.locationName &&
           a.openedByUserId == b.openedByUserId && a.openedByName == b.openedByName &&
           a.openingCash == b.openingCash && a.closedByUserId == b.closedByUserId &&
           a.closedByName == b.closedByName && a.openedSentByName == b.openedSentByName &&
           a.closedSentByName == b.closedSentByName && a.actualCash == b.actualCash && a.notes == b.notes &&
           a.totalSales == b.totalSales && a.totalReturns == b.totalReturns && a.totalOutflows == b.totalOutflows &&
           a.expectedCash == b.expectedCash && a.difference == b.difference && a.dailySummaryId == b.dailySummaryId;
}

}  // namespace

// Works on a copy, so the receiver stays as it was. The values are written first and the clear
// flags last; that order is what lets a flag win when both are given.
ShiftState ShiftState::copyWith(Changes changes) const {
    ShiftState next = *this;
    if (changes.loading) next.loading = *changes.loading;
    if (changes.submitting) next.submitting = *changes.submitting;
    if (changes.active) next.active = std::move(changes.active);
    if (changes.error) next.error = std::move(changes.error);
    if (changes.notice) next.notice = changes.notice;
    if (changes.supersededByShiftServerId) next.supersededByShiftServerId = changes.supersededByShiftServerId;
    if (changes.tentativeLocalId) next.tentativeLocalId = std::move(changes.tentativeLocalId);
    if (changes.localFigures) next.localFigures = *changes.localFigures;
    if (changes.clearActive) next.active.reset();
    if (changes.clearError) next.error.reset();
    if (changes.clearNotice) next.notice.reset();
    if (changes.clearTentativeLocalId) next.tentativeLocalId.reset();
    return next;
}

bool operator==(const ShiftState &a, const ShiftState &b) {
    // With this check passed, both states have a shift or neither has, so the dereference of
    // b.active on the next line is valid.
    if (a.active.has_value() != b.active.has_value()) return false;
    if (a.active && !sameShown(*a.active, *b.active)) return false;
    return a.loading == b.loading && a.submitting == b.submitting && a.error == b.error && a.notice == b.notice &&
           a.supersededByShiftServerId == b.supersededByShiftServerId && a.tentativeLocalId == b.tentativeLocalId &&
           a.localFigures == b.localFigures;
}

ShiftBloc::ShiftBloc(std::shared_ptr<ShiftRepository> shiftRepository)
    : m_shiftRepository(std::move(shiftRepository)) {
    on<ShiftActiveRequested>([this](ShiftActiveRequested event) { return onActiveRequested(event); });
    on<ShiftOpenRequested>([this](ShiftOpenRequested event) { return onOpenRequested(std::move(event)); });
}

// Rethrows the stored exception to sort it by type, so `failure` must hold one. The handlers are
// tried from top to bottom: the general std::exception has to stay below the specific types, or it
// would take the ones derived from it.
QString ShiftBloc::readableError(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const NetworkException &) {
        return QStringLiteral("Sin conexión. Conéctate para abrir o cerrar el turno.");
    } catch (const TimeoutException &) {
        return QStringLiteral("La red está demasiado lenta. Reintenta cuando mejore la conexión.");
    } catch (const DeadlineExceeded &) {
        return QStringLiteral("La red está demasiado lenta. Reintenta cuando mejore la conexión.");
    } catch (const ApiException &e) {
        // Matched by a fragment, so words around it do not matter. A message with neither fragment
        // is shown as it came.
        if (e.message().contains(QLatin1String("No hay un turno abierto")))
            return QStringLiteral("No hay un turno abierto en esta localización.");
        if (e.message().contains(QLatin1String("Ya existe un turno abierto")))
            return QStringLiteral("Ya hay un turno abierto en esta localización.");
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return describeError(std::current_exception());
    }
}

ShiftState ShiftBloc::stateFromReconciliation(const ShiftState &state, const ShiftReconciliationResult &result) {
    ShiftState::Changes changes;
    // Computed for all outcomes. A shift with id 0 counts as local even when the outcome is
    // inSync; with id 42 it is local only under offlineFallback.
    changes.localFigures = result.outcome == ShiftReconciliationOutcome::offlineFallback ||
                           (result.shift && result.shift->id < 1);
    const auto takeShift = [&] {
        if (result.shift) changes.active = result.shift;
        else changes.clearActive = true;
    };
    switch (result.outcome) {
    case ShiftReconciliationOutcome::inSync:
        takeShift();
        // The sync engine confirmed the shift opened here meanwhile.
        if (state.notice == ShiftReconciliationNotice::tentative) {
            // Only the tentative notice ends here; a superseded or closedRemotely notice outlives
            // an inSync answer.
            changes.clearNotice = true;
            changes.clearTentativeLocalId = true;
        }
        break;
    case ShiftReconciliationOutcome::superseded:
        takeShift();
        changes.notice = ShiftReconciliationNotice::superseded;
        changes.clearTentativeLocalId = true;
        if (result.shift) changes.supersededByShiftServerId = result.shift->id;
        break;
    case ShiftReconciliationOutcome::closedRemotely:
        changes.clearActive = true;
        changes.notice = ShiftReconciliationNotice::closedRemotely;
        changes.clearTentativeLocalId = true;
        break;
    case ShiftReconciliationOutcome::noShift:
        changes.clearActive = true;
        changes.clearNotice = true;
        changes.clearTentativeLocalId = true;
        break;
    case ShiftReconciliationOutcome::offlineFallback:
        // Neither the notice nor tentativeLocalId is touched: a fallback answer does not settle
        // what became of a shift opened offline.
        takeShift();
        break;
    }
    return state.copyWith(std::move(changes));
}

// Every handler keeps its own reference to the repository, so a screen closed while a call waits
// leaves the call safe; nothing is emitted after the holder is gone.

QCoro::Task<> ShiftBloc::onActiveRequested(ShiftActiveRequested event) {
    QPointer<ShiftBloc> self(this);
    auto repository = m_shiftRepository;
    // Requests and openings draw from the same counter, so their numbers tell which started later.
    // If this request is 5 and an opening then takes 6, the test 6 > 5 below marks this answer as
    // overtaken.
    const quint64 request = ++m_sequence;
    m_latestActiveRequest = request;
    emitState(state().copyWith({.loading = true, .clearError = true}));
    std::optional<ShiftReconciliationResult> result;
    std::exception_ptr failure;
    try {
        result = co_await repository->reconcileWithServer(event.locationId);
    } catch (...) {
        failure = std::current_exception();
    }
    // `self` is tested first because the member cannot be read once the holder is gone. An
    // outdated request leaves `loading` raised; the newest one lowers it.
    if (!self || request != m_latestActiveRequest) co_return;
    // An opening started after this request answers for the store with fresher news.
    const bool overtakenByOpening = m_latestOpening > request;
    if (failure) {
        ShiftState::Changes changes{.loading = false};
        if (!overtakenByOpening) changes.error = readableError(failure);
        emitState(state().copyWith(std::move(changes)));
        co_return;
    }
    if (overtakenByOpening) {
        // The answer is dropped, but `loading` still has to go down, as no other request will do
        // it.
        emitState(state().copyWith({.loading = false}));
        co_return;
    }
    // Reads state() again after the wait, so the mapping starts from the notice in force now.
    emitState(stateFromReconciliation(state(), *result).copyWith({.loading = false}));
}

QCoro::Task<> ShiftBloc::onOpenRequested(ShiftOpenRequested event) {
    QPointer<ShiftBloc> self(this);
    auto repository = m_shiftRepository;
    m_latestOpening = ++m_sequence;
    emitState(state().copyWith({.submitting = true, .clearError = true, .clearNotice = true}));
    std::optional<ShiftOpenResult> opened;
    std::exception_ptr failure;
    try {
        opened = co_await repository->open(event.locationId, event.notes, event.openingCash);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        emitState(state().copyWith({.submitting = false, .error = readableError(failure)}));
        co_return;
    }
    ShiftState::Changes changes{.submitting = false, .active = opened->shift, .localFigures = opened->tentative};
    if (opened->tentative) {
        changes.notice = ShiftReconciliationNotice::tentative;
        changes.tentativeLocalId = opened->localId;
    } else {
        // The server knows this shift, so marks left by an earlier offline opening no longer
        // apply.
        changes.clearNotice = true;
        changes.clearTentativeLocalId = true;
    }
    emitState(state().copyWith(std::move(changes)));
}
