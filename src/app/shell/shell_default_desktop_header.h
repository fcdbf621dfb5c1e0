#pragma once
#include "shared/widgets/brenmo_desktop_header.h"

// The desktop page header most shell pages publish: their icon and title, their actions, and the
// store chip (with "Todas las tiendas" offered) when asked for.
class ShellDefaultDesktopHeader : public BrenmoDesktopHeader {
    Q_OBJECT
public:
    ShellDefaultDesktopHeader(const QString &title, const QIcon &icon, bool showStoreSelector,
                              QList<QWidget *> actions = {}, QWidget *parent = nullptr);
};
