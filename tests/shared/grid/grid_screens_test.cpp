/*
 * Drives the sort sheet, the bulk toolbar, the whole grid and the share dialog inside a live
 * window, finding widgets by object name and working them with synthetic clicks and keys. The sort
 * sheet and the share dialog are coroutines: a test starts the task, waits for the widget to
 * appear, acts on it, and then hands the task to runTask, which gives the answer. The toolbar and
 * the grid report through callbacks and signals, which the tests count. The object names and the
 * Spanish texts are part of what is checked, so renaming either in the widgets fails here.
 */
#include "shared/grid/data_grid.h"
#include "shared/grid/grid_bulk_toolbar.h"
#include "shared/grid/share_service.h"
#include "shared/grid/sort_sheet.h"

#include "support/run_task.h"
#include "support/temp_env.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// id is the key the grid sends back in its signals and matches against the selection; no column
// shows it.
struct Sale {
    QString id;
    QString folio;
    double total;
};

// The stock columns below have no getters, so product is not read. The type is there to give
// showSortSheet a second column list.
struct StockRow {
    QString product;
};

// Customer and location are the two columns marked not sortable, so the sort sheet must leave them
// out. The order matters to the grid test too: with the selection column in front, folio is model
// column 1 and total is model column 4.
std::vector<GridColumn<Sale>> salesColumns() {
    // Turns a member pointer into a column getter: text(&Sale::folio) gives a function that reads
    // s.folio. The inner lambda copies the pointer, so it stays valid after this function returns.
    auto text = [](QString Sale::*field) { return [field](const Sale &s) { return QVariant(s.*field); }; };
    return {
        {"folio", "Folio", true, text(&Sale::folio), {}},
        {"date", "Fecha", true, {}, {}},
        {"customer", "Cliente", false, {}, {}},
        {"total", "Total", true, [](const Sale &s) { return QVariant(s.total); }, {}},
        {"status", "Estado", true, {}, {}},
        {"location", "Ubicación", false, {}, {}},
    };
}

// Here location is sortable and unit is not, the reverse of what a fixed rule by column key would
// give for the sales list.
std::vector<GridColumn<StockRow>> stockColumns() {
    return {
        {"product", "Producto", true, {}, {}},   {"location", "Ubicación", true, {}, {}},
        {"stock", "Stock Actual", true, {}, {}}, {"min", "Stock Mínimo", true, {}, {}},
        {"unit", "Unidad", false, {}, {}},
    };
}

// findChildren walks the children in order, so comparing this list checks the order of the options
// as well as which ones are offered. It searches the whole window, so a sheet still on its way out
// would add its labels to the result.
QStringList sheetLabels(QWidget *window) {
    QStringList labels;
    for (auto *label : window->findChildren<QLabel *>("sort_option_label")) labels << label->text();
    return labels;
}

// The window is a member, so widgets parented to it go with it at the end of each test, before the
// base class that supplies env is torn down.
class ScreenGrid : public testsupport::TempEnvTest {
protected:
    QWidget window;
    // A failed ASSERT here keeps the test body from running. Clicks and focus need an exposed
    // window, so the wait comes before anything is opened.
    void SetUp() override {
        window.resize(1200, 800);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    SortSheet *openSheet() {
        SortSheet *sheet = nullptr;
        // The condition also stores what it finds, so sheet holds the widget as soon as the wait
        // ends. If none turns up it stays null, which is why callers assert on the result before
        // using it.
        testsupport::waitUntil([&] { return (sheet = window.findChild<SortSheet *>("sort_sheet")) != nullptr; });
        return sheet;
    }
};

// With no current order the sheet must show no direction label, and each icon must describe itself
// as unsorted.
TEST_F(ScreenGrid, SortSheetWithoutCurrentOrderOffersSortableColumnsNeutrally) {
    auto task = showSortSheet(salesColumns(), &window, std::nullopt);
    SortSheet *sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel *>("sort_sheet_title")->text(), "Ordenar por");
    EXPECT_EQ(sheetLabels(&window), QStringList({"Folio", "Fecha", "Total", "Estado"}));
    EXPECT_TRUE(window.findChildren<QLabel *>("sort_option_direction").isEmpty());
    for (auto *icon : window.findChildren<QLabel *>("sort_option_icon"))
        EXPECT_EQ(icon->accessibleDescription(), "sin orden");

    // Option rows are named after the column key, here total. A column that was not sorted before
    // starts ascending.
    QTest::mouseClick(window.findChild<QWidget *>("sort_option_total"), Qt::LeftButton);
    EXPECT_EQ(testsupport::runTask(std::move(task)), (SortConfig{"total", SortDirection::asc}));
    // The answer may arrive before the sheet is destroyed, so its removal is waited for instead of
    // checked at once.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !window.findChild<SortSheet *>(); }));
}

TEST_F(ScreenGrid, SortSheetMarksTheCurrentColumnAndCyclesIt) {
    struct Case {
        SortDirection current;
        const char *shown;
        const char *icon;
        SortDirection next;
    };
    // Both directions are tried on location: ascending shows "A → Z" and a click answers
    // descending; descending shows "Z → A" and a click answers ascending.
    for (const Case &c : {Case{SortDirection::asc, "A → Z", "ascendente", SortDirection::desc},
                          Case{SortDirection::desc, "Z → A", "descendente", SortDirection::asc}}) {
        auto task = showSortSheet(stockColumns(), &window, SortConfig{"location", c.current});
        ASSERT_NE(openSheet(), nullptr);
        // The stock list's location is sortable; its unit is not.
        EXPECT_EQ(sheetLabels(&window), QStringList({"Producto", "Ubicación", "Stock Actual", "Stock Mínimo"}));
        auto *row = window.findChild<QWidget *>("sort_option_location");
        const auto directions = window.findChildren<QLabel *>("sort_option_direction");
        // Just the current column carries a direction label. The parent check below ties that one
        // label to the location row and not to some other row.
        ASSERT_EQ(directions.size(), 1);
        EXPECT_EQ(directions.front()->text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(directions.front()->parentWidget(), row);
        EXPECT_EQ(row->findChild<QLabel *>("sort_option_icon")->accessibleDescription(), c.icon);
        EXPECT_EQ(window.findChild<QWidget *>("sort_option_product")->findChild<QLabel *>("sort_option_icon")
                      ->accessibleDescription(),
                  "sin orden");

        QTest::mouseClick(row, Qt::LeftButton);
        EXPECT_EQ(testsupport::runTask(std::move(task)), (SortConfig{"location", c.next}));
        // The next round searches the window by the same object names, so the old sheet must be
        // gone first or its rows would be found again.
        testsupport::waitUntil([&] { return !window.findChild<SortSheet *>(); });
    }

    // Another column starts ascending, whatever the current direction.
    auto task = showSortSheet(stockColumns(), &window, SortConfig{"location", SortDirection::desc});
    ASSERT_NE(openSheet(), nullptr);
    QTest::mouseClick(window.findChild<QWidget *>("sort_option_stock"), Qt::LeftButton);
    EXPECT_EQ(testsupport::runTask(std::move(task)), (SortConfig{"stock", SortDirection::asc}));
}

TEST_F(ScreenGrid, SortSheetClosedWithoutChoiceYieldsNothing) {
    // Esc, a click on the dimmed page, and the window going away all answer "no choice".
    auto byEscape = showSortSheet(salesColumns(), &window, SortConfig{"folio", SortDirection::asc});
    SortSheet *sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    // The key goes to whatever holds the focus, as a keyboard would send it. This also requires
    // the sheet to have taken the focus when it opened.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(testsupport::runTask(std::move(byEscape)), std::nullopt);
    testsupport::waitUntil([&] { return !window.findChild<SortSheet *>(); });

    auto byOutside = showSortSheet(salesColumns(), &window, std::nullopt);
    sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    // The point is relative to the sheet itself, near its top left corner and away from the
    // options, so the press lands on the dimmed area.
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(testsupport::runTask(std::move(byOutside)), std::nullopt);
    testsupport::waitUntil([&] { return !window.findChild<SortSheet *>(); });

    // A host of its own on the heap, because it has to be deleted while the sheet is open; the
    // fixture's window is a member and cannot be.
    auto *host = new QWidget();
    host->resize(400, 400);
    host->show();
    auto byTeardown = showSortSheet(salesColumns(), host, std::nullopt);
    // Deleting the host destroys the sheet under a suspended task. The task must still finish,
    // with no choice, or runTask would have nothing to return.
    delete host;
    EXPECT_EQ(testsupport::runTask(std::move(byTeardown)), std::nullopt);
}

TEST_F(ScreenGrid, SortSheetWorksFromTheKeyboard) {
    auto task = showSortSheet(salesColumns(), &window, std::nullopt);
    ASSERT_NE(openSheet(), nullptr);
    // The focus starts on the first option, so a single Tab reaches the second sortable column,
    // date, and Return picks it. focusWidget() is read again for the second key because Tab has
    // moved the focus.
    ASSERT_EQ(QApplication::focusWidget()->objectName(), "sort_option_folio");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(testsupport::runTask(std::move(task)), (SortConfig{"date", SortDirection::asc}));
}

TEST_F(ScreenGrid, BulkToolbarShowsCountAndRunsItsActions) {
    auto *layout = new QVBoxLayout(&window);
    auto *toolbar = new GridBulkToolbar(&window);
    layout->addWidget(toolbar);
    int cleared = 0, csv = 0, xlsx = 0;
    toolbar->setNoun("registros");
    toolbar->setOnClear([&] { ++cleared; });
    toolbar->setOnExportCsv([&] { ++csv; });
    toolbar->setOnExportXlsx([&] { ++xlsx; });

    // Visibility follows the count: hidden before a count is set, shown at 1, hidden again at 0.
    EXPECT_FALSE(toolbar->isVisible());
    toolbar->setCount(1);
    EXPECT_TRUE(toolbar->isVisible());
    // The noun is used as given and not inflected, so a count of 1 reads "1 registros".
    EXPECT_EQ(toolbar->findChild<QLabel *>("grid_bulk_count")->text(), "1 registros");
    toolbar->setNoun("ventas");
    toolbar->setCount(3);
    EXPECT_EQ(toolbar->findChild<QLabel *>("grid_bulk_count")->text(), "3 ventas");

    QTest::mouseClick(toolbar->findChild<QToolButton *>("grid_bulk_clear"), Qt::LeftButton);
    EXPECT_EQ(cleared, 1);

    // Clicks the export button and waits for its menu to become the active popup; the cast gives
    // null for a popup of another kind. Each menu must be closed before the next call, otherwise
    // the earlier one would still be the active popup.
    auto openMenu = [&]() -> QMenu * {
        QTest::mouseClick(toolbar->findChild<QToolButton *>("grid_bulk_export"), Qt::LeftButton);
        QMenu *menu = nullptr;
        testsupport::waitUntil([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); });
        return menu;
    };
    QMenu *menu = openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Exportar CSV");
    EXPECT_EQ(menu->actions()[1]->text(), "Exportar Excel");
    // trigger() runs the action without a mouse press and leaves the menu open, hence the close()
    // after it. Index 0 is CSV and index 1 is Excel, as checked just above.
    menu->actions()[0]->trigger();
    menu->close();
    EXPECT_EQ(csv, 1);

    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    menu->actions()[1]->trigger();
    menu->close();
    EXPECT_EQ(xlsx, 1);

    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    // Leaving the menu with Escape exports nothing: the total stays at 1 CSV plus 1 Excel.
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_EQ(csv + xlsx, 2);

    toolbar->setCount(0);
    EXPECT_FALSE(toolbar->isVisible());
}

TEST_F(ScreenGrid, GridShowsRowsSelectionAndReportsRequests) {
    auto *layout = new QVBoxLayout(&window);
    auto *grid = new DataGrid(&window);
    layout->addWidget(grid);
    std::vector<Sale> sales;
    // Row i has id "s" plus i, folio "F-" plus i and total i * 1.5, so expected values can be
    // worked out from the row number: row 2 holds F-2 and 3.0.
    for (int i = 0; i < 20000; ++i) sales.push_back({QString("s%1").arg(i), QString("F-%1").arg(i), i * 1.5});
    grid->setRows(sales, salesColumns(), std::function<QString(const Sale &)>([](const Sale &s) { return s.id; }));
    grid->bulkToolbar()->setNoun("ventas");
    // Lets the pending layout run, so that the cell rectangles used for clicking below are the
    // final ones.
    QApplication::processEvents();

    QTableView *view = grid->view();
    EXPECT_EQ(view->model()->rowCount(), 20000);
    // Model column 0 holds the selection mark, so the sales columns are shifted by one: Folio at
    // 1, Total at 4.
    EXPECT_EQ(view->model()->headerData(1, Qt::Horizontal).toString(), "Folio");
    EXPECT_EQ(view->model()->index(2, 1).data().toString(), "F-2");
    EXPECT_EQ(view->model()->index(2, 4).data().toDouble(), 3.0);

    QSignalSpy toggles(grid, &DataGrid::toggleRequested);
    QSignalSpy all(grid, &DataGrid::selectAllRequested);
    QSignalSpy activated(grid, &DataGrid::rowActivated);
    // visualRect answers in viewport coordinates, so the click is sent to the viewport and not to
    // the view.
    const QRect checkCell = view->visualRect(view->model()->index(1, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, checkCell.center());
    ASSERT_EQ(toggles.size(), 1);
    EXPECT_EQ(toggles[0][0].toString(), "s1");

    view->setFocus();
    // The current cell is in column 2, not in the selection column: Space must toggle the current
    // row from any cell tried here, and Return must report that same row as activated.
    view->setCurrentIndex(view->model()->index(3, 2));
    QTest::keyClick(view, Qt::Key_Space);
    ASSERT_EQ(toggles.size(), 2);
    EXPECT_EQ(toggles[1][0].toString(), "s3");
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated[0][0].toString(), "s3");

    auto *header = view->horizontalHeader();
    // A click on the header of the selection column asks for all rows. The position comes from the
    // section itself, and 10 pixels in stays clear of its left edge.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
    EXPECT_EQ(all.size(), 1);

    // The list answers with its new selection; the grid marks the rows and raises the bar.
    EXPECT_FALSE(grid->bulkToolbar()->isVisible());
    // The requests above changed nothing in the grid, whose bar is still hidden; marks appear when
    // the owner hands back a selection. toggle returns a new value, so the chained calls build s1
    // and s3, and rows 1 and 3 are marked while row 2 is not.
    grid->setSelection(GridSelection().toggle("s1").toggle("s3"));
    EXPECT_TRUE(grid->bulkToolbar()->isVisible());
    EXPECT_EQ(grid->bulkToolbar()->findChild<QLabel *>("grid_bulk_count")->text(), "2 ventas");
    EXPECT_TRUE(view->model()->index(1, 0).data(GridTableModel::SelectedRole).toBool());
    EXPECT_FALSE(view->model()->index(2, 0).data(GridTableModel::SelectedRole).toBool());
    EXPECT_EQ(view->model()->index(3, 0).data(Qt::AccessibleTextRole).toString(), "Seleccionada");
    // Showing the bar changes the layout, so the geometry is valid only after the events have run.
    QApplication::processEvents();
    // The bar sits on the grid's bottom edge and the table gives up that space, so the last rows
    // are not hidden behind it.
    EXPECT_EQ(grid->bulkToolbar()->geometry().bottom(), grid->rect().bottom());
    EXPECT_LE(view->geometry().bottom(), grid->bulkToolbar()->geometry().top());

    // Reads the heading from the model on each call, so every check sees the state after the
    // latest setSortConfig. The arrow has to move with the order: once folio is sorted, Total must
    // lose its own, and nullopt removes it from Folio too.
    auto heading = [&](int section) { return view->model()->headerData(section, Qt::Horizontal).toString(); };
    grid->setSortConfig(SortConfig{"total", SortDirection::desc});
    EXPECT_EQ(heading(4), "Total ↓");
    EXPECT_EQ(heading(1), "Folio");
    grid->setSortConfig(SortConfig{"folio", SortDirection::asc});
    EXPECT_EQ(heading(1), "Folio ↑");
    EXPECT_EQ(heading(4), "Total");
    grid->setSortConfig(std::nullopt);
    EXPECT_EQ(heading(1), "Folio");
}

TEST_F(ScreenGrid, DesktopShareOffersSaveAsAndOpenFolder) {
    const QString source = env.file("tmp/ventas.csv");
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Folio\r\nF-1");
    file.close();

    const QString target = env.file("documents/mis ventas.csv");
    QString suggested;
    QStringList opened;
    // The service takes two functions, one that asks for the target path and one that opens a
    // folder, so no system dialog or file manager is needed. The first is a coroutine and takes
    // the suggestion by value, which keeps the text in its own frame.
    DesktopShareService share(
        [&](QWidget *, QString suggestion) -> QCoro::Task<QString> {
            suggested = suggestion;
            co_return target;
        },
        [&](const QString &folder) {
            // Answering false plays a folder that could not be opened and leads to the error text
            // checked further down.
            opened << folder;
            return false;
        });

    auto task = share.shareFile(source);
    QWidget *dialog = nullptr;
    // The share dialog is looked up among the top-level windows, and it must be visible as well as
    // carry the right name.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == "share_dialog" && w->isVisible()) dialog = w;
        return dialog != nullptr;
    }));
    EXPECT_TRUE(dialog->findChild<QLabel *>("share_file_name")->text().contains("ventas.csv"));

    QTest::mouseClick(dialog->findChild<QPushButton *>("share_save_as"), Qt::LeftButton);
    // The status label is hidden until there is something to report, so its appearance marks the
    // end of the save. The copy is read only after that.
    auto *status = dialog->findChild<QLabel *>("share_status");
    ASSERT_TRUE(testsupport::waitUntil([&] { return status->isVisible(); }));
    EXPECT_TRUE(status->text().startsWith("Guardado en")) << status->text().toStdString();
    // The suggestion keeps the exported file's own name; the chosen target has a different one,
    // which shows that the answer and not the suggestion is used.
    EXPECT_TRUE(suggested.endsWith("/ventas.csv"));
    QFile copy(target);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("Folio\r\nF-1"));

    QTest::mouseClick(dialog->findChild<QPushButton *>("share_open_folder"), Qt::LeftButton);
    // The folder opened is the one that holds the export, tmp, even though a copy was just saved
    // in documents.
    EXPECT_EQ(opened, QStringList{env.file("tmp")});
    // The status label is already visible from the save, so there is no change of visibility to
    // wait for; its text has been replaced by the time the click returns.
    EXPECT_TRUE(status->text().startsWith("No se pudo abrir la carpeta"));

    // Saving and opening the folder leave the dialog up; closing it lets the task finish.
    QTest::mouseClick(dialog->findChild<QPushButton *>("share_close"), Qt::LeftButton);
    testsupport::runTask(std::move(task));
}

}  // namespace

namespace {
// Passes over hidden widgets, so a dialog that has closed but is not yet destroyed is not taken
// for the current one. Null when there is no match, which lets a wait use it as its condition.
QWidget *visibleTopLevel(const char *name) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) return w;
    return nullptr;
}

// Returns the path so that a file can be made and named in one line. The QFile closes as the
// function returns, so the content is on hand for the next reader, and without the text flag
// "\r\n" is written as it stands.
QString writeFile(const QString &path, const QByteArray &content) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(content);
    return path;
}

// A file that cannot be opened gives a marker text instead of empty bytes, so a comparison tells a
// missing file from an empty one.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<sin archivo>");
}
}  // namespace

// The real file dialog, answered as a person would: the typed path, Enter.
TEST_F(ScreenGrid, SaveAsThroughTheFileDialogWritesTheChosenFile) {
    // The real file dialog, answered through its own interface: keystrokes into its name field are
    // not taken by the offscreen platform. What matters is that the chosen path survives the
    // dialog's closing and reaches the copy.
    const QString source = writeFile(env.file("tmp/ventas.csv"), "Folio\r\nF-1");
    const QString target = env.file("documents/copia de ventas.csv");
    // The picker is to land in this folder, so it is made beforehand, along with any missing
    // parents.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
    // With no path function given, the service opens its own QFileDialog, which is what this test
    // is after.
    DesktopShareService share({}, [](const QString &) { return true; });
    auto task = share.shareFile(source);
    QWidget *dialog = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] { return (dialog = visibleTopLevel("share_dialog")) != nullptr; }));

    QTest::mouseClick(dialog->findChild<QPushButton *>("share_save_as"), Qt::LeftButton);
    QFileDialog *picker = nullptr;
    // The click has returned with the picker still open, so the test can go on driving it. It is a
    // child of the share dialog and is waited for until visible.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        picker = dialog->findChild<QFileDialog *>("share_save_as_dialog");
        return picker && picker->isVisible();
    }));
    picker->selectFile(target);
    // "buttonBox" is the name Qt gives the button row inside its own widget-based file dialog; a
    // native platform dialog would have no such child.
    auto *buttons = picker->findChild<QDialogButtonBox *>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Save), Qt::LeftButton);

    auto *status = dialog->findChild<QLabel *>("share_status");
    ASSERT_TRUE(testsupport::waitUntil([&] { return status->isVisible(); }));
    EXPECT_EQ(status->text(), "Guardado en " + QDir::toNativeSeparators(target));
    EXPECT_EQ(readFile(target), QByteArray("Folio\r\nF-1"));
    // The picker must be destroyed after use while the share dialog stays open; repeated saves
    // would otherwise pile up pickers under it.
    EXPECT_TRUE(testsupport::waitUntil([&] { return dialog->findChild<QFileDialog *>() == nullptr; }));

    QTest::mouseClick(dialog->findChild<QPushButton *>("share_close"), Qt::LeftButton);
    testsupport::runTask(std::move(task));
}

// A copy that cannot be made keeps the file the user had at the chosen place.
TEST_F(ScreenGrid, SaveAsThatFailsKeepsTheEarlierFile) {
    const QString source = writeFile(env.file("tmp/ventas.csv"), "Folio\r\nF-2");
    const QString target = writeFile(env.file("documents/ventas.csv"), "copia anterior");
    // Answers at once with a path where a file already exists, so the save has something to lose.
    DesktopShareService share([&](QWidget *, QString) -> QCoro::Task<QString> { co_return target; },
                              [](const QString &) { return true; });
    auto task = share.shareFile(source);
    QWidget *dialog = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] { return (dialog = visibleTopLevel("share_dialog")) != nullptr; }));
    // The export went away before the user chose where to keep it.
    ASSERT_TRUE(QFile::remove(source));

    // The source is read at the time of saving, not when sharing began, so this copy has nothing
    // to read and must fail.
    QTest::mouseClick(dialog->findChild<QPushButton *>("share_save_as"), Qt::LeftButton);
    auto *status = dialog->findChild<QLabel *>("share_status");
    ASSERT_TRUE(testsupport::waitUntil([&] { return status->isVisible(); }));
    EXPECT_EQ(status->text(), "No se pudo guardar el archivo en " + QDir::toNativeSeparators(target) + ".");
    EXPECT_EQ(readFile(target), QByteArray("copia anterior"));
    // Hidden files are listed as well, so a partial or temporary copy left beside the old file
    // would show up here.
    EXPECT_EQ(QDir(env.file("documents")).entryList(QDir::Files | QDir::Hidden), QStringList{"ventas.csv"});

    QTest::mouseClick(dialog->findChild<QPushButton *>("share_close"), Qt::LeftButton);
    testsupport::runTask(std::move(task));
}
