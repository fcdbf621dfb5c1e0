#include "app/lirvane_app.h"
#include "app/app_test_support.h"
#include "app/router/router.h"
#include "app/shell/mobile_store_selector_strip.h"
#include "app/shell/page_app_bar.h"
#include "app/shell/pos_shell.h"
#include "app/shell/shell_chrome.h"
#include "core/app_version_gate/app_version_gate.h"
#include "features/sales/presentation/sales_module/sales_module_drawer_content.h"
#include "features/auth/fake_auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/catalog/fake_catalog_repository.h"
#include "shared/widgets/elided_label.h"
#include "support/manual_animation_clock.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <QLabel>
#include <QPushButton>
#include <QApplication>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {
// A router of three pages built by the test: two shell sections and one page that covers the
// shell, each with chrome parts the test can recognise.
class ScreenShellChrome : public ::testing::Test {
protected:
    struct Parts {
        QPointer<QWidget> header;
        QPointer<PageAppBar> appBar;
        QPointer<QWidget> fab;
        QPointer<PageWithShellChrome> wrapper;
    };

    void SetUp() override {
        auto page = [this](const QString &name, bool withHeader, bool headerIsLabel) {
            return [this, name, withHeader, headerIsLabel](const RouteContext &) -> QWidget * {
                PageWithShellChrome::Chrome chrome;
                if (withHeader) {
                    // Two kinds of header: a plain frame and a label.
                    chrome.desktopHeader = headerIsLabel ? static_cast<QWidget *>(new QLabel(name + " cabecera"))
                                                         : static_cast<QWidget *>(new QFrame);
                    chrome.desktopHeader->setObjectName(name + "_header");
                    chrome.desktopHeader->setMinimumHeight(40);
                }
                chrome.mobileAppBar = new PageAppBar(name);
                chrome.floatingActionButton = new QPushButton(name + " +");
                chrome.floatingActionButton->setObjectName(name + "_fab");
                auto *body = new QLabel(name);
                body->setObjectName(name + "_body");
                auto *wrapper = new PageWithShellChrome(chrome, body);
                wrapper->setObjectName(name);
                parts[name] = {chrome.desktopHeader, chrome.mobileAppBar, chrome.floatingActionButton, wrapper};
                return wrapper;
            };
        };
        std::vector<RouteDef> routes;
        routes.push_back({"/a", RouteDef::Kind::Shell, {}, page("a", true, false)});
        routes.push_back({"/b", RouteDef::Kind::Shell, {}, page("b", true, false)});
        routes.push_back({"/c", RouteDef::Kind::Shell, {}, page("c", true, true)});
        routes.push_back({"/d", RouteDef::Kind::Shell, {}, page("d", false, false)});
        routes.push_back({"/cover", RouteDef::Kind::Root, {}, page("cover", true, false)});
        router = std::make_unique<Router>(std::move(routes));
        router->setShellBuilder([](QWidget *navigator) { return new PosShell(navigator); });
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->view());
        window.resize(1280, 800);
        window.show();
    }
    void TearDown() override {
        // A closed pushed page resumes its waiting push from the event loop: let it finish first.
        QCoreApplication::processEvents();
        router.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppVersionGate::instance().set(nullptr);
    }

    PosShell *shell() const { return window.findChild<PosShell *>(); }
    ShellChromeController *controller() const { return shell() ? shell()->controller() : nullptr; }
    bool headerIs(const char *name) {
        return testsupport::waitUntil([&] { return controller() && controller()->config().desktopHeader == parts[name].header; });
    }
    ShellDesktopHeaderSlot *headerSlot() const { return window.findChild<ShellDesktopHeaderSlot *>(); }

    QWidget window;
    std::unique_ptr<Router> router;
    std::map<QString, Parts> parts;
};
}  // namespace

TEST_F(ScreenShellChrome, FormFollowsTheWidthOnTheSamePage) {
    router->go("/a");
    ASSERT_TRUE(headerIs("a"));
    QPointer<QWidget> page = router->currentPage();
    struct Case { int width; bool desktop; };
    const Case cases[] = {{1280, true}, {1180, true}, {1179, false}, {1000, false}, {1180, true}, {600, false}};
    for (const auto &c : cases) {
        window.resize(c.width, 800);
        QCoreApplication::processEvents();
        ASSERT_TRUE(testsupport::waitUntil([&] { return shell()->view()->isDesktop() == c.desktop; })) << c.width;
        EXPECT_EQ(window.findChild<QWidget *>("desktop_shell") != nullptr, c.desktop) << c.width;
        EXPECT_EQ(window.findChild<QWidget *>("mobile_shell") != nullptr, !c.desktop) << c.width;
        // The same page object, visible, in the new form.
        ASSERT_EQ(router->currentPage(), page.data()) << c.width;
        ASSERT_TRUE(testsupport::waitUntil([&] { return page->isVisible(); })) << c.width;
        // Each form shows only its own parts.
        EXPECT_EQ(parts["a"].header->isVisible(), c.desktop) << c.width;
        EXPECT_EQ(parts["a"].appBar->isVisible(), !c.desktop) << c.width;
        EXPECT_EQ(parts["a"].fab->isVisible(), !c.desktop) << c.width;
        EXPECT_EQ(window.findChild<QWidget *>("sales_module_sidebar") != nullptr, c.desktop) << c.width;
        EXPECT_EQ(window.findChild<QWidget *>("shell_drawer") != nullptr, !c.desktop) << c.width;
    }
}

TEST_F(ScreenShellChrome, OnlyTheTopmostPagePublishesAndClosingItGivesTheChromeBack) {
    router->go("/a");
    ASSERT_TRUE(headerIs("a"));
    EXPECT_TRUE(controller()->config().showMobileStoreSelector);
    EXPECT_EQ(controller()->config().mobileAppBar, parts["a"].appBar);

    // A shell page pushed over another takes the chrome over.
    router->push("/b");
    ASSERT_TRUE(headerIs("b"));
    EXPECT_EQ(controller()->config().floatingActionButton, parts["b"].fab);
    // The page below, though still alive, does not publish when the shell notifies.
    ASSERT_TRUE(parts["a"].wrapper);
    QCoreApplication::processEvents();
    EXPECT_EQ(controller()->config().desktopHeader, parts["b"].header);

    // Closing it gives the chrome back to the page below.
    router->pop();
    ASSERT_TRUE(headerIs("a"));
    EXPECT_EQ(controller()->config().mobileAppBar, parts["a"].appBar);
    EXPECT_TRUE(parts["a"].header->isVisible());

    // A page that covers the shell publishes nothing to it and shows its own app bar.
    router->push("/cover");
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(controller()->config().desktopHeader, parts["a"].header);
    EXPECT_FALSE(parts["cover"].wrapper->insideShell());
    EXPECT_TRUE(parts["cover"].appBar->isVisible());
    EXPECT_FALSE(parts["cover"].header->isVisible());
    router->pop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return parts["a"].header && parts["a"].header->isVisible(); }));
    EXPECT_EQ(controller()->config().desktopHeader, parts["a"].header);
}

TEST_F(ScreenShellChrome, PublishingTheSamePartsDoesNotNotify) {
    router->go("/a");
    ASSERT_TRUE(headerIs("a"));
    int notifications = 0;
    QObject::connect(controller(), &ShellChromeController::changed, [&] { ++notifications; });
    parts["a"].wrapper->setChrome({parts["a"].header, parts["a"].appBar, parts["a"].fab, std::nullopt});
    parts["a"].wrapper->setBody(new QLabel("otro cuerpo"));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(notifications, 0);

    // A new floating action is published once.
    auto *fab = new QPushButton("nuevo");
    parts["a"].wrapper->setChrome({parts["a"].header, parts["a"].appBar, fab, FloatingActionLocation::centerFloat});
    ASSERT_TRUE(testsupport::waitUntil([&] { return controller()->config().floatingActionButton == fab; }));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(notifications, 1);
}

TEST_F(ScreenShellChrome, HeaderOfAnotherKindFadesAndOneOfTheSameKindIsReplacedInPlace) {
    // The fades move only when the test moves the time on; each step delivers what it queued, so
    // every check comes right after its step.
    testsupport::ManualAnimationClock clock;
    const auto fadeTime = std::chrono::milliseconds(ShellDesktopHeaderSlot::kFadeMs);
    const auto aMoment = std::chrono::milliseconds(20);
    router->go("/a");
    ASSERT_TRUE(headerIs("a"));
    ASSERT_NE(parts["a"].header->graphicsEffect(), nullptr) << "the first header fades in";
    clock.advanceBy(fadeTime);
    EXPECT_EQ(parts["a"].header->graphicsEffect(), nullptr) << "its fade-in has ended";
    EXPECT_EQ(headerSlot()->leavingCount(), 0);

    router->go("/b");  // the same kind of header: no fade, the old one leaves at once
    ASSERT_TRUE(headerIs("b"));
    EXPECT_EQ(headerSlot()->header(), parts["b"].header.data());
    EXPECT_EQ(headerSlot()->leavingCount(), 0);
    EXPECT_EQ(parts["b"].header->graphicsEffect(), nullptr);

    router->go("/c");  // another kind: the old one fades out
    ASSERT_TRUE(headerIs("c"));
    EXPECT_EQ(headerSlot()->leavingCount(), 1);
    EXPECT_NE(parts["c"].header->graphicsEffect(), nullptr);
    clock.advanceBy(fadeTime - aMoment);  // still fading a moment before the end
    EXPECT_EQ(headerSlot()->leavingCount(), 1);
    EXPECT_NE(parts["c"].header->graphicsEffect(), nullptr);
    clock.advanceBy(aMoment);
    EXPECT_EQ(headerSlot()->leavingCount(), 0);
    EXPECT_EQ(parts["c"].header->graphicsEffect(), nullptr);

    router->go("/d");  // no header at all: the last one fades out and the slot ends up empty
    ASSERT_TRUE(testsupport::waitUntil([&] { return controller()->config().desktopHeader.isNull(); }));
    EXPECT_EQ(headerSlot()->leavingCount(), 1);
    clock.advanceBy(fadeTime);
    EXPECT_EQ(headerSlot()->leavingCount(), 0);
    EXPECT_EQ(headerSlot()->header(), nullptr);
    // The layout gives the empty slot its height back on its next pass.
    EXPECT_TRUE(testsupport::waitUntil([&] { return headerSlot()->height() <= 1; })) << headerSlot()->height();
}

TEST_F(ScreenShellChrome, MobileFormBarStripFabAndDrawer) {
    window.resize(900, 800);
    // The shell before any page published: the default bar with the menu button, no strip.
    auto *navigator = new QWidget;
    PosShell bare(navigator);
    bare.resize(900, 700);
    bare.show();
    auto *defaultBar = bare.findChild<PageAppBar *>("shell_default_app_bar");
    ASSERT_NE(defaultBar, nullptr);
    EXPECT_EQ(defaultBar->title(), "Lirvane");
    auto *menu = defaultBar->findChild<QToolButton *>("shell_menu_button");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->toolTip(), "Menú");
    EXPECT_FALSE(bare.findChild<BrenmoMobileStoreSelectorStrip *>()->isVisible());

    // The page's bar, with the menu in its leading place, and its floating action.
    router->go("/a");
    ASSERT_TRUE(headerIs("a"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return parts["a"].appBar->isVisible(); }));
    EXPECT_EQ(window.findChild<PageAppBar *>("shell_default_app_bar"), nullptr);
    ASSERT_NE(parts["a"].appBar->fallbackLeading(), nullptr);
    EXPECT_TRUE(parts["a"].fab->isVisible());
    const QRect fab = parts["a"].fab->geometry();
    const QWidget *body = parts["a"].fab->parentWidget();
    EXPECT_EQ(fab.right(), body->width() - 16 - 1);
    EXPECT_EQ(fab.bottom(), body->height() - 16 - 1);

    // From the keyboard, the first time too: the menu opens on its first entry (its entries show
    // as the drawer first appears), and Esc there gives the focus back to the menu button.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto *menuButton = static_cast<QToolButton *>(parts["a"].appBar->fallbackLeading());
    menuButton->setFocus(Qt::TabFocusReason);
    menuButton->click();
    auto *drawer = window.findChild<QWidget *>("shell_drawer");
    ASSERT_TRUE(drawer->isVisible());
    ASSERT_TRUE(testsupport::waitUntil([&] {
        QWidget *focused = QApplication::focusWidget();
        return focused && drawer->isAncestorOf(focused) && focused->property("role") == "menu_row";
    })) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
    QWidget *entry = QApplication::focusWidget();
    QTest::keyClick(entry, Qt::Key_Escape);
    EXPECT_FALSE(drawer->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), menuButton);
    EXPECT_EQ(router->currentLocation(), "/a");
    // The menu opens the drawer; Esc closes it without leaving the page.
    QTest::mouseClick(static_cast<QToolButton *>(parts["a"].appBar->fallbackLeading()), Qt::LeftButton);
    ASSERT_TRUE(drawer->isVisible());
    EXPECT_NE(drawer->findChild<QWidget *>("sales_module_drawer_content"), nullptr);
    QTest::keyClick(drawer, Qt::Key_Escape);
    EXPECT_FALSE(drawer->isVisible());
    EXPECT_EQ(router->currentLocation(), "/a");
    // A menu action asks the drawer to close before it navigates.
    QTest::mouseClick(static_cast<QToolButton *>(parts["a"].appBar->fallbackLeading()), Qt::LeftButton);
    ASSERT_TRUE(drawer->isVisible());
    emit drawer->findChild<SalesModuleDrawerContent *>()->closeRequested();
    EXPECT_FALSE(drawer->isVisible());

    // Back on a wide window the same page shows neither its bar nor its floating action.
    window.resize(1300, 800);
    ASSERT_TRUE(testsupport::waitUntil([&] { return shell()->view()->isDesktop(); }));
    EXPECT_FALSE(parts["a"].fab->isVisible());
    EXPECT_FALSE(parts["a"].appBar->isVisible());
    EXPECT_EQ(parts["a"].appBar->fallbackLeading(), nullptr);
}

TEST_F(ScreenShellChrome, PageLeadingControlIsKept) {
    window.resize(900, 800);
    router->go("/a");
    ASSERT_TRUE(headerIs("a"));
    auto *back = new QToolButton;
    back->setObjectName("own_back");
    auto *bar = new PageAppBar(PageAppBar::Options{"Con flecha", back, {}, nullptr, {}, {}});
    parts["a"].wrapper->setChrome({parts["a"].header, bar, nullptr, std::nullopt});
    ASSERT_TRUE(testsupport::waitUntil([&] { return bar->isVisible(); }));
    EXPECT_EQ(bar->fallbackLeading(), nullptr);
    EXPECT_EQ(window.findChildren<QToolButton *>("shell_menu_button").size(), 0);
    EXPECT_FALSE(parts["a"].fab->isVisible());
}

TEST(ScreenPageWithShellChrome, OutsideAShellItIsAnOrdinaryPageEvenOnAWideWindow) {
    PageWithShellChrome::Chrome chrome;
    chrome.desktopHeader = new QFrame;
    chrome.mobileAppBar = new PageAppBar("Métodos de pago");
    chrome.floatingActionButton = new QPushButton("Nuevo método");
    PageWithShellChrome page(chrome, new QLabel("contenido"));
    page.resize(1400, 800);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_FALSE(page.insideShell());
    EXPECT_TRUE(chrome.mobileAppBar->isVisible());
    EXPECT_EQ(chrome.mobileAppBar->fallbackLeading(), nullptr);
    EXPECT_TRUE(chrome.floatingActionButton->isVisible());
    EXPECT_FALSE(chrome.desktopHeader->isVisible());
    EXPECT_FALSE(page.publishPending());
}

namespace {
class ScreenShellApp : public ::testing::Test {
protected:
    void SetUp() override {
        apptest::registerRouteServices();
        sl.registerFactory<AuthBloc>([this] { return std::make_shared<AuthBloc>(repo); });
        sl.registerSingleton<CurrentLocationCubit>([this] { return std::make_shared<CurrentLocationCubit>(catalog); });
        Location a;
        a.id = "1";
        a.name = "Centro";
        Location b;
        b.id = "2";
        b.name = "Tienda Playa";
        catalog->answers = {{{a, b}}};
        repo->restoreResult = userWith({1});
    }
    void TearDown() override {
        QCoreApplication::processEvents();
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppVersionGate::instance().set(nullptr);
        sl.reset();
    }

    std::shared_ptr<FakeAuthRepository> repo = std::make_shared<FakeAuthRepository>();
    std::shared_ptr<FakeCatalogRepository> catalog = std::make_shared<FakeCatalogRepository>();
    std::unique_ptr<LirvaneApp> app;
};
}  // namespace

TEST_F(ScreenShellApp, SectionsPublishTheirHeaderAndTheStripFollowsTheSelectedStore) {
    app = std::make_unique<LirvaneApp>(AppRouterOptions{.syncSessionLeaveDelayMs = 0});
    app->resize(1280, 800);
    app->show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return app->router()->currentLocation() == "/sales"; }));
    auto title = [&] {
        auto *slot = app->findChild<QWidget *>("shell_header_slot");
        auto *label = slot ? slot->findChild<ElidedLabel *>("view_title") : nullptr;
        return label && label->isVisible() ? label->fullText() : QString();
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return title().contains("Punto de venta"); }));
    app->router()->push("/inventory");
    ASSERT_TRUE(testsupport::waitUntil([&] { return title().contains("Inventario"); }));
    app->router()->pop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return title().contains("Punto de venta"); }));

    // Narrow: a list page's bar and the store strip with "Todas las tiendas" (two stores, none chosen).
    ASSERT_TRUE(testsupport::waitUntil([&] { return !app->locationCubit()->state().loading; }));
    app->resize(1000, 800);
    app->router()->push("/inventory");
    BrenmoMobileStoreSelectorStrip *strip = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        strip = app->findChild<BrenmoMobileStoreSelectorStrip *>();
        return strip && strip->isVisible();
    }));
    EXPECT_EQ(strip->label(), "Todas las tiendas");
    app->locationCubit()->select(app->locationCubit()->state().locations.at(1));
    EXPECT_EQ(strip->label(), "Tienda Playa");
    const auto bars = [&] {
        QStringList titles;
        for (const PageAppBar *bar : app->findChildren<PageAppBar *>())
            if (bar->isVisible()) titles << bar->title();
        return titles;
    };
    EXPECT_EQ(bars(), QStringList{QStringLiteral("Inventario")});
    // The point of sale publishes its heading as the one bar and carries its own store chip, so the
    // shell shows neither "Lirvane" nor its strip over it.
    app->router()->pop();
    auto *pos = app->findChild<QWidget *>("sales_pos_shell_page");
    ASSERT_NE(pos, nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return pos->isVisible() && !strip->isVisible(); }));
    EXPECT_EQ(bars(), QStringList{QStringLiteral("Nueva venta")});
}

TEST_F(ScreenShellApp, DismissedUpdateNoticeComesBackWhenTheFormSwitches) {
    AppVersionGate::instance().set(std::make_shared<AppVersionInfo>(AppVersionInfo{"1.1", "1.0.0", std::nullopt, std::nullopt}));
    app = std::make_unique<LirvaneApp>(AppRouterOptions{.syncSessionLeaveDelayMs = 0});
    app->resize(1280, 800);
    app->show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return app->router()->currentLocation() == "/sales"; }));
    auto notice = [&] { return app->findChild<QWidget *>("app_version_update_banner"); };
    ASSERT_TRUE(testsupport::waitUntil([&] { return notice() && notice()->isVisible(); }));
    QTest::mouseClick(notice()->findChild<QAbstractButton *>("update_banner_dismiss"), Qt::LeftButton);
    EXPECT_FALSE(notice()->isVisible());
    app->resize(1000, 800);
    ASSERT_TRUE(testsupport::waitUntil([&] { return app->findChild<QWidget *>("mobile_shell") != nullptr; }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return notice() && notice()->isVisible(); }));
}
