/*
 * Shows one store's daily cash reconciliations and their history in two tabs, and turns what the
 * user does into events for a bloc. Data runs in a circle: a click, key or dialog ends in send(),
 * the bloc emits a new state, and onState() calls render(), which sets the widgets from that state
 * and from a few fields the page keeps itself (stores, base currency, open sections). Loading
 * starts in bootstrap(), which picks the first store and then today's date; the store event has to
 * precede the date event. Coroutines and deferred dialogs check a QPointer after waiting.
 */
#include "features/daily_summary/presentation/daily_summary_page.h"

#include "core/utils/business_day.h"
#include "app/lirvane_app.h"
#include "app/shell/page_app_bar.h"
#include "app/shell/shell_chrome.h"
#include "app/shell/shell_default_desktop_header.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "core/di/service_locator.h"
#include "core/utils/amount_input.h"
#include "core/utils/error_text.h"
#include "core/utils/log.h"
#include "core/utils/money.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/daily_summary/presentation/cash_outflow_create_sheet.h"
#include "features/daily_summary/presentation/conteo_productos_section.h"
#include "features/daily_summary/presentation/summary_card.h"
#include "features/sales/presentation/sales_module/sales_layout.h"
#include "services/date_picker.h"
#include "services/dialogs.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/brenmo_empty_state.h"
#include "shared/widgets/brenmo_loading.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/cash_denomination_count_sheet.h"
#include "shared/widgets/wheel_guard.h"
#include "shared/widgets/plain_text_limit.h"

#include <algorithm>
#include <QComboBox>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kSummaryTitle = QStringLiteral("Brenmo Diario");
const QString kTeal = QStringLiteral("#0F766E");
// How long the "choose a store" warnings of generate() and exportAs() stay up. The saved-file
// message in onState() passes no duration and takes the snackbar's default.
constexpr int kTransientMs = 4000;

// `style` is a list of bare declarations such as "color: #B42318;", appended after the transparent
// background. It cannot hold a selector block, because Qt does not accept bare declarations and
// "QLabel { ... }" rules mixed in one sheet. Without a name the label gets no object name, and the
// caller may set one later, as cashRow() does for its error label.
QLabel *textLabel(const QString &text, QWidget *parent, const char *name = nullptr, const QString &style = {}) {
    auto *label = new QLabel(text, parent);
    // Texts may be the server's own words.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (name) label->setObjectName(QLatin1String(name));
    label->setStyleSheet(QStringLiteral("background: transparent; ") + style);
    return label;
}

QLabel *iconLabel(const QString &name, const QColor &color, int size, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setPixmap(AppIcons::pixmap(name, color, size));
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    return label;
}

// A tinted box with an icon and a text.
QFrame *noticeBox(const char *name, const QString &background, const QString &border, QWidget *parent) {
    auto *box = new QFrame(parent);
    box->setObjectName(QLatin1String(name));
    // The rule is tied to the object name because QLabel is itself a QFrame: a plain "QFrame { ...
    // }" rule would also draw the border and tint around the icon and text labels inside the box.
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
                           .arg(QLatin1String(name), background, border));
    return box;
}

QProgressBar *thinBar(const char *name, QWidget *parent) {
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QLatin1String(name));
    // A range of 0 to 0 puts a QProgressBar in its busy mode, a moving bar without a percentage.
    // The callers therefore just show or hide it and never set a value.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(3);
    bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: #D7EDEA; }"
                                      "QProgressBar::chunk { background: #0F766E; }"));
    return bar;
}

// Built twice, once for the page body and once for the mobile app bar. The tab positions are a
// contract with the rest of the page: 0 is "Resumen" and 1 is "Historial", as in m_tabStack, and
// openHistoryRow() and keyPressEvent() use these numbers directly.
QTabBar *tabBar(const char *name, QWidget *parent) {
    auto *tabs = new QTabBar(parent);
    tabs->setObjectName(QLatin1String(name));
    tabs->addTab(QStringLiteral("Resumen"));
    tabs->addTab(QStringLiteral("Historial"));
    tabs->setExpanding(true);
    tabs->setDrawBase(false);
    tabs->setFocusPolicy(Qt::StrongFocus);
    return tabs;
}

bool hasText(const std::optional<QString> &text) { return text && !text->trimmed().isEmpty(); }


}  // namespace

// ---- inventory lines ----

void DailySummaryInventoryModel::setItems(const QList<DailySummaryInventoryItem> &items) {
    // The list is replaced as a whole inside a model reset, so views drop their current row and
    // read all rows again. The list's height is not adjusted here; renderDay() calls fitHeight()
    // right after.
    beginResetModel();
    m_items = items;
    endResetModel();
}

// A flat list: a valid parent is a row, and rows have no children, so the answer is 0 for it. Item
// views ask this question, and the history model below answers it in the same way.
int DailySummaryInventoryModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

// Quantities are shown as whole units: 12.0 gives "12" and 2.4 gives "2". An absent value, or one
// that money::isInvalid rejects, gives "-" and does not reach the integer cast.
QString DailySummaryInventoryModel::quantityText(const std::optional<double> &value) {
    if (!value || money::isInvalid(*value)) return QStringLiteral("-");
    const qint64 whole = static_cast<qint64>(money::round(*value, 0));
    return QString::number(whole);
}

// QString::number writes a minus by itself, so just the plus is added by hand: 3 gives "+3", -2
// gives "-2". The sign is taken from the value before rounding. An absent difference counts as 0
// and reads "+0".
QString DailySummaryInventoryModel::differenceText(const std::optional<double> &difference) {
    const double d = difference ? money::sanitize(*difference) : 0;
    const qint64 whole = static_cast<qint64>(money::round(d, 0));
    return (d >= 0 ? QStringLiteral("+") : QString()) + QString::number(whole);
}

// Zero is green, a surplus amber and a shortage red, so +3 is amber and -2 is red. An absent
// difference counts as zero here too, which keeps the colour in step with the "+0" of
// differenceText().
QColor DailySummaryInventoryModel::differenceColor(const std::optional<double> &difference) {
    const double d = difference ? money::sanitize(*difference) : 0;
    if (d == 0) return summarycolors::kGreen;
    return d > 0 ? summarycolors::kAmber : summarycolors::kRed;
}

// Serves the product name as the display text and the figures under roles of their own, already
// formatted, so the delegate only places and draws them. A blank name becomes a dash. Invalid
// indexes and rows past the end give an empty QVariant.
QVariant DailySummaryInventoryModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_items.size()) return {};
    const DailySummaryInventoryItem &item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole: return hasText(item.productName) ? *item.productName : QStringLiteral("—");
    case ExpectedRole: return quantityText(item.expectedQuantity);
    case CountedRole: return quantityText(item.actualQuantity);
    case DifferenceRole: return differenceText(item.difference);
    case DifferenceColorRole: return differenceColor(item.difference);
    default: return {};
    }
}

// The height is fixed and the width is whatever the view offers. The page passes the same
// kRowHeight to SummaryFittedListView, so a row height that depended on the item would no longer
// agree with the list's.
QSize DailySummaryInventoryDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
    return {option.rect.width(), kRowHeight};
}

void DailySummaryInventoryDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                          const QModelIndex &index) const {
    // The view hands the same painter to row after row, so the pen and font changed below have to
    // be put back by the restore() at the end.
    painter->save();
    const QRect row = option.rect.adjusted(4, 0, -4, 0);
    painter->setPen(QColor::fromRgba(AppTheme::kBorder));
    painter->drawLine(row.bottomLeft(), row.bottomRight());
    // Widths 3 : 1 : 1 : 1.
    const int unit = row.width() / 6;
    // Worked example: a row 365 wide gives a unit of 365 / 6 = 60. The name gets 180 - 8 = 172,
    // the 8 being the gap to the next column; expected starts at 180, counted at 240 and the
    // difference at 300. The last column takes what the division left over, 65 instead of 60, so
    // it ends flush with the row's right edge.
    const QRect name(row.left(), row.top(), unit * 3 - 8, row.height());
    const QRect expected(row.left() + unit * 3, row.top(), unit, row.height());
    const QRect counted(row.left() + unit * 4, row.top(), unit, row.height());
    const QRect diff(row.left() + unit * 5, row.top(), row.width() - unit * 5, row.height());
    QFont font = option.font;
    font.setPixelSize(13);
    painter->setFont(font);
    painter->setPen(QColor::fromRgba(AppTheme::kText));
    // The name is elided by hand because drawText would cut a long one off in mid-letter. The
    // metrics must come from the 13-pixel font set above, not from option.font, or the measured
    // width would not match what is drawn.
    painter->drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideRight, name.width()));
    painter->setPen(QColor::fromRgba(AppTheme::kHint));
    painter->drawText(expected, Qt::AlignCenter, index.data(DailySummaryInventoryModel::ExpectedRole).toString());
    painter->setPen(QColor::fromRgba(AppTheme::kText));
    painter->drawText(counted, Qt::AlignCenter, index.data(DailySummaryInventoryModel::CountedRole).toString());
    font.setWeight(QFont::DemiBold);
    painter->setFont(font);
    painter->setPen(index.data(DailySummaryInventoryModel::DifferenceColorRole).value<QColor>());
    painter->drawText(diff, Qt::AlignRight | Qt::AlignVCenter,
                      index.data(DailySummaryInventoryModel::DifferenceRole).toString());
    painter->restore();
}

// ---- history ----

void DailySummaryHistoryModel::setHistory(const QList<DailySummary> &history) {
    beginResetModel();
    m_history = history;
    endResetModel();
}

int DailySummaryHistoryModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_history.size());
}

// The value is held between 0 and 8. An unchanged value returns early and causes no repaint. For a
// new one dataChanged covers all rows, as the amounts sit in each subtitle; an empty list is
// skipped because it has no first or last index to name.
void DailySummaryHistoryModel::setMoneyDecimals(int decimals) {
    decimals = std::clamp(decimals, 0, 8);
    if (decimals == m_moneyDecimals) return;
    m_moneyDecimals = decimals;
    if (!m_history.isEmpty()) emit dataChanged(index(0), index(rowCount() - 1));
}

// Gives one or two lines: the time window when summaryWindowText() has one, then the difference.
// The line break is part of the format: the delegate splits on it to draw the lines, and the
// accessible text turns it into a comma. The decimals are clamped again since a caller can pass
// them without going through setMoneyDecimals().
QString DailySummaryHistoryModel::subtitleOf(const DailySummary &summary, int moneyDecimals) {
    QStringList lines;
    if (const std::optional<QString> window = summaryWindowText(summary)) lines << *window;
    lines << QStringLiteral("Diferencia: ") + Formatters::currency(summary.difference, std::clamp(moneyDecimals, 0, 8), QStringLiteral("$"));
    return lines.join(QLatin1Char('\n'));
}

QVariant DailySummaryHistoryModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_history.size()) return {};
    const DailySummary &summary = m_history.at(index.row());
    switch (role) {
    case Qt::DisplayRole: return Formatters::date(summary.date);
    case SubtitleRole: return subtitleOf(summary, m_moneyDecimals);
    case StatusRole: return summary.status;
    // The status badge is painted, not a widget, so a screen reader would not find it. This role
    // speaks the whole card as one phrase: date, window, difference and the badge's label.
    case Qt::AccessibleTextRole:
        return Formatters::date(summary.date) + QStringLiteral(", ") + subtitleOf(summary, m_moneyDecimals).replace(QLatin1Char('\n'), QStringLiteral(", ")) +
               QStringLiteral(", ") + SummaryStatusBadge::resolve(summary.status).label;
    default: return {};
    }
}

QSize DailySummaryHistoryDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
    return {option.rect.width(), kRowHeight};
}

void DailySummaryHistoryDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const {
    painter->save();
    // The card that the helper draws may be smaller than the row, so all positions below are taken
    // from the rectangle it returns and not from option.rect. The helper also gets the focus flag.
    const QRect card = paintSummaryListCard(painter, option.rect, option.state & QStyle::State_HasFocus);
    const QString status = index.data(DailySummaryHistoryModel::StatusRole).toString();
    const QSize badge = SummaryStatusBadge::sizeFor(status);
    // The badge goes first because its width, which depends on the status, decides how much room
    // the texts have.
    SummaryStatusBadge::paint(painter, QPoint(card.right() - 12 - badge.width(), card.center().y() - badge.height() / 2),
                              status);
    painter->drawPixmap(QRect(card.left() + 14, card.center().y() - 12, 24, 24),
                        AppIcons::pixmap(AppIcon::receipt, QColor::fromRgba(AppTheme::kPrimary), 24));
    // From the left, 52 leaves room for the icon (14 + 24) and a gap; on the right come the badge
    // and 28, its 12 of margin plus a gap. With a card 400 wide and a badge 90 wide the text gets
    // 400 - 52 - 90 - 28 = 230.
    const QRect text(card.left() + 52, card.top() + 8, card.width() - 52 - badge.width() - 28, card.height() - 16);
    QFont title = option.font;
    title.setPixelSize(15);
    title.setWeight(QFont::DemiBold);
    QFont small = option.font;
    small.setPixelSize(12);
    const QStringList lines = index.data(DailySummaryHistoryModel::SubtitleRole).toString().split(QLatin1Char('\n'));
    const int titleHeight = QFontMetrics(title).height();
    const int lineHeight = QFontMetrics(small).height();
    // The title and its one or two lines are centred as one block, so a card without a time window
    // has no hole in it. With a title height of 20 and a line height of 15, two lines make 20 + 2
    // + 30 = 52, and drawing starts 26 above the centre.
    const int block = titleHeight + 2 + lineHeight * static_cast<int>(lines.size());
    int y = text.center().y() - block / 2;
    painter->setFont(title);
    painter->setPen(QColor::fromRgba(AppTheme::kText));
    painter->drawText(QRect(text.left(), y, text.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data().toString());
    y += titleHeight + 2;
    painter->setFont(small);
    painter->setPen(QColor::fromRgba(AppTheme::kLabel));
    for (const QString &line : lines) {
        painter->drawText(QRect(text.left(), y, text.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(small).elidedText(line, Qt::ElideRight, text.width()));
        y += lineHeight;
    }
    painter->restore();
}

// ---- the page ----

std::optional<QString> DailySummaryPage::resolveBaseCurrencyId(const QList<CurrencyInfo> &currencies) {
    // Three passes, from the surest sign to the weakest: the currency flagged as base, then the
    // one whose code is CUP in any letter case, then simply the first. A list of USD and CUP with
    // no flag gives CUP. An empty list gives nothing, which later disables the banknote counters.
    for (const CurrencyInfo &c : currencies)
        if (c.isBase) return c.id;
    for (const CurrencyInfo &c : currencies)
        if (c.code.toUpper() == QLatin1String("CUP")) return c.id;
    if (!currencies.isEmpty()) return currencies.first().id;
    return std::nullopt;
}

// Rounds to cents and drops the decimals of a whole amount: 1500.0 gives "1500" and 12.5 gives
// "12.50". The small tolerance keeps binary noise from turning a whole amount into one with ".00".
// QString::number writes a point and no thousands marks whatever the locale, and generate() later
// parses this text from the field.
QString DailySummaryPage::formatCashForField(double amount) {
    const double cents = money::round(amount, 2);
    if (std::abs(cents - std::round(cents)) >= 0.000000001) return QString::number(cents, 'f', 2);
    return QString::number(static_cast<qint64>(std::round(cents)));
}

QString DailySummaryPage::windowText(const DailySummary &summary) {
    // Both ends known gives a range, a single end is labelled with which one it is, and neither
    // gives a fixed text. The result is never empty, which the tiles, their accessible names and
    // the carry dialog rely on.
    if (summary.periodStart && summary.closedAt)
        return Formatters::cubaDateTimeFromUtc(*summary.periodStart) + QStringLiteral(" — ") +
               Formatters::cubaDateTimeFromUtc(*summary.closedAt);
    if (summary.periodStart) return QStringLiteral("Inicio: ") + Formatters::cubaDateTimeFromUtc(*summary.periodStart);
    if (summary.closedAt) return QStringLiteral("Cierre: ") + Formatters::cubaDateTimeFromUtc(*summary.closedAt);
    return QStringLiteral("Sin ventana horaria");
}

// A null catalog falls back to the service locator. The order of the body matters: all widgets are
// built first, since render() touches nearly all of them without null checks; then the bloc is
// connected, so no state is missed; then render() shows the bloc's present state and bootstrap()
// starts loading.
DailySummaryPage::DailySummaryPage(std::shared_ptr<DailySummaryBloc> bloc, std::shared_ptr<CatalogRepository> catalog,
                                   QWidget *parent)
    : QWidget(parent),
      m_bloc(std::move(bloc)),
      m_catalog(catalog ? std::move(catalog) : sl.get<CatalogRepository>()) {
    setObjectName(QStringLiteral("daily_summary_page"));
    setWindowTitle(kSummaryTitle);
    setProperty("role", "page");
    setAttribute(Qt::WA_StyledBackground);
    // A click on the page's background keeps its keys (F5) here, but Tab never stops on the page:
    // it has nothing to show the focus with.
    setFocusPolicy(Qt::ClickFocus);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("daily_summary_body"));
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    m_tabStrip = new QFrame(body);
    m_tabStrip->setObjectName(QStringLiteral("summary_tab_strip"));
    m_tabStrip->setStyleSheet(QStringLiteral("QFrame#summary_tab_strip { background: white; border-bottom: 1px solid #E1E5E2; }"));
    auto *stripLayout = new QHBoxLayout(m_tabStrip);
    stripLayout->setContentsMargins(16, 0, 16, 0);
    m_bodyTabs = tabBar("summary_tabs", m_tabStrip);
    stripLayout->addWidget(m_bodyTabs);
    bodyLayout->addWidget(m_tabStrip);

    auto *stackHost = new QWidget(body);
    m_tabStack = new QStackedLayout(stackHost);
    // The order of these two calls fixes the stack's indexes, which have to match the tabs made by
    // tabBar(): summary first, history second.
    m_tabStack->addWidget(buildResumenTab());
    m_tabStack->addWidget(buildHistoryTab());
    bodyLayout->addWidget(stackHost, 1);

    // Made without a parent because it is handed to the PageAppBar below. It and the body's bar
    // are two views of one choice, and applyFrame() shows the body's strip in the desktop layout
    // alone.
    m_appBarTabs = tabBar("summary_app_bar_tabs", nullptr);
    // Connected after m_tabStack exists, since setCurrentTab() uses the stack and both bars.
    // Inserting the first tab already makes a QTabBar emit currentChanged, so connecting earlier
    // would run the slot on a half-built page.
    for (QTabBar *tabs : {m_bodyTabs, m_appBarTabs})
        connect(tabs, &QTabBar::currentChanged, this, [this](int index) { setCurrentTab(index); });

    PageWithShellChrome::Chrome chrome;
    chrome.desktopHeader = new ShellDefaultDesktopHeader(
        kSummaryTitle, AppIcons::icon(AppIcon::calculate, QColor::fromRgba(AppTheme::kPrimary), 22), true);
    auto *back = new QToolButton;
    back->setObjectName(QStringLiteral("back_button"));
    back->setToolTip(QStringLiteral("Atrás"));
    back->setAccessibleName(QStringLiteral("Atrás"));
    back->setAutoRaise(true);
    back->setIcon(AppIcons::icon(AppIcon::arrowBack, QColor::fromRgba(AppTheme::kText), 22));
    // Goes to a fixed route and not to the previous page, so the button works the same however the
    // user got here. The app is looked up at the click, and nothing happens when the page is not
    // inside one.
    connect(back, &QToolButton::clicked, this, [this] {
        if (auto *app = LirvaneApp::of(this)) app->router()->go(QStringLiteral("/sales"));
    });
    chrome.mobileAppBar = new PageAppBar(PageAppBar::Options{kSummaryTitle, back, {}, m_appBarTabs, {}, {}});
    chrome.mobileAppBar->setObjectName(QStringLiteral("daily_summary_app_bar"));
    outer->addWidget(new PageWithShellChrome(chrome, body, this), 1);

    connect(m_bloc.get(), &StateHolderBase::stateChanged, this, &DailySummaryPage::onState);
    render();
    bootstrap();
}

DailySummaryPage::~DailySummaryPage() {
    // The page closes the bloc it was given even if someone else still holds the shared pointer. A
    // bloc passed to this page should therefore not be expected to outlive it in working order.
    if (m_bloc) m_bloc->close();
}

// Builds all widgets of the tab once, in the order they appear from top to bottom, and leaves the
// changing texts and the visibility to renderSelection() and renderDay(). Two parts are filled
// later: the day tiles and the summary card are made anew by renderDay(). A widget added here that
// depends on state needs its line in one of those methods.
QWidget *DailySummaryPage::buildResumenTab() {
    m_resumenScroll = new QScrollArea;
    m_resumenScroll->setObjectName(QStringLiteral("summary_scroll"));
    // The area follows the focused control as Tab moves; a stop of its own would show nothing.
    m_resumenScroll->setFocusPolicy(Qt::NoFocus);
    // The content follows the viewport's width. With the horizontal bar switched off, content of a
    // fixed width would be cut at the right edge, and the word-wrapped labels would not know where
    // to wrap.
    m_resumenScroll->setWidgetResizable(true);
    m_resumenScroll->setFrameShape(QFrame::NoFrame);
    m_resumenScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("summary_content"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 16, 16, 24);
    layout->setSpacing(12);

    // Selection header.
    m_storesProgress = thinBar("stores_progress", content);
    layout->addWidget(m_storesProgress);

    auto *storesError = noticeBox("stores_error_box", QStringLiteral("#FDECEC"), QStringLiteral("#F5C2C4"), content);
    m_storesErrorBox = storesError;
    auto *storesErrorRow = new QHBoxLayout(storesError);
    storesErrorRow->setContentsMargins(12, 8, 8, 8);
    storesErrorRow->addWidget(iconLabel(QStringLiteral("error_outline"), summarycolors::kRed, 20, storesError));
    m_storesErrorText = textLabel(QString(), storesError, "stores_error", QStringLiteral("color: #B42318;"));
    storesErrorRow->addWidget(m_storesErrorText, 1);
    auto *retry = new QPushButton(QStringLiteral("Reintentar"), storesError);
    retry->setObjectName(QStringLiteral("retry_button"));
    retry->setCursor(Qt::PointingHandCursor);
    retry->setStyleSheet(QStringLiteral("QPushButton { color: #0F766E; background: transparent; border: none; "
                                        "font-weight: 600; padding: 6px 10px; }"
                                        "QPushButton:focus { border: 2px solid #0F766E; border-radius: 8px; }"));
    // Pressing this more than once does no harm: each bootstrap() takes a new generation number,
    // and the answers of the earlier ones are dropped.
    connect(retry, &QPushButton::clicked, this, [this] { bootstrap(); });
    storesErrorRow->addWidget(retry);
    layout->addWidget(storesError);

    auto *noStores = noticeBox("no_stores_box", QStringLiteral("#FDF1DC"), QStringLiteral("#F5D9A6"), content);
    m_noStoresBox = noStores;
    auto *noStoresRow = new QHBoxLayout(noStores);
    noStoresRow->setContentsMargins(12, 10, 12, 10);
    noStoresRow->addWidget(iconLabel(QStringLiteral("warning_amber"), summarycolors::kAmber, 20, noStores));
    noStoresRow->addWidget(
        textLabel(QStringLiteral("No hay tiendas en el catálogo. El brenmo diario debe asociarse a una ubicación."),
                  noStores, "no_stores_message", QStringLiteral("color: #7A4B00;")),
        1);
    layout->addWidget(noStores);

    m_storeSelectorBox = new QWidget(content);
    m_storeSelectorBox->setObjectName(QStringLiteral("store_selector_box"));
    auto *selectorLayout = new QVBoxLayout(m_storeSelectorBox);
    selectorLayout->setContentsMargins(0, 0, 0, 0);
    selectorLayout->setSpacing(4);
    auto *selectorCaption = new QHBoxLayout;
    selectorCaption->addWidget(iconLabel(QStringLiteral("store"), QColor::fromRgba(AppTheme::kLabel), 18, m_storeSelectorBox));
    auto *selectorLabel = textLabel(QStringLiteral("Tienda"), m_storeSelectorBox, "store_selector_label",
                                    QStringLiteral("color: #4A5854; font-size: 12px;"));
    selectorCaption->addWidget(selectorLabel, 1);
    selectorLayout->addLayout(selectorCaption);
    m_storeSelector = new QComboBox(m_storeSelectorBox);
    m_storeSelector->setObjectName(QStringLiteral("store_selector"));
    // A combo box takes wheel turns by default and would switch the store while the user merely
    // scrolls the page with the pointer over it. A switch here is costly, as it loads another
    // store's day.
    passWheelUnlessFocused(m_storeSelector);
    m_storeSelector->setAccessibleName(QStringLiteral("Tienda"));
    m_storeSelector->setMinimumHeight(44);
    // By default a combo box asks for the width of its longest entry. A long store name would then
    // push the content wider than a narrow window, with no horizontal bar to reach the rest; this
    // policy asks for about ten characters instead.
    m_storeSelector->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_storeSelector->setMinimumContentsLength(10);
    selectorLabel->setBuddy(m_storeSelector);
    // `activated` reports the user's choices and not changes made by code, so the index set in
    // renderSelection() does not come back as a new store event.
    connect(m_storeSelector, &QComboBox::activated, this, &DailySummaryPage::chooseStore);
    selectorLayout->addWidget(m_storeSelector);
    layout->addWidget(m_storeSelectorBox);

    auto *storeCard = new QFrame(content);
    storeCard->setObjectName(QStringLiteral("store_card"));
    storeCard->setStyleSheet(
        QStringLiteral("QFrame#store_card { background: white; border: 1px solid #E1E5E2; border-radius: 12px; }"));
    m_storeCard = storeCard;
    auto *storeCardRow = new QHBoxLayout(storeCard);
    storeCardRow->setContentsMargins(14, 10, 14, 10);
    storeCardRow->addWidget(iconLabel(QStringLiteral("store"), QColor::fromRgba(AppTheme::kPrimary), 22, storeCard));
    auto *storeCardTexts = new QVBoxLayout;
    storeCardTexts->setSpacing(2);
    storeCardTexts->addWidget(
        textLabel(QStringLiteral("Tienda"), storeCard, "store_card_title", QStringLiteral("color: #4A5854; font-size: 12px;")));
    m_storeCardName = textLabel(QString(), storeCard, "store_card_name", QStringLiteral("font-weight: 600; font-size: 15px;"));
    storeCardTexts->addWidget(m_storeCardName);
    storeCardRow->addLayout(storeCardTexts, 1);
    layout->addWidget(storeCard);

    m_dateButton = new QPushButton(content);
    m_dateButton->setObjectName(QStringLiteral("date_button"));
    m_dateButton->setProperty("variant", "outlined");
    m_dateButton->setIcon(AppIcons::pixmap(QStringLiteral("calendar_today"), QColor::fromRgba(AppTheme::kText), 20));
    m_dateButton->setCursor(Qt::PointingHandCursor);
    m_dateButton->setMinimumHeight(44);
    m_dateButton->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0 12px; }"));
    // A push button has no place for a second icon, so the arrow is a label in a layout laid over
    // it, pushed to the right by the stretch. A plain QLabel leaves mouse presses unhandled, and
    // they pass on to the button beneath.
    m_dateButton->setLayout(new QHBoxLayout);
    m_dateButton->layout()->setContentsMargins(0, 0, 10, 0);
    static_cast<QHBoxLayout *>(m_dateButton->layout())->addStretch(1);
    m_dateButton->layout()->addWidget(
        iconLabel(QStringLiteral("arrow_drop_down"), QColor::fromRgba(AppTheme::kLabel), 22, m_dateButton));
    connect(m_dateButton, &QPushButton::clicked, this, [this] { pickDate(); });
    layout->addWidget(m_dateButton);

    // The day's windows.
    m_dayLoading = new BrenmoLoading(QStringLiteral("Cargando resumen..."), content);
    m_dayLoading->setObjectName(QStringLiteral("summary_loading"));
    m_dayLoading->setMinimumHeight(160);
    layout->addWidget(m_dayLoading);
    m_dayHeading = textLabel(QString(), content, "day_heading", QStringLiteral("font-weight: 700; font-size: 15px;"));
    layout->addWidget(m_dayHeading);
    // Holds one tile per reconciliation of the day. renderDay() removes and adds them, and the box
    // keeps their place between the heading and the panel.
    m_tilesBox = new QWidget(content);
    m_tilesBox->setObjectName(QStringLiteral("day_tiles"));
    m_tilesLayout = new QVBoxLayout(m_tilesBox);
    m_tilesLayout->setContentsMargins(0, 0, 0, 0);
    m_tilesLayout->setSpacing(8);
    layout->addWidget(m_tilesBox);

    // The selected reconciliation.
    m_panel = new QWidget(content);
    m_panel->setObjectName(QStringLiteral("summary_panel"));
    auto *panel = new QVBoxLayout(m_panel);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(12);
    // Records that reached the window after its close: its figures were worked out again.
    m_changedAfterClose = textLabel(QString(), m_panel, "changed_after_close",
                                    QStringLiteral("color: #8A5A00; font-size: 13px;"));
    m_changedAfterClose->setWordWrap(true);
    panel->addWidget(m_changedAfterClose);
    auto *alert = noticeBox("negative_stock_alert", QStringLiteral("#FDF1DC"), QStringLiteral("#F5D9A6"), m_panel);
    m_negativeAlert = alert;
    auto *alertRow = new QHBoxLayout(alert);
    alertRow->setContentsMargins(12, 10, 12, 10);
    alertRow->addWidget(iconLabel(QStringLiteral("inventory_2"), summarycolors::kAmber, 22, alert), 0, Qt::AlignTop);
    auto *alertTexts = new QVBoxLayout;
    alertTexts->addWidget(textLabel(QStringLiteral("Alerta: stock negativo en este turno"), alert, "negative_stock_title",
                                    QStringLiteral("font-weight: 700; color: #7A4B00;")));
    alertTexts->addWidget(textLabel(
        QStringLiteral("Algún producto cerró con stock contable bajo cero. Probable: ventas concurrentes offline contra "
                       "el mismo inventario. Revisa el detalle de productos al final del brenmo."),
        alert, "negative_stock_text", QStringLiteral("color: #7A4B00;")));
    alertRow->addLayout(alertTexts, 1);
    panel->addWidget(alert);

    // A copy of the day made here that the server refused: why, what it counted, and the two ways out.
    auto *blocked = noticeBox("blocked_copy_box", QStringLiteral("#FDECEC"), QStringLiteral("#F5C2C4"), m_panel);
    m_blockedBox = blocked;
    auto *blockedRow = new QHBoxLayout(blocked);
    blockedRow->setContentsMargins(12, 10, 12, 10);
    blockedRow->addWidget(iconLabel(QStringLiteral("sync_problem"), summarycolors::kRed, 22, blocked), 0, Qt::AlignTop);
    auto *blockedTexts = new QVBoxLayout;
    blockedTexts->setSpacing(6);
    blockedTexts->addWidget(textLabel(QStringLiteral("El servidor rechazó esta copia del brenmo"), blocked,
                                      "blocked_copy_title", QStringLiteral("font-weight: 700; color: #B42318;")));
    m_blockedReason = textLabel(QString(), blocked, "blocked_copy_reason", QStringLiteral("color: #7A271A;"));
    blockedTexts->addWidget(m_blockedReason);
    m_blockedCount = textLabel(QString(), blocked, "blocked_copy_count", QStringLiteral("color: #1F2A27;"));
    blockedTexts->addWidget(m_blockedCount);
    m_blockedTargetHint = textLabel(QString(), blocked, "blocked_copy_target", QStringLiteral("color: #4A5854; font-size: 12px;"));
    blockedTexts->addWidget(m_blockedTargetHint);
    auto *blockedButtons = new QHBoxLayout;
    blockedButtons->setSpacing(12);
    m_carryButton = new BrenmoButton(QStringLiteral("Pasar el conteo al brenmo del servidor"),
                                     [this] { confirmCarryBlockedCount(); }, blocked);
    m_carryButton->setObjectName(QStringLiteral("carry_count_button"));
    m_carryButton->setIcon(AppIcon::arrowForward);
    blockedButtons->addWidget(m_carryButton, 1);
    m_discardButton = new BrenmoButton(QStringLiteral("Descartar esta copia"), [this] { confirmDiscardBlockedCopy(); },
                                       blocked);
    m_discardButton->setObjectName(QStringLiteral("discard_copy_button"));
    m_discardButton->setOutlined(true);
    m_discardButton->setDestructive(true);
    m_discardButton->setIcon(AppIcon::deleteOutlined);
    blockedButtons->addWidget(m_discardButton, 1);
    blockedTexts->addLayout(blockedButtons);
    blockedRow->addLayout(blockedTexts, 1);
    panel->addWidget(blocked);

    // A layout of its own reserves the card's place. renderDay() replaces the card, and adding the
    // new one straight to the panel would put it at the very bottom, below the export buttons and
    // the inventory.
    m_cardSlot = new QVBoxLayout;
    m_cardSlot->setContentsMargins(0, 0, 0, 0);
    panel->addLayout(m_cardSlot);

    m_serverActions = new QWidget(m_panel);
    m_serverActions->setObjectName(QStringLiteral("server_actions"));
    auto *serverRow = new QHBoxLayout(m_serverActions);
    serverRow->setContentsMargins(0, 0, 0, 0);
    serverRow->setSpacing(12);
    m_recalculateButton = new BrenmoButton(QStringLiteral("Recalcular totales"),
                                           [this] { send(DailySummaryRecalculateRequested{}); }, m_serverActions);
    m_recalculateButton->setObjectName(QStringLiteral("recalculate_button"));
    m_recalculateButton->setOutlined(true);
    m_recalculateButton->setIcon(AppIcon::calculate);
    serverRow->addWidget(m_recalculateButton, 1);
    m_finalizeButton = new BrenmoButton(QStringLiteral("Finalizar brenmo"), [this] { confirmFinalize(); }, m_serverActions);
    m_finalizeButton->setObjectName(QStringLiteral("finalize_button"));
    m_finalizeButton->setIcon(AppIcon::lock);
    serverRow->addWidget(m_finalizeButton, 1);
    panel->addWidget(m_serverActions);

    // The section does not get the bloc, just this callback. Its events take the same way as the
    // page's own, through send().
    m_section = new ConteoProductosSection([this](DailySummaryEvent event) { send(std::move(event)); }, m_panel);
    panel->addWidget(m_section);

    m_exportRow = new QWidget(m_panel);
    m_exportRow->setObjectName(QStringLiteral("export_actions"));
    auto *exportLayout = new QVBoxLayout(m_exportRow);
    exportLayout->setContentsMargins(0, 0, 0, 0);
    exportLayout->setSpacing(6);
    auto *exportButtons = new QHBoxLayout;
    exportButtons->setSpacing(12);
    m_csvButton = new BrenmoButton(QStringLiteral("CSV"), [this] { exportAs(QStringLiteral("csv")); }, m_exportRow);
    m_csvButton->setObjectName(QStringLiteral("export_csv_button"));
    m_csvButton->setOutlined(true);
    exportButtons->addWidget(m_csvButton, 1);
    m_pdfButton = new BrenmoButton(QStringLiteral("PDF"), [this] { exportAs(QStringLiteral("pdf")); }, m_exportRow);
    m_pdfButton->setObjectName(QStringLiteral("export_pdf_button"));
    m_pdfButton->setOutlined(true);
    exportButtons->addWidget(m_pdfButton, 1);
    exportLayout->addLayout(exportButtons);
    m_exportProgress = thinBar("export_progress", m_exportRow);
    exportLayout->addWidget(m_exportProgress);
    panel->addWidget(m_exportRow);

    m_inventoryHeading = textLabel(QStringLiteral("Inventario"), m_panel, "inventory_heading",
                                   QStringLiteral("font-weight: 700; font-size: 15px;"));
    panel->addWidget(m_inventoryHeading);
    m_inventoryModel = new DailySummaryInventoryModel(this);
    // The list sits inside a scroll area, so it is sized to its rows instead of scrolling by
    // itself. It needs the row height for that, which has to be the delegate's.
    m_inventoryList = new SummaryFittedListView(DailySummaryInventoryDelegate::kRowHeight, m_panel);
    m_inventoryList->setObjectName(QStringLiteral("inventory_list"));
    m_inventoryList->setModel(m_inventoryModel);
    m_inventoryList->setItemDelegate(new DailySummaryInventoryDelegate(m_inventoryList));
    m_inventoryList->setStyleSheet(QStringLiteral("QListView { background: white; border-radius: 12px; }"));
    panel->addWidget(m_inventoryList);

    m_newShiftBox = new QFrame(m_panel);
    m_newShiftBox->setObjectName(QStringLiteral("new_shift_box"));
    m_newShiftBox->setStyleSheet(
        QStringLiteral("QFrame#new_shift_box { background: white; border: 1px solid #E1E5E2; border-radius: 16px; }"));
    auto *newShiftLayout = new QVBoxLayout(m_newShiftBox);
    newShiftLayout->setContentsMargins(0, 0, 0, 0);
    m_newShiftToggle = new SummaryTapFrame(m_newShiftBox);
    m_newShiftToggle->setObjectName(QStringLiteral("new_shift_toggle"));
    m_newShiftToggle->setAccessibleName(QStringLiteral("Nuevo cierre de turno"));
    m_newShiftToggle->setStyleSheet(QStringLiteral("QFrame#new_shift_toggle { border: none; background: transparent; }"
                                                   "QFrame#new_shift_toggle:focus { border: 2px solid #0F766E; "
                                                   "border-radius: 16px; }"));
    auto *toggleRow = new QHBoxLayout(m_newShiftToggle);
    toggleRow->setContentsMargins(14, 10, 14, 10);
    auto *toggleTexts = new QVBoxLayout;
    toggleTexts->addWidget(textLabel(QStringLiteral("Nuevo cierre de turno"), m_newShiftToggle, "new_shift_title",
                                     QStringLiteral("font-weight: 700;")));
    toggleTexts->addWidget(textLabel(QStringLiteral("Registra otro brenmo el mismo día (otro turno)."), m_newShiftToggle,
                                     "new_shift_subtitle", QStringLiteral("color: #8A9590; font-size: 12px;")));
    toggleRow->addLayout(toggleTexts, 1);
    m_newShiftArrow = new QLabel(m_newShiftToggle);
    toggleRow->addWidget(m_newShiftArrow);
    connect(m_newShiftToggle, &SummaryTapFrame::tapped, this, [this] {
        // Whether the box is open is kept by the page and not in the bloc's state, so no event is
        // sent and the page renders itself. The choice survives state changes and a change of day.
        m_newShiftOpen = !m_newShiftOpen;
        render();
    });
    newShiftLayout->addWidget(m_newShiftToggle);
    m_newShiftBody = new QWidget(m_newShiftBox);
    m_newShiftBody->setObjectName(QStringLiteral("new_shift_body"));
    auto *newShiftBodyLayout = new QVBoxLayout(m_newShiftBody);
    newShiftBodyLayout->setContentsMargins(14, 0, 14, 14);
    newShiftLayout->addWidget(m_newShiftBody);
    panel->addWidget(m_newShiftBox);
    layout->addWidget(m_panel);

    m_draftSlot = new QWidget(content);
    m_draftSlot->setObjectName(QStringLiteral("draft_slot"));
    auto *draftSlotLayout = new QVBoxLayout(m_draftSlot);
    draftSlotLayout->setContentsMargins(0, 0, 0, 0);
    // The single draft form starts out in this slot. renderDay() moves it into the "Nuevo cierre
    // de turno" body and back, and both hosts therefore need a layout to receive it.
    m_draftForm = buildDraftForm(m_draftSlot);
    draftSlotLayout->addWidget(m_draftForm);
    layout->addWidget(m_draftSlot);

    auto *errorBox = noticeBox("summary_error_box", QStringLiteral("#FDECEC"), QStringLiteral("#F5C2C4"), content);
    m_errorBox = errorBox;
    auto *errorRow = new QHBoxLayout(errorBox);
    errorRow->setContentsMargins(12, 10, 12, 10);
    errorRow->addWidget(iconLabel(QStringLiteral("error_outline"), summarycolors::kRed, 20, errorBox), 0, Qt::AlignTop);
    m_errorText = textLabel(QString(), errorBox, "summary_error", QStringLiteral("color: #B42318;"));
    errorRow->addWidget(m_errorText, 1);
    layout->addWidget(errorBox);
    layout->addStretch(1);

    m_resumenScroll->setWidget(content);
    return m_resumenScroll;
}

// Builds a caption, an input with a banknote counter button, and a hidden error line. The three
// widgets are returned through the pointer arguments, which buildDraftForm() points at the page's
// members. `name` is the stem of the object names: "opening_cash" gives "opening_cash_field",
// "opening_cash_counter" and "opening_cash_error".
QWidget *DailySummaryPage::cashRow(const QString &label, const QString &iconName, const char *name, QLineEdit **field,
                                   QLabel **error, QToolButton **counter, QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *caption = new QHBoxLayout;
    caption->addWidget(iconLabel(iconName, QColor::fromRgba(AppTheme::kLabel), 18, box));
    auto *captionText = textLabel(label, box, nullptr, QStringLiteral("color: #4A5854; font-size: 12px;"));
    caption->addWidget(captionText, 1);
    column->addLayout(caption);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    *field = new QLineEdit(box);
    (*field)->setObjectName(QLatin1String(name) + QStringLiteral("_field"));
    (*field)->setAccessibleName(label);
    (*field)->setPlaceholderText(QStringLiteral("0"));
    (*field)->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    (*field)->setMinimumHeight(44);
    captionText->setBuddy(*field);
    row->addWidget(*field, 1);
    *counter = new QToolButton(box);
    (*counter)->setObjectName(QLatin1String(name) + QStringLiteral("_counter"));
    (*counter)->setAccessibleName(QStringLiteral("Contar por billetes"));
    (*counter)->setIcon(AppIcons::icon(AppIcon::calculate, QColor::fromRgba(AppTheme::kPrimary), 22));
    (*counter)->setIconSize(QSize(22, 22));
    (*counter)->setFixedSize(44, 44);
    (*counter)->setAutoRaise(true);
    (*counter)->setFocusPolicy(Qt::StrongFocus);
    (*counter)->setCursor(Qt::PointingHandCursor);
    // Copied out because `field` is the address of the caller's pointer, while the lambda lives on
    // after this call and needs the widget itself.
    QLineEdit *target = *field;
    connect(*counter, &QToolButton::clicked, this, [this, target] { openCashCounter(target); });
    row->addWidget(*counter);
    column->addLayout(row);
    *error = textLabel(QString(), box, nullptr, QStringLiteral("color: #E5484D; font-size: 12px;"));
    (*error)->setObjectName(QLatin1String(name) + QStringLiteral("_error"));
    (*error)->hide();
    QLabel *shownError = *error;
    // textEdited fires for typing and not for setText(), so the message goes away as soon as the
    // user corrects the amount. openCashCounter() fills the field by code and has to hide the
    // message itself.
    connect(*field, &QLineEdit::textEdited, shownError, [shownError] { shownError->hide(); });
    column->addWidget(*error);
    return box;
}

QWidget *DailySummaryPage::buildDraftForm(QWidget *parent) {
    auto *form = new QFrame(parent);
    form->setObjectName(QStringLiteral("draft_form"));
    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(textLabel(QStringLiteral("Borrador de brenmo"), form, "draft_heading",
                                QStringLiteral("font-weight: 700; font-size: 15px;")));
    layout->addWidget(cashRow(QStringLiteral("Efectivo de apertura"), QStringLiteral("point_of_sale"), "opening_cash",
                              &m_openingCash, &m_openingCashError, &m_openingCounter, form));
    layout->addWidget(cashRow(QStringLiteral("Efectivo real contado"), QStringLiteral("payments"), "actual_cash",
                              &m_actualCash, &m_actualCashError, &m_actualCounter, form));
    auto *notesCaption = new QHBoxLayout;
    notesCaption->addWidget(iconLabel(QStringLiteral("notes"), QColor::fromRgba(AppTheme::kLabel), 18, form));
    auto *notesLabel = textLabel(QStringLiteral("Notas (opcional)"), form, nullptr, QStringLiteral("color: #4A5854; font-size: 12px;"));
    notesCaption->addWidget(notesLabel, 1);
    layout->addLayout(notesCaption);
    m_notes = new QPlainTextEdit(form);
    m_notes->setObjectName(QStringLiteral("notes_field"));
    m_notes->setAccessibleName(QStringLiteral("Notas (opcional)"));
    limitPlainTextLength(m_notes);
    // A multi-line editor normally inserts a tab character. Here Tab moves on to the save button,
    // so the form can be filled from the keyboard.
    m_notes->setTabChangesFocus(true);
    const int line = m_notes->fontMetrics().lineSpacing();
    // Room for two lines plus 20 for frame and margins: a line spacing of 17 gives 54. The font is
    // measured once, when the form is built; longer notes scroll inside the field.
    m_notes->setFixedHeight(line * 2 + 20);
    notesLabel->setBuddy(m_notes);
    layout->addWidget(m_notes);
    m_generateButton = new BrenmoButton(QStringLiteral("Guardar borrador"), [this] { generate(); }, form);
    m_generateButton->setObjectName(QStringLiteral("generate_button"));
    m_generateButton->setIcon(AppIcon::save);
    layout->addWidget(m_generateButton);
    // Enter in a cash field saves, as the button does.
    for (QLineEdit *field : {m_openingCash, m_actualCash})
        connect(field, &QLineEdit::returnPressed, this, [this] {
            // The key press does not pass through the button, so a disabled button would not stop
            // it. Without this test Enter could send a save at a time when a click could not.
            if (m_generateButton->isEnabled()) generate();
        });
    return form;
}

QWidget *DailySummaryPage::buildHistoryTab() {
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("history_tab"));
    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(16, 8, 16, 0);
    layout->setSpacing(8);
    auto *toolbar = new QHBoxLayout;
    toolbar->addStretch(1);
    m_historyRefresh = new QToolButton(tab);
    m_historyRefresh->setObjectName(QStringLiteral("history_refresh_button"));
    m_historyRefresh->setText(QStringLiteral("Actualizar"));
    m_historyRefresh->setToolTip(QStringLiteral("Actualizar (F5)"));
    m_historyRefresh->setAccessibleName(QStringLiteral("Actualizar"));
    m_historyRefresh->setIcon(AppIcons::pixmap(QStringLiteral("refresh"), QColor::fromRgba(AppTheme::kPrimary), 22));
    m_historyRefresh->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_historyRefresh->setAutoRaise(true);
    m_historyRefresh->setFocusPolicy(Qt::StrongFocus);
    m_historyRefresh->setCursor(Qt::PointingHandCursor);
    connect(m_historyRefresh, &QToolButton::clicked, this, [this] { send(DailySummaryHistoryFetched{}); });
    toolbar->addWidget(m_historyRefresh);
    layout->addLayout(toolbar);

    auto *stackHost = new QWidget(tab);
    // Three faces share one place: loading, empty and the list. renderHistory() chooses among them
    // on each render, so no page index is stored elsewhere.
    m_historyStack = new QStackedLayout(stackHost);
    m_historyLoading = new BrenmoLoading(QStringLiteral("Cargando historial..."), stackHost);
    m_historyLoading->setObjectName(QStringLiteral("history_loading"));
    m_historyStack->addWidget(m_historyLoading);
    m_historyEmpty = new BrenmoEmptyState(AppIcon::history, QStringLiteral("Sin historial"),
                                          QStringLiteral("No hay brenmos registrados aún."), nullptr, stackHost);
    m_historyEmpty->setObjectName(QStringLiteral("history_empty"));
    m_historyStack->addWidget(m_historyEmpty);
    m_historyModel = new DailySummaryHistoryModel(this);
    m_historyList = new QListView(stackHost);
    m_historyList->setObjectName(QStringLiteral("history_list"));
    m_historyList->setModel(m_historyModel);
    m_historyList->setItemDelegate(new DailySummaryHistoryDelegate(m_historyList));
    m_historyList->setFrameShape(QFrame::NoFrame);
    // Lets the view measure one row and use that for all, which is right because the delegate
    // gives the same height to each. A delegate with varying heights would have to drop this
    // setting.
    m_historyList->setUniformItemSizes(true);
    m_historyList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_historyList->setSelectionMode(QAbstractItemView::SingleSelection);
    // The delegate paints the card and its focus mark itself; the view's own selection background
    // would show around and between the cards.
    m_historyList->setStyleSheet(QStringLiteral("QListView { background: transparent; }"
                                                "QListView::item, QListView::item:selected { background: transparent; }"));
    connect(m_historyList, &QListView::clicked, this, [this](const QModelIndex &index) { openHistoryRow(index.row()); });
    // `clicked` covers the pointer alone. The keys that open a row are caught in eventFilter(),
    // since they go to the list, which has the focus, before they could reach the page.
    m_historyList->installEventFilter(this);
    m_historyStack->addWidget(m_historyList);
    layout->addWidget(stackHost, 1);
    return tab;
}

// Null or the bloc already bound changes nothing, so calling it again is harmless. A different one
// replaces the old: its connection is cut first, or a change of the former user would still redraw
// the page. The render at the end applies the new user's permissions at once.
void DailySummaryPage::bind(AuthBloc *authBloc) {
    if (!authBloc || m_auth == authBloc) return;
    if (m_auth) disconnect(m_auth, nullptr, this, nullptr);
    m_auth = authBloc;
    connect(m_auth, &StateHolderBase::stateChanged, this, &DailySummaryPage::render);
    render();
}

// Denies by default: no bound AuthBloc or no signed-in user means no. Since showEvent() binds the
// bloc, a page that was not yet shown and not bound by hand grants nothing.
bool DailySummaryPage::allowed(int permissionId) const {
    if (!m_auth) return false;
    const std::optional<User> user = m_auth->currentUser();
    return user && user->hasPermissionId(permissionId);
}

void DailySummaryPage::send(DailySummaryEvent event) { m_bloc->add(std::move(event)); }

int DailySummaryPage::currentTab() const { return m_tabStack->currentIndex(); }

// The one place where the tab changes, whether by a click on either bar or from openHistoryRow().
// It sets the stack and brings both bars to the same index, so the choice holds when the layout
// switches from one bar to the other.
void DailySummaryPage::setCurrentTab(int index) {
    m_tabStack->setCurrentIndex(index);
    for (QTabBar *tabs : {m_bodyTabs, m_appBarTabs}) {
        // Without the blocker, moving the other bar would emit currentChanged, which calls this
        // method again.
        const QSignalBlocker quiet(tabs);
        tabs->setCurrentIndex(index);
    }
}

QCoro::Task<> DailySummaryPage::bootstrap() {
    // Each run takes the next number and compares it after its waits. If run 1 is still waiting
    // when "Reintentar" starts run 2, run 1 finds 2 in the member and leaves without touching the
    // stores or the progress bar.
    const quint64 generation = ++m_bootstrapGeneration;
    m_storesLoading = true;
    m_storesError.reset();
    render();
    QPointer<DailySummaryPage> self(this);
    // A copy of the shared pointer, held by the coroutine itself. Between the two reads the page
    // may be destroyed, and m_catalog with it, while the second call still needs the repository.
    const std::shared_ptr<CatalogRepository> catalog = m_catalog;
    QList<Location> stores;
    QList<CurrencyInfo> currencies;
    bool failed = false;
    try {
        // Both reads count as one step: if the currencies fail, the stores just read are not used
        // either and the error box appears. They run one after the other, so a failure of the
        // first skips the second.
        stores = co_await catalog->getLocations(false);
        currencies = co_await catalog->getCurrencies();
    } catch (...) {
        LOG_DEBUG("DailySummaryPage.bootstrap") << describeError(std::current_exception());
        failed = true;
    }
    // The page closed, or a later "Reintentar" took over.
    if (!self || generation != m_bootstrapGeneration) co_return;
    m_storesLoading = false;
    if (failed) {
        m_storesError = kStoresError;
        render();
        co_return;
    }
    // Taken over together and only after both reads succeeded. After a failed retry the page
    // therefore still holds the stores and base currency of the last good load.
    m_stores = stores;
    m_baseCurrencyId = resolveBaseCurrencyId(currencies);
    render();
    // The header's store does not drive this page: its own selector does, from the first store.
    if (!m_stores.isEmpty()) send(DailySummaryLocationSelected{m_stores.first().id});
    // Sent after the store event, as the day is loaded for the date and the store then selected.
    // It goes out even when the catalog has no stores. As this ends each successful run, a retry
    // also returns to the first store and to today.
    send(DailySummaryDateSelected{businessday::todayAsDate(SystemClock())});
}

// The index is a row of the selector, which renderSelection() fills in the order of m_stores, so
// it can be used on the list directly. The second event repeats the date already shown: a store
// event is followed by a date event, and the user keeps the day being looked at.
void DailySummaryPage::chooseStore(int index) {
    if (index < 0 || index >= m_stores.size()) return;
    send(DailySummaryLocationSelected{m_stores.at(index).id});
    send(DailySummaryDateSelected{m_bloc->state().selectedDate});
}

QCoro::Task<> DailySummaryPage::pickDate() {
    QPointer<DailySummaryPage> self(this);
    // The last day offered is the current business day, not the machine's calendar date. The
    // picker opens on the day now shown.
    const DatePicker::Request request{QDate(2020, 1, 1), businessday::today(SystemClock()), m_bloc->state().selectedDate.date()};
    const std::optional<QDate> picked = co_await DatePicker::pick(this, request);
    if (!self || !picked) co_return;
    // Midnight on the machine's clock is the form in which the state keeps its date, so a picked
    // day compares equal to the same day set by bootstrap().
    send(DailySummaryDateSelected{QDateTime(*picked, QTime(0, 0))});
}

QCoro::Task<> DailySummaryPage::openCashCounter(QLineEdit *field) {
    const QString currency = m_baseCurrencyId.value_or(QString()).trimmed();
    // Without a base currency there are no notes to count. renderDay() disables the counter
    // buttons in that case too, and this covers a currency lost in between.
    if (currency.isEmpty()) co_return;
    QPointer<DailySummaryPage> self(this);
    QPointer<QLineEdit> target(field);
    // The base currency's notes, written on the grid the page's figures are on.
    CurrencyInfo counted;
    counted.id = currency;
    counted.decimals = m_bloc->state().moneyDecimals;
    const std::optional<double> total = co_await showCashDenominationCountSheet(this, counted, m_catalog);
    if (!self || !target || !total) co_return;
    // No total means the sheet was cancelled, and the line above has already left with the field
    // untouched. A counted total of 0 empties the field, which generate() reads as 0, and shows
    // the placeholder; 1500 becomes "1500".
    target->setText(*total == 0 ? QString() : formatCashForField(*total));
    if (target == m_openingCash) m_openingCashError->hide();
    if (target == m_actualCash) m_actualCashError->hide();
}

void DailySummaryPage::generate() {
    // The permission is asked again although the form is hidden from users without it, because it
    // may have changed since the last render. The other actions that alter a reconciliation begin
    // with the same test.
    if (!mayCreate()) return;
    const DailySummaryState &state = m_bloc->state();
    const QString store = state.selectedLocationId.value_or(QString()).trimmed();
    if (store.isEmpty()) {
        showBrenmoSnackbar(this, QStringLiteral("Selecciona una tienda para guardar el borrador."), SnackbarType::warning,
                           kTransientMs);
        return;
    }
    // "," reads as "."; an empty field is 0; anything else unreadable, or with cents in a shop
    // without them, stops the save.
    bool valid = true;
    const int decimals = state.moneyDecimals;
    // Reads one field and reports through `valid` as well as its return value: the 0.0 of a
    // refused field is a filler that is not used, because generate() returns before building the
    // request. A field that passes hides an earlier message.
    const auto read = [&valid, decimals](QLineEdit *field, QLabel *error) {
        const QString text = field->text().trimmed();
        if (text.isEmpty()) {
            error->hide();
            return 0.0;
        }
        const std::optional<double> value = parseCashOutflowAmount(text);
        if (!value) {
            error->setText(QStringLiteral("Importe inválido"));
            error->show();
            valid = false;
            return 0.0;
        }
        if (amount_input::offGrid(*value, decimals)) {
            error->setText(amount_input::offGridMessage(decimals));
            error->show();
            valid = false;
            return 0.0;
        }
        error->hide();
        return *value;
    };
    // Both fields are read before `valid` is tested, so two mistakes show up together. With 0
    // decimals, "abc" in the first and "12.50" in the second give one message each, and nothing is
    // sent.
    const double opening = read(m_openingCash, m_openingCashError);
    const double actual = read(m_actualCash, m_actualCashError);
    if (!valid) return;
    GenerateDailySummaryRequest request;
    request.date = DailySummaryBloc::formatDate(state.selectedDate);
    request.openingCash = opening;
    request.actualCash = actual;
    const QString notes = m_notes->toPlainText().trimmed();
    // Notes of nothing but spaces are left out of the request instead of being sent as an empty
    // text.
    if (!notes.isEmpty()) request.notes = notes;
    request.locationId = store;
    send(DailySummaryGenerated{request});
}

void DailySummaryPage::exportAs(const QString &format) {
    if (!mayExport()) return;
    const DailySummaryState &state = m_bloc->state();
    const QString store = state.selectedLocationId.value_or(QString()).trimmed();
    if (store.isEmpty()) {
        showBrenmoSnackbar(this, QStringLiteral("Selecciona una tienda para exportar."), SnackbarType::warning,
                           kTransientMs);
        return;
    }
    // The id of the selected reconciliation goes along when there is one. Otherwise the event
    // carries just the date and store, which are taken from the state and not from the
    // reconciliation.
    std::optional<QString> id;
    if (state.summary && state.summary->id) id = state.summary->id->trimmed();
    send(DailySummaryExported{DailySummaryBloc::formatDate(state.selectedDate), format, store, id});
}

void DailySummaryPage::confirmFinalize() {
    if (!mayCreate()) return;
    // The question runs a modal loop: ask once the press that wanted it has been handled.
    QPointer<DailySummaryPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        const bool confirmed = Dialogs::confirm(
            self, QStringLiteral("Finalizar brenmo"),
            QStringLiteral("Esta acción cierra el brenmo de efectivo de forma irreversible. ¿Continuar?"),
            QStringLiteral("Cancelar"), QStringLiteral("Finalizar"));
        // The dialog ran its own event loop, during which the page may have been destroyed, hence
        // the second look at `self`. The test at the start of the lambda cannot cover that.
        if (self && confirmed) self->send(DailySummaryFinalizeRequested{});
    });
}

// Finds the reconciliation that can receive a refused copy's count: one with an id that is not a
// local draft's, still open, and of the selected store. A blank store on either side does not rule
// it out. The loop does not stop at the first match, and the list is in window order, so the last
// wins: of A closed, B open and C open, it gives C.
std::optional<DailySummary> DailySummaryPage::carryTarget(const DailySummaryState &state) {
    const QString store = state.selectedLocationId.value_or(QString()).trimmed();
    std::optional<DailySummary> target;
    for (const DailySummary &summary : state.daySummaries) {
        if (dailySummaryIsLocalDraftId(summary.id) || summary.isClosed || !summary.id) continue;
        const QString own = summary.locationId.value_or(QString()).trimmed();
        if (!own.isEmpty() && !store.isEmpty() && own != store) continue;
        target = summary;
    }
    return target;
}

// Gives for example "Pan: 12; Leche: 3". Without counted lines the text is empty, and the callers
// take that to mean that the copy holds no physical count.
QString DailySummaryPage::countedText(const DailySummaryBlockedCopy &copy) {
    QStringList lines;
    for (const DailySummaryBlockedCopy::Counted &line : copy.counted)
        lines << line.productName + QStringLiteral(": ") + Formatters::quantity(line.countedQuantity);
    return lines.join(QStringLiteral("; "));
}

void DailySummaryPage::confirmCarryBlockedCount() {
    if (!mayCreate()) return;
    const DailySummaryState &state = m_bloc->state();
    // Later lines take the copy and its id out of their optionals without asking again, so all
    // three are tested here. The target's id needs no test of its own, as carryTarget() skips
    // entries without one.
    if (!state.summary || !state.summary->blockedCopy || !state.summary->id) return;
    const std::optional<DailySummary> target = carryTarget(state);
    if (!target) return;
    // Ids and message are copied before the dialog is put off. The selection may change while the
    // question is open, and the answer must apply to the copy and target named in it.
    const QString local = *state.summary->id;
    const QString targetId = *target->id;
    // The three values are given to a single arg() call, which fills all places in one pass. With
    // chained calls a product name containing "%2" would be taken for a place to fill.
    const QString message =
        QStringLiteral("El conteo de esta copia (%1) pasará al brenmo del servidor del %2 (%3) y se enviará al "
                       "sincronizar. La copia rechazada se elimina; su efectivo no se suma. ¿Continuar?")
            .arg(countedText(*state.summary->blockedCopy), Formatters::date(target->date), windowText(*target));
    QPointer<DailySummaryPage> self(this);
    QTimer::singleShot(0, this, [self, local, targetId, message] {
        if (!self) return;
        const bool confirmed = Dialogs::confirm(self, QStringLiteral("Pasar el conteo"), message,
                                                QStringLiteral("Cancelar"), QStringLiteral("Pasar conteo"));
        if (self && confirmed) self->send(DailySummaryBlockedCopyResolved{local, targetId});
    });
}

void DailySummaryPage::confirmDiscardBlockedCopy() {
    if (!mayCreate()) return;
    const DailySummaryState &state = m_bloc->state();
    if (!state.summary || !state.summary->blockedCopy || !state.summary->id) return;
    const DailySummary &copy = *state.summary;
    const QString counted = countedText(*copy.blockedCopy);
    // Two texts are joined, the first just when there is a count to lose. The arg() at the end
    // belongs to the second text alone, so product names in the first are not searched for
    // placeholders.
    const QString message =
        (counted.isEmpty() ? QString()
                           : QStringLiteral("Se perderá el conteo físico de esta copia: %1. ").arg(counted)) +
        QStringLiteral("Se perderá también su efectivo contado (%1) del %2. Nada de esto llegó al servidor y no se "
                       "puede deshacer. ¿Descartar la copia?")
            .arg(Formatters::currency(copy.actualCash, state.moneyDecimals, QStringLiteral("$")), Formatters::date(copy.date));
    const QString local = *copy.id;
    QPointer<DailySummaryPage> self(this);
    QTimer::singleShot(0, this, [self, local, message] {
        if (!self) return;
        const bool confirmed = Dialogs::confirm(self, QStringLiteral("Descartar copia"), message,
                                                QStringLiteral("Cancelar"), QStringLiteral("Descartar"), true);
        // An empty target is what makes this event a discard; with a server id the same event
        // carries the count over.
        if (self && confirmed) self->send(DailySummaryBlockedCopyResolved{local, std::nullopt});
    });
}

// Opens the section first and scrolls in the next turn of the event loop, since its position and
// the scroll range depend on the opened height. If the section is hidden by then, nothing moves.
void DailySummaryPage::scrollToConteoSection() {
    send(DailySummaryPhysicalCountSectionExpanded{true});
    QPointer<DailySummaryPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->m_section->isVisible()) return;
        QWidget *content = self->m_resumenScroll->widget();
        // Forces the pending layout now. Otherwise mapTo() and the bar's maximum could still
        // describe the section as it was when closed.
        content->layout()->activate();
        QScrollBar *bar = self->m_resumenScroll->verticalScrollBar();
        const int top = self->m_section->mapTo(content, QPoint(0, 0)).y();
        // Leaves 8% of the viewport above the section so that it does not stick to the top edge:
        // with the section at 900 and a viewport 600 high the target is 900 - 48 = 852. The clamp
        // matters near the end of the page, where the bar cannot go that far.
        const int target = std::clamp(top - static_cast<int>(self->m_resumenScroll->viewport()->height() * 0.08),
                                      bar->minimum(), bar->maximum());
        auto *animation = new QPropertyAnimation(bar, "value", self);
        animation->setDuration(320);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setStartValue(bar->value());
        animation->setEndValue(target);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

void DailySummaryPage::openHistoryRow(int row) {
    // The row may come from a click or from the keyboard. The event carries the whole
    // reconciliation, not the row number, so a later reload of the history does not change what is
    // opened.
    if (row < 0 || row >= m_historyModel->rowCount()) return;
    send(DailySummaryOpenedFromHistory{m_historyModel->summaryAt(row)});
    setCurrentTab(0);
}

void DailySummaryPage::onState() {
    const DailySummaryState &state = m_bloc->state();
    // A new saved file is announced; the holder clears the path when an export starts, so the
    // same file exported twice is announced twice.
    if (state.exportedFilePath && state.exportedFilePath != m_lastExportPath)
        showBrenmoSnackbar(this, QStringLiteral("Archivo guardado: ") + *state.exportedFilePath, SnackbarType::success);
    // Stored even when it is empty, which is what lets a repeat be noticed: "a.pdf", then nothing,
    // then "a.pdf" again counts as new. Storing it before the comparison would silence the
    // message. States that change something else carry the same path and stay quiet.
    m_lastExportPath = state.exportedFilePath;
    render();
}

// Sets the whole page from the bloc's state and the page's own fields, whatever changed, so it may
// be called at any time after construction. The costly parts (store entries, tiles, history rows)
// compare with what is shown and skip the work when nothing differs.
void DailySummaryPage::render() {
    const DailySummaryState &state = m_bloc->state();
    renderSelection(state);
    renderDay(state);
    renderHistory(state);
    applyFrame();
}

void DailySummaryPage::renderSelection(const DailySummaryState &state) {
    m_storesProgress->setVisible(m_storesLoading);
    m_storesErrorText->setText(m_storesError.value_or(QString()));
    m_storesErrorBox->setVisible(m_storesError.has_value());
    // The "no stores" notice waits for a finished load without error. An empty list during loading
    // or after a failure says nothing about the catalog.
    const bool loaded = !m_storesLoading && !m_storesError;
    m_noStoresBox->setVisible(loaded && m_stores.isEmpty());
    // Two or more stores get the selector and exactly one gets a plain card, as there is nothing
    // to choose. With none, both are hidden.
    m_storeSelectorBox->setVisible(m_stores.size() >= 2);
    m_storeCard->setVisible(m_stores.size() == 1);
    if (m_stores.size() >= 2) {
        const QSignalBlocker quiet(m_storeSelector);
        // The entries are rebuilt when their number, ids or order differ from m_stores. The order
        // counts because chooseStore() uses the row as an index into that list. Rebuilding on each
        // state change would disturb a selector the user has open.
        if (m_storeSelector->count() != m_stores.size() ||
            [&] {
                for (int i = 0; i < m_stores.size(); ++i)
                    if (m_storeSelector->itemData(i).toString() != m_stores.at(i).id) return true;
                return false;
            }()) {
            m_storeSelector->clear();
            for (const Location &store : m_stores) m_storeSelector->addItem(store.name, store.id);
        }
        // Stays at -1, which shows no entry, when no store is selected or the selected one is not
        // in the list. That is better than naming a store whose figures are not on screen.
        int current = -1;
        for (int i = 0; i < m_stores.size(); ++i)
            if (state.selectedLocationId && m_stores.at(i).id == *state.selectedLocationId) current = i;
        m_storeSelector->setCurrentIndex(current);
    }
    if (m_stores.size() == 1) m_storeCardName->setText(m_stores.first().name);
    m_dateButton->setText(Formatters::date(state.selectedDate));
}

void DailySummaryPage::renderDay(const DailySummaryState &state) {
    const bool create = mayCreate();
    const bool loading = state.isLoading;
    m_dayLoading->setVisible(loading);
    const bool showTiles = !loading && !state.daySummaries.isEmpty();
    m_dayHeading->setVisible(showTiles);
    m_tilesBox->setVisible(showTiles);
    m_dayHeading->setText(QStringLiteral("Cierres del día (%1)").arg(state.daySummaries.size()));
    // Tiles are matched to the selection by id. A selected reconciliation without an id marks no
    // tile, since the test below also asks that an id is present.
    const std::optional<QString> selectedId = state.summary ? state.summary->id : std::nullopt;
    const bool tilesChanged = [&] {
        if (m_shownTiles.size() != state.daySummaries.size() || m_shownTileSelection != selectedId ||
            m_shownTileDecimals != state.moneyDecimals)
            return true;
        for (int i = 0; i < m_shownTiles.size(); ++i) {
            const DailySummary &a = m_shownTiles.at(i), &b = state.daySummaries.at(i);
            // The figures and status printed on a tile are compared by name besides ==, so a
            // change in one of them redraws the tiles whatever that operator covers.
            if (!(a == b) || a.difference != b.difference || a.totalSales != b.totalSales || a.status != b.status ||
                a.isClosed != b.isClosed)
                return true;
        }
        return false;
    }();
    if (tilesChanged) {
        // Rebuilding destroys the tile that has the keyboard focus, so its row is noted first: one
        // loop finds the focus inside a tile, the other on the tile itself. The new tile in the
        // same row gets it back; if the new list is shorter, no tile does.
        QWidget *focused = window()->focusWidget();
        int focusedRow = -1;
        for (int i = 0; i < m_tileWidgets.size(); ++i)
            if (m_tileWidgets.at(i) && m_tileWidgets.at(i)->isAncestorOf(focused)) focusedRow = i;
        for (int i = 0; i < m_tileWidgets.size(); ++i)
            if (m_tileWidgets.at(i) == focused) focusedRow = i;
        for (const QPointer<SummaryTapFrame> &tile : std::as_const(m_tileWidgets)) {
            if (!tile) continue;
            m_tilesLayout->removeWidget(tile);
            // The tile is not deleted on the spot, because a tap on it can lead here: its signal
            // sends an event, the state changes and the tiles are rebuilt while that signal is
            // still being delivered.
            discardLater(tile);
        }
        m_tileWidgets.clear();
        // Remembered for the comparison at the next render. The three values have to be updated
        // together with the tiles; one left behind would cause a rebuild on each render or hide a
        // change.
        m_shownTiles = state.daySummaries;
        m_shownTileSelection = selectedId;
        m_shownTileDecimals = state.moneyDecimals;
        const auto dayMoney = [grid = state.moneyDecimals](double amount) {
            return Formatters::currency(amount, grid, QStringLiteral("$"));
        };
        for (int i = 0; i < state.daySummaries.size(); ++i) {
            const DailySummary &summary = state.daySummaries.at(i);
            const bool selected = selectedId && summary.id == selectedId;
            auto *tile = new SummaryTapFrame(m_tilesBox);
            tile->setObjectName(QStringLiteral("day_tile"));
            tile->setProperty("summaryId", summary.id.value_or(QString()));
            tile->setProperty("selected", selected);
            tile->setAccessibleName(windowText(summary));
            tile->setStyleSheet(
                selected ? QStringLiteral("QFrame#day_tile { background: rgba(15, 118, 110, 20); border: 1px solid #0F766E; "
                                          "border-radius: 12px; } QFrame#day_tile:focus { border: 2px solid #14B8A6; }")
                         : QStringLiteral("QFrame#day_tile { background: white; border: 1px solid #E1E5E2; "
                                          "border-radius: 12px; } QFrame#day_tile:focus { border: 2px solid #14B8A6; }"));
            auto *row = new QHBoxLayout(tile);
            row->setContentsMargins(12, 10, 12, 10);
            row->setSpacing(10);
            row->addWidget(iconLabel(summary.isClosed ? QStringLiteral("lock") : QStringLiteral("lock_open"),
                                     QColor::fromRgba(AppTheme::kLabel), 22, tile));
            auto *texts = new QVBoxLayout;
            texts->setSpacing(2);
            texts->addWidget(textLabel(windowText(summary), tile, "day_tile_title", QStringLiteral("font-weight: 600;")));
            texts->addWidget(textLabel(QStringLiteral("Diferencia ") + dayMoney(summary.difference) +
                                           QStringLiteral(" · Ventas ") + dayMoney(summary.totalSales),
                                       tile, "day_tile_subtitle", QStringLiteral("color: #4A5854; font-size: 12px;")));
            if (summary.blockedCopy) {
                const QString note = summary.blockedCopy->counted.isEmpty()
                                         ? QStringLiteral("Copia de este dispositivo rechazada por el servidor")
                                         : QStringLiteral("Copia de este dispositivo rechazada; guarda un conteo físico");
                texts->addWidget(textLabel(note, tile, "day_tile_blocked", QStringLiteral("color: #B42318; font-size: 12px;")));
                tile->setAccessibleName(windowText(summary) + QStringLiteral(", ") + note);
            }
            row->addLayout(texts, 1);
            row->addWidget(new SummaryStatusBadge(summary.status, tile), 0, Qt::AlignVCenter);
            // The reconciliation is captured by value. A reference into the state's list would be
            // left dangling when the next state replaces it.
            connect(tile, &SummaryTapFrame::tapped, this, [this, summary] { send(DailySummaryShiftSelected{summary}); });
            m_tilesLayout->addWidget(tile);
            m_tileWidgets.append(tile);
            tile->show();
            if (i == focusedRow) tile->setFocus();
        }
    }

    const bool showPanel = !loading && state.summary.has_value();
    m_panel->setVisible(showPanel);
    if (showPanel) {
        const DailySummary &summary = *state.summary;
        m_negativeAlert->setVisible(summary.hasNegativeStockAlert);
        m_changedAfterClose->setVisible(summary.changedAfterCloseAt.has_value());
        if (summary.changedAfterCloseAt)
            m_changedAfterClose->setText(
                QStringLiteral("Cambió después del cierre: %1 registro(s) llegaron hasta el %2. Las cifras se "
                               "recalcularon con ellos; el efectivo contado no cambia.")
                    .arg(summary.lateRecordCount)
                    .arg(Formatters::cubaDateTimeFromUtc(*summary.changedAfterCloseAt)));
        const bool blockedCopy = summary.blockedCopy.has_value();
        m_blockedBox->setVisible(blockedCopy);
        if (blockedCopy) {
            const QString reason = summary.blockedCopy->reason;
            m_blockedReason->setText(reason.isEmpty() ? QStringLiteral("El servidor tiene un brenmo más reciente de este día.")
                                                      : reason);
            const QString counted = countedText(*summary.blockedCopy);
            m_blockedCount->setText(counted.isEmpty() ? QStringLiteral("Esta copia no guarda un conteo físico.")
                                                      : QStringLiteral("Conteo físico guardado en esta copia: ") + counted);
            const std::optional<DailySummary> target = carryTarget(state);
            m_blockedTargetHint->setText(
                target ? QStringLiteral("Brenmo del servidor que lo recibe: ") + windowText(*target)
                       : QStringLiteral("Guarda el borrador del día con conexión para tener un brenmo del servidor al "
                                        "que pasar el conteo."));
            // There is something to carry only when the copy holds counted lines, so the button
            // and the hint about its target are hidden otherwise. Discarding stays available
            // either way.
            m_carryButton->setVisible(create && !summary.blockedCopy->counted.isEmpty());
            // Loading first: it enables the button again.
            m_carryButton->setLoading(state.isResolvingBlockedCopy);
            m_carryButton->setEnabled(target.has_value() && !state.isResolvingBlockedCopy);
            m_discardButton->setVisible(create);
            m_discardButton->setEnabled(!state.isResolvingBlockedCopy);
            m_blockedTargetHint->setVisible(!summary.blockedCopy->counted.isEmpty());
        }
        // The count status of the card.
        QString countText = QStringLiteral("No realizado");
        std::optional<QString> actionLabel;
        std::function<void()> action;
        // The order decides which text wins. A refused copy with a count comes first and gets no
        // link, as the section below is emptied for it. Next comes a finished count with its
        // value, then one with lines but no result yet, and last "No realizado".
        if (blockedCopy && !summary.blockedCopy->counted.isEmpty()) {
            countText = QStringLiteral("Guardado en esta copia");
        } else if (state.conteoProductosRealizado()) {
            // The result just loaded takes precedence over the net value stored in the
            // reconciliation, which serves when no result is held.
            const double net = state.conteoResumen ? state.conteoResumen->netValuedImpact
                                                   : summary.physicalCountNetValuedImpact.value_or(0);
            countText = Formatters::currency(net, state.moneyDecimals, QStringLiteral("$"));
            actionLabel = QStringLiteral("Ver detalle del conteo");
            action = [this] { scrollToConteoSection(); };
        } else if (!state.conteoLines.isEmpty()) {
            countText = QStringLiteral("En progreso");
            actionLabel = QStringLiteral("Ir al conteo");
            action = [this] { scrollToConteoSection(); };
        }
        // The card is made anew on each render, so the focus is noted before the old one is
        // discarded and then given to the new card's action button, if it has one. The old card is
        // discarded later and not at once, since a press on its own button can cause this render
        // through scrollToConteoSection().
        const bool cardHadFocus = m_card && m_card->isAncestorOf(window()->focusWidget());
        discardLater(m_card);
        m_card = nullptr;
        auto *card = new SummaryCard(summary, countText, actionLabel, action, state.moneyDecimals, m_panel);
        m_card = card;
        m_cardSlot->addWidget(card);
        card->show();
        if (cardHadFocus && card->actionButton()) card->actionButton()->setFocus();

        // Recalculating and finalising act on an open reconciliation held by the server. A local
        // draft is not there yet and a closed one is final, so both hide the buttons.
        const bool serverOpen = !dailySummaryIsLocalDraftId(summary.id) && !summary.isClosed;
        m_serverActions->setVisible(serverOpen && create);
        // The two operations exclude each other: while one runs both buttons are disabled, and
        // only its own shows the progress. As with the carry button, setLoading() has to come
        // before setEnabled().
        const bool busy = state.isRecalculating || state.isFinalizing;
        m_recalculateButton->setLoading(state.isRecalculating);
        m_recalculateButton->setEnabled(!busy);
        m_finalizeButton->setLoading(state.isFinalizing);
        m_finalizeButton->setEnabled(!busy);

        // A refused copy's count is carried over or discarded, never counted again.
        m_section->setMayCount(create);
        m_section->render(blockedCopy ? DailySummaryState{} : state);

        m_exportRow->setVisible(mayExport());
        m_csvButton->setEnabled(!state.isExporting);
        m_pdfButton->setEnabled(!state.isExporting);
        m_exportProgress->setVisible(state.isExporting);

        // Skips the work only when the list was empty and stays so. The height is fitted after the
        // items are set, as it depends on the number of rows.
        if (m_inventoryModel->rowCount() != summary.inventoryItems.size() || !summary.inventoryItems.isEmpty()) {
            m_inventoryModel->setItems(summary.inventoryItems);
            m_inventoryList->fitHeight();
        }
        m_inventoryHeading->setVisible(!summary.inventoryItems.isEmpty());
        m_inventoryList->setVisible(!summary.inventoryItems.isEmpty());
    } else {
        // An empty state clears the section, so the count of the previous selection does not
        // linger in the hidden panel and reappear with the next one.
        m_section->render(DailySummaryState{});
    }

    // The draft form: alone when nothing is selected, inside "Nuevo cierre de turno" when the day
    // has windows; the same fields in both places, so what was typed stays.
    const bool newShift = showPanel && !state.daySummaries.isEmpty() && create;
    m_newShiftBox->setVisible(newShift);
    m_newShiftArrow->setPixmap(AppIcons::pixmap(m_newShiftOpen ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                                QColor::fromRgba(AppTheme::kLabel), 24));
    m_newShiftBody->setVisible(m_newShiftOpen);
    // This and `newShift` cannot both hold, since one needs a selected reconciliation and the
    // other none. Neither holds when one is selected but the day list is empty, or the user may
    // not create; the form is then hidden.
    const bool alone = !loading && !state.summary && create;
    QWidget *home = newShift ? m_newShiftBody : m_draftSlot;
    // Moved only when its host changes. setParent() also hides a widget, so the setVisible() calls
    // have to follow the move.
    if (m_draftForm->parentWidget() != home) {
        m_draftForm->setParent(home);
        home->layout()->addWidget(m_draftForm);
    }
    m_draftSlot->setVisible(alone);
    m_draftForm->setVisible(alone || newShift);
    const bool hasCurrency = hasText(m_baseCurrencyId);
    for (QToolButton *counter : {m_openingCounter, m_actualCounter}) {
        counter->setEnabled(hasCurrency);
        counter->setToolTip(hasCurrency ? QStringLiteral("Contar por billetes (moneda nacional)")
                                        : QStringLiteral("No hay moneda base para billetes. Revisa monedas en Ajustes."));
    }
    m_generateButton->setLoading(state.isGenerating);

    m_errorText->setText(state.error.value_or(QString()));
    m_errorBox->setVisible(state.error.has_value());
}

void DailySummaryPage::renderHistory(const DailySummaryState &state) {
    // The loading face appears only when there are no rows yet. During a refresh the old rows stay
    // on screen until the new ones arrive, so the list does not flicker or lose its place.
    if (state.isHistoryLoading && state.history.isEmpty()) {
        m_historyStack->setCurrentWidget(m_historyLoading);
    } else if (state.history.isEmpty()) {
        m_historyStack->setCurrentWidget(m_historyEmpty);
    } else {
        // Noted before the reset, which clears the view's current index. It is restored by
        // position further down if the new list is long enough, so keyboard users do not start
        // again from the top after a refresh.
        const QModelIndex current = m_historyList->currentIndex();
        const int row = current.isValid() ? current.row() : -1;
        bool same = m_historyModel->rowCount() == state.history.size();
        for (int i = 0; same && i < state.history.size(); ++i) {
            const DailySummary &a = m_historyModel->summaryAt(i), &b = state.history.at(i);
            // As with the tiles, the figures shown are compared by name besides ==. Equal lists
            // skip the reset and leave the scroll position and current row alone.
            same = a == b && a.difference == b.difference && a.status == b.status;
        }
        if (!same) {
            m_historyModel->setMoneyDecimals(state.moneyDecimals);
            m_historyModel->setHistory(state.history);
            if (row >= 0 && row < m_historyModel->rowCount()) m_historyList->setCurrentIndex(m_historyModel->index(row));
        }
        m_historyStack->setCurrentWidget(m_historyList);
    }
}

// Called from render() and also on show and resize, because the layout depends on the page's
// surroundings and can change without a new state.
void DailySummaryPage::applyFrame() { m_tabStrip->setVisible(salesDesktopLayoutActive(this)); }

void DailySummaryPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The app is looked up when the page is shown, as during construction it may not be in the
    // app's window yet. A bloc bound earlier by a direct call to bind() is kept.
    if (!m_auth)
        if (auto *app = LirvaneApp::of(this)) bind(app->authBloc());
    applyFrame();
}

void DailySummaryPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    applyFrame();
}

void DailySummaryPage::keyPressEvent(QKeyEvent *event) {
    // A key that the focused child does not use travels up to its parents, so F5 works from inside
    // the history tab as well as with the focus on the page. In the summary tab it is passed on
    // like any other key.
    if (event->key() == Qt::Key_F5 && currentTab() == 1) {
        send(DailySummaryHistoryFetched{});
        return;
    }
    QWidget::keyPressEvent(event);
}

bool DailySummaryPage::eventFilter(QObject *watched, QEvent *event) {
    // Enter, keypad Enter and Space open the current history row, as a click does. Returning true
    // stops the list from handling the key as well, for instance as a selection change. Without a
    // current row the key goes its normal way.
    if (watched == m_historyList && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space) &&
            m_historyList->currentIndex().isValid()) {
            openHistoryRow(m_historyList->currentIndex().row());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
