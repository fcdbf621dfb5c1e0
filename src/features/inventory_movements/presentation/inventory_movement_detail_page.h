#pragma once
#include "app/router/stand_in_page.h"

// TODO: the real screen comes with its feature; this page shows its title and arguments.
class InventoryMovementDetailPage : public StandInPage {
    Q_OBJECT
public:
    explicit InventoryMovementDetailPage(const QString &movementId, QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("inventory_movement_detail_page"), QStringLiteral("Movimiento de inventario"), {{QStringLiteral("movementId"), movementId}}, parent), m_movementId(movementId) {}

    const QString &movementId() const { return m_movementId; }

private:
    QString m_movementId;
};
