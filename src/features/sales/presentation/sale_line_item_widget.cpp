/*
 * Builds one row of a sale: name and quantity detail at the left, subtotal at the right, and a
 * remove button when a callback was given. The constructor does all the work: it formats the
 * amounts once and lays out the labels, so a row shows the values it was built with. Later
 * activity is limited to the button, which runs the stored callback and leaves the row itself in
 * place.
 */
#include "features/sales/presentation/sale_line_item_widget.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "shared/utils/formatters.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

SaleLineItemWidget::SaleLineItemWidget(const QString &productName, qint64 quantity, double unitPrice, double subtotal,
                                       int moneyDecimals, std::function<void()> onRemove, QWidget *parent)
    : QWidget(parent), m_onRemove(std::move(onRemove)) {
    // Keeps the decimal count within 0 to 8 before formatting: -1 becomes 0 and 12 becomes 8.
    const int grid = qBound(0, moneyDecimals, 8);
    setObjectName(QStringLiteral("sale_line_item"));
    const TextTheme theme = AppTypography::textTheme();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = new QLabel(productName, this);
    name->setObjectName(QStringLiteral("line_name"));
    // Plain text shows markup characters in a product name literally instead of rendering them.
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    name->setFont(theme.bodyMedium.withWeight(500).font());
    texts->addWidget(name);
    auto *detail = new QLabel(QStringLiteral("%1 × %2").arg(quantity).arg(Formatters::currency(unitPrice, grid, QStringLiteral("$"))), this);
    detail->setObjectName(QStringLiteral("line_detail"));
    detail->setTextFormat(Qt::PlainText);
    detail->setFont(theme.bodySmall.font());
    detail->setStyleSheet(QStringLiteral("color: #8A9590;"));
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    auto *total = new QLabel(Formatters::currency(subtotal, grid, QStringLiteral("$")), this);
    total->setObjectName(QStringLiteral("line_subtotal"));
    total->setTextFormat(Qt::PlainText);
    total->setFont(theme.bodyMedium.withWeight(600).font());
    row->addWidget(total, 0, Qt::AlignVCenter);
    // Without a callback no button is created, so removeButton() returns null for a read-only row.
    if (m_onRemove) {
        m_remove = new QToolButton(this);
        m_remove->setObjectName(QStringLiteral("line_remove_button"));
        m_remove->setAutoRaise(true);
        m_remove->setToolTip(QStringLiteral("Quitar"));
        m_remove->setAccessibleName(QStringLiteral("Quitar"));
        m_remove->setIcon(AppIcons::icon(AppIcon::close, QColor::fromRgba(AppTheme::kHint), 18));
        connect(m_remove, &QToolButton::clicked, this, [this] {
            if (m_onRemove) m_onRemove();
        });
        row->addWidget(m_remove, 0, Qt::AlignVCenter);
    }
}
