#pragma once
#include "app/router/stand_in_page.h"

// TODO: the real screen comes with its feature; this page shows its title and arguments.
class LoginPage : public StandInPage {
    Q_OBJECT
public:
    explicit LoginPage(QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("login_page"), QStringLiteral("Iniciar sesión"), {}, parent) {}
};
