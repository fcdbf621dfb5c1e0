/*
 * Draws each row as a rounded card and turns left-button releases on its icons into edit or delete
 * signals. The buttons are not widgets: painting, tooltips and mouse handling each work out the
 * same rectangles from the row's rectangle, so the drawn icon and the area that reacts stay
 * together. The allowed flags decide which rectangles exist, and an empty one means a button that
 * is neither drawn nor pressed. Title, subtitle and busy state are read from the model whenever
 * they are needed.
 */
#include "shared/widgets/action_card_delegate.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {
constexpr int kCardPadding = 16;
constexpr int kIconButton = 40;
}  // namespace

ActionCardDelegate::ActionCardDelegate(Options options, QObject *parent)
    : CardDelegate(kCardHeight, kRowGap, parent), m_options(std::move(options)) {}

// Only stores the flags; cards already on screen show the change at their next repaint.
void ActionCardDelegate::setAllowed(bool canEdit, bool canDelete) {
    m_canEdit = canEdit;
    m_canDelete = canDelete;
}

QRect ActionCardDelegate::deleteButtonRect(const QRect &row) const {
    if (!m_canDelete) return {};
    // The row's rectangle includes the gap under the card. It is taken off first so the button is
    // centred on the card: a row 80 high holds a card 72 high.
    const QRect card = row.adjusted(0, 0, 0, -kRowGap);
    // For a row at the origin, 400 wide and 80 high, card.right() is 399, so the button starts at
    // x = 351 and y = 15.
    return QRect(card.right() - 8 - kIconButton, card.center().y() - kIconButton / 2, kIconButton, kIconButton);
}

QRect ActionCardDelegate::editButtonRect(const QRect &row) const {
    if (!m_canEdit) return {};
    const QRect card = row.adjusted(0, 0, 0, -kRowGap);
    // Edit sits 4 pixels left of delete, or takes the outer place when delete is not shown. In a
    // 400-wide row its left edge is at 307 beside delete and at 351 alone.
    const int right = m_canDelete ? deleteButtonRect(row).left() - 4 : card.right() - 8;
    return QRect(right - kIconButton, card.center().y() - kIconButton / 2, kIconButton, kIconButton);
}

bool ActionCardDelegate::busy(const QModelIndex &index) const {
    // The role is tested first, so with -1 the model is not asked at all.
    return m_options.busyRole >= 0 && index.data(m_options.busyRole).toBool();
}

void ActionCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    // Paired with the restore at the end: the view goes on using this painter, so pen, font and
    // render hint must not leak into the next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect.adjusted(0, 0, 0, -kRowGap);
    const bool focused = option.state & QStyle::State_HasFocus;
    painter->setPen(QPen(QColor::fromRgba(focused ? AppTheme::kPrimary : AppTheme::kBorder), focused ? 2 : 1));
    painter->setBrush(Qt::white);
    // The half-pixel inset centres the one-pixel border on whole pixels, which keeps its straight
    // edges sharp under antialiasing.
    painter->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);

    // The right limit of the text moves inwards with each button. Delete is handled before edit
    // because edit lies further left and must have the last word.
    int textRight = card.right() - kCardPadding;
    const QRect edit = editButtonRect(option.rect);
    const QRect remove = deleteButtonRect(option.rect);
    if (!remove.isNull()) {
        // The inset of 8 leaves a 24-pixel icon inside the 40-pixel area that takes the press.
        AppIcons::icon(AppIcon::deleteOutlined, QColor::fromRgba(busy(index) ? AppTheme::kHint : AppTheme::kError))
            .paint(painter, remove.adjusted(8, 8, -8, -8));
        textRight = remove.left() - 4;
    }
    if (!edit.isNull()) {
        AppIcons::icon(AppIcon::edit, QColor::fromRgba(AppTheme::kLabel)).paint(painter, edit.adjusted(8, 8, -8, -8));
        textRight = edit.left() - 4;
    }

    const QString title = index.data(Qt::DisplayRole).toString();
    const QString subtitle = index.data(m_options.subtitleRole).toString();
    const QRect textArea(card.left() + kCardPadding, card.top(), textRight - card.left() - kCardPadding, card.height());
    QFont titleFont = AppTypography::textTheme().titleMedium.font();
    // Bold has to be set before the metrics are built, since bold text is wider and would
    // otherwise be cut too late.
    if (m_options.emphasisedTitle) titleFont.setBold(true);
    const QFont subtitleFont = AppTypography::textTheme().bodySmall.font();
    painter->setPen(QColor::fromRgba(m_options.emphasisedTitle ? AppTheme::kPrimary : AppTheme::kText));
    painter->setFont(titleFont);
    const QFontMetrics titleMetrics(titleFont);
    if (subtitle.isEmpty()) {
        painter->drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft,
                          titleMetrics.elidedText(title, Qt::ElideRight, textArea.width()));
    } else {
        // The title and the subtitle as one block, centred in the card.
        const QFontMetrics subtitleMetrics(subtitleFont);
        // If the lines measure 20 and 16, the block is 38 high and starts 19 pixels above the
        // centre.
        const int blockHeight = titleMetrics.height() + 2 + subtitleMetrics.height();
        const int top = textArea.center().y() - blockHeight / 2;
        painter->drawText(QRect(textArea.left(), top, textArea.width(), titleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          titleMetrics.elidedText(title, Qt::ElideRight, textArea.width()));
        painter->setFont(subtitleFont);
        painter->setPen(QColor::fromRgba(AppTheme::kLabel));
        painter->drawText(
            QRect(textArea.left(), top + titleMetrics.height() + 2, textArea.width(), subtitleMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter, subtitleMetrics.elidedText(subtitle, Qt::ElideRight, textArea.width()));
    }
    painter->restore();
}

bool ActionCardDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) {
    // Only the delete button has a tip of its own; tooltips elsewhere on the card go to the base
    // class.
    const QRect remove = deleteButtonRect(option.rect);
    if (event->type() == QEvent::ToolTip && !m_options.deleteTip.isEmpty() && !remove.isNull() &&
        remove.contains(event->pos())) {
        QToolTip::showText(event->globalPos(), m_options.deleteTip, view);
        return true;
    }
    return CardDelegate::helpEvent(event, view, option, index);
}

bool ActionCardDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) {
    // Buttons act on release. Returning false here and at the end leaves the event to the view's
    // own handling.
    if (event->type() != QEvent::MouseButtonRelease) return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const QPoint at = mouse->position().toPoint();
    const QRect edit = editButtonRect(option.rect);
    const QRect remove = deleteButtonRect(option.rect);
    // Edit is reported even while the row is busy; only delete is held back.
    if (!edit.isNull() && edit.contains(at)) {
        emit editRequested(index.row());
        return true;
    }
    if (!remove.isNull() && remove.contains(at)) {
        // A busy row's button takes the press and does nothing.
        if (!busy(index)) emit deleteRequested(index.row());
        return true;
    }
    return false;
}
