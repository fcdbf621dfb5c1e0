#pragma once
// Return and Enter press the focused push or tool button, as Space does. Qt gives them to a push
// button only inside a dialog and never to a tool button, so on a page a keyboard user would
// have to know to reach for Space.
#include <QObject>

class ReturnPressesButtons : public QObject {
public:
    using QObject::QObject;

    // Installs one filter on the application for as long as `owner` lives.
    static void install(QObject *owner);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
