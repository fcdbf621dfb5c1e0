/*
 * Asks a yes/no question and returns the choice as a bool. A set answerer is asked first and no
 * widget is built; otherwise the dialog is put together on the stack and run in a nested event
 * loop until a button or the closing of its window ends it. The caller is blocked for that time.
 */
#include "services/dialogs.h"

#include "app/theme/app_typography.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// A function-local static is built on first use, so it is ready whatever order other files
// initialise in. An empty function means the real dialog.
Dialogs::Answerer &dialogsAnswerer() {
    static Dialogs::Answerer instance;
    return instance;
}
}  // namespace

void Dialogs::setAnswerer(Answerer value) { dialogsAnswerer() = std::move(value); }

bool Dialogs::confirm(QWidget *parent, const QString &title, const QString &message,
                      const QString &cancelLabel, const QString &confirmLabel, bool destructive) {
    if (dialogsAnswerer()) {
        // No answer ("closed") counts as a refusal, as closing the real dialog does.
        return dialogsAnswerer()(Confirm{title, message, cancelLabel, confirmLabel, destructive}).value_or(false);
    }
    // Attached to the top-level window, so the modal dialog sits over the whole screen and not one
    // inner widget. The labels and buttons are its children and are freed with it on return.
    QDialog dialog(parent ? parent->window() : nullptr);
    dialog.setObjectName(QStringLiteral("confirm_dialog"));
    dialog.setWindowTitle(title);
    dialog.setMinimumWidth(360);
    auto *heading = new QLabel(title, &dialog);
    heading->setObjectName(QStringLiteral("confirm_title"));
    heading->setProperty("role", "dialog_title");
    auto *text = new QLabel(message, &dialog);
    // Questions quote names the server sent.
    text->setTextFormat(Qt::PlainText);
    text->setObjectName(QStringLiteral("confirm_message"));
    text->setWordWrap(true);
    text->setFont(AppTypography::textTheme().bodyMedium.font());
    auto *cancel = new QPushButton(cancelLabel, &dialog);
    cancel->setObjectName(QStringLiteral("confirm_cancel"));
    cancel->setProperty("variant", "text");
    auto *accept = new QPushButton(confirmLabel, &dialog);
    accept->setObjectName(QStringLiteral("confirm_accept"));
    accept->setProperty("variant", "text");
    if (destructive) accept->setStyleSheet(QStringLiteral("color: #E5484D;"));
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(accept, &QPushButton::clicked, &dialog, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(accept);
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(24, 20, 16, 12);
    layout->setSpacing(14);
    layout->addWidget(heading);
    layout->addWidget(text);
    layout->addLayout(buttons);
    // The cancelling button starts with the focus, so a stray key press declines instead of
    // confirming.
    cancel->setFocus();
    // Escape and closing the window end in Rejected, hence false.
    return dialog.exec() == QDialog::Accepted;
}
