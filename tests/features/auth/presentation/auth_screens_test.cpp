/*
 * Shows the real login and profile pages on top of a real AuthBloc and a fake repository, and
 * works them with simulated mouse and keyboard input. Widgets are found by object name, and the
 * checks read what a user would see: texts, visibility, focus and geometry. Confirmation dialogs
 * are answered by a function the test installs. Since sign-in, page content and dialogs arrive
 * asynchronously, tests wait for a condition before checking it.
 */
#include "app/router/router.h"
#include "features/auth/fake_auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/auth/presentation/login_page.h"
#include "features/auth/presentation/profile_page.h"
#include "app/theme/app_theme.h"
#include "services/printing/pc_escpos_prefs.h"
#include "services/dialogs.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "support/run_task.h"
#include "support/shows_as_typed.h"
#include "support/temp_env.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>

namespace {
// The page is built on the bloc and the bloc on the repository, so the declaration order of these
// three members matters both for building and for tearing down.
class ScreenLogin : public ::testing::Test {
protected:
    void SetUp() override {
        page.resize(1000, 800);
        page.show();
        // Focus only moves inside the active window, even offscreen.
        QApplication::setActiveWindow(&page);
        // findChild returns null when the object name or the type differs, so renaming a field in
        // the page breaks these tests at their first use of the pointer.
        email = page.findChild<QLineEdit *>("email_field");
        password = page.findChild<QLineEdit *>("password_field");
        button = page.findChild<BrenmoButton *>("login_button");
    }
    // Gives the text just while the label can be seen; a hidden label counts as no error even if
    // it still holds an old text.
    QString error(const char *name) {
        auto *label = page.findChild<QLabel *>(name);
        return label->isVisible() ? label->text() : QString();
    }

    std::shared_ptr<FakeAuthRepository> repo = std::make_shared<FakeAuthRepository>();
    AuthBloc auth{repo};
    LoginPage page{&auth};
    QLineEdit *email = nullptr;
    QLineEdit *password = nullptr;
    BrenmoButton *button = nullptr;
};
}  // namespace

TEST_F(ScreenLogin, ChecksTheFormOnlyOnSubmit) {
    // The fields are set in sequence on one page, so a case also proves that errors of the
    // previous one are gone: after the first case the second expects no password error. Blanks
    // count as a missing email, but "x" is enough as a password.
    struct Case { QString email, password, emailError, passwordError; };
    const Case cases[] = {
        {"", "", "Ingresa tu correo", "Ingresa tu contraseña"},
        {"   ", "x", "Ingresa tu correo", ""},
        {"ana.tienda.com", "secreta", "Correo inválido", ""},
        {"ana@tienda.com", "", "", "Ingresa tu contraseña"},
    };
    for (const auto &c : cases) {
        email->setText(c.email);
        password->setText(c.password);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(error("email_error"), c.emailError) << c.email.toStdString();
        EXPECT_EQ(error("password_error"), c.passwordError) << c.email.toStdString();
        EXPECT_TRUE(auth.state().is<AuthInitial>());  // nothing was sent
    }
}

TEST_F(ScreenLogin, TheLogoKeepsItsProportionsInsideItsSquare) {
    // The logo is a wide banner: fitted into the square it fills a band across the middle, and
    // the square above and below it stays white. Stretched to the square it would reach the top.
    const QImage image = QImage(QStringLiteral(":/images/logo.png"));
    // Fitting and stretching would look alike for a nearly square picture, so the check needs an
    // image more than twice as wide as high.
    ASSERT_GT(image.width(), 2 * image.height());
    const QPixmap logo = page.findChild<QLabel *>("login_logo")->pixmap();
    const QImage drawn = logo.toImage();
    // Pixmaps are measured in device pixels. At a ratio of 2 the 156 square must be at least 312
    // pixels wide, and all coordinates below are scaled the same way.
    const qreal dpr = logo.devicePixelRatio();
    ASSERT_GE(drawn.width(), qRound(156 * dpr));
    int inkOutsideTheBand = 0, inkInTheBand = 0;
    // Samples rows 30 to 125 and columns 20 to 135 of the square, leaving out its edges. Rows
    // between 60 and 96 count as the band, so row 40 must be blank while row 80 may hold ink.
    for (int y = qRound(30 * dpr); y < qRound(126 * dpr); ++y) {
        const bool band = y > qRound(60 * dpr) && y < qRound(96 * dpr);
        for (int x = qRound(20 * dpr); x < qRound(136 * dpr); ++x) {
            const QColor c = drawn.pixelColor(x, y);
            // Ink is a pixel that is not fully transparent and has at least one channel under 230;
            // near-white shades pass as background.
            const bool ink = c.alpha() > 0 && (c.red() < 230 || c.green() < 230 || c.blue() < 230);
            (band ? inkInTheBand : inkOutsideTheBand) += ink ? 1 : 0;
        }
    }
    EXPECT_EQ(inkOutsideTheBand, 0);
    // Guards against an empty picture, which would satisfy the check above without showing a logo.
    EXPECT_GT(inkInTheBand, 100);
}

TEST_F(ScreenLogin, KeyboardAloneSignsInWithATrimmedEmail) {
    // Holds the sign-in open so the spinner and the disabled button can be checked before it ends.
    repo->hold = std::make_shared<AsyncEvent>();
    repo->loginResult = userWith({1});
    email->setFocus();
    QTest::keyClicks(email, "  ana@tienda.com  ");
    QTest::keyClick(email, Qt::Key_Return);
    // Return in the email field moves on to the password and does not submit; Return in the
    // password field does.
    EXPECT_TRUE(password->hasFocus());
    QTest::keyClicks(password, " clave ");
    QTest::keyClick(password, Qt::Key_Return);
    // Reaching the loading state shows that the form accepted the address despite the blanks
    // around it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return auth.state().is<AuthLoading>(); }));
    EXPECT_TRUE(button->showsSpinner());
    EXPECT_FALSE(button->isEnabled());
    repo->hold->set();
    ASSERT_TRUE(testsupport::waitUntil([&] { return auth.state().is<Authenticated>(); }));
    EXPECT_FALSE(button->showsSpinner());
}

TEST_F(ScreenLogin, TabMovesThroughTheFormAndEnterOnTheButtonSubmits) {
    repo->loginResult = userWith({1});
    // Tab moves the focus only in an active window, so the test waits for that first and then for
    // the email field to take the focus by itself.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    ASSERT_TRUE(testsupport::waitUntil([&] { return email->hasFocus(); }));
    QTest::keyClicks(email, "ana@tienda.com");
    QTest::keyClick(email, Qt::Key_Tab);
    ASSERT_TRUE(password->hasFocus());
    QTest::keyClicks(password, "clave");
    QTest::keyClick(password, Qt::Key_Tab);  // the eye takes no focus
    ASSERT_TRUE(button->hasFocus());
    QTest::keyClick(button, Qt::Key_Return);
    ASSERT_TRUE(testsupport::waitUntil([&] { return auth.state().is<Authenticated>(); }));
}

TEST_F(ScreenLogin, FailureMessageShowsInTheRedBarAndKeepsTheFields) {
    // No loginResult is set, so the fake throws this text as its error.
    repo->loginError = "Contraseña incorrecta";
    email->setText("ana@tienda.com");
    password->setText("mala");
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return BrenmoSnackbar::current(&page) != nullptr; }));
    // The bar is looked up after the wait, because it exists only once the failure has been
    // handled.
    auto *bar = BrenmoSnackbar::current(&page);
    EXPECT_TRUE(bar->message().contains("Contraseña incorrecta")) << bar->message().toStdString();
    EXPECT_EQ(bar->type(), SnackbarType::error);
    // A failed attempt must leave both fields as typed, so the user can correct them instead of
    // starting over.
    EXPECT_EQ(email->text(), "ana@tienda.com");
    EXPECT_EQ(password->text(), "mala");
}

// With the server out of reach a sign-in says so on the form, and keeps saying it (not a bar that
// goes after a few seconds); the next attempt that reaches the server takes the notice away.
TEST_F(ScreenLogin, AServerOutOfReachIsSaidOnTheFormUntilItAnswers) {
    // Makes the fake throw NetworkException, which has to be told apart from a refusal by the
    // server.
    repo->loginUnreachable = true;
    email->setText("ana@tienda.com");
    password->setText("clave");
    auto *notice = page.findChild<QLabel *>("login_server_notice");
    ASSERT_TRUE(notice);
    EXPECT_FALSE(notice->isVisible());
    // The second round checks that a repeated failure leaves the notice in place.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(testsupport::waitUntil([&] { return auth.state().is<Unauthenticated>(); }));
        EXPECT_TRUE(notice->isVisible()) << attempt;
        EXPECT_TRUE(notice->text().contains("No se puede conectar con el servidor")) << notice->text().toStdString();
        EXPECT_TRUE(notice->text().contains("iniciar sesión hace falta el servidor")) << notice->text().toStdString();
        EXPECT_FALSE(notice->text().contains("internet"));
    }
    EXPECT_EQ(BrenmoSnackbar::current(&page), nullptr) << "said once, on the form";
    // Still no loginResult, so the server now answers with a refusal. That is enough to remove the
    // notice, and the refusal itself goes to the bar.
    repo->loginUnreachable = false;
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return BrenmoSnackbar::current(&page) != nullptr; }));
    EXPECT_FALSE(notice->isVisible());
}

TEST_F(ScreenLogin, EyeShowsAndHidesThePassword) {
    password->setText("secreta");
    // The field starts masked; two clicks on the eye must bring it back to masked with the text
    // untouched.
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    QTest::mouseClick(page.findChild<QToolButton *>("toggle_password"), Qt::LeftButton);
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    QTest::mouseClick(page.findChild<QToolButton *>("toggle_password"), Qt::LeftButton);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password->text(), "secreta");
}

namespace {
// Signs users in through the bloc and gives the page a router with three routes. The page itself
// is created in each test, after signing in.
class ScreenProfile : public ::testing::Test {
protected:
    void SetUp() override {
        // The routes lead to empty widgets because the tests check just the location. Starting
        // with go("/profile") leaves no page underneath to return to.
        router = std::make_unique<Router>(std::vector<RouteDef>{
            {"/sales", RouteDef::Kind::Root, {}, [](const RouteContext &) { return new QWidget; }},
            {"/profile", RouteDef::Kind::Root, {}, [](const RouteContext &) { return new QWidget; }},
            {"/sync-session", RouteDef::Kind::Root, {}, [](const RouteContext &) { return new QWidget; }},
        });
        router->go("/profile");
    }
    // The answerer is global and the tests' lambdas capture local variables by reference, so it
    // must not outlive the test.
    void TearDown() override { Dialogs::setAnswerer({}); }

    // Signs in by restoring a session, without the login form. With someone already signed in, the
    // wait can end at once on the old state; a test that changes users has to wait for the new one
    // itself.
    void signIn(User user) {
        repo->restoreResult = std::move(user);
        auth.add(AuthCheckRequested{});
        ASSERT_TRUE(testsupport::waitUntil([&] { return auth.state().is<Authenticated>(); }));
    }
    QString textOf(QWidget &page, const char *name) {
        auto *label = page.findChild<QLabel *>(name);
        return label ? label->text() : QStringLiteral("<none>");
    }

    std::shared_ptr<FakeAuthRepository> repo = std::make_shared<FakeAuthRepository>();
    AuthBloc auth{repo};
    std::unique_ptr<Router> router;
};
}  // namespace

TEST_F(ScreenProfile, ShowsTheUserWithFallbacks) {
    // userWith fills in a name and an organisation id, so both are emptied here to reach the
    // fallbacks.
    User plain = userWith({});
    plain.name = "";
    plain.roleName = std::nullopt;
    plain.organizationId = std::nullopt;
    plain.organizationName = std::nullopt;
    signIn(plain);
    ProfilePage page(&auth, router.get());
    page.resize(800, 900);
    page.show();
    // The role label doubles as the sign that the page has built its content.
    ASSERT_TRUE(testsupport::waitUntil([&] { return page.findChild<QLabel *>("profile_role") != nullptr; }));
    // The avatar keeps its letter in a property, as it is drawn as a picture; an empty name gives
    // "?".
    EXPECT_EQ(page.findChild<QLabel *>("profile_avatar")->property("letter").toString(), "?");
    EXPECT_EQ(textOf(page, "profile_role"), "Sin rol");
    EXPECT_EQ(textOf(page, "profile_organization"), "N/A");
    // The user has no permissions, so the note about them must not exist at all.
    EXPECT_EQ(page.findChild<QLabel *>("profile_permissions_note"), nullptr);
    EXPECT_EQ(textOf(page, "profile_email"), "ana@example.com");
}

TEST_F(ScreenProfile, FullUserAndSignOutAfterConfirming) {
    User user = userWith({5});
    user.name = "ana lópez";
    user.roleName = "Cajera";
    user.organizationName = "Tiendas del Sol";
    signIn(user);
    ProfilePage page(&auth, router.get());
    page.resize(800, 900);
    page.show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return page.findChild<QLabel *>("profile_role") != nullptr; }));
    // The letter is the first of the name in upper case: "ana lópez" gives "A".
    EXPECT_EQ(page.findChild<QLabel *>("profile_avatar")->property("letter").toString(), "A");
    EXPECT_EQ(textOf(page, "profile_role"), "Cajera");
    EXPECT_EQ(textOf(page, "profile_organization"), "Tiendas del Sol");
    EXPECT_NE(page.findChild<QLabel *>("profile_permissions_note"), nullptr);

    std::vector<Dialogs::Confirm> asked;
    // Stands in for the dialog: records the question and answers no.
    Dialogs::setAnswerer([&](const Dialogs::Confirm &c) {
        asked.push_back(c);
        return std::optional<bool>(false);
    });
    QTest::mouseClick(page.findChild<BrenmoButton *>("logout_button"), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return asked.size() == 1u; }));
    EXPECT_EQ(asked[0].title, "Cerrar sesión");
    EXPECT_EQ(asked[0].message, "¿Estás seguro de que deseas cerrar sesión?");
    EXPECT_EQ(asked[0].cancelLabel, "Cancelar");
    // Lets pending work run, so a sign-out started in spite of the refusal would have a chance to
    // show up.
    QCoreApplication::processEvents();
    EXPECT_TRUE(auth.state().is<Authenticated>());

    // The same button again, now answered yes; the single logout call proves that the refused
    // question made none.
    Dialogs::setAnswerer([](const Dialogs::Confirm &) { return std::optional<bool>(true); });
    QTest::mouseClick(page.findChild<BrenmoButton *>("logout_button"), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return auth.state().is<Unauthenticated>(); }));
    EXPECT_EQ(repo->logoutCalls, 1);
}

// The sign-out question says what of this till's work is not on the back office yet (failed and
// blocked included) and that it stays here for the next person who signs in.
TEST_F(ScreenProfile, SignOutSaysWhatStaysOnTheTill) {
    signIn(userWith({5}));
    ProfilePage page(&auth, router.get());
    page.resize(800, 900);
    page.show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return page.findChild<BrenmoButton *>("logout_button") != nullptr; }));
    const QString question = QStringLiteral("¿Estás seguro de que deseas cerrar sesión?");
    // Starts with the full stop because the counts in brackets come before it in the sentence.
    const QString many = QStringLiteral(". Quedan guardados en este equipo para la próxima persona que inicie sesión "
                                        "en él.\n\n") +
                         question;
    struct Case {
        UnsentQueueCounts unsent;
        QString message;
    };
    // The first number is the total, the second the failed and the third the blocked changes,
    // which are part of the total: {6, 1, 2} reads as 6 changes, 1 failed and 2 blocked, not 9.
    // Parts that are zero are not mentioned, and without any change just the question remains. A
    // total of 1 takes the singular wording.
    const std::vector<Case> cases = {
        {{0, 0, 0}, question},
        {{1, 0, 0},
         QStringLiteral("1 cambio de este equipo aún no está en el servidor. Queda guardado en este equipo para la "
                        "próxima persona que inicie sesión en él.\n\n") +
             question},
        {{1, 0, 1}, QStringLiteral("1 cambio de este equipo aún no está en el servidor (1 bloqueado). Queda guardado "
                                   "en este equipo para la próxima persona que inicie sesión en él.\n\n") +
                        question},
        {{6, 1, 2}, QStringLiteral("6 cambios de este equipo aún no están en el servidor (1 con error y 2 bloqueados)") +
                        many},
        {{3, 3, 0}, QStringLiteral("3 cambios de este equipo aún no están en el servidor (3 con error)") + many},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        repo->unsent = c.unsent;
        // A new list per round, with a new answerer bound to it; the previous answerer refers to a
        // list that no longer exists.
        std::vector<Dialogs::Confirm> asked;
        Dialogs::setAnswerer([&](const Dialogs::Confirm &confirm) {
            asked.push_back(confirm);
            return std::optional<bool>(false);
        });
        QTest::mouseClick(page.findChild<BrenmoButton *>("logout_button"), Qt::LeftButton);
        ASSERT_TRUE(testsupport::waitUntil([&] { return asked.size() == 1u; }));
        EXPECT_EQ(asked[0].message, c.message);
        EXPECT_EQ(asked[0].confirmLabel, "Cerrar sesión");
    }
    // All the questions were answered no, so the user is still signed in and the repository was
    // never asked to sign out.
    EXPECT_TRUE(auth.state().is<Authenticated>());
    EXPECT_EQ(repo->logoutCalls, 0);

    // The server out of reach: the question says first that signing in again needs it.
    repo->unsent = {0, 0, 0};
    repo->reachable = false;
    std::vector<Dialogs::Confirm> asked;
    Dialogs::setAnswerer([&](const Dialogs::Confirm &confirm) {
        asked.push_back(confirm);
        return std::optional<bool>(false);
    });
    QTest::mouseClick(page.findChild<BrenmoButton *>("logout_button"), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return asked.size() == 1u; }));
    EXPECT_EQ(asked[0].message,
              QStringLiteral("No se puede conectar con el servidor, y para volver a iniciar sesión hace falta el "
                             "servidor: si cierras sesión ahora, nadie podrá entrar en este equipo hasta que "
                             "vuelva.\n\n") +
                  question);
}

TEST_F(ScreenProfile, BackGoesToSalesWhenNothingIsBelow) {
    signIn(userWith({1}));
    ProfilePage page(&auth, router.get());
    page.show();
    // The router was started directly on the profile, so going back has no earlier page and falls
    // to the sales page.
    QTest::mouseClick(page.findChild<QToolButton *>("back_button"), Qt::LeftButton);
    EXPECT_EQ(router->currentLocation(), "/sales");
}

// QLabel detects rich text by itself unless told otherwise, so a name holding tags could be
// rendered as markup. Each of the four texts carries tags to catch a label left on that default.
TEST_F(ScreenProfile, MarkupInTheServersTextsIsShownAsTyped) {
    User user = userWith({5});
    user.name = "<b>Ana</b> <img src=x>";
    user.email = "<i>ana</i>@example.com";
    user.roleName = "<u>Cajera</u>";
    user.organizationName = "<a href='https://x'>Tiendas</a>";
    signIn(user);
    ProfilePage page(&auth, router.get());
    page.resize(800, 900);
    page.show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return page.findChild<QLabel *>("profile_role") != nullptr; }));
    for (const char *name : {"profile_name", "profile_email", "profile_role", "profile_organization"}) {
        SCOPED_TRACE(name);
        auto *label = page.findChild<QLabel *>(name);
        ASSERT_NE(label, nullptr);
        // The tags must still be in the text: removing them is not the same as showing them as
        // typed.
        EXPECT_TRUE(label->text().contains('<'));
        EXPECT_TRUE(testsupport::showsAsTyped(label));
    }
}

// The printer entry names what this till prints to, as its printer settings hold it, and says so
// again when the page comes back after those settings changed.
TEST_F(ScreenProfile, PrinterEntryNamesWhatThisTillPrintsTo) {
    // Created before the page and any use of the printer settings, and destroyed after the page.
    testsupport::TempEnv env;
    signIn(userWith({5}));
    ProfilePage page(&auth, router.get());
    page.resize(800, 900);
    page.show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return page.findChild<QPushButton *>("printer_settings_entry") != nullptr; }));
    auto *entry = page.findChild<QPushButton *>("printer_settings_entry");
    EXPECT_EQ(entry->findChild<QLabel *>("profile_entry_title")->text(), "Impresora POS");
    // Looks the label up anew on each call, so it reads the current text even if the page replaced
    // the label.
    auto subtitle = [&] { return entry->findChild<QLabel *>("profile_entry_subtitle")->text(); };
    EXPECT_EQ(subtitle(), "Sin impresora configurada en este equipo");

    // Holds functions rather than tasks, because a QCoro task starts running as soon as it is
    // called: tasks in the table would start all the saves at once. The network case expects the
    // host trimmed and joined to its port with a colon; the last case clears the settings and must
    // bring back the first text.
    const struct {
        std::function<QCoro::Task<>()> save;
        QString expected;
    } cases[] = {
        {[] { return PcEscposPrefs::saveTcp(QStringLiteral(" 192.168.0.50 "), 9100); },
         QStringLiteral("Imprime por red (IP) en 192.168.0.50:9100")},
        {[] { return PcEscposPrefs::saveSerial(QStringLiteral("COM3")); }, QStringLiteral("Imprime por puerto serie en COM3")},
        {[] { return PcEscposPrefs::saveSerial(QStringLiteral("/dev/ttyUSB0")); },
         QStringLiteral("Imprime por puerto serie en /dev/ttyUSB0")},
        {[] { return PcEscposPrefs::clear(); },
         QStringLiteral("Sin impresora configurada en este equipo")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        // Saved on the settings screen, which covers the profile; back on the profile it says so.
        page.hide();
        // The save has finished before the page is shown again, so the text read on showing is the
        // new one.
        testsupport::runTask(c.save());
        page.show();
        EXPECT_TRUE(testsupport::waitUntil([&] { return subtitle() == c.expected; })) << subtitle().toStdString();
        EXPECT_FALSE(subtitle().contains(QStringLiteral("Bluetooth")));
    }
    // What works here and what does not is said before the user opens the settings.
    auto *note = page.findChild<QLabel *>("printer_platform_note");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    // Screen readers get the same note through the entry's description.
    EXPECT_EQ(entry->accessibleDescription(), note->text());

    // At a narrow width every line of every entry shows whole: wrapped, not cut off.
    testsupport::runTask(PcEscposPrefs::saveTcp(QStringLiteral("impresora-mostrador.tienda.local"), 9100));
    page.hide();
    page.show();
    page.resize(360, 900);
    // Lets the layout react to the new size before heights are measured.
    QCoreApplication::processEvents();
    for (const char *name : {"printer_settings_entry", "sync_now_entry"}) {
        auto *button = page.findChild<QPushButton *>(name);
        for (QLabel *line : button->findChildren<QLabel *>()) {
            // heightForWidth gives the height the wrapped text needs at the label's present width;
            // a smaller label would cut off its last line.
            EXPECT_GE(line->height(), line->heightForWidth(line->width())) << name << " " << line->text().toStdString();
            EXPECT_LE(line->geometry().right(), button->contentsRect().right()) << name << " " << line->text().toStdString();
        }
    }
}

// The role and organisation card reads whole at 1440 and 800 wide, in the app's own theme and
// fonts, for every role a shop has: every line as tall as its wrapped text and as wide as its
// longest word, none over another, all inside the card, the note whole, the avatar not clipped.
TEST_F(ScreenProfile, TheRoleCardShowsItsTextWholeAtBothWidthsForEveryRole) {
    // Fonts and margins of the theme change the sizes measured here. The style applies to the
    // whole application, so it is taken off at the end.
    AppTheme::install(*qApp);
    struct Role {
        const char *name;
        QList<int> permissions;
    };
    // The empty name stands for a user without a role and has no permissions, so it also covers
    // the card without the note. The last name is long enough to test wrapping.
    const Role roles[] = {{"Administrador", {1, 5, 6, 10, 12, 1062, 1063, 1071}},
                          {"Gerente", {5, 6, 10, 1062}},
                          {"Cajero", {1073, 1075}},
                          {"Consulta", {10}},
                          {"", {}},
                          {"Administrador general de la organización y de todas sus tiendas", {5, 6}}};
    for (const Role &r : roles) {
        User user = userWith(r.permissions);
        user.name = QStringLiteral("Administración Demostración");
        user.roleName = *r.name ? std::optional<QString>(QString::fromUtf8(r.name)) : std::nullopt;
        user.organizationName = QStringLiteral("Comercializadora del Centro y la Playa");
        signIn(user);
        // signIn may return while the previous role's user is still signed in, so this waits until
        // role and permissions are those of the current round; otherwise the page could be
        // measured with the old texts.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            const Authenticated *now = auth.state().as<Authenticated>();
            return now && now->user.roleName == user.roleName && now->user.permissionIds == user.permissionIds;
        }));
        ProfilePage page(&auth, router.get());
        // The same page is resized from wide to narrow, so the layout must also adapt to a later
        // change of width.
        for (const int width : {1440, 800}) {
            SCOPED_TRACE(std::string(r.name) + " at " + std::to_string(width));
            page.resize(width, 900);
            page.show();
            ASSERT_TRUE(testsupport::waitUntil([&] { return page.findChild<QLabel *>("profile_role") != nullptr; }));
            QCoreApplication::processEvents();
            // The card is reached as the parent of the role label; moving that label into another
            // container would change what is measured.
            QWidget *card = page.findChild<QLabel *>("profile_role")->parentWidget();
            const QList<QLabel *> lines = card->findChildren<QLabel *>();
            // The note adds one label: at least four without permissions, at least five with them.
            // This also keeps the loop below from passing on an empty list.
            ASSERT_GE(lines.size(), r.permissions.isEmpty() ? 4 : 5);
            EXPECT_EQ(page.findChild<QLabel *>("profile_permissions_note") != nullptr, !r.permissions.isEmpty());
            for (QLabel *line : lines) {
                const std::string text = line->text().toStdString();
                EXPECT_GE(line->height(), line->heightForWidth(line->width())) << text;
                // The minimum size hint of a wrapping label covers its longest word, which cannot
                // be broken and would otherwise be cut at the side.
                EXPECT_GE(line->width(), line->minimumSizeHint().width()) << text;
                EXPECT_TRUE(card->contentsRect().contains(line->geometry())) << text;
                for (QLabel *other : lines) {
                    // A rectangle intersects itself, so the line is not compared with itself.
                    if (other != line) {
                        EXPECT_FALSE(line->geometry().intersects(other->geometry()))
                            << text << " / " << other->text().toStdString();
                    }
                }
            }
            // The card itself is as tall as what it holds, inside the page's column.
            EXPECT_GE(card->height(), card->heightForWidth(card->width()));
            auto *avatar = page.findChild<QLabel *>("profile_avatar");
            ASSERT_TRUE(avatar);
            // Dividing by the pixel ratio turns the pixmap's size into widget units: a picture 200
            // pixels high at ratio 2 needs a label at least 100 high.
            EXPECT_GE(avatar->height(), qRound(avatar->pixmap().height() / avatar->pixmap().devicePixelRatio()));
            EXPECT_GE(avatar->width(), qRound(avatar->pixmap().width() / avatar->pixmap().devicePixelRatio()));
        }
    }
    // Removes the application-wide style sheet, so tests that run later in this process do not
    // measure with it.
    qApp->setStyleSheet(QString());
}
