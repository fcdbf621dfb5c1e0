// The back-office sale wizard as a person meets it: "/sales/create" over a real tenant database,
// driven by objectName with the mouse and the keyboard. Set LIRVANE_SCREENSHOT_DIR to keep a PNG
// of each step.
#include "features/sales/presentation/sale_create_page.h"
#include "features/sales/presentation/sale_create_sheets.h"
#include "features/sales/presentation/sales_pos_shell_page.h"
#include "features/sales/sale_create_fixture.h"
#include "shared/widgets/brenmo_button.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QToolButton>

using namespace salecreatetest;
using testsupport::waitUntil;

namespace {

// Runs the three-step sale wizard inside a real router and window, and checks what the widgets
// show against the wizard's state, the sync queue and the tenant database. openWizard() comes
// first in a test, because the other helpers look widgets up in the window it fills. From there
// pickWithKeys() and addLine() go through the sheets, goForward() changes step and typeDiscount()
// edits the summary. Much of the work ends asynchronously, so the helpers wait on a condition and
// then let pending events run before the caller reads a label. A fatal assertion inside a helper
// ends that helper, not the test that called it.
class ScreenSaleCreate : public SaleCreateFixture {
protected:
    // Signs in, builds the wizard's holder and opens "/sales/create" over "/sales".
    void openWizard(int width = 1280) {
        // The route builder below hands `wizard` to the page, so the holder must exist before the
        // router opens "/sales/create".
        buildWizard();
        std::vector<RouteDef> routes;
        routes.push_back({QStringLiteral("/sales"), RouteDef::Kind::Root, {}, [](const RouteContext &) {
                              auto *page = new QLabel(QStringLiteral("ventas"));
                              page->setObjectName(QStringLiteral("sales_stub"));
                              return page;
                          }});
        routes.push_back({QStringLiteral("/sales/create"), RouteDef::Kind::Root, QStringLiteral("/sales"),
                          [this](const RouteContext &ctx) {
                              // The page keeps this callback and runs it after a sale. The
                              // QPointer turns null if the router is destroyed first, and the
                              // navigation is then skipped.
                              QPointer<Router> r = ctx.router;
                              auto onCreated = [r] {
                                  // The refresh runs before the navigation, so once the location
                                  // reads "/sales" the refresh has already been asked for. The
                                  // first test counts on this order.
                                  refreshAfterSale();
                                  if (r) r->go(QStringLiteral("/sales"));
                              };
                              return new SaleCreatePage(onCreated, wizard);
                          }});
        router = std::make_unique<Router>(std::move(routes));
        // Adding the router's view to this layout makes it a descendant of the window, which is
        // why the lookups through `window` reach the page and its fields.
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->view());
        window.resize(width, 860);
        router->go(QStringLiteral("/sales/create"));
        window.show();
        QApplication::setActiveWindow(&window);
        // Keyboard focus follows the active window. Without this wait, checks such as hasFocus()
        // in addLine() could fail although the wizard moved the focus correctly.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        ASSERT_NE(wizardPage(), nullptr);
        // Loading also ends when the catalogue read fails, so a test that scripts a failure can
        // open the wizard with this same helper.
        ASSERT_TRUE(waitUntil([&] { return !w().isCatalogLoading; }));
        // The state has changed by now. This turn of the event loop lets the widgets catch up with
        // it before the test reads them.
        QCoreApplication::processEvents();
    }
    SaleCreatePage *wizardPage() const { return window.findChild<SaleCreatePage *>(); }
    BrenmoButton *button(const char *name) const { return findVisible<BrenmoButton>(QString::fromLatin1(name)); }
    // A button with an action: shown and enabled.
    bool live(const char *name) const {
        // False covers a button that is absent or hidden as well as one that is disabled.
        BrenmoButton *b = button(name);
        return b && b->isEnabled();
    }
    QString caption() const { return text(QStringLiteral("step_caption")); }
    SelectionCard *card(const char *name) const { return find<SelectionCard>(QString::fromLatin1(name)); }
    template <typename Sheet>
    Sheet *sheet() const {
        // A closed sheet can remain a child of the window for a while, so finished ones are passed
        // over. Null therefore means that no sheet of this type is open, which callers wait for
        // after closing one.
        for (auto *s : window.findChildren<Sheet *>())
            if (!s->isFinished()) return s;
        return nullptr;
    }
    // Presses the focused control's Enter.
    static void enter(QWidget *widget) {
        // The widget must not be null. A disabled button is acceptable: it takes neither the focus
        // nor the key, and the tests use that to show that Enter does not get past a blocked step.
        widget->setFocus(Qt::TabFocusReason);
        QTest::keyClick(widget, Qt::Key_Return);
    }
    // Opens a card's sheet with the keyboard, types `search` and takes the first row.
    void pickWithKeys(const char *cardName, const QString &search) {
        enter(card(cardName));
        ASSERT_TRUE(waitUntil([&] { return sheet<SaleCreateSelectionSheet>() != nullptr; }));
        auto *s = sheet<SaleCreateSelectionSheet>();
        // keyClicks() types ASCII only, so `search` must be a part of the label without accents.
        QTest::keyClicks(s->searchField(), search);
        QTest::keyClick(s->searchField(), Qt::Key_Down);
        QTest::keyClick(s->list(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return sheet<SaleCreateSelectionSheet>() == nullptr; }));
        // Lets the card redraw with the new choice, since callers read its text right after this
        // returns.
        QCoreApplication::processEvents();
    }
    // Adds a line through the sheet with the keyboard: search, choose, quantity, price.
    void addLine(const QString &search, const QString &quantity, std::optional<QString> price = std::nullopt) {
        enter(button("add_product_button"));
        ASSERT_TRUE(waitUntil([&] { return sheet<SaleCreateAddProductSheet>() != nullptr; }));
        auto *s = sheet<SaleCreateAddProductSheet>();
        QTest::keyClicks(s->searchField(), search);
        QTest::keyClick(s->searchField(), Qt::Key_Down);
        QTest::keyClick(s->list(), Qt::Key_Return);
        // Choosing a row must both set the product and move the focus to the quantity, so that the
        // user can go on typing without the mouse.
        ASSERT_TRUE(s->chosen());
        ASSERT_TRUE(s->quantityField()->hasFocus());
        // Selecting first makes the typed digits replace what the field holds instead of being
        // added to it.
        s->quantityField()->selectAll();
        QTest::keyClicks(s->quantityField(), quantity);
        // Without a price the field keeps what the chosen product brought, so the line is sold at
        // the catalogue price.
        if (price) {
            s->priceField()->selectAll();
            QTest::keyClicks(s->priceField(), *price);
        }
        // Return in the quantity field submits the sheet, also when the price was the last field
        // typed.
        QTest::keyClick(s->quantityField(), Qt::Key_Return);
        // The sheet stays open when a value is refused, so a bad quantity or price ends here as a
        // timeout.
        ASSERT_TRUE(waitUntil([&] { return sheet<SaleCreateAddProductSheet>() == nullptr; }));
        QCoreApplication::processEvents();
    }
    void goForward(const char *name) {
        ASSERT_TRUE(live(name)) << name;
        enter(button(name));
        // Compares the step in the state with the one on the page instead of with a fixed number,
        // so the same helper serves the first and the second step.
        ASSERT_TRUE(waitUntil([&] { return w().currentStep == wizardPage()->shownStep(); }));
        pass(350);  // the slide
    }
    void typeDiscount(const QString &value) {
        auto *field = findVisible<QLineEdit>(QStringLiteral("discount_field"));
        ASSERT_NE(field, nullptr);
        field->setFocus();
        field->selectAll();
        // Keys arrive one by one and the wizard reads the text after each of them. Typing "1e2"
        // therefore passes through "1", which is read, before reaching "1e", which is not.
        QTest::keyClicks(field, value);
        QCoreApplication::processEvents();
    }
    void shot(const char *name) {
        const QByteArray dir = qgetenv("LIRVANE_SCREENSHOT_DIR");
        // With the variable unset nothing is drawn or written, so ordinary runs leave no files
        // behind.
        if (dir.isEmpty()) return;
        QCoreApplication::processEvents();
        // The folder must already exist, as save() does not create it.
        window.grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
    }
};

}  // namespace

TEST_F(ScreenSaleCreate, ThreeStepsRecordADraftAndTheDialogLeadsBackToSales) {
    openWizard();
    EXPECT_EQ(caption(), QStringLiteral("Paso 1 de 3"));
    auto *progress = find<QProgressBar>(QStringLiteral("step_progress"));
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->height(), 4);
    // One third, written as a cross-multiplication so that integer division cannot hide a wrong
    // value.
    EXPECT_EQ(progress->value() * 3, progress->maximum() * 1);
    EXPECT_FALSE(live("step1_continue"));
    shot("sale_create_step1_empty");

    pickWithKeys("location_card", QStringLiteral("centro"));
    EXPECT_EQ(card("location_card")->shownText(), QStringLiteral("Tienda Centro"));
    EXPECT_EQ(card("location_card")->shownSubtitle(), QStringLiteral("Calle A #100"));
    pickWithKeys("customer_card", QStringLiteral("ana"));
    auto *notes = find<QPlainTextEdit>(QStringLiteral("notes_field"));
    notes->setFocus();
    // A pasted note longer than the back office keeps is cut to its first 2000 characters.
    notes->insertPlainText(QString(2500, QLatin1Char('x')));
    // The field cuts the text at once, while the state follows later and has to be waited for:
    // 2500 characters go in and 2000 remain in both.
    EXPECT_EQ(notes->toPlainText().size(), 2000);
    ASSERT_TRUE(waitUntil([&] { return w().notes.value_or(QString()).size() == 2000; }));
    notes->clear();
    QTest::keyClicks(notes, QStringLiteral("Entregar el lunes"));
    shot("sale_create_step1");
    goForward("step1_continue");
    EXPECT_EQ(caption(), QStringLiteral("Paso 2 de 3"));
    EXPECT_EQ(progress->value(), 2);
    EXPECT_TRUE(findVisible<QWidget>(QStringLiteral("empty_lines")));
    EXPECT_FALSE(live("step2_continue"));

    addLine(QStringLiteral("refresco"), QStringLiteral("2"));
    // The search also finds a product by its barcode.
    addLine(QStringLiteral("7700000000031"), QStringLiteral("1"));
    // Two at 250,00 make 500,00, and one at 387,50 brings the subtotal to 887,50.
    EXPECT_EQ(text(QStringLiteral("step2_subtotal")), moneyText("887,50"));
    shot("sale_create_step2");
    goForward("step2_continue");
    EXPECT_EQ(caption(), QStringLiteral("Paso 3 de 3"));
    EXPECT_EQ(progress->value(), 3);
    EXPECT_EQ(text(QStringLiteral("summary_location")), QStringLiteral("Tienda Centro"));
    EXPECT_EQ(text(QStringLiteral("summary_customer")), QStringLiteral("Ana Pérez"));
    EXPECT_EQ(text(QStringLiteral("summary_notes")), QStringLiteral("Entregar el lunes"));
    EXPECT_EQ(text(QStringLiteral("summary_products_title")), QStringLiteral("Productos (2)"));
    // The discount is typed with a decimal comma: 887,50 less 87,50 leaves 800,00.
    typeDiscount(QStringLiteral("87,5"));
    EXPECT_EQ(text(QStringLiteral("summary_discount")), QStringLiteral("- ") + moneyText("87,50"));
    EXPECT_EQ(text(QStringLiteral("summary_total")), moneyText("800,00"));
    shot("sale_create_step3");

    connectivity->setOnline(true);
    // Emptied here so that the wait for GET "/sale-order" at the end can be met only by a request
    // made from this point on.
    backoffice.server().clearRequestLog();
    enter(button("confirm_button"));
    ASSERT_TRUE(waitUntil([&] { return confirmation() != nullptr; }));
    PosSaleConfirmedDialog *dialog = confirmation();
    EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("change_box")), nullptr);
    auto *folio = dialog->findChild<QLabel *>(QStringLiteral("confirmed_folio"));
    ASSERT_NE(folio, nullptr);
    // The folio is still a provisional one in this dialog, even though the connection is on.
    EXPECT_TRUE(folio->text().contains(QStringLiteral("PROVISIONAL-"))) << folio->text().toStdString();
    const QList<dailysummarytest::QueueRow> queued = queue(QStringLiteral("sale"));
    ASSERT_EQ(queued.size(), 1);
    // The typed "87,5" must reach the queue as the number 87.5. Binary floating point holds it
    // exactly, so a plain comparison is enough.
    EXPECT_EQ(queued.first().payload.value(QStringLiteral("discountAmount")).toDouble(), 87.5);
    EXPECT_EQ(w().createdSale->status, SaleStatus::draft);
    EXPECT_EQ(stockOf("4"), 38);
    shot("sale_create_confirmed");
    // Recording the sale refreshes nothing by itself. The count moves when the dialog is left,
    // because the refresh belongs to the page's onCreated callback.
    EXPECT_EQ(inventoryBloc->refreshes, 0);

    dialog->startNewSale();
    ASSERT_TRUE(waitUntil([&] { return router->currentLocation() == QStringLiteral("/sales"); }));
    EXPECT_EQ(inventoryBloc->refreshes, 1);
    EXPECT_TRUE(waitUntil([&] { return !requestsFor("GET", "/sale-order").empty(); }));
    // Leaving the page must also close the wizard's holder. That may happen after the location has
    // changed, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return wizard->isClosed(); }));
}

TEST_F(ScreenSaleCreate, ContinueNeedsAStoreThenALineAndEscStepsBack) {
    openWizard();
    // Without a store, neither the button nor Enter moves on.
    enter(button("step1_continue"));
    // The button is disabled without a store, so the Enter sent to it has no effect. Steps count
    // from 0 here and from 1 in the caption.
    EXPECT_EQ(wizardPage()->shownStep(), 0);
    pickWithKeys("location_card", QStringLiteral("norte"));
    goForward("step1_continue");
    EXPECT_FALSE(live("step2_continue"));
    addLine(QStringLiteral("cerveza"), QStringLiteral("1"));
    addLine(QStringLiteral("cerveza"), QStringLiteral("3"));
    ASSERT_EQ(w().items.size(), 2);  // the same product twice: two lines
    EXPECT_TRUE(live("step2_continue"));
    // Removes the first line twice. Once it is gone the other line becomes "remove_line_0", so the
    // button is looked up again on each pass, and the expected size goes 1, then 0.
    for (int i = 0; i < 2; ++i) {
        auto *remove = find<QToolButton>(QStringLiteral("remove_line_0"));
        ASSERT_NE(remove, nullptr);
        QTest::mouseClick(remove, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return w().items.size() == 1 - i; }));
        // The rows must be rebuilt before the next pass, or the lookup could return the button of
        // the line just removed.
        QCoreApplication::processEvents();
    }
    // Removing the last line blocks the step again, so the check follows the present lines and not
    // whether one was ever added.
    EXPECT_FALSE(live("step2_continue"));
    addLine(QStringLiteral("agua"), QStringLiteral("2"));

    // Back on step 1 another store keeps the line.
    router->back();
    ASSERT_TRUE(waitUntil([&] { return wizardPage()->shownStep() == 0; }));
    // Going back between steps stays within the page: the shown step changes and the route does
    // not.
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/sales/create"));
    pickWithKeys("location_card", QStringLiteral("centro"));
    EXPECT_EQ(w().items.size(), 1);
    goForward("step1_continue");
    goForward("step2_continue");
    ASSERT_TRUE(live("step3_back"));
    router->back();
    ASSERT_TRUE(waitUntil([&] { return wizardPage()->shownStep() == 1; }));
    // From step index 1 the first call returns to 0 and the second leaves the wizard for "/sales".
    router->back();
    router->back();
    ASSERT_TRUE(waitUntil([&] { return router->currentLocation() == QStringLiteral("/sales"); }));
    // Leaving halfway records nothing, although a store and a line had been chosen.
    EXPECT_TRUE(queue(QStringLiteral("sale")).isEmpty());
}

TEST_F(ScreenSaleCreate, TheCustomerSheetSearchesNamesInAnyCaseButNotEmails) {
    openWizard();
    enter(card("customer_card"));
    ASSERT_TRUE(waitUntil([&] { return sheet<SaleCreateSelectionSheet>() != nullptr; }));
    auto *s = sheet<SaleCreateSelectionSheet>();
    EXPECT_EQ(s->shownLabels(), (QStringList{"Ana Pérez", "Bruno Díaz"}));
    {
        // Tab from the search to the list: the current row shows by its tint alone, the same with
        // the focus and without (no frame offset inside it).
        auto *list = s->findChild<QListWidget *>("selection_list");
        ASSERT_NE(list, nullptr);
        list->setCurrentRow(0);
        QTest::keyClick(s->searchField(), Qt::Key_Tab);
        // hasFocus() needs an active window, while focusWidget() remembers which widget holds the
        // focus inside its own window. Either one proves that Tab reached the list.
        ASSERT_TRUE(list->hasFocus() || list->window()->focusWidget() == list);
        const QRect current = list->visualItemRect(list->item(0));
        // Takes the row's pixels with the focus and compares them with the same area without it.
        // clearFocus() leaves the current row as it is, so a difference could come only from how
        // the focus is drawn.
        const QImage focused = list->viewport()->grab(current).toImage();
        list->clearFocus();
        EXPECT_TRUE(list->viewport()->grab(current).toImage() == focused) << "the focus draws something inside the row";
        s->searchField()->setFocus(Qt::OtherFocusReason);
    }
    // "5552222" is the number on Bruno's own card, yet it finds nobody, because the search looks
    // at names. "a" finds both customers, Bruno through "Díaz".
    const std::pair<const char *, QStringList> searches[] = {
        {"PÉR", {"Ana Pérez"}}, {"díaz", {"Bruno Díaz"}}, {"ana@correo", {}}, {"5552222", {}}, {"a", {"Ana Pérez", "Bruno Díaz"}}};
    for (const auto &[needle, expected] : searches) {
        s->searchField()->clear();
        s->searchField()->insert(QString::fromUtf8(needle));  // typed as a paste: keyClicks takes ASCII only
        EXPECT_EQ(s->shownLabels(), expected) << needle;
    }
    s->searchField()->clear();
    QTest::keyClicks(s->searchField(), QStringLiteral("bru"));
    // Return in the search field takes the match directly, without first moving down to the list.
    QTest::keyClick(s->searchField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return w().selectedContact.has_value(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(card("customer_card")->shownText(), QStringLiteral("Bruno Díaz"));
    EXPECT_EQ(card("customer_card")->shownSubtitle(), QStringLiteral("5552222"));

    // Cleared, the sale goes without a customer.
    QTest::mouseClick(find<QToolButton>(QStringLiteral("customer_card_clear")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !w().selectedContact; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(card("customer_card")->shownText(), QStringLiteral("Selecciona un cliente"));
    pickWithKeys("location_card", QStringLiteral("centro"));
    goForward("step1_continue");
    addLine(QStringLiteral("agua"), QStringLiteral("1"));
    goForward("step2_continue");
    EXPECT_EQ(findVisible<QWidget>(QStringLiteral("summary_customer_row")), nullptr);
    enter(button("confirm_button"));
    ASSERT_TRUE(waitUntil([&] { return confirmation() != nullptr; }));
    // The key is left out of the payload altogether when there is no customer, instead of being
    // sent empty.
    EXPECT_FALSE(queue(QStringLiteral("sale")).first().payload.contains(QStringLiteral("contactId")));
}

TEST_F(ScreenSaleCreate, TheAddProductSheetChecksQuantityAndPriceOnlyWhenAdding) {
    openWizard();
    pickWithKeys("location_card", QStringLiteral("centro"));
    goForward("step1_continue");
    enter(button("add_product_button"));
    ASSERT_TRUE(waitUntil([&] { return sheet<SaleCreateAddProductSheet>() != nullptr; }));
    auto *s = sheet<SaleCreateAddProductSheet>();
    EXPECT_EQ(s->list()->count(), 5);
    EXPECT_EQ(s->list()->item(0)->text(), QStringLiteral("Agua mineral 1,5 L\nCód: AGUA-15 • Barras: 7700000000147 • ") + moneyText("100,00"));
    QTest::keyClicks(s->searchField(), QStringLiteral("BOLSA"));
    ASSERT_EQ(s->list()->count(), 1);
    QTest::keyClick(s->searchField(), Qt::Key_Return);
    ASSERT_TRUE(s->chosen());
    // This product brings no price, so the field stays empty and the user has to type one. The
    // first case below relies on that being refused as "Requerido".
    EXPECT_EQ(s->priceField()->text(), QString());
    shot("sale_create_add_product");

    // Letters cannot be typed into the quantity.
    s->quantityField()->clear();
    // The field drops the letters as they are typed and keeps the digit.
    QTest::keyClicks(s->quantityField(), QStringLiteral("a2b"));
    EXPECT_EQ(s->quantityField()->text(), QStringLiteral("2"));
    // An empty message means that the field shows no error.
    struct Case {
        const char *quantity;
        const char *price;
        const char *quantityMessage;
        const char *priceMessage;
    };
    // For text that does not read as an amount. "inf" and "1e3" belong here although C++ number
    // parsing would take them, while "-3" does read as an amount and gets "> 0" instead.
    const char *kPriceUnread = "No se entiende el importe. Escríbelo con coma decimal, por ejemplo 1.500,50.";
    const Case cases[] = {
        {"2", "", "", "Requerido"}, {"", "5", "Requerido", ""},  {"0", "5", "> 0", ""},     {"1", "0", "", "> 0"},
        {"1", "0.00", "", "> 0"},   {"1", "abc", "", kPriceUnread}, {"1", "-3", "", "> 0"}, {"1", "inf", "", kPriceUnread},
        {"1", "1e3", "", kPriceUnread}, {"00", "", "> 0", "Requerido"}, {"1", "0,00", "", "> 0"},
        // More units than a line of the till holds: the server would refuse the sale for good.
        {"2000000000", "0,01", "Máximo 999.999", ""}, {"1000000", "1", "Máximo 999.999", ""},
    };
    // Both fields are checked on each attempt, so "00" with no price shows two messages together.
    // The cases share one sheet, so a message from the case before must be gone when its field is
    // right again.
    for (const Case &c : cases) {
        // setText() bypasses a line edit's validator, so a case can hold text that could not be
        // typed, and the check made on adding is what answers.
        s->quantityField()->setText(QString::fromLatin1(c.quantity));
        s->priceField()->setText(QString::fromLatin1(c.price));
        QTest::keyClick(s->priceField(), Qt::Key_Return);
        EXPECT_EQ(s->quantityMessage(), QString::fromUtf8(c.quantityMessage)) << c.quantity << " / " << c.price;
        EXPECT_EQ(s->priceMessage(), QString::fromUtf8(c.priceMessage)) << c.quantity << " / " << c.price;
        EXPECT_FALSE(s->isFinished());
    }
    // None of the refused attempts may have left a line behind.
    EXPECT_TRUE(w().items.isEmpty());
    shot("sale_create_add_product_errors");

    // Un-choosing keeps the quantity and the search text; another product brings its price.
    s->quantityField()->setText(QStringLiteral("3"));
    QTest::mouseClick(s->findChild<QToolButton *>(QStringLiteral("clear_product")), Qt::LeftButton);
    EXPECT_FALSE(s->chosen());
    EXPECT_EQ(s->searchField()->text(), QStringLiteral("BOLSA"));
    s->searchField()->clear();
    QTest::keyClicks(s->searchField(), QStringLiteral("frijoles"));
    QTest::keyClick(s->searchField(), Qt::Key_Return);
    // The field writes the price with a decimal point and two decimals, unlike the labels, which
    // use a comma.
    EXPECT_EQ(s->priceField()->text(), QStringLiteral("387.50"));
    EXPECT_EQ(s->quantityField()->text(), QStringLiteral("3"));
    QTest::keyClick(s->quantityField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return w().items.size() == 1; }));
    EXPECT_EQ(w().items.first().quantity, 3);
    EXPECT_EQ(w().items.first().unitPrice, 387.5);
    EXPECT_EQ(w().items.first().productName, QStringLiteral("Frijoles negros 1 kg"));
}

// A shop without cents reads its prices whole in the add-product sheet, and a price with more
// decimals than the grid keeps them in its field (showing it never changes it).
TEST_F(ScreenSaleCreate, AShopWithoutCentsReadsThePricesOfTheAddProductSheetWhole) {
    // Changed before the wizard opens, so that the state it loads already carries zero decimals.
    exec(QStringLiteral("UPDATE currencies SET decimals = 0 WHERE id = '1'"));
    openWizard();
    ASSERT_EQ(w().moneyDecimals, 0);
    pickWithKeys("location_card", QStringLiteral("centro"));
    goForward("step1_continue");
    enter(button("add_product_button"));
    ASSERT_TRUE(waitUntil([&] { return sheet<SaleCreateAddProductSheet>() != nullptr; }));
    auto *s = sheet<SaleCreateAddProductSheet>();
    EXPECT_EQ(s->list()->item(0)->text(), QStringLiteral("Agua mineral 1,5 L\nCód: AGUA-15 • Barras: 7700000000147 • ") + moneyText("100"));
    // 250 shows whole, while 387.5 keeps its decimal and gets no padding zero. The shop with cents
    // shows the same price as "387.50".
    const std::pair<const char *, const char *> prices[] = {{"refresco", "250"}, {"frijoles", "387.5"}};
    for (const auto &[search, price] : prices) {
        // Also called on the first pass, when nothing has been chosen yet.
        s->unchoose();
        s->searchField()->clear();
        QTest::keyClicks(s->searchField(), QString::fromLatin1(search));
        QTest::keyClick(s->searchField(), Qt::Key_Return);
        ASSERT_TRUE(s->chosen()) << search;
        EXPECT_EQ(s->priceField()->text(), QString::fromLatin1(price)) << search;
    }
}

TEST_F(ScreenSaleCreate, TheDiscountReadsEitherSeparatorAndOneBelowZeroOrAboveTheSubtotalBlocksConfirming) {
    openWizard();
    pickWithKeys("location_card", QStringLiteral("centro"));
    goForward("step1_continue");
    addLine(QStringLiteral("agua"), QStringLiteral("1"));
    goForward("step2_continue");
    // The field starts at zero, so the summary can be confirmed without touching it.
    EXPECT_EQ(findVisible<QLineEdit>(QStringLiteral("discount_field"))->text(), QStringLiteral("0"));
    struct Case {
        const char *typed;
        const char *discountRow;  // empty: no row
        const char *total;
        const char *message;  // empty: confirmable
    };
    const char *negative = "El descuento no puede ser negativo.";
    const char *tooLarge = "El descuento de la venta supera el subtotal.";
    const char *unreadable = "No se entiende el descuento. Escríbelo como un importe, por ejemplo 1.000,50.";
    // A text that does not read keeps the discount read last (typed key by key: "10" of "10%", "1"
    // of "1e2") and blocks confirming.
    const Case cases[] = {
        {"12,5", "12,50", "87,50", ""},   {"12.5", "12,50", "87,50", ""},    {"10%", "10,00", "90,00", unreadable},
        {"0", "", "100,00", ""},          {"nan", "", "100,00", unreadable}, {"1e2", "1,00", "99,00", unreadable},
        {"abc", "1,00", "99,00", unreadable}, {"150", "150,00", "-50,00", tooLarge}, {"-5", "", "105,00", negative},
    };
    // The order of the cases matters, as each starts from the discount left by the one before.
    // "nan" keeps the 0, so no discount row shows, and "abc" keeps the 1,00 that "1e2" left. With
    // "-5" the row is hidden too, but the total still moves: 100 less -5 gives 105,00.
    for (const Case &c : cases) {
        typeDiscount(QString::fromLatin1(c.typed));
        auto *row = findVisible<QLabel>(QStringLiteral("summary_discount"));
        if (*c.discountRow) {
            ASSERT_NE(row, nullptr) << c.typed;
            EXPECT_EQ(row->text(), QStringLiteral("- ") + moneyText(c.discountRow)) << c.typed;
        } else {
            EXPECT_EQ(row, nullptr) << c.typed;
        }
        EXPECT_EQ(text(QStringLiteral("summary_total")), moneyText(c.total)) << c.typed;
        // The button and the message must agree: confirming is possible exactly when no message is
        // expected.
        EXPECT_EQ(live("confirm_button"), !*c.message) << c.typed;
        EXPECT_EQ(text(QStringLiteral("discount_error")), QString::fromUtf8(c.message)) << c.typed;
        if (QString::fromLatin1(c.typed) == QStringLiteral("150")) shot("sale_create_discount_above_subtotal");
    }
    shot("sale_create_negative_discount");
    // Enter in the field while the discount is negative records nothing.
    enter(button("confirm_button"));
    // Nothing signals that a confirmation was refused, so the test gives one time to appear before
    // it looks at the queue. The discount is still the -5 of the last case.
    pass(100);
    EXPECT_TRUE(queue(QStringLiteral("sale")).isEmpty());

    // A discount equal to the subtotal is accepted: 100 less 100 records a sale with a total of 0.
    typeDiscount(QStringLiteral("100"));
    enter(button("confirm_button"));
    ASSERT_TRUE(waitUntil([&] { return confirmation() != nullptr; }));
    EXPECT_DOUBLE_EQ(w().createdSale->total, 0);
}

TEST_F(ScreenSaleCreate, ARefusedSubmissionShowsItsMessageAndKeepsTheWizardOnTheSummary) {
    openWizard();
    pickWithKeys("location_card", QStringLiteral("centro"));
    // The contact goes straight to the wizard's holder, past the customer sheet, so that the
    // refusal has to come from the submission itself.
    wizard->add(SaleCreateContactSelected{contact("c2")});
    goForward("step1_continue");
    addLine(QStringLiteral("agua"), QStringLiteral("1"));
    goForward("step2_continue");
    enter(button("confirm_button"));
    EXPECT_TRUE(sees(SaleCreateBloc::kNotACustomer));
    EXPECT_EQ(wizardPage()->shownStep(), 2);
    EXPECT_EQ(confirmation(), nullptr);
    // The refusal comes before anything is written, so the local database holds no sale.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sales")), 0);
    // Both buttons must work again after the refusal, so that the user can try once more or go
    // back and change the customer.
    EXPECT_TRUE(live("confirm_button"));
    EXPECT_TRUE(live("step3_back"));
}

TEST_F(ScreenSaleCreate, AFailedCatalogueReadShowsTheErrorViewAndRetryReadsAgain) {
    // Scripted before opening, because the wizard reads the catalogue as it opens.
    wizardCatalog->productsFailure = ScriptedCatalog::Failure::server;
    openWizard();
    EXPECT_EQ(text(QStringLiteral("catalog_error_message")), QStringLiteral("Sin conexión con el servidor"));
    EXPECT_EQ(findVisible<QWidget>(QStringLiteral("wizard_view")), nullptr);
    shot("sale_create_error");
    wizardCatalog->productsFailure = ScriptedCatalog::Failure::none;
    // The gate holds the second read until set() is called. Without it the read could finish
    // before the test sees the loading view.
    wizardCatalog->productsGate = std::make_shared<AsyncEvent>();
    auto *retry = findVisible<QPushButton>(QStringLiteral("retry_button"));
    ASSERT_NE(retry, nullptr);
    enter(retry);
    ASSERT_TRUE(waitUntil([&] { return findVisible<QWidget>(QStringLiteral("loading_view")) != nullptr; }));
    // The earlier error is cleared as soon as the retry starts, not when it succeeds.
    EXPECT_FALSE(w().catalogError);
    wizardCatalog->productsGate->set();
    ASSERT_TRUE(waitUntil([&] { return findVisible<QWidget>(QStringLiteral("wizard_view")) != nullptr; }));
    EXPECT_EQ(caption(), QStringLiteral("Paso 1 de 3"));
}

TEST_F(ScreenSaleCreate, WithoutAStoreInTheLocalStoreTheWizardCannotLeaveStepOne) {
    // Must come before opening, so that the wizard loads an empty list of stores.
    exec(QStringLiteral("DELETE FROM locations"));
    openWizard();
    enter(card("location_card"));
    // A sheet that never opens gives nothing to wait for, so a fixed pause stands in before its
    // absence is checked.
    pass(100);
    EXPECT_EQ(sheet<SaleCreateSelectionSheet>(), nullptr);
    EXPECT_FALSE(live("step1_continue"));
    enter(button("step1_continue"));
    EXPECT_EQ(wizardPage()->shownStep(), 0);
    // The page and the state are checked separately, so a step that moved in just one of them
    // would be noticed.
    EXPECT_EQ(w().currentStep, 0);
}
