#pragma once
// The stock list: the local stock rows of the store selected in the frame (every store when none
// is), as cards, with search, sort, multi-selection, export to CSV or Excel and paging by scroll.
// Keyboard: type in the search field, Tab to the list, Enter opens the current row, Space (or a
// right click, the desktop's long press) toggles its selection, F5 reloads, Ctrl+A selects all.
#include "features/inventory/domain/inventory_item.h"
#include "features/inventory/presentation/inventory_bloc.h"
#include "shared/grid/grid_column.h"
#include "shared/widgets/card_delegate.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BrenmoEmptyState;
class CurrentLocationCubit;
class GridExportService;
class ListPageFrame;
class ProductDao;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

// The columns of the sort sheet, the sort chip and both exports (the screen itself shows cards).
const std::vector<GridColumn<InventoryItem>> &inventoryColumns();
// "Stock Actual" in an export: the stock with two decimals, then the open-bag breakdown when the
// row carries it: "5.00 | sacos_agreg(2.0) | fraccion_hijo(0.75)".
QString inventoryStockExportText(const InventoryItem &item);
// The ids of the rows that show their group's open-bag breakdown, for the rows in this order.
QSet<QString> inventoryFirstBreakdownRowIds(const QList<InventoryItem> &rows);

// What one stock card shows.
struct InventoryCard {
    QString title;        // the product, or "Producto"
    QString store;        // empty when none
    QString unit;         // empty when none
    bool aggregatedNote = false;  // "Desglose agregado en otra fila del mismo producto/ubicación"
    QString mainQuantity;
    bool low = false;     // in red, with "Bajo stock"
    QString rowLine;      // "Fila: 3", or empty
    QString openBagLine;  // "~0.50 · Harina suelta", or empty
    QString minimumLine;  // "Mín 5"

    // `firstBreakdownRow`: the row shows its group's breakdown; `childName`: the open-bag child
    // product's name when known.
    static InventoryCard of(const InventoryItem &row, bool firstBreakdownRow, const std::optional<QString> &childName);
};

// The cards: one per shown row, with the selection marks and the child product names looked up
// in the local catalogue.
class InventoryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ItemIdRole = Qt::UserRole,
        TitleRole,
        StoreRole,
        UnitRole,
        NoteRole,
        MainQuantityRole,
        LowRole,
        RowLineRole,
        OpenBagLineRole,
        MinimumLineRole,
        SelectedRole,
        SelectionModeRole,
    };

    explicit InventoryListModel(std::shared_ptr<ProductDao> products, QObject *parent = nullptr);

    // The shown rows; names looked up before are kept unless `forgetNames`.
    void setRows(QList<InventoryItem> rows, bool forgetNames);
    void setSelection(const GridSelection &selection);
    const InventoryItem &itemAt(int row) const { return m_rows.at(row); }
    const QList<InventoryItem> &rows() const { return m_rows; }
    InventoryCard cardAt(int row) const;
    // Child product names still being looked up.
    int pendingLookups() const { return int(m_pending.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    std::optional<QString> childNameOf(const InventoryItem &item) const;
    void lookUpChildNames();
    QCoro::Task<> lookUp(QString productId);

    std::shared_ptr<ProductDao> m_products;
    QList<InventoryItem> m_rows;
    QSet<QString> m_firstBreakdown;
    GridSelection m_selection;
    QHash<QString, std::optional<QString>> m_names;  // child product id → its name (none: unknown)
    QSet<QString> m_pending;
    quint64 m_generation = 0;
};

// Paints a stock card: check box in selection mode, product, store, unit and the breakdown note on
// the left; the quantity, the row and open-bag lines, the minimum and the low-stock badge on the
// right.
class InventoryCardDelegate : public CardDelegate {
    Q_OBJECT
public:
    static constexpr int kCardHeight = 124;
    static constexpr int kGap = 8;
    explicit InventoryCardDelegate(QObject *parent = nullptr) : CardDelegate(kCardHeight, kGap, parent) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// Reads the process-wide InventoryBloc its route provides and never closes it.
class InventoryListPage : public QWidget {
    Q_OBJECT
public:
    // What the page takes from the app; anything not given comes from the root view (the selected
    // store) or the service locator.
    struct Deps {
        CurrentLocationCubit *locations = nullptr;
        std::shared_ptr<GridExportService> exporter;
        std::shared_ptr<ProductDao> products;
    };

    InventoryListPage(std::function<void(QString itemId)> openItem, std::shared_ptr<InventoryBloc> bloc,
                      QWidget *parent = nullptr);
    InventoryListPage(std::function<void(QString itemId)> openItem, std::shared_ptr<InventoryBloc> bloc, Deps deps,
                      QWidget *parent = nullptr);
    ~InventoryListPage() override;

    const std::function<void(QString)> &openItem() const { return m_openItem; }
    InventoryBloc *bloc() const { return m_bloc.get(); }
    InventoryListModel *model() const { return m_model; }
    // The header menu ("Seleccionar todo", "Cargar todas las páginas", the two exports).
    QMenu *actionsMenu() const { return m_menu; }

    // A card's tap: toggles it while a selection exists, otherwise opens the row.
    void activateRow(int row);
    // A card's long press: always toggles its selection.
    void toggleRow(int row);
    // The pull to refresh: reloads the first page; the indicator stays for half a second.
    void refresh();
    QCoro::Task<> openSort();
    QCoro::Task<> exportAll(bool xlsx);
    QCoro::Task<> exportSelected(bool xlsx);

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void build();
    void bindLocations(CurrentLocationCubit *locations);
    std::optional<QString> selectedStoreId() const;
    void onStateChanged();
    void render();
    void clearSearch();
    void clearFilters();
    QCoro::Task<> runExport(QList<InventoryItem> rows, bool xlsx, QString fileName);

    std::function<void(QString)> m_openItem;
    std::shared_ptr<InventoryBloc> m_bloc;
    Deps m_deps;
    QPointer<CurrentLocationCubit> m_locations;
    bool m_setUp = false;
    InventoryState m_seen;  // the state the screen last reacted to
    // The rows shown, worked out again only when the rows, the search or the sort change.
    QList<InventoryItem> m_shown;
    QList<InventoryItem> m_shownFrom;
    QString m_shownSearch;
    std::optional<SortConfig> m_shownSort;

    QLineEdit *m_search = nullptr;
    QMenu *m_menu = nullptr;
    QWidget *m_filtersBar = nullptr;
    QPushButton *m_searchChip = nullptr;
    QPushButton *m_sortChip = nullptr;
    ListPageFrame *m_frame = nullptr;
    BrenmoEmptyState *m_noResultsView = nullptr;
    QLabel *m_noResultsText = nullptr;
    QPushButton *m_clearFiltersButton = nullptr;
    QWidget *m_sortRow = nullptr;
    QLabel *m_sortArrow = nullptr;
    QLabel *m_sortIndicator = nullptr;
    InventoryListModel *m_model = nullptr;
};
