/*
 * Builds a column with a spinner above a sentence, held in the middle by equal stretches at the
 * top and bottom. The label is the only store of the sentence, so setMessage() and message() go
 * straight to it.
 */
#include "shared/widgets/brenmo_loading.h"

#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "shared/widgets/brenmo_spinner.h"

#include <QLabel>
#include <QVBoxLayout>

BrenmoLoading::BrenmoLoading(const QString &message, QWidget *parent)
    : QWidget(parent), message_(new QLabel(message, this)) {
    setObjectName(QStringLiteral("brenmo_loading"));
    auto *spinner = new BrenmoSpinner(28, 2.5, QColor::fromRgba(AppTheme::kHint), this);
    spinner->setObjectName(QStringLiteral("loading_spinner"));
    message_->setObjectName(QStringLiteral("loading_message"));
    message_->setFont(AppTypography::textTheme().bodyMedium.font());
    message_->setStyleSheet(QStringLiteral("color: #8A9590;"));
    message_->setAlignment(Qt::AlignCenter);
    // A sentence wider than the screen wraps onto more lines instead of forcing the widget to be
    // wider.
    message_->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addWidget(message_);
    layout->addStretch(1);
}

void BrenmoLoading::setMessage(const QString &message) { message_->setText(message); }

QString BrenmoLoading::message() const { return message_->text(); }
