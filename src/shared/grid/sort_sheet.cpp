/*
 * Builds a bottom sheet with one clickable row per sortable column and answers with the sort the
 * user picked. Each row is a button that paints only its own background, while child labels show
 * the icon, the name and, for the sorted column, the direction. A click reaches choose, which
 * turns the column and the current sort into the sheet's answer. The rows themselves never alter
 * the sort; they only show the one they were given.
 */
#include "shared/grid/sort_sheet.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_radius.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {
const QColor kSortSheetPrimary(AppTheme::kPrimary);
const QColor kSortSheetText(AppTheme::kText);
const QColor kNeutralIcon(AppTheme::kHint);
}  // namespace

// A direction is passed only for the column the list is sorted by. Without one the row gets the
// neutral icon and no direction label at its right end.
SortSheetRow::SortSheetRow(const SortSheetColumn &column, std::optional<SortDirection> current, QWidget *parent)
    : QAbstractButton(parent), m_current(current.has_value()) {
    setObjectName(QStringLiteral("sort_option_") + column.id);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(12);

    auto *tile = new QLabel(this);
    tile->setObjectName(QStringLiteral("sort_option_icon"));
    tile->setFixedSize(34, 34);
    tile->setAlignment(Qt::AlignCenter);
    const AppIcon icon = !current ? AppIcon::sort
                                  : (*current == SortDirection::asc ? AppIcon::arrowUpward : AppIcon::arrowDownward);
    // The pixmap is requested at the widget's device pixel ratio so that the 18 pixel icon stays
    // sharp on scaled screens.
    tile->setPixmap(AppIcons::pixmap(icon, current ? kSortSheetPrimary : kNeutralIcon, 18, devicePixelRatioF()));
    tile->setStyleSheet(current ? QStringLiteral("background: rgba(15, 118, 110, 26); border-radius: 9px;")
                                : QStringLiteral("background: #EEEFEF; border-radius: 9px;"));
    // The direction is drawn as a picture, so it is also given in words for assistive technology.
    tile->setAccessibleDescription(!current ? QStringLiteral("sin orden")
                                            : (*current == SortDirection::asc ? QStringLiteral("ascendente")
                                                                              : QStringLiteral("descendente")));

    auto *title = new QLabel(column.label, this);
    title->setObjectName(QStringLiteral("sort_option_label"));
    title->setFont(AppTypography::textTheme().bodyMedium.font());
    title->setStyleSheet(QStringLiteral("color: %1;").arg(kSortSheetText.name()));

    layout->addWidget(tile);
    layout->addWidget(title, 1);
    if (current) {
        auto *direction = new QLabel(*current == SortDirection::asc ? QStringLiteral("A → Z")
                                                                    : QStringLiteral("Z → A"),
                                     this);
        direction->setObjectName(QStringLiteral("sort_option_direction"));
        direction->setFont(AppTypography::textTheme().bodySmall.font());
        direction->setStyleSheet(QStringLiteral("color: %1;").arg(kSortSheetPrimary.name()));
        layout->addWidget(direction);
    }
    setAccessibleName(column.label);
}

QSize SortSheetRow::sizeHint() const {
    // The width follows the labels, while the height is a constant 46. The layout is installed in
    // the constructor, so it exists whenever this is called.
    return QSize(layout()->sizeHint().width(), 46);
}

void SortSheetRow::paintEvent(QPaintEvent *) {
    // An idle row paints nothing and lets the panel show through.
    if (!hasFocus() && !underMouse() && !isDown()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = kSortSheetText;
    // Alpha runs to 255, so the tint stays faint: about 8% while pressed and 4% for hover or
    // focus.
    fill.setAlpha(isDown() ? 20 : 10);
    p.setPen(hasFocus() ? QPen(kSortSheetPrimary, 1.5) : Qt::NoPen);
    p.setBrush(fill);
    // The inset of 1 leaves room for the outer half of the 1.5 wide focus outline, 0.75, which the
    // widget's edge would otherwise clip.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
}

void SortSheetRow::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return and Enter act as a full click and stop here, so the base class does not handle
        // the same press again.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

SortSheet::SortSheet(QWidget *host, const std::vector<SortSheetColumn> &columns, std::optional<SortConfig> current)
    : BottomSheetOf(host, new QWidget), m_current(std::move(current)) {
    setObjectName(QStringLiteral("sort_sheet"));
    QWidget *sheetPanel = panel();
    sheetPanel->setObjectName(QStringLiteral("sort_sheet_panel"));
    sheetPanel->setAttribute(Qt::WA_StyledBackground);
    sheetPanel->setStyleSheet(QStringLiteral("QWidget#sort_sheet_panel { background: #FFFFFF; "
                                             "border-top-left-radius: %1px; border-top-right-radius: %1px; }")
                                  .arg(AppRadius::xl));
    auto *layout = new QVBoxLayout(sheetPanel);
    layout->setContentsMargins(16, 12, 16, 20);
    layout->setSpacing(2);

    auto *title = new QLabel(QStringLiteral("Ordenar por"), sheetPanel);
    title->setObjectName(QStringLiteral("sort_sheet_title"));
    title->setFont(AppTypography::textTheme().titleMedium.font());
    title->setStyleSheet(QStringLiteral("color: %1; padding: 4px 4px 8px 4px;").arg(kSortSheetText.name()));
    layout->addWidget(title);

    SortSheetRow *first = nullptr;
    for (const SortSheetColumn &column : columns) {
        const bool isCurrent = m_current && m_current->columnId == column.id;
        auto *row =
            new SortSheetRow(column, isCurrent ? std::optional(m_current->direction) : std::nullopt, sheetPanel);
        // The column is captured by value, because the click comes after the constructor has
        // returned and its columns reference may no longer be valid.
        connect(row, &QAbstractButton::clicked, this, [this, column] { choose(column); });
        layout->addWidget(row);
        // Ends up as the sorted column's row, or the top row when no column matches: for a, b, c
        // sorted by b it is a, then b, and c leaves it alone. It stays null without columns, and
        // the sheet itself takes the focus.
        if (!first || isCurrent) first = row;
    }

    present();
    if (first)
        first->setFocus(Qt::PopupFocusReason);
    else
        setFocus(Qt::PopupFocusReason);
}

void SortSheet::choose(const SortSheetColumn &column) {
    // With name sorted ascending, picking name answers name descending, while picking another
    // column answers that column ascending, whatever the direction was before.
    if (m_current && m_current->columnId == column.id)
        answerWith(m_current->cycled());
    else
        answerWith(SortConfig{column.id, SortDirection::asc});
}

QCoro::Task<std::optional<SortConfig>> showSortSheet(std::vector<SortSheetColumn> columns, QWidget *context,
                                                     std::optional<SortConfig> current) {
    // The columns and the sort are moved on into the sheet, so the caller need not keep its own
    // copies while the sheet is open.
    return showBottomSheet<SortSheet>(context, std::move(columns), std::move(current));
}
