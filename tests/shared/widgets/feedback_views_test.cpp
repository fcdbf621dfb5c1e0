/*
 * Shows buttons, loading and empty views and snackbars in real windows and checks their state,
 * colours, focus and timing. Haptic feedback is observed through a process-wide listener, while
 * snackbars are found again through static lookups by window. Bars delete themselves, so the tests
 * hold them in QPointers and wait for these to become null. Some checks depend on window
 * activation or on real time passing, so they run the event loop until a condition holds.
 */
#include "services/haptics.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/brenmo_empty_state.h"
#include "shared/widgets/brenmo_loading.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/brenmo_spinner.h"
#include "shared/widgets/modal_shade.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QDialog>
#include <QGraphicsEffect>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {
// Shared by several widgets: teal is both the primary button and the info snackbar, red both the
// destructive button and the error snackbar. The dark one is the spinner on an outlined button.
const QColor kTeal(0x0F, 0x76, 0x6E);
const QColor kRed(0xE5, 0x48, 0x4D);
const QColor kDark(0x0F, 0x1F, 0x1A);

// Collects each haptic reported while it lives. The listener is global and captures this object's
// address, so the recorder has to stay where it was built, and its destructor clears the listener
// so that a later press does not call into a dead object.
struct HapticsRecorder {
    std::vector<Haptics::Kind> kinds;
    HapticsRecorder() { Haptics::setListener([this](Haptics::Kind k) { kinds.push_back(k); }); }
    ~HapticsRecorder() { Haptics::setListener({}); }
};
}  // namespace

// The rows pin down three rules: a button is enabled when it has an action and is not loading;
// outlined takes precedence over destructive when both are set; and the shadow belongs to an
// enabled primary button alone.
TEST(ScreenBrenmoButton, VariantEnablingSpinnerAndShadow) {
    struct Case {
        const char *name;
        bool hasAction, loading, destructive, outlined;
        bool enabled;
        BrenmoButton::Variant variant;
        bool shadow;
        QColor spinner;
    };
    const Case cases[] = {
        {"primary", true, false, false, false, true, BrenmoButton::Variant::primary, true, Qt::white},
        {"no action", false, false, false, false, false, BrenmoButton::Variant::primary, false, Qt::white},
        {"loading", true, true, false, false, false, BrenmoButton::Variant::primary, false, Qt::white},
        {"destructive", true, false, true, false, true, BrenmoButton::Variant::destructive, false, Qt::white},
        {"outlined wins", true, false, true, true, true, BrenmoButton::Variant::outlined, false, kDark},
        {"outlined loading", true, true, false, true, false, BrenmoButton::Variant::outlined, false, kDark},
    };
    for (const auto &c : cases) {
        QWidget window;
        auto *button = new BrenmoButton("Iniciar sesión", {}, &window);
        // Without this call the button keeps the empty action it was built with, which is what
        // disables it in the "no action" row.
        if (c.hasAction) button->setOnPressed([] {});
        button->setDestructive(c.destructive);
        button->setOutlined(c.outlined);
        button->setLoading(c.loading);
        window.resize(300, 80);
        window.show();
        EXPECT_EQ(button->isEnabled(), c.enabled) << c.name;
        EXPECT_EQ(button->variant(), c.variant) << c.name;
        EXPECT_EQ(button->hasShadow(), c.shadow) << c.name;
        EXPECT_EQ(button->showsSpinner(), c.loading) << c.name;
        // The button is in no layout, so this height comes from the button itself and not from the
        // 80 px window.
        EXPECT_EQ(button->height(), 54) << c.name;
        auto *spinner = button->findChild<BrenmoSpinner *>("button_spinner");
        // The spinner exists in each row and is only shown or hidden, so it must be found even
        // when the button is not loading.
        ASSERT_NE(spinner, nullptr);
        EXPECT_EQ(spinner->isVisible(), c.loading) << c.name;
        // The colour matters just while the spinner is on screen; in the other rows the expected
        // value is not used.
        if (c.loading) {
            EXPECT_EQ(spinner->color(), c.spinner) << c.name;
        }
    }
}

TEST(ScreenBrenmoButton, PressGivesHapticThenRunsTheAction) {
    HapticsRecorder haptics;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    int presses = 0;
    // A start value the action overwrites: if the action never ran, 99 would fail the check
    // instead of passing for a count.
    size_t hapticsBeforeAction = 99;
    auto *button = new BrenmoButton("Confirmar orden", [&] {
        // Notes how many haptics had been given when the action began: 1 means the feedback came
        // first, 0 would mean the action did.
        hapticsBeforeAction = haptics.kinds.size();
        ++presses;
    });
    button->setObjectName("confirm_button");
    layout->addWidget(button);
    window.show();

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(hapticsBeforeAction, 1u);
    ASSERT_EQ(haptics.kinds.size(), 1u);
    EXPECT_EQ(haptics.kinds[0], Haptics::Kind::lightImpact);

    // The keyboard reaches it too.
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    QTest::keyClick(button, Qt::Key_Space);
    // One mouse click, one Return and one Space make three.
    EXPECT_EQ(presses, 3);

    // Loading and action-less buttons ignore presses and give no feedback.
    button->setLoading(true);
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClick(button, Qt::Key_Return);
    // Loading is switched off before the action is taken away, so the last click tests the missing
    // action by itself.
    button->setLoading(false);
    button->setOnPressed({});
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(presses, 3);
    // Three accepted presses gave three haptics; the ignored ones added none.
    EXPECT_EQ(haptics.kinds.size(), 3u);
}

TEST(ScreenBrenmoButton, PrimaryLosesItsShadowWhenDisabledOrLoading) {
    QWidget window;
    auto *button = new BrenmoButton("Guardar", [] {}, &window);
    window.show();
    EXPECT_TRUE(button->hasShadow());
    EXPECT_EQ(button->backgroundColor(), kTeal);
    button->setLoading(true);
    EXPECT_FALSE(button->hasShadow());
    button->setLoading(false);
    EXPECT_TRUE(button->hasShadow());
    button->setOnPressed({});
    EXPECT_FALSE(button->hasShadow());
    // fromRgba reads alpha, red, green, blue: alpha 0x4D is 77 of 255, about 30 %, over the grey
    // 8A9590.
    EXPECT_EQ(button->backgroundColor(), QColor::fromRgba(0x4D8A9590));
    button->setDestructive(true);
    // The button still has no action here, so this is a disabled destructive button: it keeps its
    // full red where the primary one turns to faint grey.
    EXPECT_EQ(button->backgroundColor(), kRed);
}

// Loading disables the button, and Qt moves the focus of a disabled control on to the next one:
// when the work ends the focus comes back, unless the button went away or the person moved on.
TEST(ScreenBrenmoButton, TheFocusComesBackWhenTheWorkEnds) {
    struct Case {
        const char *name;
        bool focusedAtStart;
        bool personMovesOn;  // clicks another field while the button works
        bool hiddenAtEnd;
        bool actionGoneAtEnd;
        const char *focusAtEnd;
    };
    // "after" is where Qt puts the focus when the button is disabled, so it is the expected end
    // wherever the button cannot take the focus back. "notes" is expected where the person went
    // there, or was there from the start and must not lose it.
    const Case cases[] = {
        {"the work ends", true, false, false, false, "save"},
        {"the person moved on", true, true, false, false, "notes"},
        {"the button went away", true, false, true, false, "after"},
        {"nothing to press any more", true, false, false, true, "after"},
        {"the focus was elsewhere", false, false, false, false, "notes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *notes = new QPushButton("Notas");
        notes->setObjectName("notes");
        auto *button = new BrenmoButton("Guardar", [] {});
        button->setObjectName("save");
        auto *after = new QPushButton("Siguiente");
        after->setObjectName("after");
        // The order of adding sets the tab order, which makes "after" the next control once the
        // button is disabled.
        for (QWidget *w : {static_cast<QWidget *>(notes), static_cast<QWidget *>(button), static_cast<QWidget *>(after)})
            layout->addWidget(w);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        (c.focusedAtStart ? static_cast<QWidget *>(button) : notes)->setFocus(Qt::TabFocusReason);
        button->setLoading(true);
        if (c.focusedAtStart) {
            EXPECT_EQ(QApplication::focusWidget(), after) << "Qt moves it on while the button works";
        }
        // The click gives the focus to another field while the button is still loading; that
        // choice has to outlast the end of the work.
        if (c.personMovesOn) QTest::mouseClick(notes, Qt::LeftButton);
        // Hiding the button or taking its action away comes before loading ends, so the button is
        // already unable to take the focus when it would get it back.
        if (c.hiddenAtEnd) button->hide();
        if (c.actionGoneAtEnd) button->setOnPressed({});
        button->setLoading(false);
        // Runs what is still pending, so a focus change that arrives through the event loop is
        // counted as well.
        QApplication::processEvents();
        QApplication::processEvents();
        // With no focused widget the name is an empty string, so the check fails with a readable
        // message instead of reading through a null pointer.
        EXPECT_EQ((QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString()).toStdString(),
                  c.focusAtEnd);
    }
}

// A button's shadow is drawn through an effect, which paints over the modal shade when the button
// updates: while a dialog shades the window the effect is off, and back on once it closes.
TEST(ScreenBrenmoButton, NoShadowIsDrawnOverTheModalShade) {
    ModalShade::install(*qApp);
    QWidget window;
    window.resize(400, 300);
    auto *button = new BrenmoButton("Nueva venta", [] {}, &window);
    window.show();
    ASSERT_TRUE(button->hasShadow());
    ASSERT_TRUE(button->graphicsEffect()->isEnabled());
    auto *dialog = new QDialog(&window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, unlike exec(), so the test can look at the window while the dialog
    // is up. The dialog deletes itself on close.
    dialog->open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return window.findChild<QWidget *>(ModalShade::kObjectName) != nullptr; }));
    // The effect is switched off, not removed: the same button must be able to turn it on again
    // after the dialog closes.
    EXPECT_FALSE(button->graphicsEffect()->isEnabled());
    dialog->close();
    EXPECT_TRUE(testsupport::waitUntil([&] { return button->graphicsEffect()->isEnabled(); }));
}

TEST(ScreenFeedbackViews, LoadingAndEmptyStateShowWhatTheyAreGiven) {
    BrenmoLoading loading("Cargando ventas...");
    loading.show();
    EXPECT_EQ(loading.findChild<QLabel *>("loading_message")->text(), "Cargando ventas...");
    EXPECT_TRUE(loading.findChild<BrenmoSpinner *>("loading_spinner")->isSpinning());
    loading.hide();
    // The spinner follows the visibility of its view and stops as soon as the view is hidden.
    EXPECT_FALSE(loading.findChild<BrenmoSpinner *>("loading_spinner")->isSpinning());

    BrenmoEmptyState bare(AppIcon::inbox, "Sin ventas");
    bare.show();
    EXPECT_EQ(bare.findChild<QLabel *>("empty_state_title")->text(), "Sin ventas");
    EXPECT_NE(bare.findChild<QLabel *>("empty_state_icon"), nullptr);
    // With no message given the label is not created at all, rather than left empty.
    EXPECT_EQ(bare.findChild<QLabel *>("empty_state_message"), nullptr);
    EXPECT_EQ(bare.findChildren<QAbstractButton *>().size(), 0);

    int retries = 0;
    // Built without a parent and handed to the empty state, where it is then found as a child, so
    // the empty state owns it and deletes it.
    auto *retry = new BrenmoButton("Reintentar", [&] { ++retries; });
    retry->setObjectName("retry_button");
    BrenmoEmptyState full(AppIcon::inbox, "Sin conexión", "Revisa tu red <b>y</b> vuelve", retry);
    full.show();
    // Tags in the message are kept as they were given.
    EXPECT_EQ(full.message(), "Revisa tu red <b>y</b> vuelve");
    EXPECT_TRUE(full.findChild<QLabel *>("empty_state_message")->isVisible());
    QTest::mouseClick(full.findChild<BrenmoButton *>("retry_button"), Qt::LeftButton);
    EXPECT_EQ(retries, 1);
}

TEST(ScreenSnackbar, NextMessageReplacesTheShownOne) {
    QWidget window;
    // The bar is asked for with a page inside the window, yet it is looked up by the window and
    // measured against it.
    auto *page = new QWidget(&window);
    page->setGeometry(0, 0, 600, 400);
    window.resize(600, 400);
    window.show();

    showBrenmoSnackbar(page, "Venta guardada", SnackbarType::success);
    auto *first = BrenmoSnackbar::current(&window);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->message(), "Venta guardada");
    EXPECT_EQ(first->background(), QColor(0x22, 0xA0, 0x6B));
    EXPECT_EQ(first->durationMs(), 3000);
    // A margin of 16 px on the left, right and bottom: in a 600 by 400 window the bar is 568 wide
    // and its lower edge is at 384.
    EXPECT_EQ(first->geometry(), QRect(16, 400 - 16 - first->height(), 600 - 32, first->height()));
    QPointer<BrenmoSnackbar> firstGuard(first);

    showBrenmoSnackbar(page, "No se pudo guardar", SnackbarType::error);
    auto *second = BrenmoSnackbar::current(&window);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->message(), "No se pudo guardar");
    EXPECT_EQ(second->background(), kRed);
    // The replaced bar is deleted a little later; the count below would still include it if it
    // were taken sooner.
    EXPECT_TRUE(testsupport::waitUntil([&] { return firstGuard.isNull(); }));
    EXPECT_EQ(window.findChildren<BrenmoSnackbar *>().size(), 1);

    const QColor warning = BrenmoSnackbar::colorOf(SnackbarType::warning);
    EXPECT_EQ(warning, QColor(0xD9, 0x77, 0x06));
    EXPECT_EQ(BrenmoSnackbar::colorOf(SnackbarType::info), kTeal);

    // Follows the window when it is resized.
    window.resize(800, 500);
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height: 500 -
    // 16 - 1 = 483.
    EXPECT_EQ(second->geometry().bottom(), 500 - 16 - 1);
    EXPECT_EQ(second->width(), 800 - 32);
}

TEST(ScreenSnackbar, LongMessageWrapsWithTheIconAtTheStartAndLeavesByItself) {
    QWidget window;
    window.resize(360, 600);
    window.show();
    showBrenmoSnackbar(&window, "Corto", SnackbarType::info);
    // The height of a one-line bar is the measure the wrapped one has to exceed.
    const int oneLine = BrenmoSnackbar::current(&window)->height();
    const QString longText = QString("No se pudo sincronizar la venta con el servidor. ").repeated(4);
    showBrenmoSnackbar(&window, longText, SnackbarType::warning);
    QPointer<BrenmoSnackbar> bar = BrenmoSnackbar::current(&window);
    ASSERT_FALSE(bar.isNull());
    auto *icon = bar->findChild<QLabel *>("snackbar_icon");
    auto *text = bar->findChild<QLabel *>("snackbar_message");
    EXPECT_GT(bar->height(), oneLine);
    EXPECT_GE(text->height(), 3 * QFontMetrics(text->font()).lineSpacing());
    EXPECT_LE(bar->width(), 360 - 32);
    EXPECT_LT(icon->geometry().right(), text->geometry().left());
    // At most 4 px below the top of the text, so the icon sits by the first line and not halfway
    // down the block.
    EXPECT_LE(icon->geometry().top(), text->geometry().top() + 4);

    // Nothing closes this bar, so its own timer has to; the six seconds also cover the time until
    // it is deleted.
    EXPECT_TRUE(testsupport::waitUntil([&] { return bar.isNull(); }, std::chrono::seconds(6)));
}

TEST(ScreenSnackbar, WithoutAWindowNothingHappens) {
    // Counts bars in the whole application. Others may be left from earlier tests, so the count is
    // compared with the one before and not with zero.
    const auto bars = [] {
        int n = 0;
        for (QWidget *w : QApplication::allWidgets()) n += qobject_cast<BrenmoSnackbar *>(w) != nullptr;
        return n;
    };
    const int before = bars();
    showBrenmoSnackbar(nullptr, "Nada", SnackbarType::info);
    showPlainSnackbar(nullptr, "Nada", 1000);
    EXPECT_EQ(bars(), before);
}

TEST(ScreenSnackbar, BarWithActionWaitsItsTurnAndStaysUntilUsedOrClosed) {
    QWidget window;
    window.resize(600, 400);
    window.show();
    int retries = 0;

    showBrenmoSnackbar(&window, "Venta guardada", SnackbarType::success);
    QPointer<BrenmoSnackbar> first = BrenmoSnackbar::current(&window);
    // Bars with an action queue up behind the shown one, whereas showBrenmoSnackbar replaces it.
    // The two actions add 1 and 10, so the total tells which of them ran.
    showPlainSnackbarWithAction(&window, "No se pudo conectar", "Reintentar", [&] { ++retries; });
    showPlainSnackbarWithAction(&window, "Sin papel", "Reintentar", [&] { retries += 10; });
    // Both wait behind the bar on screen, in the order they came.
    EXPECT_EQ(BrenmoSnackbar::current(&window), first.data());
    const QList<BrenmoSnackbar *> waiting = BrenmoSnackbar::waiting(&window);
    ASSERT_EQ(waiting.size(), 2);
    EXPECT_EQ(waiting[0]->message(), "No se pudo conectar");
    EXPECT_FALSE(waiting[0]->isVisible());

    // The shown bar leaves by itself; the first one waiting takes its place and has no time.
    ASSERT_TRUE(testsupport::waitUntil([&] { return first.isNull(); }, std::chrono::seconds(10)));
    QPointer<BrenmoSnackbar> retry = BrenmoSnackbar::current(&window);
    ASSERT_FALSE(retry.isNull());
    EXPECT_EQ(retry->message(), "No se pudo conectar");
    EXPECT_FALSE(retry->type().has_value());
    EXPECT_EQ(retry->background(), QColor(0x0F, 0x2A, 0x22));
    // Zero means no time limit: the bar stays until its action or its close button is used.
    EXPECT_EQ(retry->durationMs(), 0);
    // "Sin papel" is the one left; the bar now on screen no longer counts as waiting.
    EXPECT_EQ(BrenmoSnackbar::waiting(&window).size(), 1);

    // Its action closes it and runs once; the next one shows.
    auto *action = retry->findChild<QPushButton *>("snackbar_action");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "Reintentar");
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    EXPECT_TRUE(testsupport::waitUntil([&] { return retry.isNull(); }));
    QPointer<BrenmoSnackbar> next = BrenmoSnackbar::current(&window);
    ASSERT_FALSE(next.isNull());
    EXPECT_EQ(next->message(), "Sin papel");

    // The close button dismisses it without the action.
    auto *close = next->findChild<QPushButton *>("snackbar_close");
    ASSERT_NE(close, nullptr);
    close->setFocus();
    QTest::keyClick(close, Qt::Key_Space);
    // Still 1: had the close button run this bar's action, it would be 11.
    EXPECT_EQ(retries, 1);
    EXPECT_TRUE(testsupport::waitUntil([&] { return next.isNull(); }));
    // The queue is empty, so no bar takes the place of the last one.
    EXPECT_EQ(BrenmoSnackbar::current(&window), nullptr);

    // A plain bar without action always times out, whatever it is given.
    showPlainSnackbar(&window, "Error al imprimir", 4000);
    EXPECT_EQ(BrenmoSnackbar::current(&window)->durationMs(), 4000);
    EXPECT_FALSE(BrenmoSnackbar::current(&window)->hasAction());
}
