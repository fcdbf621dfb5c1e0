/*
 * Shows a sale's status as a small coloured label. The constructor fixes the look that does not
 * change, then hands over to setStatus, which stores the status and rebuilds text and style sheet
 * from the static lookups, so a later status change takes the same path.
 */
#include "features/sales/presentation/sale_status_badge.h"

SaleStatusBadge::SaleStatusBadge(SaleStatus status, bool compact, QWidget *parent)
    : QLabel(parent), m_status(status), m_compact(compact) {
    setObjectName(QStringLiteral("sale_status_badge"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    // Fixed in both directions keeps a layout from stretching the coloured background beyond the
    // text and its padding.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setStatus(status);
}

void SaleStatusBadge::setStatus(SaleStatus status) {
    m_status = status;
    setText(textOf(status));
    // The two colour names fill %1 and %2 together; each number then takes the lowest marker left,
    // so the order of these calls matters. A compact badge gets radius 6, padding 2 by 6 and an
    // 11px font.
    setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: %3px; padding: %4px %5px;"
                                 " font-size: %6px; font-weight: 600; }")
                      .arg(foregroundOf(status).name(), backgroundOf(status).name())
                      .arg(m_compact ? 6 : 8)
                      .arg(m_compact ? 2 : 4)
                      .arg(m_compact ? 6 : 10)
                      .arg(m_compact ? 11 : 13));
}

QString SaleStatusBadge::textOf(SaleStatus status) {
    switch (status) {
    case SaleStatus::draft: return QStringLiteral("Borrador");
    case SaleStatus::confirmed: return QStringLiteral("Confirmada");
    case SaleStatus::cancelled: return QStringLiteral("Cancelada");
    case SaleStatus::fullyReturned: return QStringLiteral("Devolución total");
    }
    return QString();
}

QColor SaleStatusBadge::foregroundOf(SaleStatus status) {
    switch (status) {
    case SaleStatus::confirmed: return QColor(0x22A06B);
    case SaleStatus::cancelled: return QColor(0xE5484D);
    case SaleStatus::draft:
    case SaleStatus::fullyReturned: break;
    }
    // Draft and fully returned share this amber, as they do the pale background below.
    return QColor(0xF0A422);
}

QColor SaleStatusBadge::backgroundOf(SaleStatus status) {
    switch (status) {
    case SaleStatus::confirmed: return QColor(0xE8FAF0);
    case SaleStatus::cancelled: return QColor(0xFEECEB);
    case SaleStatus::draft:
    case SaleStatus::fullyReturned: break;
    }
    return QColor(0xFFF4E6);
}
