#pragma once
#include "app/router/stand_in_page.h"

// TODO: the real screen comes with its feature; this page shows its title and arguments.
class ProfilePage : public StandInPage {
    Q_OBJECT
public:
    explicit ProfilePage(QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("profile_page"), QStringLiteral("Perfil"), {}, parent) {}
};
