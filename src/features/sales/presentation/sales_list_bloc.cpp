/*
 * Holds the state behind a list of sales and changes it in answer to events. Handlers read pages
 * from the repository, merge them by sale id and publish a new state through emitState, built by
 * copying the current one with a few changes. Fetching, refreshing or changing the filter starts
 * again at page 1, while scrolling adds the next page. A search text or a date range makes the
 * bloc read all the remaining pages, because filterAndSortSales can only narrow sales that are
 * already loaded.
 */
#include "features/sales/presentation/sales_list_bloc.h"

#include "core/utils/error_text.h"
#include "core/utils/log.h"
#include "features/sales/data/sales_repository.h"
#include "features/sales/presentation/sale_error_message.h"

#include <QHash>
#include <QTime>

#include <algorithm>

namespace {

// The status names ordered as text: "cancelled" < "confirmed" < "draft" < "fullyReturned".
int statusRank(SaleStatus status) {
    switch (status) {
    case SaleStatus::cancelled: return 0;
    case SaleStatus::confirmed: return 1;
    case SaleStatus::draft: return 2;
    case SaleStatus::fullyReturned: return 3;
    }
    return 0;
}

bool containsLower(const std::optional<QString> &field, const QString &needle) {
    // The needle must already be in lower case, since only the field is converted here. A field
    // without a value does not match.
    return field && field->toLower().contains(needle);
}

// Whether the filter narrows the loaded sales by more than their status.
bool narrowsBeyondStatus(const SaleFilter &filter) {
    // A search that is present but empty does not count, matching filterAndSortSales, which skips
    // the text test for an empty needle.
    return (filter.search && !filter.search->isEmpty()) || filter.dateFrom || filter.dateTo;
}

}  // namespace

// Builds the next state from this one: a change that is not set keeps the present value. Changes
// comes by value, so its lists can be moved out without touching the caller's copy.
SalesListState SalesListState::copyWith(Changes changes) const {
    SalesListState next = *this;
    if (changes.sales) next.sales = std::move(*changes.sales);
    if (changes.filter) next.filter = std::move(*changes.filter);
    if (changes.currentPage) next.currentPage = *changes.currentPage;
    if (changes.hasMore) next.hasMore = *changes.hasMore;
    if (changes.isLoading) next.isLoading = *changes.isLoading;
    if (changes.isLoadingMore) next.isLoadingMore = *changes.isLoadingMore;
    // An unset error means "keep the old one", so removing it needs a flag of its own. The flag
    // wins when both are given.
    if (changes.clearError) {
        next.error.reset();
    } else if (changes.error) {
        next.error = std::move(changes.error);
    }
    if (changes.sortConfig) next.sortConfig = std::move(*changes.sortConfig);
    if (changes.selection) next.selection = std::move(*changes.selection);
    if (changes.isLoadingAll) next.isLoadingAll = *changes.isLoadingAll;
    if (changes.total) next.total = *changes.total;
    // Keeps the decimals within 0 to 8 whatever the source reports: 12 becomes 8 and -1 becomes 0.
    if (changes.moneyDecimals) next.moneyDecimals = std::clamp(*changes.moneyDecimals, 0, 8);
    return next;
}

// Works on a copy and leaves the given list alone. A sale must pass the status, text and date
// tests, and the survivors are then sorted by the chosen column.
QList<Sale> SalesListState::filterAndSortSales(const QList<Sale> &sales, const SaleFilter &filter,
                                               const SortConfig &sort) {
    const QString needle = filter.search.value_or(QString()).toLower();
    std::optional<QDateTime> endOfDay;
    if (filter.dateTo) {
        // The whole calendar day of dateTo, in local time, to the second.
        endOfDay = QDateTime(filter.dateTo->toLocalTime().date(), QTime(23, 59, 59), Qt::LocalTime);
    }
    QList<Sale> result;
    result.reserve(sales.size());
    for (const Sale &sale : sales) {
        if (filter.status && sale.status != *filter.status) continue;
        if (!needle.isEmpty()) {
            // One matching field out of the four is enough, and the text may stand anywhere in it:
            // "ana" finds a contact called "Mariana".
            const bool matches = sale.folio.toLower().contains(needle) || containsLower(sale.contactName, needle) ||
                                 containsLower(sale.userName, needle) || containsLower(sale.locationName, needle);
            if (!matches) continue;
        }
        // The lower bound is the exact moment in dateFrom, whereas the upper one is stretched to
        // the end of its day. With dateTo at 09:00 local time, a sale made at 18:00 that day still
        // passes.
        if (filter.dateFrom && sale.createdAt < *filter.dateFrom) continue;
        if (endOfDay && sale.createdAt > *endOfDay) continue;
        result.append(sale);
    }

    // Each branch supplies the ascending order only; the direction is applied once, below.
    std::function<bool(const Sale &, const Sale &)> less;
    const QString &key = sort.columnId;
    if (key == QLatin1String("createdAt")) {
        less = [](const Sale &a, const Sale &b) { return a.createdAt < b.createdAt; };
    } else if (key == QLatin1String("total")) {
        less = [](const Sale &a, const Sale &b) { return a.total < b.total; };
    } else if (key == QLatin1String("folio")) {
        less = [](const Sale &a, const Sale &b) { return QString::compare(a.folio, b.folio, Qt::CaseSensitive) < 0; };
    } else if (key == QLatin1String("status")) {
        less = [](const Sale &a, const Sale &b) { return statusRank(a.status) < statusRank(b.status); };
    } else {
        return result;  // a key the list does not sort by: every sale counts as equal
    }
    if (sort.direction == SortDirection::asc) {
        std::sort(result.begin(), result.end(), less);
    } else {
        // Descending swaps the arguments instead of negating the result. A negated comparison
        // would be true for two equal sales, which breaks the strict ordering std::sort requires.
        std::sort(result.begin(), result.end(), [&less](const Sale &a, const Sale &b) { return less(b, a); });
    }
    return result;
}

// Joins pages that may overlap, as happens when a new sale pushes an older one onto the next page
// between two reads. The hash maps an id to its position in the result, so a later copy replaces
// the earlier one: A, B, A' gives A', B before sorting. Callers put fresh items last so that the
// newest reading wins.
QList<Sale> SalesListState::dedupeSortByCreatedDesc(const QList<Sale> &sales) {
    QHash<QString, qsizetype> at;
    QList<Sale> unique;
    unique.reserve(sales.size());
    for (const Sale &sale : sales) {
        const auto found = at.constFind(sale.id);
        if (found != at.constEnd()) {
            unique[*found] = sale;
        } else {
            at.insert(sale.id, unique.size());
            unique.append(sale);
        }
    }
    std::sort(unique.begin(), unique.end(), [](const Sale &a, const Sale &b) { return a.createdAt > b.createdAt; });
    return unique;
}

SalesListBloc::SalesListBloc(std::shared_ptr<SalesRepository> salesRepository)
    : m_salesRepository(std::move(salesRepository)) {
    on<SalesListFetched>([this](SalesListFetched) { return onFetched(); });
    on<SalesListRefreshed>([this](SalesListRefreshed) { return onRefreshed(); });
    on<SalesListFilterChanged>([this](SalesListFilterChanged e) { return onFilterChanged(std::move(e.filter)); });
    on<SalesListNextPage>([this](SalesListNextPage) { return onNextPage(); });
    on<SalesListLoadAllPages>([this](SalesListLoadAllPages) { return onLoadAllPages(); });
    // The new text narrows what is already loaded, so page 1 is not read again; only the pages
    // still missing are fetched. An empty text is passed as no value plus the clear flag.
    on<SalesListSearchChanged>([this](SalesListSearchChanged e) -> QCoro::Task<> {
        const bool clear = e.text.isEmpty();
        emitState(state().copyWith({.filter = state().filter.copyWith(clear ? std::nullopt : std::optional(e.text),
                                                                      std::nullopt, clear)}));
        co_await loadTheRestWhenNarrowed();
    });
    on<SalesListSortChanged>([this](SalesListSortChanged e) -> QCoro::Task<> {
        emitState(state().copyWith({.sortConfig = e.sortConfig}));
        co_return;
    });
    on<SalesListSelectionToggled>([this](SalesListSelectionToggled e) -> QCoro::Task<> {
        emitState(state().copyWith({.selection = state().selection.toggle(e.saleId)}));
        co_return;
    });
    // Works on the ids of the loaded sales, so pages not yet read are not included. When all of
    // them are already selected, the same event empties the selection.
    on<SalesListSelectAllToggled>([this](SalesListSelectAllToggled) -> QCoro::Task<> {
        QStringList ids;
        ids.reserve(state().sales.size());
        for (const Sale &sale : state().sales) ids.append(sale.id);
        const GridSelection &current = state().selection;
        emitState(state().copyWith({.selection = current.isAllSelected(ids) ? GridSelection::empty() : current.selectAll(ids)}));
        co_return;
    });
    on<SalesListSelectionCleared>([this](SalesListSelectionCleared) -> QCoro::Task<> {
        emitState(state().copyWith({.selection = GridSelection::empty()}));
        co_return;
    });
}

QCoro::Task<> SalesListBloc::onFetched() {
    // The selection goes; the filter stays.
    emitState(state().copyWith({.sales = QList<Sale>(), .currentPage = 1, .hasMore = true, .isLoading = true,
                                .clearError = true, .selection = GridSelection::empty()}));
    // Copied out because the state can be replaced while the load is waiting.
    const SaleFilter filter = state().filter;
    co_await loadFirstPage(filter);
}

// Empties the list at once, so sales of the former filter are not shown while page 1 of the new
// one loads.
QCoro::Task<> SalesListBloc::onFilterChanged(SaleFilter filter) {
    // The selection stays.
    emitState(state().copyWith({.sales = QList<Sale>(), .filter = filter, .currentPage = 1, .hasMore = true,
                                .isLoading = true, .clearError = true}));
    co_await loadFirstPage(filter);
}

QCoro::Task<> SalesListBloc::loadFirstPage(SaleFilter filter) {
    // The bloc can be destroyed while a read is pending. The guarded pointer then turns null, and
    // it is tested after the repository calls before any member is used. The local shared pointer
    // keeps the repository alive for the same wait.
    QPointer<SalesListBloc> self(this);
    auto repository = m_salesRepository;
    try {
        // The totals go on the base currency's grid: whole figures in a shop without cents.
        const int decimals = co_await repository->moneyDecimals();
        if (!self) co_return;
        if (decimals != state().moneyDecimals) emitState(state().copyWith({.moneyDecimals = decimals}));
    } catch (...) {
        // Failing to read the decimals does not stop the load: the previous value stays and the
        // sales are still fetched.
        if (!self) co_return;
        LOG_DEBUG("SalesListBloc.loadFirstPage") << "decimales de la moneda base: " << describeError(std::current_exception());
    }
    try {
        const PaginatedSales page = co_await repository->getSales(filter, 1);
        if (!self) co_return;
        emitState(state().copyWith({.sales = SalesListState::dedupeSortByCreatedDesc(page.items), .currentPage = 1,
                                    .hasMore = page.hasMore(), .isLoading = false, .total = page.total}));
    } catch (...) {
        if (!self) co_return;
        // Ends the loading state and leaves the list as the caller emptied it. Returning here also
        // keeps the remaining pages from being requested after a failed first one.
        emitState(state().copyWith({.isLoading = false, .error = saleErrorMessage(std::current_exception())}));
        co_return;
    }
    co_await loadTheRestWhenNarrowed();
}

QCoro::Task<> SalesListBloc::loadTheRestWhenNarrowed() {
    // With a status filter alone the list stays paged. With a search and three pages in all, pages
    // 2 and 3 are read right after page 1.
    if (!state().hasMore || !narrowsBeyondStatus(state().filter)) co_return;
    co_await onLoadAllPages();
}

// Unlike onFetched, keeps the present sales visible and does not raise isLoading. On success page
// 1 replaces everything loaded so far, and the selection is emptied.
QCoro::Task<> SalesListBloc::onRefreshed() {
    QPointer<SalesListBloc> self(this);
    auto repository = m_salesRepository;
    const SaleFilter filter = state().filter;
    try {
        const PaginatedSales page = co_await repository->getSales(filter, 1);
        if (!self) co_return;
        emitState(state().copyWith({.sales = SalesListState::dedupeSortByCreatedDesc(page.items), .currentPage = 1,
                                    .hasMore = page.hasMore(), .clearError = true,
                                    .selection = GridSelection::empty(), .total = page.total}));
    } catch (...) {
        if (!self) co_return;
        // The sales on screen stay.
        emitState(state().copyWith({.error = saleErrorMessage(std::current_exception())}));
        co_return;
    }
    co_await loadTheRestWhenNarrowed();
}

QCoro::Task<> SalesListBloc::onNextPage() {
    // The flag is raised before the first wait, so a second scroll event during the read returns
    // here instead of asking for the same page again.
    if (state().isLoadingMore || !state().hasMore) co_return;
    emitState(state().copyWith({.isLoadingMore = true}));
    QPointer<SalesListBloc> self(this);
    auto repository = m_salesRepository;
    const SaleFilter filter = state().filter;
    const int next = state().currentPage + 1;
    try {
        const PaginatedSales page = co_await repository->getSales(filter, next);
        if (!self) co_return;
        // Reads the sales from the state after the wait, not before it, so changes made meanwhile
        // are kept. The new page goes last and wins over older copies.
        emitState(state().copyWith({.sales = SalesListState::dedupeSortByCreatedDesc(state().sales + page.items),
                                    .currentPage = next, .hasMore = page.hasMore(), .isLoadingMore = false,
                                    .total = page.total}));
    } catch (...) {
        if (!self) co_return;
        // currentPage has not moved, so the next attempt asks for the same page again.
        emitState(state().copyWith({.isLoadingMore = false, .error = saleErrorMessage(std::current_exception())}));
    }
}

// Collects the remaining pages in a local list and publishes them in one go. Starting from page 1
// of 4, it reads 2, 3 and 4, then emits currentPage 4 with nothing more to load.
QCoro::Task<> SalesListBloc::onLoadAllPages() {
    if (state().isLoadingAll || !state().hasMore) co_return;
    emitState(state().copyWith({.isLoadingAll = true}));
    QPointer<SalesListBloc> self(this);
    auto repository = m_salesRepository;
    const SaleFilter filter = state().filter;
    QList<Sale> all = state().sales;
    int pageNumber = state().currentPage;
    try {
        bool more = true;
        qint64 total = state().total;
        while (more) {
            const PaginatedSales page = co_await repository->getSales(filter, pageNumber + 1);
            if (!self) co_return;
            // Counted only after the page has arrived, so pageNumber is the last page contained in
            // the collected list.
            ++pageNumber;
            all += page.items;
            more = page.hasMore();
            total = page.total;
        }
        // Read for another status (the filter changed meanwhile): the list of that status stands.
        if (state().filter.status != filter.status) {
            // The collected pages are dropped, but the flag must still be lowered, or the check at
            // the top would turn away later calls.
            emitState(state().copyWith({.isLoadingAll = false}));
            co_return;
        }
        emitState(state().copyWith({.sales = SalesListState::dedupeSortByCreatedDesc(all), .currentPage = pageNumber,
                                    .hasMore = false, .isLoadingAll = false, .total = total}));
    } catch (...) {
        if (!self) co_return;
        // Pages collected before the failure are discarded. The state keeps its sales, currentPage
        // and hasMore, so another call starts again from the same page.
        emitState(state().copyWith({.isLoadingAll = false, .error = saleErrorMessage(std::current_exception())}));
    }
}
