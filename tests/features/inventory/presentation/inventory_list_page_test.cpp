// The stock list driven by objectName over the real stock repository on a tenant file seeded by a
// full pull from the stand-in server plus per-store ("posbp:") and conversion ("autoconv:") rows:
// paging by scroll, search, sort, selection, the exports read back, the cards and the error view.
#include "features/inventory/presentation/inventory_list_page.h"

#include "app/state/current_location_cubit.h"
#include "core/database/daos/inventory_conversion_dao.h"
#include "support/build_paths.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/inventory_lot_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/sync_checkpoint_dao.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/catalog/data/catalog_test_support.h"
#include "features/inventory/data/inventory_lot_remote_source.h"
#include "features/inventory/data/inventory_remote_source.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/sales/presentation/sales_screen_support.h"
#include "shared/grid/grid_bulk_toolbar.h"
#include "shared/grid/grid_export_service.h"
#include "shared/grid/share_service.h"
#include "support/backoffice_rows.h"

#include <QAction>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProcess>
#include <QScrollBar>

using testsupport::runTask;
using testsupport::waitUntil;

namespace {

// Stands in for the platform share step. It finishes without suspending and keeps the paths in
// call order, so a test can wait on the length of `shared` to learn that an export has got as far
// as sharing.
class RecordingShare : public ShareService {
public:
    QStringList shared;
    QCoro::Task<> shareFile(QString path) override {
        shared.append(path);
        co_return;
    }
};

// Supplies the stores without a server or a database. The ids "1" and "2" and their names must
// match what addRow() writes into location_id and location_name, or the store filter and the row
// texts would disagree.
class TwoStores : public CatalogRepository {
public:
    QCoro::Task<QList<Location>> getLocations(bool) override {
        Location a;
        a.id = QStringLiteral("1");
        a.name = QStringLiteral("Centro");
        Location b;
        b.id = QStringLiteral("2");
        b.name = QStringLiteral("Norte");
        co_return QList<Location>{a, b};
    }
};

// A file that cannot be opened gives an empty string. Splitting that yields one line, so the
// caller's check on the number of lines fails instead of reading past the end.
QString readText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs the Python reader as a separate process and parses the JSON it prints. A reader that does
// not start, takes over 60 seconds or exits with a non-zero code gives an empty object, so the
// caller sees zero rows.
QJsonObject readWorkbook(const QString &path) {
    QProcess process;
    // The fixed path wins when it exists; otherwise the bare name leaves the search to PATH.
    const QString python = QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    process.start(python, {testpaths::sourceDir() + "/tests/shared/grid/read_xlsx.py", path});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        // ADD_FAILURE records the failure and carries on, which a function returning a value
        // needs: the fatal ASSERT macros only compile in functions returning void.
        ADD_FAILURE() << "lector de xlsx: " << process.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

class ScreenInventoryList : public salestest::SalesScreenFixture {
protected:
    // Waits for running loads and for the model's pending lookups before the base class tears
    // down, so neither is still at work when that begins. The page is null when a test never
    // opened it, and then there is no model to ask.
    void TearDown() override {
        if (page) {
            EXPECT_TRUE(waitUntil([this] { return idle() && page->model()->pendingLookups() == 0; }));
        }
        SalesScreenFixture::TearDown();
    }

    // A stock row written straight into the local table.
    void addRow(const QString &id, const QString &product, const QString &name, double stock, double minimum = 0,
                const QString &store = QStringLiteral("1"), std::optional<double> whole = std::nullopt,
                std::optional<double> openBag = std::nullopt, const QString &child = QString()) {
        // The lambda copies the arguments. Missing optionals and an empty child id are bound as
        // SQL NULL, which means "no breakdown" and is different from zero. Ten values are bound
        // for eleven columns because the unit is the literal 'saco'; any store other than "1" is
        // labelled Norte.
        tenant.sql([=](Db &d) {
            d.exec(QStringLiteral("INSERT INTO inventory_items (id, product_id, product_name, location_id, location_name,"
                                  " current_stock, minimum_stock, unit_of_measure, display_whole_parent_units,"
                                  " display_open_bag_in_child_sale_units, display_open_bag_child_product_id)"
                                  " VALUES (?, ?, ?, ?, ?, ?, ?, 'saco', ?, ?, ?)"),
                   {id, product, name, store, store == "1" ? QStringLiteral("Centro") : QStringLiteral("Norte"), stock,
                    minimum, whole ? SqlValue(*whole) : SqlValue(), openBag ? SqlValue(*openBag) : SqlValue(),
                    child.isEmpty() ? SqlValue() : SqlValue(child)});
        });
    }
    // 248 rows pulled from the server, a per-store row and a conversion row: 250 in all.
    void seedFullPull() {
        // The server rows must exist before the pull. The two prefixed rows are added after it,
        // straight into the local table, so the server never holds them: 248 + 2 = 250.
        testsupport::fillServerStockRows(backoffice.dbPath(), 248);
        const PullOutcome outcome = runTask(repository->syncFullInventoryToLocal(std::nullopt));
        ASSERT_EQ(outcome.result, PullResult::complete) << "the full pull must bring every row";
        addRow(QStringLiteral("posbp:1:900"), QStringLiteral("900"), QStringLiteral("Zanahoria"), 12.5);
        addRow(QStringLiteral("autoconv:901:1:1"), QStringLiteral("901"), QStringLiteral("Zapallo"), 3);
        // The total counts the whole table, not the page asked for. A failed ASSERT here leaves
        // only this helper; the calling test goes on.
        ASSERT_EQ(runTask(repository->getInventory(std::nullopt, 1)).total, 250);
    }

    // Selects the store before the page is built, so the first load already sees it. Without an
    // argument the selection is left as it was.
    void open(std::optional<QString> store = std::nullopt) {
        if (store) {
            Location selected;
            selected.id = *store;
            selected.name = QStringLiteral("Centro");
            locations.select(selected);
        }
        page = new InventoryListPage([this](QString id) { opened << id; }, bloc,
                                     InventoryListPage::Deps{&locations, exporter, std::make_shared<ProductDao>(db)});
        show(page, QSize(760, 900));
        // idle() alone could already be true before the first load starts, so the wait also asks
        // for rows or an error. A table with no rows and no error would therefore time out here:
        // seed at least one row before calling open().
        ASSERT_TRUE(waitUntil([this] { return idle() && (!bloc->state().items.isEmpty() || bloc->state().error); }));
        QApplication::processEvents();
    }
    // Tells only that none of the three kinds of load is running, not that one has taken place.
    // Combine it with a condition on the result when waiting for a load.
    bool idle() const {
        const InventoryState &s = bloc->state();
        return !s.isLoading && !s.isLoadingMore && !s.isLoadingAll;
    }
    InventoryListModel *model() const { return page->model(); }
    QListView *list() const { return find<QListView>("inventory_list"); }
    // The ids as the model presents them, after search and sort, so comparing this list checks
    // filtering and order together.
    QStringList rows() const {
        QStringList ids;
        for (int i = 0; i < model()->rowCount(); ++i) ids << model()->itemAt(i).id;
        return ids;
    }
    // A missing row gives a marker text rather than an empty one, so a check that a cell is empty
    // cannot pass just because the row is absent.
    QString cell(const QString &id, int role) const {
        const int row = int(rows().indexOf(id));
        return row < 0 ? QStringLiteral("<sin fila>") : model()->index(row).data(role).toString();
    }
    // Finds the action by objectName and fires it without opening the menu. QAction::trigger()
    // does nothing on a disabled action, so a test notices that only through the missing effect.
    void trigger(const char *action) {
        QAction *a = page->actionsMenu()->findChild<QAction *>(QLatin1String(action));
        ASSERT_NE(a, nullptr) << action;
        a->trigger();
    }
    // The maximum is read on each call because it grows as pages are added. Setting the value the
    // bar already has emits no signal.
    void scrollToEnd() {
        QScrollBar *bar = list()->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
    // Scrolls first because the rectangle of a row out of view lies outside the viewport and the
    // click would miss it. The event goes to the viewport, which is where an item view receives
    // mouse input.
    void clickRow(int row, Qt::MouseButton button = Qt::LeftButton) {
        list()->scrollTo(model()->index(row));
        QTest::mouseClick(list()->viewport(), button, {}, list()->visualRect(model()->index(row)).center());
    }

    // Members are built in the order declared and the initialisers depend on it: the server before
    // the sign-in, the sign-in and database before the repository, the repository before the bloc,
    // the share before the exporter. Keep that order when adding one.
    testsupport::BackofficeServer backoffice;
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    std::shared_ptr<AppDatabase> db = tenant.db();
    std::shared_ptr<InventoryRepository> repository = std::make_shared<InventoryRepository>(
        std::make_shared<InventoryRemoteSource>(signedIn.api), std::make_shared<InventoryLotRemoteSource>(signedIn.api),
        std::make_shared<InventoryItemDao>(db, clock), std::make_shared<InventoryLotDao>(db),
        std::make_shared<SyncCheckpointDao>(db), std::make_shared<testsupport::FakeConnectivityGateway>(true),
        std::make_shared<ProductDao>(db), std::make_shared<MovementDao>(db), std::make_shared<LocationDao>(db),
        std::make_shared<ShiftDao>(db, clock), std::make_shared<ProductConversionLinkDao>(db),
        std::make_shared<InventoryConversionDao>(db, clock), queue, clock);
    std::shared_ptr<InventoryBloc> bloc = std::make_shared<InventoryBloc>(repository);
    CurrentLocationCubit locations{std::make_shared<TwoStores>()};
    // Held here as well as inside the exporter so that tests can read the recorded paths.
    std::shared_ptr<RecordingShare> share = std::make_shared<RecordingShare>();
    std::shared_ptr<GridExportService> exporter = std::make_shared<GridExportService>(share);
    QStringList opened;
    // A QPointer turns null when the page is destroyed, which is what the check in TearDown()
    // relies on.
    QPointer<InventoryListPage> page;
};

TEST_F(ScreenInventoryList, PagesByScrollSearchesSortsAndSelects) {
    seedFullPull();
    // While a further page loads, currentPage is still the last one loaded, so the page being
    // asked for is one more. Each state change during such a load adds an entry, so a repeated
    // request would show up as a duplicate.
    QList<int> asked;
    QObject::connect(bloc.get(), &StateHolderBase::stateChanged, [&] {
        if (bloc->state().isLoadingMore) asked << bloc->state().currentPage + 1;
    });
    open();
    EXPECT_EQ(model()->rowCount(), 100);
    EXPECT_TRUE(visible("inventory_list"));
    // Every page reports the full total, even page 3, which holds only the last 50 rows.
    for (int page = 1; page <= 3; ++page) EXPECT_EQ(runTask(repository->getInventory(std::nullopt, page)).total, 250);

    // Scrolling within 200 px of the end asks for the next page once per page.
    scrollToEnd();
    ASSERT_TRUE(waitUntil([&] { return idle() && model()->rowCount() == 200; }));
    scrollToEnd();
    ASSERT_TRUE(waitUntil([&] { return idle() && model()->rowCount() == 250; }));
    // 100 + 100 + 50 rows make up the 250, so nothing is left to ask for.
    EXPECT_FALSE(bloc->state().hasMore);
    scrollToEnd();
    list()->verticalScrollBar()->setValue(list()->verticalScrollBar()->maximum() - 10);
    QApplication::processEvents();
    // The two moves just before, to the end and to 10 px short of it, both fall in the range that
    // asks for more, yet must add no entry once hasMore is false.
    EXPECT_EQ(asked, (QList<int>{2, 3}));
    EXPECT_EQ(model()->rowCount(), 250);

    // After a refresh only page 1 again; the search then finds nothing on the pages not loaded.
    // From the top: at the end of the list the shorter first page would at once ask for page 2.
    list()->scrollToTop();
    QApplication::processEvents();
    page->refresh();
    // Checked without waiting, so refresh() has to show the indicator before it returns.
    EXPECT_TRUE(visible("refresh_indicator"));
    ASSERT_TRUE(waitUntil([&] { return model()->rowCount() == 100; }));
    ASSERT_TRUE(waitUntil([&] { return !visible("refresh_indicator"); }));
    auto *search = find<QLineEdit>("inventory_search_field");
    EXPECT_EQ(search->placeholderText(), "Buscar por producto, ubicación...");
    search->setFocus();
    // Typed in capitals against the stored "Zanahoria". The empty result comes from the row being
    // outside the first 100, not from the case, as the same search finds it once all rows are
    // loaded.
    QTest::keyClicks(search, "ZANAHORIA");
    ASSERT_TRUE(waitUntil([&] { return visible("inventory_no_results"); }));
    EXPECT_EQ(visibleText("empty_state_title"), "Sin resultados");
    EXPECT_EQ(visibleText("empty_state_message"), "No hay productos que coincidan con «ZANAHORIA».");
    EXPECT_EQ(find<QPushButton>("search_chip")->text(), "Búsqueda: ZANAHORIA");
    EXPECT_TRUE(visible("clear_filters_button"));
    trigger("load_all_action");
    ASSERT_TRUE(waitUntil([&] { return idle() && rows() == QStringList{"posbp:1:900"}; }));
    // The state holds all 250 rows while the model shows one: the search narrows the view and
    // leaves the loaded items alone.
    EXPECT_EQ(bloc->state().items.size(), 250);

    // "Limpiar" empties the field and the search; sorting by stock puts 12.5 before 3.
    press(find<QPushButton>("clear_button"));
    ASSERT_TRUE(waitUntil([&] { return model()->rowCount() == 250; }));
    EXPECT_TRUE(search->text().isEmpty());
    bloc->add(InventorySortChanged{{QStringLiteral("currentStock"), SortDirection::desc}});
    ASSERT_TRUE(waitUntil([&] { return visible("sort_indicator"); }));
    EXPECT_EQ(visibleText("sort_indicator"), "Ordenado por Stock Actual");
    EXPECT_EQ(find<QPushButton>("sort_chip")->text(), "Orden: Stock Actual");
    // This also tells numeric from text order: compared as text in descending order, "3" would
    // come before "12.5".
    EXPECT_LT(rows().indexOf("posbp:1:900"), rows().indexOf("autoconv:901:1:1"));

    // A right click selects; then a tap selects instead of opening; "Seleccionar todo" takes all.
    clickRow(0, Qt::RightButton);
    ASSERT_TRUE(waitUntil([&] { return bloc->state().selection.count() == 1; }));
    // A plain left click, which would open the row if nothing were selected. The empty `opened`
    // list below proves that it did not.
    clickRow(1);
    ASSERT_TRUE(waitUntil([&] { return bloc->state().selection.count() == 2; }));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(find<GridBulkToolbar>("inventory_bulk_toolbar")->isVisible());
    EXPECT_EQ(find<GridBulkToolbar>("inventory_bulk_toolbar")->count(), 2);
    trigger("select_all_action");
    ASSERT_TRUE(waitUntil([&] { return bloc->state().selection.count() == 250; }));
    // The same action works as a toggle: with all 250 rows selected it clears the selection, and
    // the toolbar hides with it.
    trigger("select_all_action");
    ASSERT_TRUE(waitUntil([&] { return bloc->state().selection.isEmpty(); }));
    EXPECT_FALSE(find<GridBulkToolbar>("inventory_bulk_toolbar")->isVisible());
}

TEST_F(ScreenInventoryList, ExportsWriteTheStockWithItsBreakdown) {
    // Stock 5 with 2 whole sacks and 0.75 of an open one. The next two rows leave both figures
    // NULL, so their stock cell has no breakdown.
    addRow("a", "10", "Arroz", 5, 1, "1", 2, 0.75);
    addRow("b", "11", "Arroz integral", 2.5, 1);
    addRow("c", "12", "Maíz", 7, 1);
    open();
    // Only the rows the search shows, in the order shown.
    QTest::keyClicks(find<QLineEdit>("inventory_search_field"), "arroz");
    ASSERT_TRUE(waitUntil([&] { return rows() == (QStringList{"a", "b"}); }));
    trigger("export_csv_action");
    // The share call serves as the signal that the export is done; the file is read only after it.
    ASSERT_TRUE(waitUntil([&] { return share->shared.size() == 1; }));
    const QString folder = GridExportService::exportFolderPath();
    EXPECT_EQ(share->shared.last(), folder + "/inventario.csv");
    const QStringList lines = readText(folder + "/inventario.csv").split("\r\n");
    // A header and two rows. A line break after the last row would add a fourth, empty element to
    // the split.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "Producto,Ubicación,Stock Actual,Stock Mínimo,Unidad");
    // The stock cell joins three parts: 5 as "5.00", 2 sacks as "2.0" and 0.75 as the loose part.
    // The minimum 1 becomes "1.00".
    EXPECT_EQ(lines[1], "Arroz,Centro,5.00 | sacos_agreg(2.0) | fraccion_hijo(0.75),1.00,saco");
    EXPECT_EQ(lines[2], "Arroz integral,Centro,2.50,1.00,saco");

    // The selection, in the order shown, to "inventario_sel".
    bloc->add(InventorySelectionToggled{"b"});
    // Toggled b first and a second, while the sheet must list a first: the order comes from the
    // list, not from when each row was selected.
    bloc->add(InventorySelectionToggled{"a"});
    page->exportSelected(true);
    ASSERT_TRUE(waitUntil([&] { return share->shared.size() == 2; }));
    EXPECT_EQ(share->shared.last(), folder + "/inventario_sel.xlsx");
    // Row 0 is the header, so data starts at index 1. Each cell is an object with its value under
    // "v".
    const QJsonArray sheet = readWorkbook(folder + "/inventario_sel.xlsx")["rows"].toArray();
    ASSERT_EQ(sheet.size(), 3);
    EXPECT_EQ(sheet[1].toArray()[0].toObject()["v"].toString(), "Arroz");
    EXPECT_EQ(sheet[1].toArray()[2].toObject()["v"].toString(), "5.00 | sacos_agreg(2.0) | fraccion_hijo(0.75)");
    EXPECT_EQ(sheet[2].toArray()[0].toObject()["v"].toString(), "Arroz integral");
}

TEST_F(ScreenInventoryList, CardsShowLowStockQuantitiesAndTheBreakdownOnce) {
    // Product 77 gets a name but no stock row, so its name can be found while the device holds no
    // loose stock of it.
    tenant.sql([](Db &d) { d.exec(QStringLiteral("INSERT INTO products (id, name) VALUES ('77', 'Harina suelta')")); });
    addRow("low", "1", "Aceite", 4, 5);
    // Stock equal to the minimum, 5 against 5, must not count as low; 4 against 5 does.
    addRow("even", "2", "Azúcar", 5, 5);
    addRow("half", "3", "Café", 2.5, 0);
    addRow("whole", "4", "Sal", 3, 0);
    // Same product and store on both rows, with stocks of 10 and 1, so the combined figure 11
    // differs from either row's own.
    addRow("sack-1", "5", "Harina", 10, 0, "1", 2, 0.5, "77");
    addRow("sack-2", "5", "Harina", 1, 0, "1", 2, 0.5, "77");
    // The id contains percent escapes; decoding it anywhere on the way to the callback would make
    // the later comparison fail.
    addRow("posbp:A%20B:7%2F1", "6", "Té", 1, 0);
    open();
    EXPECT_TRUE(model()->index(int(rows().indexOf("low"))).data(InventoryListModel::LowRole).toBool());
    EXPECT_EQ(cell("low", InventoryListModel::MainQuantityRole), "4");
    EXPECT_EQ(cell("low", InventoryListModel::MinimumLineRole), "Mín 5");
    EXPECT_FALSE(model()->index(int(rows().indexOf("even"))).data(InventoryListModel::LowRole).toBool());
    EXPECT_EQ(cell("half", InventoryListModel::MainQuantityRole), "2.50");
    EXPECT_EQ(cell("whole", InventoryListModel::MainQuantityRole), "3");
    EXPECT_EQ(cell("whole", InventoryListModel::StoreRole), "Centro");
    EXPECT_EQ(cell("whole", InventoryListModel::UnitRole), "saco");

    // Two rows of one product and store with the breakdown: the first shown carries it, with the
    // sacks the device holds there (both rows), and the server's loose figure while the device
    // has no row of the loose product.
    const bool firstIsOne = rows().indexOf("sack-1") < rows().indexOf("sack-2");
    const QString first = firstIsOne ? "sack-1" : "sack-2";
    const QString second = firstIsOne ? "sack-2" : "sack-1";
    EXPECT_EQ(cell(first, InventoryListModel::MainQuantityRole), "11");
    EXPECT_TRUE(cell(first, InventoryListModel::RowLineRole).startsWith("Fila: "));
    EXPECT_TRUE(cell(first, InventoryListModel::NoteRole).isEmpty());
    // Waited for because the product name comes from a lookup that may finish after the row is
    // shown. The 0.5 is printed with two decimals.
    ASSERT_TRUE(waitUntil([&] { return cell(first, InventoryListModel::OpenBagLineRole) == "~0.50 · Harina suelta"; }));
    EXPECT_EQ(cell(second, InventoryListModel::NoteRole), "Desglose agregado en otra fila del mismo producto/ubicación");
    EXPECT_TRUE(cell(second, InventoryListModel::OpenBagLineRole).isEmpty());
    // The other row keeps its own stock, 1 or 10 depending on the order, instead of the sum of 11.
    EXPECT_EQ(cell(second, InventoryListModel::MainQuantityRole), firstIsOne ? "1" : "10");

    // A tap opens the row through the callback with its id as stored; Enter does the same.
    clickRow(int(rows().indexOf("posbp:A%20B:7%2F1")));
    EXPECT_EQ(opened, QStringList{"posbp:A%20B:7%2F1"});
    list()->setFocus();
    list()->setCurrentIndex(model()->index(int(rows().indexOf("low"))));
    QTest::keyClick(list(), Qt::Key_Return);
    EXPECT_EQ(opened.last(), "low");
}

TEST_F(ScreenInventoryList, AFailingStoreShowsTheErrorAndRetryLoadsTheSelectedStore) {
    addRow("one", "1", "Aceite", 4, 0, "1");
    addRow("two", "2", "Azúcar", 5, 0, "2");
    // Done after the rows are written and before the page opens, so the first load has no tenant
    // database to read and open() ends its wait through the error.
    runTask(db->unbindTenant());
    open(QStringLiteral("1"));
    ASSERT_TRUE(waitUntil([&] { return visible("inventory_error_state"); }));
    EXPECT_EQ(visibleText("empty_state_title"), "Error al cargar");
    EXPECT_EQ(visibleText("empty_state_message"),
              "No se pudo cargar el inventario. Revisa la conexión e inténtalo de nuevo.");
    runTask(db->bindToTenant(QStringLiteral("org_test")));
    press(findVisible<QPushButton>("retry_button"));
    // Only the row of store 1 returns, so the retry kept the store chosen before the failure.
    ASSERT_TRUE(waitUntil([&] { return rows() == QStringList{"one"}; }));
    EXPECT_EQ(bloc->state().filterLocationId, "1");

    // Clearing the store in the frame lists every store.
    locations.select(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return idle() && rows().size() == 2; }));

    // A failed reload keeps the rows and says so in the message bar.
    addRow("three", "3", "Café", 1, 0, "1");
    // The third row is in the table before the reload fails. Still seeing two rows below shows
    // that the old list stayed in place and nothing new was read.
    runTask(db->unbindTenant());
    page->refresh();
    ASSERT_TRUE(waitUntil([&] { return bloc->state().error.has_value(); }));
    EXPECT_EQ(barText(), "No se pudo actualizar el inventario.");
    EXPECT_EQ(rows().size(), 2);
    // Binds the tenant again so that tear-down starts with the database as the fixture had it.
    runTask(db->bindToTenant(QStringLiteral("org_test")));
}

}  // namespace
