/*
 * Hosts the quick sale page and renews the data a sale changes. The page receives
 * refreshAfterSale() as a callback, which starts a pull of recent sales and asks the inventory to
 * refresh without waiting for either to finish.
 */
#include "features/sales/presentation/sales_pos_shell_page.h"

#include "app/router/router.h"
#include "core/di/service_locator.h"
#include "core/utils/error_text.h"
#include "core/utils/log.h"
#include "features/inventory/presentation/inventory_bloc.h"
#include "features/sales/data/sales_repository.h"
#include "features/sales/presentation/quick_sale_bloc.h"
#include "features/sales/presentation/quick_sale_page.h"

#include <QVBoxLayout>

#include <exception>

namespace {
// Holds the repository until the pull is over.
QCoro::Task<> pullRecentSales(std::shared_ptr<SalesRepository> sales) {
    try {
        co_await sales->syncRecentSalesToLocal();
    } catch (...) {
        // Nobody awaits this task, so a failed pull ends here as a debug line and the sale goes on
        // undisturbed.
        LOG_DEBUG("refreshAfterSale") << describeError(std::current_exception());
    }
}
}  // namespace

void refreshAfterSale() {
    // Each service is looked up only if registered, so either half works without the other.
    if (sl.isRegistered<SalesRepository>()) pullRecentSales(sl.get<SalesRepository>());
    if (sl.isRegistered<InventoryBloc>()) sl.get<InventoryBloc>()->add(InventoryRefreshed{});
}

SalesPosShellPage::SalesPosShellPage(std::shared_ptr<QuickSaleBloc> bloc, QWidget *parent)
    : QWidget(parent), m_bloc(std::move(bloc)) {
    setObjectName(QStringLiteral("sales_pos_shell_page"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_page = new QuickSalePage(m_bloc.get(), [] { refreshAfterSale(); }, {}, this);
    layout->addWidget(m_page);
    QPointer<QuickSalePage> page(m_page);
    // The handler holds a guarded pointer: once the page is gone it answers false, meaning the
    // back press was not handled here.
    Router::setBackHandler(this, [page] { return page && page->handleBack(); });
}
