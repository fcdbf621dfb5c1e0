#pragma once
#include "app/theme/app_icons.h"

#include <QWidget>

class QLabel;

// What a list shows when it has nothing: a grey circle with an icon, a title, optionally a
// sentence and an action (retry, clear filters...) supplied by the screen.
class BrenmoEmptyState : public QWidget {
    Q_OBJECT
public:
    BrenmoEmptyState(AppIcon icon, const QString &title, const QString &message = {},
                     QWidget *action = nullptr, QWidget *parent = nullptr);

    QString title() const;
    QString message() const;
    QWidget *action() const { return action_; }

private:
    QLabel *title_;
    QLabel *message_ = nullptr;
    QWidget *action_;
};
