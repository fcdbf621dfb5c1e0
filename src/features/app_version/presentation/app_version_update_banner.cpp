/*
 * Shows a one-row notice naming the latest version while the version gate reports an update, and
 * hides itself otherwise. The constructor builds the row once, then the gate's signal and the
 * close button both lead to refresh(), the one place that decides visibility. The dismissed flag
 * is never set back, so a later change of the gate cannot reopen a banner the user has closed.
 */
#include "features/app_version/presentation/app_version_update_banner.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/app_version_gate/app_version_gate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

AppVersionUpdateBanner::AppVersionUpdateBanner(QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("app_version_update_banner"));
    const TextTheme theme = AppTypography::textTheme();
    auto *icon = new QLabel(this);
    icon->setPixmap(AppIcons::pixmap(AppIcon::update, QColor::fromRgba(AppTheme::kPrimary), 22, devicePixelRatioF()));
    m_title = new QLabel(this);
    // The version number in the title comes from the gate's record; plain text keeps it from being
    // read as markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("update_banner_title"));
    m_title->setFont(theme.bodyMedium.withWeight(700).font());
    m_title->setStyleSheet(QStringLiteral("color: #0F1F1A;"));
    auto *detail = new QLabel(QStringLiteral("Estás usando ") + appVersion +
                                  QStringLiteral(". Actualiza cuando puedas desde la pantalla de versión."),
                              this);
    detail->setObjectName(QStringLiteral("update_banner_detail"));
    detail->setFont(theme.bodySmall.font());
    detail->setStyleSheet(QStringLiteral("color: #4A5854;"));
    detail->setWordWrap(true);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("update_banner_dismiss"));
    close->setToolTip(QStringLiteral("Descartar"));
    close->setAccessibleName(QStringLiteral("Descartar"));
    close->setIcon(AppIcons::icon(AppIcon::close, QColor::fromRgba(AppTheme::kText), 18));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [this] {
        // Set before refresh(), which reads the flag to hide the banner.
        m_dismissed = true;
        refresh();
    });

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(detail);
    auto *row = new QHBoxLayout(this);
    // Each sum is the card's inset plus the padding inside it: the texts start 12 + 14 = 26 px
    // from the left edge and 8 + 10 = 18 px from the top. The insets must match those in
    // paintEvent(), or the content drifts off the card.
    row->setContentsMargins(12 + 14, 8 + 10, 12 + 8, 10);
    row->setSpacing(12);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    row->addWidget(close, 0, Qt::AlignTop);

    connect(&AppVersionGate::instance(), &AppVersionGate::changed, this, &AppVersionUpdateBanner::refresh);
    // The signal reports changes only, so the state the gate already has is read once by hand.
    refresh();
}

void AppVersionUpdateBanner::refresh() {
    const auto info = AppVersionGate::instance().info();
    const bool show = !m_dismissed && info && info->hasUpdateAvailable();
    // Without a record the title keeps its old text, which goes unseen because show is then false.
    if (info) m_title->setText(QStringLiteral("Nueva versión disponible · ") + info->latestVersion);
    setVisible(show);
}

void AppVersionUpdateBanner::paintEvent(QPaintEvent *) {
    // A teal-tinted card with a teal border, 12 px in from the sides and 8 px down.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixels lay the 1 px pen on pixel centres; on whole coordinates antialiasing would
    // smear each edge over two pixels. In a widget of 400 by 80 the card runs from 12.5 to 387.5
    // across and from 8.5 to 79.5 down.
    const QRectF card = QRectF(rect()).adjusted(12.5, 8.5, -12.5, -0.5);
    // The colours are ARGB, one teal at two strengths: alpha 0x66 is 40 % for the border, 0x14
    // about 8 % for the fill.
    p.setPen(QPen(QColor::fromRgba(0x660F766E), 1));
    p.setBrush(QColor::fromRgba(0x140F766E));
    p.drawRoundedRect(card, 12, 12);
}
