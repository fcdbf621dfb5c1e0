#pragma once
#include "app/router/stand_in_page.h"

#include <functional>
#include <memory>

class InventoryBloc;

// TODO: the stock list comes with its feature; this page shows its title.
// Reads the process-wide InventoryBloc its route provides and never closes it.
class InventoryListPage : public StandInPage {
    Q_OBJECT
public:
    InventoryListPage(std::function<void(QString itemId)> openItem, std::shared_ptr<InventoryBloc> bloc,
                      QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("inventory_list_page"), QStringLiteral("Inventario"), {}, parent),
          m_openItem(std::move(openItem)),
          m_bloc(std::move(bloc)) {}

    const std::function<void(QString)> &openItem() const { return m_openItem; }
    InventoryBloc *bloc() const { return m_bloc.get(); }

private:
    std::function<void(QString)> m_openItem;
    std::shared_ptr<InventoryBloc> m_bloc;
};
