#include "shared/widgets/brenmo_snackbar.h"

#include "app/theme/app_radius.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/utils/log.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {
constexpr int kMargin = 16;
constexpr int kIconSize = 20;
}  // namespace

BrenmoSnackbar::BrenmoSnackbar(QWidget *host, const QString &message, std::optional<SnackbarType> type,
                               int durationMs)
    : QFrame(host), type_(type), message_(new QLabel(message, this)), host_(host) {
    setObjectName(QStringLiteral("snackbar"));
    setAttribute(Qt::WA_StyledBackground, false);
    setFocusPolicy(Qt::NoFocus);

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("snackbar_icon"));
    if (type) icon->setPixmap(AppIcons::pixmap(iconOf(*type), Qt::white, kIconSize, devicePixelRatioF()));
    icon->setFixedSize(kIconSize, kIconSize);
    icon->setVisible(type.has_value());

    message_->setObjectName(QStringLiteral("snackbar_message"));
    message_->setFont(AppTypography::textTheme().bodyMedium.font());
    message_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(12);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(message_, 1);

    host->installEventFilter(this);
    timer_.setSingleShot(true);
    timer_.setInterval(durationMs);
    connect(&timer_, &QTimer::timeout, this, &BrenmoSnackbar::dismiss);
    timer_.start();
    place();
    raise();
    show();
}

QString BrenmoSnackbar::message() const { return message_->text(); }

QColor BrenmoSnackbar::colorOf(SnackbarType type) {
    switch (type) {
    case SnackbarType::success: return QColor::fromRgba(AppTheme::kSuccess);
    case SnackbarType::error: return QColor::fromRgba(AppTheme::kError);
    case SnackbarType::warning: return QColor::fromRgba(AppTheme::kWarning);
    case SnackbarType::info: break;
    }
    return QColor::fromRgba(AppTheme::kPrimary);
}

AppIcon BrenmoSnackbar::iconOf(SnackbarType type) {
    switch (type) {
    case SnackbarType::success: return AppIcon::checkCircle;
    case SnackbarType::error: return AppIcon::errorCircle;
    case SnackbarType::warning: return AppIcon::warning;
    case SnackbarType::info: break;
    }
    return AppIcon::info;
}

QColor BrenmoSnackbar::background() const {
    return type_ ? colorOf(*type_) : QColor::fromRgba(AppTheme::kMessageBar);
}

BrenmoSnackbar *BrenmoSnackbar::current(QWidget *window) {
    if (!window) return nullptr;
    for (auto *bar : window->findChildren<BrenmoSnackbar *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!bar->isHidden()) return bar;
    }
    return nullptr;
}

void BrenmoSnackbar::dismiss() {
    timer_.stop();
    hide();
    deleteLater();
}

void BrenmoSnackbar::place() {
    if (!host_) return;
    const int width = qMax(0, host_->width() - 2 * kMargin);
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                     : sizeHint().height();
    setGeometry(kMargin, host_->height() - kMargin - height, width, height);
}

bool BrenmoSnackbar::eventFilter(QObject *watched, QEvent *event) {
    if (watched == host_ && event->type() == QEvent::Resize) place();
    return QFrame::eventFilter(watched, event);
}

void BrenmoSnackbar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(background());
    const int radius = type_ ? AppRadius::md : 14;
    p.drawRoundedRect(rect(), radius, radius);
}

namespace {
void showBar(QWidget *context, const QString &message, std::optional<SnackbarType> type, int durationMs) {
    QWidget *host = context ? context->window() : nullptr;
    if (!host) {
        LOG_DEBUG("Snackbar.show") << "sin ventana donde mostrar el mensaje";
        return;
    }
    // The new message replaces the one on screen instead of waiting behind it.
    if (auto *shown = BrenmoSnackbar::current(host)) shown->dismiss();
    new BrenmoSnackbar(host, message, type, durationMs);
}
}  // namespace

void showBrenmoSnackbar(QWidget *context, const QString &message, SnackbarType type, int durationMs) {
    showBar(context, message, type, durationMs);
}

void showPlainSnackbar(QWidget *context, const QString &message, int durationMs) {
    showBar(context, message, std::nullopt, durationMs);
}
