#include "bench_support.h"
#include "app/theme/app_theme.h"
#include "features/daily_summary/presentation/conteo_fisico_form.h"
#include "features/daily_summary/presentation/conteo_productos_section.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>

// A store's whole stock can be counted at once: the form must open quickly on thousands of lines,
// and a keystroke must update its card and the progress line within a frame.
namespace {

QList<ConteoFisicoLine> makeLines(int count) {
    QList<ConteoFisicoLine> lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        ConteoFisicoLine line;
        line.id = QString::number(i + 1);
        line.productId = line.id;
        line.productName = QStringLiteral("Producto %1").arg(i + 1, 5, 10, QLatin1Char('0'));
        line.expectedQuantity = (i % 40) + 0.5 * (i % 2);
        line.unitPrice = 1.25 * (1 + i % 9);
        lines.append(line);
    }
    return lines;
}

// The screen's scrolling page, 420 × 900, around the form.
struct Page {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QScrollArea *scroll = nullptr;
    ConteoFisicoForm *form = nullptr;

    explicit Page(const QList<ConteoFisicoLine> &lines) {
        auto *layout = new QVBoxLayout(window.get());
        scroll = new QScrollArea(window.get());
        scroll->setWidgetResizable(true);
        layout->addWidget(scroll);
        form = new ConteoFisicoForm(lines, false, [](const QHash<QString, double> &) {});
        scroll->setWidget(form);
        window->resize(420, 900);
        window->show();
        window->activateWindow();
        QApplication::processEvents();
    }
};

void BM_ConteoFormBuild(benchmark::State &state) {
    benchsupport::ensureThemedApp();
    const QList<ConteoFisicoLine> lines = makeLines(int(state.range(0)));
    for (auto _ : state) {
        Page page(lines);  // built, laid out, shown and painted once
        benchmark::DoNotOptimize(page.form);
        state.PauseTiming();
        page.window.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ConteoFormBuild)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_ConteoFormKeystroke(benchmark::State &state) {
    benchsupport::ensureThemedApp();
    Page page(makeLines(int(state.range(0))));
    auto *view = page.form->findChild<QListView *>(QStringLiteral("conteo_lines"));
    const QModelIndex middle = page.form->linesModel()->index(int(state.range(0)) / 2, 0);
    for (int i = 0; i < 100 && QApplication::activeWindow() != page.window.get(); ++i) QApplication::processEvents();
    view->setFocus();
    view->setCurrentIndex(middle);  // opens the middle card's field and brings it into sight
    QApplication::processEvents();
    auto *field = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    auto *progress = page.form->findChild<QLabel *>(QStringLiteral("conteo_progress"));
    const QString key = middle.data(ConteoFisicoLinesModel::RowKeyRole).toString();
    // The keystroke must reach the card and the progress line, or the figure means nothing.
    const auto typeOne = [&](bool digit) {
        QKeyEvent press(QEvent::KeyPress, digit ? Qt::Key_7 : Qt::Key_Backspace, Qt::NoModifier,
                        digit ? QStringLiteral("7") : QString());
        QApplication::sendEvent(field, &press);
        QApplication::processEvents();
    };
    if (!field || field->objectName() != QLatin1String("conteo_quantity_field")) {
        state.SkipWithError("no field open");
        return;
    }
    typeOne(true);
    const bool reached = page.form->fieldText(key) == QLatin1String("7") &&
                         progress->text() == QStringLiteral("Contadas: 1 de %1").arg(state.range(0));
    typeOne(false);
    if (!reached || !page.form->fieldText(key).isEmpty()) {
        state.SkipWithError("the keystroke did not reach the card");
        return;
    }
    bool typing = true;
    for (auto _ : state) {
        // One keystroke, alternately a digit and its erasure (so the line is counted, then not),
        // then the frame that shows the card and the progress line.
        typeOne(typing);
        typing = !typing;
    }
}
BENCHMARK(BM_ConteoFormKeystroke)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The valued result of the same count, with every line different from expected, in the same
// scrolling page: built, laid out, shown and painted once.
void BM_ConteoResumenViewLayout(benchmark::State &state) {
    benchsupport::ensureThemedApp();
    ConteoFisicoResumen resumen;
    for (const ConteoFisicoLine &line : makeLines(int(state.range(0)))) {
        ConteoFisicoResumenLine out;
        out.id = line.id;
        out.productName = line.productName;
        out.expectedQuantity = line.expectedQuantity;
        out.differenceQuantity = (line.id.toInt() % 3) - 1;
        out.countedQuantity = line.expectedQuantity + out.differenceQuantity;
        if (out.differenceQuantity < 0) out.valuedShortage = *line.unitPrice;
        resumen.lines.append(out);
    }
    for (auto _ : state) {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *scroll = new QScrollArea(&window);
        scroll->setWidgetResizable(true);
        layout->addWidget(scroll);
        auto *view = new ConteoFisicoResumenView(3, resumen);
        scroll->setWidget(view);
        window.resize(420, 900);
        window.show();
        QApplication::processEvents();
        if (view->linesModel()->rowCount() != state.range(0)) {
            state.SkipWithError("lines missing");
            return;
        }
        state.PauseTiming();
        window.hide();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ConteoResumenViewLayout)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
