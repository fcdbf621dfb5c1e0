/*
 * Holds the loaded stock rows together with their search, sort, selection and paging, and turns
 * events into new states. The constructor ties each event to a handler; handlers that need data
 * wait for the repository and then emit a changed copy of the state. Two counters protect those
 * waits: the generation rises when the rows are about to be replaced, the session when everything
 * is reset, and a handler compares the value it noted before waiting with the current one.
 * Searching and sorting work on the loaded rows and ask the repository for nothing.
 */
#include "features/inventory/presentation/inventory_bloc.h"

#include "core/api/api_exception.h"
#include "core/utils/error_text.h"
#include "core/utils/json_fields.h"
#include "core/utils/log.h"
#include "features/inventory/data/inventory_repository.h"

#include <QDateTime>

#include <algorithm>
#include <vector>

namespace {

const QString kLoadFailed = QStringLiteral("No se pudo cargar el inventario. Revisa la conexión e inténtalo de nuevo.");
const QString kRefreshFailed = QStringLiteral("No se pudo actualizar el inventario.");
const QString kNextPageFailed = QStringLiteral("No se pudieron cargar más filas de inventario.");
const QString kLoadAllFailed = QStringLiteral("No se pudieron cargar todas las páginas de inventario.");

// Trimmed; blank means every store.
std::optional<QString> normalizedFilter(const std::optional<QString> &id) {
    if (!id) return std::nullopt;
    const QString trimmed = id->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// A named function because failureText and ItemOperationTexts take the source of the message as a
// function pointer.
QString serverMessage(const ApiException &e) { return e.message(); }

// The code the back office puts into the body of a refused stock change, when it is an object.
std::optional<qint64> responseCode(const ApiException &e) {
    if (!e.data() || !e.data()->isObject()) return std::nullopt;
    return jsonf::lenientInteger(jsonf::firstNonNull(e.data()->toObject(), {"code", "errorCode", "Code", "ErrorCode"}));
}

// A stock record linked to a parent product keeps no stock of its own: the back office refuses
// the changes that would break that with one of three codes, which get a sentence saying what to
// fix; any other refusal keeps the server's message.
QString friendlyParentStockError(const ApiException &e) {
    // A refusal without a readable code becomes 0, which matches no case and so falls through to
    // the server's message.
    switch (responseCode(e).value_or(0)) {
    case 400515:
        return QStringLiteral("Revisa producto padre y factor. Deben ser válidos.");
    case 400516:
        return QStringLiteral("Este producto descuenta stock desde el padre. Ajusta inventario en el padre.");
    case 400517:
        return QStringLiteral("Este producto ya tiene inventario propio. Vacíalo o traspásalo antes de enlazarlo.");
    default:
        return e.message();
    }
}

// The server's words for its failures (as `fromServer` puts them); a fixed sentence (and a log
// line) for anything else.
QString failureText(std::exception_ptr error, const char *tag, const QString &fixed,
                    QString (*fromServer)(const ApiException &) = serverMessage) {
    // Rethrowing is how the stored exception is sorted by type. The pointer must not be null,
    // which holds for callers that pass std::current_exception() from inside a catch block.
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &e) {
        return fromServer(e);
    } catch (...) {
        qCDebug(lcLirvane).noquote().nospace() << tag << describeError(error) << "\n";
        return fixed;
    }
}

bool hasMorePages(const PaginatedResponse<InventoryItem> &page) { return page.hasMore(); }

// The last change counts when known, otherwise the creation; a row with neither has no time and is
// placed by compareTimes.
std::optional<QDateTime> timeOf(const InventoryItem &item) {
    if (item.updatedAt) return item.updatedAt;
    return item.createdAt;
}

// Rows with a time before rows without one; two without a time tie.
int compareTimes(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b) {
    if (a && b) return *a < *b ? -1 : (*b < *a ? 1 : 0);
    // Two rows without a time tie, which leaves their order to the stable sort. When just one has
    // a time, the other counts as older: ascending order puts it first, and the newest-first view,
    // which tests for a result above 0, puts it last.
    if (a.has_value() == b.has_value()) return 0;
    return a ? 1 : -1;  // the row without a time comes first in time order
}

// A missing name becomes an empty text, which sorts ahead of the others in ascending order. The
// later comparison goes by character code and not by language rules, so "ñandú" comes after
// "zumo".
QString lowerName(const std::optional<QString> &name) { return name.value_or(QString()).toLower(); }

}  // namespace

// The log tag, the two sentences and the message reader of one kind of item operation.
// runItemOperation keeps a bare pointer to it while it waits, so an instance must outlive the
// operation; those in the constructor are static for that reason.
struct InventoryBloc::ItemOperationTexts {
    const char *tag;
    QString failed;
    QString done;
    QString (*fromServer)(const ApiException &);
};

// Compares in ascending order, negative when `a` comes first; the caller applies the direction. An
// unknown column gives 0 for every pair, so a stable sort leaves the rows as they were loaded.
int compareInventoryItemsByKey(const InventoryItem &a, const InventoryItem &b, const QString &columnId) {
    if (columnId == QLatin1String("productName"))
        return QString::compare(lowerName(a.productName), lowerName(b.productName), Qt::CaseSensitive);
    if (columnId == QLatin1String("locationName"))
        return QString::compare(lowerName(a.locationName), lowerName(b.locationName), Qt::CaseSensitive);
    if (columnId == QLatin1String("currentStock"))
        return a.currentStock < b.currentStock ? -1 : (b.currentStock < a.currentStock ? 1 : 0);
    if (columnId == QLatin1String("minimumStock"))
        return a.minimumStock < b.minimumStock ? -1 : (b.minimumStock < a.minimumStock ? 1 : 0);
    if (columnId == QLatin1String("updatedAt") || columnId == QLatin1String("createdAt"))
        return compareTimes(timeOf(a), timeOf(b));
    return 0;
}

// A field left unset in `changes` keeps its current value. Where there is a clear flag, it wins
// over a new value given along with it, because an unset optional already means "keep" and cannot
// also mean "remove".
InventoryState InventoryState::copyWith(Changes changes) const {
    InventoryState next = *this;
    if (changes.items) next.items = std::move(*changes.items);
    if (changes.clearSearch) {
        next.search.clear();
    } else if (changes.search) {
        next.search = std::move(*changes.search);
    }
    if (changes.currentPage) next.currentPage = *changes.currentPage;
    if (changes.hasMore) next.hasMore = *changes.hasMore;
    if (changes.isLoading) next.isLoading = *changes.isLoading;
    if (changes.isLoadingMore) next.isLoadingMore = *changes.isLoadingMore;
    if (changes.isSubmitting) next.isSubmitting = *changes.isSubmitting;
    if (changes.clearError) {
        next.error.reset();
    } else if (changes.error) {
        next.error = std::move(changes.error);
    }
    if (changes.successMessage) next.successMessage = std::move(changes.successMessage);
    if (changes.clearSort) {
        next.sortConfig.reset();
    } else if (changes.sortConfig) {
        next.sortConfig = std::move(changes.sortConfig);
    }
    if (changes.selection) next.selection = std::move(*changes.selection);
    if (changes.isLoadingAll) next.isLoadingAll = *changes.isLoadingAll;
    // An unset store is itself a valid choice, meaning every store, so the value alone cannot say
    // whether the filter is to change. Without the flag, each unrelated copy would drop the chosen
    // store.
    if (changes.updateFilterLocation) next.filterLocationId = std::move(changes.filterLocationId);
    return next;
}

// Covers what InventoryFiltersCleared resets, the search and the sort. The chosen store does not
// count, nor does a search made of blanks.
bool InventoryState::hasActiveFilters() const { return !search.trimmed().isEmpty() || sortConfig.has_value(); }

// Works on row positions instead of rows: the search picks positions, the sort rearranges them,
// and whole items are copied only at the end, if at all.
QList<InventoryItem> InventoryState::sortedItems() const {
    const QString needle = search.toLower();
    std::vector<qsizetype> shown;
    shown.reserve(size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i)
        if (needle.isEmpty() || items.at(i).searchHaystack().contains(needle)) shown.push_back(i);

    // The keys are worked out once per row, not once per comparison.
    if (!sortConfig) {
        // Indexed by the row's position in `items`, not by its place in `shown`. Slots of rows the
        // search left out stay empty and are not read.
        std::vector<std::optional<QDateTime>> times(size_t(items.size()));
        for (qsizetype i : shown) times[size_t(i)] = timeOf(items.at(i));
        std::stable_sort(shown.begin(), shown.end(), [&times](qsizetype a, qsizetype b) {
            return compareTimes(times[size_t(a)], times[size_t(b)]) > 0;  // newest first, no time last
        });
    } else {
        const QString &key = sortConfig->columnId;
        const bool desc = sortConfig->direction == SortDirection::desc;
        const bool byName = key == QLatin1String("productName") || key == QLatin1String("locationName");
        // Names get their own branch because comparing them through compareInventoryItemsByKey
        // would lower-case both texts on each comparison. The two must keep the same order: a
        // change to how names compare there belongs here too.
        if (byName) {
            const bool product = key == QLatin1String("productName");
            std::vector<QString> names(size_t(items.size()));
            for (qsizetype i : shown)
                names[size_t(i)] = lowerName(product ? items.at(i).productName : items.at(i).locationName);
            std::stable_sort(shown.begin(), shown.end(), [&names, desc](qsizetype a, qsizetype b) {
                const int order = QString::compare(names[size_t(a)], names[size_t(b)], Qt::CaseSensitive);
                return desc ? order > 0 : order < 0;
            });
        } else {
            std::stable_sort(shown.begin(), shown.end(), [this, &key, desc](qsizetype a, qsizetype b) {
                const int order = compareInventoryItemsByKey(items.at(a), items.at(b), key);
                // Descending order flips the test instead of reversing the result, so ties keep
                // their loaded order both ways. For A, B and C with stocks 5, 8 and 5 it gives B,
                // A, C, whereas reversing the ascending A, C, B would give B, C, A. The test must
                // stay strict, since std::stable_sort requires that equal rows are not ordered
                // before each other.
                return desc ? order > 0 : order < 0;
            });
        }
    }
    // Rows kept whole and in their order (the usual case for rows read from the tenant file, which
    // carry no times) share the loaded list: copying 50,000 rows held the UI thread for a frame or more.
    bool same = qsizetype(shown.size()) == items.size();
    // Checks that position i still holds row i, stopping at the first difference. With three rows,
    // 0, 1, 2 returns the loaded list itself, which QList shares without copying; 1, 0, 2 fails at
    // once, and 0, 2 already failed on the count.
    for (size_t i = 0; same && i < shown.size(); ++i) same = shown[i] == qsizetype(i);
    if (same) return items;
    QList<InventoryItem> result;
    result.reserve(qsizetype(shown.size()));
    for (qsizetype i : shown) result.append(items.at(i));
    return result;
}

InventoryBloc::InventoryBloc(std::shared_ptr<InventoryRepository> inventoryRepository)
    : m_inventoryRepository(std::move(inventoryRepository)) {
    on<InventoryFetched>([this](InventoryFetched) { return onFetched(); });
    on<InventoryLocationFilterChanged>(
        [this](InventoryLocationFilterChanged e) { return onLocationFilterChanged(std::move(e.locationId)); });
    on<InventoryRefreshed>([this](InventoryRefreshed) { return onRefreshed(); });
    on<InventoryNextPage>([this](InventoryNextPage) { return onNextPage(); });
    on<InventorySearchChanged>([this](InventorySearchChanged e) -> QCoro::Task<> {
        emitState(state().copyWith({.search = e.search}));
        co_return;
    });
    on<InventoryFiltersCleared>([this](InventoryFiltersCleared) -> QCoro::Task<> {
        emitState(state().copyWith({.clearSearch = true, .clearSort = true}));
        co_return;
    });
    on<InventorySortCleared>([this](InventorySortCleared) -> QCoro::Task<> {
        emitState(state().copyWith({.clearSort = true}));
        co_return;
    });
    // Creating and updating translate the parent-stock refusals; deleting shows the server's
    // message as it is.
    static const ItemOperationTexts createTexts{"[InventoryBloc._onCreated] ",
                                                QStringLiteral("No se pudo crear el registro de inventario."),
                                                QStringLiteral("Registro de inventario creado."),
                                                friendlyParentStockError};
    static const ItemOperationTexts updateTexts{"[InventoryBloc._onUpdated] ",
                                                QStringLiteral("No se pudo actualizar el inventario."),
                                                QStringLiteral("Inventario actualizado."), friendlyParentStockError};
    static const ItemOperationTexts deleteTexts{"[InventoryBloc._onDeleted] ",
                                                QStringLiteral("No se pudo eliminar el inventario."),
                                                QStringLiteral("Inventario eliminado."), serverMessage};
    // The operation is looked up when the event arrives, not when the handler is registered, so
    // setItemOperations can be called after construction.
    on<InventoryItemCreated>(
        [this](InventoryItemCreated) { return runItemOperation(m_itemOperations.create, &createTexts); });
    on<InventoryItemUpdated>(
        [this](InventoryItemUpdated) { return runItemOperation(m_itemOperations.update, &updateTexts); });
    on<InventoryItemDeleted>(
        [this](InventoryItemDeleted) { return runItemOperation(m_itemOperations.remove, &deleteTexts); });
    on<InventorySortChanged>([this](InventorySortChanged e) -> QCoro::Task<> {
        emitState(state().copyWith({.sortConfig = e.sortConfig}));
        co_return;
    });
    on<InventorySelectionToggled>([this](InventorySelectionToggled e) -> QCoro::Task<> {
        emitState(state().copyWith({.selection = state().selection.toggle(e.id)}));
        co_return;
    });
    on<InventorySelectAllToggled>([this](InventorySelectAllToggled) -> QCoro::Task<> {
        // Every loaded row, whether the search shows it or not.
        QStringList ids;
        ids.reserve(state().items.size());
        for (const InventoryItem &item : state().items) ids.append(item.id);
        const GridSelection &current = state().selection;
        // One event serves both ways: if all loaded rows are already selected the selection is
        // emptied, otherwise the missing ones are added.
        emitState(state().copyWith(
            {.selection = current.isAllSelected(ids) ? GridSelection::empty() : current.selectAll(ids)}));
        co_return;
    });
    on<InventorySelectionCleared>([this](InventorySelectionCleared) -> QCoro::Task<> {
        emitState(state().copyWith({.selection = GridSelection::empty()}));
        co_return;
    });
    on<InventoryLoadAllPages>([this](InventoryLoadAllPages) { return onLoadAllPages(); });
}

// Raising both counters makes work that is still waiting discard its outcome: the generation stops
// page loads, the session stops item operations. Without this, rows requested before the reset
// could appear in the fresh state.
void InventoryBloc::reset() {
    ++m_generation;
    ++m_session;
    emitState(InventoryState{});
}

void InventoryBloc::setItemOperations(InventoryItemOperations operations) { m_itemOperations = std::move(operations); }

// Compares the session and not the generation, because a refresh or a change of store during the
// wait does not make the outcome of the operation irrelevant: it must still be reported and the
// submitting flag lowered. Only a reset or the end of the bloc silences it.
QCoro::Task<> InventoryBloc::runItemOperation(std::function<QCoro::Task<>()> operation,
                                              const ItemOperationTexts *texts) {
    // Calling an empty std::function would throw, so an operation that was not supplied is logged
    // and the state stays untouched.
    if (!operation) {
        qCDebug(lcLirvane).noquote().nospace() << texts->tag << "operación no disponible en esta aplicación";
        co_return;
    }
    const quint64 session = m_session;
    QPointer<InventoryBloc> self(this);
    emitState(state().copyWith({.isSubmitting = true, .clearError = true}));
    try {
        co_await operation();
    } catch (...) {
        // The pointer is tested first because m_session is a member: once the bloc is destroyed
        // the QPointer is null and the member must not be read.
        if (!self || session != m_session) co_return;
        emitState(state().copyWith(
            {.isSubmitting = false,
             .error = failureText(std::current_exception(), texts->tag, texts->failed, texts->fromServer)}));
        co_return;
    }
    if (!self || session != m_session) co_return;
    // The success is emitted before the reload, so a failing reload shows up as an error of its
    // own and does not undo the report of a change that went through.
    emitState(state().copyWith({.isSubmitting = false, .successMessage = texts->done}));
    co_await onRefreshed();
}

QCoro::Task<> InventoryBloc::onFetched() {
    // Raised before loadFirstPage, which notes the new value as its own; loads started earlier
    // then see a difference and drop their rows.
    ++m_generation;
    emitState(state().copyWith({.isLoading = true, .clearError = true}));
    co_await loadFirstPage(state().filterLocationId, false, "[InventoryBloc._onFetched] ", kLoadFailed);
}

QCoro::Task<> InventoryBloc::onLocationFilterChanged(std::optional<QString> locationId) {
    const std::optional<QString> next = normalizedFilter(locationId);
    const InventoryState &current = state();
    // Both sides are normalized, so "12" and " 12 " are the same store, and blank equals unset.
    const bool same = next == normalizedFilter(current.filterLocationId);
    // An empty list may simply be waiting for its rows; asking again in that case would start the
    // same load twice.
    const bool idle = !current.isLoading && !current.isLoadingMore && !current.isLoadingAll;
    // The same store again reloads only a list left empty.
    if (same && !(idle && current.items.isEmpty())) co_return;

    ++m_generation;
    // Rows and selection belong to the previous store, so they go before the wait and not after
    // it; if the load fails, the list stays empty instead of showing another store's stock. A
    // next-page or load-all request still waiting lowers its own flag when it notices the new
    // generation.
    emitState(state().copyWith({.items = QList<InventoryItem>(), .currentPage = 1, .hasMore = true, .isLoading = true,
                                .selection = GridSelection::empty(), .filterLocationId = next, .clearError = true,
                                .updateFilterLocation = true}));
    co_await loadFirstPage(next, false, "[InventoryBloc._onLocationFilterChanged] ", kLoadFailed);
}

QCoro::Task<> InventoryBloc::onRefreshed() {
    // No loading flag: the rows stay on screen until the new first page replaces them.
    ++m_generation;
    co_await loadFirstPage(state().filterLocationId, true, "[InventoryBloc._onRefreshed] ", kRefreshFailed);
}

// Expects the caller to have raised the generation already. The filter and the text are taken by
// value because the coroutine goes on after the caller's arguments may be gone.
QCoro::Task<> InventoryBloc::loadFirstPage(std::optional<QString> filter, bool refresh, const char *tag,
                                           QString failedText) {
    const quint64 generation = m_generation;
    QPointer<InventoryBloc> self(this);
    // This copy of the shared pointer keeps the repository alive through the wait, even if the
    // bloc is destroyed meanwhile.
    auto repository = m_inventoryRepository;
    try {
        const auto page = co_await repository->getInventory(filter, 1);
        // An outdated answer leaves without touching the loading flag, which now belongs to the
        // newer load or to the state after a reset.
        if (!self || generation != m_generation) co_return;
        InventoryState::Changes changes{.items = page.items, .currentPage = 1, .hasMore = hasMorePages(page),
                                        .isLoading = false};
        if (refresh) {
            // Later pages loaded before are dropped; the search and the sort stay.
            changes.selection = GridSelection::empty();
            changes.clearError = true;
        }
        emitState(state().copyWith(std::move(changes)));
    } catch (...) {
        if (!self || generation != m_generation) co_return;
        // The rows are those of the state now (none after a change of store).
        emitState(state().copyWith({.isLoading = false, .error = failureText(std::current_exception(), tag, failedText)}));
    }
}

QCoro::Task<> InventoryBloc::onNextPage() {
    if (state().isLoadingMore || !state().hasMore) co_return;
    // Noted but not raised: this page extends the current rows, so it must not invalidate other
    // loads, yet it has to notice when those rows are replaced.
    const quint64 generation = m_generation;
    emitState(state().copyWith({.isLoadingMore = true}));
    QPointer<InventoryBloc> self(this);
    auto repository = m_inventoryRepository;
    const std::optional<QString> filter = state().filterLocationId;
    // The page in the state advances only on success. If page 4 fails after page 3, the state
    // still says 3 and the next attempt asks for 4 again.
    const int pageNumber = state().currentPage + 1;
    try {
        const auto page = co_await repository->getInventory(filter, pageNumber);
        if (!self) co_return;
        if (generation != m_generation) {
            // A first page of another filter or session replaced the rows meanwhile.
            emitState(state().copyWith({.isLoadingMore = false}));
            co_return;
        }
        emitState(state().copyWith({.items = state().items + page.items, .currentPage = pageNumber,
                                    .hasMore = hasMorePages(page), .isLoadingMore = false}));
    } catch (...) {
        if (!self) co_return;
        if (generation != m_generation) {
            // The flag has to be lowered even though the result is worthless: the check at the top
            // of this method turns away further pages while it is set.
            emitState(state().copyWith({.isLoadingMore = false}));
            co_return;
        }
        // The rows stay.
        emitState(state().copyWith(
            {.isLoadingMore = false,
             .error = failureText(std::current_exception(), "[InventoryBloc._onNextPage] ", kNextPageFailed)}));
    }
}

namespace {
// A total beyond this is not believed for reserving room (it comes from the server when online).
constexpr int kLoadAllReserveCap = 250'000;
}  // namespace

// Gathers the remaining pages in a private list and publishes them in one state, so the screen is
// not rebuilt for each page. With 2 of 5 pages loaded it asks for pages 3, 4 and 5, then emits all
// rows with page 5 as the current one.
QCoro::Task<> InventoryBloc::onLoadAllPages() {
    if (state().isLoadingAll || !state().hasMore) co_return;
    const quint64 generation = m_generation;
    emitState(state().copyWith({.isLoadingAll = true}));
    QPointer<InventoryBloc> self(this);
    auto repository = m_inventoryRepository;
    const std::optional<QString> filter = state().filterLocationId;
    QList<InventoryItem> collected = state().items;
    int pageNumber = state().currentPage;
    try {
        bool more = true;
        while (more) {
            const auto page = co_await repository->getInventory(filter, pageNumber + 1);
            if (!self) co_return;
            // Leaves the loop before the page is counted or added; the same test after the loop
            // then lowers the flag and discards the collected rows.
            if (generation != m_generation) break;
            ++pageNumber;
            // Room for every row once: growing the list page by page copied the rows already held
            // on the UI thread, tens of milliseconds at a time near 50,000 rows.
            if (page.total > collected.capacity() && page.total <= kLoadAllReserveCap) collected.reserve(page.total);
            collected += page.items;
            more = hasMorePages(page);
        }
        if (generation != m_generation) {
            emitState(state().copyWith({.isLoadingAll = false}));
            co_return;
        }
        emitState(state().copyWith(
            {.items = std::move(collected), .currentPage = pageNumber, .hasMore = false, .isLoadingAll = false}));
    } catch (...) {
        if (!self) co_return;
        if (generation != m_generation) {
            emitState(state().copyWith({.isLoadingAll = false}));
            co_return;
        }
        // The pages collected so far are dropped; the rows shown stay.
        emitState(state().copyWith(
            {.error = failureText(std::current_exception(), "[InventoryBloc._onLoadAllPages] ", kLoadAllFailed),
             .isLoadingAll = false}));
    }
}
