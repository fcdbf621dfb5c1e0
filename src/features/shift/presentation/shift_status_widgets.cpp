/*
 * Builds and paints two shift signs, a dismissible banner for a shift changed from another device
 * and an amber chip for a tentative one. The banner takes its accent, icon, title and text from
 * the notice once, in the constructor, and keeps only the accent for painting, so another notice
 * needs a new banner. Both widgets put child labels with transparent backgrounds over a rounded
 * tint, which paintEvent draws through a shared helper.
 */
#include "features/shift/presentation/shift_status_widgets.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The label lets mouse events through, so a press on the icon reaches the parent widget.
QLabel *shiftIconLabel(const QString &name, const QColor &color, int size, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setPixmap(AppIcons::pixmap(name, color, size));
    label->setFixedSize(size, size);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

void paintRounded(QWidget *widget, qreal radius, const QColor &fill, std::optional<QColor> border) {
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    // A 1 px pen is centred on the outline, so the half-pixel inset keeps it inside the widget. At
    // a width of 100 the box runs from 0.5 to 99.5 and the stroke fills the outer pixel columns
    // instead of losing half to clipping.
    const QRectF box = QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(border ? QPen(*border, 1) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, radius, radius);
}

}  // namespace

ShiftReconciliationBanner::ShiftReconciliationBanner(QuickSaleShiftNotice notice,
                                                     std::optional<qint64> supersedingShiftServerId,
                                                     std::optional<qint64> closedShiftServerId,
                                                     std::function<void()> onDismiss, QWidget *parent)
    : QWidget(parent), m_accent(accentOf(notice)) {
    setObjectName(QStringLiteral("shift_reconciliation_banner"));
    auto *row = new QHBoxLayout(this);
    // The right margin is smaller because the button brings its own space: an 18 px icon in a 32
    // px button leaves 7 px a side, so the icon ends 15 px from the edge, near the 14 px on the
    // left.
    row->setContentsMargins(14, 12, 8, 12);
    row->setSpacing(12);
    // Only closedRemotely is tested, here and in accentOf, titleOf and textOf. A further notice
    // value would get the amber merge look unless all four places gain a branch.
    const QString icon =
        notice == QuickSaleShiftNotice::closedRemotely ? QStringLiteral("lock_clock") : QStringLiteral("merge_type");
    row->addWidget(shiftIconLabel(icon, m_accent, 22, this), 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new QLabel(titleOf(notice), this);
    title->setObjectName(QStringLiteral("shift_banner_title"));
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; font-weight: 700; background: transparent;")
                             .arg(m_accent.name()));
    texts->addWidget(title);
    auto *text = new QLabel(textOf(notice, supersedingShiftServerId, closedShiftServerId), this);
    text->setObjectName(QStringLiteral("shift_banner_text"));
    text->setWordWrap(true);
    // 12.5 px is drawn at the nearest whole pixel size.
    text->setStyleSheet(QStringLiteral("color: #0F1F1A; font-size: 13px; background: transparent;"));
    texts->addWidget(text);
    row->addLayout(texts, 1);

    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("shift_banner_dismiss"));
    close->setToolTip(QStringLiteral("Descartar"));
    close->setAccessibleName(QStringLiteral("Descartar"));
    close->setIcon(AppIcons::icon(AppIcon::close, QColor::fromRgba(AppTheme::kLabel), 18));
    close->setIconSize(QSize(18, 18));
    close->setAutoRaise(true);
    close->setFixedSize(32, 32);
    close->setCursor(Qt::PointingHandCursor);
    // The click only runs the callback; the banner does not hide or delete itself. An empty
    // callback is allowed and skipped, since calling it would throw std::bad_function_call.
    connect(close, &QToolButton::clicked, this, [onDismiss = std::move(onDismiss)] {
        if (onDismiss) onDismiss();
    });
    row->addWidget(close, 0, Qt::AlignTop);
}

QColor ShiftReconciliationBanner::accentOf(QuickSaleShiftNotice notice) {
    return notice == QuickSaleShiftNotice::closedRemotely ? QColor(0xE5, 0x48, 0x4D) : QColor(0xD9, 0x77, 0x06);
}

QString ShiftReconciliationBanner::titleOf(QuickSaleShiftNotice notice) {
    return notice == QuickSaleShiftNotice::closedRemotely ? QStringLiteral("Turno cerrado por otro dispositivo")
                                                          : QStringLiteral("Otro dispositivo abrió el turno primero");
}

// Each notice uses one id and ignores the other. A closed id of 42 gives "El turno #42 fue
// cerrado…"; without the id, a sentence with no number is used.
QString ShiftReconciliationBanner::textOf(QuickSaleShiftNotice notice, std::optional<qint64> supersedingShiftServerId,
                                          std::optional<qint64> closedShiftServerId) {
    if (notice == QuickSaleShiftNotice::closedRemotely) {
        if (!closedShiftServerId)
            return QStringLiteral("El turno fue cerrado en otro dispositivo. Para seguir vendiendo, abre uno nuevo.");
        return QStringLiteral("El turno #%1 fue cerrado en otro dispositivo. Para seguir vendiendo, abre uno nuevo.")
            .arg(*closedShiftServerId);
    }
    if (!supersedingShiftServerId) return QStringLiteral("Tus operaciones se asociarán al turno actual del local.");
    return QStringLiteral("Tus operaciones se asociarán al turno #%1.").arg(*supersedingShiftServerId);
}

void ShiftReconciliationBanner::paintEvent(QPaintEvent *) {
    paintRounded(this, 12, withAlpha(m_accent, 0.10), std::nullopt);
}

TentativeShiftChip::TentativeShiftChip(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tentative_shift_chip"));
    // The same amber is written again in the label's style sheet and in paintEvent, so the three
    // must change together.
    const QColor amber(0xD9, 0x77, 0x06);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 10, 3);
    row->setSpacing(4);
    row->addWidget(shiftIconLabel(QStringLiteral("cloud_off"), amber, 14, this));
    auto *label = new QLabel(QStringLiteral("Tentativo"), this);
    label->setObjectName(QStringLiteral("tentative_shift_label"));
    label->setStyleSheet(QStringLiteral("color: #D97706; font-size: 11px; font-weight: 700; background: transparent;"));
    row->addWidget(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TentativeShiftChip::paintEvent(QPaintEvent *) {
    const QColor amber(0xD9, 0x77, 0x06);
    // Half the height as radius gives round ends at whatever height the font leads to.
    paintRounded(this, height() / 2.0, withAlpha(amber, 0.16), withAlpha(amber, 0.50));
}
