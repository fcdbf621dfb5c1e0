#pragma once
#include "core/async/state_holder.h"

#include <QString>

#include <memory>
#include <variant>

class SalesRepository;
class CatalogRepository;
class PaymentMethodsRepository;
class InventoryRepository;
class ShiftRepository;

struct QuickSalePosResetAfterSale {
    bool operator==(const QuickSalePosResetAfterSale &) const = default;
};

// TODO: the state holder of its screen comes with its feature; this one holds no data yet.
struct QuickSaleState {
    bool operator==(const QuickSaleState &) const = default;
};
using QuickSaleEvent = std::variant<QuickSalePosResetAfterSale>;

// The point of sale: cart, payment lines, checkout. One instance for the whole process.
class QuickSaleBloc : public Bloc<QuickSaleState, QuickSaleEvent> {
    Q_OBJECT
public:
    QuickSaleBloc(std::shared_ptr<SalesRepository> salesRepository, std::shared_ptr<CatalogRepository> catalogRepository, std::shared_ptr<PaymentMethodsRepository> paymentMethodsRepository, std::shared_ptr<InventoryRepository> inventoryRepository, std::shared_ptr<ShiftRepository> shiftRepository) : m_salesRepository(std::move(salesRepository)), m_catalogRepository(std::move(catalogRepository)), m_paymentMethodsRepository(std::move(paymentMethodsRepository)), m_inventoryRepository(std::move(inventoryRepository)), m_shiftRepository(std::move(shiftRepository)) {
        on<QuickSalePosResetAfterSale>([](QuickSalePosResetAfterSale) -> QCoro::Task<> { co_return; });
    }

private:
    std::shared_ptr<SalesRepository> m_salesRepository;
    std::shared_ptr<CatalogRepository> m_catalogRepository;
    std::shared_ptr<PaymentMethodsRepository> m_paymentMethodsRepository;
    std::shared_ptr<InventoryRepository> m_inventoryRepository;
    std::shared_ptr<ShiftRepository> m_shiftRepository;
};
