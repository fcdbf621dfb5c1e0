// Return and Enter do what Space does on every kind of control a page offers: Qt's buttons, check
// boxes and drop-downs, and the app's own buttons, tiles, cards and menu rows.
#include "shared/widgets/return_presses_buttons.h"

#include "features/daily_summary/presentation/summary_card.h"
#include "features/sales/presentation/pos/quick_sale_customer_pick_card.h"
#include "features/sales/presentation/sale_create_sheets.h"
#include "features/sales/presentation/sales_module/sales_module_menu.h"
#include "shared/grid/sort_sheet.h"
#include "shared/widgets/brenmo_button.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>

namespace {

// A control and how many times it has done what it is for.
struct ReturnKeyControl {
    QWidget *widget;
    // Gives the total since the control was made, not since the last key, and may be called many
    // times while a test waits.
    std::function<int()> activations;
};

// Counts the clicks of a button of any kind.
ReturnKeyControl returnKeyButton(QAbstractButton *button) {
    // The spy lives on the heap because the returned function uses it after this one has returned.
    // It is deleted along with the button, so activations must not be called once the button is
    // gone.
    auto *spy = new QSignalSpy(button, &QAbstractButton::clicked);
    QObject::connect(button, &QObject::destroyed, [spy] { delete spy; });
    return {button, [spy] { return int(spy->count()); }};
}

struct ReturnKeyCase {
    // Used only to name the control in failure messages.
    const char *kind;
    // Makes a fresh control under the given parent. The table itself is built before main, when no
    // widget may exist yet, so creation waits until a test calls this.
    std::function<ReturnKeyControl(QWidget *parent)> make;
};

const ReturnKeyCase kReturnKeyCases[] = {
    {"push button", [](QWidget *p) { return returnKeyButton(new QPushButton(QStringLiteral("Guardar"), p)); }},
    {"tool button",
     [](QWidget *p) {
         auto *b = new QToolButton(p);
         b->setText(QStringLiteral("Filtrar"));
         b->setFocusPolicy(Qt::StrongFocus);
         return returnKeyButton(b);
     }},
    {"check box", [](QWidget *p) { return returnKeyButton(new QCheckBox(QStringLiteral("Activo"), p)); }},
    {"radio button", [](QWidget *p) { return returnKeyButton(new QRadioButton(QStringLiteral("Efectivo"), p)); }},
    {"app button", [](QWidget *p) { return returnKeyButton(new BrenmoButton(QStringLiteral("Cobrar"), [] {}, p)); }},
    {"sort row", [](QWidget *p) { return returnKeyButton(new SortSheetRow({"total", "Total"}, std::nullopt, p)); }},
    {"selection card",
     [](QWidget *p) { return returnKeyButton(new SelectionCard(QStringLiteral("Tienda"), QStringLiteral("store"), false, p)); }},
    {"customer card", [](QWidget *p) { return returnKeyButton(new QuickSaleCustomerPickCard([] {}, p)); }},
    {"menu row",
     [](QWidget *p) { return returnKeyButton(new salesmenu::Row(AppIcon::history, QStringLiteral("Historial"), std::nullopt, p)); }},
    {"summary tile",
     [](QWidget *p) {
         auto *tile = new SummaryTapFrame(p);
         // The tile is empty, so it gets a minimum size to have an area at all.
         tile->setMinimumSize(120, 40);
         // The tile is counted by its own tapped signal rather than by a button's clicked.
         auto *spy = new QSignalSpy(tile, &SummaryTapFrame::tapped);
         QObject::connect(tile, &QObject::destroyed, [spy] { delete spy; });
         return ReturnKeyControl{tile, [spy] { return int(spy->count()); }};
     }},
    {"drop-down",
     [](QWidget *p) {
         auto *combo = new QComboBox(p);
         combo->addItems({QStringLiteral("CUP"), QStringLiteral("USD")});
         // Counts the times its list opened, closing it again.
         auto opened = std::make_shared<int>(0);
         // Asking for the count has a side effect: a list found open adds one and is closed, so
         // the next call finds it closed and returns the same number. The counter is shared, so
         // copies of this function agree on it.
         return ReturnKeyControl{combo, [combo, opened] {
                                     if (combo->view()->isVisible()) {
                                         ++*opened;
                                         combo->hidePopup();
                                     }
                                     return *opened;
                                 }};
     }},
};

class ScreenReturnKey : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running. The window has to be active
    // because Qt reports no focus widget for the application otherwise.
    void SetUp() override {
        ReturnPressesButtons::install(&filterOwner);
        // Passing the window as parent installs the layout on it; the test reaches it again
        // through window.layout().
        new QVBoxLayout(&window);
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // Declared before the window, so it is destroyed after it.
    QObject filterOwner;
    QWidget window;
};

}  // namespace

// Each control gets Space, Return and keypad Enter in turn, and each key must add exactly one
// activation.
TEST_F(ScreenReturnKey, EnterAndReturnDoWhatSpaceDoesOnEveryKindOfControl) {
    for (const ReturnKeyCase &c : kReturnKeyCases) {
        ReturnKeyControl control = c.make(&window);
        window.layout()->addWidget(control.widget);
        control.widget->show();
        control.widget->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), control.widget) << c.kind;
        int expected = 0;
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
            // The popup of a drop-down takes the focus while open: the key goes to the control again.
            control.widget->setFocus(Qt::TabFocusReason);
            // Enter is the keypad's key, so it is sent with the keypad modifier a real press
            // carries.
            QTest::keyClick(control.widget, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            // The expected total runs 1, 2, 3 over the three keys. A control that acted twice on
            // one key would overshoot and never match.
            ++expected;
            // Polls while events are processed, for up to five seconds, so a control may act some
            // time after the key is sent.
            EXPECT_TRUE(QTest::qWaitFor([&] { return control.activations() == expected; }, 5000))
                << c.kind << " after key " << QKeySequence(key).toString().toStdString() << ": " << control.activations();
        }
        // Leaves the window empty for the next control and, through the destroyed signal, frees
        // the spy that counted this one.
        delete control.widget;
    }
}

TEST_F(ScreenReturnKey, ADialogKeepsItsDefaultButtonRule) {
    QDialog dialog(&window);
    auto *layout = new QVBoxLayout(&dialog);
    auto *check = new QCheckBox(QStringLiteral("Imprimir"), &dialog);
    auto *ok = new QPushButton(QStringLiteral("Aceptar"), &dialog);
    ok->setDefault(true);
    layout->addWidget(check);
    layout->addWidget(ok);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // A check box toggles, as Space does; a focused push button is the dialog's own business.
    check->setFocus(Qt::TabFocusReason);
    QTest::keyClick(check, Qt::Key_Return);
    // The box starts unchecked, so one toggle leaves it checked while a second from the same key
    // would undo it.
    EXPECT_TRUE(check->isChecked());
    EXPECT_EQ(accepted.count(), 0);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    ok->setFocus(Qt::TabFocusReason);
    QTest::keyClick(ok, Qt::Key_Return);
    // Exactly one: the key must not press the button both through the dialog and through the
    // installed filter.
    EXPECT_EQ(accepted.count(), 1);
}
