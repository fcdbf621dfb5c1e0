// The stock list over 50,000 rows: every search keystroke and sort order works out the rows shown
// again over all loaded rows, and "Cargar todas las páginas" reads 500 pages of 100 from the
// tenant file while the screen (a model and a painting delegate) keeps redrawing.
#include "bench_support.h"
#include "core/database/app_database.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/product_dao.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/inventory/presentation/inventory_bloc.h"
#include "features/inventory/presentation/inventory_list_page.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr int kRows = 50000;

InventoryItem rowAt(int i) {
    InventoryItem item;
    item.id = QString::number(100000 + i);
    item.productId = QString::number(i);
    item.productName = QStringLiteral("Artículo %1 de prueba").arg(i * 7919 % kRows, 5, 10, QLatin1Char('0'));
    item.locationId = QString::number(1 + i % 3);
    item.locationName = QStringLiteral("Tienda %1").arg(1 + i % 3);
    item.currentStock = (i % 997) * 0.5;
    item.minimumStock = i % 7;
    item.unitOfMeasure = QStringLiteral("unidad");
    return item;
}

// One pass = what a redraw asks for after one change of each kind: a search keystroke, a sort by
// name, a sort by stock, and the default order.
void BM_InventorySortedItems(benchmark::State &state) {
    InventoryState list;
    for (int i = 0; i < state.range(0); ++i) list.items.append(rowAt(i));
    const QString typed = QStringLiteral("artículo 12");
    int step = 0;
    for (auto _ : state) {
        InventoryState shown = list;
        switch (step++ % 4) {
        case 0: shown.search = typed.left(1 + step % typed.size()); break;
        case 1: shown.sortConfig = SortConfig{QStringLiteral("productName"), SortDirection::asc}; break;
        case 2: shown.sortConfig = SortConfig{QStringLiteral("currentStock"), SortDirection::desc}; break;
        default: break;
        }
        benchmark::DoNotOptimize(shown.sortedItems());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InventorySortedItems)->Arg(kRows)->Unit(benchmark::kMillisecond);

template <typename Pred>
void spinUntil(Pred done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// "Cargar todas las páginas" of 50,000 local rows from page 1, with the stock list shown.
void BM_InventoryLoadAllPages50k(benchmark::State &state) {
    benchsupport::ensureWidgetsApp();
    QTemporaryDir dir;
    auto db = std::make_shared<AppDatabase>(QDir(dir.path()).filePath(QStringLiteral("databases")));
    benchsupport::wait(db->bindToTenant(QStringLiteral("bench_inventory")));
    benchsupport::wait(db->transaction([](Db &d) {
        for (int i = 0; i < kRows; ++i) {
            const InventoryItem item = rowAt(i);
            d.exec(QStringLiteral("INSERT INTO inventory_items (id, product_id, product_name, location_id, location_name,"
                                  " current_stock, minimum_stock, unit_of_measure) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                   {item.id, *item.productId, *item.productName, *item.locationId, *item.locationName, item.currentStock,
                    item.minimumStock, *item.unitOfMeasure});
        }
    }));
    auto repository = std::make_shared<InventoryRepository>(
        nullptr, nullptr, std::make_shared<InventoryItemDao>(db), nullptr, nullptr,
        std::make_shared<benchsupport::SwitchableConnectivity>(), std::make_shared<ProductDao>(db), nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr);
    auto bloc = std::make_shared<InventoryBloc>(repository);
    InventoryListPage page([](QString) {}, bloc, InventoryListPage::Deps{nullptr, nullptr, std::make_shared<ProductDao>(db)});
    page.resize(760, 900);
    page.show();
    QApplication::processEvents();

    qint64 worstGapMs = 0;
    qint64 worstFrameGapMs = 0;
    qsizetype shown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bloc->reset();
        bloc->add(InventoryLocationFilterChanged{std::nullopt});
        spinUntil([&] { return !bloc->state().isLoading && bloc->state().items.size() == 100; });
        state.ResumeTiming();

        // A 60 Hz frame timer and a 1 ms timer stand in for the screen, as in the catalogue pull.
        QElapsedTimer sinceFrame;
        QElapsedTimer sinceTick;
        sinceFrame.start();
        sinceTick.start();
        qint64 frameGap = 0;
        qint64 gap = 0;
        QTimer frame;
        frame.setTimerType(Qt::PreciseTimer);
        QObject::connect(&frame, &QTimer::timeout, [&] {
            frameGap = std::max(frameGap, sinceFrame.restart());
            page.repaint();
        });
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] { gap = std::max(gap, sinceTick.restart()); });
        frame.start(16);
        tick.start(1);
        bloc->add(InventoryLoadAllPages{});
        spinUntil([&] { return !bloc->state().isLoadingAll; });
        QApplication::processEvents();
        frame.stop();
        tick.stop();
        shown = page.model()->rowCount();
        worstFrameGapMs = std::max(worstFrameGapMs, frameGap);
        worstGapMs = std::max(worstGapMs, gap);
    }
    if (shown != kRows) state.SkipWithError("not every row reached the list");
    state.counters["rows"] = static_cast<double>(shown);
    state.counters["frame_tick_gap_max_ms"] = static_cast<double>(worstFrameGapMs);
    state.counters["ui_longest_stall_ms"] = static_cast<double>(worstGapMs);
    benchsupport::wait(db->unbindTenant());
}
BENCHMARK(BM_InventoryLoadAllPages50k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
