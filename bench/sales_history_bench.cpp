// The sales history holds up to 5,000 local sales: every keystroke in its search field, every
// status chip, date range and sort order filters and sorts all of them again, and the card list
// must scroll them without stalls.
#include "bench_support.h"
#include "features/sales/presentation/sales_list_bloc.h"
#include "features/sales/presentation/sales_list_page.h"

#include <QApplication>
#include <QListView>
#include <QScrollBar>

#include <benchmark/benchmark.h>

namespace {

QList<Sale> makeSales(int count) {
    const QDateTime base(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
    QList<Sale> sales;
    sales.reserve(count);
    for (int i = 0; i < count; ++i) {
        Sale sale;
        sale.id = QString::number(i);
        sale.folio = i % 10 == 0 ? QStringLiteral("PROVISIONAL-%1").arg(i, 6, 16, QChar('0')).toUpper()
                                 : QStringLiteral("V-%1").arg(i, 6, 10, QChar('0'));
        if (i % 3) sale.contactName = QStringLiteral("Cliente %1 Pérez").arg(i % 400);
        sale.userName = QStringLiteral("Cajero %1").arg(i % 5);
        sale.locationName = i % 2 ? QStringLiteral("Tienda Centro") : QStringLiteral("Tienda Playa");
        sale.status = static_cast<SaleStatus>(i % 4);
        sale.total = (i % 997) * 1.25;
        sale.createdAt = base.addSecs(qint64(i) * 600);
        sale.isSynced = i % 10 != 0;
        sales.append(sale);
    }
    return SalesListState::dedupeSortByCreatedDesc(sales);
}

// One pass = what a screen redraw asks for after one change of each kind: a search keystroke, a
// status chip, a date range and a sort order.
void BM_SalesHistorySortedSales(benchmark::State &state) {
    const QList<Sale> sales = makeSales(int(state.range(0)));
    const QString typed = QStringLiteral("cliente 12");
    int step = 0;
    for (auto _ : state) {
        SaleFilter filter;
        SortConfig sort{QStringLiteral("createdAt"), SortDirection::desc};
        switch (step++ % 4) {
        case 0: filter.search = typed.left(1 + step % typed.size()); break;
        case 1: filter.status = SaleStatus::confirmed; break;
        case 2:
            filter.dateFrom = QDateTime(QDate(2026, 1, 5), QTime(0, 0), Qt::LocalTime);
            filter.dateTo = QDateTime(QDate(2026, 1, 20), QTime(8, 0), Qt::LocalTime);
            break;
        default: sort = SortConfig{QStringLiteral("status"), SortDirection::asc}; break;
        }
        benchmark::DoNotOptimize(SalesListState::filterAndSortSales(sales, filter, sort));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SalesHistorySortedSales)->Arg(5000)->Unit(benchmark::kMicrosecond);

// One scroll step of the card list (a jump of a tenth of the list) and the painted frame.
void BM_SalesHistoryCardScroll(benchmark::State &state) {
    benchsupport::ensureWidgetsApp();
    SaleListModel model;
    model.setSales(makeSales(int(state.range(0))));
    QListView view;
    view.setModel(&model);
    view.setItemDelegate(new SaleCardDelegate(&view));
    view.setUniformItemSizes(true);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.resize(760, 900);
    view.show();
    QApplication::processEvents();
    QScrollBar *bar = view.verticalScrollBar();
    int position = 0;
    for (auto _ : state) {
        position = (position + bar->maximum() / 10 + 37) % (bar->maximum() + 1);
        bar->setValue(position);
        view.viewport()->repaint();
    }
}
BENCHMARK(BM_SalesHistoryCardScroll)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
