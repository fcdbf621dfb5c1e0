#pragma once
#include "core/async/state_holder.h"

#include <QString>

#include <memory>
#include <variant>

class SalesRepository;
class CatalogRepository;
class InventoryRepository;

// TODO: the state holder of its screen comes with its feature; this one holds no data yet.
struct SaleCreateState {
    bool operator==(const SaleCreateState &) const = default;
};
using SaleCreateEvent = std::variant<std::monostate>;

// The sale wizard.
class SaleCreateBloc : public Bloc<SaleCreateState, SaleCreateEvent> {
    Q_OBJECT
public:
    SaleCreateBloc(std::shared_ptr<SalesRepository> salesRepository, std::shared_ptr<CatalogRepository> catalogRepository, std::shared_ptr<InventoryRepository> inventoryRepository) : m_salesRepository(std::move(salesRepository)), m_catalogRepository(std::move(catalogRepository)), m_inventoryRepository(std::move(inventoryRepository)) {
    }

private:
    std::shared_ptr<SalesRepository> m_salesRepository;
    std::shared_ptr<CatalogRepository> m_catalogRepository;
    std::shared_ptr<InventoryRepository> m_inventoryRepository;
};
