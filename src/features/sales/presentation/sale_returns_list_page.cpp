/*
 * Lists sale returns as cards, newest first, either for one sale or page by page for all of them,
 * and opens a return's detail in a sheet. The page gathers the rows in m_items; render() copies
 * them into the model, which the delegate paints from, and picks the loading, error, list or empty
 * view. reload() starts again from nothing, while loadMore() adds the next page through
 * fetchPage(). Refresh, retry, F5 and the signal sent after a sync all lead to reload(), which
 * raises a generation number so that work it has overtaken can notice and leave the rows alone.
 */
#include "features/sales/presentation/sale_returns_list_page.h"

#include "app/lirvane_app.h"
#include "app/shell/page_app_bar.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/api/api_exception.h"
#include "core/di/service_locator.h"
#include "core/permissions/permission_guard.h"
#include "core/permissions/permissions.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "core/utils/log.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/sales/data/sale_returns_repository.h"
#include "features/sales/presentation/sale_detail_sheet.h"
#include "features/sales/presentation/sales_module/sales_module_desktop_chrome.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/first_control.h"
#include "shared/widgets/list_page_frame.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QColor kReturnsTeal(0x0F766E);
const QString kReturnsLoadFailed = QStringLiteral("No se pudieron cargar las devoluciones");

PermissionDef returnsSaleRead() {
    return Permissions::byCode(QStringLiteral("sale.read")).value_or(PermissionDef{113, QStringLiteral("sale.read"), {}});
}

QLabel *centredText(const QString &text, const TextStyle &style, const QString &color, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    // The error label is made here too and shows messages that come from outside the page; as
    // plain text, any markup in them appears as typed.
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.font());
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
    return label;
}

QLabel *iconLabel(const QString &name, const QColor &color, int size, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setPixmap(AppIcons::pixmap(name, color, size));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

// --- order -----------------------------------------------------------------------------------

void sortSaleReturnsNewestFirst(QList<SaleReturnSummary> &items) {
    // Rows with a valid time come before those without, later times before earlier ones, and equal
    // or missing times fall back to the id in descending order. With A at 10:00, B without a time
    // and C at 12:00, the result is C, A, B. The id matters because std::sort isn't stable:
    // without it, rows with the same time could change places from one load to the next.
    std::sort(items.begin(), items.end(), [](const SaleReturnSummary &a, const SaleReturnSummary &b) {
        const bool aTime = a.createdAt && a.createdAt->isValid();
        const bool bTime = b.createdAt && b.createdAt->isValid();
        if (aTime != bTime) return aTime;
        if (aTime && *a.createdAt != *b.createdAt) return *a.createdAt > *b.createdAt;
        return QString::compare(a.id, b.id, Qt::CaseSensitive) > 0;
    });
}

// --- model -----------------------------------------------------------------------------------

void SaleReturnListModel::setItems(QList<SaleReturnSummary> items) {
    // A reset makes the view forget its current row, so render() calls this only when the rows
    // differ and puts the row back afterwards.
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

void SaleReturnListModel::setMoneyDecimals(int decimals) {
    decimals = std::clamp(decimals, 0, 8);
    // reload() passes the decimals on each run; without this return an unchanged value would reset
    // the view for nothing. A changed one needs the reset, since the total of each row reads
    // differently.
    if (decimals == m_decimals) return;
    beginResetModel();
    m_decimals = decimals;
    endResetModel();
}

QString SaleReturnListModel::totalText(const SaleReturnSummary &item) const {
    return Formatters::currency(item.totalAmount, m_decimals, QStringLiteral("$"));
}

int SaleReturnListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_items.size()); }

QString SaleReturnListModel::titleOf(const SaleReturnSummary &item) {
    if (item.saleOrderFolio && !item.saleOrderFolio->isEmpty()) return QStringLiteral("Pedido ") + *item.saleOrderFolio;
    return QStringLiteral("Devolución");
}

QString SaleReturnListModel::subtitleOf(const SaleReturnSummary &item) {
    // Only the parts that have text are joined, so no separator is left hanging: with the date
    // missing, "Tienda" and "Caja" give "Tienda · Caja", and with nothing at all the result is
    // empty.
    QStringList parts;
    if (item.locationName && !item.locationName->isEmpty()) parts << *item.locationName;
    if (item.createdAt && item.createdAt->isValid()) parts << Formatters::dateTime(item.createdAt->toLocalTime());
    if (item.userFullName && !item.userFullName->isEmpty()) parts << *item.userFullName;
    return parts.join(QStringLiteral(" · "));
}

QVariant SaleReturnListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_items.size()) return {};
    const SaleReturnSummary &item = m_items.at(index.row());
    switch (role) {
    case ReturnIdRole: return item.id;
    // The title also answers the display role, which QListView uses for its search by typing.
    case Qt::DisplayRole:
    case TitleRole: return titleOf(item);
    case SubtitleRole: return subtitleOf(item);
    case TotalTextRole: return totalText(item);
    case StatusTextRole: return item.status.isEmpty() ? QString() : saleReturnStatusDisplayLabel(item.status);
    case Qt::AccessibleTextRole:
        return QStringList{titleOf(item), subtitleOf(item), totalText(item)}.join(QStringLiteral(", "));
    default: return {};
    }
}

// --- delegate --------------------------------------------------------------------------------

void SaleReturnCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    // The card is laid out from both ends: the icon square on the left and the chevron on the
    // right have fixed sizes, the total and status take the width they need, and the title and
    // subtitle share what is left between them.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The gap to the next card is taken off the bottom of the row. The half pixel puts the
    // one-pixel outline on pixel centres: an edge at 10.5 covers exactly the row from 10 to 11,
    // where one at 10 would blur over two rows.
    const QRectF card = QRectF(option.rect.adjusted(0, 0, 0, -kGap)).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(card, 14, 14);
    painter->fillPath(path, option.state.testFlag(QStyle::State_MouseOver) ? QColor(0xF7FAF9) : QColor(Qt::white));
    painter->setPen(QPen(option.state.testFlag(QStyle::State_HasFocus) ? QColor(0x14B8A6) : QColor(0xE1E5E2),
                         option.state.testFlag(QStyle::State_HasFocus) ? 2.0 : 1.0));
    painter->drawPath(path);

    const QRect inner = card.toRect().adjusted(14, 12, -14, -12);
    const QRect leading(inner.left(), inner.center().y() - 20, 40, 40);
    QPainterPath square;
    square.addRoundedRect(leading, 10, 10);
    painter->fillPath(square, QColor(15, 118, 110, 26));
    // Nine pixels off each side of the 40-pixel square leave 22, the size the pixmap is asked for,
    // so it isn't stretched.
    painter->drawPixmap(leading.adjusted(9, 9, -9, -9), AppIcons::pixmap(AppIcon::assignmentReturn, kReturnsTeal, 22));

    const QRect chevron(inner.right() - 20, inner.center().y() - 10, 20, 20);
    painter->drawPixmap(chevron, AppIcons::pixmap(AppIcon::chevronRight, QColor(0x8A9590), 20));

    const TextTheme theme = AppTypography::textTheme();
    const QFont totalFont = AppTypography::amount().withWeight(700).font();
    const QFont smallFont = theme.bodySmall.font();
    const QString total = index.data(SaleReturnListModel::TotalTextRole).toString();
    const QString status = index.data(SaleReturnListModel::StatusTextRole).toString();
    // The wider of the two texts decides, plus 4 pixels to spare: a total of 70 and a status of 52
    // give 74. Neither text is cut, so it's the title and subtitle that give way.
    const int trailingWidth =
        qMax(QFontMetrics(totalFont).horizontalAdvance(total), QFontMetrics(smallFont).horizontalAdvance(status)) + 4;
    const QRect trailing(chevron.left() - 8 - trailingWidth, inner.top(), trailingWidth, inner.height());
    painter->setFont(totalFont);
    painter->setPen(kReturnsTeal);
    painter->drawText(trailing, Qt::AlignRight | (status.isEmpty() ? Qt::AlignVCenter : Qt::AlignTop), total);
    if (!status.isEmpty()) {
        painter->setFont(smallFont);
        painter->setPen(QColor(0x8A9590));
        painter->drawText(trailing, Qt::AlignRight | Qt::AlignBottom, status);
    }

    // The 24 is a gap of 12 on both sides. With leading.right() at 53 and trailing.left() at 300,
    // the texts start at 65 and are 223 wide, so they end 12 pixels before the total.
    const QRect texts(leading.right() + 12, inner.top(), trailing.left() - leading.right() - 24, inner.height());
    const QFont titleFont = theme.bodyLarge.withWeight(700).font();
    const QFontMetrics titleMetrics(titleFont);
    painter->setFont(titleFont);
    painter->setPen(QColor(0x0F1F1A));
    const QRect titleRect(texts.left(), texts.top(), texts.width(), titleMetrics.height());
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(index.data(SaleReturnListModel::TitleRole).toString(), Qt::ElideRight, texts.width()));
    // At most two lines, the second cut with an ellipsis.
    const QFontMetrics smallMetrics(smallFont);
    painter->setFont(smallFont);
    painter->setPen(QColor(0x4A5854));
    const QString subtitle = index.data(SaleReturnListModel::SubtitleRole).toString();
    QString first = subtitle;
    QString second;
    if (smallMetrics.horizontalAdvance(subtitle) > texts.width()) {
        // Finds the longest beginning that fits, then steps back to the last space so that no word
        // is split. The search includes the character at cut itself: in "Tienda Norte" with six
        // characters fitting, the space at 6 is found and "Tienda" stays whole. With eight fitting
        // it goes back from 8 to 6 and gives the same lines. Without a space after the first
        // character the text is cut inside the word.
        int cut = subtitle.size();
        while (cut > 0 && smallMetrics.horizontalAdvance(subtitle.left(cut)) > texts.width()) --cut;
        const int space = subtitle.lastIndexOf(QLatin1Char(' '), cut);
        if (space > 0) cut = space;
        first = subtitle.left(cut);
        second = smallMetrics.elidedText(subtitle.mid(cut).trimmed(), Qt::ElideRight, texts.width());
    }
    int y = titleRect.bottom() + 4;
    painter->drawText(QRect(texts.left(), y, texts.width(), smallMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, first);
    if (!second.isEmpty()) {
        y += smallMetrics.height();
        painter->drawText(QRect(texts.left(), y, texts.width(), smallMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, second);
    }
    painter->restore();
}

// --- page ------------------------------------------------------------------------------------

SaleReturnsListPage::SaleReturnsListPage(const QString &saleOrderId, QWidget *parent)
    : SaleReturnsListPage(saleOrderId, nullptr, nullptr, nullptr, parent) {}

SaleReturnsListPage::SaleReturnsListPage(const QString &saleOrderId, std::shared_ptr<SaleReturnsRepository> repository,
                                         AuthBloc *authBloc, std::shared_ptr<PostSyncUiRefresh> postSync, QWidget *parent)
    : QWidget(parent),
      m_repository(repository ? std::move(repository) : sl.get<SaleReturnsRepository>()),
      m_postSync(postSync ? std::move(postSync) : sl.get<PostSyncUiRefresh>()) {
    setObjectName(QStringLiteral("sale_returns_list_page"));
    setProperty("role", "page");
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::StrongFocus);
    // An empty id leaves the member unset, which means the returns of all sales. It has to be
    // settled before build(), which picks the title and the empty texts by it.
    if (!saleOrderId.isEmpty()) m_saleOrderId = saleOrderId;
    build();
    connect(m_postSync.get(), &PostSyncUiRefresh::listsMayHaveChanged, this, [this] {
        // A sync may finish while the page is still being set up; the constructor's own reload()
        // then fetches the rows anyway.
        if (!m_initialised) return;
        reload();
    });
    if (authBloc) bindAuth(authBloc);
    // The location was read when the page was built: the page is ready to load.
    m_initialised = true;
    render();
    reload();
}

void SaleReturnsListPage::build() {
    const TextTheme theme = AppTypography::textTheme();
    const QString title = m_saleOrderId ? QStringLiteral("Devoluciones del pedido") : QStringLiteral("Devoluciones");
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Called once for the desktop chrome and once for the mobile app bar, because a widget can sit
    // in only one place. Each button is kept in its slot so that render() can switch both off
    // during a load.
    auto refreshButton = [this](int slot) {
        auto *button = new QToolButton;
        button->setObjectName(QStringLiteral("refresh_button"));
        button->setToolTip(QStringLiteral("Actualizar"));
        button->setAccessibleName(QStringLiteral("Actualizar"));
        button->setAutoRaise(true);
        button->setIcon(AppIcons::icon(AppIcon::sync, QColor::fromRgba(AppTheme::kText), 22));
        button->setIconSize(QSize(22, 22));
        button->setFocusPolicy(Qt::StrongFocus);
        connect(button, &QToolButton::clicked, this, [this] { reload(); });
        m_refreshButtons[slot] = button;
        return button;
    };

    // Its own error view: the icon, the message and a light teal "Reintentar".
    auto *errorView = new QWidget;
    errorView->setObjectName(QStringLiteral("error_view"));
    auto *errorLayout = new QVBoxLayout(errorView);
    errorLayout->setContentsMargins(24, 24, 24, 24);
    errorLayout->addStretch(1);
    errorLayout->addWidget(iconLabel(QStringLiteral("error_outline"), QColor::fromRgba(AppTheme::kError), 48, errorView));
    auto *errorMessage = centredText(QString(), theme.bodyLarge, QStringLiteral("#4A5854"), errorView);
    errorMessage->setObjectName(QStringLiteral("error_message"));
    errorLayout->addWidget(errorMessage);
    auto *retry = new QPushButton(QStringLiteral("Reintentar"), errorView);
    retry->setObjectName(QStringLiteral("retry_button"));
    retry->setAutoDefault(true);
    retry->setCursor(Qt::PointingHandCursor);
    // The focus border adds 2 pixels a side and the padding gives up 2, from 10 to 8 and from 24
    // to 22, so the button keeps its size when it gains the focus.
    retry->setStyleSheet(QStringLiteral(
        "QPushButton#retry_button { background: rgba(15,118,110,0.12); color: #0F766E; border: none;"
        " border-radius: 20px; padding: 10px 24px; font-weight: 600; min-height: 0; }"
        "QPushButton#retry_button:focus { border: 2px solid #0F766E; padding: 8px 22px; }"));
    connect(retry, &QPushButton::clicked, this, [this] { reload(); });
    errorLayout->addWidget(retry, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);

    auto *emptyView = new QWidget;
    emptyView->setObjectName(QStringLiteral("empty_returns"));
    auto *emptyLayout = new QVBoxLayout(emptyView);
    emptyLayout->setContentsMargins(32, 24, 32, 24);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(iconLabel(QStringLiteral("assignment_return"), QColor(0x8A9590), 56, emptyView));
    auto *emptyTitle = centredText(m_saleOrderId ? QStringLiteral("Sin devoluciones para este pedido")
                                                 : QStringLiteral("No hay devoluciones registradas"),
                                   theme.titleMedium, QStringLiteral("#0F1F1A"), emptyView);
    emptyTitle->setObjectName(QStringLiteral("empty_title"));
    emptyLayout->addWidget(emptyTitle);
    auto *emptyText = centredText(
        m_saleOrderId ? QStringLiteral("Las devoluciones aparecen aquí cuando se registran sobre este pedido confirmado "
                                       "(desde «Registrar devolución» en el detalle de la venta).")
                      : QStringLiteral("Para crear una devolución, abre una venta confirmada y pulsa «Registrar devolución». "
                                       "Aquí solo verás el historial."),
        theme.bodyMedium, QStringLiteral("#4A5854"), emptyView);
    emptyText->setObjectName(QStringLiteral("empty_message"));
    emptyLayout->addWidget(emptyText);
    emptyLayout->addStretch(1);

    ListPageFrame::Options frame;
    frame.name = QStringLiteral("returns");
    frame.loadingMessage = QStringLiteral("Cargando devoluciones...");
    frame.errorView = errorView;
    frame.errorMessage = errorMessage;
    frame.emptyView = emptyView;
    m_model = new SaleReturnListModel(this);
    frame.model = m_model;
    // A function, since the list it needs is created inside the frame. A view doesn't take
    // ownership of its delegate, so the list is made its parent.
    frame.delegate = [](QListView *list) { return new SaleReturnCardDelegate(list); };
    frame.listMargins = QMargins(16, 12, 16, 0);
    frame.nextPageDistance = 120;
    m_frame = new ListPageFrame(std::move(frame));
    m_frame->setObjectName(QStringLiteral("sale_returns_body"));
    m_frame->setProperty("role", "page");
    m_frame->setAttribute(Qt::WA_StyledBackground);
    connect(m_frame, &ListPageFrame::rowActivated, this, &SaleReturnsListPage::openRow);
    connect(m_frame, &ListPageFrame::nextPageWanted, this, [this] { loadMore(); });
    m_list = m_frame->list();
    // The card under the pointer is tinted.
    m_list->setMouseTracking(true);

    m_granted = new SalesModuleDesktopChrome(title, AppIcons::icon(AppIcon::assignmentReturn, QColor::fromRgba(AppTheme::kPrimary), 22),
                                             true, {refreshButton(0)}, m_frame);
    auto *chrome = static_cast<SalesModuleDesktopChrome *>(m_granted);
    // The parts are read, changed and set again, so that those the chrome's constructor filled in
    // are kept beside the new app bar.
    PageWithShellChrome::Chrome parts = chrome->chrome();
    parts.mobileAppBar = new PageAppBar(PageAppBar::Options{title, nullptr, {refreshButton(1)}, nullptr, {}, {}});
    parts.mobileAppBar->setObjectName(QStringLiteral("returns_app_bar"));
    chrome->setChrome(parts);
    outer->addWidget(m_granted, 1);

    m_denied = new QWidget(this);
    m_denied->setObjectName(QStringLiteral("returns_access_denied"));
    auto *deniedLayout = new QVBoxLayout(m_denied);
    deniedLayout->setContentsMargins(0, 0, 0, 0);
    deniedLayout->addWidget(new PageAppBar(QStringLiteral("Devoluciones"), m_denied));
    deniedLayout->addStretch(1);
    deniedLayout->addWidget(iconLabel(QStringLiteral("lock"), QColor(0x8A9590), 48, m_denied));
    auto *deniedTitle = centredText(QStringLiteral("Sin acceso a devoluciones"), theme.titleMedium, QStringLiteral("#0F1F1A"), m_denied);
    deniedTitle->setObjectName(QStringLiteral("denied_title"));
    deniedLayout->addWidget(deniedTitle);
    auto *deniedText = centredText(QStringLiteral("Se requiere permiso para ver devoluciones de venta."), theme.bodyMedium,
                                   QStringLiteral("#4A5854"), m_denied);
    deniedText->setObjectName(QStringLiteral("denied_message"));
    deniedLayout->addWidget(deniedText);
    deniedLayout->addStretch(2);
    outer->addWidget(m_denied, 1);
    // Nothing shows until the sign-in holder says which of the two applies.
    m_granted->hide();
    m_denied->hide();
}

void SaleReturnsListPage::bindAuth(AuthBloc *authBloc) {
    // The two views can be handed to a guard only once, so later calls do nothing. The cast below
    // relies on build() having installed a QVBoxLayout.
    if (m_authBound || !authBloc) return;
    m_authBound = true;
    auto *outer = static_cast<QVBoxLayout *>(layout());
    outer->removeWidget(m_granted);
    outer->removeWidget(m_denied);
    auto *guard = new PermissionGuard(authBloc, returnsSaleRead(), m_granted, m_denied, this);
    guard->setObjectName(QStringLiteral("sale_returns_permission_guard"));
    outer->addWidget(guard, 1);
}

void SaleReturnsListPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Only needed when the constructor got no sign-in holder. If the app isn't found from here,
    // the next show tries again.
    if (!m_authBound)
        if (auto *app = LirvaneApp::of(this)) bindAuth(app->authBloc());
}

void SaleReturnsListPage::keyPressEvent(QKeyEvent *event) {
    // The check has to stand here: reload() doesn't refuse to run during a load but replaces the
    // one under way. A next page still being fetched doesn't block F5.
    if (event->key() == Qt::Key_F5 && !m_loading) {
        reload();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SaleReturnsListPage::openRow(int row) {
    if (row < 0 || row >= m_items.size()) return;
    showReturn(m_items.at(row).id);
}

// The id is taken by value because openRow() passes it straight out of m_items, which a reload
// clears while this coroutine is still waiting for the sheet.
QCoro::Task<> SaleReturnsListPage::showReturn(QString returnId) {
    QPointer<SaleReturnsListPage> self(this);
    // A return recorded while the list stood under its form is not among the rows read before: the
    // list is read again while its sheet is open.
    const bool listed = std::any_of(m_items.cbegin(), m_items.cend(),
                                    [&returnId](const SaleReturnSummary &item) { return item.id == returnId; });
    // The reload starts at once and runs beside the open sheet; keeping its task makes it possible
    // to wait for it later. If a load is already running, no second one is started.
    std::optional<QCoro::Task<>> load;
    if (!listed && !m_loading) load.emplace(reload());
    co_await showSaleReturnDetailSheet(this, returnId);
    // Waits for the rows before looking for the new one among them. The task belongs to this
    // coroutine, so this line doesn't need the page, which is checked for only afterwards.
    if (load) co_await std::move(*load);
    if (self) self->focusReturnRow(returnId);
}

void SaleReturnsListPage::focusReturnRow(const QString &returnId) {
    // The sheet gives the focus back to what had it when it opened; a sheet opened as the list
    // appeared (a return just recorded) had nothing on the list to give it back to.
    if (!isVisible()) return;
    // With no list on screen or no rows in it there is no row to land on, so a control of the page
    // is the target instead.
    if (!m_list->isVisible() || m_model->rowCount() == 0) {
        if (!firstcontrol::isInside(this)) firstcontrol::focus(this, Qt::PopupFocusReason);
        return;
    }
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->items().at(row).id == returnId) {
            m_list->setCurrentIndex(m_model->index(row));
            break;
        }
    }
    // If the return isn't in the list, a row that was already current stays so; otherwise the
    // first one is taken, to give the arrow keys a place to start from.
    if (!m_list->currentIndex().isValid()) m_list->setCurrentIndex(m_model->index(0));
    m_list->setFocus(Qt::PopupFocusReason);
}

QCoro::Task<> SaleReturnsListPage::reload() {
    // Raised before the first wait, so that a reload or page request already waiting finds a
    // different number when it wakes up.
    const quint64 generation = ++m_generation;
    m_loading = true;
    m_error.reset();
    m_items.clear();
    m_page = 1;
    m_hasMore = true;
    // An overtaken loadMore() leaves without clearing this flag, so it's cleared here; otherwise
    // it would stay set and no further page would be asked for.
    m_loadingMore = false;
    render();
    QPointer<SaleReturnsListPage> self(this);
    auto repository = m_repository;
    std::optional<QString> error;
    // The decimals have a try block of their own: if they can't be read, that is only logged and
    // the rows still load, shown with the decimals used so far.
    try {
        // The totals go on the base currency's grid: whole figures in a shop without cents.
        const int decimals = co_await repository->moneyDecimals();
        if (!self || generation != m_generation) co_return;
        m_model->setMoneyDecimals(decimals);
    } catch (const std::exception &e) {
        LOG_DEBUG("SaleReturnsList.reload") << "decimales de la moneda base: " << e.what();
    }
    try {
        if (m_saleOrderId) {
            // A copy that lives in the coroutine, so the id outlasts the page if that closes
            // during the call.
            const QString saleOrderId = *m_saleOrderId;
            QList<SaleReturnSummary> items = co_await repository->getBySaleOrder(saleOrderId);
            if (!self || generation != m_generation) co_return;
            sortSaleReturnsNewestFirst(items);
            m_items = items;
            // One call brings all the rows used for a sale, so there is no next page to ask for.
            m_hasMore = false;
        } else {
            co_await fetchPage(1);
            if (!self || generation != m_generation) co_return;
        }
    } catch (const ApiException &e) {
        error = e.message();
    } catch (const std::exception &e) {
        LOG_WARN("SaleReturnsList.reload") << "fallo al cargar: " << e.what();
        error = kReturnsLoadFailed;
    }
    // A page closed, or a newer reload started, while this one waited changes nothing.
    if (!self || generation != m_generation) co_return;
    m_loading = false;
    m_error = error;
    render();
}

// Takes on the generation current at the call and adds its rows only if that still holds after the
// wait. It neither renders nor catches: both are left to reload() and loadMore(), which treat a
// failure differently.
QCoro::Task<> SaleReturnsListPage::fetchPage(int page) {
    const quint64 generation = m_generation;
    QPointer<SaleReturnsListPage> self(this);
    auto repository = m_repository;
    const PaginatedResponse<SaleReturnSummary> result = co_await repository->listPage(page);
    if (!self || generation != m_generation) co_return;
    QList<SaleReturnSummary> items = m_items + result.items;
    // The whole list is sorted again, since a row of the new page may belong between rows already
    // shown.
    sortSaleReturnsNewestFirst(items);
    m_items = items;
    m_page = result.page;
    // More rows remain while the pages read so far cover fewer than the total. With 20 a page and
    // a total of 45, page 2 gives 40 < 45, so there is more; page 3 gives 60, so there isn't. A
    // total of 40 ends exactly at page 2. A zero total or page size stops the paging, and the cast
    // comes before the product so that it can't overflow an int.
    m_hasMore = result.total >= 1 && result.pageSize > 0 && qint64(result.page) * result.pageSize < result.total;
}

QCoro::Task<> SaleReturnsListPage::loadMore() {
    // The frame may ask again while a page is on its way or after the last one; those requests end
    // here, as do those for a single sale.
    if (m_saleOrderId || m_loadingMore || !m_hasMore || m_loading) co_return;
    const quint64 generation = m_generation;
    m_loadingMore = true;
    render();
    QPointer<SaleReturnsListPage> self(this);
    try {
        // m_page moves on only when a page has arrived, so after a failure the same number is
        // asked for again.
        co_await fetchPage(m_page + 1);
    } catch (const std::exception &e) {
        // The rows shown stay; the next scroll to the end tries again.
        LOG_DEBUG("SaleReturnsList.loadMore") << "página siguiente fallida: " << e.what();
    }
    // If a newer reload has taken over, the flag is no longer this call's to clear: a later
    // loadMore() may have set it again.
    if (!self || generation != m_generation) co_return;
    m_loadingMore = false;
    render();
}

void SaleReturnsListPage::render() {
    for (QToolButton *button : m_refreshButtons)
        if (button) button->setEnabled(!m_loading);
    // Rows that haven't changed are left alone, so showing the loading mark or switching views
    // doesn't reset the list. When they have changed, the scroll position and the current row are
    // read first, because the reset loses them.
    if (m_model->items() != m_items) {
        const int scroll = m_list->verticalScrollBar()->value();
        const int current = m_list->currentIndex().row();
        m_model->setItems(m_items);
        // Kept by position, not by id, and only if the new list is long enough; a list that was
        // just emptied has no current row.
        if (current >= 0 && current < m_model->rowCount()) m_list->setCurrentIndex(m_model->index(current));
        m_list->verticalScrollBar()->setValue(scroll);
    }
    // Loading and errors come before the rows, so the empty view appears only after a load that
    // worked and brought nothing.
    if (m_loading) {
        m_frame->showLoading();
    } else if (m_error) {
        m_frame->showError(*m_error);
    } else if (!m_items.isEmpty()) {
        m_frame->showList();
    } else {
        m_frame->showEmpty();
    }
    m_frame->setLoadingMore(m_loadingMore);
}
