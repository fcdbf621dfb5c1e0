// The cashier's screens as assistive technology reads them, through Qt's accessibility interfaces:
// every control a person can reach by Tab has a name, fields are named by their labels, the
// ticket's count says what it counts, and only the control that has the focus says so.
#include "features/sales/quick_sale_server_fixture.h"

#include "app/router/router.h"
#include "core/di/service_locator.h"
#include "features/auth/fake_auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/sales/presentation/pos/pos_product_list.h"
#include "features/sync/presentation/sync_session_screen.h"
#include "features/sync/sync_test_doubles.h"
#include "shared/widgets/brenmo_desktop_header.h"
#include "support/accessible_tree.h"
#include "support/wait_until.h"

#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace quicksaletest;
using testsupport::accessibleNameOf;
using testsupport::focusableObjectNames;
using testsupport::focusedAccessibles;
using testsupport::unnamedFocusables;
using testsupport::waitUntil;

namespace {

// The names of the objects that report the focused state, for a failure message.
QStringList focusedNames(QWidget *root) {
    QStringList names;
    // Gives entries such as a description followed by the name in quotes. The quotes make an empty
    // name visible in the failure message.
    for (QAccessibleInterface *iface : focusedAccessibles(root))
        names << testsupport::describeAccessible(iface) + QStringLiteral(" '") + iface->text(QAccessible::Name) + '\'';
    return names;
}

// The names of `expected` that the accessibility walk of `root` did not reach as focusable controls.
QStringList missedBy(QWidget *root, std::initializer_list<const char *> expected) {
    // Complements the check for unnamed controls: that list is also empty when the walk reaches
    // nothing, so naming controls that must be reached shows that the walk really went through the
    // screen. The result holds the absent names, which the failure then prints.
    const QStringList reached = focusableObjectNames(root);
    QStringList missed;
    for (const char *name : expected)
        if (!reached.contains(QLatin1String(name))) missed << QLatin1String(name);
    return missed;
}

// Whether the interface is labelled by an object whose name is `label`.
bool labelledBy(QAccessibleInterface *iface, const QString &label) {
    // Asks for label relations alone and compares the other object's accessible name, so a
    // matching text elsewhere on the screen is not enough.
    for (const auto &[other, relation] : iface->relations(QAccessible::Label)) {
        if (other->text(QAccessible::Name) == label) return true;
    }
    return false;
}

// Both helpers wait for the sale's state first and then process events, so that queued widget
// updates are done before a test reads the accessibility tree.
class ScreenAccessibilityPos : public QuickSaleServerFixture {
protected:
    void addToCart(const char *productId) {
        // The wait is for more than the earlier count, not for a fixed one, so the helper also
        // works for a product already in the cart.
        const qint64 before = inCart(productId);
        products()->pressAdd(rowOf(productId));
        ASSERT_TRUE(waitUntil([&] { return inCart(productId) > before; }));
        QCoreApplication::processEvents();
    }
    // The way to the checkout depends on the layout: the desktop form has a button, the narrow one
    // a bar floating over the catalogue. Both lead to step 1.
    void goToCheckout() {
        if (page()->desktopLayout()) click(findVisible<QPushButton>("checkout_button"));
        else click(findVisible<QPushButton>("floating_cart_bar"));
        // The state can change before the page is shown, so both are required.
        ASSERT_TRUE(waitUntil([&] { return s().currentStep == 1 && page()->checkout()->isVisible(); }));
        QCoreApplication::processEvents();
    }
};

// The parameter is the window width passed to open().
class ScreenAccessibilityPosWidths : public ScreenAccessibilityPos, public ::testing::WithParamInterface<int> {};

}  // namespace

TEST_P(ScreenAccessibilityPosWidths, EveryFocusableControlOfTheSaleAndTheCheckoutHasAName) {
    // The shift is opened before the screen, so the sale starts with one in place.
    shiftOpenOnDevice();
    open(GetParam());
    addToCart("4");
    addToCart("5");
    EXPECT_EQ(unnamedFocusables(&window), QStringList()) << "catalogue at " << GetParam();
    EXPECT_EQ(missedBy(&window, {"pos_scan_button", "pos_product_search"}), QStringList()) << GetParam();

    goToCheckout();
    EXPECT_EQ(unnamedFocusables(&window), QStringList()) << "checkout at " << GetParam();
    EXPECT_EQ(missedBy(&window, {"checkout_add_method"}), QStringList()) << GetParam();
    // The currency drop-down is tied to its label, not known only by the value it shows.
    if (auto *combo = findVisible<QComboBox>("checkout_currency_combo")) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(combo);
        EXPECT_TRUE(labelledBy(iface, QStringLiteral("Moneda de cobro")));
        EXPECT_EQ(combo->accessibleName(), "Moneda de cobro");
    }
}

// The whole test runs once per width, and the layout each width gives decides which way
// goToCheckout takes.
INSTANTIATE_TEST_SUITE_P(Screen, ScreenAccessibilityPosWidths, ::testing::Values(1440, 800));

TEST_F(ScreenAccessibilityPos, HeaderChipsAndTheTicketCountSayWhatTheyAre) {
    open(1440);
    auto *header = page()->desktopHeader();
    ASSERT_NE(header, nullptr);
    auto *user = header->findChild<QWidget *>("user_chip");
    ASSERT_NE(user, nullptr);
    // Only the prefix is compared, so the check does not depend on the account shown after it.
    EXPECT_TRUE(accessibleNameOf(user).startsWith("Cuenta: ")) << accessibleNameOf(user).toStdString();
    auto *store = header->findChild<QWidget *>("store_selector_chip");
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(accessibleNameOf(store), "Tienda: Tienda Centro");

    // The search field's icon is read by what it stands for.
    QStringList searchIcons;
    // Tool buttons without an action, or whose action has no icon, are passed over. The names are
    // collected so that a failure can list them.
    for (auto *button : search()->findChildren<QToolButton *>())
        if (button->defaultAction() && !button->defaultAction()->icon().isNull()) searchIcons << accessibleNameOf(button);
    EXPECT_TRUE(searchIcons.contains("Buscar")) << searchIcons.join(", ").toStdString();

    auto *pill = findVisible<QLabel>("ticket_units_pill");
    ASSERT_NE(pill, nullptr);
    // The label counts units, not lines: nothing gives 0, product 4 gives 1 with the singular
    // "unidad", and product 4 again plus product 5 gives 3 units on two lines.
    EXPECT_EQ(accessibleNameOf(pill), "Ticket, 0 unidades");
    addToCart("4");
    EXPECT_EQ(accessibleNameOf(pill), "Ticket, 1 unidad");
    addToCart("4");
    addToCart("5");
    EXPECT_EQ(accessibleNameOf(pill), "Ticket, 3 unidades");
    EXPECT_TRUE(labelledBy(QAccessible::queryAccessibleInterface(pill), QStringLiteral("Ticket")));
}

TEST_F(ScreenAccessibilityPos, OnlyTheControlWithTheFocusReportsIt) {
    open(1440);
    // The keyboard walks the catalogue: its current product reports the focus with the list.
    products()->setFocus(Qt::TabFocusReason);
    // Moving with the key gives the list a current product, without which there would be no item
    // to report the focus.
    QTest::keyClick(products(), Qt::Key_Down);
    ASSERT_TRUE(products()->currentIndex().isValid());
    // Kept as text to compare with later, both as the item's accessible name and as part of the
    // quantity field's name.
    const QString current = products()->currentIndex().data(Qt::AccessibleTextRole).toString();
    QList<QAccessibleInterface *> focused = focusedAccessibles(&window);
    // Two objects report the focus here, the list and then its current item; the checks below rely
    // on that order.
    ASSERT_EQ(focused.size(), 2) << focusedNames(&window).join(", ").toStdString();
    EXPECT_EQ(focused[0]->object(), products());
    EXPECT_EQ(focused[1]->text(QAccessible::Name), current);
    EXPECT_EQ(focused[1]->role(), QAccessible::ListItem);

    // Elsewhere, the focus is that control's alone; the product stays current for the way back.
    for (const char *name : {"pos_scan_button", "pos_product_search"}) {
        QWidget *other = findVisible(QLatin1String(name));
        ASSERT_NE(other, nullptr) << name;
        other->setFocus(Qt::TabFocusReason);
        // Read again after every change of focus, since the earlier list describes the state
        // before it. One entry means that the current product has stopped reporting the focus
        // although it is still current.
        focused = focusedAccessibles(&window);
        ASSERT_EQ(focused.size(), 1) << name << ": " << focusedNames(&window).join(", ").toStdString();
        EXPECT_EQ(focused[0]->object(), other) << name;
    }
    EXPECT_EQ(products()->currentIndex().data(Qt::AccessibleTextRole).toString(), current);

    // Typing a quantity: the row's field has the focus, named after its product.
    products()->editQuantity(products()->currentIndex().row());
    PosQtyField *field = products()->openQtyField();
    ASSERT_NE(field, nullptr);
    // Checked first, because a field without the keyboard focus would make the accessibility
    // checks below fail for another reason.
    ASSERT_TRUE(field->hasFocus());
    focused = focusedAccessibles(&window);
    ASSERT_EQ(focused.size(), 1) << focusedNames(&window).join(", ").toStdString();
    EXPECT_EQ(focused[0]->object(), field);
    EXPECT_EQ(focused[0]->text(QAccessible::Name), "Cantidad de " + current);
    EXPECT_EQ(unnamedFocusables(&window), QStringList());
    EXPECT_EQ(missedBy(&window, {"pos_product_search"}), QStringList());
}

// ---- The synchronisation screen ----------------------------------------------------------------

namespace {

// Shows the synchronisation screen over a scripted session: the run stays in its first state until
// the test emits the next one, so each state can be inspected at leisure.
class ScreenAccessibilitySync : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears whatever is registered before the session is, so the screen gets this one.
        sl.reset();
        // The factory hands out the fixture's own object, which lets the test drive the very
        // session the screen listens to.
        sl.registerSingleton<SyncSessionService>([this] { return session; });
        std::vector<RouteDef> routes;
        // Blank pages standing for the places the screen can leave to.
        for (const char *path : {"/sales", "/login"}) {
            routes.push_back({QString::fromLatin1(path), RouteDef::Kind::Root, {},
                              [](const RouteContext &) { return new QWidget; }});
        }
        routes.push_back({QStringLiteral("/sync-session"), RouteDef::Kind::Root, {}, [this](const RouteContext &ctx) {
                              auto *screen = new SyncSessionScreen(QStringLiteral("/sales"), QStringLiteral("/sales"),
                                                                   ctx.router, 60);
                              screen->setAuthBloc(&auth);
                              return screen;
                          }});
        router = std::make_unique<Router>(std::move(routes));
        router->view()->setParent(&window);
        window.resize(900, 1100);
        window.show();
        router->go(QStringLiteral("/sync-session?manual=1"));
        // The screen starts the run itself. Waiting for it makes sure the run has begun before a
        // test emits a state.
        ASSERT_TRUE(waitUntil([&] { return session->runs == 1; }));
    }
    void TearDown() override {
        // The router goes first, taking the screen with it while the service and the bloc it uses
        // still exist.
        router.reset();
        sl.reset();
    }
    // Finds hidden widgets too and gives null when there is none, so a test that cares about
    // visibility has to ask for it.
    QWidget *find(const QString &name) const { return window.findChild<QWidget *>(name); }
    // The name of the status icon of a step's row.
    QString stepStatus(SyncStep step) const {
        // The two placeholder texts make a failed comparison tell a missing row from a row without
        // a visible icon.
        QWidget *row = find(QStringLiteral("sync_step_") + syncStepName(step));
        if (!row) return QStringLiteral("<no row>");
        // A row can hold several icons of the same name, and the visible one is taken. Visibility
        // is judged relative to the row, so a row that is itself out of view still gives its
        // status.
        for (auto *icon : row->findChildren<QWidget *>(QStringLiteral("sync_step_status")))
            if (icon->isVisibleTo(row)) return accessibleNameOf(icon);
        return QStringLiteral("<no icon>");
    }

    std::shared_ptr<synctest::ScriptedSyncSession> session = std::make_shared<synctest::ScriptedSyncSession>();
    std::shared_ptr<FakeAuthRepository> repo = std::make_shared<FakeAuthRepository>();
    AuthBloc auth{repo};
    QWidget window;
    std::unique_ptr<Router> router;
};

}  // namespace

TEST_F(ScreenAccessibilitySync, EveryStateNamesItsControlsAndStatusIcons) {
    // Delivers pending updates so the rows show the started run: the first step is under way and
    // the second still waits.
    QCoreApplication::processEvents();
    EXPECT_EQ(unnamedFocusables(&window), QStringList()) << "running";
    EXPECT_EQ(missedBy(&window, {"sync_session_cancel"}), QStringList()) << "running";
    EXPECT_EQ(accessibleNameOf(find("sync_session_hero_icon")), "Sincronizando");
    EXPECT_EQ(stepStatus(kSyncSteps[0]), "En curso");
    EXPECT_EQ(stepStatus(kSyncSteps[1]), "Pendiente");

    // A failed run: the icons say so too, not the title alone.
    session->emitNext(SyncSessionFailed{synctest::stepsDoneUpTo(2, StepResult::failed, QStringLiteral("Sin conexión")),
                                        QStringLiteral("No hay conexión a internet."), false});
    // The emitted state must reach the widgets before they are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(unnamedFocusables(&window), QStringList()) << "failed";
    EXPECT_EQ(missedBy(&window, {"sync_session_retry", "sync_session_continue"}), QStringList()) << "failed";
    EXPECT_EQ(accessibleNameOf(find("sync_session_hero_icon")), "Error");
    // Stopping at index 2 with a failure leaves step 0 completed, step 2 in error and step 3 not
    // yet started, which checks both sides of the failed step.
    EXPECT_EQ(stepStatus(kSyncSteps[0]), "Completado");
    EXPECT_EQ(stepStatus(kSyncSteps[2]), "Error");
    EXPECT_EQ(stepStatus(kSyncSteps[3]), "Pendiente");
    // The pointer is checked first because the next line uses it; the footer may exist without
    // being on show, hence the separate visibility check.
    ASSERT_NE(find("sync_session_failed_footer"), nullptr);
    EXPECT_TRUE(find("sync_session_failed_footer")->isVisible());
}
