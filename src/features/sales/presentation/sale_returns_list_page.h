#pragma once
#include "app/router/stand_in_page.h"

// TODO: the real screen comes with its feature; this page shows its title and arguments.
class SaleReturnsListPage : public StandInPage {
    Q_OBJECT
public:
    explicit SaleReturnsListPage(QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("sale_returns_list_page"), QStringLiteral("Devoluciones"), {}, parent) {}
};
