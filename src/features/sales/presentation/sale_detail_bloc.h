#pragma once
#include "core/async/state_holder.h"

#include <QString>

#include <memory>
#include <variant>

class SalesRepository;

struct SaleDetailFetched {
    QString saleId;
    bool operator==(const SaleDetailFetched &) const = default;
};

// TODO: the state holder of its screen comes with its feature; this one holds no data yet.
struct SaleDetailState {
    bool operator==(const SaleDetailState &) const = default;
};
using SaleDetailEvent = std::variant<SaleDetailFetched>;

// Loads one sale for its detail page.
class SaleDetailBloc : public Bloc<SaleDetailState, SaleDetailEvent> {
    Q_OBJECT
public:
    explicit SaleDetailBloc(std::shared_ptr<SalesRepository> salesRepository) : m_salesRepository(std::move(salesRepository)) {
        on<SaleDetailFetched>([](SaleDetailFetched) -> QCoro::Task<> { co_return; });
    }

private:
    std::shared_ptr<SalesRepository> m_salesRepository;
};
