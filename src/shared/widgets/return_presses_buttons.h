#pragma once
// Return and Enter do what Space does on the focused control: they press a button of any kind
// (push and tool buttons, check boxes, the app's own chips, tiles and cards) and open a drop-down.
// Qt gives them to a push button only inside a dialog and to none of the others, so on a page a
// keyboard user would have to know to reach for Space.
#include <QObject>

class ReturnPressesButtons : public QObject {
public:
    using QObject::QObject;

    // Installs one filter on the application for as long as `owner` lives.
    static void install(QObject *owner);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
