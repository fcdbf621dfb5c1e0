#pragma once
// The state behind the four-step close of a till shift: a summary of what the shift should hold,
// the cash counted in every currency, an optional product count and the confirmation that closes
// the shift. Online the close is followed by the count and the reconciliation's finalisation on
// the server; otherwise the close waits in the sync queue.
#include "core/async/state_holder.h"
#include "features/daily_summary/domain/conteo_fisico.h"
#include "features/daily_summary/domain/daily_summary.h"
#include "core/database/daos/shift_dao.h"
#include "features/shift/domain/cash_count.h"
#include "features/shift/domain/shift.h"
#include "features/shift/domain/shift_results.h"

#include <QHash>
#include <QJsonArray>
#include <QString>

#include <memory>
#include <optional>

class ConnectivityGateway;
class DailySummaryRepository;
class ShiftRepository;

enum class CloseShiftWizardStep { summary, cashCount, physicalCount, confirm };

struct CloseShiftWizardState {
    Shift shift;
    QString shiftLocalId;  // empty when this device has no row for the shift
    QString attemptId;     // one per wizard: every submission repeats the same idempotency keys
    CloseShiftWizardStep step = CloseShiftWizardStep::summary;
    std::optional<ShiftCashExpectation> cashExpectation;
    CurrencyCounts currencyCounts;
    bool wantsPhysicalCount = false;
    bool conteoLoading = false;
    std::optional<QString> conteoError;
    std::optional<ConteoFisicoStartResult> conteoStart;
    QHash<QString, double> conteoCountedByRowKey;
    bool submitting = false;
    std::optional<QString> submitError;
    std::optional<Shift> closedShift;
    std::optional<DailySummary> dailySummary;
    std::optional<ConteoFisicoResumen> physicalCountResumen;
    bool closedPendingSync = false;
    bool turnoverLoading = true;
    QString notes;
    // The server's live copy of the shift while it is open there: its figures are the ones the
    // close records (every till of the store). None offline: the figures are this device's only.
    std::optional<Shift> serverShift;
    // The shift's records not yet on the server (waiting, failed or blocked), oldest first.
    QList<ShiftUnsentRecord> unsentRecords;
    // The cashier chose to close without waiting for those records.
    bool closeAheadOfUnsent = false;
    bool retryingUnsent = false;
    // The server had another shift open in the store when this one's opening arrived.
    bool openingSuperseded = false;
    // The shift's opening is still in the queue: its records wait behind it, not booked elsewhere.
    bool openingQueued = false;
    // Decimals of the base currency: every base figure of the close is shown on its grid.
    int moneyDecimals = 2;

    // Fields left out keep their value; `attemptId` never changes. A clear flag wins over a value
    // given for the same field.
    struct Changes {
        std::optional<Shift> shift{};
        std::optional<QString> shiftLocalId{};
        std::optional<CloseShiftWizardStep> step{};
        std::optional<ShiftCashExpectation> cashExpectation{};
        std::optional<CurrencyCounts> currencyCounts{};
        std::optional<bool> wantsPhysicalCount{};
        std::optional<bool> conteoLoading{};
        std::optional<QString> conteoError{};
        std::optional<ConteoFisicoStartResult> conteoStart{};
        std::optional<QHash<QString, double>> conteoCountedByRowKey{};
        std::optional<bool> submitting{};
        std::optional<QString> submitError{};
        std::optional<Shift> closedShift{};
        std::optional<DailySummary> dailySummary{};
        std::optional<ConteoFisicoResumen> physicalCountResumen{};
        std::optional<bool> closedPendingSync{};
        std::optional<bool> turnoverLoading{};
        std::optional<QString> notes{};
        std::optional<Shift> serverShift{};
        std::optional<QList<ShiftUnsentRecord>> unsentRecords{};
        std::optional<bool> closeAheadOfUnsent{};
        std::optional<bool> retryingUnsent{};
        std::optional<bool> openingSuperseded{};
        std::optional<bool> openingQueued{};
        bool clearConteoError = false;
        bool clearConteoStart = false;
        bool clearSubmitError = false;
    };
    CloseShiftWizardState copyWith(Changes changes) const;

    // The expected cash: the server's live figure when it was reached, else the local
    // computation's when there is one, else the shift's own.
    double expectedCash() const;
    // The non-cash takings the close declares: the server's (every till) when it reported them
    // for the live shift, else this device's own computation.
    QList<DeclaredNonCashLine> declaredNonCashLines() const;
    bool declaredNonCashFromServer() const { return serverShift && serverShift->nonCashTakings.has_value(); }
    // Money counted in a currency without a usable rate: it cannot be turned into the base
    // currency, so the close is refused until the rate is configured or the amount removed.
    bool hasCountWithoutRate() const;
    // The counted cash in the base currency, rounded to cents (the cash count's own rule).
    double totalCountedInBase() const;
    // Some counted currency has no rate and was left out of the total.
    bool countedTotalIncomplete() const;
    // Counted minus expected; positive means more cash than expected. Not rounded.
    double differenceVsExpected() const;
    // The cash taken in foreign currencies: the server's (every till) when it reported it for the
    // live shift, none when it was reached without reporting it, this device's own offline.
    QList<ForeignCashTaking> foreignCashTakings() const;
    // The difference told apart: the foreign rates' moves since the cash was taken, and the
    // cashier's own part (which says whether cash is over or missing).
    DifferenceSplit differenceSplit() const;
    // The count lines to send with the close: none unless a started count with lines is wanted;
    // lines whose product id is not an integer are left out.
    std::optional<QJsonArray> physicalCountItems() const;

    // `shift` compares by identity and status only, so the totals are compared here as well.
    friend bool operator==(const CloseShiftWizardState &a, const CloseShiftWizardState &b);
};

class CloseShiftWizardCubit : public Cubit<CloseShiftWizardState> {
    Q_OBJECT
public:
    // Starts loading the shift's local turnover at once.
    CloseShiftWizardCubit(std::shared_ptr<ShiftRepository> shiftRepository,
                          std::shared_ptr<DailySummaryRepository> dailySummaryRepository,
                          std::shared_ptr<ConnectivityGateway> connectivity, Shift shift);

    void setCurrencyCounts(CurrencyCounts counts);
    void setNotes(const QString &notes);
    void nextStep();
    void prevStep();
    // Switching the count off drops the started count and its quantities.
    void setWantsPhysicalCount(bool wants);
    void setConteoQuantity(const QString &rowKey, double quantity);
    // Ignored while a start runs.
    QCoro::Task<> startPhysicalCount();
    // Ignored while a submission runs. Refused while money is counted in a currency without rate.
    QCoro::Task<> submit();
    void setCloseAheadOfUnsent(bool ahead);
    // Sends the shift's unsent records again (blocked and failed ones included), then reads them
    // and the figures anew.
    QCoro::Task<> retryUnsent();
    // Reads the shift's unsent records again.
    QCoro::Task<> refreshUnsentRecords();
    // Reads the figures (the server's when reached) and the unsent records again.
    QCoro::Task<> reload() { return loadFigures(); }

    static inline const QString kCountWithoutRateMessage = QStringLiteral(
        "Hay efectivo contado en una moneda sin tasa de cambio configurada y no se puede pasar a la moneda base. "
        "Configura su tasa o deja ese total en 0 para cerrar el turno.");

    static inline const QString kFiguresMovedMessage = QStringLiteral(
        "Las cifras del turno cambiaron mientras confirmabas (por ejemplo, otra caja registró una venta). Revisa el "
        "nuevo esperado en caja y la diferencia, y pulsa «Cerrar turno» de nuevo para confirmarlos.");

    static inline const QString kLocalCountPrefix = QStringLiteral("local:physical-wizard:");

private:
    QCoro::Task<> bootstrap();
    QCoro::Task<> loadFigures();
    // Reads the figures of `shown` again just before closing: the fresh copy of the state when
    // they are still the ones on screen; none when they moved (after showing the new ones with a
    // notice, if the wizard is still there).
    QCoro::Task<std::optional<CloseShiftWizardState>> figuresStillShown(CloseShiftWizardState shown);

    std::shared_ptr<ShiftRepository> m_shiftRepository;
    std::shared_ptr<DailySummaryRepository> m_dailySummaryRepository;
    std::shared_ptr<ConnectivityGateway> m_connectivity;
};
