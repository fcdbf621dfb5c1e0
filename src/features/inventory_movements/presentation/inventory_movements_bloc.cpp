/*
 * Turns list events into states: a first page replaces the rows, a next page is appended to them,
 * and an inserted movement goes in front. The two page loads are coroutines that emit once before
 * their wait and once after it, always as a copy of the current state with a few fields changed.
 * They share m_generation, which tells a resumed load whether a newer first page has been asked
 * for meanwhile. Failures end up as text in the state and leave the rows alone.
 */
#include "features/inventory_movements/presentation/inventory_movements_bloc.h"

#include "core/api/api_exception.h"
#include "core/utils/error_text.h"
#include "features/inventory_movements/data/inventory_movements_repository.h"

#include <QSet>

namespace {

// Rethrows the stored exception to learn its type: an ApiException gives its own message, anything
// else goes through describeError().
QString failureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &e) {
        return e.message();
    } catch (...) {
        return describeError(error);
    }
}

// The oldest time among the movements shown; the repository takes it as the upper bound of the
// local rows it merges into a later page.
std::optional<QDateTime> oldestShown(const QList<InventoryMovement> &movements) {
    std::optional<QDateTime> oldest;
    // Movements without a time are skipped, so the result is empty when none has one, and
    // fetchPage() then gets no bound.
    for (const InventoryMovement &movement : movements)
        if (movement.createdAt && (!oldest || *movement.createdAt < *oldest)) oldest = movement.createdAt;
    return oldest;
}

}  // namespace

InventoryMovementsState InventoryMovementsState::copyWith(Changes changes) const {
    InventoryMovementsState next = *this;
    if (changes.loading) next.loading = *changes.loading;
    if (changes.movements) next.movements = std::move(*changes.movements);
    // Clearing wins when a change carries both clearError and an error text.
    if (changes.clearError) {
        next.error.reset();
    } else if (changes.error) {
        next.error = std::move(changes.error);
    }
    if (changes.currentPage) next.currentPage = *changes.currentPage;
    if (changes.hasMore) next.hasMore = *changes.hasMore;
    if (changes.isLoadingMore) next.isLoadingMore = *changes.isLoadingMore;
    // An empty filter is a real value, meaning every store, so it cannot also mean "unchanged".
    // The separate flag tells the two apart.
    if (changes.updateFilterLocation) next.filterLocationId = changes.filterLocationId;
    return next;
}

InventoryMovementsBloc::InventoryMovementsBloc(std::shared_ptr<InventoryMovementsRepository> repository)
    : m_repository(std::move(repository)) {
    on<InventoryMovementsLoaded>([this](InventoryMovementsLoaded e) { return onLoaded(e.locationId); });
    // A refresh is queued as an ordinary first-page load, so both follow the same path through
    // onLoaded().
    on<InventoryMovementsRefreshed>([this](InventoryMovementsRefreshed e) -> QCoro::Task<> {
        add(InventoryMovementsLoaded{e.locationId});
        co_return;
    });
    on<InventoryMovementInserted>([this](InventoryMovementInserted e) -> QCoro::Task<> {
        // Goes first whatever its time is, ahead of the rows in the state at the moment the event
        // is handled.
        emitState(state().copyWith({.movements = QList<InventoryMovement>{e.movement} + state().movements}));
        co_return;
    });
    on<InventoryMovementsNextPage>([this](InventoryMovementsNextPage) { return onNextPage(); });
}

// hasMore turns false before the request and becomes true again only through a successful answer,
// so after a failed first page no next page is fetched.
QCoro::Task<> InventoryMovementsBloc::onLoaded(std::optional<qint64> locationId) {
    const quint64 generation = ++m_generation;
    // The movements already shown stay until the answer comes.
    emitState(state().copyWith({.loading = true, .currentPage = 1, .hasMore = false, .filterLocationId = locationId,
                                .clearError = true, .updateFilterLocation = true}));
    QPointer<InventoryMovementsBloc> self(this);
    auto repository = m_repository;
    try {
        const auto page = co_await repository->fetchPage(locationId, 1);
        if (!self || generation != m_generation) co_return;
        // The rows are replaced, not merged. isLoadingMore is left alone: a next page still
        // waiting resets it when it resumes.
        emitState(state().copyWith({.loading = false, .movements = page.items, .currentPage = 1, .hasMore = page.hasMore()}));
    } catch (...) {
        if (!self || generation != m_generation) co_return;
        emitState(state().copyWith({.loading = false, .error = failureText(std::current_exception())}));
    }
}

QCoro::Task<> InventoryMovementsBloc::onNextPage() {
    const InventoryMovementsState &current = state();
    // Repeated requests near the end of the list stop here while a page is on its way, when
    // nothing more is expected, or while a first page is loading.
    if (current.isLoadingMore || !current.hasMore || current.loading) co_return;
    // Takes the current number without raising it, since a next page does not make a first-page
    // load obsolete.
    const quint64 generation = m_generation;
    const std::optional<qint64> store = current.filterLocationId;
    const int pageNumber = current.currentPage + 1;
    const std::optional<QDateTime> olderThan = oldestShown(current.movements);
    emitState(state().copyWith({.isLoadingMore = true}));
    QPointer<InventoryMovementsBloc> self(this);
    auto repository = m_repository;
    try {
        const auto page = co_await repository->fetchPage(store, pageNumber, olderThan);
        if (!self) co_return;
        // A first page was asked for during the wait, so these rows belong to an older list. They
        // are dropped, but the flag must still be cleared or later next-page requests would be
        // refused.
        if (generation != m_generation) {
            emitState(state().copyWith({.isLoadingMore = false}));
            co_return;
        }
        // The rows are read again after the wait, so a movement inserted meanwhile is kept. Ids
        // already shown are skipped: rows a, b and a page b, c give a, b, c.
        QList<InventoryMovement> movements = state().movements;
        QSet<QString> shown;
        for (const InventoryMovement &movement : movements) shown.insert(movement.id);
        for (const InventoryMovement &movement : page.items) {
            if (shown.contains(movement.id)) continue;
            shown.insert(movement.id);
            movements.append(movement);
        }
        emitState(state().copyWith({.movements = std::move(movements), .currentPage = pageNumber,
                                    .hasMore = page.hasMore(), .isLoadingMore = false}));
    } catch (...) {
        if (!self) co_return;
        // The page stays the same: the next scroll near the end asks for it again.
        emitState(state().copyWith({.error = failureText(std::current_exception()), .isLoadingMore = false}));
    }
}
