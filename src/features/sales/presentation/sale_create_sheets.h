#pragma once
// The two sheets of the sale wizard: the searchable list behind its selection cards, and the
// sheet that adds a product line.
#include "features/catalog/domain/product.h"
#include "features/sales/domain/sale_request.h"
#include "shared/widgets/bottom_sheet.h"

#include <QList>
#include <QPushButton>
#include <QString>

#include <optional>

class QLabel;
class QToolButton;
class QLineEdit;
class QListWidget;
class QWidget;
class BrenmoButton;

// One row of a selection sheet.
struct SelectionRow {
    QString label;
    QString subtitle;  // empty: none
};

// A search field over the rows; a row whose label, in lower case, contains the field's text in
// lower case stays (the text is not trimmed). Answers the index of the row chosen.
// Keyboard: Down moves from the field into the list; Enter chooses the current row.
class SaleCreateSelectionSheet : public BottomSheetOf<int> {
    Q_OBJECT
public:
    SaleCreateSelectionSheet(QWidget *host, QList<SelectionRow> rows);

    QLineEdit *searchField() const { return m_search; }
    QListWidget *list() const { return m_list; }
    // The labels shown now, in order.
    QStringList shownLabels() const;

protected:
    void placePanel() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void filter();
    void chooseCurrent();

    QList<SelectionRow> m_rows;
    QLineEdit *m_search = nullptr;
    QListWidget *m_list = nullptr;
};

// Chooses a product of `products`, then its quantity and unit price, and answers the line.
// Prices are written on the base currency's grid of `moneyDecimals` (whole in a shop without
// cents). Keyboard: Down moves from the search into the list, Enter chooses the product and puts
// the focus in the quantity; Enter in either field is "Agregar".
class SaleCreateAddProductSheet : public BottomSheetOf<CreateSaleLineRequest> {
    Q_OBJECT
public:
    SaleCreateAddProductSheet(QWidget *host, QList<Product> products, int moneyDecimals = 2);

    QLineEdit *searchField() const { return m_search; }
    QListWidget *list() const { return m_list; }
    QLineEdit *quantityField() const { return m_quantity; }
    QLineEdit *priceField() const { return m_price; }
    QString quantityMessage() const;
    QString priceMessage() const;
    std::optional<Product> chosen() const { return m_chosen; }

    void choose(const Product &product);
    void unchoose();
    // "Agregar": validates both fields and answers the line when both are valid.
    void add();

    // The second line of a product row: "Cód: …", "Barras: …" and the price, joined by " • ".
    static QString productDetail(const Product &product, int moneyDecimals = 2);
    // The price the price field starts with: on the grid of `moneyDecimals`, or with the decimals
    // it has beyond them, so a price is never changed by being shown ("250" whole, "387.5").
    static QString priceFieldText(double price, int moneyDecimals);

protected:
    void placePanel() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void filter();
    void refresh();

    QList<Product> m_products;
    int m_moneyDecimals = 2;
    QList<Product> m_shown;
    std::optional<Product> m_chosen;
    QWidget *m_finder = nullptr;
    QLineEdit *m_search = nullptr;
    QListWidget *m_list = nullptr;
    QWidget *m_editor = nullptr;
    QLabel *m_chosenName = nullptr;
    QLineEdit *m_quantity = nullptr;
    QLineEdit *m_price = nullptr;
    QLabel *m_quantityError = nullptr;
    QLabel *m_priceError = nullptr;
    BrenmoButton *m_addButton = nullptr;
};

// A full-width card that opens a selection sheet: the icon and the hint in grey while nothing is
// chosen; the chosen value (and its subtitle, when given) with a teal icon and border otherwise.
// At the right a chevron, or a clear button when a value is chosen and clearing is allowed.
// Enter or Space opens it like a click.
class SelectionCard : public QPushButton {
    Q_OBJECT
public:
    SelectionCard(const QString &hint, const QString &iconName, bool allowClear, QWidget *parent = nullptr);

    // None: nothing chosen.
    void setValue(const std::optional<QString> &label, const QString &subtitle = QString());
    QString shownText() const;
    QString shownSubtitle() const;
    bool hasValue() const { return m_hasValue; }
    QToolButton *clearButton() const { return m_clear; }

signals:
    void cleared();

private:
    void restyle();

    QString m_hint;
    QString m_iconName;
    bool m_allowClear;
    bool m_hasValue = false;
    QLabel *m_icon = nullptr;
    QLabel *m_text = nullptr;
    QLabel *m_subtitle = nullptr;
    QLabel *m_chevron = nullptr;
    QToolButton *m_clear = nullptr;
};
