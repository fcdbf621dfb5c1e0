#pragma once
// The state of the stock movements list: the movements shown, newest first, paged by the
// repository, and the store the list is filtered to. Built anew for each visit of the screen.
#include "core/async/state_holder.h"
#include "features/inventory_movements/domain/inventory_movement.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

class InventoryMovementsRepository;

struct InventoryMovementsState {
    bool loading = false;
    QList<InventoryMovement> movements;  // in display order
    std::optional<QString> error;        // kept, not shown
    int currentPage = 1;
    bool hasMore = false;
    bool isLoadingMore = false;
    std::optional<qint64> filterLocationId;  // none: every store

    // Fields left out keep their value; the filter is taken only with `updateFilterLocation`.
    struct Changes {
        std::optional<bool> loading = std::nullopt;
        std::optional<QList<InventoryMovement>> movements = std::nullopt;
        std::optional<QString> error = std::nullopt;
        std::optional<int> currentPage = std::nullopt;
        std::optional<bool> hasMore = std::nullopt;
        std::optional<bool> isLoadingMore = std::nullopt;
        std::optional<qint64> filterLocationId = std::nullopt;
        bool clearError = false;
        bool updateFilterLocation = false;
    };
    InventoryMovementsState copyWith(Changes changes) const;

    bool operator==(const InventoryMovementsState &) const = default;
};

struct InventoryMovementsLoaded {
    std::optional<qint64> locationId;
};
struct InventoryMovementsRefreshed {
    std::optional<qint64> locationId;
};
struct InventoryMovementInserted {
    InventoryMovement movement;
};
struct InventoryMovementsNextPage {};

using InventoryMovementsEvent = std::variant<InventoryMovementsLoaded, InventoryMovementsRefreshed,
                                             InventoryMovementInserted, InventoryMovementsNextPage>;

class InventoryMovementsBloc : public Bloc<InventoryMovementsState, InventoryMovementsEvent> {
    Q_OBJECT
public:
    explicit InventoryMovementsBloc(std::shared_ptr<InventoryMovementsRepository> repository);

private:
    QCoro::Task<> onLoaded(std::optional<qint64> locationId);
    QCoro::Task<> onNextPage();

    std::shared_ptr<InventoryMovementsRepository> m_repository;
    // Bumped by every first-page load: only the latest request's answer is applied (the two loads
    // at the screen's start may answer in either order), and a next page asked for before it is
    // dropped.
    quint64 m_generation = 0;
};
