#pragma once
// The sales history: the local store's sales as cards, with search, status chips, a filter sheet
// for status and dates, sorting, multi-selection and export to CSV or XLSX. Keyboard: type in the
// search field, Tab to the list, Enter opens the current sale, Space (or a right click, the
// desktop's long press) toggles its selection, F5 reloads, Ctrl+A selects all.
#include "features/sales/domain/sale.h"
#include "features/sales/presentation/sales_list_bloc.h"
#include "shared/grid/grid_column.h"
#include "shared/widgets/card_delegate.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class AuthBloc;
class GridExportService;
class ListPageFrame;
class PostSyncUiRefresh;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QToolButton;
class SalesRepository;

// The columns the sort sheet and the exports use (the screen itself shows cards).
const std::vector<GridColumn<Sale>> &saleColumns();

// The cards of the list: one row per shown sale, with the selection marks.
class SaleListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        SaleIdRole = Qt::UserRole,
        FolioRole,
        ContactRole,
        LocationRole,
        DateTextRole,
        TotalTextRole,
        StatusRole,
        StatusTextRole,
        PendingRole,
        SelectedRole,
        SelectionModeRole,
    };
    using QAbstractListModel::QAbstractListModel;

    void setSales(QList<Sale> sales);
    // The base currency's grid the totals are shown on.
    void setMoneyDecimals(int decimals);
    void setSelection(const GridSelection &selection);
    const Sale &saleAt(int row) const { return m_sales.at(row); }
    const QList<Sale> &sales() const { return m_sales; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<Sale> m_sales;
    GridSelection m_selection;
    int m_moneyDecimals = 2;
};

// Paints a sale card: check box in selection mode, folio, customer, store and time, total with
// the compact status badge and, for an unsynced sale, the amber "Pendiente" chip.
class SaleCardDelegate : public CardDelegate {
    Q_OBJECT
public:
    static constexpr int kCardHeight = 104;
    static constexpr int kGap = 8;
    explicit SaleCardDelegate(QObject *parent = nullptr) : CardDelegate(kCardHeight, kGap, parent) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class SalesListPage : public QWidget {
    Q_OBJECT
public:
    using OpenSale = std::function<QCoro::Task<>(QString saleId)>;

    // What the page takes from the app; anything not given comes from the service locator (the
    // sign-in holder from the root view when the page is first shown).
    struct Deps {
        std::shared_ptr<SalesRepository> repository;
        AuthBloc *authBloc = nullptr;
        std::shared_ptr<PostSyncUiRefresh> postSync;
        std::shared_ptr<GridExportService> exporter;
    };

    SalesListPage(OpenSale openSale, std::function<void()> newSale, QWidget *parent = nullptr);
    SalesListPage(OpenSale openSale, std::function<void()> newSale, Deps deps, QWidget *parent = nullptr);
    ~SalesListPage() override;

    const OpenSale &openSale() const { return m_openSale; }
    const std::function<void()> &newSale() const { return m_newSale; }
    SalesListBloc *bloc() const { return m_bloc.get(); }
    SaleListModel *model() const { return m_model; }
    // The header menu ("Seleccionar todo", "Cargar todas las páginas", the two exports).
    QMenu *actionsMenu() const { return m_menu; }

    // A card's tap: toggles it in selection mode, otherwise opens the sale and reloads afterwards.
    void activateRow(int row);
    // A card's long press: always toggles its selection.
    void toggleRow(int row);
    QCoro::Task<> openSort();
    QCoro::Task<> openFilter();
    QCoro::Task<> exportAll(bool xlsx);
    QCoro::Task<> exportSelected(bool xlsx);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void bindAuth(AuthBloc *authBloc);
    void render();
    void applyPermissions();
    void placeFloatingButton();
    QCoro::Task<> openAndRefresh(QString saleId);
    // False when the export failed (its message already shown).
    QCoro::Task<bool> runExport(QList<Sale> rows, bool xlsx, QString fileName);

    OpenSale m_openSale;
    std::function<void()> m_newSale;
    Deps m_deps;
    std::shared_ptr<SalesListBloc> m_bloc;
    QPointer<AuthBloc> m_auth;

    QLineEdit *m_search = nullptr;
    QToolButton *m_filterButton = nullptr;
    QMenu *m_menu = nullptr;
    QList<QPushButton *> m_chips;
    ListPageFrame *m_frame = nullptr;
    QListView *m_list = nullptr;  // the frame's
    SaleListModel *m_model = nullptr;
    QPushButton *m_newSaleButton = nullptr;
    QWidget *m_body = nullptr;
};
