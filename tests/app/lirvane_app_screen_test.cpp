#include "app/lirvane_app.h"

#include "app/app_test_support.h"
#include "app/router/router.h"
#include "core/auth/keychain_secure_store.h"
#include "features/auth/fake_auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/catalog/fake_catalog_repository.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "support/run_task.h"
#include "support/visible_focus.h"
#include "support/wait_until.h"

#include <QAbstractScrollArea>
#include <QDialog>
#include <QTest>
#include <gtest/gtest.h>

namespace {
class ScreenLirvaneAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        apptest::registerRouteServices(keychain);
        repo->hold = std::make_shared<AsyncEvent>();
        sl.registerFactory<AuthBloc>([this] { return std::make_shared<AuthBloc>(repo); });
        sl.registerSingleton<CurrentLocationCubit>([this] { return std::make_shared<CurrentLocationCubit>(catalog); });
        Location store;
        store.id = "1";
        store.name = "Centro";
        catalog->answers = {{{store}}};
    }
    void TearDown() override {
        apptest::settlePendingReads();
        app.reset();
        sl.reset();
    }
    void open() {
        app = std::make_unique<LirvaneApp>(AppRouterOptions{.syncSessionLeaveDelayMs = 0});
        app->resize(1280, 800);
        app->show();
    }
    QString at() const { return app->router()->currentLocation(); }
    bool reaches(const char *location) {
        return testsupport::waitUntil([&] { return at() == location; });
    }
    void release() {
        repo->hold->set();
        repo->hold = std::make_shared<AsyncEvent>();
    }

    // The tokens' store; the in-memory one of the tests when empty.
    std::shared_ptr<KeychainSecureStore> keychain;
    std::shared_ptr<FakeAuthRepository> repo = std::make_shared<FakeAuthRepository>();
    std::shared_ptr<FakeCatalogRepository> catalog = std::make_shared<FakeCatalogRepository>();
    std::unique_ptr<LirvaneApp> app;
};
}  // namespace

TEST_F(ScreenLirvaneAppTest, SignedOutStartGoesFromSplashToLoginAndSignInToTheHomePage) {
    open();
    EXPECT_EQ(app->windowTitle(), "Lirvane");
    EXPECT_EQ(at(), "/splash");
    ASSERT_TRUE(testsupport::waitUntil([&] { return app->authBloc()->state().is<AuthLoading>(); }));
    EXPECT_EQ(at(), "/splash");  // nothing moves while the stored sign-in is read
    release();
    ASSERT_TRUE(reaches("/login"));

    repo->loginResult = userWith({113});
    app->authBloc()->add(AuthLoginRequested{"ana@example.com", "secreto"});
    ASSERT_TRUE(testsupport::waitUntil([&] { return app->authBloc()->state().is<AuthLoading>(); }));
    EXPECT_EQ(at(), "/login");
    release();
    // Signed in with "sale.read" only: the run, then "/sales", which the rules turn into the history.
    ASSERT_TRUE(reaches("/sales/history"));
    EXPECT_EQ(app->router()->currentPage()->objectName(), "sales_list_page");
    // The only store was selected at sign-in.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !app->locationCubit()->state().loading; }));
    EXPECT_EQ(app->locationCubit()->state().selected->id, "1");
}

TEST_F(ScreenLirvaneAppTest, RestoredSignInRunsTheSyncSessionThenOpensTheHomePage) {
    repo->restoreResult = userWith({113});
    open();
    std::vector<QString> visited;
    QObject::connect(app->router(), &Router::locationChanged, [&](const QString &l) { visited.push_back(l); });
    release();
    ASSERT_TRUE(reaches("/sales/history"));
    EXPECT_EQ(visited.front(), "/sync-session");

    // A post-sync signal reloads the store list.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !app->locationCubit()->state().loading; }));
    const std::size_t before = catalog->calls.size();
    sl.get<PostSyncUiRefresh>()->notifyListsMayHaveChanged();
    ASSERT_TRUE(testsupport::waitUntil([&] { return catalog->calls.size() > before; }));

    // An expired sign-in sends the user back to the sign-in page.
    app->authBloc()->add(AuthSessionExpired{});
    release();
    ASSERT_TRUE(reaches("/login"));
}

TEST_F(ScreenLirvaneAppTest, EscAltLeftAndTheMouseBackButtonGoBack) {
    repo->restoreResult = userWith({1});
    open();
    release();
    ASSERT_TRUE(reaches("/sales"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));

    app->router()->go("/sales/detail/1");
    QTest::keyClick(app->router()->currentPage(), Qt::Key_Escape);
    EXPECT_EQ(at(), "/sales");

    app->router()->go("/inventory/7");
    QTest::keyClick(app->router()->currentPage(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(at(), "/inventory");

    app->router()->go("/inventory-movements/m");
    QWidget *page = app->router()->currentPage();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), page->mapToGlobal(QPointF(5, 5)), Qt::BackButton,
                      Qt::BackButton, Qt::NoModifier);
    QApplication::sendEvent(page, &press);
    EXPECT_EQ(at(), "/inventory-movements");

    // "Perfil" opens in place of the page (the user chip and the menus go there), and Esc still
    // leaves it.
    app->router()->go("/profile");
    QTest::keyClick(app->router()->currentPage(), Qt::Key_Escape);
    EXPECT_EQ(at(), "/sales");

    // Return presses a focused button anywhere in the app, a tool button like the back arrow too.
    app->router()->go("/profile");
    auto *back = app->router()->currentPage()->findChild<QWidget *>("back_button");
    ASSERT_NE(back, nullptr);
    back->setFocus(Qt::TabFocusReason);
    QTest::keyClick(back, Qt::Key_Return);
    EXPECT_EQ(at(), "/sales");
}

namespace {
// A keyring that cannot store anything: no usable collection.
class ScreenLirvaneAppWithoutKeyringTest : public ScreenLirvaneAppTest {
protected:
    void SetUp() override {
        keychain = std::make_shared<KeychainSecureStore>(
            QStringLiteral("lirvane-test"), std::chrono::milliseconds(60000),
            [this](KeychainSecureStore::Operation, QString, QString) -> QCoro::Task<KeychainSecureStore::Answer> {
                ++keyringCalls;
                co_return KeychainSecureStore::Answer{KeychainSecureStore::Answer::Outcome::failed,
                                                      QStringLiteral("Object does not exist at path")};
            });
        ScreenLirvaneAppTest::SetUp();
    }
    int keyringCalls = 0;
};
}  // namespace

TEST_F(ScreenLirvaneAppWithoutKeyringTest, SaysOnceThatTheSessionWillNotBeRemembered) {
    open();
    release();
    ASSERT_TRUE(reaches("/login"));
    EXPECT_EQ(BrenmoSnackbar::current(app.get()), nullptr);

    // The sign-in saves its tokens: the keyring fails, the tokens stay in memory and the user is told.
    TokenStorage &tokens = *sl.get<ApiClient>()->tokenStorage();
    testsupport::runTask(tokens.saveTokens("at", QString("rt")));
    BrenmoSnackbar *bar = BrenmoSnackbar::current(app.get());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->message(), QString::fromUtf8(LirvaneApp::kKeychainUnavailableMessage));
    EXPECT_EQ(bar->type(), SnackbarType::warning);
    EXPECT_EQ(testsupport::runTask(tokens.getAccessToken()), "at");

    // Later saves neither ask the keyring again nor repeat the message.
    bar->dismiss();
    ASSERT_TRUE(testsupport::waitUntil([&] { return BrenmoSnackbar::current(app.get()) == nullptr; }));
    testsupport::runTask(tokens.saveTokens("at-2", QString("rt-2")));
    EXPECT_EQ(BrenmoSnackbar::current(app.get()), nullptr);
    EXPECT_EQ(keyringCalls, 1);

    // A window opened after the switch says it as it opens.
    app.reset();
    open();
    EXPECT_TRUE(testsupport::waitUntil([&] {
        auto *shown = BrenmoSnackbar::current(app.get());
        return shown && shown->message() == QString::fromUtf8(LirvaneApp::kKeychainUnavailableMessage);
    }));
    // The new window's restore finishes, so nothing is left waiting when the test ends.
    release();
    ASSERT_TRUE(reaches("/login"));
}

// A dialog of the app closes while no window manager hands the keys back: the app's window is
// active again, so the focus shows and Tab moves on.
TEST_F(ScreenLirvaneAppTest, TheWindowIsActiveAgainWhenItsDialogCloses) {
    repo->restoreResult = userWith({1});
    open();
    release();
    ASSERT_TRUE(reaches("/sales"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    app->activateWindow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::activeWindow() == app.get(); }));

    auto *dialog = new QDialog(app.get());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    dialog->activateWindow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::activeWindow() == dialog; }));
    dialog->accept();
    EXPECT_TRUE(testsupport::waitUntil([&] { return QApplication::activeWindow() == app.get(); }))
        << (QApplication::activeWindow() ? "another window is active" : "no window is active");
}

// Tab round the profile, in both forms: every stop is a control that shows its focus, never the
// scroll area that holds them (a stop where the focus cannot be seen).
namespace {
class ScreenLirvaneAppWidths : public ScreenLirvaneAppTest, public ::testing::WithParamInterface<int> {};
}  // namespace

TEST_P(ScreenLirvaneAppWidths, TabRoundTheProfileStopsOnlyWhereTheFocusShows) {
    repo->restoreResult = userWith({1});
    open();
    app->resize(GetParam(), 800);
    release();
    ASSERT_TRUE(reaches("/sales"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    app->activateWindow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::activeWindow() == app.get(); }));
    app->router()->go("/profile");
    auto *back = app->router()->currentPage()->findChild<QWidget *>("back_button");
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        auto *logout = app->router()->currentPage()->findChild<QWidget *>("logout_button");
        return back->isVisible() && logout && logout->isVisible();
    }));
    QStringList stops;
    back->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr) << stops.join(' ').toStdString();
        if (now == back) break;
        stops << testsupport::nameOf(now);
        EXPECT_EQ(qobject_cast<QAbstractScrollArea *>(now), nullptr) << stops.join(' ').toStdString();
    }
    EXPECT_TRUE(stops.contains("logout_button")) << stops.join(' ').toStdString();
    // The page's refresh of the organisation waits on the held repository: let it end with the test.
    repo->hold->set();
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
}

INSTANTIATE_TEST_SUITE_P(Screen, ScreenLirvaneAppWidths, ::testing::Values(1440, 800));
