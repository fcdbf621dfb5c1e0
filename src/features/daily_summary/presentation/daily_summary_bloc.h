#pragma once
// The state behind the daily reconciliation screen: for one store and one date, that day's
// reconciliations (one per shift window) with one of them selected; saving drafts, recalculating,
// finalising and exporting the selected one; the store's recent history; and the physical product
// count of the selected reconciliation. Storage, server access and the offline fallback are the
// repository's.
#include "core/utils/business_day.h"
#include "core/utils/clock.h"
#include "core/async/state_holder.h"
#include "features/daily_summary/domain/conteo_fisico.h"
#include "features/daily_summary/domain/daily_summary.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

class DailySummaryRepository;

struct DailySummaryState {
    std::optional<DailySummary> summary;  // the selected reconciliation
    QList<DailySummary> daySummaries;     // of the selected store and date, in window order
    QList<DailySummary> history;          // the store's last 90 days up to the selected date
    bool isLoading = false;
    bool isHistoryLoading = false;
    bool isGenerating = false;
    bool isRecalculating = false;
    bool isFinalizing = false;
    bool isExporting = false;
    bool isResolvingBlockedCopy = false;  // a refused copy's count being carried over or discarded
    std::optional<QString> error;  // the screen-level message of the last failed or refused operation
    // The business day shown, as a date (midnight on the machine's clock): today's at first.
    QDateTime selectedDate = businessday::todayAsDate(SystemClock());
    std::optional<QString> exportedFilePath;
    std::optional<QString> selectedLocationId;
    // The physical count of the selected reconciliation.
    std::optional<QString> conteoFisicoId;
    QList<ConteoFisicoLine> conteoLines;
    std::optional<ConteoFisicoResumen> conteoResumen;
    bool conteoStarting = false;
    bool conteoSaving = false;
    bool conteoLoadingResumen = false;
    std::optional<QString> conteoError;
    bool conteoExpanded = false;
    int moneyDecimals = 2;  // the base currency's grid, which every figure is shown on

    bool operator==(const DailySummaryState &) const = default;

    // The product count is done: a valued result is held, or the selected reconciliation already
    // carries the server's count net.
    bool conteoProductosRealizado() const;

    // A field left out keeps its value; only a clear flag empties one, and it wins over a value
    // given for the same field. `clearConteo` returns the eight count fields to their defaults and
    // ignores count values given with it.
    struct Changes {
        std::optional<DailySummary> summary{};
        std::optional<QList<DailySummary>> daySummaries{};
        std::optional<QList<DailySummary>> history{};
        std::optional<bool> isLoading{};
        std::optional<bool> isHistoryLoading{};
        std::optional<bool> isGenerating{};
        std::optional<bool> isRecalculating{};
        std::optional<bool> isFinalizing{};
        std::optional<bool> isExporting{};
        std::optional<bool> isResolvingBlockedCopy{};
        std::optional<QString> error{};
        std::optional<QDateTime> selectedDate{};
        std::optional<QString> exportedFilePath{};
        std::optional<QString> selectedLocationId{};
        std::optional<QString> conteoFisicoId{};
        std::optional<QList<ConteoFisicoLine>> conteoLines{};
        std::optional<ConteoFisicoResumen> conteoResumen{};
        std::optional<bool> conteoStarting{};
        std::optional<bool> conteoSaving{};
        std::optional<bool> conteoLoadingResumen{};
        std::optional<QString> conteoError{};
        std::optional<bool> conteoExpanded{};
        std::optional<int> moneyDecimals{};
        bool clearSummary = false;
        bool clearError = false;
        bool clearExportPath = false;
        bool clearConteoResumen = false;
        bool clearConteoError = false;
        bool clearConteo = false;
    };
    DailySummaryState copyWith(Changes changes) const;
};

// Sent by the screen at start, after a date is picked and after a store change.
struct DailySummaryDateSelected {
    QDateTime date;
    bool operator==(const DailySummaryDateSelected &) const = default;
};
// A tap on one of the day's windows.
struct DailySummaryShiftSelected {
    DailySummary summary;
    bool operator==(const DailySummaryShiftSelected &) const = default;
};
// A tap on a history entry.
struct DailySummaryOpenedFromHistory {
    DailySummary summary;
    bool operator==(const DailySummaryOpenedFromHistory &) const = default;
};
// The screen at start and on a store change; it follows it with DailySummaryDateSelected.
struct DailySummaryLocationSelected {
    QString locationId;
    bool operator==(const DailySummaryLocationSelected &) const = default;
};
// "Guardar borrador".
struct DailySummaryGenerated {
    GenerateDailySummaryRequest request;
    bool operator==(const DailySummaryGenerated &) const = default;
};
struct DailySummaryHistoryFetched {
    bool operator==(const DailySummaryHistoryFetched &) const = default;
};
struct DailySummaryExported {
    QString date;    // YYYY-MM-DD
    QString format;  // "pdf" or "csv"
    QString locationId;
    std::optional<QString> summaryId;
    bool operator==(const DailySummaryExported &) const = default;
};
struct DailySummaryPhysicalCountStarted {
    bool operator==(const DailySummaryPhysicalCountStarted &) const = default;
};
struct DailySummaryPhysicalCountSaved {
    QHash<QString, double> countedByRowKey;  // ConteoFisicoLine::rowKey → counted quantity
    bool operator==(const DailySummaryPhysicalCountSaved &) const = default;
};
struct DailySummaryPhysicalCountSectionExpanded {
    bool expanded = false;
    bool operator==(const DailySummaryPhysicalCountSectionExpanded &) const = default;
};
// "Recalcular totales".
struct DailySummaryRecalculateRequested {
    bool operator==(const DailySummaryRecalculateRequested &) const = default;
};
// The confirmation of "Finalizar brenmo".
struct DailySummaryFinalizeRequested {
    bool operator==(const DailySummaryFinalizeRequested &) const = default;
};

// The confirmed choice on a copy of the day the server refused: its count carried onto the server's
// reconciliation `serverSummaryId`, or (no target) the copy and its count discarded.
struct DailySummaryBlockedCopyResolved {
    QString localSummaryId;
    std::optional<QString> serverSummaryId;
    bool operator==(const DailySummaryBlockedCopyResolved &) const = default;
};

using DailySummaryEvent =
    std::variant<DailySummaryDateSelected, DailySummaryShiftSelected, DailySummaryOpenedFromHistory,
                 DailySummaryLocationSelected, DailySummaryGenerated, DailySummaryHistoryFetched, DailySummaryExported,
                 DailySummaryPhysicalCountStarted, DailySummaryPhysicalCountSaved,
                 DailySummaryPhysicalCountSectionExpanded, DailySummaryRecalculateRequested,
                 DailySummaryFinalizeRequested, DailySummaryBlockedCopyResolved>;

// Handlers run as soon as their event arrives and interleave at their waits; each emission copies
// the state current at that moment. Loads of the day list and of the history are numbered: the
// answer of a load that a newer one superseded, or that no longer matches the date and store shown,
// is dropped, so the day list and the selection always belong to the date and store on screen.
class DailySummaryBloc : public Bloc<DailySummaryState, DailySummaryEvent> {
    Q_OBJECT
public:
    static inline const QString kFinalizeDeferredMessage =
        QStringLiteral("El conteo físico aún no llegó al servidor; el brenmo se finalizará al sincronizar.");

    explicit DailySummaryBloc(std::shared_ptr<DailySummaryRepository> dailySummaryRepository);

    // The business day as the repository takes it: the local calendar date as year-month-day.
    static QString formatDate(const QDateTime &date);
    // The history window of a day: from local midnight minus 90 × 24 hours to 23:59:59.999 local
    // time, both as UTC texts with milliseconds ("2026-09-14T05:00:00.000Z").
    static std::pair<QString, QString> historyRange(const QDateTime &day);

private:
    struct DayRead {
        QList<DailySummary> summaries;  // in window order
        std::exception_ptr failure;
        std::optional<int> moneyDecimals;  // none when the currencies could not be read
    };
    // The day list of a store, or the failure that came instead.
    QCoro::Task<DayRead> readDay(QString day, std::optional<QString> store);
    QCoro::Task<> onDateSelected(DailySummaryDateSelected event);
    QCoro::Task<> onOpenedFromHistory(DailySummaryOpenedFromHistory event);
    QCoro::Task<> onGenerated(DailySummaryGenerated event);
    QCoro::Task<> onHistoryFetched();
    QCoro::Task<> onExported(DailySummaryExported event);
    QCoro::Task<> onPhysicalCountStarted();
    QCoro::Task<> onPhysicalCountSaved(DailySummaryPhysicalCountSaved event);
    QCoro::Task<> onRecalculateRequested();
    QCoro::Task<> onFinalizeRequested();
    QCoro::Task<> onBlockedCopyResolved(DailySummaryBlockedCopyResolved event);
    // After a recalculation or a finalisation: the day read again and the count result refreshed;
    // drops the busy flag of the operation.
    QCoro::Task<> reloadAfterServerChange(QString id, DailySummary updated, bool finalizing);

    void update(DailySummaryState::Changes changes) { emitState(state().copyWith(std::move(changes))); }
    // The trimmed store id; none when blank.
    std::optional<QString> storeId() const;
    QString selectedId() const;
    // A day-list answer is kept only while no newer load started and the screen still shows the
    // date and store it was read for.
    bool dayLoadIsCurrent(quint64 generation, const QString &day, const std::optional<QString> &store) const;
    // The message of a failure: an ApiException's own, otherwise the handler's fixed text (logged).
    static QString failureText(const std::exception_ptr &failure, const char *handler, const QString &fixed);
    std::shared_ptr<DailySummaryRepository> repository() const;

    std::shared_ptr<DailySummaryRepository> m_dailySummaryRepository;
    quint64 m_dayGeneration = 0;
    // The newest load that raised `isLoading` (a date change or a history opening).
    quint64 m_loadingGeneration = 0;
    quint64 m_historyGeneration = 0;
};
