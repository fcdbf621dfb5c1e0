// The guided synchronisation run's page driven by a run whose states the test emits, inside a
// router of plain pages: what a person sees at each state, where success and cancel lead, retry,
// the new sign-in, and that the page cannot be left with the back action.
#include "features/sync/presentation/sync_session_screen.h"

#include "app/router/app_router.h"
#include "app/router/location.h"
#include "app/router/router.h"
#include "core/di/service_locator.h"
#include "features/auth/fake_auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/sync/sync_test_doubles.h"
#include "services/dialogs.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/line_clamp_label.h"
#include "support/wait_until.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using synctest::ScriptedSyncSession;
using synctest::stepsDoneUpTo;
using testsupport::waitUntil;

namespace {

// Kept short because the tests wait for the real timer: the page gets it as its leave delay, and
// afterTheLeaveDelay() derives its own wait from it.
constexpr int kLeaveMs = 60;

class ScreenSyncSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears whatever an earlier test registered, so the session registered next is the one
        // the page finds.
        sl.reset();
        // The factory hands out the fixture's own pointer, so states emitted by the test reach the
        // page, and the run counter can still be read after the page has gone.
        sl.registerSingleton<SyncSessionService>([this] { return session; });
    }
    void TearDown() override {
        // The router goes first, while the session service is still registered and the window and
        // auth bloc its routes refer to are alive.
        router.reset();
        sl.reset();
    }

    // Builds a fresh router and shows the window before navigating, so the page opens inside a
    // visible window. Without that order the visibility checks would say nothing, as a Qt widget
    // counts as visible only when its ancestors are shown too.
    void start(const QString &location) {
        using Kind = RouteDef::Kind;
        std::vector<RouteDef> routes;
        // The lambdas keep only the pointer, which stays valid after the loop because the paths
        // are string literals. Each page carries its path as object name.
        for (const char *path : {"/sales", "/sales/shift", "/login"}) {
            routes.push_back({QString::fromLatin1(path), Kind::Root, {}, [path](const RouteContext &) {
                                  auto *page = new QWidget;
                                  page->setObjectName(QString::fromLatin1(path));
                                  return page;
                              }});
        }
        routes.push_back({QStringLiteral("/sync-session"), Kind::Root, {}, [this](const RouteContext &ctx) {
                              // Grants the one permission that makes /sales/shift the destination
                              // when the query names none; the tests opening plain "/sync-session"
                              // rely on it.
                              auto can = [](const QString &code) { return code == QLatin1String("shift.view"); };
                              const SyncSessionTargets targets = syncSessionTargets(ctx.parsed, can);
                              // The first location is where success leads, the second where
                              // cancelling or continuing without a sync leads. They can differ:
                              // with "manual=1" and no back, success goes to /sales/shift and
                              // cancel to /sales.
                              auto *screen = new SyncSessionScreen(targets.target, targets.cancel, ctx.router, kLeaveMs);
                              screen->setAuthBloc(&auth);
                              screen->setManual(targets.manual);
                              return screen;
                          }});
        router = std::make_unique<Router>(std::move(routes));
        router->view()->setParent(&window);
        window.resize(900, 1100);
        // The page fills the window, as in the app: its footer is laid out under the steps.
        router->view()->setGeometry(window.rect());
        window.show();
        router->go(location);
    }
    // Null while one of the plain pages is current, which is what the guards in find() turn into a
    // null result.
    SyncSessionScreen *screen() const { return qobject_cast<SyncSessionScreen *>(router->currentPage()); }
    template <typename T = QWidget>
    T *find(const char *name) const {
        // Returns the first match only. Names that every step row repeats, such as
        // "sync_step_label", have to be looked up through row() instead.
        return screen() ? screen()->findChild<T *>(QString::fromLatin1(name)) : nullptr;
    }
    QString text(const char *name) const {
        auto *label = find<QLabel>(name);
        return label ? label->text() : QStringLiteral("<none>");
    }
    // Has no guard of its own: calling it after the page has left dereferences null, so row checks
    // belong before the wait for the next location.
    QWidget *row(SyncStep step) const {
        return screen()->findChild<QWidget *>(QStringLiteral("sync_step_") + syncStepName(step));
    }
    // Reads the whole text, not the possibly shortened one on display, and gives an empty string
    // for a hidden message, so comparing with "" checks that a step shows none.
    QString rowMessage(SyncStep step) const {
        auto *message = row(step)->findChild<LineClampLabel *>(QStringLiteral("sync_step_message"));
        return message->isVisible() ? message->fullText() : QString();
    }
    bool visible(const char *name) const {
        QWidget *w = find(name);
        return w && w->isVisible();
    }
    QString at() const { return router->currentLocation(); }
    // Runs once the calls the page queued before it have run: its zero-delay reactions.
    void afterQueuedCalls() {
        bool ran = false;
        // Qt delivers queued calls of equal priority in the order they were posted, so this one
        // comes after those the page has already posted. A failed wait ends only this helper; the
        // calling test goes on with the failure recorded.
        QMetaObject::invokeMethod(&window, [&ran] { ran = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(waitUntil([&] { return ran; }));
    }
    // Runs once a timer started now with the page's leave delay would have fired: a precise
    // one of twice that delay fires after the page's own (coarse, within a twentieth of it).
    void afterTheLeaveDelay() {
        bool fired = false;
        // With a delay of 60 ms the page's timer is due by about 63 ms and this one at 120 ms, so
        // a location unchanged afterwards means the page did not navigate.
        QTimer::singleShot(2 * kLeaveMs, Qt::PreciseTimer, &window, [&fired] { fired = true; });
        ASSERT_TRUE(waitUntil([&] { return fired; }));
    }

    // Its run counter survives session->reset(), so tests that reset between runs expect 2 or 3
    // later on, not 1 again.
    std::shared_ptr<ScriptedSyncSession> session = std::make_shared<ScriptedSyncSession>();
    std::shared_ptr<FakeAuthRepository> repo = std::make_shared<FakeAuthRepository>();
    // Built from repo, so it has to stay declared below it: members are initialised in declaration
    // order.
    AuthBloc auth{repo};
    QWidget window;
    // Declared last so that it is destroyed first, before the window and the auth bloc its route
    // lambdas reach through the fixture.
    std::unique_ptr<Router> router;
};

}  // namespace

// Needs no fixture, since the hero texts are static functions of the state alone.
TEST(SyncSessionScreenTexts, HeroOfEachState) {
    using std::chrono::milliseconds;
    struct Case {
        SyncSessionState state;
        const char *title;
        const char *subtitle;
    };
    QList<SyncStepStatus> partial = stepsDoneUpTo(12);
    // stepsDoneUpTo(12) marks indexes 0 to 11 done and never reaches a "next" step; index 9 is
    // then turned into a failure, which makes a success a partial one.
    partial[9] = partial[9].copyWith(StepResult::failed, QStringLiteral("ApiException(500): Error del servidor"));
    // Times are cut to whole seconds, never rounded or turned into minutes: 1400 ms reads as 1,
    // 999 ms as less than one, 61000 ms as 61. A zero upload or blocked count drops its sentence,
    // and 1 takes the singular. A running index of 12 lies past the last step, 11, and falls back
    // to "Conectando…".
    const Case cases[] = {
        {SyncSessionIdle{}, "Preparando sincronización", "Conectando con el servidor…"},
        {SyncSessionRunning{stepsDoneUpTo(5), 5}, "Sincronizando…", "Descargando ventas"},
        {SyncSessionRunning{stepsDoneUpTo(0), 12}, "Sincronizando…", "Conectando…"},
        {SyncSessionSuccess{stepsDoneUpTo(12), milliseconds(1400), 1}, "¡Listo!", "Tomó 1 segundo. Subiste 1 cambio."},
        {SyncSessionSuccess{stepsDoneUpTo(12), milliseconds(1400), 0}, "¡Listo!", "Tomó 1 segundo."},
        {SyncSessionSuccess{stepsDoneUpTo(12), milliseconds(999), 3}, "¡Listo!", "Tomó menos de un segundo. Subiste 3 cambios."},
        {SyncSessionSuccess{stepsDoneUpTo(12), milliseconds(2000), 0, 2}, "¡Listo!",
         "Tomó 2 segundos. Hay 2 cambios bloqueados por revisar."},
        {SyncSessionSuccess{partial, milliseconds(61000), 1, 1}, "Sincronización parcial",
         "Tomó 61 segundos. Subiste 1 cambio. Hay 1 cambio bloqueado por revisar."},
        {SyncSessionFailed{stepsDoneUpTo(1, StepResult::failed), "No hay conexión a internet. Conéctate e intenta de nuevo.",
                           false},
         "Sincronización falló", "No hay conexión a internet. Conéctate e intenta de nuevo."},
        {SyncSessionFailed{stepsDoneUpTo(0, StepResult::failed), "Tu sesión expiró. Inicia sesión otra vez.", true},
         "Sincronización falló", "Vamos a iniciar sesión otra vez."},
        // The stored text names the failure's kind; a person reads the sentence alone.
        {SyncSessionFailed{stepsDoneUpTo(1, StepResult::failed),
                           "Exception: Quedaron 2 cambios sin subir. Verifica tu conexión.", false},
         "Sincronización falló", "Quedaron 2 cambios sin subir. Verifica tu conexión."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SyncSessionScreen::heroTitle(c.state), QString::fromUtf8(c.title));
        // The literals hold accents and the ellipsis character, hence the UTF-8 decoding. For an
        // expired sign-in the subtitle replaces the stored message instead of repeating it.
        EXPECT_EQ(SyncSessionScreen::heroSubtitle(c.state), QString::fromUtf8(c.subtitle));
    }
    // Both states are successes; the single failed step is what changes the colour from green to
    // orange.
    EXPECT_EQ(SyncSessionScreen::heroColor(SyncSessionSuccess{partial, {}, 0}), QColor(0xF5, 0x7C, 0x00));
    EXPECT_EQ(SyncSessionScreen::heroColor(SyncSessionSuccess{stepsDoneUpTo(12), {}, 0}), QColor(0x38, 0x8E, 0x3C));
}

TEST_F(ScreenSyncSessionTest, FollowsTheStepsAndLeavesForTheBackLocationAfterSuccess) {
    // The back location is percent-encoded in the query: %2Fsales%2Fshift stands for /sales/shift.
    start("/sync-session?manual=1&back=%2Fsales%2Fshift");
    ASSERT_NE(screen(), nullptr);
    // The run does not start within the navigation itself, so the test waits for it. The scripted
    // run then reports step 0 as running, which gives the subtitle checked below.
    ASSERT_TRUE(waitUntil([&] { return session->runs == 1; }));
    EXPECT_EQ(text("sync_session_title"), "Sincronizando…");
    EXPECT_EQ(text("sync_session_subtitle"), "Validando sesión");
    EXPECT_TRUE(visible("sync_session_cancel"));
    EXPECT_EQ(find<QPushButton>("sync_session_cancel")->text(), "Cancelar y continuar sin sincronizar");
    EXPECT_FALSE(visible("sync_session_failed_footer"));
    // Every step is listed by its label.
    QStringList labels;
    // Walks the steps in their declared order, so the first and last labels check the order as
    // well as the wording.
    for (SyncStep step : kSyncSteps)
        labels << row(step)->findChild<QLabel *>(QStringLiteral("sync_step_label"))->text();
    EXPECT_EQ(labels.first(), "Validando sesión");
    EXPECT_EQ(labels.last(), "Finalizando");
    EXPECT_EQ(labels.size(), 12);

    // Indexes 0 to 4 are done and index 5, the sales, is running. The page takes the state over
    // before emitNext() returns, so the texts are checked without waiting.
    session->emitNext(SyncSessionRunning{stepsDoneUpTo(5), 5});
    EXPECT_EQ(text("sync_session_subtitle"), "Descargando ventas");
    auto *running = row(SyncStep::pullingSales)->findChild<QLabel *>(QStringLiteral("sync_step_label"));
    EXPECT_EQ(running->font().weight(), QFont::DemiBold);
    // Only the step in progress is emphasised; a pending one keeps the normal weight.
    EXPECT_EQ(row(SyncStep::pullingReturns)->findChild<QLabel *>(QStringLiteral("sync_step_label"))->font().weight(),
              QFont::Normal);

    session->emitNext(SyncSessionSuccess{stepsDoneUpTo(12), std::chrono::milliseconds(1400), 1});
    EXPECT_EQ(text("sync_session_title"), "¡Listo!");
    EXPECT_EQ(text("sync_session_subtitle"), "Tomó 1 segundo. Subiste 1 cambio.");
    EXPECT_FALSE(visible("sync_session_cancel"));
    EXPECT_EQ(at(), "/sync-session?manual=1&back=%2Fsales%2Fshift");  // not before the delay
    ASSERT_TRUE(waitUntil([&] { return at() == "/sales/shift"; })) << at().toStdString();
    // Leaving after success must not have asked for another run.
    EXPECT_EQ(session->runs, 1);
}

TEST_F(ScreenSyncSessionTest, CancelResetsTheRunAndLeadsWhereTheQuerySays) {
    struct Case {
        const char *location;
        const char *cancel;
    };
    const Case cases[] = {
        {"/sync-session?manual=1&back=%2Fsales%2Fshift", "/sales/shift"},
        {"/sync-session?manual=1", "/sales"},
        // Started by the app: the post-sync destination, never the sign-in it would bounce back from.
        {"/sync-session", "/sales/shift"},
    };
    start("/sales");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location);
        // Starts each case from idle even if the cancel of the case before failed to reset the
        // run, as a failed EXPECT lets the loop go on. While a run is going on, the scripted
        // session ignores a new request.
        session->reset();
        router->go(QString::fromLatin1(c.location));
        // Waits on the state and not on the run counter, which keeps growing from case to case.
        ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<SyncSessionRunning>(session->currentState()); }));
        // Clicked once the footer has been laid out with it, as a person sees it.
        ASSERT_TRUE(waitUntil([&] { return find<QPushButton>("sync_session_cancel")->height() > 0; }));
        QTest::mouseClick(find<QPushButton>("sync_session_cancel"), Qt::LeftButton);
        EXPECT_EQ(at(), c.cancel);
        EXPECT_TRUE(std::holds_alternative<SyncSessionIdle>(session->currentState()));
    }
}

TEST_F(ScreenSyncSessionTest, AFailedRunOffersToContinueOrRetry) {
    start("/sync-session?manual=1");
    window.activateWindow();
    // Qt gives keyboard focus only to widgets of the active window, so the hasFocus() check
    // further down would fail without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(waitUntil([&] { return session->runs == 1; }));
    // Puts the focus on the button that the failure is about to hide, which sets up the handover
    // checked below.
    find<QWidget>("sync_session_cancel")->setFocus(Qt::TabFocusReason);
    // Index 0 is done and index 1, the queue push, fails with its own message. The catalogue after
    // it is still pending, so its row shows none.
    session->emitNext(SyncSessionFailed{stepsDoneUpTo(1, StepResult::failed, QStringLiteral("Sin conexión")),
                                        QStringLiteral("No hay conexión a internet. Conéctate e intenta de nuevo."),
                                        false});
    EXPECT_EQ(text("sync_session_title"), "Sincronización falló");
    EXPECT_EQ(text("sync_session_subtitle"), "No hay conexión a internet. Conéctate e intenta de nuevo.");
    EXPECT_EQ(rowMessage(SyncStep::pushingQueue), "Sin conexión");
    EXPECT_EQ(rowMessage(SyncStep::pullingCatalog), "");
    EXPECT_FALSE(visible("sync_session_cancel"));
    ASSERT_TRUE(visible("sync_session_failed_footer"));
    EXPECT_EQ(find<BrenmoButton>("sync_session_continue")->text(), "Continuar sin sincronizar");
    EXPECT_EQ(find<BrenmoButton>("sync_session_retry")->text(), "Reintentar");
    // The hidden cancel button's focus goes to the first way out, not nowhere.
    EXPECT_TRUE(find<BrenmoButton>("sync_session_continue")->hasFocus());

    // Retry with the keyboard: a new run from the first step.
    find<BrenmoButton>("sync_session_retry")->setFocus();
    QTest::keyClick(find<BrenmoButton>("sync_session_retry"), Qt::Key_Return);
    // The failed state no longer counts as running, so the scripted session accepts the request.
    // It begins with fresh pending steps, which is why the old row message is gone.
    ASSERT_TRUE(waitUntil([&] { return session->runs == 2; }));
    EXPECT_EQ(text("sync_session_title"), "Sincronizando…");
    EXPECT_EQ(rowMessage(SyncStep::pushingQueue), "");

    session->emitNext(SyncSessionFailed{stepsDoneUpTo(2, StepResult::failed), QStringLiteral("x"), false});
    QTest::mouseClick(find<BrenmoButton>("sync_session_continue"), Qt::LeftButton);
    EXPECT_EQ(at(), "/sales");
}

// A run the person asked for (the drawer's "toca para reintentar" and "Sincronizar datos", the
// badge) retries the given-up entries; the run after sign-in does not; "Reintentar" always does.
TEST_F(ScreenSyncSessionTest, AManualRunAndItsRetryAskTheRunToRetryTheGivenUpEntries) {
    // Allows everything, so that the query alone decides the manual flag.
    const auto can = [](const QString &) { return true; };
    EXPECT_TRUE(syncSessionTargets(location::parse(QStringLiteral("/sync-session?manual=1")), can).manual);
    EXPECT_FALSE(syncSessionTargets(location::parse(QStringLiteral("/sync-session")), can).manual);

    start("/sync-session");
    ASSERT_TRUE(waitUntil([&] { return session->runs == 1; }));
    // lastManual is optional, so this also tells a run asked for with false from no run at all.
    EXPECT_EQ(session->lastManual, false);
    session->emitNext(SyncSessionFailed{stepsDoneUpTo(1, StepResult::failed), QStringLiteral("x"), false});
    QTest::mouseClick(find<BrenmoButton>("sync_session_retry"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return session->runs == 2; }));
    // The page was opened without "manual=1", so the true comes from the retry button and not from
    // the query.
    EXPECT_EQ(session->lastManual, true);

    session->reset();
    // Passing through another page makes the next opening a new visit with its own query, so the
    // flag checked at the end is not left over from the retry.
    router->go(QStringLiteral("/sales"));
    router->go(QStringLiteral("/sync-session?manual=1"));
    ASSERT_TRUE(waitUntil([&] { return session->runs == 3; }));
    EXPECT_EQ(session->lastManual, true);
}

TEST_F(ScreenSyncSessionTest, APartialRunShowsItsFailedStepsAndStillLeaves) {
    start("/sync-session");
    ASSERT_TRUE(waitUntil([&] { return session->runs == 1; }));
    QList<SyncStepStatus> steps = stepsDoneUpTo(12);
    steps[9] = steps[9].copyWith(StepResult::failed, QStringLiteral("ApiException(500): Error del servidor"));
    // A failed step does not make the run a failed one: the state is still a success, so the page
    // takes the title of a partial run and leaves after the delay. 3200 ms is cut to 3 seconds.
    session->emitNext(SyncSessionSuccess{steps, std::chrono::milliseconds(3200), 0});
    EXPECT_EQ(text("sync_session_title"), "Sincronización parcial");
    EXPECT_EQ(text("sync_session_subtitle"), "Tomó 3 segundos.");
    // The server failure reads as its sentence, without the log form's kind and status.
    EXPECT_EQ(rowMessage(SyncStep::pullingOutflows), "Error del servidor");
    auto *message = row(SyncStep::pullingOutflows)->findChild<LineClampLabel *>(QStringLiteral("sync_step_message"));
    // Looks for the error colour in the style sheet's text, so writing the same colour in another
    // notation would fail here.
    EXPECT_TRUE(message->styleSheet().contains("#e5484d")) << message->styleSheet().toStdString();
    ASSERT_TRUE(waitUntil([&] { return at() == "/sales/shift"; })) << at().toStdString();
}

TEST_F(ScreenSyncSessionTest, AnExpiredSignInAsksForANewSignInOnce) {
    repo->restoreResult = userWith({1});
    auth.add(AuthCheckRequested{});
    // The sign-in has to be established first; otherwise the later wait for Unauthenticated would
    // not show that the page caused the change.
    ASSERT_TRUE(waitUntil([&] { return auth.state().is<Authenticated>(); }));
    start("/sync-session");
    ASSERT_TRUE(waitUntil([&] { return session->runs == 1; }));
    const SyncSessionFailed expired{stepsDoneUpTo(0, StepResult::failed), QStringLiteral("Tu sesión expiró. Inicia sesión otra vez."),
                                    true};
    session->emitNext(expired);
    EXPECT_EQ(text("sync_session_subtitle"), "Vamos a iniciar sesión otra vez.");
    EXPECT_FALSE(visible("sync_session_failed_footer"));
    EXPECT_FALSE(visible("sync_session_cancel"));
    ASSERT_TRUE(waitUntil([&] { return auth.state().is<Unauthenticated>(); }));
    EXPECT_EQ(auth.state().as<Unauthenticated>()->message.value_or(QString()),
              "Tu sesión venció. Inicia sesión nuevamente.");
    // Emits the same state to the same page again, which must not ask for a second sign-in.
    session->emitNext(expired);
    afterQueuedCalls();  // a second request would have been queued by now
    // One cleared sign-in for two expired states. Checked before the queued calls had run, the
    // count could be right merely because a second request was still waiting.
    EXPECT_EQ(repo->clearCalls, 1);
}

TEST_F(ScreenSyncSessionTest, BackDoesNothingAndReopeningDuringARunStartsNoSecondOne) {
    start("/sales");
    router->go("/sync-session?manual=1");
    ASSERT_TRUE(waitUntil([&] { return session->runs == 1; }));
    router->back();
    EXPECT_EQ(at(), "/sync-session?manual=1");

    // Moves the run on to index 3 before the page is left, so that the reopened page can be told
    // from one showing a run at its first step.
    session->emitNext(SyncSessionRunning{stepsDoneUpTo(3), 3});
    router->go("/sales");
    router->go("/sync-session?manual=1");
    ASSERT_NE(screen(), nullptr);
    // The page starts its run when it shows: once shown, a second run would have started.
    ASSERT_TRUE(waitUntil([&] { return screen() && screen()->isVisible(); }));
    EXPECT_EQ(session->runs, 1);
    // The reopened page shows the run going on, and leaves when it succeeds.
    EXPECT_EQ(text("sync_session_subtitle"), "Descargando inventario");
    session->emitNext(SyncSessionSuccess{stepsDoneUpTo(12), std::chrono::milliseconds(100), 0});
    // With no back in the query, success leads to the default destination, not to /sales where
    // cancel would go.
    ASSERT_TRUE(waitUntil([&] { return at() == "/sales/shift"; })) << at().toStdString();
}

TEST_F(ScreenSyncSessionTest, APageLeftBeforeTheDelayNavigatesNowhere) {
    start("/sync-session?manual=1&back=%2Fsales%2Fshift");
    ASSERT_TRUE(waitUntil([&] { return session->runs == 1; }));
    session->emitNext(SyncSessionSuccess{stepsDoneUpTo(12), std::chrono::milliseconds(100), 0});
    // Leaves right after the success, with no event loop turn in between, so the page's leave
    // delay is still pending when the page goes.
    router->go("/login");
    afterTheLeaveDelay();
    EXPECT_EQ(at(), "/login");
}

// At 800 × 700 a long failure of a step (the catalogue's lists, say) wraps whole, never cut with
// an ellipsis.
TEST_F(ScreenSyncSessionTest, AStepsLongMessageWrapsWholeAt800) {
    start("/sync-session");
    ASSERT_TRUE(waitUntil([&] { return session->runs == 1; }));
    window.resize(800, 700);
    QList<SyncStepStatus> steps = stepsDoneUpTo(2);
    const QString longText = QStringLiteral(
        "No se pudo descargar el catálogo completo: tiendas, productos, clientes, monedas y conversiones de "
        "productos (No se pudo conectar con el servidor). Revisa que el servidor esté en marcha y vuelve a "
        "intentarlo; lo que ya estaba en este equipo sigue disponible.");
    // Index 2 is the catalogue step. stepsDoneUpTo(2) left it running; it now fails with the long
    // text, which also serves as the run's message.
    steps[2] = steps[2].copyWith(StepResult::failed, longText);
    session->emitNext(SyncSessionFailed{steps, longText, false});
    // Lets the pending layout and show events run, since the label's wrapping and height are
    // measured next.
    QApplication::processEvents();
    auto *message = row(SyncStep::pullingCatalog)->findChild<LineClampLabel *>(QStringLiteral("sync_step_message"));
    ASSERT_TRUE(message && message->isVisible());
    EXPECT_FALSE(message->displayedText().contains(QChar(0x2026))) << message->displayedText().toStdString();
    // simplified() turns line breaks and runs of spaces into single spaces, so the comparison
    // ignores where the text wrapped but still catches a missing word.
    EXPECT_EQ(message->displayedText().simplified(), longText.simplified());
    // Each line break adds a line: three breaks make four lines, so the label must be at least
    // four line spacings high. This catches text that is wrapped whole but clipped by its widget.
    EXPECT_GE(message->height(), (message->displayedText().count(QLatin1Char('\n')) + 1) * message->fontMetrics().lineSpacing());
}

// A run that ended with records the server refused for good names each under the steps (what it
// was, its amount and time, the server's reason) and stays until «Continuar»: «Descartar» first says
// what is lost and discards only once confirmed; a refused count may go instead onto its store's open
// reconciliation, asked first with its lines. With nothing refused left to name, the page leaves as
// after any success.
TEST_F(ScreenSyncSessionTest, RecordsRefusedForGoodAreNamedWithTheirWaysOutAndThePageWaits) {
    auto engine = std::make_shared<synctest::FakeSyncEngine>();
    // Registered before the page opens, so that the page can find it. SetUp() provides no engine,
    // so the other tests run without one.
    sl.registerSingleton<SyncEngine>([engine] { return engine; });
    const RefusedSyncEntry withdrawal = synctest::refusedWithdrawal(52);
    const RefusedSyncEntry count = synctest::refusedCount(53, QStringLiteral("9"));
    // The fake removes an entry by its id when it is discarded or carried, so the page gets a
    // shorter list the next time it reads it.
    engine->refused = {withdrawal, count};
    // Counts visible labels only, so a row that is still a child of the page but hidden is not
    // taken for a listed record.
    const auto shownLines = [&] {
        QStringList texts;
        for (QLabel *label : screen()->findChildren<QLabel *>(QStringLiteral("refused_entry_text")))
            if (label->isVisible()) texts << label->text();
        return texts;
    };
    // Picks the first visible match, or null. With both records listed, the discard button is
    // therefore the withdrawal's.
    const auto button = [&](const char *name) -> QPushButton * {
        for (QPushButton *b : screen()->findChildren<QPushButton *>(QString::fromLatin1(name)))
            if (b->isVisible()) return b;
        return nullptr;
    };

    start("/sync-session?manual=1&back=%2Fsales%2Fshift");
    ASSERT_TRUE(waitUntil([&] { return session->runs == 1; }));
    EXPECT_FALSE(visible("sync_session_refused"));
    session->emitNext(SyncSessionSuccess{stepsDoneUpTo(12), std::chrono::milliseconds(1400), 0, 2});
    // The refused records come from a coroutine of the engine, so the test waits for the rows
    // instead of expecting them right after the state.
    ASSERT_TRUE(waitUntil([&] { return shownLines().size() == 2; }));
    EXPECT_EQ(text("sync_session_subtitle"), "Tomó 1 segundo. Hay 2 cambios bloqueados por revisar.");
    const QStringList lines = shownLines();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("El servidor rechazó retiro de caja de 20,00"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("(04/03/2026 10:15): El día ya está cerrado"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("conteo físico (04/03/2026 18:40): Conteo físico sin subir: el brenmo 7 "
                                                 "ya está cerrado en el servidor.")))
        << lines[1].toStdString();
    afterTheLeaveDelay();
    EXPECT_EQ(at(), "/sync-session?manual=1&back=%2Fsales%2Fshift") << "left before the person saw what was refused";
    EXPECT_TRUE(visible("sync_session_done"));

    QList<Dialogs::Confirm> asked;
    bool answer = false;
    // Answers the dialogs in the person's place and keeps each question. It holds answer by
    // reference, so changing the variable later changes the reply without installing a new
    // answerer.
    Dialogs::setAnswerer([&](const Dialogs::Confirm &question) -> std::optional<bool> {
        asked << question;
        return answer;
    });
    ASSERT_NE(button("refused_entry_discard"), nullptr);
    QTest::mouseClick(button("refused_entry_discard"), Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1);
    // The question opens with the record's own text on what is lost, ahead of anything else the
    // dialog says.
    EXPECT_TRUE(asked.first().message.startsWith(withdrawal.loss)) << asked.first().message.toStdString();
    EXPECT_TRUE(engine->discarded.isEmpty()) << "declined: nothing discarded";
    answer = true;
    QTest::mouseClick(button("refused_entry_discard"), Qt::LeftButton);
    EXPECT_EQ(engine->discarded, QList<qint64>{52});
    ASSERT_TRUE(waitUntil([&] { return shownLines().size() == 1; }));

    // Only the count has an open reconciliation to go to; the withdrawal is built without a carry
    // target.
    QPushButton *carry = button("refused_entry_carry");
    ASSERT_NE(carry, nullptr);
    EXPECT_EQ(carry->text(), QStringLiteral("Pasar al brenmo abierto del 05/03/2026"));
    QTest::mouseClick(carry, Qt::LeftButton);
    // Three questions by now: the declined discard, the confirmed one and this carry, which is
    // confirmed because answer is still true.
    ASSERT_EQ(asked.size(), 3);
    EXPECT_TRUE(asked.last().message.contains(count.counted) && asked.last().message.contains("05/03/2026"))
        << asked.last().message.toStdString();
    EXPECT_EQ(engine->carried, (QList<QPair<qint64, QString>>{{53, QStringLiteral("9")}}));
    ASSERT_TRUE(waitUntil([&] { return !visible("sync_session_refused"); }));
    // Two were blocked and both are settled, one discarded and one carried, so the sentence about
    // blocked changes disappears and only the time remains.
    EXPECT_EQ(text("sync_session_subtitle"), "Tomó 1 segundo.") << "still counts what was settled";
    // The answerer refers to this test's local variables, so it must not stay installed after the
    // test ends.
    Dialogs::setAnswerer({});

    QTest::mouseClick(find<BrenmoButton>("sync_session_done"), Qt::LeftButton);
    EXPECT_EQ(at(), "/sales/shift");

    // Blocked work of no record refused for good (nothing to name): the page leaves by itself.
    session->reset();
    router->go(QStringLiteral("/sync-session?manual=1&back=%2Fsales%2Fshift"));
    ASSERT_TRUE(waitUntil([&] { return session->runs == 2; }));
    // One change is blocked, but the engine's refused list is empty by now. It is that list, not
    // the blocked count, that keeps the page open.
    session->emitNext(SyncSessionSuccess{stepsDoneUpTo(12), std::chrono::milliseconds(100), 0, 1});
    ASSERT_TRUE(waitUntil([&] { return at() == "/sales/shift"; })) << at().toStdString();
}
