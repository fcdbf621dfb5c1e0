#pragma once
#include "core/async/state_holder.h"
#include "features/catalog/domain/location.h"

#include <memory>
#include <optional>
#include <vector>

class CatalogRepository;

// The organisation's stores and the one the user selected; no selection means all stores.
struct CurrentLocationState {
    std::vector<Location> locations;
    std::optional<Location> selected;
    bool loading = true;

    // Fields left out keep their value. `selected` given as std::optional<Location>{} clears the
    // selection, which is different from leaving it out.
    struct Changes {
        std::optional<std::vector<Location>> locations = std::nullopt;
        std::optional<std::optional<Location>> selected = std::nullopt;
        std::optional<bool> loading = std::nullopt;
    };
    CurrentLocationState copyWith(Changes changes) const;

    bool operator==(const CurrentLocationState &) const = default;
};

// The selected store, shared by the shell and the sales, shift and till-withdrawal screens.
// One instance for the whole process, never closed.
class CurrentLocationCubit : public Cubit<CurrentLocationState> {
    Q_OBJECT
public:
    explicit CurrentLocationCubit(std::shared_ptr<CatalogRepository> catalog);

    // Loads the stores after a sign-in: exactly one store is selected, otherwise none, whatever
    // was selected before. A failure only ends the loading state. The selection lives in memory
    // only: a new run of the program starts with none.
    QCoro::Task<> bootstrap();
    // Reloads the stores after a synchronisation, keeping the selection while its store exists.
    // A failure changes nothing.
    QCoro::Task<> refresh();
    void select(std::optional<Location> location);

private:
    QCoro::Task<std::vector<Location>> hydrateLocations();

    std::shared_ptr<CatalogRepository> m_catalog;
    quint64 m_bootstrapGeneration = 0;
};
