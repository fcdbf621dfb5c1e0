#pragma once
#include <QColor>
#include <QObject>

class QApplication;
class QWidget;

// While a modal dialog is up, the window it belongs to lies under a dark shade, as it does under a
// bottom sheet: a dialog is its own window, and without a window manager to draw a shadow round it
// a white dialog over a white page would blend into it. One filter on the application covers every
// modal dialog, whether opened with `open()` or `exec()`.
class ModalShade : public QObject {
    Q_OBJECT
public:
    // The colour laid over the window, the same as the sheets' scrim.
    static constexpr QRgb kColor = 0x5A000000;
    static constexpr const char *kObjectName = "modal_shade";
    // The corner radius every dialog window is cut to (the theme's extra-large radius).
    static constexpr int kDialogRadius = 20;

    // Installs the filter once per application; later calls do nothing.
    static void install(QApplication &app);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ModalShade(QObject *parent) : QObject(parent) {}
    static void cover(QWidget *dialog);
    static void uncover(QWidget *dialog);
    static void roundCorners(QWidget *dialog);
};
