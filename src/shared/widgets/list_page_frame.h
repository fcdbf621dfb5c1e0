#pragma once
// The frame a list screen stands on. A new list screen starts from it and keeps only what is its
// own (its model and card painter, its filters, its texts):
//   - the header's actions: `headerButton`, the "Más opciones" menu (`buildActionsMenu`) and the
//     sort and menu buttons of the header and the narrow app bar (`headerActions`);
//   - the search field (`searchField`);
//   - the list area (`ListPageFrame` itself): one view at a time out of loading, error with
//     "Reintentar", empty, any view of the screen's own, and the list: the "load all" bar, the
//     refresh indicator, the screen's rows above the list, the card list, the "more" spinner and
//     the selection toolbar.
// The card list follows the lists' gestures: a click or Enter activates a row, a long press, a right
// click (the desktop's long press) or Space toggles its selection (when the screen listens for
// toggles); scrolling near the end asks for the next page.
#include "app/theme/app_icons.h"

#include <QMargins>
#include <QWidget>

#include <functional>

class BrenmoEmptyState;
class GridBulkToolbar;
class QAbstractItemDelegate;
class QAbstractItemModel;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QProgressBar;
class QStackedLayout;
class QTimer;
class QToolButton;
class QVBoxLayout;

class ListPageFrame : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // The screen's name in the object names: "<name>_loading", "<name>_error_state",
        // "<name>_list", "<name>_bulk_toolbar".
        QString name;
        QString loadingMessage;
        // A loading view of the screen's own instead of the kit's spinner with `loadingMessage`.
        QWidget *loadingView = nullptr;
        AppIcon retryIcon = AppIcon::refresh;
        std::function<void()> retry;
        // An error view of the screen's own instead of the kit's "Error al cargar" state with
        // "Reintentar" (which runs `retry`); `showError` writes the message into `errorMessage`.
        QWidget *errorView = nullptr;
        QLabel *errorMessage = nullptr;
        // Shown when the list has no rows at all; the frame takes it over.
        QWidget *emptyView = nullptr;
        QAbstractItemModel *model = nullptr;
        // Created with the list view as its parent.
        std::function<QAbstractItemDelegate *(QListView *list)> delegate;
        int listSpacing = 0;
        // Around the bars, the screen's rows and the list (the other views fill the frame).
        QMargins listMargins;
        // Adds the thin bar that a pull to refresh shows for a moment (`showRefreshing`).
        bool refreshIndicator = false;
        // How close to the end of the list scrolling asks for the next page, and whether a list
        // too short to scroll asks too (so it fills its height page by page).
        int nextPageDistance = 200;
        bool nextPageWithoutScrolling = false;
        // The selection toolbar's noun and actions.
        QString noun;
        std::function<void()> clearSelection;
        std::function<void(bool xlsx)> exportSelected;
    };

    // The header menu: "Seleccionar todo", "Cargar todas las páginas", then the two exports of the
    // whole list.
    struct MenuActions {
        std::function<void()> selectAll;
        std::function<void()> loadAll;
        std::function<void(bool xlsx)> exportAll;
    };

    ListPageFrame(Options options, QWidget *parent = nullptr);

    // A borderless header button with a font icon and its tooltip.
    static QToolButton *headerButton(const char *name, const QString &icon, const QString &tip);
    // `<name>_actions_menu`, owned by `owner`.
    static QMenu *buildActionsMenu(QWidget *owner, const QString &name, MenuActions actions);
    // "Ordenar" and "Más opciones" (opening `menu`); a new pair for each bar that shows them.
    static QList<QWidget *> headerActions(QMenu *menu, std::function<void()> sort);
    // The screen's search field with its leading magnifier.
    static QLineEdit *searchField(const QString &objectName, const QString &placeholder, QWidget *parent);

    // A view of the screen's own, shown through `showView`.
    void addView(QWidget *view);
    // A row of the screen's own between the bars and the list; with a stretch it shares the
    // height with the list (a view shown in the list's place while the rows above stay).
    void addAboveList(QWidget *row, int stretch = 0);

    void showLoading();
    void showError(const QString &message);
    void showEmpty();
    void showList();
    void showView(QWidget *view);
    QWidget *currentView() const;

    void setLoadingAll(bool loading);
    void setLoadingMore(bool loading);
    void setSelectionCount(int count);
    // The pull to refresh's indicator, hidden again after half a second.
    void showRefreshing();

    QListView *list() const { return m_list; }
    GridBulkToolbar *toolbar() const { return m_toolbar; }
    QWidget *listArea() const { return m_listArea; }

Q_SIGNALS:
    void rowActivated(int row);
    void rowToggled(int row);
    void nextPageWanted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onScrolled();
    // Whether the screen selects rows (listens for `rowToggled`).
    bool togglesRows() const;

    Options m_options;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_loadingView = nullptr;
    QWidget *m_errorView = nullptr;
    QLabel *m_errorText = nullptr;
    QWidget *m_listArea = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    int m_aboveListAt = 0;
    QProgressBar *m_loadAllBar = nullptr;
    QProgressBar *m_refreshBar = nullptr;
    QTimer *m_refreshHold = nullptr;
    QListView *m_list = nullptr;
    QWidget *m_moreSpinner = nullptr;
    GridBulkToolbar *m_toolbar = nullptr;
    QTimer *m_longPress = nullptr;
    int m_pressedRow = -1;
    bool m_longPressFired = false;
};
