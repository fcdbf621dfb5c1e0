/*
 * Checks the contract of a sheet that is laid over a window and awaited by its caller: however it
 * ends, the caller is resumed with one answer, or with nullopt when there was no choice. Two small
 * sheets fill panel(), call present() and finish through answerWith or dismiss. Each test starts
 * showBottomSheet, finds the sheet among the window's children, acts on it and collects the answer
 * with runTask. The rest covers what surrounds an answer: focus, stacking, size and the Escape
 * key.
 */
#include "shared/widgets/bottom_sheet.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>

namespace {

// The smallest sheet: one button that answers 7.
class NumberSheet : public BottomSheetOf<int> {
public:
    explicit NumberSheet(QWidget *host) : BottomSheetOf(host, new QWidget) {
        setObjectName("number_sheet");
        auto *layout = new QVBoxLayout(panel());
        auto *seven = new QPushButton("Siete", panel());
        seven->setObjectName("seven");
        // Gives the panel a known least height, which the test of the window size relies on.
        seven->setFixedHeight(120);
        // answerWith ends the sheet with a value. With the sheet as context object, the connection
        // goes away with it.
        connect(seven, &QPushButton::clicked, this, [this] { answerWith(7); });
        layout->addWidget(seven);
        // Shown once its content is in place. The focus is set afterwards, which is how a sheet
        // makes its own choice of control.
        present();
        seven->setFocus();
    }
};

// A sheet with a caption and two fields, which puts the focus in its second field itself or
// leaves the choice to the sheet.
class TwoFieldSheet : public BottomSheetOf<int> {
public:
    TwoFieldSheet(QWidget *host, bool choosesItself) : BottomSheetOf(host, new QWidget) {
        auto *layout = new QVBoxLayout(panel());
        // The caption comes first and takes no focus, so the sheet has to pass over it to find its
        // first field.
        layout->addWidget(new QLabel("Importe", panel()));
        for (const char *name : {"first_field", "second_field"}) {
            auto *field = new QLineEdit(panel());
            field->setObjectName(name);
            layout->addWidget(field);
        }
        present();
        if (choosesItself) panel()->findChild<QLineEdit *>("second_field")->setFocus();
    }
};

// A window that may refuse to close.
class Window : public QWidget {
public:
    bool refuseClose = false;

protected:
    // An ignored close event makes close() fail and leaves the window on screen, as when a page
    // has unsaved work.
    void closeEvent(QCloseEvent *event) override {
        if (refuseClose)
            event->ignore();
        else
            QWidget::closeEvent(event);
    }
};

// Null when no sheet turns up in time, so the tests assert on it before use.
NumberSheet *shownSheet(QWidget *window) {
    NumberSheet *sheet = nullptr;
    testsupport::waitUntil([&] { return (sheet = window->findChild<NumberSheet *>()) != nullptr; });
    return sheet;
}

}  // namespace

// Each way of closing gets a fresh window, must give its own answer and must emit closed exactly
// once.
TEST(ScreenBottomSheet, AnswersOnceWhicheverWayItCloses) {
    struct Case {
        const char *how;
        std::function<void(Window &)> close;
        std::optional<int> answer;
    };
    const Case cases[] = {
        {"answer", [](Window &w) { QTest::mouseClick(w.findChild<QPushButton *>("seven"), Qt::LeftButton); }, 7},
        {"escape", [](Window &) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }, std::nullopt},
        {"press outside", [](Window &w) { QTest::mouseClick(shownSheet(&w), Qt::LeftButton, {}, QPoint(5, 5)); },
         std::nullopt},
        {"window closed", [](Window &w) { w.close(); }, std::nullopt},
        {"dismissed twice, then answered",
         [](Window &w) {
             // Both pointers are fetched before the first dismissal, since the sheet may not be
             // found afterwards. The second dismiss and the late click must change nothing: the
             // answer stays empty and does not become 7.
             auto *sheet = shownSheet(&w);
             auto *seven = w.findChild<QPushButton *>("seven");
             sheet->dismiss();
             sheet->dismiss();
             seven->click();
         },
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        Window window;
        window.resize(700, 500);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        int closedSignals = 0;
        auto task = showBottomSheet<NumberSheet>(&window);
        NumberSheet *sheet = shownSheet(&window);
        ASSERT_NE(sheet, nullptr);
        QObject::connect(sheet, &BottomSheet::closed, [&] { ++closedSignals; });
        c.close(window);
        EXPECT_EQ(testsupport::runTask(std::move(task)), c.answer);
        EXPECT_EQ(closedSignals, 1);
        EXPECT_TRUE(testsupport::waitUntil([&] { return !window.findChild<NumberSheet *>(); }));
    }
}

// The window is on the heap so that it can be deleted under the open sheet. The waiting task must
// then be resumed with nullopt and not stay suspended for good.
TEST(ScreenBottomSheet, WindowGoingAwayWakesTheCallerWithNothing) {
    auto *window = new QWidget;
    window->resize(400, 400);
    window->show();
    auto task = showBottomSheet<NumberSheet>(window);
    ASSERT_NE(shownSheet(window), nullptr);
    delete window;
    EXPECT_EQ(testsupport::runTask(std::move(task)), std::nullopt);

    // With no window there is nothing to show and nothing to wait for.
    EXPECT_EQ(testsupport::runTask(showBottomSheet<NumberSheet>(nullptr)), std::nullopt);
}

TEST(ScreenBottomSheet, StaysWhileTheWindowRefusesToClose) {
    Window window;
    window.refuseClose = true;
    window.resize(700, 500);
    window.show();
    auto task = showBottomSheet<NumberSheet>(&window);
    NumberSheet *sheet = shownSheet(&window);
    ASSERT_NE(sheet, nullptr);
    // The window ignores the close, so the sheet must not take the attempt as its end. Events are
    // run before checking, in case the sheet reacts a little later.
    window.close();
    QApplication::processEvents();
    EXPECT_FALSE(sheet->isFinished());
    EXPECT_TRUE(sheet->isVisible());
    // The sheet is still open, so it is dismissed here to let the task finish.
    sheet->dismiss();
    EXPECT_EQ(testsupport::runTask(std::move(task)), std::nullopt);
}

TEST(ScreenBottomSheet, EscapeClosesTheSheetBeforeAWindowShortcut) {
    Window window;
    window.resize(700, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int backs = 0;
    // Qt matches shortcuts before it delivers an ordinary key press, so without special handling
    // in the sheet this one would take the Escape. backs staying at 0 shows that the sheet got it
    // first.
    auto *back = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
    QObject::connect(back, &QShortcut::activated, [&] { ++backs; });
    auto task = showBottomSheet<NumberSheet>(&window);
    ASSERT_NE(shownSheet(&window), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(testsupport::runTask(std::move(task)), std::nullopt);
    EXPECT_EQ(backs, 0);
}

TEST(ScreenBottomSheet, PanelFollowsTheWindowSize) {
    Window window;
    window.resize(1000, 600);
    window.show();
    auto task = showBottomSheet<NumberSheet>(&window);
    NumberSheet *sheet = shownSheet(&window);
    ASSERT_NE(sheet, nullptr);
    struct Size { int width, height; QRect panel; };
    // The panel is at most 560 wide and centred: in a window of 1000 it starts at (1000 - 560) / 2
    // = 220. A window of 400 is narrower than that, so the panel fills it from 0.
    for (const Size &s : {Size{1000, 600, QRect(220, 600 - sheet->panel()->height(), 560, 0)},
                          Size{400, 800, QRect(0, 800 - sheet->panel()->height(), 400, 0)}}) {
        window.resize(s.width, s.height);
        QApplication::processEvents();
        EXPECT_EQ(sheet->geometry(), QRect(0, 0, s.width, s.height));
        const QRect panel = sheet->panel()->geometry();
        EXPECT_EQ(panel.left(), s.panel.left()) << s.width;
        EXPECT_EQ(panel.width(), s.panel.width()) << s.width;
        // QRect::bottom() is the last row inside the rectangle, hence height - 1 for a panel that
        // touches the window's lower edge.
        EXPECT_EQ(panel.bottom(), s.height - 1) << s.width;
        EXPECT_GE(panel.height(), 120);
    }
    sheet->dismiss();
    EXPECT_EQ(testsupport::runTask(std::move(task)), std::nullopt);
}

// A message shown just before a sheet opens (a saved return, then its detail sheet) stays readable
// above the sheet instead of sitting under it.
TEST(ScreenBottomSheet, OpensUnderTheMessageAlreadyShown) {
    Window window;
    window.resize(700, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    showBrenmoSnackbar(&window, QStringLiteral("Devolución guardada; se enviará al recuperar conexión."),
                       SnackbarType::success);
    BrenmoSnackbar *bar = BrenmoSnackbar::current(&window);
    ASSERT_NE(bar, nullptr);
    auto task = showBottomSheet<NumberSheet>(&window);
    NumberSheet *sheet = shownSheet(&window);
    ASSERT_NE(sheet, nullptr);
    // Among siblings, the later child is drawn on top. The sheet is created after the message, so
    // it would cover it unless it is placed underneath.
    const QObjectList order = window.children();
    EXPECT_GT(order.indexOf(bar), order.indexOf(sheet)) << "the sheet covers the message";
    // childAt returns the innermost widget at that point, which may be a label inside the message,
    // so a descendant of the bar counts too.
    QWidget *top = window.childAt(bar->geometry().center());
    EXPECT_TRUE(top == bar || bar->isAncestorOf(top)) << (top ? top->objectName().toStdString() : "none");
    sheet->dismiss();
    EXPECT_EQ(testsupport::runTask(std::move(task)), std::nullopt);
}

// A sheet starts with the focus on its first field unless it chose one itself; the page behind
// keeps none of it.
TEST(ScreenBottomSheet, OpensOnItsFirstControlUnlessItChoseOne) {
    for (const bool choosesItself : {false, true}) {
        Window window;
        window.resize(700, 500);
        auto *behind = new QLineEdit(&window);
        window.show();
        window.activateWindow();
        // Waits for an active window, not just an exposed one, because focusWidget() is null while
        // the application has no active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // The field behind holds the focus first, so the sheet has to take it away, and there is a
        // place for it to return to.
        behind->setFocus();
        auto task = showBottomSheet<TwoFieldSheet>(&window, choosesItself);
        // No wait is needed: a QCoro task runs at once up to its first suspension, and the sheet
        // exists by then.
        auto *sheet = window.findChild<TwoFieldSheet *>();
        ASSERT_NE(sheet, nullptr);
        const char *expected = choosesItself ? "second_field" : "first_field";
        EXPECT_TRUE(testsupport::waitUntil([&] {
            return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == expected;
        })) << expected;
        // Runs whatever is still queued and checks again, so a late default focus cannot override
        // the sheet's own choice unnoticed.
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget()->objectName(), expected);
        sheet->dismiss();
        EXPECT_EQ(testsupport::runTask(std::move(task)), std::nullopt);
        // Once the sheet is gone, the focus is back on the field that had it before.
        EXPECT_EQ(QApplication::focusWidget(), behind);
    }
}
