#pragma once
#include "app/router/stand_in_page.h"

// TODO: the real screen comes with its feature; this page shows its title and arguments.
class CashOutflowsPage : public StandInPage {
    Q_OBJECT
public:
    explicit CashOutflowsPage(QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("cash_outflows_page"), QStringLiteral("Retiros de caja"), {}, parent) {}
};
