/*
 * Shows the sales history as a list of painted cards with search, filters, sorting, selection and
 * export. Searching, filtering, sorting, selecting and paging send events to m_bloc; its
 * stateChanged signal leads to render, which pushes the state back into the widgets. SaleListModel
 * turns the sales into roles, and SaleCardDelegate paints a card from those roles alone. One
 * column table serves both the sort sheet and the exporter. Opening a sale and exporting run as
 * coroutines that check a QPointer before using the page after a wait. Widgets must be built
 * before signals are bound or the state is rendered.
 */
#include "features/sales/presentation/sales_list_page.h"

#include "app/lirvane_app.h"
#include "app/shell/page_app_bar.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/di/service_locator.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/sales/data/sales_repository.h"
#include "features/sales/presentation/sale_filter_sheet.h"
#include "features/sales/presentation/sale_status_badge.h"
#include "features/sales/presentation/sales_module/sales_layout.h"
#include "features/sales/presentation/sales_module/sales_module_desktop_chrome.h"
#include "shared/grid/grid_bulk_toolbar.h"
#include "shared/grid/grid_export_service.h"
#include "shared/grid/sort_sheet.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/brenmo_empty_state.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/list_page_frame.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The permission id that applyPermissions looks for on the signed-in user before it shows the new
// sale button.
constexpr int kCreatePermission = 114;
const QColor kSalesTeal(0x0F766E);

// Plain text for the export files, without currency sign or thousands separators: 1234.5 becomes
// "1234.50".
QString totalExport(double total) { return QString::number(total, 'f', 2); }

}  // namespace

// Each entry holds a key, a heading, a flag, a function that gives the raw value and one that
// gives the export text. The "createdAt" key is also the one the default sort of SalesListState
// names, so renaming it here alone would break that link.
const std::vector<GridColumn<Sale>> &saleColumns() {
    // Built on the first call and kept until the program ends, so coroutines can hold the returned
    // reference across a wait.
    static const std::vector<GridColumn<Sale>> columns = {
        {QStringLiteral("folio"), QStringLiteral("Folio"), true, [](const Sale &s) { return QVariant(s.folio); },
         [](const Sale &s) { return s.folio; }},
        {QStringLiteral("createdAt"), QStringLiteral("Fecha"), true, [](const Sale &s) { return QVariant(s.createdAt); },
         [](const Sale &s) { return Formatters::dateTime(s.createdAt.toLocalTime()); }},
        {QStringLiteral("contact"), QStringLiteral("Cliente"), false,
         [](const Sale &s) { return QVariant(s.contactName.value_or(QString())); },
         [](const Sale &s) { return s.contactName.value_or(QString()); }},
        {QStringLiteral("total"), QStringLiteral("Total"), true, [](const Sale &s) { return QVariant(s.total); },
         [](const Sale &s) { return totalExport(s.total); }},
        {QStringLiteral("status"), QStringLiteral("Estado"), true,
         // Sorted by the status name; exported in the words the screen shows.
         [](const Sale &s) { return QVariant(saleStatusName(s.status)); },
         [](const Sale &s) { return SaleStatusBadge::textOf(s.status); }},
        {QStringLiteral("location"), QStringLiteral("Ubicación"), false,
         [](const Sale &s) { return QVariant(s.locationName.value_or(QString())); },
         [](const Sale &s) { return s.locationName.value_or(QString()); }},
    };
    return columns;
}

// --- model -----------------------------------------------------------------------------------

void SaleListModel::setSales(QList<Sale> sales) {
    // A reset makes the view drop its current index, which is why render remembers the current
    // sale and the scroll position around this call.
    beginResetModel();
    m_sales = std::move(sales);
    endResetModel();
}

void SaleListModel::setMoneyDecimals(int decimals) {
    // Clamped before the comparison, so 12 is stored as 8 and a later 12 or 8 counts as no change.
    decimals = std::clamp(decimals, 0, 8);
    if (decimals == m_moneyDecimals) return;
    m_moneyDecimals = decimals;
    // An empty list has no last row: index(rowCount() - 1) would ask for row -1. Only the roles
    // that contain a formatted amount are announced.
    if (!m_sales.isEmpty()) emit dataChanged(index(0), index(rowCount() - 1), {TotalTextRole, Qt::AccessibleTextRole});
}

void SaleListModel::setSelection(const GridSelection &selection) {
    // render passes the selection on each state change, so an equal one must stop here to spare
    // the cards a repaint.
    if (selection == m_selection) return;
    m_selection = selection;
    // The whole range is announced, not just the toggled row: the first selected sale turns on the
    // selection box of all the cards, and clearing the last one removes it.
    if (!m_sales.isEmpty()) emit dataChanged(index(0), index(rowCount() - 1), {SelectedRole, SelectionModeRole});
}

// A flat list: rows exist only under the invalid root index, and a valid parent has no children.
int SaleListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_sales.size()); }

QVariant SaleListModel::data(const QModelIndex &index, int role) const {
    // An invalid index or a row past the end yields an empty QVariant, so m_sales.at below is not
    // reached with a bad row.
    if (!index.isValid() || index.row() >= m_sales.size()) return {};
    const Sale &sale = m_sales.at(index.row());
    switch (role) {
    case SaleIdRole: return sale.id;
    // Shares the folio with FolioRole, so code that asks for the standard text of a row also gets
    // something readable.
    case Qt::DisplayRole:
    case FolioRole: return sale.folio;
    case ContactRole: return sale.contactName.value_or(QString());
    case LocationRole: return sale.locationName.value_or(QString());
    case DateTextRole: return Formatters::relativeDate(sale.createdAt);
    case TotalTextRole: return Formatters::currency(sale.total, m_moneyDecimals, QStringLiteral("$"));
    // Passed as an int because the delegate reads it through a QVariant; paint casts it back to
    // SaleStatus to pick the badge colours.
    case StatusRole: return static_cast<int>(sale.status);
    case StatusTextRole: return SaleStatusBadge::textOf(sale.status);
    case PendingRole: return !sale.isSynced;
    case SelectedRole: return m_selection.isSelected(sale.id);
    // The same answer for all rows: it tells the delegate to draw the boxes as soon as one sale is
    // selected.
    case SelectionModeRole: return m_selection.isNotEmpty();
    // The card is painted and has no child labels, so its main facts are joined into one text for
    // assistive tools.
    case Qt::AccessibleTextRole:
        return QStringList{sale.folio, sale.contactName.value_or(QString()),
                           Formatters::currency(sale.total, m_moneyDecimals, QStringLiteral("$")),
                           SaleStatusBadge::textOf(sale.status)}
            .join(QStringLiteral(", "));
    default: return {};
    }
}

// --- delegate --------------------------------------------------------------------------------

void SaleCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    // Paired with the restore at the end: the painter is shared with the view, and the pen, font
    // and render hint set here must not leak into the next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool selected = index.data(SaleListModel::SelectedRole).toBool();
    const bool selectionMode = index.data(SaleListModel::SelectionModeRole).toBool();
    // The item's rectangle includes kGap at its bottom, left unpainted as the space between cards.
    // The inset of 0.75 is half of the 1.5 pen used for a selected card, which keeps that border
    // inside the item.
    const QRectF card = QRectF(option.rect.adjusted(0, 0, 0, -kGap)).adjusted(0.75, 0.75, -0.75, -0.75);
    QPainterPath path;
    path.addRoundedRect(card, 16, 16);
    painter->fillPath(path, selected ? QColor(15, 118, 110, 20) : QColor(Qt::white));
    painter->setPen(QPen(selected ? kSalesTeal : QColor(0xE1E5E2), selected ? 1.5 : 1.0));
    // Set after the normal pen so that focus wins over the selected border; the selected fill
    // painted above stays visible.
    if (option.state.testFlag(QStyle::State_HasFocus)) painter->setPen(QPen(QColor(0x14B8A6), 2.0));
    painter->drawPath(path);

    // Padding inside the card. All the content below is laid out from this rectangle, which the
    // selection box narrows from the left.
    QRect inner = card.toRect().adjusted(16, 12, -16, -12);
    if (selectionMode) {
        // Half of the 22 pixel height is taken from the centre, so the box sits in the middle of
        // the card.
        const QRect box(inner.left(), inner.center().y() - 11, 22, 22);
        QPainterPath boxPath;
        boxPath.addRoundedRect(box, 6, 6);
        if (selected) {
            painter->fillPath(boxPath, kSalesTeal);
            // Two pixels off each side leave 18 of the 22, the size the pixmap is asked for, so it
            // is not scaled down.
            painter->drawPixmap(box.adjusted(2, 2, -2, -2), AppIcons::pixmap(AppIcon::check, Qt::white, 18));
        } else {
            painter->setPen(QPen(QColor(0xB8C0BC), 1.5));
            painter->drawPath(boxPath);
        }
        // Moves the text past the box. QRect::right() is left + width - 1, so an inner left of 17
        // gives a box right of 38 and a new left of 50.
        inner.setLeft(box.right() + 12);
    }

    // Right column: total, badge and the pending chip.
    const TextTheme theme = AppTypography::textTheme();
    const QString total = index.data(SaleListModel::TotalTextRole).toString();
    const QFont totalFont = AppTypography::amount().withWeight(700).font();
    const QFontMetrics totalMetrics(totalFont);
    const QFont badgeFont = theme.labelSmall.withWeight(600).font();
    const QFontMetrics badgeMetrics(badgeFont);
    const QString statusText = index.data(SaleListModel::StatusTextRole).toString();
    // As wide as the wider of the total and the badge with its padding, plus 4. A total of 80
    // pixels and a status text of 60 give max(80, 72) + 4 = 84. The middle column gets what
    // remains.
    const int rightWidth = qMax(totalMetrics.horizontalAdvance(total), badgeMetrics.horizontalAdvance(statusText) + 12) + 4;
    const QRect right(inner.right() - rightWidth, inner.top(), rightWidth, inner.height());
    painter->setFont(totalFont);
    painter->setPen(QColor(0x0F1F1A));
    painter->drawText(QRect(right.left(), right.top(), right.width(), totalMetrics.height()), Qt::AlignRight | Qt::AlignVCenter, total);
    const auto status = static_cast<SaleStatus>(index.data(SaleListModel::StatusRole).toInt());
    const int badgeWidth = badgeMetrics.horizontalAdvance(statusText) + 12;
    // Hangs from the right edge, 6 pixels under the total, so badges of different widths line up
    // on the right.
    const QRect badge(right.right() - badgeWidth, right.top() + totalMetrics.height() + 6, badgeWidth, badgeMetrics.height() + 4);
    QPainterPath badgePath;
    badgePath.addRoundedRect(badge, 6, 6);
    painter->fillPath(badgePath, SaleStatusBadge::backgroundOf(status));
    painter->setFont(badgeFont);
    painter->setPen(SaleStatusBadge::foregroundOf(status));
    painter->drawText(badge, Qt::AlignCenter, statusText);
    if (index.data(SaleListModel::PendingRole).toBool()) {
        const QString pending = QStringLiteral("Pendiente");
        // 12 pixels of padding as in the badge, plus 16 for the cloud icon drawn to the left of
        // the word.
        const int chipWidth = badgeMetrics.horizontalAdvance(pending) + 12 + 16;
        const QRect chip(right.right() - chipWidth, badge.bottom() + 6, chipWidth, badgeMetrics.height() + 4);
        QPainterPath chipPath;
        chipPath.addRoundedRect(chip, 6, 6);
        painter->fillPath(chipPath, QColor(0xFFF4E6));
        painter->drawPixmap(QRect(chip.left() + 5, chip.center().y() - 6, 12, 12),
                            AppIcons::pixmap(QStringLiteral("cloud_upload"), QColor(0xD97706), 12));
        painter->setPen(QColor(0xD97706));
        painter->drawText(chip.adjusted(16, 0, -4, 0), Qt::AlignCenter, pending);
    }

    // Middle: folio, customer, store, time.
    QRect middle(inner.left(), inner.top(), right.left() - inner.left() - 12, inner.height());
    // The running top of the next text line; the lambda below captures it by reference and moves
    // it down after each line drawn.
    int y = middle.top();
    // Draws one line and steps y by its height plus 2, so a font 18 pixels high moves the next
    // line down by 20. An empty text returns first and takes no room: a sale without customer or
    // store closes the gap instead of leaving a blank line. Long texts are cut with an ellipsis at
    // the column's width.
    auto line = [&](const QString &text, const QFont &font, const QColor &color) {
        if (text.isEmpty()) return;
        const QFontMetrics metrics(font);
        painter->setFont(font);
        painter->setPen(color);
        painter->drawText(QRect(middle.left(), y, middle.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(text, Qt::ElideRight, middle.width()));
        y += metrics.height() + 2;
    };
    line(index.data(SaleListModel::FolioRole).toString(), AppTypography::folio().font(), QColor(0x0F1F1A));
    line(index.data(SaleListModel::ContactRole).toString(), theme.bodyMedium.font(), QColor(0x0F1F1A));
    line(index.data(SaleListModel::LocationRole).toString(), theme.bodySmall.font(), QColor(0x8A9590));
    line(index.data(SaleListModel::DateTextRole).toString(), theme.bodySmall.font(), QColor(0x4A5854));
    painter->restore();
}

// --- page ------------------------------------------------------------------------------------

SalesListPage::SalesListPage(OpenSale openSale, std::function<void()> newSale, QWidget *parent)
    : SalesListPage(std::move(openSale), std::move(newSale), Deps{}, parent) {}

// Takes the collaborators from deps and falls back to the service locator. The order matters:
// build creates the widgets that bindAuth, applyPermissions and render use, and the first fetch
// comes after the stateChanged connection so that its loading state reaches the screen.
SalesListPage::SalesListPage(OpenSale openSale, std::function<void()> newSale, Deps deps, QWidget *parent)
    : QWidget(parent), m_openSale(std::move(openSale)), m_newSale(std::move(newSale)), m_deps(std::move(deps)) {
    setObjectName(QStringLiteral("sales_list_page"));
    setProperty("role", "page");
    setAttribute(Qt::WA_StyledBackground);
    // Keys reach the page from a click on its background, but Tab never stops on it: it has
    // nothing to show the focus with.
    setFocusPolicy(Qt::ClickFocus);
    // Only what the caller left out is looked up, so a given repository or refresh source is kept.
    if (!m_deps.repository) m_deps.repository = sl.get<SalesRepository>();
    if (!m_deps.postSync) m_deps.postSync = sl.get<PostSyncUiRefresh>();
    m_bloc = std::make_shared<SalesListBloc>(m_deps.repository);
    build();
    connect(m_bloc.get(), &StateHolderBase::stateChanged, this, &SalesListPage::render);
    // Every synchronisation that may have changed data reloads the first page.
    connect(m_deps.postSync.get(), &PostSyncUiRefresh::listsMayHaveChanged, this,
            [this] { m_bloc->add(SalesListRefreshed{}); });
    // When no auth bloc is given, showEvent looks for the application's one later.
    if (m_deps.authBloc) bindAuth(m_deps.authBloc);
    // Needed also without an auth bloc: there is no user then, and the new sale button starts
    // hidden.
    applyPermissions();
    render();
    m_bloc->add(SalesListFetched{});
}

// m_bloc is shared, and releasing the page's pointer need not destroy the holder at once, so it is
// closed explicitly.
SalesListPage::~SalesListPage() {
    // Loads still waiting for the database find the holder closed and emit nothing.
    m_bloc->close();
}

// Runs once, from the constructor. Later steps use earlier ones: the header actions need m_menu,
// the frame needs m_model, m_list comes from the frame, and the chrome takes the finished body.
void SalesListPage::build() {
    const TextTheme theme = AppTypography::textTheme();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The header menu, shared by the desktop header and the narrow app bar.
    m_menu = ListPageFrame::buildActionsMenu(
        this, QStringLiteral("sales"),
        {[this] { m_bloc->add(SalesListSelectAllToggled{}); }, [this] { m_bloc->add(SalesListLoadAllPages{}); },
         [this](bool xlsx) { exportAll(xlsx); }});
    // Called twice below, for the desktop header and for the narrow app bar; both calls pass the
    // same menu and the same sort action.
    auto headerActions = [this] { return ListPageFrame::headerActions(m_menu, [this] { openSort(); }); };

    // The body: the search row, the status chips and the list area.
    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("sales_list_body"));
    auto *bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(16, 12, 16, 0);
    bodyLayout->setSpacing(10);
    auto *searchRow = new QHBoxLayout;
    m_search = ListPageFrame::searchField(QStringLiteral("sales_search_field"),
                                          QStringLiteral("Buscar por folio, cliente..."), m_body);
    // Each edit sends the complete text at once, with no delay here; render does not write the
    // text back, so the cursor is left alone.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) { m_bloc->add(SalesListSearchChanged{text}); });
    searchRow->addWidget(m_search, 1);
    m_filterButton = ListPageFrame::headerButton("filter_button", QStringLiteral("tune"), QStringLiteral("Filtros"));
    m_filterButton->setParent(m_body);
    m_filterButton->setFixedSize(44, 44);
    connect(m_filterButton, &QToolButton::clicked, this, [this] { openFilter(); });
    searchRow->addWidget(m_filterButton);
    bodyLayout->addLayout(searchRow);

    auto *chipScroll = new QScrollArea(m_body);
    chipScroll->setObjectName(QStringLiteral("status_chips"));
    // The strip only holds the chips, which take the Tab themselves: a stop on the strip would
    // show nothing.
    chipScroll->setFocusPolicy(Qt::NoFocus);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setWidgetResizable(true);
    chipScroll->setFixedHeight(44);
    auto *chipStrip = new QWidget;
    auto *chipLayout = new QHBoxLayout(chipStrip);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->setSpacing(8);
    // An empty status stands for no status filter, which is the "Todas" chip.
    const std::pair<const char *, std::optional<SaleStatus>> chips[] = {
        {"Todas", std::nullopt},
        {"Borrador", SaleStatus::draft},
        {"Devolución total", SaleStatus::fullyReturned},
        {"Confirmadas", SaleStatus::confirmed},
        {"Canceladas", SaleStatus::cancelled},
    };
    for (const auto &[label, status] : chips) {
        auto *chip = new QPushButton(QString::fromUtf8(label), chipStrip);
        chip->setObjectName(QStringLiteral("status_chip_") + (status ? saleStatusName(*status) : QStringLiteral("all")));
        // A click flips the check mark before the bloc answers; render then sets the chips again
        // from the filter, which has the final say.
        chip->setCheckable(true);
        // Read back by render to match the chip with the filter; -1 marks "Todas", as it has no
        // status.
        chip->setProperty("statusIndex", status ? static_cast<int>(*status) : -1);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(QStringLiteral(
            "QPushButton { background: white; color: #4A5854; border: 1px solid #E1E5E2; border-radius: 16px;"
            " padding: 6px 14px; min-height: 0; }"
            "QPushButton:checked { background: #0F766E; color: white; border-color: #0F766E; }"
            "QPushButton:focus { border: 2px solid #14B8A6; }"));
        // The status is captured by copy because the chips array is local to build and gone by the
        // time of a click.
        connect(chip, &QPushButton::clicked, this, [this, status = status] {
            // Pressing the selected chip again reloads the first page with the same filter.
            const SaleFilter current = m_bloc->state().filter;
            // Starts from the current filter, so only the status is given anew. A status chip
            // passes its status and false as the last argument; "Todas" passes an empty status and
            // true.
            m_bloc->add(SalesListFilterChanged{current.copyWith(std::nullopt, status, false, !status)});
        });
        chipLayout->addWidget(chip);
        m_chips.append(chip);
    }
    // Takes up the spare width, so the chips keep their own size at the left instead of spreading
    // over a wide window.
    chipLayout->addStretch(1);
    chipScroll->setWidget(chipStrip);
    bodyLayout->addWidget(chipScroll);

    ListPageFrame::Options frame;
    frame.name = QStringLiteral("sales");
    frame.loadingMessage = QStringLiteral("Cargando ventas...");
    frame.retryIcon = AppIcon::sync;
    // A retry sends the same event as the first load in the constructor.
    frame.retry = [this] { m_bloc->add(SalesListFetched{}); };
    frame.emptyView = new BrenmoEmptyState(AppIcon::pointOfSale, QStringLiteral("Sin ventas"),
                                           QStringLiteral("No se encontraron ventas con los filtros actuales."));
    frame.emptyView->setObjectName(QStringLiteral("sales_empty_state"));
    m_model = new SaleListModel(this);
    frame.model = m_model;
    // The list becomes the delegate's parent, so Qt deletes the delegate together with it.
    frame.delegate = [](QListView *list) { return new SaleCardDelegate(list); };
    frame.noun = QStringLiteral("ventas");
    frame.clearSelection = [this] { m_bloc->add(SalesListSelectionCleared{}); };
    frame.exportSelected = [this](bool xlsx) { exportSelected(xlsx); };
    // The options are moved from, so anything still needed, such as m_model, must already be kept
    // elsewhere.
    m_frame = new ListPageFrame(std::move(frame), m_body);
    connect(m_frame, &ListPageFrame::rowActivated, this, &SalesListPage::activateRow);
    connect(m_frame, &ListPageFrame::rowToggled, this, &SalesListPage::toggleRow);
    connect(m_frame, &ListPageFrame::nextPageWanted, this, [this] { m_bloc->add(SalesListNextPage{}); });
    m_list = m_frame->list();
    bodyLayout->addWidget(m_frame, 1);

    // "Nueva Venta" floats at the bottom right of the body in both forms.
    m_newSaleButton = new QPushButton(QStringLiteral("Nueva Venta"), m_body);
    // The button is a child of m_body but is in no layout; placeFloatingButton gives it its size
    // and position.
    m_newSaleButton->setObjectName(QStringLiteral("new_sale_button"));
    m_newSaleButton->setIcon(AppIcons::icon(AppIcon::add, Qt::white, 20));
    m_newSaleButton->setMinimumHeight(52);
    m_newSaleButton->setCursor(Qt::PointingHandCursor);
    m_newSaleButton->setStyleSheet(QStringLiteral("QPushButton#new_sale_button { background: #0F766E; color: white;"
                                                  " border-radius: 16px; padding: 0 20px; font-weight: 600; }"
                                                  "QPushButton#new_sale_button:focus { border: 2px solid #14B8A6; }"));
    connect(m_newSaleButton, &QPushButton::clicked, this, [this] {
        if (m_newSale) m_newSale();
    });
    // Because no layout moves the floating button, the page watches the body's resizes and places
    // it again.
    m_body->installEventFilter(this);

    // Desktop: the sales module's header; narrow: an app bar with the same actions.
    auto *chrome = new SalesModuleDesktopChrome(QStringLiteral("Historial de ventas"),
                                                AppIcons::icon(AppIcon::history, QColor::fromRgba(AppTheme::kPrimary), 22),
                                                true, headerActions(), m_body, this);
    // Changes a copy of the chrome's parts and hands it back, so the desktop parts it was built
    // with are kept and only the app bar is set.
    PageWithShellChrome::Chrome parts = chrome->chrome();
    parts.mobileAppBar = new PageAppBar(PageAppBar::Options{QStringLiteral("Ventas"), nullptr, headerActions(), nullptr, {}, {}});
    parts.mobileAppBar->setObjectName(QStringLiteral("sales_app_bar"));
    chrome->setChrome(parts);
    outer->addWidget(chrome, 1);
}

// Can be called repeatedly: the same bloc is ignored, and a different one first loses its
// connections to this page, so that an old session no longer changes the permissions. A null bloc
// leaves no user and hides the button.
void SalesListPage::bindAuth(AuthBloc *authBloc) {
    if (m_auth == authBloc) return;
    if (m_auth) disconnect(m_auth, nullptr, this, nullptr);
    m_auth = authBloc;
    if (m_auth) connect(m_auth, &StateHolderBase::stateChanged, this, &SalesListPage::applyPermissions);
    applyPermissions();
}

// Runs on each auth state change. With no bloc or no signed-in user the button is hidden; either
// way it is placed again, since the room under the list depends on its visibility.
void SalesListPage::applyPermissions() {
    const auto user = m_auth ? m_auth->currentUser() : std::nullopt;
    m_newSaleButton->setVisible(user && user->hasPermissionId(kCreatePermission));
    placeFloatingButton();
}

void SalesListPage::placeFloatingButton() {
    // The list scrolls its last card clear of the floating button: room below it as tall as the
    // button and its margin.
    const int room = m_newSaleButton->isVisible() ? m_newSaleButton->sizeHint().height() + 24 : 0;
    const QString listStyle = room > 0 ? QStringLiteral("QListView { padding-bottom: %1px; }").arg(room) : QString();
    // Setting a style sheet makes Qt style the widget again even when the text is equal, and this
    // runs on each render and resize, so only a real change is applied.
    if (m_list->styleSheet() != listStyle) m_list->setStyleSheet(listStyle);
    // Returns only after the list's style is settled: a button that has just been hidden must
    // still give its room back.
    if (!m_newSaleButton->isVisible()) return;
    // Must come before the move, which counts back from the button's width and height.
    m_newSaleButton->adjustSize();
    // The selection toolbar pushes the button up. With a toolbar 48 pixels high, bottom is 64; in
    // a body of 600 with a button of 52 the top lands at 600 - 52 - 64 = 484.
    const int bottom = m_frame->toolbar()->isVisible() ? m_frame->toolbar()->height() + 16 : 16;
    m_newSaleButton->move(m_body->width() - m_newSaleButton->width() - 16, m_body->height() - m_newSaleButton->height() - bottom);
    // The button overlaps its sibling m_frame and has to be on top to be seen and clicked.
    m_newSaleButton->raise();
}

void SalesListPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Looked up when the page is shown rather than when it is built, and only while no bloc is
    // bound, so one given through the deps is not replaced.
    if (!m_auth)
        if (auto *app = LirvaneApp::of(this)) bindAuth(app->authBloc());
    placeFloatingButton();
}

void SalesListPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placeFloatingButton();
}

// Handles the page's shortcuts, including keys that a focused child has ignored and passed up; all
// others go on to QWidget.
void SalesListPage::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_F5) {
        m_bloc->add(SalesListRefreshed{});
        return;
    }
    // While the search field has the focus, select all belongs to its text and must not select
    // sales.
    if (event->matches(QKeySequence::SelectAll) && !m_search->hasFocus()) {
        m_bloc->add(SalesListSelectAllToggled{});
        return;
    }
    QWidget::keyPressEvent(event);
}

// Only reacts to the resize and passes the event on; returning true here would keep it from the
// body.
bool SalesListPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_body && event->type() == QEvent::Resize) placeFloatingButton();
    return QWidget::eventFilter(watched, event);
}

void SalesListPage::activateRow(int row) {
    // The row comes from a view signal, and saleAt needs one that the model still has.
    if (row < 0 || row >= m_model->rowCount()) return;
    const QString id = m_model->saleAt(row).id;
    // Once something is selected, activating a card toggles it instead of opening it, so sales can
    // be picked one after another; with an empty selection it opens the sale.
    if (m_bloc->state().selection.isNotEmpty()) {
        m_bloc->add(SalesListSelectionToggled{id});
    } else {
        // The task is not awaited: a QCoro task starts at once, and the coroutine continues after
        // this function returns.
        openAndRefresh(id);
    }
}

// Toggles whatever the selection is, so this is the way to select the first sale, which
// activateRow would open.
void SalesListPage::toggleRow(int row) {
    if (row < 0 || row >= m_model->rowCount()) return;
    m_bloc->add(SalesListSelectionToggled{m_model->saleAt(row).id});
}

QCoro::Task<> SalesListPage::openAndRefresh(QString saleId) {
    // Without an open callback nothing is shown, so there is no reason to reload either.
    if (!m_openSale) co_return;
    QPointer<SalesListPage> self(this);
    // Copied into the coroutine's frame: the page and its m_openSale may be destroyed while the
    // sale is open, and the callable must outlive the wait.
    auto open = m_openSale;
    co_await open(std::move(saleId));
    // The sale may have changed while it was open, and the callback reports nothing back, so the
    // list is reloaded each time the page still exists.
    if (self) m_bloc->add(SalesListRefreshed{});
}

QCoro::Task<> SalesListPage::openSort() {
    QPointer<SalesListPage> self(this);
    const std::optional<SortConfig> chosen = co_await showSortSheet(saleColumns(), this, m_bloc->state().sortConfig);
    // An empty result means no order was chosen, and the current sort stays.
    if (self && chosen) m_bloc->add(SalesListSortChanged{*chosen});
}

QCoro::Task<> SalesListPage::openFilter() {
    QPointer<SalesListPage> self(this);
    // The callback handed to the sheet holds the bloc weakly, so it neither keeps the bloc alive
    // nor reaches into a destroyed one; a filter applied after that is dropped.
    std::weak_ptr<SalesListBloc> bloc = m_bloc;
    auto apply = [bloc](SaleFilter filter) {
        if (auto holder = bloc.lock()) holder->add(SalesListFilterChanged{std::move(filter)});
    };
    co_await SaleFilterSheet::show(this, m_bloc->state().filter, apply);
}

// Exports the loaded sales that pass the filters, in the order on screen. The warning text is made
// before the wait, so it describes the rows that were exported even if more pages load meanwhile.
QCoro::Task<> SalesListPage::exportAll(bool xlsx) {
    const SalesListState &state = m_bloc->state();
    // Pages not loaded yet are not in the export: the user is told, with the way to get them all.
    std::optional<QString> cut;
    if (state.hasMore && state.total > state.sales.size())
        cut = QStringLiteral("La exportación tiene %1 de %2 ventas: faltan páginas por cargar. Usa «Cargar todas las "
                             "páginas» y exporta de nuevo.")
                  .arg(state.sortedSales().size())
                  .arg(state.total);
    QPointer<SalesListPage> self(this);
    const bool exported = co_await runExport(state.sortedSales(), xlsx, QStringLiteral("ventas"));
    // Shown only after a successful export, so that a failure leaves just the error message from
    // runExport.
    if (self && exported && cut) showBrenmoSnackbar(self, *cut, SnackbarType::warning);
}

// Walks the sorted list rather than the selected ids, so the rows keep the screen's order and a
// selected sale that the filters hide is left out.
QCoro::Task<> SalesListPage::exportSelected(bool xlsx) {
    const SalesListState &state = m_bloc->state();
    QList<Sale> rows;
    for (const Sale &sale : state.sortedSales())
        if (state.selection.isSelected(sale.id)) rows.append(sale);
    co_await runExport(std::move(rows), xlsx, QStringLiteral("ventas_sel"));
}

// Shared by both exports; returns whether the file step ended without a GridExportException. The
// parameters are taken by value because they must live through the wait.
QCoro::Task<bool> SalesListPage::runExport(QList<Sale> rows, bool xlsx, QString fileName) {
    QPointer<SalesListPage> self(this);
    auto exporter = m_deps.exporter ? m_deps.exporter : sl.get<GridExportService>();
    // The exporter takes a std::vector. This copy sits in the coroutine's frame, so it remains
    // valid until the export ends, whatever happens to the model.
    const std::vector<Sale> table(rows.begin(), rows.end());
    try {
        if (xlsx) {
            co_await exporter->exportXlsx(table, saleColumns(), fileName);
        } else {
            co_await exporter->exportCsv(table, saleColumns(), fileName);
        }
    } catch (const GridExportException &e) {
        // The message needs a living page, but the result does not: false is returned even when
        // the page is gone.
        if (self) showBrenmoSnackbar(self, e.message(), SnackbarType::error);
        co_return false;
    }
    co_return true;
}

// Brings the widgets in line with the state. It runs on each state change, so it must be cheap
// when little has changed and must not send events itself.
void SalesListPage::render() {
    const SalesListState &state = m_bloc->state();
    // The chips and the filter button follow the filter.
    for (QPushButton *chip : std::as_const(m_chips)) {
        const int index = chip->property("statusIndex").toInt();
        // setChecked emits toggled but not clicked, so this does not send another filter event.
        // Without a status filter only the chip with -1 is checked.
        chip->setChecked(index < 0 ? !state.filter.status : state.filter.status && static_cast<int>(*state.filter.status) == index);
    }
    // Search text does not count here: it is already visible in its own field.
    const bool filtered = state.filter.status || state.filter.dateFrom;
    m_filterButton->setStyleSheet(filtered ? QStringLiteral("QToolButton#filter_button { background: rgba(15,118,110,0.12);"
                                                            " border-radius: 12px; }")
                                           : QString());
    m_filterButton->setIcon(QIcon(AppIcons::pixmap(QStringLiteral("tune"),
                                                   filtered ? kSalesTeal : QColor::fromRgba(AppTheme::kText), 22)));
    m_filterButton->setProperty("highlighted", filtered);

    // Set before the sales, so new cards are drawn with the right decimals from the start.
    m_model->setMoneyDecimals(state.moneyDecimals);
    const QList<Sale> shown = state.sortedSales();
    // Read before the model reset, which clears the current index; the id is kept and not the row
    // because the sale may move.
    const QString currentId = m_list->currentIndex().isValid() ? m_model->saleAt(m_list->currentIndex().row()).id : QString();
    // The sizes are compared first because std::equal walks the model's list for as many items as
    // shown has, and would run past the end of a shorter one.
    const bool listChanged = shown.size() != m_model->rowCount() || !std::equal(shown.begin(), shown.end(), m_model->sales().begin(),
                                                                                  [](const Sale &a, const Sale &b) {
                                                                                      // The sync flag is compared by name because the
                                                                                      // pending chip depends on it: a sale that has just
                                                                                      // been synchronised must be painted again.
                                                                                      return a.id == b.id && a == b &&
                                                                                             a.isSynced == b.isSynced;
                                                                                  });
    // An unchanged list is left alone, so selection or loading updates do not disturb the focus or
    // the scrolling.
    if (listChanged) {
        const int scroll = m_list->verticalScrollBar()->value();
        m_model->setSales(shown);
        // Finds the former current sale by id; if it is no longer in the list, no row is made
        // current.
        for (int row = 0; row < m_model->rowCount() && !currentId.isEmpty(); ++row)
            if (m_model->saleAt(row).id == currentId) m_list->setCurrentIndex(m_model->index(row));
        // Restored last because setCurrentIndex can itself scroll to the row.
        m_list->verticalScrollBar()->setValue(scroll);
    }
    // Comes after the sales, so the change is announced for the rows now in the model.
    m_model->setSelection(state.selection);

    // The loading and error views appear only while no sales are loaded. A reload, even a failing
    // one, therefore keeps the cards on screen instead of flashing a spinner.
    if (state.isLoading && state.sales.isEmpty()) {
        m_frame->showLoading();
    } else if (state.error && state.sales.isEmpty()) {
        m_frame->showError(*state.error);
    } else if (state.sales.isEmpty()) {
        m_frame->showEmpty();
    } else {
        m_frame->showList();
    }
    m_frame->setLoadingAll(state.isLoadingAll);
    m_frame->setLoadingMore(state.isLoadingMore);
    m_frame->setSelectionCount(state.selection.count());
    // Last, because the selection count set above can show or hide the toolbar that the button has
    // to clear.
    placeFloatingButton();
}
