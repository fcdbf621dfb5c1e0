#pragma once
#include "features/sales/presentation/quick_sale_state.h"

#include <QAbstractListModel>
#include <QFont>
#include <QHash>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>

class QLabel;
class QListView;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;
class QuickSaleCustomerPickCard;

// The cart lines of the ticket, display only: name, "quantity x unit price" and the line total.
class TicketLinesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { DetailRole = Qt::UserRole + 1, SubtotalRole };

    using QAbstractListModel::QAbstractListModel;
    // Nothing happens when the lines show what they show now (the page hands over every state,
    // most of which leave the cart as it was); else the model is reset. The texts of a line are
    // worked out once, when it changes: the view asks for them for every line at each layout.
    // Figures on the base grid of `decimals`.
    void setLines(const QList<CreateSaleLineRequest> &lines, int decimals = 2);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // "3 x 1,50 $"; a line without unit price shows the money form of 0.
    static QString detailOf(const CreateSaleLineRequest &line, int decimals = 2);

private:
    struct Shown {
        CreateSaleLineRequest line;
        QString detail;
        QString subtotal;
    };
    QList<Shown> m_lines;
    int m_decimals = 2;
};

// A line's height depends on whether its name fits beside its total. The widths of the names and
// totals are kept (per font) as they are measured: a new cart line lays out every line again.
class TicketLineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // Widths of texts in one font; measured in another font (the application's changed), they
    // are measured again.
    struct Widths {
        QFont font;
        QHash<QString, int> byText;
        int of(const QString &text, const QFont &in);
    };
    mutable Widths m_nameWidths;
    mutable Widths m_totalWidths;
};

// The cart column beside the catalogue on wide windows: "Ticket" with the number of units, the
// customer card, the cart lines (or the empty view), subtotal, discount, total and the "Cobrar"
// button. It holds no state of its own: the page hands it every new state, and every action goes
// through the page's callbacks.
class DesktopTicketPanel : public QWidget {
    Q_OBJECT
public:
    DesktopTicketPanel(std::function<void()> onPickCustomer, std::function<void()> onCheckout,
                       QWidget *parent = nullptr);

    void setState(const QuickSaleState &state);

    // Units in the cart: the sum of the lines' quantities.
    static qint64 unitCount(const QList<CreateSaleLineRequest> &lines);

    QuickSaleCustomerPickCard *customerCard() const { return m_customerCard; }
    QPushButton *checkoutButton() const { return m_checkout; }
    QListView *linesView() const { return m_lines; }

private:
    QLabel *footerRow(QWidget *parent, QVBoxLayout *layout, const QString &label, const char *valueName,
                      bool emphasised);

    QLabel *m_unitsPill = nullptr;
    QuickSaleCustomerPickCard *m_customerCard = nullptr;
    QStackedLayout *m_cartStack = nullptr;
    QWidget *m_emptyView = nullptr;
    QListView *m_lines = nullptr;
    TicketLinesModel *m_model = nullptr;
    QLabel *m_subtotal = nullptr;
    QLabel *m_discount = nullptr;
    QLabel *m_total = nullptr;
    QPushButton *m_checkout = nullptr;
    QLabel *m_checkoutAmount = nullptr;
};
