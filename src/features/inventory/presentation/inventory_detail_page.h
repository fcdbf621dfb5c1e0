#pragma once
#include "app/router/stand_in_page.h"

// TODO: the real screen comes with its feature; this page shows its title and arguments.
class InventoryDetailPage : public StandInPage {
    Q_OBJECT
public:
    explicit InventoryDetailPage(const QString &id, QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("inventory_detail_page"), QStringLiteral("Detalle de inventario"), {{QStringLiteral("id"), id}}, parent), m_id(id) {}

    const QString &id() const { return m_id; }

private:
    QString m_id;
};
