// The stock movement screens driven by objectName over the real movements repository on a tenant
// file and the stand-in server on loopback: the list's store and shift bootstrap, its paging, the
// create form's checks and save, and the detail of server, offline-sale and just-queued movements.
#include "features/inventory_movements/presentation/inventory_movement_create_page.h"
#include "features/inventory_movements/presentation/inventory_movement_detail_page.h"
#include "features/inventory_movements/presentation/inventory_movements_list_page.h"

#include "core/database/daos/movement_dao.h"
#include "core/utils/iso_time.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/catalog/data/catalog_test_support.h"
#include "features/inventory_movements/data/inventory_movements_remote_source.h"
#include "features/inventory_movements/data/inventory_movements_repository.h"
#include "features/sales/presentation/sales_screen_support.h"
#include "features/shift/data/shift_repository.h"

#include <QComboBox>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>

using testsupport::runTask;
using testsupport::waitUntil;

namespace {

// Fixed in UTC so that the timestamps derived from it do not depend on the machine's time zone.
// serveNextPage() counts minutes back from here: id 1 falls at 11:59 and id 50 at 11:10.
const QDateTime kMovementsNoon = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

Location storeOf(const QString &id, const QString &name) {
    Location l;
    l.id = id;
    l.name = name;
    return l;
}

Product product(const QString &id, const QString &name, double price, bool forSale = true) {
    Product p;
    p.id = id;
    p.name = name;
    p.price = price;
    p.isForSale = forSale;
    return p;
}

// Answers the two catalog reads from plain members, ignoring the bool argument, so a test sets
// `stores` and `products` before it opens a page. The server plays no part in these reads.
class FixedCatalog : public CatalogRepository {
public:
    QList<Location> stores;
    QList<Product> products;
    // Goes up once per getProducts() call, which lets a test see that the create form read the
    // products again after its light pull.
    int productReads = 0;
    // Copies: a member given to co_return would be moved out.
    QCoro::Task<QList<Location>> getLocations(bool) override {
        QList<Location> copy = stores;
        co_return copy;
    }
    QCoro::Task<QList<Product>> getProducts(bool) override {
        ++productReads;
        QList<Product> copy = products;
        co_return copy;
    }
};

// The base gets six null collaborators, so the two methods overridden here are the ones a page may
// call. A page that starts using another ShiftRepository method needs an override here first,
// because the base version would run on null pointers.
class FixedShifts : public ShiftRepository {
public:
    FixedShifts() : ShiftRepository(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) {}
    std::optional<Shift> active;
    QList<qint64> asked;
    QCoro::Task<std::optional<Shift>> getActive(qint64 locationId) override {
        asked << locationId;
        co_return active;
    }
    // No shift is reported as tentative, which leaves `active` as the one shift input that a test
    // varies.
    QCoro::Task<bool> isLocalShiftTentative(qint64) override { co_return false; }
};

class ScreenInventoryMovements : public salestest::SalesScreenFixture {
protected:
    // Waits out a first load or a next-page load, so that neither is still running while the
    // fixture is taken apart. `list` reads null once a test has deleted the page, and then there
    // is nothing to wait for.
    void TearDown() override {
        if (list) {
            EXPECT_TRUE(waitUntil([this] { return !list->bloc()->state().loading && !list->bloc()->state().isLoadingMore; }));
        }
        SalesScreenFixture::TearDown();
    }

    // An offline-sale exit row in the local store.
    void addLocal(const QString &id, const QDateTime &time, const QString &storeId = QStringLiteral("1")) {
        // The prefix becomes part of the stored id: "s1:0:2" is saved as "localsale:s1:0:2", and
        // the detail page must be opened with that full text. The quantity is stored as a positive
        // 1; the exit type is what makes it show as −1.
        runTask(movements->insertRow({{"id", QStringLiteral("localsale:") + id},
                                      {"product_id", "2"},
                                      {"product_name", "Arroz"},
                                      {"location_id", storeId},
                                      {"type", "exit"},
                                      {"quantity", 1},
                                      {"reason", "sale"},
                                      {"created_at", isotime::format(time.toUTC())}}));
    }
    // The server's answer to the next list request: ids first… one a minute back from `newest`.
    void serveNextPage(int page, int count, int total, const QDateTime &newest, int first) {
        QJsonArray items;
        for (int i = 0; i < count; ++i) {
            // The id also sets the time, so a movement repeated on a later page carries the same
            // createdAt as before. With `first` 46 and `count` 50 the page holds ids 46 to 95,
            // still newest first.
            items.append(QJsonObject{{"id", first + i},
                                     {"productId", 2},
                                     {"productName", "Arroz"},
                                     {"locationId", 1},
                                     {"type", "entry"},
                                     {"reason", "purchase"},
                                     {"quantity", 4.0},
                                     {"previousStock", 1.0},
                                     {"newStock", 5.0},
                                     {"createdAt", newest.addSecs(-60 * (first + i)).toString(Qt::ISODate)}});
        }
        const QJsonObject body{{"items", items}, {"total", total}, {"page", page}, {"perPage", 50}};
        backoffice.server().addFault({"GET", "/inventory-movement", 200,
                                      QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), 1, 0, false});
    }
    // Stores, shift, connectivity and any prepared server answer must be in place before this
    // call, since the page reads them while it starts. The ASSERT leaves just this helper when the
    // wait times out; the calling test carries on.
    void openList(QList<int> permissions = {12, 13}) {
        signIn(std::move(permissions));
        InventoryMovementsListPage::Deps deps;
        deps.repository = repository;
        deps.catalog = catalog;
        deps.shifts = shifts;
        deps.authBloc = auth.get();
        deps.openMovement = [this](QString id) { openedIds << id; };
        // Opens no form. It keeps the chosen store and the list's bloc, and openCreate() later
        // builds the form from them.
        deps.openCreate = [this](Location chosen, std::shared_ptr<InventoryMovementsBloc> bloc) {
            createdFor = chosen;
            listBloc = std::move(bloc);
        };
        list = new InventoryMovementsListPage(deps);
        show(list, QSize(760, 900));
        // Both conditions are needed: the page first settles its store and shift, and its
        // movements load is tracked separately by the bloc.
        ASSERT_TRUE(waitUntil([this] { return !list->bootstrapping() && !list->bloc()->state().loading; }));
        // Lets events still waiting in the queue run, so the widgets are up to date before a test
        // asks what is visible.
        QApplication::processEvents();
    }
    // Requires that the new-movement button was pressed first: `createdFor` is dereferenced
    // without a check and is empty until the list's callback fills it.
    InventoryMovementCreatePage *openCreate() {
        InventoryMovementCreatePage::Deps deps;
        deps.catalog = catalog;
        deps.repository = repository;
        // Stands in for the real pull and just counts, so the form's refresh finishes without
        // network traffic while the test can still tell that it was asked for.
        deps.lightPull = [this]() -> QCoro::Task<> {
            ++pulls;
            co_return;
        };
        // The page calls this from its own code, so it is released with deleteLater(); deleting it
        // at once would destroy the object while one of its functions is still running.
        deps.close = [this] {
            ++closes;
            if (create) create->deleteLater();
        };
        create = new InventoryMovementCreatePage(*createdFor, listBloc, deps);
        // The form becomes a direct child of the window, outside its layout, and lies over the
        // list. setParent() hides a widget, hence the show() after it, and raise() puts it above
        // the list page. The window now owns it.
        create->setParent(&window);
        create->resize(760, 900);
        create->show();
        create->raise();
        // `pulls` is never reset, so this wait fits one form per test: a second form would bring
        // the count to 2 and the wait would time out.
        EXPECT_TRUE(waitUntil([this] { return !create->isRefreshing() && pulls == 1; }));
        return create;
    }
    // Keeps the model's row order, so comparing the result checks the order of the movements as
    // well as which ones are shown.
    QStringList shownIds() const {
        QStringList ids;
        for (const InventoryMovement &m : list->model()->movements()) ids << m.id;
        return ids;
    }
    // setCurrentIndex() does not emit activated(), which Qt reserves for a choice made by the
    // user. It is emitted by hand so that code listening for a user's choice runs too.
    void choose(const char *combo, int index) {
        auto *box = find<QComboBox>(combo);
        ASSERT_NE(box, nullptr);
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    // Real key events make the field emit textEdited as it would for a user, which setText() would
    // not do. For an empty text no key is sent and clear() alone leaves the field blank.
    void typeQuantity(const QString &text) {
        auto *field = find<QLineEdit>("quantity_field");
        field->clear();
        QTest::keyClicks(field, text);
    }

    // Members are initialised in the order they are declared, and the later ones use the earlier:
    // `signedIn` needs the server, and `repository` needs `signedIn`, `connectivity`, `movements`
    // and `nextId`. Moving one above what it uses would read an object that does not exist yet.
    testsupport::BackofficeServer backoffice;
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<MovementDao> movements = std::make_shared<MovementDao>(tenant.db());
    int nextId = 0;
    // The id generator is replaced by a counter, so the first movement recorded in a test is
    // "uuid-1" and can be looked up by that name. The clock comes from the base fixture.
    std::shared_ptr<InventoryMovementsRepository> repository = std::make_shared<InventoryMovementsRepository>(
        std::make_shared<InventoryMovementsRemoteSource>(signedIn.api), queue, connectivity, movements,
        [this] { return QStringLiteral("uuid-%1").arg(++nextId); }, clock);
    std::shared_ptr<FixedCatalog> catalog = std::make_shared<FixedCatalog>();
    std::shared_ptr<FixedShifts> shifts = std::make_shared<FixedShifts>();
    // Guarded pointers: they turn null when the page is deleted, whether by the test, by
    // deleteLater() or by its parent window. TearDown() and the close callback rely on that check.
    QPointer<InventoryMovementsListPage> list;
    QPointer<InventoryMovementCreatePage> create;
    QStringList openedIds;
    std::optional<Location> createdFor;
    // The form gets the same bloc as the list, which is how a movement saved in the form turns up
    // in the list beneath it.
    std::shared_ptr<InventoryMovementsBloc> listBloc;
    int pulls = 0;
    int closes = 0;
};

TEST_F(ScreenInventoryMovements, TheStoreAndItsShiftDecideTheBannerAndNuevo) {
    struct Case {
        const char *name;
        QList<Location> stores;
        bool shiftOpen;
        QList<int> permissions;
        bool banner;
        bool nuevo;
        std::optional<qint64> filter;
    };
    // One store is chosen by itself and becomes the filter; with several, none is chosen, so there
    // is neither banner nor button. The id "x-1" cannot become a numeric filter, so that store
    // gets the banner even though `active` holds a shift. Without permission 13 the button is
    // hidden, but the banner stays away because the shift is open.
    const Case cases[] = {
        {"one store, open shift", {storeOf("1", "Centro")}, true, {12, 13}, false, true, 1},
        {"one store, no shift", {storeOf("1", "Centro")}, false, {12, 13}, true, false, 1},
        {"one store, open shift, no right to record", {storeOf("1", "Centro")}, true, {12}, false, false, 1},
        {"several stores", {storeOf("1", "Centro"), storeOf("2", "Norte")}, true, {12, 13}, false, false, std::nullopt},
        {"one store with a non-numeric id", {storeOf("x-1", "Centro")}, true, {12, 13}, true, false, std::nullopt},
    };
    connectivity->setOnline(false);  // only the local rows, of which there are none
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        catalog->stores = c.stores;
        if (c.shiftOpen) {
            Shift shift;
            shift.id = 9;
            shift.locationId = 1;
            shifts->active = shift;
        } else {
            // The fake keeps its shift between passes, so a case without one has to clear what the
            // case before it set.
            shifts->active.reset();
        }
        openList(c.permissions);
        EXPECT_EQ(visible("no_shift_banner"), c.banner);
        if (c.banner) {
            EXPECT_EQ(visibleText("no_shift_text"), "Necesitas un turno abierto en esta tienda para registrar movimientos.");
        }
        EXPECT_EQ(visible("new_movement_button"), c.nuevo);
        EXPECT_EQ(list->bloc()->state().filterLocationId, c.filter);
        // Nothing stored and nothing on the server: the empty view.
        EXPECT_TRUE(visible("movements_empty_state"));
        EXPECT_EQ(visibleText("empty_title"), "No hay movimientos para mostrar.");
        delete list;
        // A widget accepts a new layout only after its old one is gone, and the next pass shows
        // another page in this same window.
        delete window.layout();
    }
}

TEST_F(ScreenInventoryMovements, ScrollingAsksForTheNextPageOnceAndSkipsRepeatedIds) {
    // Two stores leave the filter empty, so the first load covers both of them and the page has no
    // shift banner or create button to take part in the test.
    catalog->stores = {storeOf("1", "Centro"), storeOf("2", "Norte")};
    serveNextPage(1, 50, 120, kMovementsNoon, 1);  // the page's own load for every store
    openList();
    ASSERT_EQ(list->model()->rowCount(), 50);
    // 50 of 120 movements are loaded, so more remain to be asked for.
    EXPECT_TRUE(list->bloc()->state().hasMore);
    EXPECT_EQ(list->model()->index(0).data(InventoryMovementListModel::QuantityRole).toString(), "+4");
    EXPECT_EQ(list->model()->index(0).data(InventoryMovementListModel::KindRole).toString(), "Entrada · Compra");

    // Page 2 repeats the last five ids of page 1.
    serveNextPage(2, 50, 120, kMovementsNoon, 46);
    auto *view = find<QListView>("movements_list");
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    // Waiting for isLoadingMore alone could succeed before the scroll has started the request; the
    // page number proves that the second answer arrived.
    ASSERT_TRUE(waitUntil([&] { return list->bloc()->state().currentPage == 2 && !list->bloc()->state().isLoadingMore; }));
    // Page 2 carries ids 46 to 95. Ids 46 to 50 are already shown, so 45 new rows join the first
    // 50.
    EXPECT_EQ(list->model()->rowCount(), 95);
    // removeDuplicates() works on the temporary copy and returns how many entries it took out, so
    // 0 means that no id is shown twice.
    EXPECT_EQ(shownIds().removeDuplicates(), 0);
    EXPECT_EQ(shownIds().last(), "95");

    // A tap opens the detail of the movement.
    view->scrollToTop();
    // visualRect() is in viewport coordinates, so the row has to be scrolled into view before the
    // click can land on it. Row 1 is the second newest movement, whose id is 2.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(list->model()->index(1)).center());
    EXPECT_EQ(openedIds, QStringList{"2"});
}

TEST_F(ScreenInventoryMovements, TheFormChecksQuantityProductAndCauseInThatOrderAndQueuesTheMovement) {
    catalog->stores = {storeOf("1", "Centro")};
    // Each product has its part: "Arroz" can be saved, "Bolsa" is not for sale and must be missing
    // from the combo, and "Azúcar" has an id that is not a number and is refused at the end of the
    // checks.
    catalog->products = {product("5", "Arroz", 12.5), product("6", "Bolsa", 1, false), product("sku-7", "Azúcar", 3)};
    Shift shift;
    shift.locationId = 1;
    shifts->active = shift;
    // Offline before the list opens, so the save has to go through the queue and the list holds
    // nothing but local rows.
    connectivity->setOnline(false);
    openList();
    press(findVisible<QPushButton>("new_movement_button"));
    ASSERT_TRUE(createdFor.has_value());
    EXPECT_EQ(createdFor->id, "1");
    openCreate();
    EXPECT_EQ(catalog->productReads, 2);  // before and after the light pull
    EXPECT_EQ(visibleText("store_name"), "Centro");

    // Products not for sale are not offered; each item shows its price.
    auto *products = find<QComboBox>("product_combo");
    EXPECT_TRUE(products->isVisibleTo(&window));
    ASSERT_EQ(products->count(), 2);
    EXPECT_EQ(products->itemText(0), "Arroz · 12,50" + salestest::kNbsp + "$");
    // No product is preselected, so saving without a deliberate choice runs into the product
    // check.
    EXPECT_EQ(products->currentIndex(), -1);

    // Switching to "Salida" clears the cause and offers the five exit causes.
    auto *causes = find<QComboBox>("cause_combo");
    EXPECT_EQ(causes->count(), 4);
    choose("cause_combo", 0);
    // Index 0 means a different cause for each type: purchase for an entry here, damage once the
    // form is on exit.
    EXPECT_EQ(create->selectedCause(), InventoryMovementCause::purchase);
    press(find<QPushButton>("type_exit"));
    EXPECT_EQ(create->selectedType(), InventoryMovementType::exit);
    EXPECT_EQ(create->selectedCause(), std::nullopt);
    QStringList exitCauses;
    for (int i = 0; i < causes->count(); ++i) exitCauses << causes->itemText(i);
    EXPECT_EQ(exitCauses.size(), 5);
    EXPECT_EQ(causes->currentIndex(), -1);

    // The quantity is checked first, then the product, then the cause.
    for (const char *bad : {"0", "-2", "abc", "", "1e308"}) {
        // "1e308" is far above the limit, yet it gets the general message like the other
        // unreadable texts; the message naming the limit is for a plain figure such as 5000000000,
        // tested next.
        typeQuantity(QString::fromUtf8(bad));
        press(find<QPushButton>("save_button"));
        EXPECT_TRUE(visible("quantity_error")) << bad;
        EXPECT_EQ(visibleText("quantity_error"), "Cantidad inválida");
    }
    typeQuantity("5000000000");
    press(find<QPushButton>("save_button"));
    EXPECT_EQ(visibleText("quantity_error"), "La cantidad supera el máximo permitido (1.000.000.000).")
        << "what the back office would refuse at every attempt is never queued";
    // The form shows the figure it read, as the app shows quantities: "1.500" is one thousand
    // five hundred, never one and a half.
    for (const auto &[typed, read] : {std::pair{"1.500", "1.500"}, {"1.000.000", "1.000.000"}, {"1.5", "1,5"},
                                      {"2,5", "2,5"}}) {
        typeQuantity(QString::fromUtf8(typed));
        EXPECT_TRUE(visible("quantity_reading")) << typed;
        // Dots that separate groups of three digits are read as thousands, so "1.500" stays
        // "1.500". In "1.5" the dot is a decimal point, and the reading shows it as "1,5".
        EXPECT_EQ(visibleText("quantity_reading"), QStringLiteral("Se guardará: ") + QString::fromUtf8(read)) << typed;
    }
    // The last group has two digits, so the text is neither grouped thousands nor a number with
    // one decimal mark, and no reading is offered.
    typeQuantity("1.500.50");
    EXPECT_FALSE(visible("quantity_reading"));
    typeQuantity("2,5");
    press(find<QPushButton>("save_button"));
    EXPECT_FALSE(visible("quantity_error"));
    // The quantity now passes, and with product and cause both missing it is the product that gets
    // reported.
    EXPECT_EQ(barText(), "Elegí un producto.");
    choose("product_combo", 1);  // "Azúcar", whose id is not a number
    ASSERT_TRUE(create->selectedProduct().has_value());
    EXPECT_EQ(create->selectedProduct()->id, "sku-7");
    press(find<QPushButton>("save_button"));
    EXPECT_EQ(barText(), "Elegí una causa.");
    choose("cause_combo", 0);
    press(find<QPushButton>("save_button"));
    // Quantity, product and cause are all filled in by now. The last check is that the ids are
    // numbers, which "sku-7" is not, so nothing reaches the queue.
    EXPECT_EQ(barText(), "Producto o tienda inválidos.");
    EXPECT_EQ(queued(), 0);

    // Saved: queued with the quantity read as 2.5 and no reference, first in the list as pending.
    choose("product_combo", 0);
    // Spaces alone count as no reference: the queued request must lack the field altogether, not
    // carry blank text.
    QTest::keyClicks(find<QLineEdit>("reference_field"), "   ");
    press(find<QPushButton>("save_button"));
    ASSERT_TRUE(waitUntil([&] { return closes == 1; }));
    EXPECT_EQ(barText(), "Movimiento guardado. Se sincronizará cuando vuelva la red.");
    EXPECT_EQ(queued(), 1);
    // Reads the queued payload straight from the database. With no row it yields an empty object,
    // so the checks below fail one by one without reading a missing row.
    const QJsonObject request = tenant.sql([](Db &db) {
        Statement st = db.prepare(QStringLiteral("SELECT payload_json FROM sync_queue"));
        return st.step() ? QJsonDocument::fromJson(st.text(0).toUtf8()).object()["request"].toObject() : QJsonObject();
    });
    EXPECT_DOUBLE_EQ(request["quantity"].toDouble(), 2.5);
    EXPECT_EQ(request["productId"].toInt(), 5);
    EXPECT_EQ(request["locationId"].toInt(), 1);
    // The form is on exit with index 0 chosen, and damage is the first of the exit causes.
    EXPECT_EQ(request["reason"].toString(), "damage");
    EXPECT_FALSE(request.contains("referenceDocument"));
    // The form has asked to close, but the list reloads on its own time, so the row has to be
    // waited for.
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == 1; }));
    EXPECT_EQ(shownIds(), QStringList{"uuid-1"});
    EXPECT_TRUE(list->model()->index(0).data(InventoryMovementListModel::PendingRole).toBool());
    // The sign is the typographic minus U+2212, not the keyboard hyphen; a comparison against
    // "-2,5" would fail.
    EXPECT_EQ(list->model()->index(0).data(InventoryMovementListModel::QuantityRole).toString(), "\u22122,5");

    // The movement just recorded opens from the queue, marked local.
    delete list;
    delete window.layout();
    auto *detail = new InventoryMovementDetailPage("uuid-1", repository);
    show(detail);
    ASSERT_TRUE(waitUntil([&] { return !detail->isLoading(); }));
    EXPECT_EQ(visibleText("product_name"), "Arroz");
    EXPECT_EQ(visibleText("quantity_value"), "\u22122,5");
    EXPECT_EQ(visibleText("local_notice_text"), "Referencia local hasta sincronizar con el servidor.");
    EXPECT_EQ(visibleText("location_value"), "Centro");
}

// The server records an adjustment as the signed change it made: one that raised the sacks
// from 2 to 5 reads "+3.00" in green with a downward arrow, one that lowered the loose rice
// from 3 to 1 reads "−2" in red, in the list and in the detail.
TEST_F(ScreenInventoryMovements, AnAdjustmentShowsItsSign) {
    auto remote = std::make_shared<InventoryMovementsRemoteSource>(signedIn.api);
    // For an adjustment the request's quantity is the stock that was counted, not the change. It
    // goes straight to the server, bypassing the queue, so the reply carries the stock before and
    // after.
    const auto adjust = [&](qint64 product, double stock) {
        CreateInventoryMovementRequest request;
        request.productId = product;
        request.locationId = 1;
        request.type = InventoryMovementType::adjustment;
        request.quantity = stock;
        request.reason = InventoryMovementCause::inventoryCount;
        return runTask(remote->create(request));
    };
    const InventoryMovement raised = adjust(10, 5);
    const InventoryMovement lowered = adjust(11, 1);
    // The texts expected below are worked out from the server's starting stock, so a change in its
    // seed data stops the test here and not at a puzzling text further down.
    ASSERT_EQ(raised.previousStock, 2.0);
    ASSERT_EQ(lowered.newStock, 1.0);
    catalog->stores = {storeOf("1", "Centro")};
    openList();
    // Rows are looked up by id because the server's list can hold other movements. The stored
    // indexes stay usable as long as the model does not change, and nothing reloads it before they
    // are read.
    QHash<QString, QModelIndex> rows;
    for (int i = 0; i < list->model()->rowCount(); ++i) {
        const QModelIndex index = list->model()->index(i);
        rows.insert(index.data(InventoryMovementListModel::MovementIdRole).toString(), index);
    }
    ASSERT_TRUE(rows.contains(raised.id) && rows.contains(lowered.id));
    // The text is the new stock less the previous one: 5 − 2 gives "+3" and 1 − 3 gives "−2",
    // without decimals for whole numbers. A raise counts as an entry in the row's colour role, a
    // reduction does not.
    EXPECT_EQ(rows[raised.id].data(InventoryMovementListModel::QuantityRole).toString(), "+3");
    EXPECT_TRUE(rows[raised.id].data(InventoryMovementListModel::IsEntryRole).toBool());
    EXPECT_EQ(rows[lowered.id].data(InventoryMovementListModel::QuantityRole).toString(), "\u22122");
    EXPECT_FALSE(rows[lowered.id].data(InventoryMovementListModel::IsEntryRole).toBool());
    delete list;
    delete window.layout();

    for (const auto &[movement, text] : {std::pair{raised, QStringLiteral("+3")}, std::pair{lowered, QStringLiteral("\u22122")}}) {
        auto *detail = new InventoryMovementDetailPage(movement.id, repository);
        show(detail);
        ASSERT_TRUE(waitUntil([&] { return !detail->isLoading(); }));
        EXPECT_EQ(visibleText("quantity_value"), text);
        EXPECT_EQ(visibleText("movement_kind"), "Ajuste · Conteo de inventario");
        delete detail;
        delete window.layout();
    }

    // Without the stock before and after, the signed quantity decides.
    InventoryMovement bare;
    bare.type = InventoryMovementType::adjustment;
    bare.quantity = -2;
    EXPECT_EQ(bare.signedQuantityText(), "\u22122");
    bare.quantity = 0.5;
    EXPECT_EQ(bare.signedQuantityText(), "+0,5");
}

// A movement recorded on this device shows, marked pending, through every reload until the
// server's copy replaces it; a refused one shows with the server's reason.
TEST_F(ScreenInventoryMovements, AMovementRecordedHereStaysInSightUntilItSyncs) {
    catalog->stores = {storeOf("1", "Centro")};
    // Used twice: first recorded through the repository while offline, and at the end sent
    // directly to the server to play the part of the synchronisation.
    CreateInventoryMovementRequest request;
    request.productId = 10;
    request.locationId = 1;
    request.type = InventoryMovementType::exit;
    request.quantity = 2;
    request.reason = InventoryMovementCause::damage;
    connectivity->setOnline(false);
    // The store and product names are handed over with the request because offline there is no
    // server record to take them from; the row's title below is this product name.
    runTask(repository->create(request, QStringLiteral("Centro"), QStringLiteral("Arroz (saco 25 kg)")));
    const auto reload = [&] {
        list->bloc()->add(InventoryMovementsRefreshed{1});
        ASSERT_TRUE(waitUntil([&] { return !list->bloc()->state().loading; }));
    };
    openList();
    EXPECT_EQ(shownIds(), QStringList{"uuid-1"});
    reload();
    EXPECT_EQ(shownIds(), QStringList{"uuid-1"});
    EXPECT_TRUE(list->model()->index(0).data(InventoryMovementListModel::PendingRole).toBool());
    EXPECT_EQ(list->model()->index(0).data(InventoryMovementListModel::TitleRole).toString(), "Arroz (saco 25 kg)");
    EXPECT_EQ(list->model()->index(0).data(InventoryMovementListModel::QuantityRole).toString(), "\u22122");

    // Online, first among the server's movements, and counted.
    connectivity->setOnline(true);
    // Being online does not by itself empty the queue in this test, so the reload has to merge the
    // pending movement with the server's list, placing it first and showing it once.
    reload();
    ASSERT_GT(list->model()->rowCount(), 1);
    EXPECT_EQ(shownIds().first(), "uuid-1");
    EXPECT_EQ(shownIds().count("uuid-1"), 1);

    // Refused by the server: it stays, with the reason.
    tenant.sql([](Db &db) {
        // The refusal is written straight into the queue row, since `blocked` and `last_error` are
        // what the screens show it from. No WHERE is needed: this test queued one movement.
        db.exec(QStringLiteral("UPDATE sync_queue SET blocked = 1, last_error = 'Stock insuficiente para «Arroz».'"));
    });
    reload();
    EXPECT_EQ(shownIds().first(), "uuid-1");
    EXPECT_EQ(list->model()->index(0).data(InventoryMovementListModel::RefusalRole).toString(),
              "Stock insuficiente para «Arroz».");
    delete list;
    delete window.layout();
    auto *detail = new InventoryMovementDetailPage("uuid-1", repository);
    show(detail);
    ASSERT_TRUE(waitUntil([&] { return !detail->isLoading(); }));
    EXPECT_EQ(visibleText("local_notice_text"), "Rechazado por el servidor: Stock insuficiente para «Arroz».");
    delete detail;
    delete window.layout();

    // Sent: the server's copy takes its place.
    const InventoryMovement sent = runTask(std::make_shared<InventoryMovementsRemoteSource>(signedIn.api)->create(request));
    // Completes the simulated synchronisation. The server's copy was created just before; marking
    // the queue row as done is what removes "uuid-1" from the list, so without this step both
    // would appear.
    tenant.sql([](Db &db) { db.exec(QStringLiteral("UPDATE sync_queue SET is_completed = 1")); });
    openList();
    EXPECT_FALSE(shownIds().contains("uuid-1"));
    EXPECT_EQ(shownIds().first(), sent.id);
}

TEST(InventoryMovementForm, QuantityAndCauses) {
    // Comma and dot both work as decimal mark and surrounding spaces are ignored. Zero, negatives,
    // "inf" and "nan" give no value. The limit itself is accepted: 1000000000 passes.
    const std::pair<const char *, std::optional<double>> cases[] = {
        {"2,5", 2.5}, {" 3 ", 3.0}, {"0.25", 0.25}, {"0", std::nullopt}, {"-1", std::nullopt},
        {"abc", std::nullopt}, {"", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
        // The back office refuses more than a thousand million units, at every attempt.
        {"1000000000", 1e9}, {"5000000000", std::nullopt}, {"1e308", std::nullopt},
    };
    // Exact comparison of doubles is sound here because 2.5, 0.25, 3 and 1e9 all have exact binary
    // representations.
    for (const auto &[text, expected] : cases) EXPECT_EQ(parseMovementQuantity(QString::fromUtf8(text)), expected) << text;
    EXPECT_EQ(inventoryMovementCausesFor(InventoryMovementType::entry),
              (QList<InventoryMovementCause>{InventoryMovementCause::purchase, InventoryMovementCause::customerReturn,
                                             InventoryMovementCause::transferIn, InventoryMovementCause::initialStock}));
    // A sale cannot be picked as a manual exit cause, although movements that come from sales do
    // carry it and are shown as "Venta".
    EXPECT_FALSE(inventoryMovementCausesFor(InventoryMovementType::exit).contains(InventoryMovementCause::sale));
}

TEST_F(ScreenInventoryMovements, DetailShowsServerAndOfflineSaleMovements) {
    // An offline-sale movement opens from the local store even offline.
    addLocal(QStringLiteral("s1:0:2"), kMovementsNoon);
    connectivity->setOnline(false);
    auto *local = new InventoryMovementDetailPage("localsale:s1:0:2", repository);
    show(local);
    ASSERT_TRUE(waitUntil([&] { return !local->isLoading(); }));
    EXPECT_EQ(visibleText("local_notice_text"), "Referencia local hasta sincronizar con el servidor.");
    EXPECT_EQ(visibleText("quantity_value"), "\u22121");
    EXPECT_EQ(visibleText("movement_kind"), "Salida · Venta");
    // The local row has no stock before or after, so there is no change to show and the field
    // stays hidden.
    EXPECT_FALSE(visible("stock_change_value"));
    EXPECT_EQ(visibleText("movement_id_value"), "localsale:s1:0:2");
    EXPECT_FALSE(visible("reference_value"));
    delete local;

    // A server movement online: the stock before and after, no local notice.
    connectivity->setOnline(true);
    const QJsonObject body{{"id", 81},          {"productId", 2},        {"productName", "Arroz"},
                           {"locationId", 1},   {"locationName", "Centro"}, {"type", "entry"},
                           {"reason", "purchase"}, {"quantity", 5.0},       {"previousStock", 1.0},
                           {"newStock", 6.0},   {"referenceDocument", " F-12 "}};
    backoffice.server().addFault({"GET", "/inventory-movement/id", 200,
                                  QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), 1, 0, false});
    auto *remote = new InventoryMovementDetailPage("81", repository);
    // Deleting the first page left the window's layout in place, so the second page is added to it
    // and not shown through show().
    window.layout()->addWidget(remote);
    ASSERT_TRUE(waitUntil([&] { return !remote->isLoading(); }));
    EXPECT_EQ(visibleText("error_message"), "");
    EXPECT_EQ(visibleText("quantity_value"), "+5");
    EXPECT_EQ(visibleText("stock_change_value"), "1 → 6");
    EXPECT_EQ(visibleText("location_value"), "Centro");
    EXPECT_EQ(visibleText("reference_value"), "F-12");
    // The answer has no createdAt, and the page shows a dash for the missing date. The spaces
    // around the reference " F-12 " are trimmed for display.
    EXPECT_EQ(visibleText("date_value"), "—");
    EXPECT_FALSE(visible("local_notice"));
}

}  // namespace
