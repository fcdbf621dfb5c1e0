#pragma once
// The state of the sales history screen: the sales read from the local database, the filter, the
// search text, the sort order, the rows selected for export and the loading flags. The repository
// filters by status only; the search and the dates apply here, on the loaded sales, which then
// take in every stored page.
#include "core/async/state_holder.h"
#include "features/sales/domain/sale.h"
#include "shared/grid/grid_selection.h"
#include "shared/grid/sort_config.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

class SalesRepository;

struct SalesListState {
    QList<Sale> sales;
    SaleFilter filter;
    int currentPage = 1;
    bool hasMore = true;
    bool isLoading = false;
    bool isLoadingMore = false;
    std::optional<QString> error;
    SortConfig sortConfig{QStringLiteral("createdAt"), SortDirection::desc};
    GridSelection selection;
    bool isLoadingAll = false;
    // How many sales of the status filter are stored: more than `sales` while pages remain.
    qint64 total = 0;
    int moneyDecimals = 2;  // the base currency's grid, which the totals are shown on

    struct Changes {
        std::optional<QList<Sale>> sales = std::nullopt;
        std::optional<SaleFilter> filter = std::nullopt;
        std::optional<int> currentPage = std::nullopt;
        std::optional<bool> hasMore = std::nullopt;
        std::optional<bool> isLoading = std::nullopt;
        std::optional<bool> isLoadingMore = std::nullopt;
        std::optional<bool> isLoadingAll = std::nullopt;
        std::optional<QString> error = std::nullopt;
        bool clearError = false;  // wins over a given error
        std::optional<SortConfig> sortConfig = std::nullopt;
        std::optional<GridSelection> selection = std::nullopt;
        std::optional<qint64> total = std::nullopt;
        std::optional<int> moneyDecimals = std::nullopt;
    };
    SalesListState copyWith(Changes changes) const;

    // The loaded sales that pass the status, search and date filters, in the chosen order.
    QList<Sale> sortedSales() const { return filterAndSortSales(sales, filter, sortConfig); }

    bool operator==(const SalesListState &) const = default;

    static QList<Sale> filterAndSortSales(const QList<Sale> &sales, const SaleFilter &filter, const SortConfig &sort);
    // One sale per id (a later one replaces an earlier one), newest first.
    static QList<Sale> dedupeSortByCreatedDesc(const QList<Sale> &sales);
};

struct SalesListFetched {};
struct SalesListRefreshed {};
struct SalesListNextPage {};
struct SalesListLoadAllPages {};
struct SalesListSearchChanged {
    QString text;
};
struct SalesListFilterChanged {
    SaleFilter filter;
};
struct SalesListSortChanged {
    SortConfig sortConfig;
};
struct SalesListSelectionToggled {
    QString saleId;
};
struct SalesListSelectAllToggled {};
struct SalesListSelectionCleared {};

using SalesListEvent = std::variant<SalesListFetched, SalesListRefreshed, SalesListNextPage, SalesListLoadAllPages,
                                    SalesListSearchChanged, SalesListFilterChanged, SalesListSortChanged,
                                    SalesListSelectionToggled, SalesListSelectAllToggled, SalesListSelectionCleared>;

class SalesListBloc : public Bloc<SalesListState, SalesListEvent> {
    Q_OBJECT
public:
    explicit SalesListBloc(std::shared_ptr<SalesRepository> salesRepository);

private:
    QCoro::Task<> onFetched();
    QCoro::Task<> onRefreshed();
    QCoro::Task<> onFilterChanged(SaleFilter filter);
    // Reads page 1 of `filter` into the state and clears the loading flag.
    QCoro::Task<> loadFirstPage(SaleFilter filter);
    QCoro::Task<> onNextPage();
    QCoro::Task<> onLoadAllPages();
    // A search or a date range looks at every stored sale: while pages remain, they are loaded.
    QCoro::Task<> loadTheRestWhenNarrowed();

    std::shared_ptr<SalesRepository> m_salesRepository;
};
