#pragma once
#include "core/utils/clock.h"
#include "features/catalog/domain/location.h"
#include "features/daily_summary/domain/cash_outflow.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <memory>
#include <optional>

class PageAppBar;
class ActionCardDelegate;
class AuthBloc;
class CashOutflowRepository;
class CatalogRepository;
class CurrentLocationCubit;
class ListPageFrame;
class QListView;
class QPushButton;
class QStackedLayout;
class QToolButton;
class SalesModuleDesktopChrome;

// Newest first by `createdAt`, else `date`; a withdrawal with neither comes after those with one;
// equal keys (or none) put the larger id, in text order, first.
QList<CashOutflow> sortCashOutflowsNewestFirst(QList<CashOutflow> outflows);

// The store's name as the list shows it: none without a store, the known store's name, else
// "Tienda " and the id.
std::optional<QString> cashOutflowLocationName(const CashOutflow &outflow, const QList<Location> &stores);

// The cards of the list; each row's withdrawal is under OutflowRole.
class CashOutflowListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { SubtitleRole = Qt::UserRole, DeletingRole };
    using QAbstractListModel::QAbstractListModel;

    void setOutflows(const QList<CashOutflow> &outflows, const QList<Location> &stores);
    void setDeleting(const QSet<QString> &ids);
    // The base currency's grid the amounts are shown on (whole in a shop without cents).
    void setMoneyDecimals(int decimals);
    const CashOutflow &outflowAt(int row) const { return m_outflows.at(row); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // The creation time, the store's name and the trimmed note, each when present, joined by " · ".
    static QString subtitleOf(const CashOutflow &outflow, const QList<Location> &stores);

private:
    QList<CashOutflow> m_outflows;
    QList<Location> m_stores;
    QSet<QString> m_deleting;
    int m_moneyDecimals = 2;
};

// "Retiros de caja": the till withdrawals of one day for the store chosen in the shell, newest
// first, read through the repository (so the same offline); users who may record add one in a
// bottom sheet and delete one after a question. Keyboard: F5 reloads, Insert records, Delete
// deletes the current card.
class CashOutflowsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kViewPermission = 1062;    // "daily_summary.view"
    static constexpr int kRecordPermission = 1063;  // "daily_summary.create"

    // Without a sign-in holder or a store holder, the root view's are taken when the page is first
    // shown; without repositories or a clock, the registered ones and the system clock.
    explicit CashOutflowsPage(AuthBloc *authBloc = nullptr, std::shared_ptr<CashOutflowRepository> repository = nullptr,
                              std::shared_ptr<CatalogRepository> catalog = nullptr,
                              std::shared_ptr<const Clock> clock = nullptr, QWidget *parent = nullptr);
    ~CashOutflowsPage() override;

    void bind(AuthBloc *authBloc, CurrentLocationCubit *locations);

    QDateTime selectedDay() const { return m_selectedDay; }
    std::optional<QString> selectedStoreId() const { return m_selectedStoreId; }
    const QList<Location> &stores() const { return m_stores; }
    const QList<CashOutflow> &outflows() const { return m_outflows; }
    bool isLoading() const { return m_loading; }
    bool isDeleting(const QString &id) const { return m_deleting.contains(id); }

    QCoro::Task<> reload();
    QCoro::Task<> pickDay();
    QCoro::Task<> openCreateSheet();
    // Asks once the event that wanted it has been handled (the question runs a modal loop).
    void askToDelete(const CashOutflow &outflow);
    QCoro::Task<> confirmDelete(CashOutflow outflow);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QCoro::Task<> bootstrap();
    void takeSelectedStore();
    bool allowed(int permissionId) const;
    bool mayView() const { return allowed(kViewPermission); }
    bool mayRecord() const { return allowed(kRecordPermission); }
    void render();
    void applyFrame();
    QWidget *buildQueryCard(QWidget *parent);

    std::shared_ptr<CashOutflowRepository> m_repository;
    std::shared_ptr<CatalogRepository> m_catalog;
    std::shared_ptr<const Clock> m_clock;
    QPointer<AuthBloc> m_auth;
    QPointer<CurrentLocationCubit> m_locations;

    QDateTime m_selectedDay;
    QList<Location> m_stores;
    std::optional<QString> m_selectedStoreId;
    bool m_loading = true;
    std::optional<QString> m_error;
    QList<CashOutflow> m_outflows;
    QSet<QString> m_deleting;
    int m_moneyDecimals = 2;  // the base currency's grid, which the withdrawals are on
    // Only the newest reload sets the list and the loading flag.
    quint64 m_generation = 0;
    bool m_bootstrapScheduled = false;
    bool m_bootstrapped = false;

    SalesModuleDesktopChrome *m_desktopChrome = nullptr;
    QPointer<QWidget> m_desktopHeader;
    QWidget *m_appBar = nullptr;
    QPointer<PageAppBar> m_mobileAppBar;
    QPointer<QPushButton> m_headerRecordButton;  // lives in the desktop header
    QPushButton *m_fab = nullptr;
    QStackedLayout *m_pageStack = nullptr;
    QWidget *m_main = nullptr;
    QWidget *m_noAccess = nullptr;
    QPushButton *m_dayButton = nullptr;
    QToolButton *m_refreshButton = nullptr;
    ListPageFrame *m_frame = nullptr;
    QWidget *m_noView = nullptr;
    QPushButton *m_emptyRecordButton = nullptr;
    QListView *m_list = nullptr;  // the frame's
    CashOutflowListModel *m_model = nullptr;
    ActionCardDelegate *m_delegate = nullptr;
};
