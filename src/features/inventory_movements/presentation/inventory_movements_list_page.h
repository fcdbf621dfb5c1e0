#pragma once
#include "app/router/stand_in_page.h"

// TODO: the real screen comes with its feature; this page shows its title and arguments.
class InventoryMovementsListPage : public StandInPage {
    Q_OBJECT
public:
    explicit InventoryMovementsListPage(QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("inventory_movements_list_page"), QStringLiteral("Movimientos de inventario"), {}, parent) {}
};
