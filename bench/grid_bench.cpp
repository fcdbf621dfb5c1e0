/*
 * Measures exporting a generated list of sales to CSV and XLSX, and loading, selecting and
 * scrolling it in the grid. Both groups start from makeSales and saleColumns, so they work on the
 * same data. The exports build a table, encode it and write it to a temporary file. The grid
 * benchmarks share a fixture that is filled before timing starts; each iteration then changes the
 * grid and renders it into an image, so the figure includes the painting. A widgets application
 * must exist before any grid is made.
 */
#include "bench_support.h"
#include "shared/grid/data_grid.h"
#include "shared/grid/grid_bulk_toolbar.h"
#include "shared/grid/grid_export_service.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTableView>

#include <benchmark/benchmark.h>

// Sales lists and stock lists reach tens of thousands of rows; exporting them and scrolling,
// selecting and re-sorting the grid must stay well inside a frame or a short wait.
namespace {

struct BenchSale {
    QString id;
    QString folio;
    QString date;
    QString customer;
    double total;
    QString status;
    QString location;
};

// The rows depend only on the index, so runs can be compared. One customer in seven has a comma,
// quotes and an accent in the name, which makes the CSV encoder quote and escape; totals run from
// 0 to 1248.75 and then repeat.
std::vector<BenchSale> makeSales(int count) {
    std::vector<BenchSale> rows;
    rows.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        rows.push_back({QString::number(i), QStringLiteral("F-%1").arg(i, 6, 10, QChar('0')),
                        QStringLiteral("%1/02/2026").arg(1 + i % 28, 2, 10, QChar('0')),
                        i % 7 == 0 ? QStringLiteral("Pérez, Ana \"la del kiosco\"") : QStringLiteral("Cliente %1").arg(i),
                        (i % 1000) * 1.25, i % 3 ? QStringLiteral("Confirmada") : QStringLiteral("Borrador"),
                        QStringLiteral("Tienda Centro")});
    return rows;
}

// Each column reads its raw value from the sale. Only the total also has a text form, with two
// decimals: 2.5 is shown as 2.50, while the value itself stays a number.
std::vector<GridColumn<BenchSale>> saleColumns() {
    return {
        {"folio", "Folio", true, [](const BenchSale &r) { return QVariant(r.folio); }, {}},
        {"date", "Fecha", true, [](const BenchSale &r) { return QVariant(r.date); }, {}},
        {"customer", "Cliente", false, [](const BenchSale &r) { return QVariant(r.customer); }, {}},
        {"total", "Total", true, [](const BenchSale &r) { return QVariant(r.total); },
         [](const BenchSale &r) { return QString::number(r.total, 'f', 2); }},
        {"status", "Estado", true, [](const BenchSale &r) { return QVariant(r.status); }, {}},
        {"location", "Ubicación", false, [](const BenchSale &r) { return QVariant(r.location); }, {}},
    };
}

void BM_GridExportCsv(benchmark::State &state) {
    benchsupport::ensureWidgetsApp();
    const auto rows = makeSales(static_cast<int>(state.range(0)));
    const auto columns = saleColumns();
    GridExportService service;
    for (auto _ : state) {
        // The table is built inside the loop because turning the rows into cells is part of what
        // an export costs; the sales themselves are made beforehand.
        const QByteArray csv = GridExportService::encodeCsv(GridExportService::buildTable(rows, columns));
        benchmark::DoNotOptimize(service.writeToTempFile(QStringLiteral("lirvane_bench_ventas.csv"), csv));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The second size is four times the first, so a time that grows by much more than four points to
// work that is not linear in the rows.
BENCHMARK(BM_GridExportCsv)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_GridExportXlsx(benchmark::State &state) {
    benchsupport::ensureWidgetsApp();
    const auto rows = makeSales(static_cast<int>(state.range(0)));
    const auto columns = saleColumns();
    GridExportService service;
    // Looked up once, outside the loop, since encodeXlsx is given a folder besides the table.
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    for (auto _ : state) {
        const QByteArray book = GridExportService::encodeXlsx(GridExportService::buildTable(rows, columns), temp);
        benchmark::DoNotOptimize(service.writeToTempFile(QStringLiteral("lirvane_bench_ventas.xlsx"), book));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GridExportXlsx)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// One frame of the grid as the user sees it.
void paintFrame(DataGrid &grid, QImage &frame) {
    QPainter painter(&frame);
    grid.render(&painter);
}

// Holds the grid, the image it is painted into and the rows, which BM_GridLoadRows hands to the
// grid again.
struct GridFixture {
    DataGrid grid;
    QImage frame{1280, 800, QImage::Format_ARGB32_Premultiplied};
    std::vector<BenchSale> rows;
    explicit GridFixture(int count) : rows(makeSales(count)) {
        // The grid takes the image's size, 1280 × 800, so that one render fills the frame exactly.
        grid.resize(frame.size());
        grid.bulkToolbar()->setNoun(QStringLiteral("ventas"));
        grid.show();
        grid.setRows(rows, saleColumns(), std::function<QString(const BenchSale &)>([](const BenchSale &r) { return r.id; }));
        // Handles the events left by showing and filling the grid now, so that they do not land in
        // the first timed iteration.
        QCoreApplication::processEvents();
    }
};

// A list reloads or re-sorts: all rows replace the model and the first frame is painted.
void BM_GridLoadRows(benchmark::State &state) {
    benchsupport::ensureWidgetsApp();
    GridFixture fixture(static_cast<int>(state.range(0)));
    const auto columns = saleColumns();
    const std::function<QString(const BenchSale &)> id = [](const BenchSale &r) { return r.id; };
    for (auto _ : state) {
        fixture.grid.setRows(fixture.rows, columns, id);
        paintFrame(fixture.grid, fixture.frame);
    }
}
BENCHMARK(BM_GridLoadRows)->Arg(20000)->Unit(benchmark::kMillisecond);

// A click on a selection mark: the list hands a new selection and the frame is repainted.
void BM_GridToggleSelection(benchmark::State &state) {
    benchsupport::ensureWidgetsApp();
    GridFixture fixture(static_cast<int>(state.range(0)));
    GridSelection selection;
    int i = 0;
    for (auto _ : state) {
        // The ids 0 to 49 exist in the list, as makeSales numbers its rows from 0. The first 50
        // turns select them one by one and the next 50 clear them, so the selection stays between
        // 0 and 50 rows.
        selection = selection.toggle(QString::number(i++ % 50));
        fixture.grid.setSelection(selection);
        paintFrame(fixture.grid, fixture.frame);
    }
}
BENCHMARK(BM_GridToggleSelection)->Arg(20000)->Unit(benchmark::kMicrosecond);

// Dragging the scroll bar through the whole list, one frame per step.
void BM_GridScroll(benchmark::State &state) {
    benchsupport::ensureWidgetsApp();
    GridFixture fixture(static_cast<int>(state.range(0)));
    QScrollBar *bar = fixture.grid.view()->verticalScrollBar();
    int step = 0;
    for (auto _ : state) {
        // Jumps about the list instead of moving to the neighbouring row: with a maximum of 9999
        // the positions are 0, 7919, 5838 and so on. The product is taken as long long because it
        // would pass the range of a 32-bit int after step 271,181. Adding 1 lets the last position
        // be reached and avoids a division by zero when there is nothing to scroll.
        bar->setValue(static_cast<int>((static_cast<long long>(step++) * 7919) % (bar->maximum() + 1)));
        paintFrame(fixture.grid, fixture.frame);
    }
}
BENCHMARK(BM_GridScroll)->Arg(20000)->Unit(benchmark::kMicrosecond);

// Select-all over every loaded row, as the list's select-all command does.
void BM_GridSelectAll(benchmark::State &state) {
    benchsupport::ensureWidgetsApp();
    GridFixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Starts from an empty selection each time and takes the ids from the grid's model, so
        // collecting them is part of the measured cost.
        const GridSelection all = GridSelection().selectAll(fixture.grid.model()->rowIds());
        fixture.grid.setSelection(all);
        paintFrame(fixture.grid, fixture.frame);
    }
}
BENCHMARK(BM_GridSelectAll)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
