// The sales history driven by objectName over the real sales repository and a tenant file: the
// cards, search and chips, the filter sheet, selection, the exports read back from their files,
// and the reloads after a synchronisation, after the detail closes and after a failure.
#include "features/sales/presentation/sales_list_page.h"

#include "core/async/async_event.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "support/build_paths.h"
#include "support/screenshot_dir.h"
#include "support/visible_focus.h"
#include "features/sales/presentation/sale_filter_sheet.h"
#include "sales_screen_support.h"
#include "shared/grid/grid_bulk_toolbar.h"
#include "shared/grid/grid_export_service.h"
#include "shared/grid/share_service.h"
#include "shared/widgets/brenmo_empty_state.h"

#include <QAction>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>

using testsupport::runTask;
using testsupport::waitUntil;

namespace {

using salestest::kNbsp;

// Stands in for the sharing step at the end of an export: it notes the path and finishes at once,
// so no dialog or other program is involved.
class RecordingShare : public ShareService {
public:
    // Holds one path per share and is not cleared, so tests wait for its size to reach 1, 2 or 3
    // before they read the exported file.
    QStringList shared;
    QCoro::Task<> shareFile(QString path) override {
        shared.append(path);
        co_return;
    }
};

// Runs the Python reader on the workbook and parses the JSON it prints. A timeout after 60 seconds
// or a non-zero exit code records a failure with the script's error output and returns an empty
// object, so the caller's row counts then fail too.
QJsonObject readWorkbook(const QString &path) {
    QProcess process;
    // Uses the system interpreter where it exists, otherwise whichever python3 the search path
    // gives.
    const QString python = QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    process.start(python, {testpaths::sourceDir() + "/tests/shared/grid/read_xlsx.py", path});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << "lector de xlsx: " << process.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

// A file that can't be opened reads as an empty text, the same as an empty file. The line counts
// in the tests catch both.
QString readText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Local midnight, because the exports write local times: a sale one hour later must read
// "10/03/2026 01:00".
const QDateTime kSalesListDay(QDate(2026, 3, 10), QTime(0, 0), Qt::LocalTime);

// Tests store their sales, call open(), act on widgets found by objectName, and then read the
// model or the bloc's state. The bloc works asynchronously, so most checks wait for a condition
// first.
class ScreenSalesList : public salestest::SalesScreenFixture {
protected:
    void TearDown() override {
        // The picker is set on the class, not on one sheet, so a fake left in place would reach
        // the next test.
        SaleFilterSheet::setRangePicker({});
        // Lets running loads finish before the base fixture is torn down, as they still use its
        // database. The pointer is null if no page was opened.
        if (page) {
            EXPECT_TRUE(waitUntil([this] {
                const SalesListState &s = page->bloc()->state();
                return !s.isLoading && !s.isLoadingMore && !s.isLoadingAll;
            }));
        }
        SalesScreenFixture::TearDown();
    }

    // Signs in with the given permissions, shows the page and waits for the first load. Sales
    // meant to be in that load must be stored before. With 113 and 114 the new-sale button is
    // shown, with 113 alone it is not.
    void open(QList<int> permissions = {113, 114}) {
        signIn(std::move(permissions));
        SalesListPage::Deps deps{salesRepo, auth.get(), postSync, exporter};
        // Takes the place of the sale detail. It notes the id and then stays suspended until
        // detailClosed is set, so a test can look at the list while the detail counts as open.
        auto openSale = [this](QString id) -> QCoro::Task<> {
            opened << id;
            // The detail stays open until the test closes it.
            co_await detailClosed.wait();
        };
        page = new SalesListPage(openSale, [this] { ++newSales; }, deps);
        show(page, QSize(760, 900));
        ASSERT_TRUE(waitUntil([this] { return !page->bloc()->state().isLoading; }));
        QApplication::processEvents();
    }
    SaleListModel *model() const { return page->model(); }
    QListView *list() const { return find<QListView>("sales_list"); }
    // Reads the ids from the model, so they are the sales as filtered and sorted for display, not
    // everything the bloc has loaded.
    QStringList rows() const {
        QStringList ids;
        for (int i = 0; i < model()->rowCount(); ++i) ids << model()->index(i).data(SaleListModel::SaleIdRole).toString();
        return ids;
    }
    QString cell(int row, int role) const { return model()->index(row).data(role).toString(); }
    void trigger(const char *action) {
        // The action is found by its objectName and triggered without opening the menu. A missing
        // one fails the test but returns only from this helper.
        QAction *a = page->actionsMenu()->findChild<QAction *>(QLatin1String(action));
        ASSERT_NE(a, nullptr) << action;
        a->trigger();
    }
    void clickRow(int row, Qt::MouseButton button = Qt::LeftButton) {
        // Scrolls first: visualRect gives viewport coordinates, and a row out of sight would have
        // its centre outside the area that can be clicked.
        list()->scrollTo(model()->index(row));
        QTest::mouseClick(list()->viewport(), button, {}, list()->visualRect(model()->index(row)).center());
    }
    // Tells whether `act` made the list read the database again. The marker stays stored and shown
    // afterwards, so a second call in the same test would succeed without any reload.
    bool refreshedAfter(const std::function<void()> &act) {
        // A stored change shows only once the list has read the database again.
        Sale marker = salestest::makeSale("marker", SaleStatus::draft, 1, kSalesListDay.addDays(5));
        store(marker);
        act();
        return waitUntil([this] { return rows().contains("marker"); });
    }

    std::shared_ptr<PostSyncUiRefresh> postSync = std::make_shared<PostSyncUiRefresh>();
    std::shared_ptr<RecordingShare> share = std::make_shared<RecordingShare>();
    // Takes `share`, so it has to be declared after it.
    std::shared_ptr<GridExportService> exporter = std::make_shared<GridExportService>(share);
    QStringList opened;
    AsyncEvent detailClosed;
    int newSales = 0;
    // Turns null by itself when the page is destroyed, which is what TearDown checks.
    QPointer<SalesListPage> page;
};

void storeTen(salestest::SalesScreenFixture *, const std::function<void(const Sale &, bool)> &store) {
    for (int i = 0; i < 10; ++i) {
        // Sales 0, 4 and 8 are drafts and the other seven confirmed. Totals rise from 10.50 to
        // 105.00 and times from 00:00 to 09:00, so sale 2 has 31.50 at 02:00. Newest first and
        // highest total first are therefore the same order.
        Sale sale = salestest::makeSale(QString::number(i), i % 4 == 0 ? SaleStatus::draft : SaleStatus::confirmed,
                                        10.5 * (i + 1), kSalesListDay.addSecs(i * 3600));
        // Sales 8 and 9 are unsynced and carry provisional folios; one is a draft, the other
        // confirmed.
        const bool offline = i >= 8;
        if (offline) sale.folio = QStringLiteral("PROVISIONAL-00000%1").arg(i);
        // The comma and the quotes force the CSV export to quote this field and double the quotes
        // inside it.
        if (i == 2) sale.contactName = QStringLiteral("María, \"la del 3\"");
        store(sale, !offline);
    }
}

TEST_F(ScreenSalesList, CardsSearchAndSelection) {
    storeTen(this, [this](const Sale &s, bool synced) { store(s, synced); });
    open();
    EXPECT_EQ(rows(), (QStringList{"9", "8", "7", "6", "5", "4", "3", "2", "1", "0"}));
    EXPECT_EQ(cell(0, SaleListModel::FolioRole), "PROVISIONAL-000009");
    // Row 0 is sale 9, stored as unsynced; row 2 is sale 7, which is synced.
    EXPECT_TRUE(model()->index(0).data(SaleListModel::PendingRole).toBool());
    EXPECT_FALSE(model()->index(2).data(SaleListModel::PendingRole).toBool());
    // Row 9 is sale 0, a draft of 10.5, shown with a decimal comma and a no-break space before the
    // symbol.
    EXPECT_EQ(cell(9, SaleListModel::TotalTextRole), "10,50" + kNbsp + "$");
    EXPECT_EQ(cell(9, SaleListModel::StatusTextRole), "Borrador");
    EXPECT_EQ(cell(9, SaleListModel::LocationRole), "Tienda Centro");
    EXPECT_TRUE(visible("new_sale_button"));
    // Scrolled to the end, the last card lies clear of the floating "Nueva Venta".
    list()->scrollToBottom();
    QApplication::processEvents();
    {
        auto *button = find<QWidget>("new_sale_button");
        const QRect last = list()->visualRect(model()->index(9));
        // The viewport and the button each have their own coordinates, so both are mapped to the
        // page before their heights are compared.
        const QPoint lastBottom = list()->viewport()->mapTo(page, last.bottomRight());
        EXPECT_LE(lastBottom.y(), button->mapTo(page, QPoint(0, 0)).y())
            << "last card ends at " << lastBottom.y() << ", the button starts at " << button->mapTo(page, QPoint(0, 0)).y();
    }

    // Typing searches the loaded sales: "provisional" finds the two unsynced ones.
    auto *search = find<QLineEdit>("sales_search_field");
    EXPECT_EQ(search->placeholderText(), "Buscar por folio, cliente...");
    search->setFocus();
    QTest::keyClicks(search, "provisional");
    // The search takes effect asynchronously after the typing, so the rows are waited for.
    ASSERT_TRUE(waitUntil([&] { return rows() == QStringList{"9", "8"}; }));
    // A text no sale matches leaves the list empty without the "Sin ventas" view.
    search->clear();
    QTest::keyClicks(search, "zzz");
    ASSERT_TRUE(waitUntil([&] { return rows().isEmpty(); }));
    EXPECT_TRUE(visible("sales_list"));
    // The empty view is for a shop with no sales stored, not for a search without matches.
    EXPECT_FALSE(visible("sales_empty_state"));
    search->clear();
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 10; }));

    // A right click (the desktop's long press) starts selection mode; taps then toggle.
    clickRow(0, Qt::RightButton);
    ASSERT_TRUE(waitUntil([&] { return page->bloc()->state().selection.count() == 1; }));
    auto *toolbar = find<GridBulkToolbar>("sales_bulk_toolbar");
    EXPECT_TRUE(toolbar->isVisible());
    EXPECT_EQ(toolbar->count(), 1);
    // Selects rows 1 to 8 on top of row 0, which makes nine. In selection mode a left click
    // toggles, so no sale is opened.
    for (int row = 1; row < 9; ++row) clickRow(row);
    ASSERT_EQ(page->bloc()->state().selection.count(), 9);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(model()->index(3).data(SaleListModel::SelectedRole).toBool());
    // With nine of ten selected the first trigger adds the last one; the second then clears them
    // all and the toolbar goes away.
    trigger("select_all_action");
    EXPECT_EQ(page->bloc()->state().selection.count(), 10);
    trigger("select_all_action");
    EXPECT_TRUE(page->bloc()->state().selection.isEmpty());
    EXPECT_FALSE(toolbar->isVisible());
}

// A shop whose base currency has no cents reads every total of the list whole, its spoken text too.
TEST_F(ScreenSalesList, AShopWithoutCentsReadsEveryTotalWhole) {
    // The currency is in place before open(), so the page starts with a base currency of 0
    // decimals.
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral("INSERT INTO currencies (id, name, code, symbol, exchange_rate, is_base, decimals) "
                              "VALUES ('1', 'Peso', 'CUP', '$', 1, 1, 0)"));
    });
    store(salestest::makeSale("1", SaleStatus::confirmed, 2810, kSalesListDay), true);
    store(salestest::makeSale("2", SaleStatus::draft, 15, kSalesListDay.addSecs(60)), true);
    open();
    ASSERT_EQ(rows(), (QStringList{"2", "1"}));
    // Row 0 is sale 2, one minute newer. The point in "2.810" separates thousands.
    const std::pair<int, QString> shown[] = {{0, "15" + kNbsp + "$"}, {1, "2.810" + kNbsp + "$"}};
    for (const auto &[row, text] : shown) {
        EXPECT_EQ(cell(row, SaleListModel::TotalTextRole), text) << row;
        // The commas around the total make the match exact: "15,00" with cents would not pass for
        // "15".
        EXPECT_TRUE(cell(row, Qt::AccessibleTextRole).contains(", " + text + ", ")) << cell(row, Qt::AccessibleTextRole).toStdString();
    }
}

TEST_F(ScreenSalesList, ExportsHoldTheShownOrSelectedSales) {
    storeTen(this, [this](const Sale &s, bool synced) { store(s, synced); });
    open();
    // Only the confirmed sales, oldest first by total.
    press(find<QPushButton>("status_chip_confirmed"));
    // Both conditions are needed: seven rows may be shown while a load is still running.
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 7 && !page->bloc()->state().isLoading; }));
    page->bloc()->add(SalesListSortChanged{SortConfig{"total", SortDirection::asc}});
    // Compared right after the event and without a wait, so the new order has to be in the model
    // by the time add() returns.
    ASSERT_EQ(rows(), (QStringList{"1", "2", "3", "5", "6", "7", "9"}));
    trigger("export_csv_action");
    ASSERT_TRUE(waitUntil([&] { return share->shared.size() == 1; }));
    const QString folder = GridExportService::exportFolderPath();
    EXPECT_EQ(share->shared.last(), folder + "/ventas.csv");
    // Led by the byte-order mark, so a spreadsheet reads "Ubicación" and "María" whole; the status
    // in the screen's words.
    QFile csv(folder + "/ventas.csv");
    // Opened a second time as raw bytes, because the mark is checked as the three bytes at the
    // very start and is then removed from the text compared below.
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_TRUE(csv.readAll().startsWith("\xEF\xBB\xBF"));
    const QStringList lines = readText(folder + "/ventas.csv").remove(QChar(0xFEFF)).split("\r\n");
    // The heading and seven sales. Empty parts are not skipped here, so a line break after the
    // last row would make it nine.
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[0], "Folio,Fecha,Cliente,Total,Estado,Ubicación");
    // A sale without a customer leaves its field empty, hence the two commas. Totals here use a
    // decimal point and two decimals, unlike the cards.
    EXPECT_EQ(lines[1], "V-1,10/03/2026 01:00,,21.00,Confirmada,Tienda Centro");
    EXPECT_EQ(lines[2], "V-2,10/03/2026 02:00,\"María, \"\"la del 3\"\"\",31.50,Confirmada,Tienda Centro");
    EXPECT_EQ(lines[7], "PROVISIONAL-000009,10/03/2026 09:00,,105.00,Confirmada,Tienda Centro");

    // The selection toolbar exports only the selected sales, in the order shown.
    page->bloc()->add(SalesListSelectionToggled{"9"});
    // Sale 9 is selected before sale 2, yet the sheet lists sale 2 first, as the list is sorted by
    // rising total: 31.50 before 105.00.
    page->bloc()->add(SalesListSelectionToggled{"2"});
    page->exportSelected(true);
    ASSERT_TRUE(waitUntil([&] { return share->shared.size() == 2; }));
    EXPECT_EQ(share->shared.last(), folder + "/ventas_sel.xlsx");
    const QJsonArray sheet = readWorkbook(folder + "/ventas_sel.xlsx")["rows"].toArray();
    ASSERT_EQ(sheet.size(), 3);
    QStringList heading;
    // The reader gives each cell as an object, with the value under "v" and the type under "t".
    for (const auto &c : sheet[0].toArray()) heading << c.toObject()["v"].toString();
    EXPECT_EQ(heading, (QStringList{"Folio", "Fecha", "Cliente", "Total", "Estado", "Ubicación"}));
    EXPECT_EQ(sheet[1].toArray()[0].toObject()["v"].toString(), "V-2");
    EXPECT_EQ(sheet[1].toArray()[2].toObject()["v"].toString(), "María, \"la del 3\"");
    // The total is written as a number, not as formatted text.
    EXPECT_DOUBLE_EQ(sheet[1].toArray()[3].toObject()["v"].toDouble(), 31.5);
    EXPECT_EQ(sheet[2].toArray()[0].toObject()["v"].toString(), "PROVISIONAL-000009");
    EXPECT_EQ(sheet[2].toArray()[4].toObject()["v"].toString(), "Confirmada");
    // The date is a date cell, at the time the screen shows.
    EXPECT_EQ(sheet[1].toArray()[1].toObject()["t"].toString(), "d");
    EXPECT_EQ(sheet[1].toArray()[1].toObject()["v"].toString(), "2026-03-10T02:00:00");

    trigger("export_xlsx_action");
    ASSERT_TRUE(waitUntil([&] { return share->shared.size() == 3; }));
    // The full export ignores the selection: two sales are still selected, but the sheet has the
    // heading and all seven shown.
    EXPECT_EQ(readWorkbook(folder + "/ventas.xlsx")["rows"].toArray().size(), 8);
}

// More sales stored than the first page holds: an export of what is loaded says it is cut; once
// every page is loaded it holds them all.
TEST_F(ScreenSalesList, AnExportOfPartOfTheHistorySaysSo) {
    // Written with one statement, straight into the table, instead of 5003 calls to store(). The
    // oldest three don't fit on a page of 5000.
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5003) "
                              "INSERT INTO sales (id, folio, status, total, location_id, created_at, is_synced) "
                              "SELECT 's' || i, printf('V-%05d', i), 'confirmed', 10, '1', "
                              "strftime('%Y-%m-%dT%H:%M:%SZ', '2026-01-01', '+' || i || ' minutes'), 1 FROM n"));
    });
    open();
    const QString folder = GridExportService::exportFolderPath();
    trigger("export_csv_action");
    ASSERT_TRUE(waitUntil([&] { return share->shared.size() == 1; }));
    // The heading and the 5000 loaded sales.
    EXPECT_EQ(readText(folder + "/ventas.csv").split("\r\n", Qt::SkipEmptyParts).size(), 5001);
    // The notice is waited for on its own, as the share may be recorded before the bar shows its
    // text.
    EXPECT_TRUE(waitUntil([&] {
        return barText() == QStringLiteral("La exportación tiene 5000 de 5003 ventas: faltan páginas por cargar. Usa "
                                           "«Cargar todas las páginas» y exporta de nuevo.");
    })) << barText().toStdString();

    trigger("load_all_action");
    // Exporting before the last page is in would write another partial file.
    ASSERT_TRUE(waitUntil([&] { return !page->bloc()->state().hasMore && !page->bloc()->state().isLoadingAll; }));
    trigger("export_csv_action");
    ASSERT_TRUE(waitUntil([&] { return share->shared.size() == 2; }));
    // The second export replaces the first under the same name. It now holds the heading and all
    // 5003 sales.
    EXPECT_EQ(readText(folder + "/ventas.csv").split("\r\n", Qt::SkipEmptyParts).size(), 5004);
}

TEST_F(ScreenSalesList, ReloadsAfterSyncAndAfterTheDetailClosesAndKeepsSalesOnFailure) {
    open();
    // Nothing stored: "Sin ventas".
    EXPECT_TRUE(visible("sales_empty_state"));
    // The only trigger is the signal sent after a synchronisation; storing the marker alone
    // doesn't change the list.
    EXPECT_TRUE(refreshedAfter([&] { postSync->notifyListsMayHaveChanged(); }));
    EXPECT_FALSE(visible("sales_empty_state"));

    // A tap opens the sale; the list reads again once the detail has closed.
    clickRow(0);
    ASSERT_EQ(opened, QStringList{"marker"});
    // Stored while the detail is still open, so the check below shows that the list doesn't read
    // again until it closes.
    store(salestest::makeSale("after", SaleStatus::confirmed, 2, kSalesListDay.addDays(6)));
    QApplication::processEvents();
    EXPECT_FALSE(rows().contains("after"));
    // Lets the suspended openSale finish, and the page then loads the sales again.
    detailClosed.set();
    EXPECT_TRUE(waitUntil([&] { return rows().contains("after"); }));

    // A database failure on refresh keeps the sales on screen.
    tenant.sql([](Db &db) { db.exec(QStringLiteral("DROP TABLE sale_lines")); });
    postSync->notifyListsMayHaveChanged();
    // The error in the state shows that the reload really ran and failed; without this wait the
    // unchanged rows would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return page->bloc()->state().error.has_value(); }));
    EXPECT_EQ(rows(), (QStringList{"after", "marker"}));
    EXPECT_TRUE(visible("sales_list"));
    // A fetch that fails with nothing loaded shows the error view.
    page->bloc()->add(SalesListFetched{});
    // A fetch drops the loaded sales first, so this time nothing is left to show and the error
    // view takes the list's place.
    ASSERT_TRUE(waitUntil([&] { return visible("sales_error_state"); }));
    EXPECT_EQ(visibleText("empty_state_title"), "Error al cargar");
    EXPECT_FALSE(visibleText("empty_state_message").isEmpty());
}

TEST_F(ScreenSalesList, FilterSheetChipsAndPermissions) {
    store(salestest::makeSale("d", SaleStatus::draft, 5, kSalesListDay.addSecs(3600)));
    // Three days before the range picked below, so only the dates decide whether it shows once the
    // status is cleared.
    store(salestest::makeSale("c", SaleStatus::confirmed, 5, kSalesListDay.addDays(-3)));
    open({113});
    EXPECT_FALSE(visible("new_sale_button"));
    auto *filterButton = find<QToolButton>("filter_button");
    EXPECT_FALSE(filterButton->property("highlighted").toBool());

    // A picked range and a status reach the list only on "Aplicar".
    SaleFilterSheet::setRangePicker([](QWidget *, QDateTime first, QDateTime, SaleFilterSheet::DateRange initial) {
        // The earliest day offered is 1 January 2020, and with no range chosen yet the picker
        // starts from one of 30 days.
        EXPECT_EQ(first.date(), QDate(2020, 1, 1));
        EXPECT_EQ(initial.first.daysTo(initial.second), 30);
        // From midnight to 08:00 of one day: the box shows the same date twice, and the sale at
        // 01:00 lies inside.
        return std::optional<SaleFilterSheet::DateRange>({kSalesListDay, kSalesListDay.addSecs(8 * 3600)});
    });
    press(filterButton);
    auto *sheet = window.findChild<SaleFilterSheet *>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(find<QPushButton>("date_range_box")->text(), "Seleccionar rango de fechas");
    // Every status chip is as wide as its words: none is squeezed into a clipped label.
    for (const char *name : {"filter_status_all", "filter_status_draft", "filter_status_fullyReturned",
                             "filter_status_confirmed", "filter_status_cancelled"}) {
        auto *chip = find<QPushButton>(name);
        ASSERT_NE(chip, nullptr) << name;
        EXPECT_GE(chip->width(), chip->sizeHint().width()) << name;
    }
    press(find<QPushButton>("filter_status_draft"));
    press(find<QPushButton>("date_range_box"));
    EXPECT_EQ(find<QPushButton>("date_range_box")->text(), "10/03/2026  →  10/03/2026");
    // The sheet keeps its choices to itself until they are applied; the bloc's filter still has no
    // status.
    EXPECT_EQ(page->bloc()->state().filter.status, std::nullopt);
    press(find<QPushButton>("filter_apply_button"));
    ASSERT_TRUE(waitUntil([&] { return rows() == QStringList{"d"}; }));
    EXPECT_EQ(page->bloc()->state().filter.status, SaleStatus::draft);
    EXPECT_TRUE(filterButton->property("highlighted").toBool());
    // The chips above the list follow a status chosen in the sheet.
    EXPECT_TRUE(find<QPushButton>("status_chip_draft")->isChecked());

    // "Todas" clears the status and keeps the dates; "Limpiar" empties the filter.
    press(find<QPushButton>("status_chip_all"));
    ASSERT_TRUE(waitUntil([&] { return !page->bloc()->state().isLoading && !page->bloc()->state().filter.status; }));
    // The confirmed sale stays hidden although no status is set, because the date range still
    // applies.
    EXPECT_EQ(rows(), QStringList{"d"});
    press(filterButton);
    // Looks only among visible widgets, so the button belongs to the sheet now on screen.
    press(findVisible<QPushButton>("filter_clear_button"));
    ASSERT_TRUE(waitUntil([&] { return rows() == (QStringList{"d", "c"}); }));
    EXPECT_FALSE(filterButton->property("highlighted").toBool());
}

}  // namespace

// From the search, Tab reaches "Filtros", the five status chips and then the list, each showing
// its focus: no invisible stop between the search and the chips, so the seventh Tab is the list.
TEST_F(ScreenSalesList, EveryStopFromTheSearchShowsItsFocus) {
    storeTen(this, [this](const Sale &s, bool synced) { store(s, synced); });
    open();
    page->window()->activateWindow();
    // Without an active window no widget has the keyboard focus and the Tab walk below would have
    // nothing to send keys to.
    ASSERT_TRUE(QTest::qWaitForWindowActive(page->window()));
    auto *search = find<QLineEdit>("sales_search_field");
    EXPECT_EQ(testsupport::stopsWithoutVisibleFocus(search, 6), QStringList{});
    // The check above has moved the focus along, so the walk is put back at the search field.
    search->setFocus(Qt::TabFocusReason);
    QStringList stops;
    for (int i = 0; i < 7; ++i) {
        // Each key goes to the widget that has the focus at that moment, so the names follow the
        // real tab order, hidden stops included.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        stops << testsupport::nameOf(QApplication::focusWidget());
    }
    EXPECT_EQ(stops, (QStringList{"filter_button", "status_chip_all", "status_chip_draft", "status_chip_fullyReturned",
                                  "status_chip_confirmed", "status_chip_cancelled", "sales_list"}));
}

// The filter sheet's stops show their focus, the date range above all: empty and with a range.
TEST_F(ScreenSalesList, TheFilterSheetShowsWhereTheFocusIs) {
    open();
    page->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page->window()));
    // Answers at once with two days, so pressing the box fills the range without a calendar.
    SaleFilterSheet::setRangePicker([](QWidget *, QDateTime, QDateTime, SaleFilterSheet::DateRange) {
        return std::optional<SaleFilterSheet::DateRange>({kSalesListDay, kSalesListDay.addDays(1)});
    });
    press(find<QToolButton>("filter_button"));
    ASSERT_NE(window.findChild<SaleFilterSheet *>(), nullptr);
    auto *range = find<QPushButton>("date_range_box");
    ASSERT_EQ(range->text(), "Seleccionar rango de fechas");
    // Given as if by Tab, since a widget may draw its focus differently when it comes from the
    // mouse.
    range->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(testsupport::focusIsVisible(range)) << "empty";
    // Saved for a person to look at; the test doesn't check the picture or whether it was written.
    range->parentWidget()->grab().save(testsupport::screenshotDir() + QStringLiteral("/sales_filter_range_focus.png"));
    // The names are joined into one text, so a failure prints which stops showed no focus.
    EXPECT_EQ(testsupport::stopsWithoutVisibleFocus(range, 10).join(QLatin1Char(' ')).toStdString(), "");
    range->setFocus(Qt::TabFocusReason);
    // The space bar presses the focused button, so the range is chosen by keyboard alone.
    QTest::keyClick(range, Qt::Key_Space);
    ASSERT_EQ(range->text(), "10/03/2026  →  11/03/2026");
    // The focus is set again so that the second check starts from the box, now with its longer
    // text.
    range->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(testsupport::focusIsVisible(range)) << "with a range";
    EXPECT_EQ(testsupport::stopsWithoutVisibleFocus(range, 10).join(QLatin1Char(' ')).toStdString(), "");
}
