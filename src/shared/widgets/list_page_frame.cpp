/*
 * Builds the frame of a list screen as a stack of views, loading, error, an optional empty one and
 * the list, with one shown at a time. The screen feeds it through Options and the show and set
 * methods, and hears back through signals for an opened row, a toggled row and a wanted next page.
 * Scrolling leads to the page signal; an event filter on the list and its viewport turns presses
 * and keys into the row signals. The list area must be in the stack before a view or a row above
 * the list is added.
 */
#include "shared/widgets/list_page_frame.h"

#include "app/theme/app_theme.h"
#include "shared/grid/grid_bulk_toolbar.h"
#include "shared/widgets/brenmo_empty_state.h"
#include "shared/widgets/brenmo_loading.h"
#include "shared/widgets/brenmo_spinner.h"

#include <QAbstractItemDelegate>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kLongPressMs = 500;
constexpr int kRefreshHoldMs = 500;
const QColor kTeal(0x0F766E);

// A 2 px busy bar across the list.
QProgressBar *busyBar(const char *name, QWidget *parent) {
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QLatin1String(name));
    // An empty range makes the bar run without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(2);
    return bar;
}

}  // namespace

QToolButton *ListPageFrame::headerButton(const char *name, const QString &icon, const QString &tip) {
    // The button has no parent yet; the layout or widget that takes it in becomes its owner.
    auto *button = new QToolButton;
    button->setObjectName(QLatin1String(name));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setIcon(QIcon(AppIcons::pixmap(icon, QColor::fromRgba(AppTheme::kText), 22)));
    button->setIconSize(QSize(22, 22));
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QMenu *ListPageFrame::buildActionsMenu(QWidget *owner, const QString &name, MenuActions actions) {
    auto *menu = new QMenu(owner);
    menu->setObjectName(name + QStringLiteral("_actions_menu"));
    auto addAction = [menu, owner](const char *objectName, const QString &text, std::function<void()> run) {
        QAction *action = menu->addAction(text);
        action->setObjectName(QLatin1String(objectName));
        // With the owner as context, the action no longer calls `run` once the owner is gone.
        QObject::connect(action, &QAction::triggered, owner, [run = std::move(run)] { run(); });
    };
    addAction("select_all_action", QStringLiteral("Seleccionar todo"), actions.selectAll);
    addAction("load_all_action", QStringLiteral("Cargar todas las páginas"), actions.loadAll);
    menu->addSeparator();
    // Both exports share one function, told apart by its flag: false for CSV, true for Excel.
    addAction("export_csv_action", QStringLiteral("Exportar CSV"), [run = actions.exportAll] { run(false); });
    addAction("export_xlsx_action", QStringLiteral("Exportar Excel"), [run = actions.exportAll] { run(true); });
    return menu;
}

QList<QWidget *> ListPageFrame::headerActions(QMenu *menu, std::function<void()> sort) {
    auto *sortButton = headerButton("sort_button", QStringLiteral("sort"), QStringLiteral("Ordenar"));
    // The menu is the context here, so the sort callback is cut off when the menu is deleted.
    QObject::connect(sortButton, &QToolButton::clicked, menu, [sort = std::move(sort)] { sort(); });
    auto *more = headerButton("more_button", QStringLiteral("more_vert"), QStringLiteral("Más opciones"));
    more->setMenu(menu);
    more->setPopupMode(QToolButton::InstantPopup);
    more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    return {sortButton, more};
}

QLineEdit *ListPageFrame::searchField(const QString &objectName, const QString &placeholder, QWidget *parent) {
    auto *search = new QLineEdit(parent);
    search->setObjectName(objectName);
    search->setPlaceholderText(placeholder);
    search->setClearButtonEnabled(true);
    search->addAction(QIcon(AppIcons::pixmap(QStringLiteral("search"), QColor::fromRgba(AppTheme::kHint), 20)),
                      QLineEdit::LeadingPosition);
    search->setMinimumHeight(44);
    return search;
}

ListPageFrame::ListPageFrame(Options options, QWidget *parent) : QWidget(parent), m_options(std::move(options)) {
    // The reference is to the member, since the parameter has been moved from by now.
    const QString &name = m_options.name;
    m_stack = new QStackedLayout(this);
    if (m_options.loadingView) {
        m_loadingView = m_options.loadingView;
        // A view handed in through the options becomes a child of the frame and is deleted with
        // it.
        m_loadingView->setParent(this);
    } else {
        m_loadingView = new BrenmoLoading(m_options.loadingMessage, this);
        m_loadingView->setObjectName(name + QStringLiteral("_loading"));
    }
    // The first widget in a stacked layout becomes the current one, so the frame starts on the
    // loading view.
    m_stack->addWidget(m_loadingView);

    if (m_options.errorView) {
        m_errorView = m_options.errorView;
        m_errorView->setParent(this);
        // The label comes from the options too; when none is given, showError() switches to the
        // view without setting a text.
        m_errorText = m_options.errorMessage;
    } else {
        auto *retry = new QPushButton(QStringLiteral("Reintentar"));
        retry->setObjectName(QStringLiteral("retry_button"));
        retry->setIcon(AppIcons::icon(m_options.retryIcon, Qt::white, 18));
        connect(retry, &QPushButton::clicked, this, [this] {
            // Calling an empty std::function throws, so each optional callback is tested before
            // use.
            if (m_options.retry) m_options.retry();
        });
        // Built with a blank message so its label exists; each error sets the text.
        auto *state = new BrenmoEmptyState(AppIcon::errorCircle, QStringLiteral("Error al cargar"), QStringLiteral(" "),
                                           retry, this);
        state->setObjectName(name + QStringLiteral("_error_state"));
        m_errorView = state;
        m_errorText = state->findChild<QLabel *>(QStringLiteral("empty_state_message"));
        // An error message may hold characters that look like markup, and they are to be shown as
        // written.
        m_errorText->setTextFormat(Qt::PlainText);
    }
    m_stack->addWidget(m_errorView);
    if (m_options.emptyView) {
        m_options.emptyView->setParent(this);
        m_stack->addWidget(m_options.emptyView);
    }

    m_listArea = new QWidget(this);
    m_listLayout = new QVBoxLayout(m_listArea);
    m_listLayout->setContentsMargins(m_options.listMargins);
    m_listLayout->setSpacing(m_options.listSpacing);
    m_loadAllBar = busyBar("load_all_progress", m_listArea);
    m_listLayout->addWidget(m_loadAllBar);
    if (m_options.refreshIndicator) {
        m_refreshBar = busyBar("refresh_indicator", m_listArea);
        m_refreshBar->hide();
        m_listLayout->addWidget(m_refreshBar);
        m_refreshHold = new QTimer(this);
        m_refreshHold->setSingleShot(true);
        m_refreshHold->setInterval(kRefreshHoldMs);
        connect(m_refreshHold, &QTimer::timeout, m_refreshBar, &QWidget::hide);
    }
    // Rows added later go in from this position: 1 with only the load-all bar before it, 2 with
    // the refresh bar as well.
    m_aboveListAt = m_listLayout->count();

    m_list = new QListView(m_listArea);
    m_list->setObjectName(name + QStringLiteral("_list"));
    m_list->setModel(m_options.model);
    // The delegate is made with the list at hand, because setItemDelegate() does not take
    // ownership and the maker may want the list as parent.
    if (m_options.delegate) m_list->setItemDelegate(m_options.delegate(m_list));
    // The view measures one row and uses its size for the rest, so the delegate must give rows of
    // equal height.
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // This also makes the scroll bar count in pixels, the unit in which onScrolled() compares
    // nextPageDistance.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"
                                         "QListView::item, QListView::item:selected { background: transparent; }"));
    m_list->setContextMenuPolicy(Qt::NoContextMenu);
    // Mouse events arrive at the viewport and keys at the list itself, so the filter is needed on
    // both.
    m_list->viewport()->installEventFilter(this);
    m_list->installEventFilter(this);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        // Releasing after a long press still gives a click, which would open the row that was just
        // toggled.
        if (m_longPressFired) return;  // the press already toggled the card
        Q_EMIT rowActivated(index.row());
    });
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &ListPageFrame::onScrolled);
    // New rows can change the range without moving the value, so the need for a next page is
    // looked at again here.
    connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, &ListPageFrame::onScrolled);
    m_listLayout->addWidget(m_list, 1);
    m_moreSpinner = new QWidget(m_listArea);
    m_moreSpinner->setObjectName(QStringLiteral("loading_more"));
    auto *spinnerLayout = new QHBoxLayout(m_moreSpinner);
    spinnerLayout->addWidget(new BrenmoSpinner(20, 2, kTeal, m_moreSpinner), 0, Qt::AlignCenter);
    m_listLayout->addWidget(m_moreSpinner);
    m_toolbar = new GridBulkToolbar(m_listArea);
    m_toolbar->setObjectName(name + QStringLiteral("_bulk_toolbar"));
    m_toolbar->setNoun(m_options.noun);
    m_toolbar->setOnClear([this] {
        if (m_options.clearSelection) m_options.clearSelection();
    });
    m_toolbar->setOnExportCsv([this] {
        if (m_options.exportSelected) m_options.exportSelected(false);
    });
    m_toolbar->setOnExportXlsx([this] {
        if (m_options.exportSelected) m_options.exportSelected(true);
    });
    m_listLayout->addWidget(m_toolbar);
    m_stack->addWidget(m_listArea);
    // The bars show only while the screen says so.
    setLoadingAll(false);
    setLoadingMore(false);
    setSelectionCount(0);

    m_longPress = new QTimer(this);
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(kLongPressMs);
    connect(m_longPress, &QTimer::timeout, this, [this] {
        // The row was noted at the press; -1 stands for a press on the blank part of the list.
        if (m_pressedRow < 0) return;
        m_longPressFired = true;
        Q_EMIT rowToggled(m_pressedRow);
    });
}

void ListPageFrame::addView(QWidget *view) {
    view->setParent(this);
    // Put in just before the list area, which stays last; the view shown at the moment does not
    // change.
    m_stack->insertWidget(m_stack->indexOf(m_listArea), view);
}

void ListPageFrame::addAboveList(QWidget *row, int stretch) {
    row->setParent(m_listArea);
    // The position moves on with each row, so rows stand in the order they were added, all above
    // the list.
    m_listLayout->insertWidget(m_aboveListAt++, row, stretch);
}

void ListPageFrame::showLoading() { m_stack->setCurrentWidget(m_loadingView); }

void ListPageFrame::showError(const QString &message) {
    if (m_errorText) m_errorText->setText(message);
    m_stack->setCurrentWidget(m_errorView);
}

void ListPageFrame::showEmpty() {
    // Without an empty view the stack stays on the view it has.
    if (m_options.emptyView) m_stack->setCurrentWidget(m_options.emptyView);
}

void ListPageFrame::showList() { m_stack->setCurrentWidget(m_listArea); }

// The view must already be in the stack, as addView() leaves it.
void ListPageFrame::showView(QWidget *view) { m_stack->setCurrentWidget(view); }

QWidget *ListPageFrame::currentView() const { return m_stack->currentWidget(); }

void ListPageFrame::setLoadingAll(bool loading) { m_loadAllBar->setVisible(loading); }

void ListPageFrame::setLoadingMore(bool loading) { m_moreSpinner->setVisible(loading); }

void ListPageFrame::setSelectionCount(int count) {
    m_toolbar->setCount(count);
    // At 0 the toolbar hides and gives its room back to the list.
    m_toolbar->setVisible(count > 0);
}

void ListPageFrame::showRefreshing() {
    if (!m_refreshBar) return;
    m_refreshBar->show();
    // Starting again resets the wait: calls at 0 and 300 ms keep the bar up until 800 ms.
    m_refreshHold->start();
}

bool ListPageFrame::togglesRows() const {
    // Whether rows can be toggled depends on someone being connected to rowToggled, so there is no
    // separate option to keep in step.
    return isSignalConnected(QMetaMethod::fromSignal(&ListPageFrame::rowToggled));
}

void ListPageFrame::onScrolled() {
    QScrollBar *bar = m_list->verticalScrollBar();
    if (!m_list->model() || m_list->model()->rowCount() == 0) return;
    // A list that fits its area has a maximum of 0 and would pass the test below at once; only
    // nextPageWithoutScrolling lets it ask for more that way.
    if (!m_options.nextPageWithoutScrolling && bar->maximum() <= 0) return;
    // With a maximum of 2000 and a distance of 300 the signal goes out from 1700 on. It repeats
    // with every further change in that zone, so the receiver has to ignore it while a page is
    // loading.
    if (bar->value() >= bar->maximum() - m_options.nextPageDistance) Q_EMIT nextPageWanted();
}

bool ListPageFrame::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_list->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
            // Cleared at every press, before the test for toggling, so that an earlier long press
            // does not swallow this press's click.
            m_longPressFired = false;
            // A list without selection leaves long presses, right clicks and Space alone.
            if (!togglesRows()) break;
            if (mouse->button() == Qt::RightButton) {
                // The desktop's long press.
                if (index.isValid()) Q_EMIT rowToggled(index.row());
                // The view never sees this press, so a right click toggles the row without making
                // it current.
                return true;
            }
            m_pressedRow = index.isValid() ? index.row() : -1;
            // The press still goes on to the view; if the button is held on this row for 500 ms,
            // the timer toggles it.
            if (m_pressedRow >= 0) m_longPress->start();
            break;
        }
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
            // Moving to another row or to the blank part ends the long press, and coming back does
            // not start it again. Small movements within the row are allowed.
            if (event->type() == QEvent::MouseButtonRelease ||
                m_list->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint()).row() != m_pressedRow)
                m_longPress->stop();
            break;
        default:
            break;
        }
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const QModelIndex current = m_list->currentIndex();
        // Enter opens the current row as a click does; returning true keeps the key from the
        // view's own handling.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && current.isValid()) {
            Q_EMIT rowActivated(current.row());
            return true;
        }
        // When nothing listens to rowToggled, Space falls through to the view.
        if (key->key() == Qt::Key_Space && current.isValid() && togglesRows()) {
            Q_EMIT rowToggled(current.row());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
