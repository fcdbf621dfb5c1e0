#pragma once
#include "app/shell/shell_chrome.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class BrenmoMobileStoreSelectorStrip;
class PageAppBar;
class QGridLayout;
class QVBoxLayout;

// The frame of the signed-in pages, in the form the window's width asks for: the desktop form
// (side menu, page header, page) from 1180 px on, the mobile form (app bar, drawer, store strip,
// floating action) below. Resizing across the threshold switches the form at once and carries the
// page navigator over.
class PosShellView : public QWidget {
    Q_OBJECT
public:
    PosShellView(ShellChromeController *controller, QWidget *child, QWidget *parent = nullptr);

    bool isDesktop() const { return m_desktop; }
    QWidget *form() const { return m_form; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void chooseForm();

    QPointer<ShellChromeController> m_controller;
    QPointer<QWidget> m_child;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_form = nullptr;
    bool m_desktop = false;
};

// The host of the shell route: owns the chrome controller (empty at first) for as long as the
// shell exists and hands it to the pages below.
class PosShell : public ShellChromeScope {
    Q_OBJECT
public:
    explicit PosShell(QWidget *navigator, QWidget *parent = nullptr);

    PosShellView *view() const { return m_view; }

private:
    PosShellView *m_view = nullptr;
};

// The header slot of the desktop form: shows the current page's header; a header of another kind
// (or none) cross-fades over 180 ms, one of the same kind replaces the old one in place.
class ShellDesktopHeaderSlot : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFadeMs = 180;

    explicit ShellDesktopHeaderSlot(ShellChromeController *controller, QWidget *parent = nullptr);
    ~ShellDesktopHeaderSlot() override;

    QWidget *header() const { return m_current; }
    // Headers still fading out.
    int leavingCount() const;

private:
    void display(QWidget *header);
    void release(QWidget *header);

    QPointer<ShellChromeController> m_controller;
    QGridLayout *m_grid = nullptr;
    QPointer<QWidget> m_current;
    QByteArray m_currentKind;
    QList<QPointer<QWidget>> m_leaving;
};

// The app bar of the mobile form: the page's bar with the menu button in its leading place when
// the page gives none, or the default "Lirvane" bar with the menu button.
PageAppBar *shellMobileAppBar(PageAppBar *pageBar, std::function<void()> openDrawer);
