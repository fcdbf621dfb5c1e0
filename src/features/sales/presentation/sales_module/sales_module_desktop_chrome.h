#pragma once
#include "app/shell/shell_chrome.h"
#include "app/shell/shell_default_desktop_header.h"

#include <QIcon>
#include <QList>
#include <QPointer>

// The desktop frame of the sales-module pages: inside the shell it publishes the default desktop
// header (the page's icon and title, the store chip with "Todas las tiendas", the given actions)
// and shows the body; it sets no app bar and no floating action.
class SalesModuleDesktopChrome : public PageWithShellChrome {
    Q_OBJECT
public:
    // `unused` is set by every caller and read by none; it keeps the frame's call form.
    SalesModuleDesktopChrome(const QString &title, const QIcon &icon, bool unused, QList<QWidget *> actions,
                             QWidget *body, QWidget *parent = nullptr);

    ShellDefaultDesktopHeader *header() const { return m_header; }

private:
    QPointer<ShellDefaultDesktopHeader> m_header;
};
