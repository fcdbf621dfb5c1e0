#pragma once
#include "app/router/router.h"
#include "app/router/stand_in_page.h"

// TODO: the full update page (versions, download link) comes with the version check work.
// The page refuses the back action: there is no way on from it.
class AppUpdateRequiredPage : public StandInPage {
    Q_OBJECT
public:
    explicit AppUpdateRequiredPage(QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("app_update_required_page"), QStringLiteral("Actualización requerida"), {}, parent) {
        Router::setRefusesBack(this);
    }
};
