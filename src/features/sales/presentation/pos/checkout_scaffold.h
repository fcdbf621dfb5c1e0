#pragma once
#include "features/sales/presentation/pos/denomination_expansion.h"
#include "features/sales/presentation/quick_sale_state.h"

#include <QList>
#include <QStringList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class BrenmoButton;
class CatalogRepository;
class PageAppBar;
class PaymentRow;
class QuickSaleBloc;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The second step of the point of sale: the amount to collect, the ticket, the customer, the
// payment (one method, or a split over several lines in several currencies, with note counters
// for cash), the discount and the confirmation. It keeps nothing of its own: every new state of
// the holder redraws it, and every action is an event to the holder or the page's callback.
// From 1200 px of window width it lays out in two columns.
class CheckoutScaffold : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTwoColumnMinWidth = 1200;

    // `onPickCustomer` opens the page's customer picker. Notes come from `catalog`, or from the
    // registered catalogue when none is given.
    CheckoutScaffold(QuickSaleBloc *bloc, std::function<void()> onPickCustomer,
                     std::shared_ptr<CatalogRepository> catalog = nullptr, QWidget *parent = nullptr);

    // Embedded in the page's desktop frame: no title bar of its own.
    void setEmbedded(bool embedded);
    bool isEmbedded() const { return m_embedded; }
    // False when the page around it shows the title bar (in the shell's place).
    void setOwnAppBar(bool own);
    bool isTwoColumn() const { return m_twoColumn; }
    // The discount field; its text stays while the screen is redrawn (the page clears it after a sale).
    QLineEdit *discountField() const { return m_discountField; }
    QList<PaymentRow *> paymentRows() const { return m_rows; }

    // ---- Texts and choices of the screen, from the state alone

    struct AmountToCollect {
        QString amount;
        QString note;  // empty: none
    };
    static AmountToCollect amountToCollect(const QuickSaleState &state);
    // "USD (US$) · tasa 120.0"; the base currency reads "CUP (base / contable)".
    static QString currencyPayLabel(const CurrencyInfo &currency);
    static std::optional<qint64> singleMethodId(const QuickSaleState &state);
    static std::optional<QString> singleCurrencyFieldValue(const QuickSaleState &state);
    // "Pagado: 8.34 USD · Contable: 1.000,00 $ (tasa 120.0)", empty without a foreign amount.
    static QString singleForeignPaySummary(const QuickSaleState &state);
    // Line 0's method is named with "efectivo" (the name alone counts here).
    static bool lineIsCash(const QuickSaleState &state);
    static bool showBaseCashCounter(const QuickSaleState &state);
    // What "Resto" sends for line 0: the amount whose base part is the sale total.
    static double restAmount(const QuickSaleState &state);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildTotalCard(QVBoxLayout *into);
    void buildPaymentSection();
    void buildSinglePanel();
    void buildSplitPanel();
    void buildDiscountSection();
    void render();
    void renderLayout();
    void renderTotalCard(const QuickSaleState &state);
    void renderTicket(const QuickSaleState &state);
    void renderSinglePanel(const QuickSaleState &state);
    void renderSplitPanel(const QuickSaleState &state);
    void renderButtons(const QuickSaleState &state);
    void fixTabOrder();
    void moveOnAfterNotes();
    void focusFirstControl();

    void goBack();
    void confirm();
    void chooseSingleCurrency(int index);
    void sendDenominations(QuickSalePayDenominationsChanged event);

    QuickSaleBloc *m_bloc;
    std::function<void()> m_onPickCustomer;
    std::shared_ptr<CatalogRepository> m_catalog;
    bool m_embedded = false;
    bool m_ownAppBar = true;
    bool m_twoColumn = false;
    bool m_stale = false;

    PageAppBar *m_appBar = nullptr;
    QPushButton *m_appBarBack = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;

    QWidget *m_leftColumn = nullptr;
    QVBoxLayout *m_summaryLines = nullptr;
    QStringList m_summaryShown;
    QFrame *m_totalCard = nullptr;
    QLabel *m_totalAmount = nullptr;
    QLabel *m_totalNote = nullptr;
    QLabel *m_paidValue = nullptr;
    QLabel *m_changeCaption = nullptr;
    QLabel *m_changeValue = nullptr;

    QPushButton *m_customerRow = nullptr;
    QLabel *m_customerIcon = nullptr;
    QLabel *m_customerText = nullptr;

    QLabel *m_ticketHeading = nullptr;
    QWidget *m_ticketList = nullptr;
    QVBoxLayout *m_ticketRows = nullptr;

    QFrame *m_paymentCard = nullptr;
    QLabel *m_noMethods = nullptr;
    QWidget *m_singlePanel = nullptr;
    QWidget *m_tiles = nullptr;
    QList<QPair<qint64, QString>> m_tileMethods;
    QLabel *m_singleAmount = nullptr;
    QLabel *m_singleSurcharge = nullptr;
    QWidget *m_singleCurrencyBox = nullptr;
    QComboBox *m_singleCurrency = nullptr;
    QLabel *m_foreignSummary = nullptr;
    QVBoxLayout *m_foreignCounterSlot = nullptr;
    QPointer<DenominationExpansion> m_foreignCounter;
    QVBoxLayout *m_baseCounterSlot = nullptr;
    QPointer<DenominationExpansion> m_baseCounter;

    QWidget *m_splitPanel = nullptr;
    QVBoxLayout *m_rowsColumn = nullptr;
    QList<PaymentRow *> m_rows;
    QLabel *m_paymentSum = nullptr;
    QLabel *m_paymentGap = nullptr;

    QPushButton *m_discountHeader = nullptr;
    QWidget *m_discountBody = nullptr;
    QLineEdit *m_discountField = nullptr;

    BrenmoButton *m_backButton = nullptr;
    BrenmoButton *m_confirmButton = nullptr;
};
