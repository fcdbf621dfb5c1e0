#pragma once
// The products of the point of sale's catalogue step: a model over the shared catalogue, one
// delegate that paints a product as a list row or as a grid tile, and the view that turns presses
// and keys on a product into the page's actions.
#include "features/catalog/domain/product.h"
#include "services/scanner/barcode_scanner_service.h"

#include <QAbstractListModel>
#include <QHash>
#include <QLineEdit>
#include <QListView>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QVector>

#include <functional>
#include <memory>

// The products shown, as positions in the shared catalogue, with each one's units in the cart.
class PosProductListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ProductIdRole = Qt::UserRole + 1,
        PriceTextRole,  // the money form of the price, or "Sin precio"
        CodeTextRole,   // "Código: <sku>", else "Barras: <barcode>", else empty
        SkuRole,        // the sku trimmed, empty when missing
        QuantityRole,   // units of the product in the cart
        HasPriceRole,   // the price is set and above 0
    };

    using QAbstractListModel::QAbstractListModel;

    // Resets the model only when the products shown differ from those shown now. `productsKey`
    // (see poscatalog::Index::productsKey) tells a catalogue listing the same products in the same
    // order: with the same rows, each row then shows the product it showed, read again, and the
    // rows change in place (the current row, the selection and an open quantity field stay, and
    // the view does not lay out every row again). Null: compared by identity only.
    void setProducts(std::shared_ptr<const QList<Product>> catalog, QVector<int> rows,
                     std::shared_ptr<const void> productsKey = {});
    // Units in the cart by product id; only the rows' quantities change.
    void setQuantities(QHash<QString, qint64> quantities);
    // The base currency's grid the prices are written on (0..8; 2 until told): whole in a shop
    // without cents.
    void setMoneyDecimals(int decimals);

    const Product &productAt(int row) const;
    qint64 quantityOf(const QString &productId) const { return m_quantities.value(productId); }
    int rowOf(const QString &productId) const;

    static bool hasPrice(const Product &product);
    static QString codeText(const Product &product);

    int rowCount(const QModelIndex &parent = {}) const override;
    // Without the base class's checks through virtual calls: a view's layout asks for the index of
    // every row.
    QModelIndex index(int row, int column = 0, const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // Rows are editable: their quantity field.
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    std::shared_ptr<const QList<Product>> m_catalog;
    QVector<int> m_rows;
    std::shared_ptr<const void> m_productsKey;
    QHash<QString, qint64> m_quantities;
    int m_moneyDecimals = 2;
};

// The quantity field of a list row while it is being edited. It belongs to its product, not to a
// place in the list: whatever the list shows by the time it commits, its number goes to that
// product. Digits only; the hint "0". Opened by a digit that turns out to begin a scan, it goes
// back to the product's quantity, so leaving it changes nothing.
class PosQtyField : public QLineEdit, public ScanKeyTakeBack {
    Q_OBJECT
public:
    static constexpr qint64 kMaxQuantity = 999999;

    // `onCommit` receives the product and the new quantity, only when it differs from `quantity`.
    PosQtyField(QString productId, qint64 quantity, std::function<void(const QString &, qint64)> onCommit,
                QWidget *parent = nullptr);

    const QString &productId() const { return m_productId; }
    // Reads the text (not a number: 0), limits it to 0..999999, shows the limited value when it
    // differs from what was typed, and reports it when it differs from the product's quantity.
    // Runs once per editing.
    void commit();

    // The limited value of `text`, and whether it differs from the number read.
    static qint64 limitedQuantity(const QString &text, bool *changed = nullptr);

    void takeBackScanKey() override;

private:
    QString m_productId;
    qint64 m_quantity;
    std::function<void(const QString &, qint64)> m_onCommit;
    bool m_committed = false;
};

// Paints a product as a row (list) or a tile (grid), highlighted while the cart holds it.
class PosProductDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 84;
    static constexpr int kRowGap = 4;

    struct Parts {
        QRect box;
        QRect minus;  // empty when the quantity is 0
        QRect quantity;  // the row's field, or the tile's figure
        QRect add;
    };

    explicit PosProductDelegate(QObject *parent = nullptr) : QStyledItemDelegate(parent) {}

    void setGridMode(bool grid) { m_grid = grid; }
    bool gridMode() const { return m_grid; }
    // Rows centred at most 1600 wide (wide windows).
    void setCentred(bool centred) { m_centred = centred; }
    bool centred() const { return m_centred; }
    void setOnCommit(std::function<void(const QString &, qint64)> onCommit) { m_onCommit = std::move(onCommit); }

    Parts partsOf(const QRect &itemRect, qint64 quantity) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // Short texts that come back row after row (prices, quantities, the button's label), laid out
    // once in one font: a row's paint went mostly to laying out and shaping its texts again.
    class Texts {
    public:
        const QStaticText &of(const QString &text, const QFont &font);
        // QFontMetrics::horizontalAdvance of a text of the last `of`.
        int advance(const QString &text) const { return m_texts.value(text).advance; }
        // Where drawText puts the top of such a text in a rectangle `height` high, vertically
        // centred (in the font of the last `of`).
        qreal top(int height) const { return (height - (m_leading + m_lineHeight)) / 2 + m_leading; }

    private:
        QFont m_font;
        qreal m_leading = 0;
        qreal m_lineHeight = 0;
        struct Entry {
            QStaticText laidOut;
            int advance = 0;
        };
        QHash<QString, Entry> m_texts;
    };

    void paintRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void paintTile(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void drawAddButton(QPainter *painter, const QRect &rect, const QString &label, bool enabled, const QFont &font) const;
    // `text` in one line in `rect`, as QPainter::drawText with Qt::AlignVCenter and `horizontal`.
    void drawShortText(QPainter *painter, const QRect &rect, Qt::Alignment horizontal, const QString &text,
                       const QFont &font, Texts &texts) const;

    bool m_grid = false;
    bool m_centred = false;
    std::function<void(const QString &, qint64)> m_onCommit;
    mutable Texts m_prices;
    mutable Texts m_quantities;
    mutable Texts m_labels;
};

// The list of rows or the grid of tiles. Rows and tiles are painted only as they scroll into
// view. Keyboard: Enter or "+" adds one of the current product, "-" takes one off, a digit or F2
// opens the row's quantity field.
class PosProductListView : public QListView {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const Product &)> add;
        std::function<void(const Product &)> takeOne;
        std::function<void(const QString &productId, qint64 quantity)> setQuantity;
    };

    explicit PosProductListView(QWidget *parent = nullptr);

    void setActions(Actions actions);
    void setGridMode(bool grid);
    bool gridMode() const { return m_delegate->gridMode(); }
    void setCentred(bool centred);
    // Space around the rows inside the view (the floating bar's place at the bottom).
    void setMargins(int left, int top, int right, int bottom) { setViewportMargins(left, top, right, bottom); }
    int columnCount() const { return m_columns; }
    PosProductListModel *productModel() const { return m_model; }
    PosProductDelegate *productDelegate() const { return m_delegate; }
    // The open quantity field, or none.
    PosQtyField *openQtyField() const;
    // Opens the quantity field of the row.
    void editQuantity(int row);
    // Presses the row's or tile's add button or minus button, as a tap would.
    void pressAdd(int row);
    void pressTakeOne(int row);

protected:
    // A row's size never depends on its data (the delegate sizes rows by the view alone), so new
    // data only repaints the rows in view. QListView would also lay out every row again, tens of
    // thousands of them, at every cart change and every catalogue read again.
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles = {}) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void layOutGrid();

    PosProductListModel *m_model;
    PosProductDelegate *m_delegate;
    Actions m_actions;
    int m_columns = 1;
};
