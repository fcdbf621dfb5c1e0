#pragma once
#include "core/async/state_holder.h"

#include <QString>

#include <memory>
#include <variant>

class InventoryRepository;

struct InventoryRefreshed {
    bool operator==(const InventoryRefreshed &) const = default;
};

// TODO: the state holder of its screen comes with its feature; this one holds no data yet.
struct InventoryState {
    bool operator==(const InventoryState &) const = default;
};
using InventoryEvent = std::variant<InventoryRefreshed>;

// The stock list. One instance for the whole process.
class InventoryBloc : public Bloc<InventoryState, InventoryEvent> {
    Q_OBJECT
public:
    explicit InventoryBloc(std::shared_ptr<InventoryRepository> inventoryRepository) : m_inventoryRepository(std::move(inventoryRepository)) {
        on<InventoryRefreshed>([](InventoryRefreshed) -> QCoro::Task<> { co_return; });
    }

private:
    std::shared_ptr<InventoryRepository> m_inventoryRepository;
};
