#pragma once
#include "core/async/state_holder.h"
#include "features/sales/presentation/sale_create_event.h"
#include "features/sales/presentation/sale_create_state.h"

#include <memory>

class SalesRepository;
class CatalogRepository;
class InventoryRepository;

// The back-office sale wizard: a store, an optional customer and notes, product lines and a
// general discount, recorded as a draft sale without payments. It reads the catalogue from the
// local store only and records through the sales repository, so it works the same offline. One
// instance per visit of the wizard. Handlers run side by side; one that waits publishes on the
// state as it is when its answer comes, changing only its own fields.
class SaleCreateBloc : public Bloc<SaleCreateState, SaleCreateEvent> {
    Q_OBJECT
public:
    SaleCreateBloc(std::shared_ptr<SalesRepository> salesRepository, std::shared_ptr<CatalogRepository> catalogRepository,
                   std::shared_ptr<InventoryRepository> inventoryRepository);

    static const QString kNotACustomer;

private:
    QCoro::Task<> onStarted();
    QCoro::Task<> onLocationSelected(SaleCreateLocationSelected event);
    QCoro::Task<> onSubmitted();
    void onLineRemoved(const SaleCreateLineRemoved &event);
    void onLineUpdated(const SaleCreateLineUpdated &event);

    std::shared_ptr<SalesRepository> m_salesRepository;
    std::shared_ptr<CatalogRepository> m_catalogRepository;
    std::shared_ptr<InventoryRepository> m_inventoryRepository;
};
