// The point of sale at the keyboard, as a cashier works it: typing goes to the search field as
// soon as the page is up and again after a picker, pickers give the focus back, and Tab through
// the checkout reaches the note counters' fields where they stand.
#include "features/sales/quick_sale_server_fixture.h"

#include "features/sales/presentation/pos/checkout_scaffold.h"
#include "features/sales/presentation/pos/quick_sale_customer_pick_card.h"
#include "shared/widgets/return_presses_buttons.h"
#include "support/visible_focus.h"

#include <QKeyEvent>
#include <QLineEdit>

using namespace quicksaletest;
using testsupport::waitUntil;

namespace {

class ScreenPosKeyboard : public QuickSaleServerFixture {
protected:
    // Keys as a person types them, to whatever has the focus, each far enough from the last that
    // the scanner does not take them for a scan.
    void typeAsPerson(const QString &chars) {
        for (const QChar c : chars) {
            pass(BarcodeScannerService::kMaxInterKeyGapMs + 10);
            QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
            const int key = c.isLetter() ? c.toUpper().unicode() : c.unicode();
            QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, 30, key, 0, QString(c));
            down.setTimestamp(keyTime += 80);
            QApplication::sendEvent(target, &down);
            QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, 30, key, 0, QString(c));
            up.setTimestamp(keyTime += 1);
            QApplication::sendEvent(target, &up);
        }
    }
    // A key to whatever has the focus.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget *target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key, modifiers);
    }
    QString focusName() const {
        QWidget *focused = QApplication::focusWidget();
        return focused ? focused->objectName() : QStringLiteral("(nada)");
    }
    QuickSaleCustomerPickCard *customerCard() const { return findVisible<QuickSaleCustomerPickCard>("customer_pick_card"); }
    QWidget *customerSheet() const { return findVisible<QWidget>("pos_customer_pick_sheet"); }

    quint64 keyTime = 1000;
};

class ScreenPosKeyboardWidths : public ScreenPosKeyboard, public ::testing::WithParamInterface<int> {};

}  // namespace

// Letters typed as soon as the page is up land in the search field, in both layouts.
TEST_P(ScreenPosKeyboardWidths, TypingRightAfterThePageOpensReachesTheSearch) {
    open(GetParam());
    pass(20);
    typeAsPerson(QStringLiteral("frijol"));
    EXPECT_EQ(search()->text(), "frijol") << "foco en " << focusName().toStdString();
    EXPECT_EQ(model()->rowCount(), 1);
}

// The shift opened from the keyboard: the button that had the focus is gone once the shift is
// open (the header or the store chip shows it open instead), and the next product's name still
// lands in the search, not in the window's first control.
TEST_P(ScreenPosKeyboardWidths, OpeningAShiftLeavesTheFocusWhereTheCashierSells) {
    open(GetParam());
    pass(20);
    ASSERT_FALSE(s().activeShift);
    auto *openButton = findVisible<QPushButton>("open_shift_button");
    ASSERT_NE(openButton, nullptr);
    openButton->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    QLineEdit *cash = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (cash = findVisible<QLineEdit>("opening_cash_field")) && cash->hasFocus(); }));
    typeAsPerson(QStringLiteral("500"));
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return s().activeShift && !findVisible<QWidget>("open_shift_dialog"); }));
    EXPECT_TRUE(waitUntil([&] { return search()->hasFocus(); })) << "foco en " << focusName().toStdString();
    typeAsPerson(QStringLiteral("agua"));
    EXPECT_EQ(search()->text(), "agua") << "foco en " << focusName().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Screen, ScreenPosKeyboardWidths, ::testing::Values(1440, 800));

TEST_F(ScreenPosKeyboard, PickersGiveTheFocusBackWhenTheyClose) {
    open(1440);
    pass(20);
    // The ticket panel's customer card opens the picker with a click; once a choice is made the
    // next product's name still lands in the search.
    ASSERT_TRUE(waitUntil([&] { return customerCard() != nullptr; }));
    search()->setFocus(Qt::OtherFocusReason);
    click(customerCard());
    ASSERT_TRUE(waitUntil([&] { return customerSheet() != nullptr; }));
    click(findVisible<QPushButton>("no_customer_button"));
    ASSERT_TRUE(waitUntil([&] { return customerSheet() == nullptr; }));
    typeAsPerson(QStringLiteral("agua"));
    EXPECT_EQ(search()->text(), "agua") << "foco en " << focusName().toStdString();

    // Opened from the keyboard, the picker hands the focus back to the card when it closes.
    customerCard()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return customerSheet() != nullptr; }));
    EXPECT_TRUE(customerSheet()->isAncestorOf(QApplication::focusWidget())) << focusName().toStdString();
    press(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return customerSheet() == nullptr; }));
    EXPECT_EQ(QApplication::focusWidget(), customerCard()) << "foco en " << focusName().toStdString();
}

TEST_F(ScreenPosKeyboard, ReturnChargesAndTabReachesTheCountedNotesOnceTheyHaveLoaded) {
    exec(QStringLiteral("INSERT INTO currency_denominations (row_id, currency_id, value, sort_order) VALUES "
                        "('d1', '1', 100, 1), ('d2', '1', 50, 2), ('d3', '1', 20, 3)"));
    ReturnPressesButtons::install(&window);
    shiftOpenOnDevice();
    open(1440);
    pass(20);

    // Keyboard only: the product found by name, added with Return, charged with Return.
    typeAsPerson(QStringLiteral("frijol"));
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return inCart("3") == 1; }));
    auto *charge = findVisible<QPushButton>("checkout_button");
    ASSERT_NE(charge, nullptr);
    charge->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return s().currentStep == 1 && page()->checkout()->isVisible(); }));

    // The cash line's note counter loads its notes after the checkout is drawn.
    auto *header = findVisible<QPushButton>("denomination_header");
    ASSERT_TRUE(waitUntil([&] { return (header = findVisible<QPushButton>("denomination_header")) != nullptr; }));
    header->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);  // opens the section
    ASSERT_TRUE(header->isChecked());
    QList<QLineEdit *> counts;
    for (auto *field : page()->checkout()->findChildren<QLineEdit *>("denomination_count"))
        if (field->isVisible()) counts << field;
    ASSERT_EQ(counts.size(), 3);
    std::sort(counts.begin(), counts.end(), [](QLineEdit *a, QLineEdit *b) {
        return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y();
    });
    for (QLineEdit *expected : counts) {
        press(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected) << "foco en " << focusName().toStdString();
    }
    // And back up to the section's heading.
    for (int i = 0; i < counts.size(); ++i) press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), header) << "foco en " << focusName().toStdString();
}

// Tab from the search goes round the whole page, the header's controls included (the store and
// the user), each showing its focus.
TEST_F(ScreenPosKeyboard, TabReachesTheHeadersControls) {
    addStore(QStringLiteral("2"), QStringLiteral("Tienda Norte"));
    AppTheme::install(*qApp);
    open(1440);
    pass(20);
    search()->setFocus(Qt::TabFocusReason);
    QStringList stops;
    QStringList unseen;
    for (int i = 0; i < 60; ++i) {
        press(Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        if (!now || now == search()) break;
        stops << testsupport::nameOf(now);
        if (!testsupport::focusIsVisible(now)) unseen << testsupport::nameOf(now);
    }
    qApp->setStyleSheet(QString());
    EXPECT_TRUE(stops.contains("store_selector_chip")) << stops.join(' ').toStdString();
    EXPECT_TRUE(stops.contains("user_chip")) << stops.join(' ').toStdString();
    EXPECT_EQ(unseen, QStringList{}) << stops.join(' ').toStdString();
}
