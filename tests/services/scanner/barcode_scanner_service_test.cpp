#include "services/scanner/barcode_scanner_service.h"

#include "support/fake_clock.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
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
                field->clear();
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
    bool flushed() { return testsupport::waitUntil([&] { return !scanner->idleFlushPending(); }); }

    QWidget window;
    QLineEdit *field = nullptr;
    QWidget *nested = nullptr;
    QWidget *deep = nullptr;
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    std::unique_ptr<BarcodeScannerService> scanner;
    bool enabled = true;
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
    ASSERT_TRUE(flushed());
    EXPECT_EQ(codes.size(), 1);
}

TEST_F(ScreenBarcodeScanner, NumericScanWithoutEnterIsDeliveredByTheIdleFlush) {
    type(field, "7501234567890");
    EXPECT_TRUE(codes.isEmpty());
    EXPECT_TRUE(scanner->idleFlushPending());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !codes.isEmpty(); }));
    EXPECT_EQ(codes, QStringList{"7501234567890"});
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

    // Without Enter it is never delivered.
    field->clear();
    pause();
    type(field, "ABC-123");  // a pause first: a new burst
    type(field, "XYZ");
    ASSERT_TRUE(flushed());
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
    ASSERT_TRUE(flushed());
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
    ASSERT_TRUE(testsupport::waitUntil([&] { return !scanner->idleFlushPending(); }));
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

TEST_F(ScreenBarcodeScanner, KeysOfAModalDialogOrAnotherWindowAreNotLookedAt) {
    QDialog dialog(&window);
    auto *amount = new QLineEdit(&dialog);
    dialog.setModal(true);
    dialog.show();
    type(amount, "1050");
    enter(amount);
    EXPECT_EQ(amount->text(), "1050");
    EXPECT_EQ(starts, 0);
    // Keys for the owner's field while the dialog is open are not captured either.
    pause();
    type(field, "7501234567890");
    enter(field);
    EXPECT_TRUE(codes.isEmpty());
    dialog.hide();

    QWidget other;
    auto *otherField = new QLineEdit(&other);
    other.show();
    pause();
    type(otherField, "7501234567890");
    enter(otherField);
    EXPECT_EQ(otherField->text(), "7501234567890");
    EXPECT_EQ(starts, 0);
    EXPECT_TRUE(codes.isEmpty());

    // Back in the owner's window a scan works.
    pause();
    type(field, "7501234567890");
    enter(field);
    EXPECT_EQ(codes, QStringList{"7501234567890"});
}
