/*
 * Drives the ticket panel, its lines model, the customer card and the category strip on their own,
 * with no page around them. Data goes in through setState, setLines or setData and is read back
 * from labels, model roles and properties; taps come out through callbacks given at construction,
 * which the tests count or collect. Most steps go on with the same widget, so a later check often
 * depends on the state and the counts left by the earlier ones. Amounts are compared as finished
 * text, which fixes rounding, separators and sign along with the sums.
 */
#include "features/sales/presentation/pos/desktop_ticket_panel.h"
#include "features/sales/presentation/pos/pos_category_strip.h"
#include "features/sales/presentation/pos/quick_sale_customer_pick_card.h"
#include "support/test_text.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {
using testsupport::moneyText;

// Money as the screens write it: a no-break space before "$".

CreateSaleLineRequest cartLine(const char *name, qint64 quantity, std::optional<double> price, double discount = 0) {
    CreateSaleLineRequest l;
    // The id is derived from the name, so two lines with the same name in any letter case count as
    // the same product.
    l.productId = QString::fromUtf8(name).toLower();
    l.productName = QString::fromUtf8(name);
    l.quantity = quantity;
    l.unitPrice = price;
    l.discount = discount;
    return l;
}

// Searches the whole tree below root by object name. The label must exist there, because the
// pointer is followed at once.
QString text(QWidget *root, const char *name) { return root->findChild<QLabel *>(name)->text(); }

}  // namespace

TEST(ScreenDesktopTicketPanel, ShowsTheCartTotalsAndTheCheckoutButton) {
    int picks = 0, checkouts = 0;
    // The first callback is the customer card's tap, the second the checkout button's. Both
    // counters must outlive the panel, which holds references to them through the lambdas.
    DesktopTicketPanel panel([&] { ++picks; }, [&] { ++checkouts; });
    panel.resize(380, 700);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    // Empty cart: the empty view, 0 units, zero amounts, and "Cobrar" still enabled.
    EXPECT_TRUE(panel.findChild<QWidget *>("ticket_empty_view")->isVisible());
    EXPECT_EQ(text(&panel, "ticket_empty_title"), "Carrito vacío");
    EXPECT_EQ(text(&panel, "ticket_units_pill"), "0");
    EXPECT_EQ(text(&panel, "ticket_subtotal_value"), moneyText("0,00"));
    EXPECT_EQ(text(&panel, "ticket_discount_value"), moneyText("0,00")) << "no sign for no discount";
    EXPECT_EQ(text(&panel, "ticket_total_value"), moneyText("0,00"));
    EXPECT_TRUE(panel.checkoutButton()->isEnabled());
    // Space goes through the button's keyboard path, and the count of 1 it leaves is the baseline
    // for the disabled click further down.
    panel.checkoutButton()->setFocus();
    QTest::keyClick(panel.checkoutButton(), Qt::Key_Space);
    EXPECT_EQ(checkouts, 1);

    QuickSaleState state;
    // One line for each kind of amount: a price with thousands and decimals, no price at all, and
    // a discount of its own. The units add up to 3 + 2 + 1 = 6.
    state.items = {cartLine("Pan de molde integral con semillas de la casa, bolsa grande", 3, 1234.5),
                   cartLine("Agua", 2, std::nullopt), cartLine("Café", 1, 10, 2.5)};
    state.discountAmount = 4.5;
    panel.setState(state);
    EXPECT_EQ(text(&panel, "ticket_units_pill"), "6");  // units, not lines
    EXPECT_TRUE(panel.linesView()->isVisible());
    EXPECT_FALSE(panel.findChild<QWidget *>("ticket_empty_view")->isVisible());
    const QAbstractItemModel *model = panel.linesView()->model();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(0, 0).data(TicketLinesModel::DetailRole).toString(), "3 x " + moneyText("1.234,50"));
    // 3 x 1234.5 = 3703.5; the line has no discount, so nothing is taken off.
    EXPECT_EQ(model->index(0, 0).data(TicketLinesModel::SubtotalRole).toString(), moneyText("3.703,50"));
    // A line without unit price: the money form of 0.
    EXPECT_EQ(model->index(1, 0).data(TicketLinesModel::DetailRole).toString(), "2 x " + moneyText("0,00"));
    EXPECT_EQ(model->index(1, 0).data(TicketLinesModel::SubtotalRole).toString(), moneyText("0,00"));
    // The line's own discount is already off here: 1 x 10 - 2.5 = 7.5.
    EXPECT_EQ(model->index(2, 0).data(TicketLinesModel::SubtotalRole).toString(), moneyText("7,50"));
    // The subtotal adds the lines after their own discounts: 3703.5 + 0 + 7.5 = 3711. The discount
    // row then shows only the sale's 4.5, without the line's 2.5, and the total is 3711 - 4.5 =
    // 3706.5.
    EXPECT_EQ(text(&panel, "ticket_subtotal_value"), moneyText("3.711,00"));
    EXPECT_EQ(text(&panel, "ticket_discount_value"), "- " + moneyText("4,50"));
    EXPECT_EQ(text(&panel, "ticket_total_value"), moneyText("3.706,50"));
    EXPECT_EQ(text(&panel, "checkout_amount"), moneyText("3.706,50"));

    // Lines of 3 and 2 units.
    state.items = {cartLine("A", 3, 1), cartLine("B", 2, 1)};
    panel.setState(state);
    EXPECT_EQ(text(&panel, "ticket_units_pill"), "5");

    // While the sale is being submitted "Cobrar" cannot be pressed.
    state.isSubmitting = true;
    panel.setState(state);
    EXPECT_FALSE(panel.checkoutButton()->isEnabled());
    QTest::mouseClick(panel.checkoutButton(), Qt::LeftButton);
    // Still the 1 from the Space key earlier: the click on the disabled button added nothing.
    EXPECT_EQ(checkouts, 1);

    // The customer card inside hands its tap to the page.
    QTest::mouseClick(panel.customerCard(), Qt::LeftButton);
    // The state is still submitting at this point, which holds back the checkout button but not
    // the customer card.
    EXPECT_EQ(picks, 1);
}

TEST(TicketLinesModel, StartsOverOnlyWhenWhatTheLinesShowChanges) {
    TicketLinesModel model;
    // The spy must be connected before the first setLines, or the reset that fills the model would
    // be missed and the later counts would be off by one.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    const QList<CreateSaleLineRequest> lines{cartLine("Pan", 2, 10), cartLine("Agua", 1, 5), cartLine("Café", 1, 8)};
    model.setLines(lines);
    ASSERT_EQ(resets.size(), 1);
    // The same lines, in a list of their own: nothing to show anew.
    model.setLines(QList<CreateSaleLineRequest>(lines.begin(), lines.end()));
    // Building the list from iterators gives it storage of its own, where a plain copy would share
    // it. The model therefore has to find the lines equal by their contents.
    EXPECT_EQ(resets.size(), 1);

    // Each change shows in the second line's texts.
    struct Case {
        const char *what;
        QList<CreateSaleLineRequest> lines;
        const char *units;
        const char *price;
        const char *subtotal;
    };
    // The cases run in order on one model, each compared with the one before, so moving or
    // removing one changes what the next proves. "price" keeps the quantity of 3 and moves only 5
    // to 6, giving 18; "discount" then takes 1 off the whole line, not off each unit: 3 x 6 - 1 =
    // 17.
    const Case cases[] = {
        {"quantity", {cartLine("Pan", 2, 10), cartLine("Agua", 3, 5), cartLine("Café", 1, 8)}, "3 x ", "5,00", "15,00"},
        {"price", {cartLine("Pan", 2, 10), cartLine("Agua", 3, 6), cartLine("Café", 1, 8)}, "3 x ", "6,00", "18,00"},
        {"discount", {cartLine("Pan", 2, 10), cartLine("Agua", 3, 6, 1), cartLine("Café", 1, 8)}, "3 x ", "6,00", "17,00"},
        {"line added before", {cartLine("Sal", 1, 1), cartLine("Pan", 2, 10), cartLine("Agua", 3, 6, 1)}, "2 x ", "10,00",
         "20,00"},
        {"line gone", {cartLine("Sal", 1, 1), cartLine("Agua", 3, 6, 1)}, "3 x ", "6,00", "17,00"},
    };
    // Starts at 1 for the reset that filled the model; from there each case must add exactly one,
    // neither none nor two.
    int expectedResets = 1;
    for (const Case &c : cases) {
        model.setLines(c.lines);
        EXPECT_EQ(resets.size(), ++expectedResets) << c.what;
        // The row count is asserted first because the checks below read c.lines by row and rely on
        // a second row being there.
        ASSERT_EQ(model.rowCount(), c.lines.size()) << c.what;
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_EQ(model.index(row, 0).data().toString(), c.lines[row].productName) << c.what;
        EXPECT_EQ(model.index(1, 0).data(TicketLinesModel::DetailRole).toString(), c.units + moneyText(c.price)) << c.what;
        EXPECT_EQ(model.index(1, 0).data(TicketLinesModel::SubtotalRole).toString(), moneyText(c.subtotal)) << c.what;
    }
}

TEST(ScreenQuickSaleCustomerPickCard, TextsWithAndWithoutCustomer) {
    int taps = 0;
    QuickSaleCustomerPickCard card([&] { ++taps; });
    card.show();
    EXPECT_EQ(card.title(), "Cliente");
    EXPECT_EQ(card.subtitle(), QString::fromUtf8("Opcional · toca para elegir"));
    QuickSaleState state;
    Contact contact;
    contact.name = QStringLiteral("<b>María</b> López");
    state.selectedContact = contact;
    card.setState(state);
    EXPECT_EQ(card.title(), "<b>María</b> López");  // plain text, never markup
    // A QLabel left on its default format would detect the tags and show the name in bold, while
    // title() alone could not tell the difference.
    EXPECT_EQ(card.findChild<QLabel *>("customer_card_title")->textFormat(), Qt::PlainText);
    EXPECT_EQ(card.subtitle(), "Toca para cambiar o quitar");
    card.setFocus();
    QTest::keyClick(&card, Qt::Key_Space);
    EXPECT_EQ(taps, 1);
}

TEST(PosCategoryStripIcons, FirstMatchingRuleWins) {
    struct Case {
        const char *name;
        AppIcon icon;
    };
    // "Café y pan" and "PAN CAFÉ" each hold a word for two icons and both get the café one, so the
    // order of the rules decides, not the order of the words or their case. A name that matches
    // nothing, the empty one included, falls back to the general category icon.
    const Case cases[] = {
        {"Panadería", AppIcon::bakeryDining}, {"Bebidas", AppIcon::localDrink},
        {"Café y pan", AppIcon::localCafe},   {"PAN CAFÉ", AppIcon::localCafe},
        {"Snacks", AppIcon::cookie},          {"Dulces", AppIcon::cookie},
        {"Almuerzos", AppIcon::lunchDining},  {"Comida rápida", AppIcon::lunchDining},
        {"Ferretería", AppIcon::category},    {"", AppIcon::category},
    };
    for (const Case &c : cases) EXPECT_EQ(PosCategoryStrip::iconForCategory(QString::fromUtf8(c.name)), c.icon) << c.name;
}

TEST(ScreenPosCategoryStrip, EntriesCountsAndHighlight) {
    QStringList selected;
    PosCategoryStrip strip([&](const QString &id) { selected << id; });
    const QList<ProductCategory> categories = {{"c1", "Panadería"}, {"c2", "Bebidas"}};
    strip.setData("all", categories, {{"all", 12}, {"c1", 4}});
    strip.resize(800, PosCategoryStrip::kHeight);
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    EXPECT_EQ(strip.height(), 44);

    // Two categories give three entries: the strip puts its own "all" entry in front.
    ASSERT_EQ(strip.entries().size(), 3);
    EXPECT_EQ(strip.entries().at(0), (PosCategoryStrip::Entry{AppIcon::gridView, "all", "Todo"}));
    EXPECT_EQ(strip.entries().at(1), (PosCategoryStrip::Entry{AppIcon::bakeryDining, "c1", "Panadería"}));
    // Looks the chip up by id on each call, so it stays valid after setData has rebuilt the row.
    const auto count = [&](const char *id) { return strip.chip(id)->findChild<QLabel *>("category_chip_count")->text(); };
    EXPECT_EQ(count("all"), "12");
    EXPECT_EQ(count("c1"), "4");
    EXPECT_EQ(count("c2"), "0");  // missing from the counts
    const auto highlighted = [&] {
        QStringList ids;
        for (const auto &entry : strip.entries()) {
            if (strip.chip(entry.id)->property("selected").toBool()) ids << entry.id;
        }
        return ids;
    };
    EXPECT_EQ(highlighted(), QStringList{"all"});

    // A tap reports the id (also of the selected entry); the highlight moves with the rebuild.
    QTest::mouseClick(strip.chip("c2"), Qt::LeftButton);
    strip.chip("all")->setFocus();
    QTest::keyClick(strip.chip("all"), Qt::Key_Space);
    // Both taps were only reported. The strip does not select by itself: its owner has to answer
    // with setData.
    EXPECT_EQ(selected, (QStringList{"c2", "all"}));
    EXPECT_EQ(highlighted(), QStringList{"all"});
    strip.chip("c2")->setFocus();
    strip.setData("c2", categories, {});
    EXPECT_EQ(highlighted(), QStringList{"c2"});
    EXPECT_EQ(strip.focusWidget(), strip.chip("c2"));  // the keyboard keeps its place
    strip.setData("nope", categories, {});
    // An id that no entry has leaves nothing highlighted; it does not fall back to "all".
    EXPECT_EQ(highlighted(), QStringList{});
}

// Walks the keyboard into the row from both ends and checks the scroll position after each step.
TEST(ScreenPosCategoryStrip, AChipTakingTheFocusScrollsIntoView) {
    // More categories than 800 pixels hold, between two fields, as at the point of sale.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    // Qt's Tab order follows the order in which widgets are created, so the fields are made on
    // either side of the strip and its first setData; the order in the layout would not decide it.
    auto *before = new QLineEdit(&window);
    before->setObjectName("before");
    PosCategoryStrip *strip = new PosCategoryStrip([](const QString &) {}, &window);
    QList<ProductCategory> categories;
    for (int i = 1; i <= 12; ++i)
        categories.append({QStringLiteral("c%1").arg(i), QStringLiteral("Categoría número %1").arg(i)});
    strip->setData("all", categories, {});
    auto *after = new QLineEdit(&window);  // after the chips in the Tab order
    after->setObjectName("after");
    layout->addWidget(before);
    layout->addWidget(strip);
    layout->addWidget(after);
    window.resize(800, 200);
    window.show();
    window.activateWindow();
    // Waits for the window to be active, not just exposed, because QApplication::focusWidget
    // reports a widget only in the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QWidget *viewport = strip->findChild<QScrollArea *>()->viewport();
    const auto inView = [&](const char *id) {
        QPushButton *chip = strip->chip(id);
        // The chip's whole rectangle, in viewport coordinates, must fit: one that is cut off at
        // the edge counts as out of view.
        return viewport->rect().contains(QRect(chip->mapTo(viewport, QPoint(0, 0)), chip->size()));
    };
    ASSERT_TRUE(inView("all"));
    // Without overflow nothing would have to scroll, and the checks that a chip comes into view
    // would prove nothing.
    ASSERT_FALSE(inView("c12")) << "the row must overflow";

    // Back from the field after the row: the last chip, partly off screen, comes into view.
    after->setFocus();
    QTest::keyClick(after, Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), strip->chip("c12"));
    EXPECT_TRUE(inView("c12"));
    // The first chip has left the view, so the row really scrolled.
    EXPECT_FALSE(inView("all"));
    // Leaving the row keeps it where it is; coming in from the field before it shows the first chip.
    QTest::keyClick(strip->chip("c12"), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), after);
    EXPECT_TRUE(inView("c12"));
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), strip->chip("all"));
    EXPECT_TRUE(inView("all"));

    // Rebuilt while the last chip has the keyboard: it stays in view.
    strip->chip("c12")->setFocus();
    strip->setData("c12", categories, {});
    // The position is waited for, since the rebuilt row may get its final layout only once events
    // have run. inView fetches the chip anew each time, so it measures the one now in the row.
    ASSERT_TRUE(testsupport::waitUntil([&] { return inView("c12"); }));
    EXPECT_EQ(QApplication::focusWidget(), strip->chip("c12"));
}
