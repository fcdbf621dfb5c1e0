/*
 * Stacks a circled icon, a title and the optional sentence and action in a vertically centred
 * column. Both public constructors wrap their kind of icon in a function and delegate to the
 * private one, which builds the whole layout. Whether there is a sentence is settled at
 * construction: message_ stays null without one, and message() and setMessage() depend on that.
 */
#include "shared/widgets/brenmo_empty_state.h"

#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "shared/widgets/icon_in_circle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr int kGlyph = 36;

QPixmap badge(const QPixmap &glyph, qreal dpr) {
    return glyphInCircle(glyph, QColor::fromRgba(0x99E1E5E2), 80, dpr);  // light grey at 60 %
}
}  // namespace

BrenmoEmptyState::BrenmoEmptyState(AppIcon icon, const QString &title, const QString &message,
                                   QWidget *action, QWidget *parent)
    : BrenmoEmptyState([icon](qreal dpr) { return AppIcons::pixmap(icon, QColor::fromRgba(AppTheme::kHint), kGlyph, dpr); },
                       title, message, action, parent) {}

BrenmoEmptyState::BrenmoEmptyState(const QString &iconName, const QString &title, const QString &message,
                                   QWidget *action, QWidget *parent)
    : BrenmoEmptyState(
          [iconName](qreal dpr) { return AppIcons::pixmap(iconName, QColor::fromRgba(AppTheme::kHint), kGlyph, dpr); },
          title, message, action, parent) {}

// Takes a function rather than a finished pixmap because the pixel ratio comes from this widget,
// which exists only once the QWidget base is built.
BrenmoEmptyState::BrenmoEmptyState(const std::function<QPixmap(qreal)> &glyph, const QString &title,
                                   const QString &message, QWidget *action, QWidget *parent)
    : QWidget(parent), title_(new QLabel(title, this)), action_(action) {
    setObjectName(QStringLiteral("brenmo_empty_state"));
    const TextTheme theme = AppTypography::textTheme();

    auto *circle = new QLabel(this);
    circle->setObjectName(QStringLiteral("empty_state_icon"));
    circle->setPixmap(badge(glyph(devicePixelRatioF()), devicePixelRatioF()));

    title_->setObjectName(QStringLiteral("empty_state_title"));
    title_->setFont(theme.titleMedium.withWeight(600).font());
    title_->setStyleSheet(QStringLiteral("color: #0F1F1A;"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    // No general spacing: each gap is added with the part it belongs to, so a missing sentence or
    // action leaves no hole.
    layout->setSpacing(0);
    layout->addStretch(1);
    layout->addWidget(circle, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    layout->addWidget(title_);
    if (!message.isEmpty()) {
        message_ = new QLabel(this);
        message_->setObjectName(QStringLiteral("empty_state_message"));
        message_->setFont(theme.bodyMedium.font());
        message_->setTextFormat(Qt::RichText);
        // Rich text only to get the 1.4 line height; the sentence itself is escaped.
        message_->setText(QStringLiteral("<div style=\"line-height:140%;\">%1</div>")
                              .arg(message.toHtmlEscaped()));
        message_->setStyleSheet(QStringLiteral("color: #8A9590;"));
        message_->setAlignment(Qt::AlignCenter);
        message_->setWordWrap(true);
        // The label's text is now HTML, so the original sentence is kept beside it for message()
        // to return: "a < b" is shown from "a &lt; b" but read back as written.
        message_->setProperty("plainText", message);
        layout->addSpacing(8);
        layout->addWidget(message_);
    }
    if (action_) {
        layout->addSpacing(24);
        // The state takes ownership of the action and deletes it with itself.
        action_->setParent(this);
        layout->addWidget(action_);
    }
    layout->addStretch(1);
}

QString BrenmoEmptyState::title() const { return title_->text(); }

QString BrenmoEmptyState::message() const {
    return message_ ? message_->property("plainText").toString() : QString();
}

// Does nothing without a message label or when the sentence is unchanged. The markup and the
// plainText property have to be updated together, or message() would return the old sentence and
// the comparison here would go wrong. An empty sentence clears the text but keeps the label.
void BrenmoEmptyState::setMessage(const QString &message) {
    if (!message_ || message == this->message()) return;
    message_->setText(QStringLiteral("<div style=\"line-height:140%;\">%1</div>").arg(message.toHtmlEscaped()));
    message_->setProperty("plainText", message);
}
