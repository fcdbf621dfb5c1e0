// The synchronisation page in its states, the offline banner's rows and the last-sync badge's ages,
// grabbed to pictures so the look can be checked by eye (the pictures go to $LIRVANE_SCREENSHOT_DIR
// or the temporary folder); each picture is checked for what it must show: the state's texts,
// every part at its full size, nothing cut at the window's edge.
#include "features/sync/presentation/last_sync_badge.h"
#include "features/sync/presentation/offline_banner.h"
#include "features/sync/presentation/sync_session_screen.h"

#include "app/router/router.h"
#include "app/theme/app_theme.h"
#include "core/di/service_locator.h"
#include "features/sync/sync_test_doubles.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "shared/widgets/line_clamp_label.h"
#include "support/wait_until.h"
#include "support/screenshot_dir.h"

#include <QAbstractButton>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using synctest::stepsDoneUpTo;

namespace {

// Both tests take their picture paths from here and expect save() to return true, so a folder that
// cannot be written to fails the test instead of silently leaving pictures out.
QString shotPath(const QString &name) {
    const QString dir = testsupport::screenshotDir();
    return QDir(dir).filePath(name);
}

// The page and the banner are built without being handed their services. The locator gives out the
// fixture's own doubles, so a state emitted or a status set by a test reaches the object the
// widgets were given. GoogleTest builds a new fixture for each test, so run counts and statuses do
// not carry over.
class ScreenSyncGallery : public ::testing::Test {
protected:
    void SetUp() override {
        // The theme is put on the application object, which outlives the fixture. That is why
        // TearDown clears the style sheet again.
        AppTheme::install(*qApp);
        sl.reset();
        // The factories capture the fixture and read its members when called, so they must not
        // outlive it.
        sl.registerSingleton<SyncSessionService>([this] { return session; });
        sl.registerSingleton<ConnectivityGateway>([this] { return connectivity; });
        sl.registerSingleton<SyncEngine>([this] { return engine; });
    }
    void TearDown() override {
        // Runs after the test body has returned and its local windows are gone, and before the
        // members are destroyed. This drops the factories while the fixture they point to still
        // exists.
        sl.reset();
        qApp->setStyleSheet(QString());
    }

    std::shared_ptr<synctest::ScriptedSyncSession> session = std::make_shared<synctest::ScriptedSyncSession>();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<synctest::FakeSyncEngine> engine = std::make_shared<synctest::FakeSyncEngine>();
};

}  // namespace

TEST_F(ScreenSyncGallery, PicturesOfTheRunPageShowEachStatesTextsWithinTheWindow) {
    // Declared before the window and so destroyed after it. The layout makes the router's view a
    // child of the window, which deletes that view while the router is still alive.
    Router router(std::vector<RouteDef>{
        {"/sales", RouteDef::Kind::Root, {}, [](const RouteContext &) { return new QWidget; }},
        {"/sync-session", RouteDef::Kind::Root, {}, [](const RouteContext &ctx) {
             return new SyncSessionScreen(QStringLiteral("/sales"), QStringLiteral("/sales"), ctx.router, 600000);
         }},
    });
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    // Without margins the page gets exactly the window's size. The waits further down, which
    // compare the page's size or width with the window's, depend on this.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router.view());
    window.resize(1280, 1000);
    window.show();
    router.go(QStringLiteral("/sync-session"));
    // Opening the route makes the page start a run on the scripted session. States are emitted
    // only once that run has been counted.
    ASSERT_TRUE(testsupport::waitUntil([&] { return session->runs == 1; }));

    // All twelve steps are done, then index 9 (the tenth) is turned into a failure. The same index
    // picks the step's row in the narrow window below, and the message is long so that it has to
    // wrap there.
    QList<SyncStepStatus> partial = stepsDoneUpTo(12);
    partial[9] = partial[9].copyWith(StepResult::failed,
                                     QStringLiteral("ApiException(500): Error del servidor al leer los retiros de caja "
                                                    "de la tienda; se intentará en la próxima sincronización"));
    // The name labels failures, goes into the picture's file name and selects the extra handling
    // of "success", so renaming a shot changes all three.
    struct Shot {
        const char *name;
        SyncSessionState state;
        const char *title;
        const char *subtitle;
    };
    // Order matters: shots[2] and shots[3] are emitted again below for the narrow and the small
    // windows. The expected texts drop the fraction of a second, 1400 ms giving "1 segundo" and
    // 6100 ms "6 segundos". A success state that holds a failed step must be titled as partial.
    const Shot shots[] = {
        {"running", SyncSessionRunning{stepsDoneUpTo(5), 5}, "Sincronizando…", "Descargando ventas"},
        {"success", SyncSessionSuccess{stepsDoneUpTo(12), std::chrono::milliseconds(1400), 1, 2}, "¡Listo!",
         "Tomó 1 segundo. Subiste 1 cambio. Hay 2 cambios bloqueados por revisar."},
        {"partial", SyncSessionSuccess{partial, std::chrono::milliseconds(6100), 0}, "Sincronización parcial",
         "Tomó 6 segundos."},
        {"offline",
         SyncSessionFailed{stepsDoneUpTo(1, StepResult::failed, QStringLiteral("Sin conexión")),
                           QStringLiteral("No hay conexión a internet. Conéctate e intenta de nuevo."), false},
         "Sincronización falló", "No hay conexión a internet. Conéctate e intenta de nuevo."},
    };
    // The blocked changes of the run that succeeded: refused for good, each named with its ways out.
    engine->refused = {synctest::refusedWithdrawal(52), synctest::refusedCount(53, QStringLiteral("9"))};
    auto *screen = window.findChild<QWidget *>("sync_session_screen");
    ASSERT_NE(screen, nullptr);
    // Looks the label up on each call instead of keeping a pointer, so a label that the page
    // replaces between states is still found.
    auto label = [&](const char *name) { return screen->findChild<QLabel *>(QString::fromLatin1(name)); };
    // Every text of the page is drawn whole: each label is at least as wide as it needs, and lies
    // inside the window.
    auto expectNothingCut = [&](const QString &shot, bool pageScrolls = false) {
        for (QLabel *l : screen->findChildren<QLabel *>()) {
            // Labels that wrap or clamp may be narrower than their text on one line, so comparing
            // their width with the size hint would fail them wrongly. Hidden and empty ones have
            // nothing to cut.
            if (!l->isVisible() || l->text().isEmpty() || l->wordWrap() || qobject_cast<LineClampLabel *>(l)) continue;
            EXPECT_GE(l->width(), l->sizeHint().width()) << shot.toStdString() << " " << l->text().toStdString();
            // A label's own geometry is relative to its parent, so it is mapped to the window
            // before the two rectangles are compared.
            const QRect inWindow(l->mapTo(&window, QPoint(0, 0)), l->size());
            // On a page that scrolls, labels may lie outside the window and still be reachable, so
            // only their width is checked.
            if (!pageScrolls) {
                EXPECT_TRUE(window.rect().contains(inWindow)) << shot.toStdString() << " " << l->text().toStdString();
            }
        }
        // Each button keeps the height it asks for and lies whole inside the box that holds it.
        for (QAbstractButton *b : screen->findChildren<QAbstractButton *>()) {
            if (!b->isVisible()) continue;
            EXPECT_GE(b->height(), b->sizeHint().height()) << shot.toStdString() << " " << b->text().toStdString();
            // geometry() is in the parent's coordinates, as is the parent's rect(), so this check
            // holds wherever the page is scrolled to.
            EXPECT_TRUE(b->parentWidget()->rect().contains(b->geometry()))
                << shot.toStdString() << " " << b->text().toStdString();
        }
    };
    for (const Shot &shot : shots) {
        session->emitNext(shot.state);
        // Each title differs from the one before it, so a page still showing the previous state
        // cannot end this wait. The subtitle is read only afterwards.
        ASSERT_TRUE(testsupport::waitUntil([&] { return label("sync_session_title")->text() == shot.title; })) << shot.name;
        EXPECT_EQ(label("sync_session_subtitle")->text(), shot.subtitle) << shot.name;
        // The refused changes come from engine->refused, not from the emitted state, so the new
        // title does not prove that their box is there yet.
        if (QByteArray(shot.name) == "success") {
            ASSERT_TRUE(testsupport::waitUntil([&] {
                auto *refused = screen->findChild<QWidget *>(QStringLiteral("sync_session_refused"));
                return refused && refused->isVisible();
            }));
        }
        // Lets pending layout and paint events run, so the picture and the size checks see the
        // final geometry.
        QApplication::processEvents();
        const QPixmap picture = window.grab();
        // A grabbed pixmap's size is in device pixels, so this equality assumes a device pixel
        // ratio of 1.
        EXPECT_EQ(picture.size(), window.size()) << shot.name;
        // The refused changes above the steps make the page scroll.
        expectNothingCut(QString::fromLatin1(shot.name), QByteArray(shot.name) == "success");
        EXPECT_TRUE(picture.save(shotPath(QStringLiteral("lirvane-sync-session-%1.png").arg(shot.name))));
    }
    // The window of a small laptop, and a common desktop's: the steps scroll, and the failed run's
    // buttons stay in sight, whole, without scrolling to them.
    session->emitNext(shots[3].state);
    // The smaller size comes last on purpose: the window keeps it for the check and the picture
    // that follow the loop.
    for (const QSize size : {QSize(1440, 900), QSize(800, 700)}) {
        window.resize(size);
        ASSERT_TRUE(testsupport::waitUntil([&] { return screen->size() == size; }));
        QApplication::processEvents();
        for (const char *name : {"sync_session_retry", "sync_session_continue"}) {
            auto *button = screen->findChild<QWidget *>(name);
            ASSERT_TRUE(button && button->isVisible()) << name;
            const QRect inWindow(button->mapTo(&window, QPoint(0, 0)), button->size());
            EXPECT_TRUE(window.rect().contains(inWindow)) << name << " at " << size.width() << "x" << size.height();
        }
    }
    expectNothingCut(QStringLiteral("failed 800x700"), true);
    // Scrolled to the end, so the picture shows the bottom of the step list.
    if (auto *scroll = screen->findChild<QScrollArea *>()) scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_TRUE(window.grab().save(shotPath(QStringLiteral("lirvane-sync-session-failed-800.png"))));
    window.resize(1280, 1000);

    // Narrow window: the column shrinks, and the long message of the failed step wraps to two lines
    // inside it.
    session->emitNext(shots[2].state);
    window.resize(420, 900);
    ASSERT_TRUE(testsupport::waitUntil([&] { return screen->width() == 420; }));
    QApplication::processEvents();
    auto *column = screen->findChild<QWidget *>("sync_session_column");
    EXPECT_LE(column->width(), 420);
    // The row's object name is built from the step's name. Index 9 must match the step that was
    // made to fail in `partial`.
    auto *message = screen->findChild<QWidget *>(QStringLiteral("sync_step_") + syncStepName(kSyncSteps[9]))
                        ->findChild<LineClampLabel *>("sync_step_message");
    ASSERT_TRUE(message->isVisible());
    // The displayed text has a line break where the label wraps, so one break means two lines.
    EXPECT_EQ(message->displayedText().count(QLatin1Char('\n')) + 1, 2) << message->displayedText().toStdString();
    EXPECT_GE(message->height(), 2 * message->fontMetrics().lineSpacing());
    // Maps the message's right edge to the window: it must not pass x = 420, the window's width.
    EXPECT_LE(message->mapTo(&window, QPoint(message->width(), 0)).x(), 420);
    expectNothingCut(QStringLiteral("narrow"));
    EXPECT_TRUE(window.grab().save(shotPath(QStringLiteral("lirvane-sync-session-narrow.png"))));
}

// The banner's row for offline, then for each status of the list below, in order.
const char *const kBannerTexts[] = {
    "Sin conexión — los cambios se guardarán localmente",
    "Subiendo cambios 1 de 4…",
    "Sincronización completa (3)",
    "Error de sincronización: Error del servidor",
    "2 cambios no se subieron y 3 cambios pendientes. Usa «Sincronizar datos» o Reintentar.",
    "1 cambio bloqueado necesita revisión",
    "3 cambios pendientes — pulsa «Sincronizar datos» para subirlos",
};

TEST_F(ScreenSyncGallery, PicturesOfTheBannerRowsAndTheBadgeAgesShowEachWhole) {
    auto clock = std::make_shared<testsupport::FakeClock>(QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC));
    QWidget window;
    window.setProperty("role", "page");
    auto *layout = new QVBoxLayout(&window);
    layout->setSpacing(12);
    // One status fewer than kBannerTexts, whose first row is the offline one. In SyncIdle{3, 2, 0}
    // the 3 is pending and the 2 refused, and the row names both. In SyncIdle{3, 0, 1} the blocked
    // change takes the row over the 3 pending.
    const QList<SyncStatus> statuses = {SyncInProgress{4, 1}, SyncCompleted{3},
                                        SyncError{QStringLiteral("ApiException(500): Error del servidor"), 0},
                                        SyncIdle{3, 2, 0}, SyncIdle{3, 0, 1}, SyncIdle{3, 0, 0}};
    BlockedSyncEntry blocked;
    blocked.lastError = QStringLiteral("Sin stock suficiente de «Arroz 1 kg» en la tienda");
    engine->blocked = {blocked};
    QList<OfflineBanner *> banners;
    for (int i = 0; i < statuses.size() + 1; ++i) {
        auto *banner = new OfflineBanner(&window);
        banners << banner;
        layout->addWidget(banner);
    }
    auto *badges = new QHBoxLayout;
    QList<LastSyncBadge *> badgeList;
    // These ages run parallel to the labels below and must keep their order; -1 stands for no sync
    // at all.
    for (int minutes : {0, 3, 45, 61, 120, 24 * 60, -1}) {
        auto *badge = new LastSyncBadge(&window, clock);
        // The age travels with the badge as a dynamic property, to be read back in the last loop.
        badge->setProperty("minutes", minutes);
        badgeList << badge;
        badges->addWidget(badge);
    }
    // The stretch takes the spare width, so the badges are not spread across the row.
    badges->addStretch();
    layout->addLayout(badges);
    layout->addStretch();
    window.resize(900, 560);
    window.show();
    QApplication::processEvents();
    // Every banner follows the same engine: each is given its own row by a status set just for it.
    for (int i = 0; i < banners.size(); ++i) {
        if (i == 0) {
            connectivity->setOnline(false);
        } else {
            // Back online before the status is set, or the offline row of the first pass would
            // still apply. Banner 1 then gets statuses[0], SyncInProgress{4, 1}, and reads
            // "Subiendo cambios 1 de 4…".
            connectivity->setOnline(true);
            engine->setStatus(statuses[i - 1]);
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return banners[i]->isVisible(); }));
        QApplication::processEvents();
        // The row's text, whole, across the window at no less than the height it asks for.
        auto *text = banners[i]->findChild<LineClampLabel *>(QStringLiteral("offline_banner_text"));
        ASSERT_NE(text, nullptr);
        // Compared as a prefix, so a row may go on after the listed text, for example with a
        // reason.
        EXPECT_TRUE(text->fullText().startsWith(QString::fromUtf8(kBannerTexts[i]))) << i << text->fullText().toStdString();
        // Wrapping changes only breaks and spaces. With those removed from both sides, a
        // difference means that characters were cut.
        EXPECT_EQ(text->displayedText().remove(QLatin1Char('\n')).remove(QLatin1Char(' ')),
                  text->fullText().remove(QLatin1Char(' ')))
            << i << " cut: " << text->displayedText().toStdString();
        EXPECT_GE(banners[i]->height(), banners[i]->sizeHint().height()) << i;
        // The left margin is counted twice, which relies on the layout's left and right margins
        // being equal.
        EXPECT_EQ(banners[i]->width(), window.contentsRect().width() - 2 * layout->contentsMargins().left()) << i;
        QPixmap row = banners[i]->grab();
        EXPECT_EQ(row.size(), banners[i]->size()) << i;
        EXPECT_TRUE(row.save(shotPath(QStringLiteral("lirvane-offline-banner-%1.png").arg(i))));
    }
    // Each badge shows its age's label, whole.
    const char *const labels[] = {"<1min", "3min", "45min", "1h 1min", "2h", "hace 1d", "sin sync"};
    for (int i = 0; i < badgeList.size(); ++i) {
        LastSyncBadge *badge = badgeList[i];
        const int minutes = badge->property("minutes").toInt();
        // Age 0 is set 59 seconds back, the far end of "<1min". Other ages are whole minutes: 61
        // gives 3660 seconds and "1h 1min", 1440 gives 86400 seconds and "hace 1d".
        if (minutes >= 0) engine->setLastSync(clock->nowUtc().addSecs(-minutes * 60 - 59 * (minutes == 0)));
        else engine->setLastSync(std::nullopt);
        QApplication::processEvents();
        EXPECT_EQ(badge->text(), QString::fromUtf8(labels[i])) << minutes;
        EXPECT_GE(badge->width(), badge->sizeHint().width()) << minutes;
        // Strictly wider than the bare text, so some room must be left around it.
        EXPECT_GT(badge->width(), badge->fontMetrics().horizontalAdvance(badge->text())) << minutes;
        EXPECT_TRUE(badge->grab().save(shotPath(QStringLiteral("lirvane-last-sync-badge-%1.png").arg(minutes))));
    }
}
