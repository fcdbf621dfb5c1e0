#pragma once
// The back-office sale wizard: step 1 chooses the store, an optional customer and notes; step 2
// adds product lines; step 3 shows the summary, takes a general discount and confirms. The sale is
// recorded as a draft without payments; the after-sale dialog follows, then `onSaleCreated`.
// Keyboard: Tab walks each step's controls, Enter or Space presses the focused one, Esc steps
// back (and leaves the wizard from step 1).
#include "features/sales/presentation/sale_create_bloc.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class BrenmoButton;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QStackedLayout;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class SelectionCard;

// Owns the SaleCreateBloc its route created and closes it with the page.
class SaleCreatePage : public QWidget {
    Q_OBJECT
public:
    SaleCreatePage(std::function<void()> onSaleCreated, std::shared_ptr<SaleCreateBloc> bloc, QWidget *parent = nullptr);
    ~SaleCreatePage() override;

    // What the wizard runs after it has recorded a sale and its dialog has closed.
    const std::function<void()> &onSaleCreated() const { return m_onSaleCreated; }
    SaleCreateBloc *bloc() const { return m_bloc.get(); }
    int shownStep() const;

    // Moves the pager to `step` and tells the holder.
    void goToStep(int step);
    // The back action: one step back, nothing while recording, false on step 1 (leave the page).
    bool handleBack();

private:
    void build();
    QWidget *buildStep1();
    QWidget *buildStep2();
    QWidget *buildStep3();
    void render();
    void renderLines(QVBoxLayout *layout, QWidget *parent, bool removable);
    void react(const SaleCreateState &previous);
    void chooseStore();
    void chooseCustomer();
    void addProduct();
    void discountEdited(const QString &text);
    QCoro::Task<> showCreated(Sale sale);

    std::function<void()> m_onSaleCreated;
    std::shared_ptr<SaleCreateBloc> m_bloc;
    SaleCreateState m_shown;
    bool m_completing = false;
    // Set while the discount field holds text that cannot be read.
    std::optional<QString> m_discountTextMessage;

    QStackedLayout *m_frame = nullptr;
    QWidget *m_loadingView = nullptr;
    QWidget *m_errorView = nullptr;
    QLabel *m_errorText = nullptr;
    QWidget *m_wizardView = nullptr;
    QProgressBar *m_progress = nullptr;
    QStackedWidget *m_pager = nullptr;

    SelectionCard *m_storeCard = nullptr;
    SelectionCard *m_customerCard = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    BrenmoButton *m_continue1 = nullptr;

    QWidget *m_emptyLines = nullptr;
    QWidget *m_lines = nullptr;
    QVBoxLayout *m_linesLayout = nullptr;
    QWidget *m_subtotalBlock = nullptr;
    QLabel *m_subtotal2 = nullptr;
    BrenmoButton *m_back2 = nullptr;
    BrenmoButton *m_continue2 = nullptr;

    QLabel *m_summaryLocation = nullptr;
    QWidget *m_summaryCustomerRow = nullptr;
    QLabel *m_summaryCustomer = nullptr;
    QWidget *m_summaryNotesRow = nullptr;
    QLabel *m_summaryNotes = nullptr;
    QLabel *m_productsTitle = nullptr;
    QVBoxLayout *m_summaryLinesLayout = nullptr;
    QWidget *m_summaryLines = nullptr;
    QLineEdit *m_discount = nullptr;
    QLabel *m_discountError = nullptr;
    QLabel *m_subtotal3 = nullptr;
    QWidget *m_discountRow = nullptr;
    QLabel *m_discountValue = nullptr;
    QLabel *m_total = nullptr;
    BrenmoButton *m_back3 = nullptr;
    BrenmoButton *m_confirm = nullptr;
    std::optional<QList<CreateSaleLineRequest>> m_renderedLines;
    int m_renderedDecimals = 2;
};
