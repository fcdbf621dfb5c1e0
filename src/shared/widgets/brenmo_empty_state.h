#pragma once
#include <functional>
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
    // The same with any icon of the font, by its name ("warehouse", "search_off").
    BrenmoEmptyState(const QString &iconName, const QString &title, const QString &message = {},
                     QWidget *action = nullptr, QWidget *parent = nullptr);

    QString title() const;
    QString message() const;
    // Another sentence for a state built with one (a state built without keeps none).
    void setMessage(const QString &message);
    QWidget *action() const { return action_; }

private:
    // `glyph` draws the icon at a device pixel ratio.
    BrenmoEmptyState(const std::function<QPixmap(qreal)> &glyph, const QString &title, const QString &message,
                     QWidget *action, QWidget *parent);

    QLabel *title_;
    QLabel *message_ = nullptr;
    QWidget *action_;
};
