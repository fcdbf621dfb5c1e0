#pragma once
#include "app/router/stand_in_page.h"

// TODO: the real screen comes with its feature; this page shows its title and arguments.
class SplashScreen : public StandInPage {
    Q_OBJECT
public:
    explicit SplashScreen(QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("splash_screen"), QStringLiteral("Lirvane"), {}, parent) {}
};
