#pragma once
// The full-screen close of a till shift in four steps (summary, cash count, optional product
// count, confirmation). Opened with the shift to close; it leaves with true once the shift is
// closed, and without a result when the cashier leaves from the summary.
#include "features/shift/presentation/close_shift_wizard_cubit.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class BrenmoButton;
class CatalogRepository;
class ConnectivityGateway;
class DailySummaryRepository;
class MultiCurrencyCashCount;
class PageAppBar;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class ShiftRepository;
class StepIndicator;

class CloseShiftPage : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<ShiftRepository> shifts;
        std::shared_ptr<DailySummaryRepository> summaries;
        std::shared_ptr<ConnectivityGateway> connectivity;
        std::shared_ptr<CatalogRepository> catalog;
        std::chrono::milliseconds currencyTimeout{20000};
    };

    // The services come from the registry.
    explicit CloseShiftPage(std::shared_ptr<const Shift> shift, QWidget *parent = nullptr);
    CloseShiftPage(std::shared_ptr<const Shift> shift, Dependencies dependencies, QWidget *parent = nullptr);
    ~CloseShiftPage() override;

    const Shift *shift() const { return m_shift.get(); }
    CloseShiftWizardCubit *wizard() const { return m_wizard.get(); }

    static QString titleOf(CloseShiftWizardStep step);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void fixTabOrder();
    void focusStepStart();
    // Moves the focus from the step's focused field to its next one; false when there is none.
    bool focusNextFieldOfStep();

private:
    void build();
    void render();
    // The back action of the app bar, Esc and the router: true when the page took it.
    bool stepBack();
    void leave(std::optional<bool> result);

    QWidget *buildSummary();
    QWidget *buildCashCount();
    QWidget *buildPhysicalCount();
    QWidget *buildConfirm();
    void renderPhysicalCountBody();
    QWidget *buildLinesEditor(QWidget *parent);
    // What the cashier must know before the count is confirmed: where the figures come from, an
    // opening that was set aside, and the shift's records not yet on the server.
    void addCloseNotices(QVBoxLayout *layout, QWidget *parent);
    QWidget *buildUnsentRecords(QWidget *parent);
    // What the summary shows besides its figures, to rebuild it when that changes.
    QString summaryNoticesKey() const;

    std::shared_ptr<const Shift> m_shift;
    Dependencies m_deps;
    std::unique_ptr<CloseShiftWizardCubit> m_wizard;

    PageAppBar *m_appBar = nullptr;
    QToolButton *m_backArrow = nullptr;
    StepIndicator *m_indicator = nullptr;
    QScrollArea *m_scroll = nullptr;
    QPointer<QWidget> m_content;
    BrenmoButton *m_prev = nullptr;
    BrenmoButton *m_next = nullptr;
    BrenmoButton *m_submit = nullptr;

    // What the shown step was built from, to rebuild only what changed.
    std::optional<CloseShiftWizardStep> m_shownStep;
    bool m_shownTurnoverLoading = true;
    QString m_shownSummaryNotices;
    QPointer<QCheckBox> m_countSwitch;
    QPointer<QVBoxLayout> m_countBodyLayout;
    QPointer<QWidget> m_countBody;
    int m_countBodyKind = -1;
    bool m_left = false;
};
