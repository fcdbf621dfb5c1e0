/*
 * Drives the close of a till shift as one immutable-style state that is copied, changed and
 * emitted again after each action. Figures come from the shift repository when the wizard is built
 * and are read again on reload, after a resend and just before closing; derived amounts are
 * computed from the state on demand, never stored in it. Submitting runs in a fixed order: check
 * the counted cash, confirm that the figures on screen still hold, close the shift, complete the
 * product count, then finalise the reconciliation. One attempt id, made at construction, feeds the
 * idempotency keys of these requests, so pressing the button again after a failure repeats them
 * under the same keys.
 */
#include "features/shift/presentation/close_shift_wizard_cubit.h"

#include "core/api/api_exception.h"
#include "core/api/idempotency_interceptor.h"
#include "core/network/connectivity_gateway.h"
#include "core/utils/error_text.h"
#include "core/utils/log.h"
#include "core/utils/money.h"
#include "features/daily_summary/data/daily_summary_repository.h"
#include "features/shift/data/shift_repository.h"

#include <QPointer>
#include <QUuid>

#include <algorithm>

namespace {

// The shift's own equality ignores the money, so the totals are compared one by one. The amounts
// are compared exactly, without rounding to cents: a change too small to show still makes two
// states different.
bool sameShift(const Shift &a, const Shift &b) {
    return a == b && a.openingCash == b.openingCash && a.expectedCash == b.expectedCash &&
           a.totalSales == b.totalSales && a.totalReturns == b.totalReturns && a.totalOutflows == b.totalOutflows &&
           a.actualCash == b.actualCash && a.dailySummaryId == b.dailySummaryId && a.notes == b.notes &&
           a.nonCashTakings == b.nonCashTakings && a.foreignCashTakings == b.foreignCashTakings;
}

// Two empty values are equal and an empty one differs from a filled one; the first line guarantees
// that both hold a shift by the time they are dereferenced.
bool sameOptionalShift(const std::optional<Shift> &a, const std::optional<Shift> &b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || sameShift(*a, *b);
}

// The message an error shows: the server's for the ApiException family, the error's own text
// otherwise.
QString messageOf(std::exception_ptr error) {
    try {
        // Rethrowing is the way to get back the type behind an exception_ptr. Handlers are tried
        // in order, so the more specific ApiException has to stay ahead of std::exception.
        std::rethrow_exception(error);
    } catch (const ApiException &api) {
        return api.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Error desconocido");
}

// The server already finalised the reconciliation (an earlier attempt, another device).
bool isAlreadyFinalized(const ApiException &error) {
    if (error.statusCode() != 400 && error.statusCode() != 409) return false;
    const QString message = error.message().toLower();
    return message.contains(QLatin1String("already")) || message.contains(QLatin1String("cerrado")) ||
           message.contains(QLatin1String("finalized"));
}

// What the cashier confirms: the expected cash and the declared non-cash lines, on the cent grid.
bool sameFiguresOnScreen(const CloseShiftWizardState &a, const CloseShiftWizardState &b) {
    if (money::round(a.expectedCash()) != money::round(b.expectedCash())) return false;
    // A switch between the server's lines and this device's own counts as a change even when the
    // amounts happen to agree.
    if (a.declaredNonCashFromServer() != b.declaredNonCashFromServer()) return false;
    const QList<DeclaredNonCashLine> left = a.declaredNonCashLines(), right = b.declaredNonCashLines();
    if (left.size() != right.size()) return false;
    // Lines are paired by position, so the same payment methods in another order also count as
    // changed figures.
    for (qsizetype i = 0; i < left.size(); ++i)
        if (left[i].paymentMethodId != right[i].paymentMethodId ||
            money::round(left[i].amount) != money::round(right[i].amount))
            return false;
    // The difference's split by the rates' moves is on screen too.
    return a.differenceSplit() == b.differenceSplit();
}

}  // namespace

// An absent entry means "keep", so an optional field cannot be emptied by passing an empty value.
// The three clear flags do that for their fields; `serverShift` has none, which is why callers
// assign it directly on the copy. `attemptId` and `moneyDecimals` are not in Changes at all and
// come over from this state.
CloseShiftWizardState CloseShiftWizardState::copyWith(Changes c) const {
    CloseShiftWizardState next = *this;
    if (c.shift) next.shift = std::move(*c.shift);
    if (c.shiftLocalId) next.shiftLocalId = std::move(*c.shiftLocalId);
    if (c.step) next.step = *c.step;
    if (c.cashExpectation) next.cashExpectation = std::move(c.cashExpectation);
    if (c.currencyCounts) next.currencyCounts = std::move(*c.currencyCounts);
    if (c.wantsPhysicalCount) next.wantsPhysicalCount = *c.wantsPhysicalCount;
    if (c.conteoLoading) next.conteoLoading = *c.conteoLoading;
    if (c.conteoError) next.conteoError = std::move(c.conteoError);
    if (c.conteoStart) next.conteoStart = std::move(c.conteoStart);
    if (c.conteoCountedByRowKey) next.conteoCountedByRowKey = std::move(*c.conteoCountedByRowKey);
    if (c.submitting) next.submitting = *c.submitting;
    if (c.submitError) next.submitError = std::move(c.submitError);
    if (c.closedShift) next.closedShift = std::move(c.closedShift);
    if (c.dailySummary) next.dailySummary = std::move(c.dailySummary);
    if (c.physicalCountResumen) next.physicalCountResumen = std::move(c.physicalCountResumen);
    if (c.closedPendingSync) next.closedPendingSync = *c.closedPendingSync;
    if (c.turnoverLoading) next.turnoverLoading = *c.turnoverLoading;
    if (c.notes) next.notes = std::move(*c.notes);
    if (c.serverShift) next.serverShift = std::move(c.serverShift);
    if (c.unsentRecords) next.unsentRecords = std::move(*c.unsentRecords);
    if (c.closeAheadOfUnsent) next.closeAheadOfUnsent = *c.closeAheadOfUnsent;
    if (c.retryingUnsent) next.retryingUnsent = *c.retryingUnsent;
    if (c.openingSuperseded) next.openingSuperseded = *c.openingSuperseded;
    if (c.openingQueued) next.openingQueued = *c.openingQueued;
    // The clear flags are applied after the assignments; moved above them, a value given in the
    // same call would survive the clear.
    if (c.clearConteoError) next.conteoError.reset();
    if (c.clearConteoStart) next.conteoStart.reset();
    if (c.clearSubmitError) next.submitError.reset();
    return next;
}

// With 500 from the server and 420 computed here the answer is 500; without the server it is 420.
// submit() picks outflows, returns and sales by the same precedence, so the recorded figures share
// one source.
double CloseShiftWizardState::expectedCash() const {
    if (serverShift) return serverShift->expectedCash;
    return cashExpectation ? cashExpectation->expectedCash : shift.expectedCash;
}

// The server's list is filtered through `significant` before use, while the local list is returned
// as it was computed. A server copy without non-cash figures falls back to the local list, unlike
// the foreign cash below.
QList<DeclaredNonCashLine> CloseShiftWizardState::declaredNonCashLines() const {
    if (declaredNonCashFromServer()) return DeclaredNonCashLine::significant(*serverShift->nonCashTakings);
    return cashExpectation ? cashExpectation->nonCashLines : QList<DeclaredNonCashLine>{};
}

bool CloseShiftWizardState::hasCountWithoutRate() const { return countedTotalIncomplete(); }

// Currencies without a usable rate are missing from this sum, so it is a full total only while
// countedTotalIncomplete() is false. submit() refuses to go on otherwise.
double CloseShiftWizardState::totalCountedInBase() const {
    return money::round(cashcount::totalInBase(currencyCounts).total);
}

bool CloseShiftWizardState::countedTotalIncomplete() const { return cashcount::totalInBase(currencyCounts).incomplete; }

// Counted 480.00 against expected 500.00 gives -20.00: cash is short. Only the counted side is
// rounded here, so the result can carry the expected figure's extra decimals.
double CloseShiftWizardState::differenceVsExpected() const { return totalCountedInBase() - expectedCash(); }

QList<ForeignCashTaking> CloseShiftWizardState::foreignCashTakings() const {
    // Once the server was reached its silence is read as "none": falling back to the local list
    // would mix this till's foreign cash with an expected figure covering the whole store.
    if (serverShift) return serverShift->foreignCashTakings.value_or(QList<ForeignCashTaking>{});
    return cashExpectation ? cashExpectation->foreignCash : QList<ForeignCashTaking>{};
}

// Depends on the counts, the expected cash and the foreign takings together, so a fresh server
// copy can change the split even when the counted money stays the same.
DifferenceSplit CloseShiftWizardState::differenceSplit() const {
    return cashcount::splitDifference(differenceVsExpected(), currencyCounts, foreignCashTakings());
}

// Returns nothing rather than an empty array, also when each line was skipped for its product id,
// so the close carries either real count lines or no count.
std::optional<QJsonArray> CloseShiftWizardState::physicalCountItems() const {
    if (!wantsPhysicalCount || !conteoStart || conteoStart->lines.isEmpty()) return std::nullopt;
    QJsonArray items;
    for (const ConteoFisicoLine &line : conteoStart->lines) {
        const std::optional<qint64> productId = line.productIdAsInt();
        if (!productId) continue;
        // A row without an entry is sent as 0. startPhysicalCount() fills in an entry for each
        // line, so 0 normally means that the cashier entered it.
        items.append(QJsonObject{{QStringLiteral("productId"), *productId},
                                 {QStringLiteral("countedQuantity"), conteoCountedByRowKey.value(line.rowKey(), 0)}});
    }
    if (items.isEmpty()) return std::nullopt;
    return items;
}

// Compares field by field, so a field added to the state must be added here too; otherwise two
// states that differ only in it would pass as equal.
bool operator==(const CloseShiftWizardState &a, const CloseShiftWizardState &b) {
    return sameShift(a.shift, b.shift) && a.shiftLocalId == b.shiftLocalId && a.attemptId == b.attemptId &&
           a.step == b.step && a.cashExpectation == b.cashExpectation && a.currencyCounts == b.currencyCounts &&
           a.wantsPhysicalCount == b.wantsPhysicalCount && a.conteoLoading == b.conteoLoading &&
           a.conteoError == b.conteoError && a.conteoStart == b.conteoStart &&
           a.conteoCountedByRowKey == b.conteoCountedByRowKey && a.submitting == b.submitting &&
           a.submitError == b.submitError && sameOptionalShift(a.closedShift, b.closedShift) &&
           a.dailySummary == b.dailySummary && a.physicalCountResumen == b.physicalCountResumen &&
           a.closedPendingSync == b.closedPendingSync && a.turnoverLoading == b.turnoverLoading && a.notes == b.notes &&
           sameOptionalShift(a.serverShift, b.serverShift) && a.unsentRecords == b.unsentRecords &&
           a.closeAheadOfUnsent == b.closeAheadOfUnsent && a.retryingUnsent == b.retryingUnsent &&
           a.openingSuperseded == b.openingSuperseded && a.openingQueued == b.openingQueued &&
           a.moneyDecimals == b.moneyDecimals;
}

CloseShiftWizardCubit::CloseShiftWizardCubit(std::shared_ptr<ShiftRepository> shiftRepository,
                                             std::shared_ptr<DailySummaryRepository> dailySummaryRepository,
                                             std::shared_ptr<ConnectivityGateway> connectivity, Shift shift)
    : Cubit<CloseShiftWizardState>([&shift] {
          CloseShiftWizardState initial;
          initial.shift = std::move(shift);
          // Created once and never replaced, because the request keys and the local count id are
          // built from it. A new id per submission would make a repeated close look like a
          // different request.
          initial.attemptId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
          return initial;
      }()),
      m_shiftRepository(std::move(shiftRepository)),
      m_dailySummaryRepository(std::move(dailySummaryRepository)),
      m_connectivity(std::move(connectivity)) {
    // The task starts running at once and gives control back at its first suspension, so the
    // members it uses must already be initialised. Nobody awaits it; its outcome arrives as
    // emitted states.
    bootstrap();
}

// Raises the loading flag that loadFigures() lowers on both of its endings. A reload or a resend
// calls loadFigures() directly, so the flag stays down during those.
QCoro::Task<> CloseShiftWizardCubit::bootstrap() {
    emitState(state().copyWith({.turnoverLoading = true}));
    co_await loadFigures();
}

QCoro::Task<> CloseShiftWizardCubit::loadFigures() {
    QPointer<CloseShiftWizardCubit> self(this);
    auto shifts = m_shiftRepository;
    std::optional<ShiftCloseFigures> figures;
    int decimals = 2;
    try {
        // Keeps whatever is stored within 0 to 8: a setting of 12 becomes 8, and -1 becomes 0. If
        // the read fails, the default of 2 stands and the figures are still loaded.
        decimals = std::clamp(co_await shifts->moneyDecimals(), 0, 8);
    } catch (...) {
        LOG_DEBUG("CloseShiftWizard") << "decimales de la moneda base: " << describeError(std::current_exception());
    }
    try {
        figures = co_await shifts->resolveCloseFigures(state().shift);
    } catch (...) {
        LOG_DEBUG("CloseShiftWizard") << "turnover local: " << describeError(std::current_exception());
    }
    if (!self) co_return;
    // Without figures the shift handed to the constructor, or the last loaded one, stays on screen
    // with the earlier unsent records. The loading flag still has to drop, or the summary would
    // wait forever.
    if (!figures) {
        CloseShiftWizardState next = state().copyWith({.turnoverLoading = false});
        next.moneyDecimals = decimals;
        emitState(next);
        co_return;
    }
    const ShiftLocalTurnover &turnover = figures->local;
    QList<ShiftUnsentRecord> unsent;
    bool superseded = false;
    bool openingQueued = false;
    try {
        unsent = co_await shifts->unsentRecordsOfShift(turnover.shiftLocalId);
        superseded = co_await shifts->isOpeningSuperseded(turnover.shiftLocalId);
        // The queue is asked about the opening only when it was superseded; in the usual case
        // `openingQueued` stays false without another read.
        if (superseded) openingQueued = co_await shifts->isOpeningQueued(turnover.shiftLocalId);
    } catch (...) {
        LOG_DEBUG("CloseShiftWizard") << "registros sin enviar: " << describeError(std::current_exception());
    }
    if (!self) co_return;
    CloseShiftWizardState next = state().copyWith({.shift = turnover.shift,
                                                   .shiftLocalId = turnover.shiftLocalId,
                                                   .cashExpectation = turnover.cashExpectation,
                                                   .turnoverLoading = false,
                                                   .unsentRecords = unsent,
                                                   .openingSuperseded = superseded,
                                                   .openingQueued = openingQueued});
    // Assigned directly so that an empty answer replaces an older server copy. Through copyWith()
    // the old copy would stay and its figures would keep overriding the newer local ones.
    next.serverShift = figures->server;
    next.moneyDecimals = decimals;
    // The choice to close ahead refers to records that are waiting; once none are left it is
    // withdrawn, so it cannot carry over to records that appear later.
    if (unsent.isEmpty()) next.closeAheadOfUnsent = false;
    emitState(next);
}

// Takes the state by value: the snapshot must stay as it was confirmed while the read is
// suspended. The result is the state to close with, and an empty one tells submit() to stop.
QCoro::Task<std::optional<CloseShiftWizardState>> CloseShiftWizardCubit::figuresStillShown(CloseShiftWizardState shown) {
    QPointer<CloseShiftWizardCubit> self(this);
    auto shifts = m_shiftRepository;
    std::optional<ShiftCloseFigures> figures;
    try {
        figures = co_await shifts->resolveCloseFigures(shown.shift);
    } catch (...) {
        // The local store failed: the figures on screen are the best there are.
        LOG_DEBUG("CloseShiftWizard.submit") << "cifras al confirmar: " << describeError(std::current_exception());
    }
    // Closed here by an earlier attempt (its count or finalisation failed): its figures are stored.
    if (!figures || figures->local.shift.status == ShiftStatus::closed) co_return shown;
    // Built on the snapshot, so the counts, notes and choices are the confirmed ones and only the
    // figures are new. The comparison below therefore sees changes in the figures alone.
    CloseShiftWizardState fresh = shown.copyWith({.shift = figures->local.shift,
                                                  .shiftLocalId = figures->local.shiftLocalId,
                                                  .cashExpectation = figures->local.cashExpectation});
    fresh.serverShift = figures->server;
    if (sameFiguresOnScreen(shown, fresh)) {
        if (self) {
            // The live state may have moved on during the read, so the figures are merged into it
            // instead of emitting the snapshot, which would undo those changes.
            CloseShiftWizardState next = state().copyWith(
                {.shift = fresh.shift, .shiftLocalId = fresh.shiftLocalId, .cashExpectation = fresh.cashExpectation});
            next.serverShift = fresh.serverShift;
            emitState(next);
        }
        // Returned even when the wizard is gone: the cashier had already confirmed, and the close
        // goes on from this copy. Differences below a cent are adopted here, so the recorded
        // values are the latest ones.
        co_return fresh;
    }
    LOG_DEBUG("CloseShiftWizard.submit") << "las cifras cambiaron antes de confirmar: esperado "
                                         << shown.expectedCash() << " → " << fresh.expectedCash();
    if (self) {
        // With 500.00 on screen and 530.00 now expected, the close stops, the new figures are
        // shown and `submitting` drops so that the button works again. Pressing it compares
        // against 530.00 from then on.
        CloseShiftWizardState next = state().copyWith({.shift = fresh.shift,
                                                       .shiftLocalId = fresh.shiftLocalId,
                                                       .cashExpectation = fresh.cashExpectation,
                                                       .submitting = false,
                                                       .submitError = kFiguresMovedMessage});
        next.serverShift = fresh.serverShift;
        emitState(next);
    }
    co_return std::nullopt;
}

QCoro::Task<> CloseShiftWizardCubit::refreshUnsentRecords() {
    QPointer<CloseShiftWizardCubit> self(this);
    auto shifts = m_shiftRepository;
    const QString localId = state().shiftLocalId;
    // With no row for the shift on this device there are no local records to look up.
    if (localId.isEmpty()) co_return;
    // Whether the opening was superseded is taken from the state and not read again; loadFigures()
    // is what renews it.
    const bool superseded = state().openingSuperseded;
    QList<ShiftUnsentRecord> unsent;
    bool openingQueued = false;
    try {
        unsent = co_await shifts->unsentRecordsOfShift(localId);
        if (superseded) openingQueued = co_await shifts->isOpeningQueued(localId);
    } catch (...) {
        LOG_DEBUG("CloseShiftWizard") << "registros sin enviar: " << describeError(std::current_exception());
        // On failure the list already on screen is kept; clearing it would suggest that everything
        // had been sent.
        co_return;
    }
    if (!self) co_return;
    CloseShiftWizardState::Changes changes{.unsentRecords = unsent, .openingQueued = openingQueued};
    if (unsent.isEmpty()) changes.closeAheadOfUnsent = false;
    emitState(state().copyWith(std::move(changes)));
}

void CloseShiftWizardCubit::setCloseAheadOfUnsent(bool ahead) {
    // Closing ahead can be chosen only while something is unsent; otherwise a true is stored as
    // false.
    emitState(state().copyWith({.closeAheadOfUnsent = ahead && !state().unsentRecords.isEmpty()}));
}

QCoro::Task<> CloseShiftWizardCubit::retryUnsent() {
    // A second resend is ignored, and so is one during a submission, which would change the
    // records and figures that the close is working from.
    if (state().retryingUnsent || state().submitting) co_return;
    QPointer<CloseShiftWizardCubit> self(this);
    auto shifts = m_shiftRepository;
    emitState(state().copyWith({.retryingUnsent = true}));
    try {
        co_await shifts->retryUnsentWork();
    } catch (...) {
        // A failed resend is logged, not shown: part of the work may have gone through, and the
        // reload that follows shows what is still waiting.
        LOG_DEBUG("CloseShiftWizard") << "reintento de envío: " << describeError(std::current_exception());
    }
    if (!self) co_return;
    // What went through is now in the server's figures.
    co_await loadFigures();
    if (!self) co_return;
    // Lowered only after the reload, so the resend counts as running until its effect on the
    // figures is visible.
    emitState(state().copyWith({.retryingUnsent = false}));
}

// Accepts counts as they come, unreadable or without a rate included; nextStep() and submit() are
// where these block the way.
void CloseShiftWizardCubit::setCurrencyCounts(CurrencyCounts counts) {
    emitState(state().copyWith({.currencyCounts = std::move(counts)}));
}

void CloseShiftWizardCubit::setNotes(const QString &notes) { emitState(state().copyWith({.notes = notes})); }

// Moves one step forward and stays on the confirmation once there. The product count step is
// visited even when no count is wanted, since that is where it is offered.
void CloseShiftWizardCubit::nextStep() {
    using Step = CloseShiftWizardStep;
    Step next = state().step;
    switch (state().step) {
    case Step::summary: next = Step::cashCount; break;
    case Step::cashCount:
        // A count that cannot be read would close the drawer as if that currency held nothing.
        if (cashcount::hasUnreadable(state().currencyCounts)) return;
        next = Step::physicalCount;
        break;
    case Step::physicalCount: next = Step::confirm; break;
    case Step::confirm: break;
    }
    emitState(state().copyWith({.step = next}));
    // What is still unsent may have changed since the summary: the confirmation names it anew.
    if (next == Step::confirm) refreshUnsentRecords();
}

void CloseShiftWizardCubit::prevStep() {
    using Step = CloseShiftWizardStep;
    Step previous = state().step;
    switch (state().step) {
    case Step::summary: break;
    case Step::cashCount: previous = Step::summary; break;
    case Step::physicalCount: previous = Step::cashCount; break;
    // Going back from the confirmation skips the product count when none is wanted and lands on
    // the cash count.
    case Step::confirm: previous = state().wantsPhysicalCount ? Step::physicalCount : Step::cashCount; break;
    }
    emitState(state().copyWith({.step = previous}));
}

// Turning the count on only records the wish; startPhysicalCount() fetches the lines. Turning it
// off also empties the quantities, so a later count does not begin with old ones.
void CloseShiftWizardCubit::setWantsPhysicalCount(bool wants) {
    if (wants) {
        emitState(state().copyWith({.wantsPhysicalCount = true}));
        return;
    }
    emitState(state().copyWith(
        {.wantsPhysicalCount = false, .conteoCountedByRowKey = QHash<QString, double>{}, .clearConteoStart = true}));
}

void CloseShiftWizardCubit::setConteoQuantity(const QString &rowKey, double quantity) {
    // The state is replaced as a whole, so the table is copied, changed and emitted. A quantity
    // already held for the row is overwritten.
    QHash<QString, double> counted = state().conteoCountedByRowKey;
    counted.insert(rowKey, quantity);
    emitState(state().copyWith({.conteoCountedByRowKey = std::move(counted)}));
}

QCoro::Task<> CloseShiftWizardCubit::startPhysicalCount() {
    if (state().conteoLoading) co_return;
    QPointer<CloseShiftWizardCubit> self(this);
    auto summaries = m_dailySummaryRepository;
    emitState(state().copyWith({.conteoLoading = true, .clearConteoError = true}));
    // A reconciliation id of 42 becomes "42". Without one, the prefix plus the attempt id is used,
    // so starting the count again in this wizard asks for the same draft.
    QString summaryId = state().shift.dailySummaryId ? QString::number(*state().shift.dailySummaryId).trimmed() : QString();
    // Without a reconciliation yet, a local draft id: the count is built from the store's stock.
    if (summaryId.isEmpty()) summaryId = kLocalCountPrefix + state().attemptId;
    const QString locationId = QString::number(state().shift.locationId);
    std::optional<ConteoFisicoStartResult> started;
    std::exception_ptr failure;
    try {
        started = co_await summaries->startConteoFisico(summaryId, locationId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!started) {
        // `started` is empty only when the call threw, so `failure` is set here. Lines and
        // quantities of an earlier successful start are left in place.
        emitState(state().copyWith({.conteoLoading = false, .conteoError = messageOf(failure)}));
        co_return;
    }
    // The counted quantities start at the expected ones.
    QHash<QString, double> counted;
    // A product expected at 12 and left untouched is reported as 12, not as missing. Starting
    // again resets quantities already typed to the expected ones.
    for (const ConteoFisicoLine &line : started->lines) counted.insert(line.rowKey(), line.expectedQuantity);
    emitState(state().copyWith({.conteoLoading = false, .conteoStart = std::move(started),
                                .conteoCountedByRowKey = std::move(counted)}));
}

// Both refusals come before `submitting` is raised, so they leave the button usable. The flag then
// goes up before the first suspension, which keeps a second press from starting a parallel close.
QCoro::Task<> CloseShiftWizardCubit::submit() {
    if (state().submitting) co_return;
    // Such money is left out of the counted total, so closing now would record less cash than is
    // in the drawer.
    if (state().hasCountWithoutRate()) {
        emitState(state().copyWith({.submitError = kCountWithoutRateMessage}));
        co_return;
    }
    if (cashcount::hasUnreadable(state().currencyCounts)) {
        emitState(state().copyWith({.submitError = QStringLiteral("Corrige el efectivo contado: hay un importe que no se entiende.")}));
        co_return;
    }
    QPointer<CloseShiftWizardCubit> self(this);
    auto shifts = m_shiftRepository;
    auto summaries = m_dailySummaryRepository;
    emitState(state().copyWith({.submitting = true, .clearSubmitError = true}));

    // Everything is taken from the state now: the cashier cannot change it while this runs. The
    // figures are read once more, so that what is stored is what the cashier confirmed.
    const std::optional<CloseShiftWizardState> confirmed = co_await figuresStillShown(state());
    // figuresStillShown() has already shown the new figures and lowered `submitting`, so nothing
    // remains to be done.
    if (!confirmed) co_return;
    // From here to the end of the requests only this copy and the local repository pointers are
    // used, so a close in progress is completed even if the wizard is dismissed meanwhile.
    const CloseShiftWizardState taken = *confirmed;
    const QString trimmedNotes = taken.notes.trimmed();
    // Notes made of spaces alone are sent as no notes.
    const std::optional<QString> notes = trimmedNotes.isEmpty() ? std::nullopt : std::optional(trimmedNotes);
    ShiftClosePendingExtras extras;
    extras.physicalCountItems = taken.physicalCountItems();
    extras.finalize = true;
    // Asked of the confirmed copy: the close jumps ahead only if the cashier chose it and records
    // were still listed as unsent.
    extras.aheadOfUnsentWork = taken.closeAheadOfUnsent && !taken.unsentRecords.isEmpty();
    if (!taken.shiftLocalId.isEmpty()) extras.shiftLocalId = taken.shiftLocalId;
    const std::optional<ShiftCashExpectation> &expectation = taken.cashExpectation;
    const QList<DeclaredNonCashLine> declared = taken.declaredNonCashLines();
    const double expected = taken.expectedCash();
    const std::optional<Shift> &server = taken.serverShift;
    // Same order as expectedCash(): server, then local computation, then the shift itself. Picking
    // another source for one of these would record totals that do not add up to the expected cash.
    const double outflows = server ? server->totalOutflows
                                   : expectation ? expectation->totalOutflows : taken.shift.totalOutflows;
    const double returns = server ? server->totalReturns : expectation ? expectation->totalReturns : taken.shift.totalReturns;
    const double sales = server ? server->totalSales : expectation ? expectation->totalSales : taken.shift.totalSales;
    // The wish is tested besides the lines, because a start still running when the count is
    // switched off can store its lines afterwards.
    const bool withCount = taken.wantsPhysicalCount && taken.conteoStart && !taken.conteoStart->lines.isEmpty();

    std::optional<Shift> closed;
    std::optional<DailySummary> summary;
    std::optional<ConteoFisicoResumen> countResult;
    bool pending = false;
    std::exception_ptr failure;
    try {
        // The close request runs in the repository's own scope for the shift's row; this one
        // covers whatever the repository sends outside it.
        auto close = [&](RequestContext) {
            return shifts->close(taken.shift.id, taken.shift.locationId, notes, extras, declared,
                                 taken.totalCountedInBase(), expected, outflows, returns, sales);
        };
        // The suffix gives each of the three requests its own key within the attempt. A repeated
        // submission reuses them, so the server can recognise a request that it has already
        // handled.
        const QString closeScope = taken.attemptId + QStringLiteral("_shift_close");
        closed = co_await IdempotencyInterceptor::runWithScope(closeScope, close);

        // A close the server confirmed carries its reconciliation; anything else waits in the queue.
        if (closed->dailySummaryId && *closed->dailySummaryId >= 1) {
            const QString summaryId = QString::number(*closed->dailySummaryId);
            if (withCount) {
                const RequestContext countContext =
                    RequestContext::scoped(taken.attemptId + QStringLiteral("_summary_count"));
                // The count goes before the finalisation, since it has to be part of the
                // reconciliation that is being closed.
                countResult = co_await summaries->completePhysicalCount(
                    taken.conteoStart->conteoFisicoId, taken.conteoCountedByRowKey, summaryId,
                    taken.conteoStart->lines, countContext);
            }
            // A count still waiting in the queue must reach the server before the reconciliation
            // closes: its replay finalises once the count is in.
            const bool deferred = co_await summaries->deferFinalizeToQueuedCount(summaryId);
            if (deferred) {
                pending = true;
            } else {
                try {
                    const RequestContext finalizeContext =
                        RequestContext::scoped(taken.attemptId + QStringLiteral("_summary_finalize"));
                    summary = co_await summaries->finalize(summaryId, finalizeContext);
                } catch (const ApiException &error) {
                    // Finding it already finalised is the wanted outcome, so the close succeeds,
                    // just without a summary to show. Any other API error is thrown on to the
                    // outer handler.
                    if (!isAlreadyFinalized(error)) throw;
                    summary.reset();
                }
            }
        } else {
            // Without the server's reconciliation, the draft kept on this device for the shift is
            // shown in its place.
            summary = co_await summaries->findLocalShiftCloseDraft(taken.shiftLocalId);
            pending = true;
        }
    } catch (...) {
        // Kept for after the check that the wizard still exists. The failure may come after the
        // shift itself was closed; a new submission then finds it closed locally, skips the
        // comparison of figures and goes through the steps again.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        LOG_DEBUG("CloseShiftWizard.submit") << "cierre fallido: " << describeError(failure);
        emitState(state().copyWith({.submitting = false, .submitError = messageOf(failure)}));
        co_return;
    }
    // With no failure `closed` is certain to hold a shift, so it can be dereferenced here.
    LOG_DEBUG("CloseShiftWizard.submit") << "turno " << closed->id << " cerrado; pendiente de sincronizar: " << pending
                                         << ", en línea: " << (m_connectivity && m_connectivity->isOnline());
    // The results and the end of `submitting` are emitted together, so there is no moment at which
    // the wizard looks idle but not yet closed.
    emitState(state().copyWith({.submitting = false,
                                .closedShift = closed,
                                .dailySummary = summary,
                                .physicalCountResumen = countResult,
                                .closedPendingSync = pending}));
}
