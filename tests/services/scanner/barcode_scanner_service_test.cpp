#include "services/scanner/barcode_scanner_service.h"

#include "services/scanner/barcode_scanner_hook.h"
#include "shared/widgets/bottom_sheet.h"

#include "support/fake_clock.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// A window with a focused search field, as the point-of-sale page has; keys go through the
// application to the field, each with its own time stamp, while the fake clock moves.
class ScreenBarcodeScanner : public ::testing::Test {
protected:
    void SetUp() override {
        auto *layout = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        layout->addWidget(field);
        // Three plain widgets that ignore keys, so Qt offers each key to every one of them.
        nested = new QWidget(&window);
        auto *middle = new QWidget(nested);
        deep = new QWidget(middle);
        layout->addWidget(nested);
        window.show();
        window.activateWindow();
        field->setFocus();
        scanner = std::make_unique<BarcodeScannerService>(
            [this] { return enabled; },
            [this] {
                ++starts;
                if (clearOnStart) field->clear();
            },
            [this](const QString &code) { codes << code; }, clock);
        scanner->setOwnerWindow(&window);
        scanner->start();
    }
    void TearDown() override { scanner.reset(); }

    // Sends one key press (and its release) to `target`, `gapMs` after the previous key.
    bool press(QWidget *target, int key, const QString &text, int gapMs = 10, bool autoRepeat = false) {
        clock->advanceMs(gapMs);
        timestamp += static_cast<quint64>(gapMs);
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, 30 + key % 50, key, 0, text, autoRepeat);
        down.setTimestamp(timestamp);
        QApplication::sendEvent(target, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, 30 + key % 50, key, 0, text);
        up.setTimestamp(timestamp + 1);
        QApplication::sendEvent(target, &up);
        return down.isAccepted();
    }
    void type(QWidget *target, const QString &chars, int gapMs = 10) {
        for (QChar c : chars) {
            const int key = c.isLetter() ? c.toUpper().unicode() : c.unicode();
            press(target, key, QString(c), gapMs);
        }
    }
    // A pause longer than any burst gap before the next key.
    void pause() {
        clock->advanceMs(200);
        timestamp += 200;
    }
    void enter(QWidget *target, int gapMs = 10) { press(target, Qt::Key_Return, QStringLiteral("\r"), gapMs); }
    // Lets the clock pass the pause that ends a burst; the idle end comes with it, not later.
    void idle() {
        clock->advanceMs(BarcodeScannerHook::kIdleFlushMs);
        ASSERT_FALSE(scanner->idleFlushPending());
    }

    QWidget window;
    QLineEdit *field = nullptr;
    QWidget *nested = nullptr;
    QWidget *deep = nullptr;
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    std::unique_ptr<BarcodeScannerService> scanner;
    bool enabled = true;
    // The owner empties its search field when a scan starts, as the point of sale does.
    bool clearOnStart = true;
    int starts = 0;
    QStringList codes;
    quint64 timestamp = 1000;
};

}  // namespace

TEST_F(ScreenBarcodeScanner, NumericScanEndedByEnterIsCapturedAndKeptOutOfTheField) {
    QSignalSpy returns(field, &QLineEdit::returnPressed);
    EXPECT_FALSE(scanner->isAggressiveCapture());
    type(field, "7");
    EXPECT_EQ(field->text(), "7");  // the first digit is not handled
    EXPECT_EQ(starts, 0);
    type(field, "5");
    EXPECT_EQ(starts, 1);  // the second starts the capture; the page emptied the field
    EXPECT_TRUE(scanner->isAggressiveCapture());
    type(field, "01234567890");
    EXPECT_EQ(field->text(), "");
    EXPECT_TRUE(codes.isEmpty());
    enter(field);
    EXPECT_EQ(codes, QStringList{"7501234567890"});
    EXPECT_EQ(returns.count(), 0);  // the Enter was consumed
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(scanner->isAggressiveCapture());
    idle();
    EXPECT_EQ(codes.size(), 1);
}

// The burst's idle end is rung by the scanner's clock: real time alone ends nothing, and the clock
// ends it exactly 100 ms after the last key.
TEST_F(ScreenBarcodeScanner, NumericScanWithoutEnterIsDeliveredByTheIdleFlush) {
    type(field, "7501234567890");
    EXPECT_TRUE(codes.isEmpty());
    EXPECT_TRUE(scanner->idleFlushPending());
    // Twice the pause passes in real time while the clock stands still.
    QTimer realPause;
    realPause.setSingleShot(true);
    realPause.start(2 * BarcodeScannerHook::kIdleFlushMs);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !realPause.isActive(); }));
    EXPECT_TRUE(codes.isEmpty());
    EXPECT_TRUE(scanner->idleFlushPending());
    // Not a millisecond before the pause has passed by the clock.
    clock->advanceMs(BarcodeScannerHook::kIdleFlushMs - 1);
    EXPECT_TRUE(codes.isEmpty());
    EXPECT_TRUE(scanner->idleFlushPending());
    clock->advanceMs(1);
    EXPECT_EQ(codes, QStringList{"7501234567890"});
    EXPECT_FALSE(scanner->idleFlushPending());
    EXPECT_FALSE(scanner->isAggressiveCapture());
    EXPECT_EQ(field->text(), "");
}

TEST_F(ScreenBarcodeScanner, LetterFirstScanReachesTheFieldAndIsDeliveredOnlyAtEnter) {
    QSignalSpy returns(field, &QLineEdit::returnPressed);
    type(field, "ABC-123");
    EXPECT_EQ(field->text(), "ABC-123");
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(scanner->isAggressiveCapture());
    enter(field);
    EXPECT_EQ(codes, QStringList{"ABC-123"});
    EXPECT_EQ(returns.count(), 0);

    // A person who types a name quickly and presses Enter after a pause: that is no scan (a
    // scanner's Enter follows its last character at once), and the Enter is the field's.
    field->clear();
    pause();
    type(field, "azucar", 20);
    enter(field, 1500);
    EXPECT_EQ(codes, QStringList{"ABC-123"});
    EXPECT_EQ(returns.count(), 1);
    EXPECT_EQ(field->text(), "azucar");

    // Without Enter it is never delivered.
    field->clear();
    pause();
    type(field, "ABC-123");  // a pause first: a new burst
    type(field, "XYZ");
    idle();
    EXPECT_EQ(codes.size(), 1);
    EXPECT_EQ(field->text(), "ABC-123XYZ");
}

TEST_F(ScreenBarcodeScanner, AnUnacceptedKeyOfferedToEveryParentCountsOnce) {
    // Each key reaches the filter three times (the widget and two parents); counted once, the
    // first digit alone never starts the capture.
    type(deep, "7");
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(scanner->isAggressiveCapture());
    type(deep, "501234567890");
    enter(deep);
    EXPECT_EQ(codes, QStringList{"7501234567890"});
    EXPECT_EQ(starts, 1);

    // The same event offered again 8 ms or more later is a new key.
    QKeyEvent again(QEvent::KeyPress, Qt::Key_4, Qt::NoModifier, 34, Qt::Key_4, 0, QStringLiteral("4"));
    again.setTimestamp(5);
    clock->advanceMs(100);
    QApplication::sendEvent(field, &again);
    clock->advanceMs(8);
    QApplication::sendEvent(field, &again);
    EXPECT_EQ(starts, 2);
}

TEST_F(ScreenBarcodeScanner, HumanTypingAndShortBurstsAreNeverDelivered) {
    QSignalSpy returns(field, &QLineEdit::returnPressed);
    // Keys more than 50 ms apart: at most one character kept, the Enter is the field's.
    type(field, "1234", 60);
    enter(field, 60);
    EXPECT_EQ(field->text(), "1234");
    EXPECT_EQ(returns.count(), 1);
    EXPECT_EQ(starts, 0);

    // Two fast digits and nothing more: the capture starts, the flush discards them.
    type(field, "12", 60);
    type(field, "3", 50);  // 50 ms is still one burst
    EXPECT_EQ(starts, 1);
    idle();
    EXPECT_FALSE(scanner->isAggressiveCapture());

    // A code of three characters, and one that keeps only three after trimming.
    pause();
    type(field, "123");
    enter(field);
    pause();
    type(field, "X12 ");
    enter(field);
    // A captured text with blanks around it is delivered trimmed.
    pause();
    type(field, " ABCD ");
    enter(field);
    EXPECT_EQ(codes, QStringList{"ABCD"});
}

TEST_F(ScreenBarcodeScanner, ReleasesAutoRepeatAndOverridesAreIgnored) {
    for (const QEvent::Type type : {QEvent::KeyRelease, QEvent::ShortcutOverride}) {
        for (int i = 0; i < 3; ++i) {
            clock->advanceMs(5);
            QKeyEvent event(type, Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
            event.setTimestamp(++timestamp);
            QApplication::sendEvent(field, &event);
        }
    }
    for (int i = 0; i < 3; ++i) press(field, Qt::Key_1, QStringLiteral("1"), 5, /*autoRepeat=*/true);
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(scanner->idleFlushPending());
    // Control keys carry no character.
    press(field, Qt::Key_Backspace, QStringLiteral("\b"));
    press(field, Qt::Key_Tab, QStringLiteral("\t"));
    EXPECT_FALSE(scanner->idleFlushPending());
}

TEST_F(ScreenBarcodeScanner, WhileDisabledNothingIsCapturedOrDelivered) {
    enabled = false;
    type(field, "7501234567890");
    enter(field);
    EXPECT_EQ(field->text(), "7501234567890");
    EXPECT_EQ(starts, 0);
    EXPECT_TRUE(codes.isEmpty());

    // A capture completed after the page stopped accepting scans is dropped.
    enabled = true;
    field->clear();
    pause();
    type(field, "7501234567890");
    enabled = false;
    idle();
    EXPECT_TRUE(codes.isEmpty());
}

TEST_F(ScreenBarcodeScanner, DisposeCancelsThePendingFlushAndStopsFiltering) {
    type(field, "75012345");
    EXPECT_TRUE(scanner->isAggressiveCapture());
    scanner->dispose();
    EXPECT_FALSE(scanner->isAggressiveCapture());
    EXPECT_FALSE(scanner->idleFlushPending());
    // Timers that were due have had their chance to fire.
    QCoreApplication::processEvents();
    field->clear();
    pause();
    type(field, "12345");
    enter(field);
    EXPECT_EQ(field->text(), "12345");
    EXPECT_TRUE(codes.isEmpty());
    // Started again, it works again.
    scanner->start();
    scanner->start();
    pause();
    type(field, "98765");
    enter(field);
    EXPECT_EQ(codes, QStringList{"98765"});
}

// Wherever the first digit of a scan went, it is taken back once the second shows it was a scan:
// the field gets its text, cursor and selection back, and those following its edits hear of it.
TEST_F(ScreenBarcodeScanner, TheFirstDigitOfAScanIsTakenBackFromTheFocusedField) {
    struct Case {
        const char *before;
        int selectFrom;  // -1: no selection, the cursor at `cursor`
        int selectLength;
        int cursor;
    };
    clearOnStart = false;
    enabled = false;  // only kept out, as in the checkout
    scanner->setWatching([] { return true; });
    field->setFocus();
    ASSERT_TRUE(testsupport::waitUntil([&] { return field->hasFocus(); }));
    for (const Case &c : {Case{"", -1, 0, 0}, Case{"12,50", 0, 5, 5}, Case{"12,50", -1, 0, 2}, Case{"ab", 1, 1, 2}}) {
        field->setText(QString::fromLatin1(c.before));
        if (c.selectFrom >= 0) field->setSelection(c.selectFrom, c.selectLength);
        else field->setCursorPosition(c.cursor);
        QStringList edits;
        auto connection = QObject::connect(field, &QLineEdit::textEdited, [&](const QString &t) { edits << t; });
        pause();
        type(field, "7");
        EXPECT_NE(field->text(), c.before) << c.before;  // the digit did land
        type(field, "501234567890");
        enter(field);
        QObject::disconnect(connection);
        EXPECT_EQ(field->text(), c.before) << c.before;
        EXPECT_EQ(edits.last(), c.before) << c.before;
        EXPECT_EQ(field->selectionStart(), c.selectFrom) << c.before;
        if (c.selectFrom >= 0) EXPECT_EQ(field->selectedText(), QString::fromLatin1(c.before).mid(c.selectFrom, c.selectLength));
        else EXPECT_EQ(field->cursorPosition(), c.cursor) << c.before;
    }
    EXPECT_TRUE(codes.isEmpty());
}

// A widget whose digit opened an editor takes the digit back itself.
TEST_F(ScreenBarcodeScanner, AnEditorOpenedByTheFirstDigitTakesItBack) {
    struct OpenedEditor : QLineEdit, ScanKeyTakeBack {
        using QLineEdit::QLineEdit;
        void takeBackScanKey() override { setText(QStringLiteral("3")); }
    };
    auto *editor = new OpenedEditor(&window);
    editor->hide();
    // A list that opens its row's editor on a digit, as the catalogue's rows do.
    struct Opener : QWidget {
        OpenedEditor *editor = nullptr;
        void keyPressEvent(QKeyEvent *event) override {
            editor->show();
            editor->setFocus();
            editor->setText(event->text());
        }
    };
    auto *list = new Opener;
    list->editor = editor;
    list->setParent(&window);
    list->setFocusPolicy(Qt::StrongFocus);
    list->show();
    list->setFocus();
    ASSERT_TRUE(testsupport::waitUntil([&] { return list->hasFocus(); }));
    type(list, "7");
    ASSERT_TRUE(editor->hasFocus());
    EXPECT_EQ(editor->text(), "7");
    type(editor, "700000000147");
    enter(editor);
    EXPECT_EQ(editor->text(), "3");
    EXPECT_EQ(codes, QStringList{"7700000000147"});
}

// While a dialog or sheet is open a scan adds nothing behind it, and the dialog's field keeps
// what it had; in another window keys are not looked at.
TEST_F(ScreenBarcodeScanner, OverADialogAScanIsKeptOutAndNotDelivered) {
    struct Sheet : BottomSheetOf<bool> {
        explicit Sheet(QWidget *host) : BottomSheetOf(host, new QWidget) {
            amount = new QLineEdit(panel());
            present();
        }
        QLineEdit *amount;
    };
    auto modal = std::make_unique<QDialog>(&window);
    auto *modalAmount = new QLineEdit(modal.get());
    modal->setModal(true);
    auto *sheet = new Sheet(&window);
    for (QLineEdit *amount : {sheet->amount, modalAmount}) {
        if (amount == modalAmount) {
            sheet->dismiss();
            modal->show();
            modal->activateWindow();
        }
        amount->setFocus();
        ASSERT_TRUE(testsupport::waitUntil([&] { return amount->hasFocus(); }));
        amount->setText(QStringLiteral("500"));
        amount->selectAll();
        pause();
        type(amount, "7501234567890");
        enter(amount);
        EXPECT_EQ(amount->text(), "500");
        EXPECT_EQ(amount->selectedText(), "500");
        EXPECT_TRUE(codes.isEmpty());
        // Typed by a person, the figures stay.
        amount->end(false);
        pause();
        type(amount, "12", 60);
        EXPECT_EQ(amount->text(), "50012");
    }
    modal->hide();
    EXPECT_EQ(starts, 2);
    window.activateWindow();
    field->setFocus();
    ASSERT_TRUE(testsupport::waitUntil([&] { return field->hasFocus(); }));

    QWidget other;
    auto *otherField = new QLineEdit(&other);
    other.show();
    pause();
    type(otherField, "7501234567890");
    enter(otherField);
    EXPECT_EQ(otherField->text(), "7501234567890");
    EXPECT_EQ(starts, 2);
    EXPECT_TRUE(codes.isEmpty());

    // Back in the owner's window with nothing over it a scan works.
    pause();
    type(field, "7501234567890");
    enter(field);
    EXPECT_EQ(codes, QStringList{"7501234567890"});
}

// A fast cashier's amount is never lost to the scanner: in a money or quantity field every key
// reaches the field, and only a scanner's whole code ended by its own Enter is taken back out.
TEST_F(ScreenBarcodeScanner, AMoneyFieldTakesEveryKeyAndRefusesOnlyAScannersCode) {
    auto *amount = new QLineEdit(&window);
    amount->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    window.layout()->addWidget(amount);
    amount->show();
    amount->setFocus();
    ASSERT_TRUE(testsupport::waitUntil([&] { return amount->hasFocus(); }));
    QSignalSpy returns(amount, &QLineEdit::returnPressed);

    pause();
    type(amount, "2000", 20);
    idle();
    EXPECT_EQ(amount->text(), "2000");
    enter(amount, 200);
    EXPECT_EQ(returns.count(), 1);
    // Even with its Enter right after: four keys are an amount, not a code.
    amount->clear();
    pause();
    type(amount, "650", 5);
    enter(amount, 5);
    EXPECT_EQ(amount->text(), "650");
    EXPECT_EQ(returns.count(), 2);
    EXPECT_EQ(starts, 0);

    // A scanner's code: the field keeps what it had and the Enter does not submit the code.
    amount->setText(QStringLiteral("500"));
    pause();
    type(amount, "7501234567890", 5);
    enter(amount, 5);
    EXPECT_EQ(amount->text(), "500");
    EXPECT_EQ(returns.count(), 2);
    EXPECT_TRUE(codes.isEmpty());
    EXPECT_EQ(starts, 0);

    // Back in the search, scans work as before.
    field->setFocus();
    ASSERT_TRUE(testsupport::waitUntil([&] { return field->hasFocus(); }));
    pause();
    type(field, "7501234567890", 5);
    enter(field, 5);
    EXPECT_EQ(codes, QStringList{"7501234567890"});
}

// Two fast digits that turn out to be no code go to the field where the person typed them,
// whatever the owner cleared when the capture began.
TEST_F(ScreenBarcodeScanner, FastDigitsThatAreNoCodeReachTheFieldAsTyped) {
    ASSERT_TRUE(testsupport::waitUntil([&] { return field->hasFocus(); }));
    field->setText(QStringLiteral("ref"));
    field->end(false);
    QSignalSpy returns(field, &QLineEdit::returnPressed);
    pause();
    type(field, "12", 10);
    EXPECT_EQ(starts, 1);
    idle();
    EXPECT_EQ(field->text(), "ref12");
    EXPECT_TRUE(codes.isEmpty());

    // Ended by Enter: the digits first, then the Enter is the field's.
    pause();
    type(field, "34", 10);
    enter(field, 10);
    EXPECT_EQ(field->text(), "ref1234");
    EXPECT_EQ(returns.count(), 1);
    EXPECT_TRUE(codes.isEmpty());
}
