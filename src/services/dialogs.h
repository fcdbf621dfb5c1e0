#pragma once
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// Confirmation dialogs go through here so tests can answer them without a modal loop.
class Dialogs {
public:
    struct Confirm {
        QString title;
        QString message;
        QString cancelLabel;
        QString confirmLabel;
        bool destructive = false;
    };
    // Answers a confirmation instead of the user: true, false, or none for "closed".
    using Answerer = std::function<std::optional<bool>(const Confirm &)>;

    // Shows a modal question over `parent`; true only when the confirm action was chosen.
    static bool confirm(QWidget *parent, const QString &title, const QString &message,
                        const QString &cancelLabel, const QString &confirmLabel, bool destructive = false);
    // Replaces the user; an empty answerer restores the real dialog.
    static void setAnswerer(Answerer answerer);
};
