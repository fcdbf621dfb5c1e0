/*
 * Drives showStorePicker on real, shown windows and checks both what it displays and what its task
 * yields. A test usually starts the picker, finds its list or dialog by object name, clicks or
 * types, and only then hands the task to runTask for the outcome. The widgets must therefore exist
 * as soon as showStorePicker returns, and a choice made before runTask must be kept in the task.
 * Dismissal gives an empty optional, while a choice gives a value holding either one store or the
 * all-stores selection.
 */
#include "services/haptics.h"
#include "shared/widgets/store_picker.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <QDialog>
#include <QListWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
// Leaving out the address keeps it as nullopt, which the picker must show as an empty subtitle.
Location pickerStore(const QString &id, const QString &name, std::optional<QString> address = std::nullopt) {
    Location location;
    location.id = id;
    location.name = name;
    location.address = std::move(address);
    return location;
}

// Already in name order, so list rows follow the indexes here: kStores[i] sits at row i, or at row
// i + 1 when the all-stores row comes first.
const std::vector<Location> kStores{pickerStore("1", "Centro", QString("Calle 23 #45")), pickerStore("2", "Playa"),
                                    pickerStore("3", "Vedado")};

// The list of the picker on screen now (a closed one may linger until it is deleted).
QListWidget *pickerList(QWidget *window) {
    // The search is recursive, so it finds the list in the dialog as well as in the sheet.
    for (auto *list : window->findChildren<QListWidget *>("store_picker_list")) {
        if (list->isVisible()) return list;
    }
    return nullptr;
}

// Puts "*" before rows whose SelectedRole is true, so one comparison covers order, names and
// selection. The mark comes from that role, not from the list's current row.
QStringList rows(QListWidget *list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) {
        const bool selected = list->item(i)->data(StorePickerList::SelectedRole).toBool();
        texts << (selected ? "*" : "") + list->item(i)->text();
    }
    return texts;
}

// Item rectangles are in viewport coordinates, so the click must go to the viewport rather than to
// the list itself.
void clickRow(QListWidget *list, int row) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
}

// Searches the whole application, not one window, so a dialog left open by an earlier pass would
// be found too.
QDialog *openDialog() {
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == "store_picker_dialog" && top->isVisible()) return qobject_cast<QDialog *>(top);
    }
    return nullptr;
}
}  // namespace

TEST(ScreenStorePicker, NoStoresShowsNothing) {
    int haptics = 0;
    Haptics::setListener([&](Haptics::Kind) { ++haptics; });
    QWidget window;
    window.resize(1200, 800);
    window.show();
    const auto result = testsupport::runTask(showStorePicker(&window, true, std::nullopt, {}));
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(haptics, 0);
    EXPECT_EQ(pickerList(&window), nullptr);
    // The listener captures the local counter by reference, so it has to be removed before the
    // counter goes out of scope.
    Haptics::setListener({});
}

TEST(ScreenStorePicker, DialogFromNineHundredPixelsSheetBelow) {
    struct Case { int width; bool dialog; };
    // 900 and 899 pin the exact switch point; 1280 and 400 check widths well to each side.
    for (const Case c : {Case{900, true}, Case{899, false}, Case{1280, true}, Case{400, false}}) {
        QWidget window;
        window.resize(c.width, 700);
        window.show();
        std::vector<Haptics::Kind> kinds;
        Haptics::setListener([&](Haptics::Kind k) { kinds.push_back(k); });
        auto task = showStorePicker(&window, false, std::nullopt, kStores);
        EXPECT_EQ(openDialog() != nullptr, c.dialog) << c.width;
        EXPECT_EQ(window.findChild<QWidget *>("store_picker_sheet") != nullptr, !c.dialog) << c.width;
        ASSERT_EQ(kinds.size(), 1u);
        EXPECT_EQ(kinds[0], Haptics::Kind::selectionClick);
        // Cleared before the picker is dismissed, so the single click counted above belongs to
        // opening alone, and before kinds goes out of scope.
        Haptics::setListener({});

        if (c.dialog) {
            QDialog *dialog = openDialog();
            EXPECT_LE(dialog->width(), 560);
            EXPECT_LE(dialog->height(), 520);
            auto *close = dialog->findChild<QToolButton *>("store_picker_close");
            ASSERT_NE(close, nullptr);
            EXPECT_EQ(close->toolTip(), "Cerrar");
            QTest::mouseClick(close, Qt::LeftButton);
        } else {
            // A press on the dimmed page above the panel closes it.
            auto *scrim = window.findChild<QWidget *>("store_picker_scrim");
            // Without a point the click would land on the scrim's centre, which the panel could
            // cover.
            QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(10, 10));
        }
        EXPECT_FALSE(testsupport::runTask(std::move(task)).has_value()) << c.width;
        // The result can arrive before the widgets are gone. The dialog only has to be hidden, but
        // the sheet must no longer be found under the window at all.
        EXPECT_TRUE(testsupport::waitUntil([&] { return !openDialog() && !window.findChild<QWidget *>("store_picker_sheet"); }));
    }
}

TEST(ScreenStorePicker, RowsMarkTheSelectionAndReturnTheChoice) {
    QWidget window;
    window.resize(1280, 800);
    window.show();

    // All stores allowed and nothing selected: the all-stores row is the selected one.
    auto task = showStorePicker(&window, true, std::nullopt, kStores);
    QListWidget *list = pickerList(&window);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(rows(list), QStringList({"*Todas las tiendas", "Centro", "Playa", "Vedado"}));
    EXPECT_EQ(list->item(1)->data(StorePickerList::SubtitleRole).toString(), "Calle 23 #45");
    EXPECT_TRUE(list->item(2)->data(StorePickerList::SubtitleRole).toString().isEmpty());
    // Row 0 is the all-stores row, so row 2 is Playa, id "2".
    clickRow(list, 2);
    auto chosen = testsupport::runTask(std::move(task));
    ASSERT_TRUE(chosen.has_value());
    ASSERT_TRUE(chosen->location.has_value());
    EXPECT_EQ(chosen->location->id, "2");

    // The store already selected still comes back when chosen; matched by id, not by object.
    auto again = showStorePicker(&window, false, pickerStore("3", "Vedado (nombre viejo)"), kStores);
    list = pickerList(&window);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(rows(list), QStringList({"Centro", "Playa", "*Vedado"}));
    clickRow(list, 2);
    chosen = testsupport::runTask(std::move(again));
    ASSERT_TRUE(chosen && chosen->location);
    // The name comes from the list passed in, not from the outdated selection.
    EXPECT_EQ(chosen->location->name, "Vedado");

    // Choosing all stores gives the all-stores selection.
    auto all = showStorePicker(&window, true, kStores[0], kStores);
    list = pickerList(&window);
    // No "*" here, because Centro is the selected store.
    EXPECT_EQ(rows(list).first(), "Todas las tiendas");
    clickRow(list, 0);
    chosen = testsupport::runTask(std::move(all));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_TRUE(chosen->isAll());
}

TEST(ScreenStorePicker, WorksByKeyboard) {
    QWidget window;
    window.resize(600, 800);
    window.show();
    window.activateWindow();

    auto task = showStorePicker(&window, true, kStores[1], kStores);
    QListWidget *list = pickerList(&window);
    ASSERT_NE(list, nullptr);
    // Playa is kStores[1], one row lower because of the all-stores row; Down then reaches row 3,
    // Vedado.
    EXPECT_EQ(list->currentRow(), 2);  // starts on the selected store
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    auto chosen = testsupport::runTask(std::move(task));
    ASSERT_TRUE(chosen && chosen->location);
    EXPECT_EQ(chosen->location->id, "3");

    auto escaped = showStorePicker(&window, true, std::nullopt, kStores);
    list = pickerList(&window);
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_FALSE(testsupport::runTask(std::move(escaped)).has_value());
}

// The stores arrive in whatever order their source gives (the local copy sorts capitals first,
// the server as it likes): the picker always lists them by name, so the same keys pick the same store.
TEST(ScreenStorePicker, StoresAreListedByNameWhateverOrderTheyArriveIn) {
    QWidget window;
    window.resize(1280, 800);
    window.show();
    window.activateWindow();
    // Plain code-point order would put "Ávila" after "vedado", so the expected rows need
    // accent-aware sorting. The two stores named Centro test the tie.
    const std::vector<Location> given{pickerStore("9", "vedado"), pickerStore("4", "Ávila"), pickerStore("7", "Centro"),
                                      pickerStore("2", "Centro")};
    // The two Centro entries arrive as 7, 2 and then as 2, 7, so a tie left in arrival order would
    // fail one of the passes.
    std::vector<Location> reversed(given.rbegin(), given.rend());
    for (const auto &stores : {given, reversed}) {
        auto task = showStorePicker(&window, true, std::nullopt, stores);
        QListWidget *list = pickerList(&window);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(rows(list), QStringList({"*Todas las tiendas", "Ávila", "Centro", "Centro", "vedado"}));
        // Starting from the all-stores row, two steps down pass Ávila and stop at the first
        // Centro.
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        auto chosen = testsupport::runTask(std::move(task));
        ASSERT_TRUE(chosen && chosen->location);
        EXPECT_EQ(chosen->location->id, "2");  // equal names: by id
        // Both passes share the window, and pickerList returns the first visible list, so the old
        // dialog must be closed before the next one opens.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !openDialog(); }));
    }
}

TEST(ScreenStorePicker, ClosingTheWindowEndsTheWait) {
    auto window = std::make_unique<QWidget>();
    window->resize(600, 800);
    window->show();
    auto task = showStorePicker(window.get(), true, std::nullopt, kStores);
    // The window is destroyed while the task is still pending; the task must then finish with no
    // choice instead of waiting forever.
    window.reset();
    EXPECT_FALSE(testsupport::runTask(std::move(task)).has_value());
}
