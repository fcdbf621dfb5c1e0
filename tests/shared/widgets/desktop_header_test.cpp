/*
 * Drives a real header widget, bound to an auth bloc, a location cubit and a router, while fakes
 * stand in for the catalog and auth repositories. Each test feeds state in through the cubit or
 * the bloc, sends mouse and key events to child widgets found by object name, then checks labels,
 * visibility, the page callback and the route. The store picker is a window of its own, so it is
 * looked up among the application's top-level widgets and not under the header. Picking resumes a
 * coroutine from the event loop, which is why its results are waited for.
 */
#include "app/router/router.h"
#include "app/state/current_location_cubit.h"
#include "app/theme/app_icons.h"
#include "features/auth/fake_auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/catalog/fake_catalog_repository.h"
#include "shared/widgets/brenmo_desktop_header.h"
#include "shared/widgets/elided_label.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <QDialog>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

// Initials come from the first two words of the name, so "ana maría lópez" gives AM and the third
// word is dropped. Tabs and line breaks separate words like spaces do. A blank name falls back to
// the first character of the email, whatever it is ("@tienda.com" gives "@"), and with both empty
// a middle dot is left. Upper case covers accented letters too.
TEST(DesktopHeader, UserInitials) {
    struct Case { QString name, email, initials; };
    const Case cases[] = {
        {"ana maría lópez", "x@y.com", "AM"},
        {"  ana  ", "x@y.com", "A"},
        {"Ana\t\n María", "", "AM"},
        {"", "pedro@tienda.com", "P"},
        {"   ", "pedro@tienda.com", "P"},
        {"", "@tienda.com", "@"},
        {"", "sinarroba", "S"},
        {"", "", "·"},
        {"élodie", "", "É"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(BrenmoDesktopHeader::userInitials(c.name, c.email), c.initials) << c.name.toStdString();
    }
}

namespace {
// Both flags are off by default, so passing just a title asks for a header without the store chip.
BrenmoDesktopHeader::Options options(const QString &title, bool showStore = false, bool allowAll = false) {
    BrenmoDesktopHeader::Options result;
    result.title = title;
    result.showStoreSelector = showStore;
    result.allowAllStores = allowAll;
    return result;
}

// Fills in the id, which the selection checks compare, and the name, which the chip and the picker
// show.
Location store(const QString &id, const QString &name) {
    Location location;
    location.id = id;
    location.name = name;
    return location;
}

// A closed picker can still exist until its deletion is processed, so visibility is part of the
// test: null means that no picker is on screen.
QWidget *topDialog() {
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == "store_picker_dialog" && top->isVisible()) return top;
    }
    return nullptr;
}

class ScreenDesktopHeader : public ::testing::Test {
protected:
    void SetUp() override {
        // Two routes are enough: the one the tests start on and the one the user chip opens. Their
        // pages are bare widgets because only the router's location is checked.
        router = std::make_unique<Router>(std::vector<RouteDef>{
            {"/home", RouteDef::Kind::Root, {}, [](const RouteContext &) { return new QWidget; }},
            {"/profile", RouteDef::Kind::Root, {}, [](const RouteContext &) { return new QWidget; }},
        });
        router->go("/home");
        window.resize(1280, 800);
        // Passing the window to the constructor installs the layout on it; makeHeader relies on
        // finding a QVBoxLayout there.
        new QVBoxLayout(&window);
    }

    // A closed picker resumes its waiting coroutine from the event loop: let it finish, so no
    // coroutine is left suspended when the test ends.
    void TearDown() override { QCoreApplication::processEvents(); }

    // The header is a child of the window and is deleted with it. It is bound before it is shown,
    // and the stretch added after it keeps it at its own height at the top. QLayout has no
    // addStretch, hence the cast to the type SetUp installed.
    BrenmoDesktopHeader *makeHeader(BrenmoDesktopHeader::Options options) {
        auto *header = new BrenmoDesktopHeader(std::move(options), &window);
        header->bind(&auth, &locations, router.get());
        window.layout()->addWidget(header);
        static_cast<QVBoxLayout *>(window.layout())->addStretch();
        window.show();
        return header;
    }

    // May be called before or after makeHeader; called after, it also checks that a bound header
    // follows the cubit.
    void loadStores(std::vector<Location> stores) {
        catalog->answers = {{std::move(stores)}};
        testsupport::runTask(locations.bootstrap());
    }

    // Signs in by the session-restore path: the fake hands back the user and the bloc reaches
    // Authenticated from the event loop, so the state is waited for. ASSERT_TRUE returns from the
    // function it stands in, so this helper has to return void.
    void signIn(User user) {
        authRepo->restoreResult = std::move(user);
        auth.add(AuthCheckRequested{});
        ASSERT_TRUE(testsupport::waitUntil([&] { return auth.state().is<Authenticated>(); }));
    }

    // Reads the whole text and not the drawn one, so the comparison does not depend on how much of
    // the name fits.
    QString chipText(BrenmoDesktopHeader *header) {
        return header->findChild<ElidedLabel *>("store_chip_label")->fullText();
    }
    bool chipArrow(BrenmoDesktopHeader *header) {
        return header->findChild<QWidget *>("store_chip_arrow")->isVisible();
    }

    // The order of these members matters. The repositories come before the cubit and the bloc
    // built from them, and the window comes last, so it is destroyed first and takes the header
    // with it while the router, bloc and cubit it was bound to still exist.
    std::shared_ptr<FakeCatalogRepository> catalog = std::make_shared<FakeCatalogRepository>();
    std::shared_ptr<FakeAuthRepository> authRepo = std::make_shared<FakeAuthRepository>();
    CurrentLocationCubit locations{catalog};
    AuthBloc auth{authRepo};
    std::unique_ptr<Router> router;
    QWidget window;
};
}  // namespace

TEST_F(ScreenDesktopHeader, ShowsTheViewIdentityAndNoStoreChipWhenNotAsked) {
    auto printer = options("Impresora POS");
    printer.icon = AppIcons::icon(AppIcon::storefront, Qt::darkCyan, 22);
    auto *header = makeHeader(printer);
    EXPECT_EQ(header->findChild<ElidedLabel *>("view_title")->fullText(), "Impresora POS");
    EXPECT_EQ(header->findChild<QLabel *>("view_tagline")->text(), "Lirvane · POS");
    // Without the option the chip is not created at all, so the lookup gives null; the user chip
    // below does exist and is merely hidden.
    EXPECT_EQ(header->findChild<QWidget *>("store_selector_chip"), nullptr);
    EXPECT_NE(header->findChild<QWidget *>("last_sync_badge"), nullptr);
    // Nobody signed in: the user chip takes no room.
    EXPECT_FALSE(header->findChild<QWidget *>("user_chip")->isVisible());
}

// In these rows the chip can be tapped when there are at least two entries to choose from. One
// store alone is one entry, so it is not tappable; one store plus "all stores" makes two, so it
// is. A single store is selected by itself, even where all stores are allowed.
TEST_F(ScreenDesktopHeader, StoreChipLabelAndWhetherItCanBeTapped) {
    struct Case {
        const char *name;
        std::vector<Location> stores;
        bool allowAll;
        QString text;
        bool tappable;
    };
    const Case cases[] = {
        {"no stores", {}, false, "Seleccionar tienda", false},
        {"no stores, all allowed", {}, true, "Todas las tiendas", false},
        {"one store selected", {store("1", "Centro")}, false, "Centro", false},
        {"one store, all allowed", {store("1", "Centro")}, true, "Centro", true},
        {"two stores", {store("1", "Centro"), store("2", "Playa")}, false, "Seleccionar tienda", true},
    };
    for (const auto &c : cases) {
        // Each row gets its own window, repository and cubit, so a selection made for one row
        // cannot show up in the next.
        QWidget host;
        host.resize(1280, 200);
        new QVBoxLayout(&host);
        auto repo = std::make_shared<FakeCatalogRepository>();
        CurrentLocationCubit cubit(repo);
        repo->answers = {{c.stores}};
        // Here the stores are loaded before the header exists, so its label must come from the
        // state the cubit already holds when bound.
        testsupport::runTask(cubit.bootstrap());
        auto *header = new BrenmoDesktopHeader(options("Inventario", true, c.allowAll), &host);
        header->bind(&auth, &cubit, router.get());
        host.layout()->addWidget(header);
        host.show();
        EXPECT_EQ(header->findChild<ElidedLabel *>("store_chip_label")->fullText(), c.text) << c.name;
        EXPECT_EQ(header->findChild<QWidget *>("store_chip_arrow")->isVisible(), c.tappable) << c.name;
        QTest::mouseClick(header->findChild<QWidget *>("store_selector_chip"), Qt::LeftButton);
        // Checked right after the click with no wait, so the picker has to open within the click
        // itself.
        EXPECT_EQ(topDialog() != nullptr, c.tappable) << c.name;
        if (auto *dialog = topDialog()) {
            auto *list = dialog->findChild<QListWidget *>("store_picker_list");
            EXPECT_EQ(list->item(0)->text(), c.allowAll ? "Todas las tiendas" : c.stores[0].name) << c.name;
            QTest::keyClick(list, Qt::Key_Escape);
            // The picker must be gone before the next row, or topDialog would find it and a chip
            // that cannot be tapped would seem to open one.
            EXPECT_TRUE(testsupport::waitUntil([] { return topDialog() == nullptr; }));
        }
    }
}

TEST_F(ScreenDesktopHeader, PickingAStoreSelectsItAndTellsThePage) {
    // One entry per call of the page's callback; an empty optional stands for all stores.
    std::vector<std::optional<Location>> told;
    auto sales = options("Ventas", true, true);
    sales.onStoreChanged = [&](const std::optional<Location> &l) { told.push_back(l); };
    auto *header = makeHeader(sales);
    loadStores({store("1", "Centro"), store("2", "Playa")});
    EXPECT_EQ(chipText(header), "Todas las tiendas");

    QTest::mouseClick(header->findChild<QWidget *>("store_selector_chip"), Qt::LeftButton);
    QWidget *dialog = topDialog();
    ASSERT_NE(dialog, nullptr);
    auto *list = dialog->findChild<QListWidget *>("store_picker_list");
    // Item views take mouse events on their viewport, and visualItemRect is in its coordinates.
    // Row 0 is the all-stores entry, so row 2 is the second store, "Playa".
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(2)).center());
    ASSERT_TRUE(testsupport::waitUntil([&] { return told.size() == 1; }));
    EXPECT_EQ(told[0]->id, "2");
    EXPECT_EQ(locations.state().selected->id, "2");
    EXPECT_EQ(chipText(header), "Playa");

    // The store already selected, chosen again, is still reported.
    QTest::mouseClick(header->findChild<QWidget *>("store_selector_chip"), Qt::LeftButton);
    // Each opening is looked up afresh, since the earlier list belonged to a picker that has
    // closed.
    list = topDialog()->findChild<QListWidget *>("store_picker_list");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(2)).center());
    ASSERT_TRUE(testsupport::waitUntil([&] { return told.size() == 2; }));

    // All stores clears the selection; the chip follows.
    QTest::mouseClick(header->findChild<QWidget *>("store_selector_chip"), Qt::LeftButton);
    list = topDialog()->findChild<QListWidget *>("store_picker_list");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    ASSERT_TRUE(testsupport::waitUntil([&] { return told.size() == 3; }));
    EXPECT_FALSE(told[2].has_value());
    EXPECT_FALSE(locations.state().selected.has_value());
    EXPECT_EQ(chipText(header), "Todas las tiendas");

    // Closing the picker changes nothing.
    QTest::mouseClick(header->findChild<QWidget *>("store_selector_chip"), Qt::LeftButton);
    QTest::mouseClick(topDialog()->findChild<QWidget *>("store_picker_close"), Qt::LeftButton);
    EXPECT_TRUE(testsupport::waitUntil([] { return topDialog() == nullptr; }));
    // Closing must stay distinct from choosing all stores, which also carries no location: the
    // count remains 3.
    EXPECT_EQ(told.size(), 3u);

    // A selection made elsewhere shows at once.
    locations.select(store("1", "Centro"));
    EXPECT_EQ(chipText(header), "Centro");
}

// From the keyboard: Enter opens the picker, Enter on a store picks it, and the focus is back on
// the chip for the next key; Enter on the sync chip opens the run as Space does.
TEST_F(ScreenDesktopHeader, TheChipsAnswerEnterAndTheFocusComesBack) {
    std::vector<std::optional<Location>> told;
    auto sales = options("Ventas", true, true);
    sales.onStoreChanged = [&](const std::optional<Location> &l) { told.push_back(l); };
    auto *header = makeHeader(sales);
    loadStores({store("1", "Centro"), store("2", "Playa")});
    // Keyboard focus needs an active window, and activation is only a request to the window
    // system, so it is waited for.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto *chip = header->findChild<QWidget *>("store_selector_chip");
    chip->setFocus(Qt::TabFocusReason);
    QTest::keyClick(chip, Qt::Key_Return);
    ASSERT_TRUE(testsupport::waitUntil([] { return topDialog() != nullptr; }));
    auto *list = topDialog()->findChild<QListWidget *>("store_picker_list");
    list->setFocus(Qt::TabFocusReason);
    // Row 0 is the all-stores entry, so row 1 is "Centro".
    list->setCurrentRow(1);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(testsupport::waitUntil([&] { return told.size() == 1; }));
    EXPECT_EQ(chipText(header), "Centro");
    EXPECT_TRUE(testsupport::waitUntil([&] { return window.focusWidget() == chip; }))
        << (window.focusWidget() ? window.focusWidget()->objectName().toStdString() : "none");

    auto *badge = header->findChild<QAbstractButton *>("last_sync_badge");
    ASSERT_NE(badge, nullptr);
    QSignalSpy pressed(badge, &QAbstractButton::clicked);
    badge->setFocus(Qt::TabFocusReason);
    QTest::keyClick(badge, Qt::Key_Return);
    // keyClick sends a press and a release; exactly one click means that Enter acts on just one of
    // them.
    EXPECT_EQ(pressed.count(), 1);
}

TEST_F(ScreenDesktopHeader, UserChipShowsTheSignedInUserAndOpensTheProfile) {
    auto *header = makeHeader(options("Ventas"));
    User user = userWith({1});
    // A name of spaces counts as blank: the chip shows the email instead and takes the initial "P"
    // from it. The organization's name is trimmed before it is shown.
    user.name = "  ";
    user.email = "pedro@tienda.com";
    user.organizationName = "  Tiendas del Sol  ";
    signIn(user);
    auto *chip = header->findChild<QWidget *>("user_chip");
    EXPECT_TRUE(chip->isVisible());
    EXPECT_EQ(header->findChild<ElidedLabel *>("user_chip_name")->fullText(), "pedro@tienda.com");
    EXPECT_EQ(header->findChild<QLabel *>("user_chip_initials")->text(), "P");
    auto *organization = header->findChild<ElidedLabel *>("user_chip_organization");
    EXPECT_TRUE(organization->isVisible());
    EXPECT_EQ(organization->fullText(), "Tiendas del Sol");

    QTest::mouseClick(chip, Qt::LeftButton);
    EXPECT_EQ(router->currentLocation(), "/profile");

    // Signing out hides the chip; the rest of the header stays.
    auth.add(AuthLogoutRequested{});
    // This is the pointer taken before signing out, so the same chip widget has to be hidden, not
    // deleted or replaced.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !chip->isVisible(); }));
    EXPECT_TRUE(header->findChild<QWidget *>("view_title")->isVisible());
}

TEST_F(ScreenDesktopHeader, LongNamesStayOnOneLineWithAnEllipsis) {
    auto *header = makeHeader(options("Ventas", true, false));
    // The only store is selected by itself, so its name lands in the chip. The trailing space that
    // repeated() leaves must survive in fullText.
    const QString longName = QString("Sucursal muy lejana del centro comercial ").repeated(3);
    loadStores({store("1", longName)});
    User user = userWith({1});
    user.name = QString("Nombre larguísimo ").repeated(6);
    user.organizationName = std::nullopt;
    signIn(user);
    // Lets pending layout work run, so the widths and shortened texts read below are the settled
    // ones.
    QApplication::processEvents();
    auto *label = header->findChild<ElidedLabel *>("store_chip_label");
    EXPECT_EQ(label->fullText(), longName);
    EXPECT_LE(label->width(), 200);
    EXPECT_TRUE(label->displayedText().endsWith(QStringLiteral("…")));
    EXPECT_FALSE(label->displayedText().contains(QLatin1Char('\n')));
    EXPECT_FALSE(label->wordWrap());
    auto *name = header->findChild<ElidedLabel *>("user_chip_name");
    EXPECT_LE(name->width(), 160);
    EXPECT_TRUE(name->displayedText().endsWith(QStringLiteral("…")));
    EXPECT_FALSE(name->wordWrap());
    // Less than two line spacings leaves room for padding around one line but not for a second
    // line.
    for (QLabel *l : {static_cast<QLabel *>(label), static_cast<QLabel *>(name)})
        EXPECT_LT(l->height(), 2 * l->fontMetrics().lineSpacing()) << l->objectName().toStdString();
    EXPECT_EQ(header->findChild<QLabel *>("user_chip_initials")->text(), "NL");
    EXPECT_FALSE(header->findChild<QWidget *>("user_chip_organization")->isVisible());
}
