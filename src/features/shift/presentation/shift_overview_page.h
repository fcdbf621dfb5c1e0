#pragma once
#include "app/router/stand_in_page.h"

// TODO: the real screen comes with its feature; this page shows its title and arguments.
class ShiftOverviewPage : public StandInPage {
    Q_OBJECT
public:
    explicit ShiftOverviewPage(QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("shift_overview_page"), QStringLiteral("Turno"), {}, parent) {}
};
