#pragma once
// "Turnos": the open shift of the store chosen in the shell ("Turno actual") and the signed-in
// user's closed shifts as this device knows them ("Histórico").
#include "features/shift/domain/shift.h"
#include "features/shift/presentation/open_shift_dialog.h"

#include <QAbstractListModel>
#include <QHash>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>
#include <optional>

class AuthBloc;
class BrenmoLoading;
class CurrentLocationCubit;
class PostSyncUiRefresh;
class QLabel;
class QListView;
class QPushButton;
class QStackedLayout;
class QTabWidget;
class QVBoxLayout;
class ShiftBloc;
class ShiftDao;
class ShiftRepository;

// The cards of the history, one per closed shift in the order read.
class ShiftHistoryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        // Qt::DisplayRole: the store's name, or "Tienda #<id>".
        ClosedDateRole = Qt::UserRole,  // "dd/MM/yyyy" in local time, or "—"
        DurationRole,                   // "Duración: 1.6 h", or empty without a closing time
        SalesRole,
        ReturnsRole,
        OutflowsRole,
        DifferenceRole,     // "Brenmo exacto", "Diferencia: …", or empty without a difference
        DifferenceExactRole,
        ChangedAfterCloseRole,  // what reached the shift after its close and when, or empty
    };
    using QAbstractListModel::QAbstractListModel;

    // `changes`: what reached some of them after their close, by their reconciliation's id; those
    // show the figures worked out again with it.
    void setShifts(const QList<LocalShift> &shifts, const QHash<qint64, ShiftChangedAfterClose> &changes = {});
    const QList<LocalShift> &shifts() const { return m_shifts; }
    // The base currency's decimals, the grid the cards' figures are shown on (2 until set).
    void setMoneyDecimals(int decimals);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    static QString storeOf(const LocalShift &shift);
    static QString closedDateOf(const LocalShift &shift);
    // Whole minutes between opening and closing, in hours with one decimal.
    static std::optional<QString> durationOf(const LocalShift &shift);
    static std::optional<QString> differenceOf(const LocalShift &shift, int decimals = 2);
    static QString changedAfterCloseText(const ShiftChangedAfterClose &change);

private:
    QList<LocalShift> m_shifts;
    int m_decimals = 2;
    QHash<QString, ShiftChangedAfterClose> m_changes;  // by local id
};

// Paints one white card per closed shift.
class ShiftHistoryCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowGap = 10;
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class ShiftOverviewPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOpenPermission = 1074;   // "shift.open"
    static constexpr int kClosePermission = 1075;  // "shift.close"

    // Anything left out comes from the registry.
    struct Dependencies {
        std::shared_ptr<ShiftRepository> shifts;
        std::shared_ptr<ShiftDao> shiftDao;
        std::shared_ptr<PostSyncUiRefresh> postSync;
        OpenShiftDialogOptions dialogOptions;
    };

    explicit ShiftOverviewPage(QWidget *parent = nullptr);
    explicit ShiftOverviewPage(Dependencies dependencies, QWidget *parent = nullptr);
    ~ShiftOverviewPage() override;

    // Without a call, the root view's sign-in and store holders are taken when the page shows.
    void bind(AuthBloc *authBloc, CurrentLocationCubit *locations);

    ShiftBloc *bloc() const { return m_bloc.get(); }
    bool isHistoryLoading() const { return m_historyLoading; }
    // The base currency's decimals as last read from this device's store (2 until read).
    int moneyDecimals() const { return m_moneyDecimals; }
    const QList<LocalShift> &history() const;

    // Asks the page's state holder for the selected store's shift; nothing without a store.
    void requestShift();
    QCoro::Task<> reloadHistory();
    QCoro::Task<> openShift();
    QCoro::Task<> closeShift();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct Store {
        qint64 id = 0;  // 0 without a store or with an id that is not a number
        QString name;
    };
    Store selectedStore() const;
    void render();
    QWidget *buildCurrentTab();
    QWidget *buildHistoryTab();
    QWidget *buildNoShiftCard(QWidget *parent);
    QWidget *buildShiftCard(QWidget *parent);
    void guardButtons();
    // The Tab order of the body: the tabs, then the shown view's controls in reading order.
    void orderTabStops();
    // Reads the base currency's decimals and shows the figures on its grid.
    QCoro::Task<> loadMoneyDecimals();

    Dependencies m_deps;
    std::shared_ptr<ShiftBloc> m_bloc;
    QPointer<AuthBloc> m_auth;
    QPointer<CurrentLocationCubit> m_locations;
    bool m_guarded = false;
    quint64 m_historyGeneration = 0;
    bool m_historyLoading = false;
    int m_moneyDecimals = 2;

    QTabWidget *m_tabs = nullptr;
    QStackedLayout *m_currentStack = nullptr;
    QLabel *m_noStore = nullptr;
    BrenmoLoading *m_loading = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_noShiftCard = nullptr;
    QLabel *m_noShiftMessage = nullptr;
    QPushButton *m_openButton = nullptr;
    QVBoxLayout *m_openSlot = nullptr;
    QWidget *m_shiftView = nullptr;
    QLabel *m_cardStore = nullptr;
    QLabel *m_openedLine = nullptr;
    QLabel *m_openingCash = nullptr;
    QLabel *m_totalSales = nullptr;
    QLabel *m_totalReturns = nullptr;
    QLabel *m_totalOutflows = nullptr;
    QLabel *m_expectedCash = nullptr;
    QLabel *m_figuresSource = nullptr;
    QPushButton *m_closeButton = nullptr;
    QVBoxLayout *m_closeSlot = nullptr;

    QStackedLayout *m_historyStack = nullptr;
    BrenmoLoading *m_historyLoadingView = nullptr;
    QLabel *m_historyEmpty = nullptr;
    QListView *m_historyList = nullptr;
    ShiftHistoryModel *m_historyModel = nullptr;
};
