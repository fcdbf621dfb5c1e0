#pragma once
#include "features/sales/domain/sale.h"
#include "features/sales/presentation/pos/checkout_money.h"
#include "shared/widgets/bottom_sheet.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QPointer>

#include <optional>

// One labelled value of the confirmation's fact box: the label in capitals in small grey type,
// below it the value in dark type on at most `maxLines` lines, cut with an ellipsis when longer.
class ReceiptMetaCell : public QWidget {
    Q_OBJECT
public:
    ReceiptMetaCell(const QString &label, const QString &value, int maxLines, QWidget *parent = nullptr);

    QString label() const { return m_label; }
    QString value() const { return m_value; }
    int maxLines() const { return m_maxLines; }
    // The value as drawn now.
    QString displayedValue() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();

    QString m_label;
    QString m_value;
    int m_maxLines;
    QLabel *m_valueLabel = nullptr;
};

// "Venta confirmada": shown over the window once a sale is recorded, with its folio, total, change
// and a few facts; prints the receipt on request as often as asked and stays until "Nueva venta"
// (or "Configurar impresora") closes it. A press outside it or Esc does not close it.
class PosSaleConfirmedDialog : public BottomSheetOf<bool> {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 360;

    // `change`: what is handed back, each in the currency it is given in. Base figures are shown on
    // the base currency's grid of `baseDecimals` (whole in a shop without cents).
    PosSaleConfirmedDialog(QWidget *host, QWidget *caller, Sale sale, QList<checkout::GivenChange> change,
                           int baseDecimals = 2);

    // "Nueva venta": closes the dialog.
    void startNewSale();
    // "Configurar impresora": closes, then opens the printer settings over the caller's screen
    // when it is still there.
    void configurePrinter();
    // "Imprimir": a new, independent printing flow.
    void print();

    // The texts of the facts.
    static QString cashierText(const Sale &sale);
    static QString timeText(const Sale &sale);
    static QString itemsText(const Sale &sale);
    static QString storeText(const Sale &sale);

protected:
    void placePanel() override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Tab stays on the dialog's buttons and the message bar's (its "Reintentar").
    bool focusNextPrevChild(bool next) override;

private:
    QPointer<QWidget> m_caller;
    QList<QWidget *> m_buttons;
    Sale m_sale;
};

// Shows the confirmation for `sale` over the window of `context` and completes once it has closed.
// The change box shows only for a change above 0.0001, in the currency it is given in with its
// base equivalent beside it.
QCoro::Task<> showPosSaleConfirmedDialog(QWidget *context, Sale sale, QList<checkout::GivenChange> change,
                                         int baseDecimals = 2);
// The same with a change in the base currency.
QCoro::Task<> showPosSaleConfirmedDialog(QWidget *context, Sale sale, std::optional<double> change = std::nullopt,
                                         int baseDecimals = 2);
