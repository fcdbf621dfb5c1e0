/*
 * Turns events about a day's reconciliations into repository calls and publishes the results
 * through update(), which goes through copyWith. Handlers are coroutines: they raise a busy flag,
 * await the repository, check that the holder still exists and that the answer still belongs to
 * the date, store or reconciliation shown, then lower the flag with the data or an error text. Day
 * reads share m_dayGeneration, so a newer read makes an older one stale; history reads have a
 * counter of their own. Physical count work is tied to the id of the selected reconciliation
 * instead, and its failures go to conteoError.
 */
#include "features/daily_summary/presentation/daily_summary_bloc.h"

#include "core/utils/business_day.h"
#include "core/api/api_exception.h"
#include "core/utils/error_text.h"
#include "core/utils/iso_time.h"
#include "core/utils/log.h"
#include "features/daily_summary/data/daily_summary_repository.h"

#include <algorithm>
#include <QPointer>

#include <stdexcept>

namespace {

// These sentences are put into the state directly, without passing through failureText. Those
// about the physical count go to conteoError, the others to error.
const QString kNoStoreForDay = QStringLiteral("Selecciona una tienda para cargar los brenmos del día.");
const QString kNoStoreForHistoryEntry = QStringLiteral("Selecciona una tienda para abrir este brenmo.");
const QString kNoStoreForHistory = QStringLiteral("Selecciona una tienda para ver el historial de brenmos.");
const QString kNothingSelected = QStringLiteral("No hay un brenmo seleccionado.");
const QString kLocalDraftRecalculate =
    QStringLiteral("Los borradores locales se actualizan al sincronizar con el servidor.");
const QString kLocalDraftFinalize = QStringLiteral("Sincroniza el borrador local antes de finalizar.");
const QString kAlreadyClosed = QStringLiteral("Este brenmo ya está cerrado.");
const QString kCountNeedsSummary =
    QStringLiteral("Carga o genera un brenmo guardado en el servidor antes de iniciar el conteo de productos.");
const QString kNoActiveCount = QStringLiteral("No hay un conteo activo para guardar.");
const QString kLineWithoutProduct = QStringLiteral("Falta productId en una línea del conteo.");
const QString kCountWithoutId = QStringLiteral("El servidor no devolvió el identificador del conteo físico.");
const QString kLinesWithoutProduct =
    QStringLiteral("Algunas líneas no traen productId numérico; no se puede guardar el conteo.");

// Distance from the selected day back to the first day of the range. Both ends are included, so
// the history covers 91 days.
constexpr qint64 kHistoryDays = 90;

// An absent text and a blank one both come out empty, which lets ids be compared without checking
// for a value first.
QString trimmedOrEmpty(const std::optional<QString> &text) { return text.value_or(QString()).trimmed(); }

// Blank text counts as absent: "  " gives nothing and " 12 " gives "12". Store comparisons rely on
// this, as both sides are trimmed the same way.
std::optional<QString> nonBlank(const std::optional<QString> &text) {
    const QString trimmed = trimmedOrEmpty(text);
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// The first reconciliation whose trimmed id is `id`.
std::optional<DailySummary> pickById(const QList<DailySummary> &summaries, const QString &id) {
    // Without this check an empty id would match the first reconciliation that has no id, since
    // that one also trims to empty text.
    if (id.isEmpty()) return std::nullopt;
    for (const DailySummary &summary : summaries)
        if (trimmedOrEmpty(summary.id) == id) return summary;
    return std::nullopt;
}

// The id the server's export takes: a reconciliation that exists only here, or any id that is not
// an integer, is asked for by date and store.
std::optional<QString> exportableId(const std::optional<QString> &id) {
    const QString trimmed = trimmedOrEmpty(id);
    // A local draft is ruled out before the number test, so its id is refused whatever it looks
    // like.
    if (trimmed.isEmpty() || dailySummaryIsLocalDraftId(trimmed)) return std::nullopt;
    bool isInteger = false;
    // Used purely as a test: " 42 " passes and is returned as the text "42", while "4a" or a
    // number beyond 64 bits fails and leaves the export to date and store.
    trimmed.toLongLong(&isInteger, 10);
    if (!isInteger) return std::nullopt;
    return trimmed;
}

}  // namespace

// ---- state ----

bool DailySummaryState::conteoProductosRealizado() const {
    // A valued count in the state is enough. After a fresh day load that one is cleared, and the
    // net impact carried by the reconciliation itself still marks the count as done.
    if (conteoResumen) return true;
    return summary && summary->physicalCountNetValuedImpact.has_value();
}

// An engaged field in the changes replaces the current value and an absent one keeps it. An
// optional state field therefore can't be emptied by passing nothing: that takes its clear flag.
// Clear flags are applied after the assignments, so when both are given the clearing wins.
DailySummaryState DailySummaryState::copyWith(Changes c) const {
    DailySummaryState next = *this;
    if (c.summary) next.summary = std::move(c.summary);
    if (c.daySummaries) next.daySummaries = std::move(*c.daySummaries);
    if (c.history) next.history = std::move(*c.history);
    if (c.isLoading) next.isLoading = *c.isLoading;
    if (c.isHistoryLoading) next.isHistoryLoading = *c.isHistoryLoading;
    if (c.isGenerating) next.isGenerating = *c.isGenerating;
    if (c.isRecalculating) next.isRecalculating = *c.isRecalculating;
    if (c.isFinalizing) next.isFinalizing = *c.isFinalizing;
    if (c.isExporting) next.isExporting = *c.isExporting;
    if (c.isResolvingBlockedCopy) next.isResolvingBlockedCopy = *c.isResolvingBlockedCopy;
    if (c.error) next.error = std::move(c.error);
    if (c.selectedDate) next.selectedDate = *c.selectedDate;
    if (c.exportedFilePath) next.exportedFilePath = std::move(c.exportedFilePath);
    if (c.selectedLocationId) next.selectedLocationId = std::move(c.selectedLocationId);
    if (c.clearSummary) next.summary.reset();
    if (c.clearError) next.error.reset();
    if (c.clearExportPath) next.exportedFilePath.reset();
    // Resets the whole count and returns at once, so count fields given in the same changes are
    // ignored, and so is moneyDecimals. That is why the handlers send moneyDecimals in an update
    // of its own.
    if (c.clearConteo) {
        next.conteoFisicoId.reset();
        next.conteoLines.clear();
        next.conteoResumen.reset();
        next.conteoStarting = false;
        next.conteoSaving = false;
        next.conteoLoadingResumen = false;
        next.conteoError.reset();
        next.conteoExpanded = false;
        return next;
    }
    if (c.conteoFisicoId) next.conteoFisicoId = std::move(c.conteoFisicoId);
    if (c.conteoLines) next.conteoLines = std::move(*c.conteoLines);
    if (c.conteoResumen) next.conteoResumen = std::move(c.conteoResumen);
    if (c.conteoStarting) next.conteoStarting = *c.conteoStarting;
    if (c.conteoSaving) next.conteoSaving = *c.conteoSaving;
    if (c.conteoLoadingResumen) next.conteoLoadingResumen = *c.conteoLoadingResumen;
    if (c.conteoError) next.conteoError = std::move(c.conteoError);
    if (c.conteoExpanded) next.conteoExpanded = *c.conteoExpanded;
    // Kept within 0 to 8 whatever was read: 12 becomes 8 and -1 becomes 0.
    if (c.moneyDecimals) next.moneyDecimals = std::clamp(*c.moneyDecimals, 0, 8);
    // Comes after the assignment above, so a result passed together with this flag is dropped.
    if (c.clearConteoResumen) next.conteoResumen.reset();
    if (c.clearConteoError) next.conteoError.reset();
    return next;
}

// ---- holder ----

DailySummaryBloc::DailySummaryBloc(std::shared_ptr<DailySummaryRepository> dailySummaryRepository)
    : m_dailySummaryRepository(std::move(dailySummaryRepository)) {
    // The event is moved into the handler's by-value parameter, which lives in the coroutine frame
    // and so stays valid across its awaits.
    on<DailySummaryDateSelected>([this](DailySummaryDateSelected e) { return onDateSelected(std::move(e)); });
    // This lambda is itself a coroutine, and its captured `this` lives in the lambda object, not
    // in the coroutine frame. It finishes without awaiting; work that has to wait belongs in a
    // member function, as with the longer handlers. The count is cleared because it belonged to
    // the reconciliation chosen before.
    on<DailySummaryShiftSelected>([this](DailySummaryShiftSelected e) -> QCoro::Task<> {
        update({.summary = std::move(e.summary), .clearConteo = true});
        co_return;
    });
    on<DailySummaryOpenedFromHistory>(
        [this](DailySummaryOpenedFromHistory e) { return onOpenedFromHistory(std::move(e)); });
    // Stores the choice without reading anything. A day or history read still running for the
    // former store is recognised as stale by comparing stores when it answers.
    on<DailySummaryLocationSelected>([this](DailySummaryLocationSelected e) -> QCoro::Task<> {
        update({.selectedLocationId = std::move(e.locationId), .clearError = true});
        co_return;
    });
    on<DailySummaryGenerated>([this](DailySummaryGenerated e) { return onGenerated(std::move(e)); });
    on<DailySummaryHistoryFetched>([this](DailySummaryHistoryFetched) { return onHistoryFetched(); });
    on<DailySummaryExported>([this](DailySummaryExported e) { return onExported(std::move(e)); });
    on<DailySummaryPhysicalCountStarted>([this](DailySummaryPhysicalCountStarted) { return onPhysicalCountStarted(); });
    on<DailySummaryPhysicalCountSaved>(
        [this](DailySummaryPhysicalCountSaved e) { return onPhysicalCountSaved(std::move(e)); });
    on<DailySummaryPhysicalCountSectionExpanded>([this](DailySummaryPhysicalCountSectionExpanded e) -> QCoro::Task<> {
        update({.conteoExpanded = e.expanded});
        co_return;
    });
    on<DailySummaryRecalculateRequested>([this](DailySummaryRecalculateRequested) { return onRecalculateRequested(); });
    on<DailySummaryFinalizeRequested>([this](DailySummaryFinalizeRequested) { return onFinalizeRequested(); });
    on<DailySummaryBlockedCopyResolved>(
        [this](DailySummaryBlockedCopyResolved e) { return onBlockedCopyResolved(std::move(e)); });
}

// The calendar day in the machine's zone, with month and day padded to two digits: 5 March 2024
// gives "2024-03-05". Handlers compare days as this text, so two times within one local day count
// as equal.
QString DailySummaryBloc::formatDate(const QDateTime &date) {
    const QDate day = date.toLocalTime().date();
    return QStringLiteral("%1-%2-%3")
        .arg(day.year())
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}

// The end is the start of the next business day less one millisecond, which stays right when a day
// isn't 24 hours long. For 10 May 2024 the range runs from the start of 10 February to the last
// millisecond of 10 May.
std::pair<QString, QString> DailySummaryBloc::historyRange(const QDateTime &day) {
    // Whole business days, whatever the machine's zone.
    const QDate date = day.toLocalTime().date();
    const QDateTime from = businessday::startOf(date.addDays(-kHistoryDays));
    const QDateTime to = businessday::startOf(date.addDays(1)).addMSecs(-1);
    return {isotime::format(from), isotime::format(to)};
}

std::optional<QString> DailySummaryBloc::storeId() const { return nonBlank(state().selectedLocationId); }

// Empty both when nothing is selected and when the selection has no id, so a non-empty result
// proves that state().summary holds a value.
QString DailySummaryBloc::selectedId() const {
    const auto &summary = state().summary;
    return summary ? trimmedOrEmpty(summary->id) : QString();
}

// The generation detects a newer read; the day and store detect a selection that changed without
// one. With store "3" read as generation 8, choosing store "5" leaves the generation at 8, yet the
// answer is stale because storeId() is now "5".
bool DailySummaryBloc::dayLoadIsCurrent(quint64 generation, const QString &day,
                                        const std::optional<QString> &store) const {
    return generation == m_dayGeneration && day == formatDate(state().selectedDate) && store == storeId();
}

// Rethrows the stored exception to find its type. An ApiException supplies its own message for the
// user; anything else is written to the debug log and the user gets the fixed sentence. The
// pointer must hold an exception, so callers test it first.
QString DailySummaryBloc::failureText(const std::exception_ptr &failure, const char *handler, const QString &fixed) {
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &e) {
        return e.message();
    } catch (...) {
    }
    qCDebug(lcLirvane).noquote().nospace() << "[DailySummaryBloc." << handler << "] " << describeError(failure);
    return fixed;
}

// Throws rather than returning null, so callers can use the result unchecked. The returned shared
// pointer keeps the repository alive for the length of a call, even if this holder is destroyed
// meanwhile.
std::shared_ptr<DailySummaryRepository> DailySummaryBloc::repository() const {
    if (!m_dailySummaryRepository) throw std::logic_error("DailySummaryBloc sin repositorio");
    return m_dailySummaryRepository;
}

// ---- the day ----

QCoro::Task<DailySummaryBloc::DayRead> DailySummaryBloc::readDay(QString day, std::optional<QString> store) {
    DayRead read;
    // Taken before the first await. From here on the coroutine works with its own copies and
    // touches no member, so it can finish after the holder is gone; the callers check that before
    // using the result.
    auto repo = repository();
    try {
        read.summaries = co_await repo->getSummariesForDate(day, store);
        // Sorted here because callers take the last entry as the default selection.
        DailySummary::sortTurnos(read.summaries);
    } catch (...) {
        // The failure is carried in the result instead of thrown, so the decimals are still read
        // when the list fails and the caller can discard a stale answer before reporting an error.
        read.failure = std::current_exception();
    }
    try {
        // Whole figures in a shop without cents.
        if (repo) read.moneyDecimals = co_await repo->moneyDecimals();
    } catch (...) {
        // Failing to read the decimals doesn't fail the day: the value stays absent and the state
        // keeps the decimals it had.
        LOG_DEBUG("DailySummaryBloc.readDay") << "decimales de la moneda base: " << describeError(std::current_exception());
    }
    co_return read;
}

QCoro::Task<> DailySummaryBloc::onDateSelected(DailySummaryDateSelected event) {
    QPointer<DailySummaryBloc> self(this);
    const std::optional<QString> store = storeId();
    const quint64 generation = ++m_dayGeneration;
    // Marks this read as the owner of isLoading. Other operations also advance m_dayGeneration
    // without raising that flag, so the two counters can differ.
    m_loadingGeneration = generation;
    // The former day's list, selection and count are removed before waiting, so they aren't shown
    // under the new date.
    update({.daySummaries = QList<DailySummary>{},
            .isLoading = true,
            .selectedDate = event.date,
            .clearSummary = true,
            .clearError = true,
            .clearConteo = true});
    if (!store) {
        update({.isLoading = false, .error = kNoStoreForDay});
        add(DailySummaryHistoryFetched{});
        co_return;
    }
    const QString day = formatDate(event.date);
    DayRead read = co_await readDay(day, store);
    if (!self) co_return;
    // Applied before the stale check because the decimals depend on the base currency and not on
    // the day read. An unchanged value causes no update.
    if (read.moneyDecimals && *read.moneyDecimals != state().moneyDecimals) update({.moneyDecimals = read.moneyDecimals});
    const std::exception_ptr failure = read.failure;
    QList<DailySummary> summaries = std::move(read.summaries);
    if (!dayLoadIsCurrent(generation, day, store)) {
        // A stale read lowers the flag if it still owns it. Say this read is generation 5: if a
        // generated reconciliation moved the day to 6, the owner is still 5 and the flag is
        // lowered here; if another date was picked, the owner is 6 and that read lowers it.
        if (generation == m_loadingGeneration) update({.isLoading = false});
    } else if (failure) {
        update({.isLoading = false, .error = failureText(failure, "_onDateSelected",
                                                         QStringLiteral("No se pudo cargar el brenmo para la fecha seleccionada."))});
    } else {
        std::optional<DailySummary> latest;
        if (!summaries.isEmpty()) latest = summaries.last();
        // An empty day gives no latest entry, and an absent summary alone would mean "keep", so
        // the flag clears the selection explicitly.
        update({.summary = latest, .daySummaries = summaries, .isLoading = false, .clearSummary = !latest});
    }
    add(DailySummaryHistoryFetched{});
}

QCoro::Task<> DailySummaryBloc::onOpenedFromHistory(DailySummaryOpenedFromHistory event) {
    QPointer<DailySummaryBloc> self(this);
    // The reference points into the event held by this coroutine's frame, so it remains valid
    // after the awaits below.
    const DailySummary &opened = event.summary;
    const QString day = formatDate(opened.date);
    // The store already chosen wins; the entry's own store is used when none is chosen.
    const std::optional<QString> store = storeId() ? storeId() : nonBlank(opened.locationId);
    const quint64 generation = ++m_dayGeneration;
    m_loadingGeneration = generation;
    update({.daySummaries = QList<DailySummary>{},
            .isLoading = true,
            .selectedDate = opened.date,
            .clearSummary = true,
            .clearError = true,
            .clearConteo = true});
    if (!store) {
        update({.isLoading = false, .error = kNoStoreForHistoryEntry});
        co_return;
    }
    DayRead read = co_await readDay(day, store);
    if (!self) co_return;
    if (read.moneyDecimals && *read.moneyDecimals != state().moneyDecimals) update({.moneyDecimals = read.moneyDecimals});
    const std::exception_ptr failure = read.failure;
    QList<DailySummary> summaries = std::move(read.summaries);
    // The store shown becomes the entry's when none was chosen, so the answer belongs to it.
    const std::optional<QString> shownStore = storeId() ? storeId() : store;
    // dayLoadIsCurrent can't be used here, because storeId() may still be empty while the read
    // used the entry's store. With no store chosen and an entry of store "7", the comparison is
    // "7" with "7" and the answer is accepted; if store "9" was chosen meanwhile, it is dropped.
    if (generation != m_dayGeneration || day != formatDate(state().selectedDate) || shownStore != store) {
        if (generation == m_loadingGeneration) update({.isLoading = false});
        co_return;
    }
    if (failure) {
        update({.isLoading = false, .error = failureText(failure, "_onOpenedFromHistory",
                                                         QStringLiteral("No se pudo cargar el brenmo desde el historial."))});
        co_return;
    }
    // The fresh copy from the day's list is preferred to the one in the history entry. When the
    // list no longer has that id, the last of the day is shown instead.
    std::optional<DailySummary> selected = pickById(summaries, trimmedOrEmpty(opened.id));
    if (!selected && !summaries.isEmpty()) selected = summaries.last();
    // The entry's store is adopted once its day has loaded, and just when no store is chosen.
    // After a failed read the store selection stays as it was.
    std::optional<QString> location = state().selectedLocationId;
    if (!storeId() && opened.locationId) location = opened.locationId;
    update({.summary = selected,
            .daySummaries = summaries,
            .isLoading = false,
            .selectedLocationId = location,
            .clearSummary = !selected});
}

QCoro::Task<> DailySummaryBloc::onGenerated(DailySummaryGenerated event) {
    QPointer<DailySummaryBloc> self(this);
    update({.isGenerating = true, .clearError = true});
    const GenerateDailySummaryRequest request = event.request;
    const std::optional<QString> store = nonBlank(request.locationId);
    std::exception_ptr failure;
    DailySummary saved;
    QList<DailySummary> summaries;
    quint64 generation = 0;
    try {
        auto repo = repository();
        saved = co_await repo->generate(request);
        if (!self) co_return;
        // Taken once the reconciliation has been generated, so the answer of a day read begun
        // earlier, which may lack the new one, counts as stale.
        generation = ++m_dayGeneration;
        if (store) summaries = co_await repo->getSummariesForDate(request.date, store);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        update({.isGenerating = false, .error = failureText(failure, "_onGenerated",
                                                            QStringLiteral("No se pudo generar el brenmo. Inténtalo de nuevo."))});
        co_return;
    }
    // A request without a store lists nothing, whatever store is shown.
    const bool current = generation == m_dayGeneration && request.date == formatDate(state().selectedDate) &&
                         (!store || store == storeId());
    if (!current) {
        // The date or store shown is no longer the request's, so the lists stay untouched and just
        // the busy flag is lowered.
        update({.isGenerating = false});
    } else {
        DailySummary::sortTurnos(summaries);
        // The row from the list is preferred. The generated one stands in when its id isn't
        // listed, as happens for a request without a store, whose list stays empty.
        const DailySummary selected = pickById(summaries, trimmedOrEmpty(saved.id)).value_or(saved);
        update({.summary = selected, .daySummaries = summaries, .isGenerating = false, .clearConteo = true});
    }
    add(DailySummaryHistoryFetched{});
}

QCoro::Task<> DailySummaryBloc::onHistoryFetched() {
    QPointer<DailySummaryBloc> self(this);
    const std::optional<QString> store = storeId();
    // Advanced before the store check, so that losing the store also discards a history read still
    // running; otherwise its answer could fill the list emptied below.
    const quint64 generation = ++m_historyGeneration;
    if (!store) {
        LOG_DEBUG("DailySummaryBloc._onHistoryFetched") << "missing locationId";
        update({.history = QList<DailySummary>{}, .isHistoryLoading = false, .error = kNoStoreForHistory});
        co_return;
    }
    // Remembered as text to compare with the date selected when the answer arrives.
    const QString day = formatDate(state().selectedDate);
    const std::pair<QString, QString> range = historyRange(state().selectedDate);
    const QString from = range.first;
    const QString to = range.second;
    LOG_DEBUG("DailySummaryBloc._onHistoryFetched") << "loc=" << *store << " from=" << from << " to=" << to;
    update({.isHistoryLoading = true, .clearError = true});
    std::exception_ptr failure;
    QList<DailySummary> history;
    try {
        auto repo = repository();
        history = co_await repo->getHistory(from, *store, to);
    } catch (...) {
        failure = std::current_exception();
    }
    // An outdated read leaves without touching isHistoryLoading, because the newer read now owns
    // that flag.
    if (!self || generation != m_historyGeneration) co_return;
    // The selection changed but no newer history read has started, so this one has to lower the
    // flag itself while dropping its data.
    if (store != storeId() || day != formatDate(state().selectedDate)) {
        update({.isHistoryLoading = false});
    } else if (failure) {
        update({.isHistoryLoading = false,
                .error = failureText(failure, "_onHistoryFetched", QStringLiteral("No se pudo cargar el historial de brenmos."))});
    } else {
        update({.history = history, .isHistoryLoading = false});
    }
}

// ---- export ----

QCoro::Task<> DailySummaryBloc::onExported(DailySummaryExported event) {
    QPointer<DailySummaryBloc> self(this);
    // The previous path is cleared first, so a failed export doesn't leave the path of an earlier
    // one in the state.
    update({.isExporting = true, .clearError = true, .clearExportPath = true});
    // The event's own id goes before the selected reconciliation's. Either may come out absent,
    // and the repository then gets the date and store alone to identify the export.
    const std::optional<QString> id =
        exportableId(event.summaryId ? event.summaryId : (state().summary ? state().summary->id : std::nullopt));
    std::exception_ptr failure;
    QString path;
    try {
        auto repo = repository();
        // The comparison is exact and every other format text leads to CSV.
        if (event.format == QLatin1String("pdf")) {
            path = co_await repo->exportPdf(event.date, id, event.locationId);
        } else {
            path = co_await repo->exportCsv(event.date, id, event.locationId);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        update({.isExporting = false,
                .error = failureText(failure, "_onExported", QStringLiteral("No se pudo exportar el brenmo."))});
        co_return;
    }
    update({.isExporting = false, .exportedFilePath = path});
}

// ---- the physical count ----

QCoro::Task<> DailySummaryBloc::onPhysicalCountStarted() {
    QPointer<DailySummaryBloc> self(this);
    // Held across the await to recognise the answer's owner. Picking another shift, date or
    // history entry clears the count, including conteoStarting, so an answer for a former id can
    // leave without lowering the flag.
    const QString id = selectedId();
    if (id.isEmpty()) {
        update({.conteoError = kCountNeedsSummary});
        co_return;
    }
    const std::optional<QString> location = state().selectedLocationId;
    update({.conteoStarting = true, .clearConteoError = true});
    std::exception_ptr failure;
    ConteoFisicoStartResult started;
    try {
        auto repo = repository();
        started = co_await repo->startConteoFisico(id, location);
    } catch (...) {
        failure = std::current_exception();
    }
    // Another reconciliation was chosen meanwhile: its count starts from nothing.
    if (!self || selectedId() != id) co_return;
    if (failure) {
        update({.conteoStarting = false,
                .conteoError = failureText(failure, "_onPhysicalCountStarted",
                                           QStringLiteral("No se pudo iniciar el conteo de productos."))});
        co_return;
    }
    // Saving needs this id, so a start without one is treated as a failure and not as an empty
    // count.
    if (started.conteoFisicoId.isEmpty()) {
        update({.conteoStarting = false, .conteoError = kCountWithoutId});
        co_return;
    }
    for (const ConteoFisicoLine &line : started.lines) {
        // One line without an integer product id refuses the whole count. With three lines and a
        // bad second one, neither the new id nor the other two lines enter the state.
        if (!line.productIdAsInt()) {
            update({.conteoStarting = false, .conteoError = kLinesWithoutProduct});
            co_return;
        }
    }
    // Id and lines enter together, as saving reads both from the state. The result of an earlier
    // count is removed so that it isn't taken for the new one's.
    update({.conteoFisicoId = started.conteoFisicoId,
            .conteoLines = started.lines,
            .conteoStarting = false,
            .conteoExpanded = true,
            .clearConteoResumen = true});
}

QCoro::Task<> DailySummaryBloc::onPhysicalCountSaved(DailySummaryPhysicalCountSaved event) {
    QPointer<DailySummaryBloc> self(this);
    const QString id = selectedId();
    // Set by a successful start and emptied whenever the count is cleared, so an empty id means
    // there is nothing to complete.
    const QString conteoFisicoId = trimmedOrEmpty(state().conteoFisicoId);
    if (id.isEmpty() || conteoFisicoId.isEmpty()) {
        update({.conteoError = kNoActiveCount});
        co_return;
    }
    // Both flags go up together because a single repository call completes the count and returns
    // its valued result; every exit below that updates the state lowers both.
    update({.conteoSaving = true, .conteoLoadingResumen = true, .clearConteoError = true});
    // A copy of the list, so the lines checked here are the ones sent even if the state changes
    // during the await.
    const QList<ConteoFisicoLine> lines = state().conteoLines;
    for (const ConteoFisicoLine &line : lines) {
        if (!line.productIdAsInt()) {
            update({.conteoSaving = false, .conteoLoadingResumen = false, .conteoError = kLineWithoutProduct});
            co_return;
        }
    }
    std::exception_ptr failure;
    ConteoFisicoResumen resumen;
    try {
        auto repo = repository();
        resumen = co_await repo->completePhysicalCount(conteoFisicoId, event.countedByRowKey, id, lines);
    } catch (...) {
        failure = std::current_exception();
    }
    // The result of a count of another reconciliation is not this one's.
    if (!self || selectedId() != id) co_return;
    if (failure) {
        update({.conteoSaving = false,
                .conteoLoadingResumen = false,
                .conteoError = failureText(failure, "_onPhysicalCountSaved",
                                           QStringLiteral("No se pudo guardar el conteo o cargar el resumen."))});
        co_return;
    }
    // The count's id and lines remain in the state next to the result.
    update({.conteoResumen = resumen, .conteoSaving = false, .conteoLoadingResumen = false});
}

// ---- recalculation and finalisation ----

QCoro::Task<> DailySummaryBloc::onRecalculateRequested() {
    QPointer<DailySummaryBloc> self(this);
    const QString id = selectedId();
    if (id.isEmpty()) {
        update({.error = kNothingSelected});
        co_return;
    }
    // A local draft isn't sent for recalculation; the request ends here with a message and no busy
    // flag raised.
    if (dailySummaryIsLocalDraftId(id)) {
        update({.error = kLocalDraftRecalculate});
        co_return;
    }
    update({.isRecalculating = true, .clearError = true});
    std::exception_ptr failure;
    DailySummary updated;
    try {
        auto repo = repository();
        updated = co_await repo->recalculate(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        update({.isRecalculating = false,
                .error = failureText(failure, "_onRecalculateRequested", QStringLiteral("No se pudieron recalcular los totales."))});
        co_return;
    }
    // isRecalculating is still raised at this point; the reload lowers it on each path where the
    // holder still exists.
    co_await reloadAfterServerChange(id, std::move(updated), false);
}

QCoro::Task<> DailySummaryBloc::onFinalizeRequested() {
    QPointer<DailySummaryBloc> self(this);
    const QString id = selectedId();
    if (id.isEmpty()) {
        update({.error = kNothingSelected});
        co_return;
    }
    if (dailySummaryIsLocalDraftId(id)) {
        update({.error = kLocalDraftFinalize});
        co_return;
    }
    // Reading the summary directly relies on the id check above: a non-empty id means one is
    // selected, and nothing was awaited in between.
    if (state().summary->isClosed) {
        update({.error = kAlreadyClosed});
        co_return;
    }
    const QString fixed = QStringLiteral("No se pudo finalizar el brenmo.");
    std::exception_ptr failure;
    bool deferred = false;
    try {
        // Closing before a queued count reaches the server would leave that count blocked for good
        // as already closed: the count's replay finalises instead, right after sending it.
        auto repo = repository();
        deferred = co_await repo->deferFinalizeToQueuedCount(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        // isFinalizing isn't raised until the queued count has been asked about, so neither this
        // exit nor the deferred one has a flag to lower.
        update({.error = failureText(failure, "_onFinalizeRequested", fixed)});
        co_return;
    }
    if (deferred) {
        // The deferral reaches the user through the error text, though nothing failed.
        update({.error = kFinalizeDeferredMessage});
        co_return;
    }
    update({.isFinalizing = true, .clearError = true});
    DailySummary updated;
    try {
        auto repo = repository();
        updated = co_await repo->finalize(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        update({.isFinalizing = false, .error = failureText(failure, "_onFinalizeRequested", fixed)});
        co_return;
    }
    co_await reloadAfterServerChange(id, std::move(updated), true);
}

// Second half of recalculating and finalizing: reads the day again together with the valued count.
// The id and the updated reconciliation are taken by value because this coroutine awaits.
// `finalizing` tells which busy flag to lower and which texts a failure uses.
QCoro::Task<> DailySummaryBloc::reloadAfterServerChange(QString id, DailySummary updated, bool finalizing) {
    QPointer<DailySummaryBloc> self(this);
    // The date and store are read now: the day shown may have changed while the server worked.
    const QString day = formatDate(state().selectedDate);
    const std::optional<QString> store = storeId();
    const quint64 generation = ++m_dayGeneration;
    std::exception_ptr failure;
    QList<DailySummary> summaries;
    std::optional<ConteoFisicoResumen> resumen;
    try {
        auto repo = repository();
        summaries = co_await repo->getSummariesForDate(day, store);
        if (!self) co_return;
        resumen = co_await repo->fetchPhysicalCountSummaryOptional(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Changes are gathered in one object so that the busy flag and the new data reach the state in
    // a single update.
    DailySummaryState::Changes done;
    if (finalizing) done.isFinalizing = false;
    else done.isRecalculating = false;
    if (failure) {
        done.error = finalizing
                         ? failureText(failure, "_onFinalizeRequested", QStringLiteral("No se pudo finalizar el brenmo."))
                         : failureText(failure, "_onRecalculateRequested",
                                       QStringLiteral("No se pudieron recalcular los totales."));
        update(std::move(done));
        co_return;
    }
    // Another day or store is shown, or a newer read has begun, so the update carries just the
    // lowered flag.
    if (!dayLoadIsCurrent(generation, day, store)) {
        update(std::move(done));
        co_return;
    }
    DailySummary::sortTurnos(summaries);
    done.summary = pickById(summaries, id).value_or(updated);
    done.daySummaries = std::move(summaries);
    // An engaged empty list empties the lines; leaving the field absent would keep them.
    done.conteoLines = QList<ConteoFisicoLine>{};
    // When the repository returns no valued count, the one already in the state is kept.
    if (resumen) done.conteoResumen = std::move(resumen);
    done.clearConteoError = true;
    update(std::move(done));
}

// ---- a copy the server refused ----

QCoro::Task<> DailySummaryBloc::onBlockedCopyResolved(DailySummaryBlockedCopyResolved event) {
    QPointer<DailySummaryBloc> self(this);
    // Ignores a second request while one is running. The flag is raised right below, before the
    // first await, so two events can't both get past this check.
    if (state().isResolvingBlockedCopy) co_return;
    update({.isResolvingBlockedCopy = true, .clearError = true});
    // Read before the repository works, so a date or store changed in the meantime makes the later
    // reload stale.
    const QString day = formatDate(state().selectedDate);
    const std::optional<QString> store = storeId();
    std::exception_ptr failure;
    try {
        auto repo = repository();
        // With a server id the blocked count is carried onto that reconciliation; without one the
        // local copy is discarded.
        if (event.serverSummaryId) co_await repo->carryBlockedCountOnto(event.localSummaryId, *event.serverSummaryId);
        else co_await repo->discardBlockedCopy(event.localSummaryId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        update({.isResolvingBlockedCopy = false,
                .error = failureText(failure, "_onBlockedCopyResolved",
                                     event.serverSummaryId ? QStringLiteral("No se pudo pasar el conteo.")
                                                           : QStringLiteral("No se pudo descartar la copia."))});
        co_return;
    }
    // Taken after the repository has finished, so a day list requested before the change can't
    // replace the one read next.
    const quint64 generation = ++m_dayGeneration;
    DayRead read = co_await readDay(day, store);
    if (!self) co_return;
    if (read.moneyDecimals && *read.moneyDecimals != state().moneyDecimals) update({.moneyDecimals = read.moneyDecimals});
    if (read.failure || !dayLoadIsCurrent(generation, day, store)) {
        if (read.failure)
            update({.isResolvingBlockedCopy = false,
                    .error = failureText(read.failure, "_onBlockedCopyResolved",
                                         QStringLiteral("No se pudo cargar el brenmo para la fecha seleccionada."))});
        else update({.isResolvingBlockedCopy = false});
        co_return;
    }
    // The reconciliation that now holds the count is the one shown.
    std::optional<DailySummary> selected = pickById(read.summaries, event.serverSummaryId.value_or(QString()).trimmed());
    // After a discard there is no server id, so the search above finds nothing and the last
    // reconciliation of the day is selected. If the day is now empty, the selection is cleared
    // below.
    if (!selected && !read.summaries.isEmpty()) selected = read.summaries.last();
    update({.summary = selected,
            .daySummaries = read.summaries,
            .isResolvingBlockedCopy = false,
            .clearSummary = !selected,
            .clearConteo = true});
}
