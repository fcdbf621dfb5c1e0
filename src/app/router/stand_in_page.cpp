/*
 * Builds a simple page from a title and a list of name and value pairs. The constructor does all
 * the work: it stacks a bold title and one line per pair in a body widget, then gives that body, a
 * desktop header and a mobile app bar to a PageWithShellChrome that fills the page. The arguments
 * are read once and not kept.
 */
#include "app/router/stand_in_page.h"

#include "app/shell/page_app_bar.h"
#include "app/shell/shell_chrome.h"
#include "app/shell/shell_default_desktop_header.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"

#include <QLabel>
#include <QVBoxLayout>

StandInPage::StandInPage(const QString &objectName, const QString &title, const Arguments &arguments,
                         QWidget *parent)
    : QWidget(parent) {
    setObjectName(objectName);
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("stand_in_body"));
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 24, 24, 24);
    auto *titleLabel = new QLabel(title, body);
    titleLabel->setObjectName(QStringLiteral("page_title"));
    QFont font = titleLabel->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    titleLabel->setFont(font);
    layout->addWidget(titleLabel);
    for (const auto &[name, value] : arguments) {
        // Both placeholders are filled in one pass, so a value that itself contains "%1" is shown
        // as it is.
        auto *label = new QLabel(QStringLiteral("%1: %2").arg(name, value), body);
        label->setObjectName(QStringLiteral("page_argument_") + name);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }
    // The stretch takes the spare height and keeps the labels together at the top.
    layout->addStretch();

    // Inside the shell the page publishes its header and app bar like every section does.
    PageWithShellChrome::Chrome chrome;
    chrome.desktopHeader = new ShellDefaultDesktopHeader(
        title, AppIcons::icon(AppIcon::storefront, QColor::fromRgba(AppTheme::kPrimary), 22), true);
    chrome.mobileAppBar = new PageAppBar(title);
    m_chrome = new PageWithShellChrome(chrome, body, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_chrome);
}
