/*
 * Shows the movements list and works out whether a new movement may be recorded. The page owns a
 * bloc that loads the rows; its state changes call render(), which copies the rows to the model
 * and sets which views are visible, and the delegate paints each card from the model's roles. The
 * constructor loads every store at once, and the first show starts bootstrap(), which looks for a
 * single store and its shift and then loads again for that store. Store, shift and the user's
 * permission together decide whether the "Nuevo" button shows. The same bloc is handed to the
 * create screen.
 */
#include "features/inventory_movements/presentation/inventory_movements_list_page.h"

#include "app/lirvane_app.h"
#include "app/router/location.h"
#include "app/router/router.h"
#include "app/shell/page_app_bar.h"
#include "app/shell/shell_chrome.h"
#include "app/shell/shell_default_desktop_header.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/di/service_locator.h"
#include "core/utils/log.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/inventory_movements/data/inventory_movements_repository.h"
#include "features/inventory_movements/presentation/inventory_movement_create_page.h"
#include "features/shift/data/shift_repository.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/brenmo_spinner.h"
#include "shared/widgets/list_page_frame.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kMovementsTitle = QStringLiteral("Movimientos de inventario");
constexpr int kCreatePermission = 13;  // "inventorymovement.create", the right the server checks
constexpr int kNextPageDistance = 200;
const QColor kGreen(0x22A06B);
const QColor kRed(0xE5484D);
const QColor kAmber(0xD97706);


// The bloc filters by number while the catalog keeps ids as text. " 12 " gives 12; a missing store
// or an id that is no number gives none, which the bloc reads as every store.
std::optional<qint64> storeNumber(const std::optional<Location> &store) {
    if (!store) return std::nullopt;
    bool ok = false;
    const qint64 n = store->id.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

QLabel *centredText(const QString &text, const TextStyle &style, const QString &color, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    // Plain text, so characters such as "<" in the text are shown as they are and not read as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.font());
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
    return label;
}

}  // namespace

// --- model -----------------------------------------------------------------------------------

void InventoryMovementListModel::setMovements(QList<InventoryMovement> movements) {
    // A full reset is simple but makes the view forget its scroll position and current row;
    // render() puts the scroll position back.
    beginResetModel();
    m_movements = std::move(movements);
    endResetModel();
}

int InventoryMovementListModel::rowCount(const QModelIndex &parent) const {
    // A flat list: rows exist under the invalid root index alone, and a row has no children.
    return parent.isValid() ? 0 : int(m_movements.size());
}

QVariant InventoryMovementListModel::data(const QModelIndex &index, int role) const {
    // An invalid index, or a row past the end, gives an empty value instead of reading outside the
    // list.
    if (!index.isValid() || index.row() >= m_movements.size()) return {};
    const InventoryMovement &movement = m_movements.at(index.row());
    switch (role) {
    case MovementIdRole: return movement.id;
    // The title also serves as the display text, which is what a Qt list view searches when the
    // user types letters.
    case Qt::DisplayRole:
    case TitleRole: return movement.productName.isEmpty() ? QStringLiteral("Producto") : movement.productName;
    case PendingRole: return movement.isLocalPending;
    case KindRole: {
        QString text = InventoryMovementTypeX::label(movement.type);
        if (movement.cause) text += QStringLiteral(" · ") + InventoryMovementCauseX::label(*movement.cause);
        return text;
    }
    case DateRole:
        // An empty string means no time is known; the delegate then leaves out the third line and
        // centres the other two.
        return movement.createdAt ? Formatters::dateTime(movement.createdAt->toLocalTime()) : QString();
    case QuantityRole:
        return movement.signedQuantityText();
    case IsEntryRole: return movement.raisesStock();
    // Empty means not refused; the delegate tests for exactly that.
    case RefusalRole: return movement.refusal.value_or(QString());
    // The card is painted by hand, so a screen reader depends on this text. It reuses the title,
    // kind and quantity roles and adds the state; a refusal is named with its reason and takes the
    // place of "pendiente".
    case Qt::AccessibleTextRole: {
        QStringList parts{data(index, TitleRole).toString(), data(index, KindRole).toString(),
                          data(index, QuantityRole).toString()};
        if (movement.refusal) parts << QStringLiteral("rechazado: ") + *movement.refusal;
        else if (movement.isLocalPending) parts << QStringLiteral("pendiente");
        return parts.join(QStringLiteral(", "));
    }
    default: return {};
    }
}

// --- delegate --------------------------------------------------------------------------------

void InventoryMovementCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                          const QModelIndex &index) const {
    // Paints one card in a fixed order: background, badge, quantity, then the text block in the
    // room that is left. save() pairs with restore() at the end, so pens, brushes and fonts do not
    // carry over to the next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // kGap is cut off the bottom of the row, which leaves the space between cards. The half pixel
    // inset puts a one pixel outline on whole pixels, so it stays sharp with antialiasing on.
    const QRectF card = QRectF(option.rect.adjusted(0, 0, 0, -kGap)).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(card, 14, 14);
    painter->fillPath(path, Qt::white);
    // The row with keyboard focus gets a thicker teal outline, the sign of which card Enter or the
    // arrows act on.
    const bool focused = option.state.testFlag(QStyle::State_HasFocus);
    painter->setPen(QPen(focused ? QColor(0x14B8A6) : QColor(0xE1E5E2), focused ? 2.0 : 1.0));
    painter->drawPath(path);

    const bool entry = index.data(InventoryMovementListModel::IsEntryRole).toBool();
    const QColor colour = entry ? kGreen : kRed;
    const QRect inner = card.toRect().adjusted(14, 10, -14, -10);
    // A 40 by 40 square centred on the card's height, whatever the height is.
    const QRect badge(inner.left(), inner.center().y() - 20, 40, 40);
    QColor tint = colour;
    // Alpha runs to 255, so 30 is a tint of about 12% behind the arrow in full colour.
    tint.setAlpha(30);
    painter->setPen(Qt::NoPen);
    painter->setBrush(tint);
    painter->drawEllipse(badge);
    // Nine pixels off each side of 40 leave 22, the size the pixmap is asked for, so it is not
    // scaled.
    painter->drawPixmap(badge.adjusted(9, 9, -9, -9),
                        AppIcons::pixmap(entry ? AppIcon::arrowDownward : AppIcon::arrowUpward, colour, 22));

    const TextTheme theme = AppTypography::textTheme();
    const QString quantity = index.data(InventoryMovementListModel::QuantityRole).toString();
    const QFont quantityFont = AppTypography::amount().withWeight(700).font();
    const QFontMetrics quantityMetrics(quantityFont);
    // The quantity is measured before the rest and takes the width it needs; long product names
    // are shortened instead of the number.
    const int quantityWidth = quantityMetrics.horizontalAdvance(quantity) + 2;
    const QRect right(inner.right() - quantityWidth, inner.top(), quantityWidth, inner.height());
    painter->setFont(quantityFont);
    painter->setPen(colour);
    painter->drawText(right, Qt::AlignRight | Qt::AlignVCenter, quantity);

    // Starts 12 after the badge and ends 12 before the quantity, hence 24 off the width. With the
    // badge's right edge at 66 and the quantity at 300, the text starts at 78 and is 210 wide.
    QRect middle(badge.right() + 12, inner.top(), right.left() - badge.right() - 24, inner.height());
    const QFont titleFont = theme.titleSmall.withWeight(600).font();
    const QFontMetrics titleMetrics(titleFont);
    const QFont smallFont = theme.bodySmall.font();
    const QFontMetrics smallMetrics(smallFont);
    const QString date = index.data(InventoryMovementListModel::DateRole).toString();
    // Height of the whole text block, needed to centre it. With a title of 20 and small text of 16
    // it is 38 without a date and 56 with one, so y starts 19 or 28 above the middle.
    const int lines = titleMetrics.height() + 2 + smallMetrics.height() + (date.isEmpty() ? 0 : 2 + smallMetrics.height());
    int y = middle.center().y() - lines / 2;

    // First line: the product and, for a local movement, the amber pill.
    const bool pending = index.data(InventoryMovementListModel::PendingRole).toBool();
    // A refusal changes the pill's word and colours, but the pill itself is drawn for pending
    // movements alone.
    const bool refused = !index.data(InventoryMovementListModel::RefusalRole).toString().isEmpty();
    const QString pill = refused ? QStringLiteral("rechazado") : QStringLiteral("pendiente");
    const QFont pillFont = theme.labelSmall.withWeight(600).font();
    const QFontMetrics pillMetrics(pillFont);
    // Six pixels of padding on either side of the word; zero when there is no pill.
    const int pillWidth = pending ? pillMetrics.horizontalAdvance(pill) + 12 : 0;
    const QString title = index.data(InventoryMovementListModel::TitleRole).toString();
    // Room for the pill and a gap of 8 is set aside before the title is shortened, so the two
    // cannot overlap. Out of 210 with a pill of 60, the title gets 142.
    const int titleRoom = middle.width() - (pending ? pillWidth + 8 : 0);
    const QString shownTitle = titleMetrics.elidedText(title, Qt::ElideRight, titleRoom);
    painter->setFont(titleFont);
    painter->setPen(QColor(0x0F1F1A));
    painter->drawText(QRect(middle.left(), y, titleRoom, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, shownTitle);
    if (pending) {
        // Measured from the shortened title, so the pill follows the visible text instead of
        // sticking to the right edge.
        const int x = middle.left() + titleMetrics.horizontalAdvance(shownTitle) + 8;
        // The pill is 4 taller than its text and centred on the title line: for a title of 20 and
        // pill text of 14 it is 18 high and starts 1 lower.
        const QRect pillRect(x, y + (titleMetrics.height() - pillMetrics.height() - 4) / 2, pillWidth, pillMetrics.height() + 4);
        QPainterPath pillPath;
        pillPath.addRoundedRect(pillRect, 8, 8);
        painter->fillPath(pillPath, refused ? QColor(0xFDECEC) : QColor(0xFFF4E6));
        painter->setFont(pillFont);
        painter->setPen(refused ? kRed : kAmber);
        painter->drawText(pillRect, Qt::AlignCenter, pill);
    }
    y += titleMetrics.height() + 2;
    painter->setFont(smallFont);
    painter->setPen(QColor(0x4A5854));
    painter->drawText(QRect(middle.left(), y, middle.width(), smallMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      smallMetrics.elidedText(index.data(InventoryMovementListModel::KindRole).toString(), Qt::ElideRight,
                                              middle.width()));
    // Moves on to the date line by the same step of small text plus 2 that the block height
    // counted.
    y += smallMetrics.height() + 2;
    if (!date.isEmpty()) {
        painter->setPen(QColor(0x8A9590));
        painter->drawText(QRect(middle.left(), y, middle.width(), smallMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          date);
    }
    painter->restore();
}

// --- page ------------------------------------------------------------------------------------

InventoryMovementsListPage::InventoryMovementsListPage(QWidget *parent) : InventoryMovementsListPage(Deps{}, parent) {}

// The order matters: the bloc needs the repository, build() connects to the bloc, and render()
// needs the widgets made by build(). The first load is queued last, when the state changes it
// causes already have a listener.
InventoryMovementsListPage::InventoryMovementsListPage(Deps deps, QWidget *parent)
    : QWidget(parent), m_deps(std::move(deps)) {
    setObjectName(QStringLiteral("inventory_movements_list_page"));
    setProperty("role", "page");
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::StrongFocus);
    if (!m_deps.repository) m_deps.repository = sl.get<InventoryMovementsRepository>();
    // A bloc given from outside is taken now, and bindApp() then leaves it in place.
    if (m_deps.authBloc) m_auth = m_deps.authBloc;
    // Shared, because the create screen receives the same bloc and may hold it for longer than
    // this page does.
    m_bloc = std::make_shared<InventoryMovementsBloc>(m_deps.repository);
    build();
    connect(m_bloc.get(), &StateHolderBase::stateChanged, this, &InventoryMovementsListPage::render);
    render();
    // Every store at once; the bootstrap may narrow it to the one store.
    m_bloc->add(InventoryMovementsLoaded{std::nullopt});
}

InventoryMovementsListPage::~InventoryMovementsListPage() {
    // Loads still waiting find the holder closed and emit nothing.
    m_bloc->close();
}

// Makes the widgets once; afterwards render() just shows, hides and fills them. The banner and the
// empty view sit above the list in the frame, and the button floats over the body.
void InventoryMovementsListPage::build() {
    const TextTheme theme = AppTypography::textTheme();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("inventory_movements_body"));
    auto *bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(16, 12, 16, 0);

    auto *loadingView = new QWidget;
    loadingView->setObjectName(QStringLiteral("movements_loading"));
    auto *loadingLayout = new QVBoxLayout(loadingView);
    loadingLayout->addWidget(new BrenmoSpinner(32, 3, QColor::fromRgba(AppTheme::kPrimary), loadingView), 0, Qt::AlignCenter);

    ListPageFrame::Options frame;
    frame.name = QStringLiteral("movements");
    frame.loadingView = loadingView;
    m_model = new InventoryMovementListModel(this);
    frame.model = m_model;
    frame.delegate = [](QListView *list) { return new InventoryMovementCardDelegate(list); };
    frame.listSpacing = 10;
    frame.nextPageDistance = kNextPageDistance;
    m_frame = new ListPageFrame(std::move(frame), m_body);
    connect(m_frame, &ListPageFrame::rowActivated, this, &InventoryMovementsListPage::openRow);
    // The frame may ask more than once near the end; the bloc ignores requests that come while a
    // page is loading.
    connect(m_frame, &ListPageFrame::nextPageWanted, this, [this] { m_bloc->add(InventoryMovementsNextPage{}); });
    m_list = m_frame->list();

    // Without an open shift at the one store nothing can be recorded there.
    m_banner = new QFrame;
    m_banner->setObjectName(QStringLiteral("no_shift_banner"));
    m_banner->setStyleSheet(QStringLiteral("QFrame#no_shift_banner { background: #FFF4E6; border: 1px solid #D97706;"
                                           " border-radius: 12px; }"));
    auto *bannerLayout = new QHBoxLayout(m_banner);
    bannerLayout->setContentsMargins(14, 10, 14, 10);
    auto *lock = new QLabel(m_banner);
    lock->setPixmap(AppIcons::pixmap(AppIcon::lock, kAmber, 20));
    lock->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    bannerLayout->addWidget(lock, 0, Qt::AlignTop);
    auto *bannerText = new QLabel(QStringLiteral("Necesitas un turno abierto en esta tienda para registrar movimientos."),
                                  m_banner);
    bannerText->setObjectName(QStringLiteral("no_shift_text"));
    bannerText->setWordWrap(true);
    bannerText->setStyleSheet(QStringLiteral("color: #D97706; border: none; background: transparent;"));
    bannerLayout->addWidget(bannerText, 1);
    m_frame->addAboveList(m_banner);

    // Shown in the list's place, under the banner.
    m_emptyView = new QWidget;
    m_emptyView->setObjectName(QStringLiteral("movements_empty_state"));
    auto *emptyLayout = new QVBoxLayout(m_emptyView);
    // One part of spare height above and two below put the message a little above the middle.
    emptyLayout->addStretch(1);
    auto *icon = new QLabel(m_emptyView);
    icon->setPixmap(AppIcons::pixmap(AppIcon::inventory, QColor::fromRgba(AppTheme::kHint), 48));
    icon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(icon);
    auto *emptyTitle = centredText(QStringLiteral("No hay movimientos para mostrar."), theme.titleMedium,
                                   QStringLiteral("#0F1F1A"), m_emptyView);
    emptyTitle->setObjectName(QStringLiteral("empty_title"));
    emptyLayout->addWidget(emptyTitle);
    auto *emptyHint = centredText(QStringLiteral("Conéctate para ver el historial reciente del servidor."),
                                  theme.bodySmall, QStringLiteral("#8A9590"), m_emptyView);
    emptyHint->setObjectName(QStringLiteral("empty_hint"));
    emptyLayout->addWidget(emptyHint);
    emptyLayout->addStretch(2);
    // The stretch of 1 lets this view fill the space when render() hides the list.
    m_frame->addAboveList(m_emptyView, 1);
    bodyLayout->addWidget(m_frame, 1);

    // A child of the body but in no layout, so that it can lie over the list. placeNewButton()
    // must therefore move it whenever the body or the button changes size.
    m_newButton = new QPushButton(AppIcons::icon(AppIcon::add, Qt::white, 20), QStringLiteral("Nuevo"), m_body);
    m_newButton->setObjectName(QStringLiteral("new_movement_button"));
    m_newButton->setMinimumHeight(52);
    m_newButton->setCursor(Qt::PointingHandCursor);
    m_newButton->setStyleSheet(QStringLiteral("QPushButton#new_movement_button { background: #0F766E; color: white;"
                                              " border-radius: 16px; padding: 0 20px; font-weight: 600; }"
                                              "QPushButton#new_movement_button:focus { border: 2px solid #14B8A6; }"));
    connect(m_newButton, &QPushButton::clicked, this, &InventoryMovementsListPage::openCreate);
    // Stays hidden until render() finds that the user may create a movement.
    m_newButton->hide();
    // The body can be resized without the page changing size, so its resize events are watched as
    // well as the page's own.
    m_body->installEventFilter(this);

    PageWithShellChrome::Chrome chrome;
    chrome.desktopHeader = new ShellDefaultDesktopHeader(
        kMovementsTitle, QIcon(AppIcons::pixmap(QStringLiteral("swap_horiz"), QColor::fromRgba(AppTheme::kPrimary), 22)), true);
    auto *back = new QToolButton;
    back->setObjectName(QStringLiteral("back_button"));
    back->setToolTip(QStringLiteral("Atrás"));
    back->setAutoRaise(true);
    back->setIcon(AppIcons::icon(AppIcon::arrowBack, QColor::fromRgba(AppTheme::kText), 22));
    // The router is looked up at the click, not when the button is built, since bindApp() finds it
    // at the first show.
    connect(back, &QToolButton::clicked, this, [this] {
        if (m_router) m_router->go(QStringLiteral("/sales"));
    });
    chrome.mobileAppBar = new PageAppBar(PageAppBar::Options{kMovementsTitle, back, {}, nullptr, {}, {}});
    chrome.mobileAppBar->setObjectName(QStringLiteral("movements_app_bar"));
    outer->addWidget(new PageWithShellChrome(chrome, m_body, this), 1);
}

// Called on each show, yet it fills in just what is still missing. The test on m_auth also keeps
// the signal from being connected twice.
void InventoryMovementsListPage::bindApp() {
    auto *app = LirvaneApp::of(this);
    if (!app) return;
    if (!m_router) m_router = app->router();
    if (!m_auth && app->authBloc()) {
        m_auth = app->authBloc();
        connect(m_auth, &StateHolderBase::stateChanged, this, &InventoryMovementsListPage::render);
    }
}

void InventoryMovementsListPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    bindApp();
    // The flag is set before the call, so hiding and showing the page does not choose the store
    // again.
    if (!m_bootstrapStarted) {
        m_bootstrapStarted = true;
        bootstrap();
    }
    render();
}

void InventoryMovementsListPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placeNewButton();
}

void InventoryMovementsListPage::keyPressEvent(QKeyEvent *event) {
    // F5 stops here; other keys go on to the default handling and from there to the parent
    // widgets.
    if (event->key() == Qt::Key_F5) {
        refresh();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool InventoryMovementsListPage::eventFilter(QObject *watched, QEvent *event) {
    // The event is watched, not consumed: the result of the base class is returned, so the body
    // still handles its own resize.
    if (watched == m_body && event->type() == QEvent::Resize) placeNewButton();
    return QWidget::eventFilter(watched, event);
}

// Decides whether the list belongs to one store and whether a shift is open there. It runs beside
// the first load of every store, and the weak pointer is tested after a wait before any member is
// used.
QCoro::Task<> InventoryMovementsListPage::bootstrap() {
    QPointer<InventoryMovementsListPage> self(this);
    auto catalog = m_deps.catalog ? m_deps.catalog : sl.get<CatalogRepository>();
    try {
        const QList<Location> stores = co_await catalog->getLocations(false);
        if (!self) co_return;
        // A store is chosen only when there is exactly one. With none or several, m_store stays
        // empty: the list keeps every store, and neither the banner nor the button appears.
        const std::optional<Location> chosen = stores.size() == 1 ? std::optional<Location>(stores.first()) : std::nullopt;
        const std::optional<qint64> number = storeNumber(chosen);
        if (number) {
            auto shifts = m_deps.shifts ? m_deps.shifts : sl.get<ShiftRepository>();
            // Between these two waits only locals are used, so one test of the page after the
            // second is enough. The tentative flag goes to the log and decides nothing.
            const bool tentative = co_await shifts->isLocalShiftTentative(*number);
            const std::optional<Shift> active = co_await shifts->getActive(*number);
            if (!self) co_return;
            m_store = chosen;
            // A shift that is active but has another status does not count as open.
            m_shiftOpen = active && active->status == ShiftStatus::open;
            m_bootstrapping = false;
            // A second first-page load, now for the one store. It makes the bloc drop the answer
            // for every store if that one arrives later.
            m_bloc->add(InventoryMovementsLoaded{number});
            LOG_DEBUG("InventoryMovementsListPage") << "loc=" << chosen->id << " shiftOpen=" << m_shiftOpen
                                                    << " tentative=" << tentative;
        } else {
            // Also reached by a single store whose id is no number: the store is kept, but the
            // list is not loaded again.
            m_store = chosen;
            m_bootstrapping = false;
        }
    } catch (...) {
        // Neither the banner nor "Nuevo" shows; the list keeps every store.
        if (!self) co_return;
        LOG_DEBUG("InventoryMovementsListPage") << "no se pudo elegir la tienda";
    }
    render();
}

// Needs a store, an open shift, a signed-in user and the permission, all at once. render() uses it
// for the button and openCreate() asks again before it opens the screen.
bool InventoryMovementsListPage::canCreate() const {
    const auto user = m_auth ? m_auth->currentUser() : std::nullopt;
    return m_store && m_shiftOpen && user && user->hasPermissionId(kCreatePermission);
}

// Brings every widget in line with the bloc's state and the page's fields. It can be called at any
// time after build(), and runs on state changes, on show and when bootstrap() ends.
void InventoryMovementsListPage::render() {
    const InventoryMovementsState &state = m_bloc->state();
    // The spinner is for an empty list; a reload with rows on screen leaves them readable until
    // the answer comes.
    if (state.loading && state.movements.isEmpty()) {
        m_frame->showLoading();
    } else {
        m_frame->showList();
    }
    // Many state changes touch flags alone. Comparing first avoids a model reset, which would cost
    // the current row for nothing.
    if (!(m_model->movements() == state.movements) || m_model->movements().size() != state.movements.size()) {
        // The reset sends the view to the top, so the position is read before it and set again
        // after it. A page appended at the end then does not move the reader.
        const int scroll = m_list->verticalScrollBar()->value();
        m_model->setMovements(state.movements);
        m_list->verticalScrollBar()->setValue(scroll);
    }
    // An empty list that is still loading counts as listed, so the "no movements" message does not
    // flash before the first answer.
    const bool listed = !state.movements.isEmpty() || state.loading;
    m_list->setVisible(listed);
    m_emptyView->setVisible(!listed);
    m_frame->setLoadingMore(state.isLoadingMore);
    // Waits for bootstrap() to finish, since until then a closed shift cannot be told from one not
    // looked up yet.
    m_banner->setVisible(m_store && !m_bootstrapping && !m_shiftOpen);
    // Visibility comes before placing, because placeNewButton() skips a hidden button.
    m_newButton->setVisible(canCreate());
    placeNewButton();
}

void InventoryMovementsListPage::placeNewButton() {
    if (!m_newButton->isVisible()) return;
    m_newButton->adjustSize();
    // Sixteen pixels from the right and bottom edges: in a body 400 wide, a button of 120 goes to
    // x 264.
    m_newButton->move(m_body->width() - m_newButton->width() - 16, m_body->height() - m_newButton->height() - 16);
    // Keeps it above its siblings in the body, which would otherwise cover it.
    m_newButton->raise();
}

// Uses the store found by bootstrap(), so a refresh keeps the filter; before that, or without a
// single store, it asks for every store.
void InventoryMovementsListPage::refresh() { m_bloc->add(InventoryMovementsRefreshed{storeNumber(m_store)}); }

// A row outside the model is ignored. A callback given in the dependencies goes before the router,
// and with neither nothing happens.
void InventoryMovementsListPage::openRow(int row) {
    if (row < 0 || row >= m_model->rowCount()) return;
    const QString id = m_model->movements().at(row).id;
    if (m_deps.openMovement) {
        m_deps.openMovement(id);
    } else if (m_router) {
        // The id becomes one part of the path, so it is encoded to keep a character such as "/"
        // from splitting it.
        m_router->push(QStringLiteral("/inventory-movements/") + location::encodeComponent(id));
    }
}

void InventoryMovementsListPage::openCreate() {
    // Tested again at the click, as the button's visibility reflects the last render() and the
    // user may have changed since.
    if (!m_store || !canCreate()) return;
    if (m_deps.openCreate) {
        m_deps.openCreate(*m_store, m_bloc);
    } else if (m_router) {
        // Passing the bloc along lets the create screen put the new movement into this very list,
        // without a reload.
        m_router->push(QStringLiteral("/inventory-movements/new"), InventoryMovementCreateArgs{*m_store, m_bloc});
    }
}
