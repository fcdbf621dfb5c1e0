/*
 * Shows the current ticket: the customer, the cart lines or an empty view, the totals and the
 * charge button. Data comes in through setState, which passes the lines to a list model and writes
 * the totals into labels. The model keeps each line's formatted texts, and the delegate paints
 * them from the model's roles, with cached text widths. The panel changes no sale data itself;
 * picking a customer and starting the checkout leave through the two callbacks given at
 * construction.
 */
#include "features/sales/presentation/pos/desktop_ticket_panel.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "features/sales/presentation/pos/checkout_money.h"
#include "features/sales/presentation/pos/quick_sale_customer_pick_card.h"
#include "core/utils/money.h"
#include "shared/utils/formatters.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Space above and below a row's content. paint and sizeHint both use these two constants, so row
// height and drawing change together.
constexpr int kLinePadding = 10;
constexpr int kNameLineHeight = 18;

QFont moneyFont(int size, int weight) { return AppTypography::amount().withSize(size).withWeight(weight).font(); }
}  // namespace

// ---------------------------------------------------------------------------------------------

namespace {

// What a ticket line shows: its name, quantity, unit price and total.
bool showsTheSame(const CreateSaleLineRequest &a, const CreateSaleLineRequest &b) {
    // The discount is compared in place of the line total, which is worked out from the line. The
    // unit price is optional: a missing price and a price of 0 count as different here although
    // both print as zero.
    return a.productName == b.productName && a.quantity == b.quantity && a.unitPrice == b.unitPrice &&
           a.discount == b.discount;
}

}  // namespace

void TicketLinesModel::setLines(const QList<CreateSaleLineRequest> &lines, int decimals) {
    // Clamped before the comparison, so requests for 12 and for 8 decimals mean the same grid and
    // do not throw the kept texts away. A negative number becomes 0.
    decimals = std::clamp(decimals, 0, 8);
    // Another grid shows every line anew.
    if (decimals != m_decimals) {
        m_decimals = decimals;
        m_lines.clear();
    }
    // The sizes are compared first because std::equal reads as many kept lines as there are new
    // ones and would otherwise run past the end.
    const bool same = lines.size() == m_lines.size() &&
                      std::equal(lines.begin(), lines.end(), m_lines.begin(),
                                 [](const CreateSaleLineRequest &line, const Shown &shown) {
                                     return showsTheSame(line, shown.line);
                                 });
    // Leaving without a reset spares the view a new layout when a state change did not touch the
    // cart.
    if (same) return;
    // Lines shown before keep their texts (a scan changes one line or adds one).
    QHash<QString, qsizetype> before;
    // Looks up kept lines by product. If a product stands on two lines, the later index wins; the
    // check below then decides whether its texts fit, and a line they do not fit is formatted
    // afresh.
    for (qsizetype i = 0; i < m_lines.size(); ++i) before.insert(m_lines[i].line.productId, i);
    QList<Shown> shown;
    shown.reserve(lines.size());
    for (const CreateSaleLineRequest &line : lines) {
        const auto it = before.constFind(line.productId);
        if (it != before.constEnd() && showsTheSame(m_lines[*it].line, line)) {
            shown.append(m_lines[*it]);
            // The texts are reused but the request is the new one, since it may differ in fields
            // that are not displayed.
            shown.last().line = line;
        } else {
            // Formats once when the line appears or changes. Painting then reads ready strings and
            // does no number formatting while the list scrolls.
            shown.append(Shown{line, detailOf(line, m_decimals),
                               Formatters::currency(line.subtotal(), m_decimals, QStringLiteral("$"))});
        }
    }
    // The new list is complete before the reset begins: building it copies from m_lines, which
    // must stay intact until the move.
    beginResetModel();
    m_lines = std::move(shown);
    endResetModel();
}

int TicketLinesModel::rowCount(const QModelIndex &parent) const {
    // The list is flat. A valid parent is a line, and lines have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

QVariant TicketLinesModel::data(const QModelIndex &index, int role) const {
    // Also answers an index whose row lies beyond the present lines, with an empty value.
    if (!index.isValid() || index.row() >= m_lines.size()) return {};
    const Shown &shown = m_lines.at(index.row());
    switch (role) {
    case Qt::DisplayRole: return shown.line.productName;
    case DetailRole: return shown.detail;
    case SubtotalRole: return shown.subtotal;
    default: return {};
    }
}

QString TicketLinesModel::detailOf(const CreateSaleLineRequest &line, int decimals) {
    // Quantity, then the unit price, a missing price counting as 0. The decimals are clamped here
    // as well, so the function does not depend on setLines having done it.
    return QString::number(line.quantity) + QStringLiteral(" x ") +
           Formatters::currency(line.unitPrice.value_or(0.0), std::clamp(decimals, 0, 8), QStringLiteral("$"));
}

// ---------------------------------------------------------------------------------------------

void TicketLineDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    // Draws the name on the left, the detail under it and the subtotal at the top right. The save
    // is paired with the restore at the end, as the painter is shared with the rows that follow.
    painter->save();
    const QRect area = option.rect.adjusted(0, kLinePadding, 0, -kLinePadding);
    const QString subtotal = index.data(TicketLinesModel::SubtotalRole).toString();
    const QFont subtotalFont = moneyFont(14, 700);
    // The subtotal is measured first and gets its full width; the name takes what remains less a
    // gap of 12. In a row 300 px wide a subtotal of 60 leaves 228 for the name.
    const int subtotalWidth = m_totalWidths.of(subtotal, subtotalFont);
    const int textWidth = std::max(0, area.width() - subtotalWidth - 12);

    // The name: semi-bold, at most two lines, the second cut with an ellipsis.
    QFont nameFont = option.font;
    nameFont.setPixelSize(14);
    nameFont.setWeight(QFont::DemiBold);
    painter->setFont(nameFont);
    painter->setPen(QColor::fromRgba(AppTheme::kText));
    const QString name = index.data(Qt::DisplayRole).toString();
    // The layout serves only to find where the name breaks. The text itself is drawn line by line
    // at a fixed height, which keeps the rows in step with sizeHint.
    QTextLayout layout(name, nameFont);
    layout.beginLayout();
    int y = area.top();
    int lines = 0;
    while (lines < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The width has to be set before the start and length are read, because it decides where
        // the line breaks.
        line.setLineWidth(textWidth);
        const QString text = name.mid(line.textStart(), line.textLength());
        // True on the second line when the name goes on beyond it. The whole remainder is then
        // elided from that line's start, so the ellipsis stands for text that really follows.
        const bool last = lines == 1 && line.textStart() + line.textLength() < name.size();
        const QString shown = last ? QFontMetrics(nameFont).elidedText(name.mid(line.textStart()), Qt::ElideRight, textWidth)
                                   : text.trimmed();
        painter->drawText(QRect(area.left(), y, textWidth, kNameLineHeight), Qt::AlignLeft | Qt::AlignVCenter, shown);
        y += kNameLineHeight;
        ++lines;
    }
    layout.endLayout();

    // y now lies below the last name line, so the detail moves up or down with a name of one or
    // two lines. Its offset of 2 and height of 16 make up the 18 that sizeHint adds.
    painter->setFont(moneyFont(12, 500));
    painter->setPen(QColor::fromRgba(AppTheme::kHint));
    painter->drawText(QRect(area.left(), y + 2, textWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(TicketLinesModel::DetailRole).toString());

    painter->setFont(subtotalFont);
    painter->setPen(QColor::fromRgba(AppTheme::kText));
    // Level with the first name line, whatever the number of lines.
    painter->drawText(QRect(area.right() - subtotalWidth, area.top(), subtotalWidth, kNameLineHeight),
                      Qt::AlignRight | Qt::AlignVCenter, subtotal);
    // A thin rule under every line.
    painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1),
                      QColor::fromRgba(AppTheme::kBorder));
    painter->restore();
}

QSize TicketLineDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    // The same font settings as in paint. If they differed, a name measured here as one line could
    // be drawn on two and overlap the next row.
    QFont nameFont = option.font;
    nameFont.setPixelSize(14);
    nameFont.setWeight(QFont::DemiBold);
    const QString subtotal = index.data(TicketLinesModel::SubtotalRole).toString();
    // The view may ask before the row has a width; 300 stands in until then.
    const int width = option.rect.width() > 0 ? option.rect.width() : 300;
    const int textWidth = std::max(40, width - m_totalWidths.of(subtotal, moneyFont(14, 700)) - 12);
    // A name that fits the width takes one line, a longer one two. With 228 px for the name, one
    // of 200 px stays on one line and one of 230 px wraps.
    const bool twoLines = m_nameWidths.of(index.data().toString(), nameFont) > textWidth;
    // Twice the padding, the name lines and 18 for the detail: 20 + 18 + 18 = 56 for a name on one
    // line, 74 for two.
    return QSize(width, 2 * kLinePadding + (twoLines ? 2 : 1) * kNameLineHeight + 18);
}

// Remembers text widths for one font at a time, so that repeated painting and size questions do
// not measure the same text again. Widths from another font would be wrong, hence the clearing
// when the font changes.
int TicketLineDelegate::Widths::of(const QString &text, const QFont &in) {
    constexpr qsizetype kMostKept = 4096;
    if (!(in == font)) {
        font = in;
        byText.clear();
    }
    const auto it = byText.constFind(text);
    if (it != byText.constEnd()) return *it;
    // The memory is bounded by starting over: at 4096 texts the cache is emptied and fills again
    // with those still in use.
    if (byText.size() >= kMostKept) byText.clear();
    const int width = QFontMetrics(font).horizontalAdvance(text);
    byText.insert(text, width);
    return width;
}

// ---------------------------------------------------------------------------------------------

DesktopTicketPanel::DesktopTicketPanel(std::function<void()> onPickCustomer, std::function<void()> onCheckout,
                                       QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("desktop_ticket_panel"));
    // A plain QWidget subclass needs this attribute to paint the background from its style sheet.
    // The selector names the panel itself, so its children do not turn white too.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#desktop_ticket_panel { background: white; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    // Header: the title and the units in the cart.
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Ticket"), this);
    title->setObjectName(QStringLiteral("ticket_title"));
    title->setStyleSheet(QStringLiteral("color: #0F1F1A; font-size: 18px; font-weight: 700;"));
    header->addWidget(title);
    m_unitsPill = new QLabel(this);
    m_unitsPill->setObjectName(QStringLiteral("ticket_units_pill"));
    m_unitsPill->setAlignment(Qt::AlignCenter);
    m_unitsPill->setFont(moneyFont(12, 700));
    m_unitsPill->setStyleSheet(QStringLiteral("color: white; background: #0F766E; border-radius: 10px; padding: 1px 8px;"));
    // The pill's bare figure is read with what it counts, tied to the title.
    title->setBuddy(m_unitsPill);
    header->addWidget(m_unitsPill);
    header->addStretch(1);
    column->addLayout(header);

    m_customerCard = new QuickSaleCustomerPickCard(std::move(onPickCustomer), this);
    column->addWidget(m_customerCard);

    // The cart: the lines, or the empty view.
    auto *cart = new QWidget(this);
    // The stack shows one page at a time, the empty view or the list; setState picks the page.
    m_cartStack = new QStackedLayout(cart);
    m_emptyView = new QWidget(cart);
    m_emptyView->setObjectName(QStringLiteral("ticket_empty_view"));
    auto *empty = new QVBoxLayout(m_emptyView);
    empty->addStretch(1);
    auto *badge = new QLabel(m_emptyView);
    badge->setFixedSize(64, 64);
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(QStringLiteral("background: #EEF1EF; border-radius: 32px;"));
    badge->setPixmap(AppIcons::pixmap(AppIcon::shoppingBag, QColor::fromRgba(AppTheme::kHint), 30));
    empty->addWidget(badge, 0, Qt::AlignHCenter);
    auto *emptyTitle = new QLabel(QStringLiteral("Carrito vacío"), m_emptyView);
    emptyTitle->setObjectName(QStringLiteral("ticket_empty_title"));
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyTitle->setStyleSheet(QStringLiteral("color: #0F1F1A; font-size: 15px; font-weight: 600;"));
    empty->addWidget(emptyTitle);
    auto *emptyHint = new QLabel(QStringLiteral("Agrega productos del catálogo o escanea un código."), m_emptyView);
    emptyHint->setObjectName(QStringLiteral("ticket_empty_hint"));
    emptyHint->setAlignment(Qt::AlignCenter);
    emptyHint->setWordWrap(true);
    emptyHint->setStyleSheet(QStringLiteral("color: #8A9590; font-size: 12px;"));
    empty->addWidget(emptyHint);
    empty->addStretch(1);
    m_cartStack->addWidget(m_emptyView);

    m_model = new TicketLinesModel(this);
    m_lines = new QListView(cart);
    m_lines->setObjectName(QStringLiteral("ticket_lines"));
    m_lines->setModel(m_model);
    // The view does not take ownership of a delegate, so the list is given as its parent and
    // deletes it.
    m_lines->setItemDelegate(new TicketLineDelegate(m_lines));
    m_lines->setFrameShape(QFrame::NoFrame);
    m_lines->setSelectionMode(QAbstractItemView::NoSelection);
    m_lines->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Nothing needs sideways scrolling, as the delegate wraps and elides a name to the row's
    // width.
    m_lines->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Display only: no line reacts to a tap, and Tab passes over the list.
    m_lines->setFocusPolicy(Qt::NoFocus);
    m_lines->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_lines->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_cartStack->addWidget(m_lines);
    column->addWidget(cart, 1);

    // Footer.
    auto *footer = new QFrame(this);
    footer->setObjectName(QStringLiteral("ticket_footer"));
    footer->setStyleSheet(QStringLiteral("#ticket_footer { border-top: 1px solid #E1E5E2; }"));
    auto *footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(0, 12, 0, 0);
    footerColumn->setSpacing(6);
    // The three value labels start blank; the setState call at the end of the constructor writes
    // the first amounts.
    m_subtotal = footerRow(footer, footerColumn, QStringLiteral("Subtotal"), "ticket_subtotal_value", false);
    m_discount = footerRow(footer, footerColumn, QStringLiteral("Descuento"), "ticket_discount_value", false);
    m_total = footerRow(footer, footerColumn, QStringLiteral("Total"), "ticket_total_value", true);

    m_checkout = new QPushButton(footer);
    m_checkout->setObjectName(QStringLiteral("checkout_button"));
    // The button has no text of its own, since the caption and the amount are child labels.
    // Without this name a screen reader would have nothing to call it by.
    m_checkout->setAccessibleName(QStringLiteral("Cobrar"));
    m_checkout->setToolTip(QStringLiteral("Cobrar (F12)"));
    m_checkout->setCursor(Qt::PointingHandCursor);
    m_checkout->setMinimumHeight(52);
    m_checkout->setStyleSheet(QStringLiteral("QPushButton { background: #0F766E; border: none; border-radius: 14px; }"
                                             "QPushButton:disabled { background: #8FBDB8; }"
                                             "QPushButton:focus { border: 2px solid #5EEAD4; }"));
    // A layout inside the button places the caption at the left and the amount with the arrow at
    // the right, which a single button text could not do.
    auto *buttonRow = new QHBoxLayout(m_checkout);
    buttonRow->setContentsMargins(18, 0, 16, 0);
    buttonRow->setSpacing(8);
    auto *charge = new QLabel(QStringLiteral("Cobrar"), m_checkout);
    charge->setObjectName(QStringLiteral("checkout_label"));
    charge->setStyleSheet(QStringLiteral("color: white; font-size: 16px; font-weight: 700;"));
    buttonRow->addWidget(charge);
    buttonRow->addStretch(1);
    m_checkoutAmount = new QLabel(m_checkout);
    m_checkoutAmount->setObjectName(QStringLiteral("checkout_amount"));
    m_checkoutAmount->setFont(moneyFont(16, 700));
    m_checkoutAmount->setStyleSheet(QStringLiteral("color: white;"));
    buttonRow->addWidget(m_checkoutAmount);
    auto *arrow = new QLabel(m_checkout);
    arrow->setPixmap(AppIcons::pixmap(AppIcon::arrowForward, Qt::white, 20));
    buttonRow->addWidget(arrow);
    // The labels cover most of the button. Transparent to the mouse, they let presses and hovering
    // reach it.
    for (QLabel *child : {charge, m_checkoutAmount, arrow}) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The callback moves into the connection and lives as long as it does. An empty one is allowed
    // and makes the press do nothing.
    connect(m_checkout, &QPushButton::clicked, this, [onCheckout = std::move(onCheckout)] {
        if (onCheckout) onCheckout();
    });
    footerColumn->addSpacing(6);
    footerColumn->addWidget(m_checkout);
    column->addWidget(footer);

    // Gives the panel a defined look before the first real state: an empty cart and its totals. It
    // has to stay last, because it writes to widgets created throughout the constructor.
    setState(QuickSaleState{});
}

// Adds a caption and a value to the footer and returns just the value label, as the caption does
// not change later. The emphasised form, larger and bolder, is used for the total.
QLabel *DesktopTicketPanel::footerRow(QWidget *parent, QVBoxLayout *layout, const QString &label,
                                      const char *valueName, bool emphasised) {
    auto *row = new QHBoxLayout;
    auto *caption = new QLabel(label, parent);
    caption->setStyleSheet(emphasised ? QStringLiteral("color: #0F1F1A; font-size: 16px; font-weight: 700;")
                                      : QStringLiteral("color: #4A5854; font-size: 13px;"));
    row->addWidget(caption);
    row->addStretch(1);
    auto *value = new QLabel(parent);
    value->setObjectName(QLatin1String(valueName));
    value->setFont(moneyFont(emphasised ? 18 : 14, emphasised ? 700 : 500));
    value->setStyleSheet(emphasised ? QStringLiteral("color: #0F766E;") : QStringLiteral("color: #0F1F1A;"));
    row->addWidget(value);
    layout->addLayout(row);
    return value;
}

// Units, not lines: a line of 3 and a line of 1 give 4. An empty cart gives 0.
qint64 DesktopTicketPanel::unitCount(const QList<CreateSaleLineRequest> &lines) {
    qint64 units = 0;
    for (const CreateSaleLineRequest &line : lines) units += line.quantity;
    return units;
}

// Redraws the whole panel from one state and keeps no earlier figure, so calling it again with the
// same state is harmless.
void DesktopTicketPanel::setState(const QuickSaleState &state) {
    const qint64 units = unitCount(state.items);
    m_unitsPill->setText(QString::number(units));
    // Read aloud as "Ticket, 1 unidad" or "Ticket, 4 unidades"; zero takes the plural as well.
    m_unitsPill->setAccessibleName(QStringLiteral("Ticket, %1 %2").arg(units).arg(units == 1 ? QStringLiteral("unidad")
                                                                                              : QStringLiteral("unidades")));
    m_customerCard->setState(state);
    // The lines use the base currency's decimals, so a change of currencies can alter their texts
    // even when the cart stays the same.
    m_model->setLines(state.items, checkout::decimalsOf(checkout::baseCurrencyInfo(state.currencies)));
    m_cartStack->setCurrentWidget(state.items.isEmpty() ? m_emptyView : static_cast<QWidget *>(m_lines));
    m_subtotal->setText(checkout::baseMoneyText(state.currencies, state.subtotal()));
    // A discount takes off: the minus only in front of an amount there is to take.
    const int decimals = checkout::decimalsOf(checkout::baseCurrencyInfo(state.currencies));
    // Rounded before the sign is chosen. With two decimals a discount of 0.004 becomes 0 and gets
    // no minus, while 3.456 is shown as 3.46 with one.
    const double discount = money::round(state.discountAmount, decimals);
    const QString discountText = checkout::baseMoneyText(state.currencies, discount);
    m_discount->setText(discount > 0 ? QStringLiteral("- ") + discountText : discountText);
    // Formatted once for both places, so the charge button names exactly the total shown above it.
    const QString total = checkout::baseMoneyText(state.currencies, state.total());
    m_total->setText(total);
    m_checkoutAmount->setText(total);
    // The page decides whether checkout may start; the panel only stops a second submission.
    m_checkout->setEnabled(!state.isSubmitting);
}
