/*
 * Shows the selected store's open shift in one tab and the signed-in user's closed shifts in the
 * other. The first tab is driven by a ShiftBloc: requestShift() sends it an event, and its state
 * changes come back through render(), which picks one of five prebuilt views and fills in the
 * texts. The history bypasses that holder: reloadHistory() reads the local database into a list
 * model that a delegate paints as cards. Store and session arrive through bind(), normally on the
 * first show; before that no shift is requested and the open and close buttons stay hidden.
 * Coroutines check that the page still exists after each wait before touching it.
 */
#include "features/shift/presentation/shift_overview_page.h"

#include "app/lirvane_app.h"
#include "app/router/router.h"
#include "app/shell/page_app_bar.h"
#include "app/state/current_location_cubit.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/database/app_database.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/di/service_locator.h"
#include "core/permissions/permission_guard.h"
#include "core/permissions/permissions.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "core/utils/error_text.h"
#include "core/utils/log.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/sales/presentation/sales_module/sales_module_desktop_chrome.h"
#include "features/shift/data/shift_repository.h"
#include "features/shift/presentation/shift_bloc.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/brenmo_loading.h"
#include "shared/widgets/focus_chain.h"
#include "shared/widgets/keyboard_tab_bar.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <any>

namespace {

const QString kTitle = QStringLiteral("Turnos");
const QString kSeparator = QStringLiteral(" \u00B7 ");
// The "Turno abierto" badge repeats this colour in its style sheet, as #22A06B and as rgba(34,
// 160, 107), so a change here has to be made there too.
const QColor kOverviewGreen(0x22, 0xA0, 0x6B);
const QColor kOrange(0xF0, 0xA4, 0x22);

// A null `name` leaves the label without an object name. `style` must end with a semicolon,
// because one more declaration is appended to it.
QLabel *textLabel(const QString &text, const char *name, const QString &style, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    if (name) label->setObjectName(QLatin1String(name));
    // Store and user names come from the server.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style + QStringLiteral(" background: transparent;"));
    return label;
}

QLabel *iconLabel(const QString &name, const QColor &color, int size, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setPixmap(AppIcons::pixmap(name, color, size));
    label->setFixedSize(size, size);
    return label;
}

QFrame *card(const char *name, QWidget *parent) {
    auto *frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    frame->setProperty("role", "card");
    return frame;
}

// Takes the definition registered under the code; when there is none, builds one from the code and
// the given id, with an empty third field, so the guards get a definition either way.
PermissionDef permission(const char *code, int id) {
    return Permissions::byCode(QLatin1String(code)).value_or(PermissionDef{id, QLatin1String(code), QString()});
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void ShiftHistoryModel::setShifts(const QList<LocalShift> &shifts, const QHash<qint64, ShiftChangedAfterClose> &changes) {
    // Works on the model's own copy of the list, and inside a reset, because rows, amounts and
    // heights may all change at once. A shift is matched to its change through dailySummaryId; one
    // without that id, or without an entry in `changes`, keeps the figures it came with.
    beginResetModel();
    m_shifts = shifts;
    m_changes.clear();
    for (LocalShift &shift : m_shifts) {
        if (!shift.dailySummaryId) continue;
        const auto change = changes.constFind(*shift.dailySummaryId);
        if (change == changes.constEnd()) continue;
        // The card shows the shift as it stands now: what arrived late is in its figures.
        shift.totalSales = change->totalSales;
        shift.totalReturns = change->totalReturns;
        shift.totalOutflows = change->totalOutflows;
        shift.difference = change->difference;
        // The lookup above goes by dailySummaryId, but the change is stored under localId, the key
        // data() uses to find it for a row.
        m_changes.insert(shift.localId, *change);
    }
    endResetModel();
}

// Values outside 0 to 8 are pulled to the nearest end, so 12 becomes 8. An unchanged value returns
// before the reset, which would otherwise make the view drop its current row for nothing; a new
// value alters the amounts of all rows, hence a full reset.
void ShiftHistoryModel::setMoneyDecimals(int decimals) {
    decimals = std::clamp(decimals, 0, 8);
    if (decimals == m_decimals) return;
    beginResetModel();
    m_decimals = decimals;
    endResetModel();
}

// The list is flat: a valid parent is a row, and rows have no children.
int ShiftHistoryModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_shifts.size());
}

// Hands the delegate finished texts. An empty string for the duration, the difference or the late
// change means there is nothing to say, and the delegate then draws no text for it.
QVariant ShiftHistoryModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_shifts.size()) return {};
    const LocalShift &shift = m_shifts.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return storeOf(shift);
    case ClosedDateRole: return closedDateOf(shift);
    case DurationRole: return durationOf(shift).value_or(QString());
    case SalesRole: return Formatters::currency(shift.totalSales, m_decimals, QStringLiteral("$"));
    case ReturnsRole: return Formatters::currency(shift.totalReturns, m_decimals, QStringLiteral("$"));
    case OutflowsRole: return Formatters::currency(shift.totalOutflows, m_decimals, QStringLiteral("$"));
    case DifferenceRole: return differenceOf(shift, m_decimals).value_or(QString());
    // False both for a difference other than zero and for a missing one. The two are told apart by
    // DifferenceRole, which is empty in the second case; the delegate reads that role first.
    case DifferenceExactRole: return shift.difference && *shift.difference == 0;
    case ChangedAfterCloseRole: {
        const auto change = m_changes.constFind(shift.localId);
        return change == m_changes.constEnd() ? QString() : changedAfterCloseText(*change);
    }
    default: return {};
    }
}

// A name that is missing or only blanks gives way to the id: store 7 reads "Tienda #7".
QString ShiftHistoryModel::storeOf(const LocalShift &shift) {
    const QString name = shift.locationName.value_or(QString()).trimmed();
    return name.isEmpty() ? QStringLiteral("Tienda #%1").arg(shift.locationId) : name;
}

QString ShiftHistoryModel::closedDateOf(const LocalShift &shift) {
    if (!shift.closedAt || !shift.closedAt->isValid()) return QStringLiteral("—");
    return Formatters::date(shift.closedAt->toLocalTime());
}

std::optional<QString> ShiftHistoryModel::durationOf(const LocalShift &shift) {
    if (!shift.closedAt || !shift.closedAt->isValid() || !shift.openedAt.isValid()) return std::nullopt;
    const qint64 minutes = shift.openedAt.secsTo(*shift.closedAt) / 60;
    return QStringLiteral("Duración: %1 h").arg(QString::number(static_cast<double>(minutes) / 60.0, 'f', 1));
}

QString ShiftHistoryModel::changedAfterCloseText(const ShiftChangedAfterClose &change) {
    return QStringLiteral("Cambió después del cierre: %1 registro(s) llegaron hasta el %2. Las cifras se recalcularon "
                          "con ellos; el efectivo contado no cambia.")
        .arg(change.records)
        .arg(Formatters::cubaDateTimeFromUtc(change.at));
}

// None when the shift has no difference, which is not the same as a difference of zero: zero has
// its own text. The decimals are clamped here again because a caller may pass a number that did
// not go through setMoneyDecimals().
std::optional<QString> ShiftHistoryModel::differenceOf(const LocalShift &shift, int decimals) {
    if (!shift.difference) return std::nullopt;
    if (*shift.difference == 0) return QStringLiteral("Brenmo exacto");
    return QStringLiteral("Diferencia: ") +
           Formatters::currency(*shift.difference, std::clamp(decimals, 0, 8), QStringLiteral("$"));
}

// ---------------------------------------------------------------------------------------------

namespace {
constexpr int kCardPadding = 16;
constexpr int kCardHeight = 150;
}  // namespace

// The base height covers the fixed lines; a card with a late-change text adds that text's wrapped
// height and 6 pixels before it. At a width of 400 the text is measured at 400 - 2 * 16 = 368; if
// it takes 32 pixels, the result is 150 + 32 + 6 = 188 plus the gap between rows. Font and width
// must stay those paint() uses, or the measured lines will not match the drawn ones.
QSize ShiftHistoryCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    int height = kCardHeight;
    const QString changed = index.data(ShiftHistoryModel::ChangedAfterCloseRole).toString();
    if (!changed.isEmpty()) {
        const QFontMetrics metrics(AppTypography::textTheme().bodySmall.font());
        // At least 1, for a view that has no width yet.
        const int width = std::max(1, option.rect.width() - 2 * kCardPadding);
        height += metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, changed).height() + 6;
    }
    return QSize(option.rect.width(), height + kRowGap);
}

void ShiftHistoryCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const {
    // The view hands the same painter to one row after another, so pen, brush, fonts and render
    // hints are put back at the end. In between, `y` runs down the card: each block draws at `y`
    // and then moves it past itself.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // sizeHint() added kRowGap to the height; leaving it unpainted at the bottom is what separates
    // the cards.
    const QRect cardRect = option.rect.adjusted(0, 0, 0, -kRowGap);
    const bool focused = option.state & QStyle::State_HasFocus;
    painter->setPen(QPen(QColor::fromRgba(focused ? AppTheme::kPrimary : AppTheme::kBorder), focused ? 2 : 1));
    painter->setBrush(Qt::white);
    // The half-pixel inset centres a one-pixel outline on whole pixels, so antialiasing does not
    // smear it over two.
    painter->drawRoundedRect(QRectF(cardRect).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);

    const QRect inner = cardRect.adjusted(kCardPadding, 14, -kCardPadding, -14);
    const TextTheme theme = AppTypography::textTheme();
    QFont titleFont = theme.titleSmall.font();
    titleFont.setBold(true);
    const QFont bodyFont = theme.bodySmall.font();
    const QFont captionFont = theme.labelSmall.font();
    QFont amountFont = AppTypography::amount().font();
    amountFont.setPixelSize(14);
    int y = inner.top();

    // Store and closing date.
    const QFontMetrics titleMetrics(titleFont);
    const QString date = index.data(ShiftHistoryModel::ClosedDateRole).toString();
    painter->setFont(bodyFont);
    // The date is measured first and keeps its full width; the store name gets what is left and is
    // elided. With 368 pixels inside and a date of 70, the date takes 74 and the name 368 - 74 - 8
    // = 286.
    const int dateWidth = QFontMetrics(bodyFont).horizontalAdvance(date) + 4;
    painter->setPen(QColor::fromRgba(AppTheme::kLabel));
    painter->drawText(QRect(inner.right() - dateWidth, y, dateWidth, titleMetrics.height()),
                      Qt::AlignRight | Qt::AlignVCenter, date);
    painter->setFont(titleFont);
    painter->setPen(QColor::fromRgba(AppTheme::kText));
    const int titleWidth = inner.width() - dateWidth - 8;
    painter->drawText(QRect(inner.left(), y, titleWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, titleWidth));
    y += titleMetrics.height() + 4;

    const QFontMetrics bodyMetrics(bodyFont);
    const QString duration = index.data(ShiftHistoryModel::DurationRole).toString();
    // Without a duration the line takes no room, and the metrics below move up by its height.
    if (!duration.isEmpty()) {
        painter->setFont(bodyFont);
        painter->setPen(QColor::fromRgba(AppTheme::kLabel));
        painter->drawText(QRect(inner.left(), y, inner.width(), bodyMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          duration);
        y += bodyMetrics.height();
    }
    y += 10;

    // Three metrics side by side.
    const QFontMetrics captionMetrics(captionFont);
    const QFontMetrics amountMetrics(amountFont);
    const struct {
        const char *label;
        int role;
    } metrics[] = {{"VENTAS", ShiftHistoryModel::SalesRole},
                   {"DEVOLUCIONES", ShiftHistoryModel::ReturnsRole},
                   {"RETIROS", ShiftHistoryModel::OutflowsRole}};
    // Integer division: 368 pixels give columns of 122, starting at 0, 122 and 244. Texts use 6
    // pixels less, 116, so neighbouring amounts do not touch.
    const int column = inner.width() / 3;
    for (int i = 0; i < 3; ++i) {
        const int x = inner.left() + i * column;
        painter->setFont(captionFont);
        painter->setPen(QColor::fromRgba(AppTheme::kHint));
        painter->drawText(QRect(x, y, column - 6, captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          QLatin1String(metrics[i].label));
        painter->setFont(amountFont);
        painter->setPen(QColor::fromRgba(AppTheme::kText));
        const QString amount = index.data(metrics[i].role).toString();
        painter->drawText(QRect(x, y + captionMetrics.height() + 2, column - 6, amountMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, amountMetrics.elidedText(amount, Qt::ElideRight, column - 6));
    }
    y += captionMetrics.height() + 2 + amountMetrics.height() + 10;

    const QString difference = index.data(ShiftHistoryModel::DifferenceRole).toString();
    if (!difference.isEmpty()) {
        QFont differenceFont = bodyFont;
        differenceFont.setBold(true);
        painter->setFont(differenceFont);
        painter->setPen(index.data(ShiftHistoryModel::DifferenceExactRole).toBool() ? kOverviewGreen : kOrange);
        painter->drawText(QRect(inner.left(), y, inner.width(), bodyMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          difference);
    }
    // Advances even when no difference was drawn, unlike the duration line, so the late-change
    // text keeps its distance from the metrics.
    y += bodyMetrics.height() + 6;
    const QString changed = index.data(ShiftHistoryModel::ChangedAfterCloseRole).toString();
    if (!changed.isEmpty()) {
        painter->setFont(bodyFont);
        painter->setPen(kOrange);
        // Takes the rest of the card, wrapping at the width sizeHint() measured with.
        painter->drawText(QRect(inner.left(), y, inner.width(), inner.bottom() - y), Qt::AlignLeft | Qt::TextWordWrap,
                          changed);
    }
    painter->restore();
}

// ---------------------------------------------------------------------------------------------

ShiftOverviewPage::ShiftOverviewPage(QWidget *parent) : ShiftOverviewPage(Dependencies{}, parent) {}

// Whatever the caller leaves out of the dependencies comes from the service locator. The order
// matters further down: the tabs are built before orderTabStops(), render() and
// loadMoneyDecimals(), which use their widgets and the history model.
ShiftOverviewPage::ShiftOverviewPage(Dependencies dependencies, QWidget *parent)
    : QWidget(parent), m_deps(std::move(dependencies)) {
    setObjectName(QStringLiteral("shift_overview_page"));
    setProperty("role", "page");
    setAttribute(Qt::WA_StyledBackground);
    // The page takes the keys its controls leave but is no Tab stop: it would show nothing.
    setFocusPolicy(Qt::ClickFocus);
    if (!m_deps.shiftDao) m_deps.shiftDao = sl.get<ShiftDao>();
    // The one dependency that may stay null: without it the page simply does not refresh after a
    // synchronisation.
    if (!m_deps.postSync && sl.isRegistered<PostSyncUiRefresh>()) m_deps.postSync = sl.get<PostSyncUiRefresh>();
    // The opening dialog builds its own state holder; giving it the page's repository makes both
    // work on the same one, unless the caller chose another for the dialog.
    if (!m_deps.dialogOptions.repository) m_deps.dialogOptions.repository = m_deps.shifts;
    // The page closes this holder in its destructor, so it must not be one that another screen
    // still uses.
    m_bloc = m_deps.shifts ? std::make_shared<ShiftBloc>(m_deps.shifts) : sl.get<ShiftBloc>();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The header is built before the body's controls: the Tab order starts where reading does,
    // at the top (a widget's place in that order is where it was made).
    auto *body = new QWidget(this);
    auto *chrome = new SalesModuleDesktopChrome(
        kTitle, AppIcons::icon(AppIcon::schedule, QColor::fromRgba(AppTheme::kPrimary), 22), true, {}, body, this);
    // A copy of the chrome's parts is changed and then set again; changing the copy alone would
    // have no effect.
    PageWithShellChrome::Chrome parts = chrome->chrome();
    parts.mobileAppBar = new PageAppBar(kTitle);
    parts.mobileAppBar->setObjectName(QStringLiteral("shift_app_bar"));
    chrome->setChrome(parts);
    layout->addWidget(chrome, 1);

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    // Tab reaches each tab, not only the arrow keys; Enter or Space shows the one it is on.
    m_tabs = new KeyboardTabWidget(body);
    m_tabs->setObjectName(QStringLiteral("shift_tabs"));
    m_tabs->setDocumentMode(true);
    // The two tabs share the width, as the daily summary's do.
    m_tabs->tabBar()->setExpanding(true);
    m_tabs->tabBar()->setDrawBase(false);
    // The order fixes the indexes: the current shift is 0 and the history 1. The handler below and
    // the F5 key both test for 1.
    m_tabs->addTab(buildCurrentTab(), QStringLiteral("Turno actual"));
    m_tabs->addTab(buildHistoryTab(), QStringLiteral("Histórico"));
    // The history is read anew each time it is shown.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 1) reloadHistory();
    });
    bodyLayout->addWidget(m_tabs);
    orderTabStops();

    connect(m_bloc.get(), &StateHolderBase::stateChanged, this, &ShiftOverviewPage::render);
    if (m_deps.postSync)
        connect(m_deps.postSync.get(), &PostSyncUiRefresh::listsMayHaveChanged, this, &ShiftOverviewPage::requestShift);
    // No store is bound yet, so this first call puts the page on the "choose a store" view.
    render();
    loadMoneyDecimals();
}

// The coroutine starts at once and the constructor goes on at its first wait. Until it finishes,
// amounts use the members' initial decimals; afterwards the history model and the current shift
// are both redrawn with the number read.
QCoro::Task<> ShiftOverviewPage::loadMoneyDecimals() {
    QPointer<ShiftOverviewPage> self(this);
    const std::shared_ptr<ShiftDao> dao = m_deps.shiftDao;
    // Stays at 2 when the database cannot be read; the failure is only logged.
    int decimals = 2;
    try {
        decimals = co_await dao->appDatabase()->run([](Db &d) { return CurrencyDao::baseDecimalsIn(d); });
    } catch (...) {
        LOG_DEBUG("ShiftOverviewPage.loadMoneyDecimals") << describeError(std::current_exception());
    }
    if (!self) co_return;
    m_moneyDecimals = std::clamp(decimals, 0, 8);
    m_historyModel->setMoneyDecimals(m_moneyDecimals);
    render();
}

ShiftOverviewPage::~ShiftOverviewPage() {
    // Requests still waiting for the server find the holder closed and emit nothing.
    m_bloc->close();
}

const QList<LocalShift> &ShiftOverviewPage::history() const { return m_historyModel->shifts(); }

// Builds the five views of the current shift once and stacks them; render() later switches between
// them and sets their texts. The scroll area has no parent here, as addTab() takes it over.
QWidget *ShiftOverviewPage::buildCurrentTab() {
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("shift_current_tab"));
    // It only holds the card and its buttons, which take the Tab themselves.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("shift_current_content"));
    m_currentStack = new QStackedLayout(content);

    m_noStore = textLabel(QStringLiteral("Selecciona una tienda en el encabezado para ver el turno."), "shift_no_store",
                          QStringLiteral("color: #4A5854; font-size: 15px;"), content);
    m_noStore->setAlignment(Qt::AlignCenter);
    m_noStore->setContentsMargins(24, 24, 24, 24);
    m_currentStack->addWidget(m_noStore);

    m_loading = new BrenmoLoading(QStringLiteral("Cargando turno…"), content);
    m_loading->setObjectName(QStringLiteral("shift_loading"));
    m_currentStack->addWidget(m_loading);

    m_error = textLabel(QString(), "shift_error", QStringLiteral("color: #E5484D; font-size: 15px;"), content);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setContentsMargins(24, 24, 24, 24);
    m_currentStack->addWidget(m_error);

    m_noShiftCard = buildNoShiftCard(content);
    m_currentStack->addWidget(m_noShiftCard);
    m_shiftView = buildShiftCard(content);
    m_currentStack->addWidget(m_shiftView);
    scroll->setWidget(content);
    return scroll;
}

// The card shown when the store has no open shift. Its message names the store, so it is left
// empty here and set by render().
QWidget *ShiftOverviewPage::buildNoShiftCard(QWidget *parent) {
    auto *page = new QWidget(parent);
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(16, 16, 16, 16);
    auto *box = card("no_shift_card", page);
    box->setMaximumWidth(560);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addWidget(iconLabel(QStringLiteral("lock"), QColor::fromRgba(AppTheme::kHint), 40, box), 0, Qt::AlignHCenter);
    auto *title = textLabel(noOpenShiftTitle(), "no_shift_title",
                            QStringLiteral("color: #0F1F1A; font-size: 17px; font-weight: 700;"), box);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    m_noShiftMessage = textLabel(QString(), "no_shift_message", QStringLiteral("color: #4A5854; font-size: 14px;"), box);
    m_noShiftMessage->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_noShiftMessage);
    m_openButton = new QPushButton(AppIcons::icon(AppIcon::playArrow, Qt::white, 20), QStringLiteral("Abrir turno"), box);
    m_openButton->setObjectName(QStringLiteral("no_shift_open_button"));
    m_openButton->setCursor(Qt::PointingHandCursor);
    m_openButton->hide();  // until the user's permissions are known
    connect(m_openButton, &QPushButton::clicked, this, [this] { openShift(); });
    // The button waits in a layout of its own, so guardButtons() can later put the permission
    // guard in the same place on the card.
    m_openSlot = new QVBoxLayout;
    m_openSlot->addWidget(m_openButton);
    layout->addLayout(m_openSlot);
    // Centred by stretches, not by alignment: the card's height is then asked at its own width, so
    // a message that wraps on a narrow window does not push "Abrir turno" out of the card.
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    // The weights 1, 100 and 1 give the card nearly the whole width on a narrow window: of 408
    // pixels it gets about 400. On a wide one it stops at its maximum of 560 and the two stretches
    // share the rest equally, which centres it.
    row->addWidget(box, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    return page;
}

// Lays out the card of the open shift with empty value labels kept in members; render() fills them
// from the state. Nothing here depends on a shift, so the card is built before one is known.
QWidget *ShiftOverviewPage::buildShiftCard(QWidget *parent) {
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("shift_view"));
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(16, 8, 16, 16);
    outer->setSpacing(4);

    auto *refresh = new QPushButton(AppIcons::icon(AppIcon::refresh, QColor::fromRgba(AppTheme::kPrimary), 18),
                                    QStringLiteral("Actualizar"), page);
    refresh->setObjectName(QStringLiteral("shift_refresh_button"));
    refresh->setProperty("variant", "text");
    refresh->setCursor(Qt::PointingHandCursor);
    connect(refresh, &QPushButton::clicked, this, &ShiftOverviewPage::requestShift);
    outer->addWidget(refresh, 0, Qt::AlignRight);

    auto *box = card("shift_card", page);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(10);

    auto *top = new QHBoxLayout;
    auto *badge = new QLabel(QStringLiteral("Turno abierto"), box);
    badge->setObjectName(QStringLiteral("shift_open_badge"));
    badge->setStyleSheet(QStringLiteral("color: #22A06B; font-size: 13px; font-weight: 700; padding: 4px 10px;"
                                        " border-radius: 12px; background: rgba(34, 160, 107, 0.14);"));
    top->addWidget(badge);
    top->addStretch(1);
    m_cardStore = textLabel(QString(), "shift_card_store", QStringLiteral("color: #4A5854; font-size: 13px;"), box);
    m_cardStore->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(m_cardStore);
    layout->addLayout(top);

    m_openedLine = textLabel(QString(), "shift_opened_line", QStringLiteral("color: #4A5854; font-size: 13px;"), box);
    layout->addWidget(m_openedLine);

    // Adds one line, with its label on the left and its amount on the right, and returns the
    // amount's label for the caller to keep. The caption gets no object name. Wrapping is switched
    // off again for the amount, which textLabel() had switched on, so that a figure is not broken
    // over two lines.
    const auto amountRow = [box, layout](const QString &label, const char *name, const QString &labelStyle,
                                         const QString &amountStyle) {
        auto *row = new QHBoxLayout;
        row->addWidget(textLabel(label, nullptr, labelStyle, box));
        row->addStretch(1);
        auto *amount = textLabel(QString(), name, amountStyle, box);
        amount->setWordWrap(false);
        amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(amount);
        layout->addLayout(row);
        return amount;
    };
    const QString muted = QStringLiteral("color: #8A9590; font-size: 14px;");
    const QString plain = QStringLiteral("color: #0F1F1A; font-size: 14px;");
    const QString figure = QStringLiteral("color: #0F1F1A; font-size: 14px; font-weight: 600;");
    m_openingCash = amountRow(QStringLiteral("Efectivo al abrir"), "shift_opening_cash", muted, muted);
    m_totalSales = amountRow(QStringLiteral("Ventas del turno"), "shift_total_sales", plain, figure);
    m_totalReturns = amountRow(QStringLiteral("Devoluciones"), "shift_total_returns", plain, figure);
    m_totalOutflows = amountRow(QStringLiteral("Salidas de caja"), "shift_total_outflows", plain, figure);
    auto *divider = new QFrame(box);
    divider->setProperty("role", "divider");
    layout->addWidget(divider);
    m_expectedCash = amountRow(QStringLiteral("Esperado en caja"), "shift_expected_cash",
                               QStringLiteral("color: #0F766E; font-size: 16px; font-weight: 700;"),
                               QStringLiteral("color: #0F766E; font-size: 20px; font-weight: 700;"));
    m_figuresSource = textLabel(QString(), "shift_figures_source", QStringLiteral("color: #8A9590; font-size: 12px;"), box);
    layout->addWidget(m_figuresSource);

    m_closeButton = new QPushButton(AppIcons::icon(AppIcon::lock, QColor::fromRgba(AppTheme::kError), 18),
                                    QStringLiteral("Cerrar turno"), box);
    m_closeButton->setObjectName(QStringLiteral("shift_close_button"));
    m_closeButton->setCursor(Qt::PointingHandCursor);
    m_closeButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: #FDECEC; color: #E5484D; min-height: 44px; border-radius: 12px; padding: 0 18px; }"
        "QPushButton:focus { border: 2px solid #E5484D; }"));
    m_closeButton->hide();  // until the user's permissions are known
    connect(m_closeButton, &QPushButton::clicked, this, [this] { closeShift(); });
    // Serves the same purpose as m_openSlot on the other card: the guard will take the button's
    // place here.
    m_closeSlot = new QVBoxLayout;
    m_closeSlot->addWidget(m_closeButton);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addLayout(m_closeSlot);
    layout->addSpacing(6);
    layout->addLayout(bottom);

    outer->addWidget(box);
    outer->addStretch(1);
    return page;
}

// Stacks a loading view, an empty message and the list. It starts on the empty message, and
// reloadHistory() moves it on once the tab is first shown.
QWidget *ShiftOverviewPage::buildHistoryTab() {
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("shift_history_tab"));
    m_historyStack = new QStackedLayout(tab);
    m_historyLoadingView = new BrenmoLoading(QStringLiteral("Cargando histórico…"), tab);
    m_historyLoadingView->setObjectName(QStringLiteral("shift_history_loading"));
    m_historyStack->addWidget(m_historyLoadingView);
    m_historyEmpty = textLabel(QStringLiteral("Aún no tenés turnos cerrados.\nCuando cierres tu primer turno aparecerá acá."),
                               "shift_history_empty", QStringLiteral("color: #4A5854; font-size: 15px;"), tab);
    m_historyEmpty->setAlignment(Qt::AlignCenter);
    m_historyStack->addWidget(m_historyEmpty);
    // Owned by the page, since a view does not take ownership of its model.
    m_historyModel = new ShiftHistoryModel(this);
    m_historyList = new QListView(tab);
    m_historyList->setObjectName(QStringLiteral("shift_history_list"));
    m_historyList->setModel(m_historyModel);
    // setItemDelegate() does not take ownership either, so the list is made the delegate's parent.
    m_historyList->setItemDelegate(new ShiftHistoryCardDelegate(m_historyList));
    m_historyList->setFrameShape(QFrame::NoFrame);
    m_historyList->setUniformItemSizes(true);
    m_historyList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_historyList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_historyList->setStyleSheet(QStringLiteral("QListView { background: transparent; padding: 16px; }"
                                                "QListView::item, QListView::item:selected { background: transparent; }"));
    m_historyStack->addWidget(m_historyList);
    m_historyStack->setCurrentWidget(m_historyEmpty);
    return tab;
}

// Takes the session and the store selection independently; either may be null and come in a later
// call. The first session given is kept for good, while a different store source replaces the one
// before. Calling it again with the same objects does nothing.
void ShiftOverviewPage::bind(AuthBloc *authBloc, CurrentLocationCubit *locations) {
    if (authBloc && !m_auth) {
        m_auth = authBloc;
        guardButtons();
    }
    if (locations && m_locations != locations) {
        // Drops the connections from the old source to this page, so its later changes no longer
        // start requests here.
        if (m_locations) disconnect(m_locations, nullptr, this, nullptr);
        m_locations = locations;
        // A new selection (or a new store list): the tab follows at once and asks again.
        connect(m_locations, &StateHolderBase::stateChanged, this, [this] {
            // Drawing first takes the previous store's shift off the screen before the new request
            // is even sent.
            render();
            requestShift();
        });
        render();
        requestShift();
    }
}

void ShiftOverviewPage::guardButtons() {
    // Runs once: a second pass would wrap buttons that already sit in a guard. It also needs the
    // session, because the guards decide by its permissions.
    if (m_guarded || !m_auth) return;
    m_guarded = true;
    auto *openGuard = new PermissionGuard(m_auth, permission("shift.open", kOpenPermission), m_openButton);
    openGuard->setObjectName(QStringLiteral("shift_open_guard"));
    m_openSlot->addWidget(openGuard);
    auto *closeGuard = new PermissionGuard(m_auth, permission("shift.close", kClosePermission), m_closeButton);
    closeGuard->setObjectName(QStringLiteral("shift_close_guard"));
    m_closeSlot->addWidget(closeGuard);
    // The buttons moved into their guards went to the end of the Tab order.
    orderTabStops();
}

// Called twice, by the constructor and again once the guards are in place. The chain is rebuilt
// from the layouts each time, so controls added to a card join it where they stand.
void ShiftOverviewPage::orderTabStops() {
    // After the tabs, each view's controls as they stand on screen, top to bottom.
    QList<QWidget *> chain{m_tabs->tabBar()};
    collectFocusChain(m_noShiftCard->layout(), chain);
    collectFocusChain(m_shiftView->layout(), chain);
    chain.append(m_historyList);
    setTabChain(chain);
}

void ShiftOverviewPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Runs on each show, which is harmless because bind() ignores what it already has. A store
    // source set earlier is kept by passing null in its place. Outside a LirvaneApp nothing is
    // bound.
    if (auto *app = LirvaneApp::of(this)) bind(app->authBloc(), m_locations ? nullptr : app->locationCubit());
}

void ShiftOverviewPage::keyPressEvent(QKeyEvent *event) {
    // F5 stands in for pulling the history down to refresh it.
    if (event->key() == Qt::Key_F5 && m_tabs->currentIndex() == 1) {
        reloadHistory();
        // Returning without the base call keeps the event accepted, so F5 goes no further up.
        // Other keys, and F5 on the first tab, take the normal path.
        return;
    }
    QWidget::keyPressEvent(event);
}

// The selected store with its id as a number. Surrounding blanks are allowed, so " 12 " gives 12,
// while a text that is no number gives 0. Callers treat an id below 1 as no store.
ShiftOverviewPage::Store ShiftOverviewPage::selectedStore() const {
    Store store;
    if (!m_locations || !m_locations->state().selected) return store;
    const Location &selected = *m_locations->state().selected;
    bool ok = false;
    const qint64 id = selected.id.trimmed().toLongLong(&ok);
    store.id = ok ? id : 0;
    store.name = selected.name;
    return store;
}

// The single way to ask for the shift: used by the refresh button, after a synchronisation, on a
// change of store and after an opening or a close. Without a valid store it sends nothing. The
// answer arrives later through stateChanged and render().
void ShiftOverviewPage::requestShift() {
    const qint64 id = selectedStore().id;
    if (id > 0) m_bloc->add(ShiftActiveRequested{id});
}

// Redraws the first tab from the holder's state and the selected store, and may be called at any
// time once the views exist. The branches go by priority: no store, then loading, error and no
// shift, and last the shift itself.
void ShiftOverviewPage::render() {
    const ShiftState &state = m_bloc->state();
    const Store store = selectedStore();
    // The control with the focus may go with the view it stands in (the shift just opened replaces
    // "Abrir turno"): the focus then waits on the tabs, never on the next view's first button,
    // where one more Enter would start the close.
    QWidget *shownBefore = m_currentStack->currentWidget();
    QWidget *focused = QApplication::focusWidget();
    const bool focusInView = focused && shownBefore && shownBefore->isAncestorOf(focused);
    // The guard runs when the function leaves, after the branches below have switched the view.
    // Only then can it compare the view shown now with the one before, whichever branch was taken.
    const QScopeGuard keepFocus([this, shownBefore, focusInView] {
        if (focusInView && m_currentStack->currentWidget() != shownBefore)
            m_tabs->tabBar()->setFocus(Qt::OtherFocusReason);
    });
    // Right after a change of store the holder still has the shift of the store before: that
    // shift (and its close button) never shows under the new store's name.
    const std::optional<Shift> active =
        state.active && state.active->locationId == store.id ? state.active : std::nullopt;
    if (store.id < 1) {
        m_currentStack->setCurrentWidget(m_noStore);
    } else if (state.loading && !active) {
        // Only reached with no shift to show. While a shown shift is being refreshed its card
        // stays in place, so the tab does not flicker and the focus is not moved.
        m_currentStack->setCurrentWidget(m_loading);
    } else if (state.error && !active) {
        // Likewise, a failed refresh leaves a shift already on screen where it is, and its error
        // text is not shown.
        m_error->setText(*state.error);
        m_currentStack->setCurrentWidget(m_error);
    } else if (!active) {
        m_noShiftMessage->setText(noOpenShiftText(store.name));
        m_currentStack->setCurrentWidget(m_noShiftCard);
    } else {
        const Shift &shift = *active;
        m_cardStore->setText(store.name.trimmed());
        QString opened = QStringLiteral("Abierto") + kSeparator + Formatters::dateTime(shift.openedAt.toLocalTime());
        if (shift.openedByName && !shift.openedByName->isEmpty())
            opened += kSeparator + Formatters::madeBy(*shift.openedByName, shift.openedSentByName);
        m_openedLine->setText(opened);
        const auto money = [this](double amount) {
            return Formatters::currency(amount, m_moneyDecimals, QStringLiteral("$"));
        };
        m_openingCash->setText(money(shift.openingCash));
        m_totalSales->setText(money(shift.totalSales));
        m_totalReturns->setText(money(shift.totalReturns));
        m_totalOutflows->setText(money(shift.totalOutflows));
        m_expectedCash->setText(money(shift.expectedCash));
        m_figuresSource->setText(state.localFigures
                                     ? QStringLiteral("Cifras solo de este dispositivo: sin conexión con el servidor "
                                                      "pueden faltar ventas de otras cajas.")
                                     : QStringLiteral("Cifras del servidor: incluyen todas las cajas de la tienda."));
        m_currentStack->setCurrentWidget(m_shiftView);
    }
}

QCoro::Task<> ShiftOverviewPage::reloadHistory() {
    // Numbers the reads so that only the last one started fills the list. If read 1 is still
    // waiting when F5 starts read 2, read 1 finds 1 != 2 at its end and leaves both the list and
    // the loading view to read 2.
    const quint64 generation = ++m_historyGeneration;
    m_historyLoading = true;
    m_historyStack->setCurrentWidget(m_historyLoadingView);
    // Taken before the first wait, while `this` is certain to exist. The DAO is copied for the
    // same reason: the second query may start after the page is gone and must not go through
    // m_deps.
    QPointer<ShiftOverviewPage> self(this);
    const std::shared_ptr<ShiftDao> dao = m_deps.shiftDao;
    std::optional<qint64> userId;
    if (m_auth) {
        if (const auto *signedIn = m_auth->state().as<Authenticated>()) {
            bool ok = false;
            const qint64 id = signedIn->user.id.trimmed().toLongLong(&ok);
            // Set only for a signed-in user whose id is a number. Otherwise no query runs, the
            // list stays empty and the tab shows its empty message.
            if (ok) userId = id;
        }
    }
    QList<LocalShift> shifts;
    if (userId) {
        try {
            shifts = co_await dao->getClosedByUser(*userId);
        } catch (...) {
            // Not reported: the tab shows the empty message, and a refresh tries again.
            LOG_DEBUG("ShiftOverviewPage.reloadHistory") << describeError(std::current_exception());
        }
    }
    // What reached a shift after its close, as this device's copy of its reconciliation says.
    QList<qint64> reconciliations;
    for (const LocalShift &shift : std::as_const(shifts))
        if (shift.dailySummaryId) reconciliations.append(*shift.dailySummaryId);
    QHash<qint64, ShiftChangedAfterClose> changes;
    // With no reconciliation ids the second query is skipped. If it fails, the shifts are still
    // listed, with the figures they were read with and no late-change text.
    if (!reconciliations.isEmpty()) {
        try {
            changes = co_await dao->changesAfterClose(reconciliations);
        } catch (...) {
            LOG_DEBUG("ShiftOverviewPage.reloadHistory") << describeError(std::current_exception());
        }
    }
    if (!self || generation != m_historyGeneration) co_return;
    m_historyLoading = false;
    // The model is filled before the view is switched, so the list does not appear with the rows
    // of the read before.
    m_historyModel->setShifts(shifts, changes);
    m_historyStack->setCurrentWidget(shifts.isEmpty() ? static_cast<QWidget *>(m_historyEmpty) : m_historyList);
}

// Asks for the opening in a dialog. The dialog works with a state holder of its own, so the page's
// holder knows nothing of the new shift until it is asked again.
QCoro::Task<> ShiftOverviewPage::openShift() {
    const Store store = selectedStore();
    if (store.id < 1) co_return;
    QPointer<ShiftOverviewPage> self(this);
    const std::optional<Shift> opened = co_await showOpenShiftDialog(this, store.id, store.name, m_deps.dialogOptions);
    // Besides a dismissed dialog, this covers a view that changed while the dialog was open, for
    // instance when a synchronisation already brought the shift in: then there is no need to ask
    // again.
    if (!self || !opened || m_currentStack->currentWidget() != m_noShiftCard) co_return;
    requestShift();
}

// Sends the shift to the closing route and waits for its answer. The shift is copied before the
// wait, because the holder's state can change in the meantime.
QCoro::Task<> ShiftOverviewPage::closeShift() {
    const std::optional<Shift> shift = m_bloc->state().active;
    Router *router = Router::of(this);
    // The holder may still have the shift of the store selected before; it must not be closed
    // under the name of the current one.
    if (!shift || shift->locationId != selectedStore().id || !router) co_return;
    QPointer<ShiftOverviewPage> self(this);
    // The route gets its own shared, read-only copy, which stays valid even if this page's state
    // moves on.
    const std::any result = co_await router->push(QStringLiteral("/shift/close"), std::make_shared<const Shift>(*shift));
    // The type is tested before the cast, which would throw on a mismatch. Leaving the route
    // without an answer gives an empty value, whose type is void, so it counts as not closed, as
    // does `false`.
    const bool closed = result.type() == typeid(bool) && std::any_cast<bool>(result);
    if (!self || !closed) co_return;
    requestShift();
}
