#pragma once
#include <QColor>
#include <QIcon>
#include <QPixmap>

// The small set of line icons the shared screens use, drawn with the painter so they take any
// colour and size without image files.
enum class AppIcon {
    checkCircle,     // outlined check mark in a circle
    checkCircleFilled,
    errorCircle,     // outlined exclamation in a circle
    warning,         // warning triangle
    info,            // outlined letter i in a circle
    storefront,      // filled storefront
    storeOutlined,
    allInclusive,    // the infinity sign
    close,
    expandMore,      // downward chevron
    logout,
    person,
    inbox,
    copy,
    update,          // two turning arrows
    mail,
    lock,
    eye,
    eyeOff,
    arrowBack,
    menu,            // three horizontal lines
};

class AppIcons {
public:
    static QPixmap pixmap(AppIcon icon, const QColor &color, int size, qreal devicePixelRatio = 2.0);
    static QIcon icon(AppIcon icon, const QColor &color, int size = 24);
};
