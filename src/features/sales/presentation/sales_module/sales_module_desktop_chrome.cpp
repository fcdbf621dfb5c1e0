/*
 * Builds the default desktop header before the base class exists and passes it down inside the
 * chrome with the body. The constructor then reads that same header back from chrome() to name it
 * and to follow it through a guarded pointer.
 */
#include "features/sales/presentation/sales_module/sales_module_desktop_chrome.h"

#include "app/shell/shell_default_desktop_header.h"

namespace {
PageWithShellChrome::Chrome chromeOf(const QString &title, const QIcon &icon, QList<QWidget *> actions) {
    PageWithShellChrome::Chrome chrome;
    chrome.desktopHeader = new ShellDefaultDesktopHeader(title, icon, /*showStoreSelector=*/true, std::move(actions));
    return chrome;
}
}  // namespace

SalesModuleDesktopChrome::SalesModuleDesktopChrome(const QString &title, const QIcon &icon, bool unused,
                                                   QList<QWidget *> actions, QWidget *body, QWidget *parent)
    : PageWithShellChrome(chromeOf(title, icon, std::move(actions)), body, parent),
      m_header(static_cast<ShellDefaultDesktopHeader *>(chrome().desktopHeader)) {
    Q_UNUSED(unused);
    setObjectName(QStringLiteral("sales_module_desktop_chrome"));
    m_header->setObjectName(QStringLiteral("sales_module_desktop_header"));
}
