/*
 * Shows message bars along the bottom of a window, with at most one meant to be on screen at a
 * time. The bars are direct children of their host, and there is no separate queue: current() and
 * waiting() find them among the host's children by their flags. A plain message replaces the bar
 * on screen, while a bar with an action waits its turn. When a shown bar is dismissed by its timer
 * or a button, close() presents the next waiting one and the old bar deletes itself later.
 */
#include "shared/widgets/brenmo_snackbar.h"

#include "app/theme/app_radius.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/utils/log.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {
constexpr int kMargin = 16;
constexpr int kSnackbarIconSize = 20;
}  // namespace

BrenmoSnackbar::BrenmoSnackbar(QWidget *host, const QString &message, std::optional<SnackbarType> type,
                               int durationMs, std::optional<Action> action)
    : QFrame(host), type_(type), message_(new QLabel(message, this)), host_(host) {
    // An explicit hide keeps the bar from appearing together with its host, and keeps current()
    // from counting it before present().
    hide();
    setObjectName(QStringLiteral("snackbar"));
    setAttribute(Qt::WA_StyledBackground, false);
    setFocusPolicy(Qt::NoFocus);

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("snackbar_icon"));
    if (type) icon->setPixmap(AppIcons::pixmap(iconOf(*type), Qt::white, kSnackbarIconSize, devicePixelRatioF()));
    icon->setFixedSize(kSnackbarIconSize, kSnackbarIconSize);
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

    // Without an action nothing could close a bar that stays.
    if (!action) durationMs = qMax(durationMs, 1);
    if (action) {
        m_onAction = std::move(action->onPressed);
        action_ = new QPushButton(action->label, this);
        action_->setObjectName(QStringLiteral("snackbar_action"));
        action_->setCursor(Qt::PointingHandCursor);
        action_->setFont(AppTypography::textTheme().labelLarge.font());
        action_->setStyleSheet(QStringLiteral(
            "QPushButton { color: #5EEAD4; background: transparent; border: none; padding: 4px 8px; }"
            "QPushButton:focus { border: 1px solid #5EEAD4; border-radius: 6px; }"));
        connect(action_, &QPushButton::clicked, this, [this] {
            // The bar goes first, so whatever the action shows is not pushed behind it.
            auto onAction = m_onAction;
            dismiss();
            if (onAction) onAction();
        });
        layout->addWidget(action_, 0, Qt::AlignVCenter);
        // A bar that stays gets a close button too, so it can be put away without running its
        // action.
        if (durationMs <= 0) {
            auto *closeButton = new QPushButton(this);
            closeButton->setObjectName(QStringLiteral("snackbar_close"));
            closeButton->setAccessibleName(QStringLiteral("Cerrar"));
            closeButton->setToolTip(QStringLiteral("Cerrar"));
            closeButton->setCursor(Qt::PointingHandCursor);
            closeButton->setIcon(AppIcons::icon(AppIcon::close, Qt::white, 18));
            closeButton->setFixedSize(32, 32);
            closeButton->setStyleSheet(QStringLiteral(
                "QPushButton { background: transparent; border: none; }"
                "QPushButton:focus { border: 1px solid white; border-radius: 6px; }"));
            connect(closeButton, &QPushButton::clicked, this, &BrenmoSnackbar::dismiss);
            layout->addWidget(closeButton, 0, Qt::AlignVCenter);
        }
    }

    // The bar watches its host for resizes; see eventFilter().
    host->installEventFilter(this);
    timer_.setSingleShot(true);
    timer_.setInterval(qMax(durationMs, 0));
    connect(&timer_, &QTimer::timeout, this, &BrenmoSnackbar::dismiss);
}

// The time starts to run here and not at construction, so a bar that waited still gets its full
// duration. An interval of 0 starts no timer. A closed bar is not shown again.
void BrenmoSnackbar::present() {
    if (m_closed) return;
    m_waiting = false;
    if (timer_.interval() > 0) timer_.start();
    place();
    raise();
    show();
}

void BrenmoSnackbar::presentInTurn(BrenmoSnackbar *bar) {
    QWidget *host = bar->host_;
    // Bars that already wait count as well as the one on screen, so a newcomer cannot overtake
    // them. The new bar is not flagged yet and does not find itself.
    if (host && (current(host) || !waiting(host).isEmpty())) {
        bar->m_waiting = true;
        return;
    }
    bar->present();
}

QString BrenmoSnackbar::message() const { return message_->text(); }

QColor BrenmoSnackbar::colorOf(SnackbarType type) {
    switch (type) {
    case SnackbarType::success: return QColor::fromRgba(AppTheme::kSuccess);
    case SnackbarType::error: return QColor::fromRgba(AppTheme::kError);
    case SnackbarType::warning: return QColor::fromRgba(AppTheme::kWarning);
    // info leaves the switch for the return below, which also covers a value outside the
    // enumerators.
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
        // isHidden() looks at the bar's own flag, so a bar presented in a window that is itself
        // not visible still counts as current.
        if (!bar->m_closed && !bar->isHidden()) return bar;
    }
    return nullptr;
}

QList<BrenmoSnackbar *> BrenmoSnackbar::waiting(QWidget *window) {
    QList<BrenmoSnackbar *> out;
    if (!window) return out;
    for (auto *bar : window->findChildren<BrenmoSnackbar *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!bar->m_closed && bar->m_waiting) out << bar;
    }
    return out;
}

void BrenmoSnackbar::dismiss() { close(true); }

void BrenmoSnackbar::replace() { close(false); }

// Runs once; further calls return at the first check. `wasShown` has to be read before the flags
// change and the bar hides. Only a bar that was on screen hands over to the next, so closing a
// waiting one does not put a second bar beside the current one.
void BrenmoSnackbar::close(bool showNext) {
    if (m_closed) return;
    const bool wasShown = !m_waiting && !isHidden();
    m_closed = true;
    m_waiting = false;
    timer_.stop();
    hide();
    // Deletion is deferred because this can run inside a signal of the bar's own button or timer.
    deleteLater();
    if (!showNext || !wasShown || !host_) return;
    const QList<BrenmoSnackbar *> next = waiting(host_);
    // This bar is already marked closed, so waiting() leaves it out.
    if (!next.isEmpty()) next.first()->present();
}

// Spans the host's width less a margin on each side and grows upwards from the bottom as the text
// wraps. In an 800 x 600 host the bar is 768 px wide, and at 48 px high its top is at 600 - 16 -
// 48 = 536.
void BrenmoSnackbar::place() {
    if (!host_) return;
    const int width = qMax(0, host_->width() - 2 * kMargin);
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                     : sizeHint().height();
    setGeometry(kMargin, host_->height() - kMargin - height, width, height);
}

bool BrenmoSnackbar::eventFilter(QObject *watched, QEvent *event) {
    // A new width can wrap the message differently, so the height is worked out again as well as
    // the position. The event itself still reaches the host.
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
    if (auto *shown = BrenmoSnackbar::current(host)) shown->replace();
    (new BrenmoSnackbar(host, message, type, durationMs))->present();
}
}  // namespace

void showBrenmoSnackbar(QWidget *context, const QString &message, SnackbarType type, int durationMs) {
    showBar(context, message, type, durationMs);
}

void showPlainSnackbar(QWidget *context, const QString &message, int durationMs) {
    showBar(context, message, std::nullopt, durationMs);
}

void showPlainSnackbarWithAction(QWidget *context, const QString &message, const QString &actionLabel,
                                 std::function<void()> onAction) {
    QWidget *host = context ? context->window() : nullptr;
    if (!host) {
        LOG_DEBUG("Snackbar.show") << "sin ventana donde mostrar el mensaje";
        return;
    }
    // Duration 0 together with an action makes a bar that stays until it is pressed, closed or
    // replaced by a later message. The host owns it from construction, also while it waits.
    BrenmoSnackbar::presentInTurn(
        new BrenmoSnackbar(host, message, std::nullopt, 0, BrenmoSnackbar::Action{actionLabel, std::move(onAction)}));
}
