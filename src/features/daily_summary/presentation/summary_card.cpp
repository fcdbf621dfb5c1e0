/*
 * Builds and paints the pieces that show a daily reconciliation: the status pill, the head card,
 * the outline of list rows and a panel that acts as a button. A status goes through the badge's
 * resolve, whose label and colours then drive both the measured size and the drawing, so the
 * widget and the painted pill look alike. The card reads its summary once, in the constructor, and
 * keeps no copy, so changed figures need a new card. The old one goes through discardLater, which
 * allows the swap to happen while a press on it is still being handled.
 */
#include "features/daily_summary/presentation/summary_card.h"

#include "core/utils/money.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "shared/utils/formatters.h"

#include <algorithm>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Shared by sizeFor and paint, which must agree: a label 50 px wide gives a pill of 10 + 14 + 4 +
// 50 + 10 = 88 px, with the icon (26 - 14) / 2 = 6 px from the top.
constexpr int kBadgeIcon = 14;
constexpr int kBadgeHeight = 26;
constexpr int kBadgePadding = 10;
constexpr int kBadgeGap = 4;

// Both the measuring and the drawing use this font; with two different ones the label would be cut
// off or leave a gap.
QFont badgeFont() {
    QFont font;
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

// Plain text format stops QLabel from detecting rich text, so a value holding markup characters is
// shown literally.
QLabel *plainLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Marks a value label with the colour it shows, so a reader of the widget tree sees it too.
void tint(QLabel *label, const QColor &color, int weight, int pixelSize = 14) {
    label->setProperty("valueColor", color);
    // The colour's name has the form #RRGGBB, so any transparency in it is dropped here.
    label->setStyleSheet(QStringLiteral("color: %1; font-weight: %2; font-size: %3px; background: transparent;")
                             .arg(color.name())
                             .arg(weight)
                             .arg(pixelSize));
}

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: #E1E5E2; border: none;"));
    return line;
}

}  // namespace

std::optional<QString> summaryWindowText(const DailySummary &summary) {
    // One missing side is still worth a line: with a start and no close, the text is the start
    // followed by a dash in place of the end.
    if (!summary.periodStart && !summary.closedAt) return std::nullopt;
    const auto side = [](const std::optional<QDateTime> &instant) {
        return instant ? Formatters::cubaDateTimeFromUtc(*instant) : QStringLiteral("—");
    };
    return side(summary.periodStart) + QStringLiteral(" — ") + side(summary.closedAt);
}

// ---- the badge ----

SummaryStatusBadge::Look SummaryStatusBadge::resolve(const QString &status) {
    // Lower-casing once lets "BALANCED" and "Cuadrado" reach the same look.
    const QString key = status.toLower();
    if (key == QLatin1String("balanced") || key == QLatin1String("cuadrado"))
        return {QStringLiteral("Cuadrado"), summarycolors::kGreen, QColor(0xE3, 0xF5, 0xEC), QStringLiteral("check_circle")};
    if (key == QLatin1String("surplus") || key == QLatin1String("sobrante"))
        return {QStringLiteral("Sobrante"), summarycolors::kAmber, QColor(0xFD, 0xF1, 0xDC), QStringLiteral("arrow_upward")};
    if (key == QLatin1String("shortage") || key == QLatin1String("faltante"))
        return {QStringLiteral("Faltante"), summarycolors::kRed, QColor(0xFC, 0xE4, 0xE5), QStringLiteral("arrow_downward")};
    // Uses the text as received and not the lower-cased key, so an unknown status stays readable
    // in its own spelling.
    return {status, summarycolors::kGrey, QColor(0xF1, 0xF2, 0xF4), QStringLiteral("help_outline")};
}

QSize SummaryStatusBadge::sizeFor(const QString &status) {
    const QFontMetrics metrics(badgeFont());
    // Measures the resolved label, not the raw status: "balanced" takes the width of "Cuadrado".
    return {kBadgePadding * 2 + kBadgeIcon + kBadgeGap + metrics.horizontalAdvance(resolve(status).label), kBadgeHeight};
}

QSize SummaryStatusBadge::paint(QPainter *painter, const QPoint &topLeft, const QString &status) {
    const Look look = resolve(status);
    const QSize size = sizeFor(status);
    // The painter can belong to a caller that goes on drawing with it, so the hint, pen, brush and
    // font changed below are put back by restore.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(look.background);
    const QRectF pill(topLeft, size);
    // A radius of 16 is more than half of the 26 px height, so the ends have no straight part.
    painter->drawRoundedRect(pill, 16, 16);
    const QPixmap icon = AppIcons::pixmap(look.iconName, look.foreground, kBadgeIcon);
    painter->drawPixmap(QRect(topLeft.x() + kBadgePadding, topLeft.y() + (size.height() - kBadgeIcon) / 2, kBadgeIcon,
                              kBadgeIcon),
                        icon);
    painter->setFont(badgeFont());
    painter->setPen(look.foreground);
    // The text starts after the padding, icon and gap, and gets 2 px more than its measured width
    // against rounding. In the 88 px pill it starts at 28 and may run to 80, slightly into the
    // right padding.
    painter->drawText(QRect(topLeft.x() + kBadgePadding + kBadgeIcon + kBadgeGap, topLeft.y(),
                            size.width() - kBadgePadding * 2 - kBadgeIcon - kBadgeGap + 2, size.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, look.label);
    painter->restore();
    return size;
}

SummaryStatusBadge::SummaryStatusBadge(const QString &status, QWidget *parent)
    : QFrame(parent), m_status(status), m_look(resolve(status)) {
    setObjectName(QStringLiteral("summary_status_badge"));
    // The label is painted and not a child widget, so assistive tools can learn it only from this
    // name.
    setAccessibleName(m_look.label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SummaryStatusBadge::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    paint(&painter, QPoint(0, 0), m_status);
}

// ---- the card ----

QColor SummaryCard::differenceColor(double difference) {
    // The badge's rule: a difference under a cent is balanced, so colour and badge never disagree.
    if (money::amountsEqual(difference, 0)) return summarycolors::kGreen;
    // Balanced amounts have already returned, so the sign alone decides: 5 is amber, -5 is red.
    return difference > 0 ? summarycolors::kAmber : summarycolors::kRed;
}

SummaryCard::SummaryCard(const DailySummary &summary, const QString &physicalCountText,
                         std::optional<QString> actionLabel, std::function<void()> onAction, int moneyDecimals,
                         QWidget *parent)
    : QFrame(parent) {
    // Keeps the decimals between 0 and 8 before the formatter sees them: -1 becomes 0 and 12
    // becomes 8. The rows and the small figures below all format through cardMoney, so they share
    // this grid.
    const int moneyGrid = std::clamp(moneyDecimals, 0, 8);
    const auto cardMoney = [moneyGrid](double amount) { return Formatters::currency(amount, moneyGrid, QStringLiteral("$")); };
    setObjectName(QStringLiteral("summary_card"));
    // The id selector keeps the border on the card itself; the labels, dividers and badge are
    // QFrames too and would each get one from a plain QFrame rule.
    setStyleSheet(QStringLiteral("QFrame#summary_card { background: white; border: 1px solid #E1E5E2; border-radius: 16px; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);

    auto *header = new QHBoxLayout;
    auto *date = plainLabel(Formatters::date(summary.date), this);
    date->setObjectName(QStringLiteral("summary_date"));
    tint(date, QColor::fromRgba(AppTheme::kText), 700, 16);
    header->addWidget(date, 1);
    header->addWidget(new SummaryStatusBadge(summary.status, this));
    layout->addLayout(header);

    if (const std::optional<QString> window = summaryWindowText(summary)) {
        auto *line = plainLabel(QStringLiteral("Turno (Cuba): ") + *window, this);
        line->setObjectName(QStringLiteral("summary_window"));
        tint(line, QColor::fromRgba(AppTheme::kLabel), 400, 13);
        layout->addWidget(line);
    }
    // Tests whether the figure is present, not its value, so a net impact of 0 still gets its
    // line.
    if (summary.physicalCountNetValuedImpact) {
        auto *line = plainLabel(
            QStringLiteral("Conteo físico (info): neto ") + cardMoney(*summary.physicalCountNetValuedImpact), this);
        line->setObjectName(QStringLiteral("summary_count_info"));
        tint(line, QColor::fromRgba(AppTheme::kHint), 400, 12);
        layout->addWidget(line);
    }

    // Adds one caption and value line at the current end of the layout, so the order of the calls
    // is the order on the card. The caption takes the spare width, which pushes the value to the
    // right edge. Without a colour the value uses the normal text colour.
    const auto row = [&](const QString &label, const QString &value, const char *name, std::optional<QColor> color,
                         bool emphasized) {
        auto *line = new QHBoxLayout;
        auto *caption = plainLabel(label, this);
        tint(caption, QColor::fromRgba(AppTheme::kLabel), 400);
        line->addWidget(caption, 1);
        auto *shown = plainLabel(value, this);
        shown->setObjectName(QLatin1String(name));
        shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        tint(shown, color.value_or(QColor::fromRgba(AppTheme::kText)), emphasized ? 700 : 500, emphasized ? 16 : 14);
        line->addWidget(shown);
        layout->addLayout(line);
    };
    layout->addWidget(divider(this));
    row(QStringLiteral("Apertura"), cardMoney(summary.openingCash), "opening_cash_value", std::nullopt, false);
    row(QStringLiteral("Efectivo esperado"), cardMoney(summary.expectedCash), "expected_cash_value",
        std::nullopt, false);
    row(QStringLiteral("Efectivo real"), cardMoney(summary.actualCash), "actual_cash_value", std::nullopt, false);
    layout->addWidget(divider(this));
    // The difference is shown as the summary holds it, not worked out again from the expected and
    // real cash above.
    row(QStringLiteral("Diferencia"), cardMoney(summary.difference), "difference_value",
        differenceColor(summary.difference), true);
    row(QStringLiteral("Conteo de productos"), physicalCountText, "physical_count_value",
        QColor::fromRgba(AppTheme::kLabel), false);

    // Both are needed, because calling an empty std::function throws. Otherwise m_action stays
    // null, and so does what actionButton returns.
    if (actionLabel && onAction) {
        m_action = new QPushButton(*actionLabel, this);
        m_action->setObjectName(QStringLiteral("count_action_button"));
        m_action->setProperty("variant", "text");
        m_action->setCursor(Qt::PointingHandCursor);
        m_action->setStyleSheet(QStringLiteral("QPushButton { color: #0F766E; background: transparent; border: none; "
                                               "font-weight: 600; padding: 6px 8px; }"
                                               "QPushButton:focus { border: 2px solid #0F766E; border-radius: 8px; }"));
        // The callback moves into the connection and lives as long as it does, so onAction must
        // not be used after this line.
        connect(m_action, &QPushButton::clicked, this, [onAction = std::move(onAction)] { onAction(); });
        layout->addWidget(m_action, 0, Qt::AlignRight);
    }

    auto *stats = new QHBoxLayout;
    stats->setSpacing(8);
    // Equal stretch gives the three figures equal shares of the row. Their colours mark the kind
    // of figure and do not depend on its sign.
    const auto mini = [&](const QString &label, double value, const char *name, const QColor &color) {
        auto *box = new QVBoxLayout;
        box->setSpacing(2);
        auto *caption = plainLabel(label, this);
        tint(caption, QColor::fromRgba(AppTheme::kHint), 400, 12);
        box->addWidget(caption);
        auto *shown = plainLabel(cardMoney(value), this);
        shown->setObjectName(QLatin1String(name));
        tint(shown, color, 600);
        box->addWidget(shown);
        stats->addLayout(box, 1);
    };
    mini(QStringLiteral("Ventas"), summary.totalSales, "sales_value", summarycolors::kGreen);
    mini(QStringLiteral("Devoluciones"), summary.totalReturns, "returns_value", summarycolors::kAmber);
    mini(QStringLiteral("Salidas de caja"), summary.totalExpenses, "expenses_value", summarycolors::kRed);
    layout->addLayout(stats);
}

QRect paintSummaryListCard(QPainter *painter, const QRect &row, bool focused) {
    // A row 92 px high gives a card of 84 px; the rest is the gap to the next row.
    const QRect card = row.adjusted(0, 0, 0, -8);
    // The hint, pen and brush stay changed on return, so a caller that needs its own must save and
    // restore the painter.
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(QColor::fromRgba(focused ? AppTheme::kPrimary : AppTheme::kBorder), focused ? 2 : 1));
    painter->setBrush(Qt::white);
    // The half-pixel inset centres the 1 px outline on whole pixels, which keeps it sharp.
    painter->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    return card;
}

// Once the parent is cleared no other widget owns this one, so deleteLater has to follow or it
// would leak. A null widget is accepted.
void discardLater(QWidget *widget) {
    if (!widget) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

// ---- the tappable panel ----

SummaryTapFrame::SummaryTapFrame(QWidget *parent) : QFrame(parent) {
    // Accepts focus by Tab as well as by click; without focus the key handler would not be
    // reached.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void SummaryTapFrame::mouseReleaseEvent(QMouseEvent *event) {
    // Acts on release and only inside the panel, so a press can be called off by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit tapped();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void SummaryTapFrame::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        // Nothing touches the panel after the signal, since a listener may have discarded it.
        emit tapped();
        return;
    }
    QFrame::keyPressEvent(event);
}
