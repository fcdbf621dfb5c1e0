/*
 * Lists the cash withdrawals of one day and store, and lets a permitted user record or delete
 * them. User actions and outside signals change the page's members, reload() fetches the list, and
 * render() puts the members into the model, the buttons and the visible view. The coroutines check
 * after a wait that the page still exists, and a generation counter discards an answer that a
 * newer load has overtaken. The first load is started by the first show; until it begins, a change
 * of store only sets what it will ask for.
 */
#include "features/daily_summary/presentation/cash_outflows_page.h"

#include "core/utils/business_day.h"
#include "app/lirvane_app.h"
#include "app/shell/page_app_bar.h"
#include "app/state/current_location_cubit.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/api/api_exception.h"
#include "core/di/service_locator.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "core/utils/error_text.h"
#include "core/utils/log.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/daily_summary/data/cash_outflow_repository.h"
#include "features/daily_summary/presentation/cash_outflow_create_sheet.h"
#include "features/sales/presentation/sales_module/sales_layout.h"
#include "features/sales/presentation/sales_module/sales_module_desktop_chrome.h"
#include "services/date_picker.h"
#include "services/dialogs.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/brenmo_empty_state.h"
#include "shared/widgets/action_card_delegate.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/list_page_frame.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {
const QString kOutflowsEmptyMessage = QStringLiteral(
    "No hay retiros registrados para la fecha y la tienda elegidas. Cambia el día o el filtro, o registra un retiro nuevo.");
const QString kOutflowsEmptyNoRecord =
    QStringLiteral("No hay retiros registrados para la fecha y la tienda elegidas. Cambia el día o el filtro.");
}  // namespace

namespace {

// One title for the plain bar, the desktop header and the narrow bar.
const QString kTitle = QStringLiteral("Retiros de caja");
const QString kRecordLabel = QStringLiteral("Registrar retiro");

// The creation time if it is valid, else the withdrawal's day if that is valid, else none. An
// invalid date-time counts as missing, so it takes no part in the comparison.
std::optional<QDateTime> sortKeyOf(const CashOutflow &outflow) {
    if (outflow.createdAt && outflow.createdAt->isValid()) return outflow.createdAt;
    if (outflow.date && outflow.date->isValid()) return outflow.date;
    return std::nullopt;
}

// Shared by the desktop header and the floating button; the caller sets the variant. The header's
// button starts without a parent, since it is handed to the chrome later.
QPushButton *recordButton(QWidget *parent, const char *name) {
    auto *button = new QPushButton(AppIcons::icon(AppIcon::add, Qt::white, 20), kRecordLabel, parent);
    button->setObjectName(QLatin1String(name));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The tonal button of the body's actions: a light fill of the primary colour.
QPushButton *tonalButton(const QString &text, const char *name, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: #D7EDEA; color: #0F766E; min-height: 44px; }"
                                         "QPushButton:focus { border: 2px solid #0F766E; }"));
    return button;
}

// `bold` picks the weight and the colour together: 600 on the darker tone for titles, 400 on the
// lighter one for hints and errors.
QLabel *centredText(const QString &text, const char *name, int pixelSize, bool bold, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    // Error texts may be the server's own words.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: %3; background: transparent;")
                             .arg(bold ? QStringLiteral("#0F1F1A") : QStringLiteral("#4A5854"))
                             .arg(pixelSize)
                             .arg(bold ? 600 : 400));
    return label;
}

QLabel *iconLabel(AppIcon icon, int size, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setPixmap(AppIcons::pixmap(icon, QColor::fromRgba(AppTheme::kHint), size));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

// Works on its own copy and returns it. With A at 10:00, B without a time and C at 12:00 the
// result is C, A, B.
QList<CashOutflow> sortCashOutflowsNewestFirst(QList<CashOutflow> outflows) {
    std::stable_sort(outflows.begin(), outflows.end(), [](const CashOutflow &a, const CashOutflow &b) {
        const std::optional<QDateTime> ka = sortKeyOf(a), kb = sortKeyOf(b);
        if (ka && kb && *ka != *kb) return *ka > *kb;
        // Rows without a time go after all the others. This test has to come before the ids are
        // compared: a row without a time could otherwise land between two dated ones and the order
        // would contradict itself.
        if (ka.has_value() != kb.has_value()) return ka.has_value();
        // Equal or missing times are settled by id, descending as text, so "9" comes before "10".
        // The order then stays the same from one load to the next.
        return a.id > b.id;
    });
    return outflows;
}

// None when the withdrawal names no store. An id that is not in the list still gives a text, so
// store 7 shows as "Tienda 7"; after a failed store load each row with a store id reads that way.
std::optional<QString> cashOutflowLocationName(const CashOutflow &outflow, const QList<Location> &stores) {
    if (!outflow.locationId) return std::nullopt;
    for (const Location &store : stores)
        if (store.id == *outflow.locationId) return store.name;
    return QStringLiteral("Tienda ") + *outflow.locationId;
}

// ---------------------------------------------------------------------------------------------

void CashOutflowListModel::setOutflows(const QList<CashOutflow> &outflows, const QList<Location> &stores) {
    // A reset makes the view forget its current row, which is why render() sets it again
    // afterwards. The set of ids being deleted is left alone, so a reload does not end their busy
    // look.
    beginResetModel();
    m_outflows = outflows;
    m_stores = stores;
    endResetModel();
}

// Changes the busy marks without a reset, so the view keeps its current row and its scroll
// position. All rows are reported, because the set does not tell which of them changed.
void CashOutflowListModel::setDeleting(const QSet<QString> &ids) {
    if (ids == m_deleting) return;
    m_deleting = ids;
    // An empty list has no first or last index to report.
    if (!m_outflows.isEmpty()) emit dataChanged(index(0), index(rowCount() - 1), {DeletingRole});
}

void CashOutflowListModel::setMoneyDecimals(int decimals) {
    // Clamped before the comparison, so a value outside 0 to 8 that ends on the present grid
    // causes no repaint.
    decimals = std::clamp(decimals, 0, 8);
    if (decimals == m_moneyDecimals) return;
    m_moneyDecimals = decimals;
    if (!m_outflows.isEmpty()) emit dataChanged(index(0), index(rowCount() - 1), {Qt::DisplayRole, Qt::AccessibleTextRole});
}

// The list is flat: a row has no children, so a valid parent must answer 0.
int CashOutflowListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_outflows.size());
}

QVariant CashOutflowListModel::data(const QModelIndex &index, int role) const {
    // An invalid index or a row past the end answers an empty value, without reading the list.
    if (!index.isValid() || index.row() >= m_outflows.size()) return {};
    const CashOutflow &outflow = m_outflows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    // The accessible roles share the texts of the card, so a screen reader says what is drawn.
    case Qt::AccessibleTextRole: return Formatters::currency(outflow.amount, m_moneyDecimals, QStringLiteral("$"));
    case SubtitleRole:
    case Qt::AccessibleDescriptionRole: return subtitleOf(outflow, m_stores);
    case DeletingRole: return m_deleting.contains(outflow.id);
    default: return {};
    }
}

// Joins what exists, in the order time, store, note, so a missing part leaves no stray separator.
// With the store "Centro" and the note " cambio " but no creation time, the result is "Centro ·
// cambio".
QString CashOutflowListModel::subtitleOf(const CashOutflow &outflow, const QList<Location> &stores) {
    QStringList parts;
    if (outflow.createdAt && outflow.createdAt->isValid()) parts << Formatters::dateTime(*outflow.createdAt);
    if (const std::optional<QString> store = cashOutflowLocationName(outflow, stores)) parts << *store;
    const QString note = outflow.notes.value_or(QString()).trimmed();
    if (!note.isEmpty()) parts << note;
    return parts.join(QStringLiteral(" \u00B7 "));
}

// ---------------------------------------------------------------------------------------------

CashOutflowsPage::CashOutflowsPage(AuthBloc *authBloc, std::shared_ptr<CashOutflowRepository> repository,
                                   std::shared_ptr<CatalogRepository> catalog, std::shared_ptr<const Clock> clock,
                                   QWidget *parent)
    : QWidget(parent),
      m_repository(repository ? std::move(repository) : sl.get<CashOutflowRepository>()),
      m_catalog(catalog ? std::move(catalog) : sl.get<CatalogRepository>()),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {
    // By now a null repository or catalogue has been replaced by the one from the service locator,
    // and a null clock by the system's.
    setObjectName(QStringLiteral("cash_outflows_page"));
    setProperty("role", "page");
    setAttribute(Qt::WA_StyledBackground);
    // The page must be able to take the focus for Insert and F5 to reach keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    // The business day from the page's clock, set before the first render() writes it on the
    // button.
    m_selectedDay = businessday::todayAsDate(*m_clock);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Desktop form: the sales module's header with the record action, published to the shell.
    m_headerRecordButton = recordButton(nullptr, "record_outflow_button");
    m_headerRecordButton->setProperty("variant", "filled");
    connect(m_headerRecordButton, &QPushButton::clicked, this, [this] { openCreateSheet(); });

    // Without access at desktop width the page is plain: the title in a bar of its own, since the
    // shell's desktop form shows no app bar. The narrow form's bar is published to the shell.
    m_appBar = new PageAppBar(kTitle, this);
    m_appBar->setObjectName(QStringLiteral("no_access_app_bar"));
    layout->addWidget(m_appBar);

    auto *content = new QWidget(this);
    // Views are switched at two levels: this stack chooses between no access and the main page,
    // and m_frame inside the main page chooses between loading, error, empty, list and the no-view
    // notice. render() sets both.
    m_pageStack = new QStackedLayout(content);

    // Without either permission: the lock and the reason.
    m_noAccess = new QWidget(content);
    m_noAccess->setObjectName(QStringLiteral("no_access_view"));
    auto *noAccessLayout = new QVBoxLayout(m_noAccess);
    noAccessLayout->setContentsMargins(32, 32, 32, 32);
    noAccessLayout->setSpacing(12);
    noAccessLayout->addStretch(1);
    noAccessLayout->addWidget(iconLabel(AppIcon::lock, 48, m_noAccess));
    noAccessLayout->addWidget(centredText(QStringLiteral("Sin acceso a retiros de caja"), "no_access_title", 18, true, m_noAccess));
    noAccessLayout->addWidget(centredText(QStringLiteral("Se requiere permiso de brenmo diario (ver o registrar retiros)."),
                                          "no_access_message", 14, false, m_noAccess));
    noAccessLayout->addStretch(1);
    m_pageStack->addWidget(m_noAccess);

    m_main = new QWidget(content);
    auto *mainLayout = new QVBoxLayout(m_main);
    mainLayout->setContentsMargins(16, 16, 16, 0);
    mainLayout->setSpacing(12);
    // Creates m_dayButton and m_refreshButton, so it must run before the first render(), which
    // uses them.
    mainLayout->addWidget(buildQueryCard(m_main));

    // For a role that may record but not view. It has no parent yet; addView() hands it to the
    // frame below.
    m_noView = new QWidget;
    m_noView->setObjectName(QStringLiteral("no_view_message"));
    auto *noViewLayout = new QVBoxLayout(m_noView);
    noViewLayout->setSpacing(10);
    noViewLayout->addStretch(1);
    noViewLayout->addWidget(iconLabel(AppIcon::eyeOff, 40, m_noView));
    noViewLayout->addWidget(centredText(QStringLiteral("No puedes ver el listado de retiros con tu rol actual."),
                                        "no_view_title", 16, true, m_noView));
    noViewLayout->addWidget(
        centredText(QStringLiteral("Puedes registrar un retiro con el botón inferior."), "no_view_hint", 14, false, m_noView));
    noViewLayout->addStretch(1);

    auto *errorView = new QWidget;
    errorView->setObjectName(QStringLiteral("error_view"));
    auto *errorLayout = new QVBoxLayout(errorView);
    errorLayout->setSpacing(12);
    errorLayout->addStretch(1);
    // Starts empty; the label goes to the frame along with its view, so that showError() has a
    // place for the text.
    auto *errorText = centredText(QString(), "error_message", 15, false, errorView);
    errorLayout->addWidget(errorText);
    auto *retry = tonalButton(QStringLiteral("Reintentar"), "retry_button", errorView);
    connect(retry, &QPushButton::clicked, this, [this] { reload(); });
    errorLayout->addWidget(retry, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);

    // Kept as a member because render() hides it from those who may not record.
    m_emptyRecordButton = tonalButton(kRecordLabel, "empty_record_button", nullptr);
    connect(m_emptyRecordButton, &QPushButton::clicked, this, [this] { openCreateSheet(); });
    auto *emptyView = new BrenmoEmptyState(
        AppIcon::savings, QStringLiteral("Sin retiros en esta consulta"),
        kOutflowsEmptyMessage,
        m_emptyRecordButton);
    emptyView->setObjectName(QStringLiteral("empty_view"));

    ListPageFrame::Options frame;
    frame.name = QStringLiteral("cash_outflows");
    frame.loadingMessage = QStringLiteral("Cargando retiros...");
    frame.errorView = errorView;
    frame.errorMessage = errorText;
    frame.emptyView = emptyView;
    // One model for the life of the page; render() replaces its contents.
    m_model = new CashOutflowListModel(this);
    frame.model = m_model;
    // A function and not a finished delegate, because the delegate needs the list that the frame
    // creates. It also fills m_delegate, so it must have run before the connect to deleteRequested
    // below.
    frame.delegate = [this](QListView *list) {
        ActionCardDelegate::Options cards;
        cards.subtitleRole = CashOutflowListModel::SubtitleRole;
        cards.busyRole = CashOutflowListModel::DeletingRole;
        cards.emphasisedTitle = true;
        cards.deleteTip = QStringLiteral("Eliminar");
        m_delegate = new ActionCardDelegate(cards, list);
        return m_delegate;
    };
    m_frame = new ListPageFrame(std::move(frame), m_main);
    m_frame->addView(m_noView);
    m_list = m_frame->list();
    // 100 px free below the last card, so the floating button never covers it.
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; padding: 0 0 100px 0; }"
                                         "QListView::item, QListView::item:selected { background: transparent; }"));
    // Without tracking, Qt reports mouse moves only while a button is held, and the cards could
    // not follow the pointer.
    m_list->setMouseTracking(true);
    // The focused list receives key presses before the page does, so Delete is caught in
    // eventFilter().
    m_list->installEventFilter(this);
    mainLayout->addWidget(m_frame, 1);
    m_pageStack->addWidget(m_main);

    m_desktopChrome = new SalesModuleDesktopChrome(
        kTitle, AppIcons::icon(AppIcon::savings, QColor::fromRgba(AppTheme::kPrimary), 22), true,
        {m_headerRecordButton.data()}, content, this);
    // Kept apart because applyFrame() publishes it or withholds it according to the permissions.
    m_desktopHeader = m_desktopChrome->header();
    // The narrow form's one bar, in the shell's place.
    m_mobileAppBar = new PageAppBar(kTitle);
    layout->addWidget(m_desktopChrome, 1);

    // A child of the page outside any layout, so it floats over the content; applyFrame() gives it
    // its place.
    m_fab = recordButton(this, "record_outflow_fab");
    m_fab->setProperty("variant", "extended_fab");
    connect(m_fab, &QPushButton::clicked, this, [this] { openCreateSheet(); });

    // The row is checked against the list as it is now before outflowAt() reads it.
    connect(m_delegate, &ActionCardDelegate::deleteRequested, this, [this](int row) {
        if (row >= 0 && row < m_model->rowCount()) askToDelete(m_model->outflowAt(row));
    });

    // The service is optional. A signal that comes before the first load is ignored, since
    // bootstrap() is going to load anyway and the store names are not there yet.
    if (sl.isRegistered<PostSyncUiRefresh>()) {
        connect(sl.get<PostSyncUiRefresh>().get(), &PostSyncUiRefresh::listsMayHaveChanged, this, [this] {
            if (m_bootstrapped) reload();
        });
    }

    if (authBloc) bind(authBloc, nullptr);
    // Needed when no AuthBloc was given: bind() did not run, and the widgets still have to match
    // the members.
    render();
}

CashOutflowsPage::~CashOutflowsPage() = default;

// Builds the card with the day and refresh buttons and fills both members; their text and enabled
// state are left to render().
QWidget *CashOutflowsPage::buildQueryCard(QWidget *parent) {
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("query_card"));
    card->setProperty("role", "card");
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    auto *caption = new QLabel(QStringLiteral("Consulta"), card);
    caption->setObjectName(QStringLiteral("query_caption"));
    caption->setFont(AppTypography::textTheme().titleSmall.font());
    caption->setStyleSheet(QStringLiteral("background: transparent;"));
    layout->addWidget(caption);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_dayButton = new QPushButton(card);
    m_dayButton->setObjectName(QStringLiteral("day_button"));
    m_dayButton->setProperty("variant", "outlined");
    m_dayButton->setIcon(AppIcons::pixmap(QStringLiteral("calendar_today"), QColor::fromRgba(AppTheme::kText), 20));
    m_dayButton->setCursor(Qt::PointingHandCursor);
    connect(m_dayButton, &QPushButton::clicked, this, [this] { pickDay(); });
    row->addWidget(m_dayButton, 1);
    m_refreshButton = new QToolButton(card);
    m_refreshButton->setObjectName(QStringLiteral("refresh_button"));
    m_refreshButton->setToolTip(QStringLiteral("Actualizar"));
    m_refreshButton->setAccessibleName(QStringLiteral("Actualizar"));
    m_refreshButton->setIcon(AppIcons::pixmap(QStringLiteral("refresh"), QColor::fromRgba(AppTheme::kPrimary), 24));
    m_refreshButton->setIconSize(QSize(24, 24));
    m_refreshButton->setAutoRaise(true);
    m_refreshButton->setFixedSize(48, 48);
    m_refreshButton->setCursor(Qt::PointingHandCursor);
    connect(m_refreshButton, &QToolButton::clicked, this, [this] { reload(); });
    row->addWidget(m_refreshButton);
    layout->addLayout(row);
    return card;
}

// A null argument means "leave that one as it is", and an object already bound is not connected
// again, so repeated calls do no harm. A different object replaces the old one, whose connections
// are dropped first so that the page does not listen to both.
void CashOutflowsPage::bind(AuthBloc *authBloc, CurrentLocationCubit *locations) {
    if (authBloc && m_auth != authBloc) {
        if (m_auth) disconnect(m_auth, nullptr, this, nullptr);
        m_auth = authBloc;
        connect(m_auth, &StateHolderBase::stateChanged, this, &CashOutflowsPage::render);
    }
    if (locations && m_locations != locations) {
        if (m_locations) disconnect(m_locations, nullptr, this, nullptr);
        m_locations = locations;
        connect(m_locations, &StateHolderBase::stateChanged, this, &CashOutflowsPage::takeSelectedStore);
        // Connecting says nothing about the state already held, so the present store is fetched by
        // hand.
        takeSelectedStore();
    }
    render();
}

// Copies the shell's store into the page. State changes that keep the same store end here and
// cause no load.
void CashOutflowsPage::takeSelectedStore() {
    if (!m_locations) return;
    const std::optional<Location> &selected = m_locations->state().selected;
    const std::optional<QString> id = selected ? std::optional<QString>(selected->id) : std::nullopt;
    if (id == m_selectedStoreId) return;
    m_selectedStoreId = id;
    // Before the first load the store only sets what that load asks for.
    if (m_bootstrapped) reload();
}

void CashOutflowsPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Takes from the application only what has not been bound yet, so an AuthBloc given to the
    // constructor is kept.
    if (auto *app = LirvaneApp::of(this)) bind(m_auth ? nullptr : app->authBloc(), m_locations ? nullptr : app->locationCubit());
    // The flag makes the first load a single event; hiding the page and showing it again does not
    // repeat it.
    if (!m_bootstrapScheduled) {
        m_bootstrapScheduled = true;
        // After the first frame, so the page shows at once.
        QTimer::singleShot(0, this, [this] { bootstrap(); });
    }
    // The constructor's render() ran while the page was hidden, when isVisible() is false for the
    // floating button, so its place is first worked out here.
    applyFrame();
}

void CashOutflowsPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The new width may change the form, and the floating button must follow the corner by hand.
    applyFrame();
}

// No AuthBloc or no signed-in user counts as no permission.
bool CashOutflowsPage::allowed(int permissionId) const {
    if (!m_auth) return false;
    const auto user = m_auth->currentUser();
    return user && user->hasPermissionId(permissionId);
}

// Fetches the stores first and the withdrawals second, because reload() passes the stores on and
// the rows need their names. A failed store load does not stop the second step.
QCoro::Task<> CashOutflowsPage::bootstrap() {
    QPointer<CashOutflowsPage> self(this);
    const std::shared_ptr<CatalogRepository> catalog = m_catalog;
    QList<Location> stores;
    std::exception_ptr failure;
    try {
        stores = co_await catalog->getLocations();
    } catch (...) {
        failure = std::current_exception();
    }
    // Without the store list the page still lists and records; names show as "Tienda <id>".
    if (failure) LOG_DEBUG("CashOutflowsPage.bootstrap") << describeError(failure);
    if (!self) co_return;
    m_stores = stores;
    // Set after a failure too, and before the load: from here on a change of store or a finished
    // sync starts a reload of its own.
    m_bootstrapped = true;
    co_await reload();
}

// Loads the list for the current day and store. It may be called while another load is running;
// the later call wins.
QCoro::Task<> CashOutflowsPage::reload() {
    // Without the permission to view, whatever was loaded earlier is cleared, so nothing of it
    // stays in the model.
    if (!mayView()) {
        ++m_generation;  // a load still under way no longer counts
        m_loading = false;
        m_outflows.clear();
        m_error.reset();
        render();
        co_return;
    }
    // Each load remembers its number. If load 1 is waiting for Monday and the user picks Tuesday,
    // the counter becomes 2; when the first answer arrives, 1 differs from 2 and it is dropped,
    // leaving m_loading and the list to load 2.
    const quint64 generation = ++m_generation;
    m_loading = true;
    m_error.reset();
    // Drawn before the wait, so the loading view shows and the refresh button is disabled at once.
    render();
    QPointer<CashOutflowsPage> self(this);
    // The local pointer keeps the repository alive through both waits, even if the page is closed
    // meanwhile.
    const std::shared_ptr<CashOutflowRepository> repository = m_repository;
    QList<CashOutflow> loaded;
    // Kept local until the stale check below; writing m_error at once would let an old load put
    // its error over a newer one.
    std::optional<QString> error;
    try {
        loaded = co_await repository->loadForDay(m_selectedDay, m_selectedStoreId, m_stores);
    } catch (const ApiException &e) {
        error = e.message();
    } catch (...) {
        LOG_DEBUG("CashOutflowsPage.reload") << describeError(std::current_exception());
        error = QStringLiteral("No se pudieron cargar los retiros");
    }
    // The amounts go on the base currency's grid: whole figures in a shop without cents.
    std::optional<int> decimals;
    // A failure here costs only the grid: `decimals` stays none, the page keeps the decimals it
    // had, and the list is still shown. self is tested because the first wait may have outlived
    // the page.
    try {
        if (self) decimals = co_await repository->moneyDecimals();
    } catch (...) {
        LOG_DEBUG("CashOutflowsPage.reload") << "decimales de la moneda base: " << describeError(std::current_exception());
    }
    // A newer reload (another day or store) has taken over: this answer is stale.
    if (!self || generation != m_generation) co_return;
    if (decimals) m_moneyDecimals = std::clamp(*decimals, 0, 8);
    m_loading = false;
    if (error) {
        m_error = error;  // the list shown before stays
    } else {
        m_outflows = sortCashOutflowsNewestFirst(loaded);
    }
    render();
}

// Takes the new day at local midnight and loads it. An empty answer changes nothing; picking the
// same day again still reloads.
QCoro::Task<> CashOutflowsPage::pickDay() {
    if (!mayView()) co_return;
    QPointer<CashOutflowsPage> self(this);
    const std::optional<QDate> picked =
        co_await DatePicker::pick(this, cashOutflowDayRequest(businessday::todayAsDate(*m_clock), m_selectedDay));
    if (!self || !picked) co_return;
    m_selectedDay = QDateTime(*picked, QTime(0, 0));
    render();
    co_await reload();
}

// The header button, the floating button, the empty view and Insert all lead here, so the
// permission is tested here once for them all.
QCoro::Task<> CashOutflowsPage::openCreateSheet() {
    if (!mayRecord()) co_return;
    QPointer<CashOutflowsPage> self(this);
    // The sheet gets copies of the page's day and store; a day changed in the sheet does not move
    // the page. moneyDecimals is not listed and starts at its default of 2.
    CashOutflowCreateSheet::Setup setup{m_repository, m_clock, m_stores, m_selectedDay, m_selectedStoreId};
    try {
        // If this fails, the default of 2 stays and the sheet opens all the same.
        setup.moneyDecimals = co_await m_repository->moneyDecimals();
    } catch (const std::exception &error) {
        LOG_DEBUG("CashOutflowsPage.openCreateSheet") << error.what();
    }
    if (!self) co_return;
    const std::optional<bool> recorded = co_await showBottomSheet<CashOutflowCreateSheet>(this, std::move(setup));
    // Closing the sheet without an answer gives an empty value, which ends here like false.
    if (!self || !recorded || !*recorded) co_return;
    showBrenmoSnackbar(this, QStringLiteral("Retiro registrado"), SnackbarType::success);
    // Loads the page's own day, so a withdrawal recorded for another day is confirmed by the
    // message but does not appear in the list.
    co_await reload();
}

void CashOutflowsPage::askToDelete(const CashOutflow &outflow) {
    // The question runs a modal loop: open it once the click or key that asked for it has been
    // handled, with a copy of the withdrawal, since a reload meanwhile replaces the list.
    QMetaObject::invokeMethod(this, [this, outflow] { confirmDelete(outflow); }, Qt::QueuedConnection);
}

// The withdrawal is taken by value because the coroutine outlives the call that started it; a
// reference would dangle after the first wait.
QCoro::Task<> CashOutflowsPage::confirmDelete(CashOutflow outflow) {
    // A withdrawal already being deleted raises no second question.
    if (!mayRecord() || m_deleting.contains(outflow.id)) co_return;
    QPointer<CashOutflowsPage> self(this);
    const bool confirmed =
        Dialogs::confirm(this, QStringLiteral("Eliminar retiro"),
                         QStringLiteral("¿Eliminar el retiro de %1?").arg(Formatters::currency(outflow.amount, m_moneyDecimals, QStringLiteral("$"))),
                         QStringLiteral("Cancelar"), QStringLiteral("Eliminar"), true);
    // The page may have closed while the question was open; another press may have started the
    // same deletion meanwhile.
    if (!self || !confirmed || m_deleting.contains(outflow.id)) co_return;
    const QString id = outflow.id;
    // Marks the card busy through the model alone. A full render() would reset the list for no
    // more than a change of look.
    m_deleting.insert(id);
    m_model->setDeleting(m_deleting);
    const std::shared_ptr<CashOutflowRepository> repository = m_repository;
    std::optional<QString> apiMessage;
    std::exception_ptr failure;
    try {
        co_await repository->remove(outflow);
    } catch (const ApiException &e) {
        apiMessage = e.message();
    } catch (...) {
        failure = std::current_exception();
    }
    // The mark is removed whatever the outcome, before the cases part; an id left in the set would
    // keep its card busy and refuse further attempts to delete it.
    if (!self) co_return;
    m_deleting.remove(id);
    m_model->setDeleting(m_deleting);
    if (apiMessage) {
        showBrenmoSnackbar(this, *apiMessage, SnackbarType::error);
    } else if (failure) {
        // The local table or the queue refused: the screen stays usable and the list as it was.
        LOG_DEBUG("CashOutflowsPage.confirmDelete") << describeError(failure);
    } else {
        showBrenmoSnackbar(this, QStringLiteral("Retiro eliminado"), SnackbarType::success);
        // Only a successful deletion fetches the list again; the card goes away with that load.
        co_await reload();
    }
}

// Fits the headers and the record buttons to the width and the permissions. It runs on show, on
// resize and at the end of render(), so it must not call render() itself.
void CashOutflowsPage::applyFrame() {
    const bool desktop = salesDesktopLayoutActive(this);
    const bool canView = mayView();
    const bool canRecord = mayRecord();
    const bool noAccess = !canView && !canRecord;
    // Without access the page is plain at any width: the title in its own bar, no module header.
    PageWithShellChrome::Chrome chrome;
    if (!noAccess) chrome.desktopHeader = m_desktopHeader;
    chrome.mobileAppBar = m_mobileAppBar;
    m_desktopChrome->setChrome(chrome);
    // At desktop width the header carries the record button; in the narrow form the floating
    // button does, so one of them is in view for those who may record.
    if (m_headerRecordButton) m_headerRecordButton->setVisible(canRecord);
    m_appBar->setVisible(desktop && noAccess);
    m_fab->setVisible(!desktop && canRecord);
    // Also false while the page itself is hidden; showEvent() comes back to place the button then.
    if (m_fab->isVisible()) {
        m_fab->adjustSize();
        // Keeps 16 px from the right and bottom edges: on a page of 400 by 800 a button of 160 by
        // 56 goes to 224, 728. adjustSize() comes first because the place depends on the button's
        // size.
        m_fab->move(width() - m_fab->width() - 16, height() - m_fab->height() - 16);
        m_fab->raise();
    }
}

// Draws everything from the members and starts no load, so a change of permission or state can
// call it at any time.
void CashOutflowsPage::render() {
    const bool canView = mayView();
    const bool canRecord = mayRecord();
    m_pageStack->setCurrentWidget(!canView && !canRecord ? m_noAccess : m_main);
    m_dayButton->setText(Formatters::date(m_selectedDay));
    m_dayButton->setEnabled(canView);
    m_refreshButton->setEnabled(canView && !m_loading);
    // Deleting goes with the permission to record, as in confirmDelete().
    m_delegate->setAllowed(false, canRecord);
    m_emptyRecordButton->setVisible(canRecord);
    // Only who may record is invited to (the button is there for them alone).
    if (auto *empty = findChild<BrenmoEmptyState *>(QStringLiteral("empty_view")))
        empty->setMessage(canRecord ? kOutflowsEmptyMessage : kOutflowsEmptyNoRecord);

    // Keep the current card across reloads while its withdrawal is still listed.
    const QModelIndex current = m_list->currentIndex();
    // The id is noted before setOutflows() resets the model. A row number would not do: a new
    // withdrawal at the top moves the others down by one.
    const QString currentId = current.isValid() ? m_model->outflowAt(current.row()).id : QString();
    m_model->setMoneyDecimals(m_moneyDecimals);
    m_model->setOutflows(m_outflows, m_stores);
    m_model->setDeleting(m_deleting);
    // With no current card the loop does not run; if the withdrawal is no longer listed, no card
    // is made current.
    for (int row = 0; !currentId.isEmpty() && row < m_model->rowCount(); ++row)
        if (m_model->outflowAt(row).id == currentId) m_list->setCurrentIndex(m_model->index(row));

    // The order decides which view wins. Loading comes before the empty test, since during the
    // first load the list is empty without that being the answer; an error comes before it so that
    // a failed load is not shown as a day without withdrawals.
    if (!canView) {
        m_frame->showView(m_noView);
    } else if (m_loading) {
        m_frame->showLoading();
    } else if (m_error) {
        m_frame->showError(*m_error);
    } else if (m_outflows.isEmpty()) {
        m_frame->showEmpty();
    } else {
        m_frame->showList();
    }
    applyFrame();
}

// Makes Delete on the focused list ask about the current card, under the same permission as the
// card's own delete action.
bool CashOutflowsPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const QModelIndex current = m_list->currentIndex();
        if (key->key() == Qt::Key_Delete && current.isValid() && m_delegate->canDelete()) {
            const CashOutflow &outflow = m_model->outflowAt(current.row());
            // The key counts as handled even when this card is already being deleted, so it does
            // not travel on to other widgets.
            if (!m_deleting.contains(outflow.id)) askToDelete(outflow);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Insert matches the record buttons, and F5 has the condition of the refresh button, so it does
// nothing here during a load. Other keys go to the base class, which passes them on to the parent.
void CashOutflowsPage::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Insert && mayRecord()) {
        openCreateSheet();
        return;
    }
    if (event->key() == Qt::Key_F5 && mayView() && !m_loading) {
        reload();
        return;
    }
    QWidget::keyPressEvent(event);
}
