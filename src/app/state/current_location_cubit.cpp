/*
 * Fetches the stores through the repository and publishes whole new states with emitState.
 * bootstrap and refresh share hydrateLocations and differ in how they choose the selection; select
 * changes the selection alone. Both loads suspend, so a QPointer tells them afterwards whether the
 * cubit still exists before they touch its members.
 */
#include "app/state/current_location_cubit.h"

#include "core/utils/log.h"
#include "features/catalog/data/catalog_repository.h"

#include <QPointer>

CurrentLocationState CurrentLocationState::copyWith(Changes changes) const {
    CurrentLocationState next = *this;
    if (changes.locations) next.locations = std::move(*changes.locations);
    if (changes.selected) next.selected = std::move(*changes.selected);
    if (changes.loading) next.loading = *changes.loading;
    return next;
}

CurrentLocationCubit::CurrentLocationCubit(std::shared_ptr<CatalogRepository> catalog)
    : Cubit<CurrentLocationState>(CurrentLocationState{}), m_catalog(std::move(catalog)) {}

QCoro::Task<std::vector<Location>> CurrentLocationCubit::hydrateLocations() {
    // The coroutine frame holds its own shared_ptr, so the repository outlives both awaits even if
    // the cubit is destroyed meanwhile.
    auto catalog = m_catalog;
    QList<Location> locations = co_await catalog->getLocations(false);
    // An empty local copy usually means nothing was pulled yet: ask the server once.
    if (locations.empty()) locations = co_await catalog->getLocations(true);
    co_return std::vector<Location>(locations.begin(), locations.end());
}

QCoro::Task<> CurrentLocationCubit::bootstrap() {
    // A later sign-in starts another load; whichever answer comes last, only the newest load's is
    // applied, so one account's stores never replace another's.
    const quint64 generation = ++m_bootstrapGeneration;
    QPointer<CurrentLocationCubit> self(this);
    std::optional<std::vector<Location>> loaded;
    try {
        loaded = co_await hydrateLocations();
    } catch (const std::exception &e) {
        LOG_DEBUG("CurrentLocationCubit.bootstrap") << "no se pudieron cargar las tiendas: " << e.what();
    }
    // The pointer is tested first because the generation is a member. With two sign-ins, the first
    // load holds 1 while the member is 2, so its answer is dropped.
    if (!self || generation != m_bootstrapGeneration) co_return;
    // An unset optional means the load threw; an empty list is a success with no stores.
    if (!loaded) {
        emitState(state().copyWith({.loading = false}));
        co_return;
    }
    std::optional<Location> selection;
    // Copied out before the list is moved into the new state below.
    if (loaded->size() == 1) selection = loaded->front();
    emitState(state().copyWith({.locations = std::move(*loaded), .selected = selection, .loading = false}));
}

QCoro::Task<> CurrentLocationCubit::refresh() {
    QPointer<CurrentLocationCubit> self(this);
    std::vector<Location> loaded;
    try {
        loaded = co_await hydrateLocations();
    } catch (const std::exception &e) {
        LOG_DEBUG("CurrentLocationCubit.refresh") << "no se pudieron recargar las tiendas: " << e.what();
        co_return;
    }
    if (!self) co_return;
    // The state is read after the await, so a selection made during the load counts. Without a
    // match this stays empty, which clears the selection.
    std::optional<Location> selection;
    if (const auto &current = state().selected) {
        for (const auto &location : loaded) {
            if (location.id == current->id) {
                // The selected object itself is kept, not the fresh copy from the list.
                selection = current;
                break;
            }
        }
    }
    emitState(state().copyWith({.locations = std::move(loaded), .selected = selection, .loading = false}));
}

void CurrentLocationCubit::select(std::optional<Location> location) {
    // Only ids are compared: a location with the same id but other changed fields emits nothing.
    const std::optional<QString> currentId = state().selected ? std::optional(state().selected->id) : std::nullopt;
    const std::optional<QString> newId = location ? std::optional(location->id) : std::nullopt;
    if (currentId == newId) return;
    emitState(state().copyWith({.selected = std::move(location)}));
}
