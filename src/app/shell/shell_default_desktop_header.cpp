/*
 * Packs the constructor's arguments into one options struct for the base class, which receives
 * everything at construction and leaves nothing to set up afterwards.
 */
#include "app/shell/shell_default_desktop_header.h"

namespace {
BrenmoDesktopHeader::Options headerOptions(const QString &title, const QIcon &icon, bool showStoreSelector,
                                           QList<QWidget *> actions) {
    BrenmoDesktopHeader::Options options;
    options.icon = icon;
    options.title = title;
    options.showStoreSelector = showStoreSelector;
    // Set even when the selector is not shown; callers choose only whether it appears.
    options.allowAllStores = true;
    options.actions = std::move(actions);
    return options;
}
}  // namespace

ShellDefaultDesktopHeader::ShellDefaultDesktopHeader(const QString &title, const QIcon &icon, bool showStoreSelector,
                                                     QList<QWidget *> actions, QWidget *parent)
    : BrenmoDesktopHeader(headerOptions(title, icon, showStoreSelector, std::move(actions)), parent) {}
