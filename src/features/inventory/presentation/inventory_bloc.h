#pragma once
// The state of the stock list: the local stock rows of the selected store, loaded a page at a
// time, with the search text, the sort and the rows selected for export. The search and the sort
// work on the rows already loaded. One instance for the whole process: the screen finds it as it
// was left, and the point of sale sends it `InventoryRefreshed` after a sale.
#include "core/async/state_holder.h"
#include "features/inventory/domain/inventory_item.h"
#include "shared/grid/grid_selection.h"
#include "shared/grid/sort_config.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class InventoryRepository;

struct InventoryState {
    QList<InventoryItem> items;  // pages 1 to currentPage, in the repository's order
    QString search;              // as typed
    int currentPage = 1;
    bool hasMore = true;
    bool isLoading = false;
    bool isLoadingMore = false;
    bool isSubmitting = false;
    std::optional<QString> error;
    std::optional<QString> successMessage;
    std::optional<SortConfig> sortConfig;
    GridSelection selection;
    bool isLoadingAll = false;
    std::optional<QString> filterLocationId;  // none lists every store

    // Fields left out keep their value. The filter is taken only with `updateFilterLocation`
    // (then none clears it).
    struct Changes {
        std::optional<QList<InventoryItem>> items = std::nullopt;
        std::optional<QString> search = std::nullopt;
        std::optional<int> currentPage = std::nullopt;
        std::optional<bool> hasMore = std::nullopt;
        std::optional<bool> isLoading = std::nullopt;
        std::optional<bool> isLoadingMore = std::nullopt;
        std::optional<bool> isSubmitting = std::nullopt;
        std::optional<QString> error = std::nullopt;
        std::optional<QString> successMessage = std::nullopt;
        std::optional<SortConfig> sortConfig = std::nullopt;
        std::optional<GridSelection> selection = std::nullopt;
        std::optional<bool> isLoadingAll = std::nullopt;
        std::optional<QString> filterLocationId = std::nullopt;
        bool clearError = false;
        bool clearSearch = false;
        bool clearSort = false;
        bool updateFilterLocation = false;
    };
    InventoryState copyWith(Changes changes) const;

    // The loaded rows whose search text holds the lower-cased search, in the chosen order (without
    // a sort: newest change first, rows without a time last).
    QList<InventoryItem> sortedItems() const;
    // A search that is not blank, or a sort.
    bool hasActiveFilters() const;

    bool operator==(const InventoryState &) const = default;
};

// The order of two rows by a column of the list: negative, zero or positive.
int compareInventoryItemsByKey(const InventoryItem &a, const InventoryItem &b, const QString &columnId);

struct InventoryFetched {};
struct InventoryLocationFilterChanged {
    std::optional<QString> locationId;
};
struct InventoryRefreshed {
    bool operator==(const InventoryRefreshed &) const = default;
};
struct InventoryNextPage {};
struct InventorySearchChanged {
    QString search;
};
struct InventoryFiltersCleared {};
struct InventorySortCleared {};
// Stock record create, update and delete: they run the operation set with `setItemOperations`.
struct InventoryItemCreated {};
struct InventoryItemUpdated {};
struct InventoryItemDeleted {};
struct InventorySortChanged {
    SortConfig sortConfig;
};
struct InventorySelectionToggled {
    QString id;
};
struct InventorySelectAllToggled {};
struct InventorySelectionCleared {};
struct InventoryLoadAllPages {};

using InventoryEvent =
    std::variant<InventoryFetched, InventoryLocationFilterChanged, InventoryRefreshed, InventoryNextPage,
                 InventorySearchChanged, InventoryFiltersCleared, InventorySortCleared, InventoryItemCreated,
                 InventoryItemUpdated, InventoryItemDeleted, InventorySortChanged, InventorySelectionToggled,
                 InventorySelectAllToggled, InventorySelectionCleared, InventoryLoadAllPages>;

// The stock record operations behind InventoryItemCreated, InventoryItemUpdated and
// InventoryItemDeleted. The application has none of its own (the back office takes no such
// request), so none is set by default; an event whose operation is unset only logs.
struct InventoryItemOperations {
    std::function<QCoro::Task<>()> create = nullptr;
    std::function<QCoro::Task<>()> update = nullptr;
    std::function<QCoro::Task<>()> remove = nullptr;
};

class InventoryBloc : public Bloc<InventoryState, InventoryEvent> {
    Q_OBJECT
public:
    explicit InventoryBloc(std::shared_ptr<InventoryRepository> inventoryRepository);

    // Back to the initial state (a new session starts empty); loads still running are dropped.
    void reset();

    // Taken by the events that arrive from now on.
    void setItemOperations(InventoryItemOperations operations);

private:
    struct ItemOperationTexts;
    QCoro::Task<> onFetched();
    QCoro::Task<> onLocationFilterChanged(std::optional<QString> locationId);
    QCoro::Task<> onRefreshed();
    // Reads page 1 of `filter` for the load that is current now; a later load drops its answer. A
    // refresh also empties the selection and the error.
    QCoro::Task<> loadFirstPage(std::optional<QString> filter, bool refresh, const char *tag, QString failedText);
    QCoro::Task<> onNextPage();
    QCoro::Task<> onLoadAllPages();
    // Marks the state submitting, runs `operation` and on success shows `texts->done` and reloads
    // page 1 as a refresh does; a failure puts its text into the error.
    QCoro::Task<> runItemOperation(std::function<QCoro::Task<>()> operation, const ItemOperationTexts *texts);

    std::shared_ptr<InventoryRepository> m_inventoryRepository;
    // Bumped by every first-page load and by reset: a read whose generation is no longer current
    // belongs to an older filter or session, and its answer is dropped.
    quint64 m_generation = 0;
    // Bumped by reset only: an operation that ends in a later session leaves its state alone.
    quint64 m_session = 0;
    InventoryItemOperations m_itemOperations;
};
