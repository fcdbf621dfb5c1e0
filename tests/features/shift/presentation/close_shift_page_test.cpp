// The close wizard's screens in an offscreen window, driven by objectName through a router push,
// over the real shift and reconciliation repositories, a tenant database and the stand-in server
// on loopback; the currencies come from a catalogue double.
#include "features/shift/presentation/close_shift_page.h"

#include "core/utils/amount_input.h"

#include "app/router/router.h"
#include "app/shell/page_app_bar.h"
#include "app/theme/app_theme.h"
#include "core/async/async_event.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/shift/data/shift_test_support.h"
#include "features/shift/presentation/multi_currency_cash_count.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/cash_denomination_count_sheet.h"
#include "support/run_task.h"
#include "support/screenshot_dir.h"
#include "support/visible_focus.h"
#include "support/wait_until.h"
#include "support/test_text.h"
#include "shared/utils/formatters.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using testsupport::runTask;
using testsupport::waitUntil;

namespace {
using testsupport::kNbsp;
using testsupport::moneyText;


// The symbol follows the base flag alone, so euros also show US$ here. A rate of nullopt stands
// for a currency that cannot be valued in the base money. Decimals keep their default, and the
// test of a shop without cents changes them afterwards.
CurrencyInfo currency(const char *id, const char *code, std::optional<double> rate, bool base, bool isDefault = false) {
    CurrencyInfo c;
    c.id = QString::fromLatin1(id);
    c.code = QString::fromLatin1(code);
    c.symbol = base ? QStringLiteral("$") : QStringLiteral("US$");
    c.exchangeRate = rate;
    c.isBase = base;
    c.isDefault = isDefault;
    return c;
}

// Currencies from a list, a failure, or a wait the test releases; notes of 50 and 10 for the
// calculator.
class FakeCurrencyCatalog : public CatalogRepository {
public:
    QCoro::Task<QList<CurrencyInfo>> getCurrencies() override {
        ++asked;
        // The local copy of the pointer keeps the event alive while this coroutine is suspended on
        // it, since a test may set the event and drop its own pointer at once. The failure flag
        // and the list are read after the wait, so they count as they stand on release.
        auto gate = hold;
        if (gate) co_await gate->wait();
        if (fail) throw std::runtime_error("catálogo ilegible");
        auto copy = currencies;
        co_return copy;
    }
    // The currency asked for is ignored: each one gets the same notes of 50 and 10, so a count of
    // 2 and 1 makes 110 in any of them.
    QCoro::Task<QList<CurrencyDenomination>> getCurrencyDenominations(QString) override {
        co_return QList<CurrencyDenomination>{CurrencyDenomination{std::nullopt, 50, 0, true},
                                              CurrencyDenomination{std::nullopt, 10, 0, true}};
    }
    QList<CurrencyInfo> currencies;
    bool fail = false;
    std::shared_ptr<AsyncEvent> hold;
    int asked = 0;
};

// A test opens a shift, pushes the page with push(), walks the wizard through object names and
// takes the answer with result(). The push stays pending in a member until then, and a test that
// ends with the page still up leaves it for TearDown to finish.
class ScreenCloseShift : public shifttest::ShiftServerAndTenant {
protected:
    void SetUp() override {
        AppTheme::install(*qApp);
        // The base currency is listed last on purpose, so that seeing it first on the screen
        // proves the page sorts the list.
        catalog->currencies = {currency("usd", "USD", 120, false), currency("cup", "CUP", 1, true)};
        std::vector<RouteDef> routes;
        routes.push_back({QStringLiteral("/"), RouteDef::Kind::Root, QString(), [](const RouteContext &) {
                              auto *home = new QWidget;
                              home->setObjectName(QStringLiteral("home_page"));
                              return home;
                          }});
        routes.push_back({QStringLiteral("/shift/close"), RouteDef::Kind::Root, QString(),
                          [this](const RouteContext &ctx) -> QWidget * {
                              // The cast must name the exact type that push() stores, a shared
                              // pointer to a const Shift; with any other type std::any_cast
                              // throws.
                              const auto shift = std::any_cast<std::shared_ptr<const Shift>>(ctx.extra);
                              return new CloseShiftPage(shift, deps());
                          }});
        router = std::make_unique<Router>(std::move(routes));
        router->view()->setParent(&window);
        window.resize(1000, 900);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->view());
        window.show();
        // The home page lies under the close page, so a pop has somewhere to return to and page()
        // then gives null.
        router->go(QStringLiteral("/"));
    }
    // The order matters: a held currency load is released first, then the page is popped so that
    // the pending push can end, then that push is awaited, and only after that does the router go.
    void TearDown() override {
        // Nothing may stay suspended when the objects go.
        if (catalog->hold) catalog->hold->set();
        if (pushed) {
            // The page may already have closed by itself, in which case there is nothing to pop
            // and the push only has to be awaited.
            if (page()) router->pop();
            runTask(std::move(*pushed));
        }
        router.reset();
        // Widgets dropped with deleteLater wait for an event loop that no longer runs here.
        // Delivering their deletion now destroys them while the fixture's members still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Called when the route builds the page, so a test that changes the currency timeout must do
    // it before push().
    CloseShiftPage::Dependencies deps() {
        return {wizardShifts, summaries, connectivity, catalog, currencyTimeout};
    }
    ShiftOpenResult openOnline() { return runTask(wizardShifts->open(1, std::nullopt, 100)); }
    // Returns once the shift's turnover has loaded, so the summary's figures can be read straight
    // away. The shift is copied into the push, and later changes to the caller's object do not
    // reach the page.
    CloseShiftPage *push(const Shift &shift) {
        pushed.emplace(router->push(QStringLiteral("/shift/close"), std::make_shared<const Shift>(shift)));
        EXPECT_TRUE(waitUntil([this] { return page() && !page()->wizard()->state().turnoverLoading; }));
        return page();
    }
    // Null while another page, such as home, is current; the waits for the page to appear and to
    // close both rest on this.
    CloseShiftPage *page() const { return qobject_cast<CloseShiftPage *>(router->currentPage()); }
    // What the push answered: true, or nothing.
    std::optional<bool> result() {
        // The push cannot complete while the page is up, so its closing is awaited first and a
        // page that stays open shows as a failed expectation here.
        EXPECT_TRUE(waitUntil([this] { return !page(); }));
        const std::any answer = runTask(std::move(*pushed));
        // The task has been moved from, and clearing it keeps TearDown from awaiting it a second
        // time.
        pushed.reset();
        // Leaving without an answer yields an empty value, on which the cast below would throw.
        if (!answer.has_value()) return std::nullopt;
        return std::any_cast<bool>(answer);
    }

    template <typename T = QWidget>
    T *find(const QString &name) const {
        // Hidden widgets are found too, so a result that is not null says nothing about what the
        // user sees; shown() answers that.
        return window.findChild<T *>(name);
    }
    // Visibility is asked relative to the window, so a widget inside a hidden wizard step counts
    // as not shown even though the widget itself was never hidden.
    bool shown(const QString &name) const {
        QWidget *w = find(name);
        return w && w->isVisibleTo(&window);
    }
    // A missing widget gives a marker with its name instead of a null dereference, so the failed
    // comparison tells which object was absent.
    QString text(const QString &name) const {
        if (auto *label = find<QLabel>(name)) return label->text();
        if (auto *edit = find<QLineEdit>(name)) return edit->text();
        if (auto *button = find<QAbstractButton>(name)) return button->text();
        return QStringLiteral("<missing %1>").arg(name);
    }
    QString title() const { return window.findChild<PageAppBar *>()->title(); }
    // A failed assertion leaves this helper but not the test that called it. A disabled button
    // ignores the mouse, so clicking it leaves the wizard where it was.
    void click(const QString &name) {
        auto *button = find<QAbstractButton>(name);
        ASSERT_TRUE(button) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    bool enabled(const QString &name) const {
        QWidget *w = find(name);
        return w && w->isEnabled();
    }
    // Replaces the field's text through real key events, so whatever the field refuses while
    // typing is refused here as well: typing "-50" may leave "50". An empty value just clears the
    // field.
    void type(const QString &name, const QString &value) {
        auto *field = find<QLineEdit>(name);
        ASSERT_TRUE(field) << name.toStdString();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        if (!value.isEmpty()) QTest::keyClicks(field, value);
    }
    void next() { click(QStringLiteral("close_shift_next")); }
    // From the summary to the cash count, waiting for the currencies.
    void toCashCount() {
        next();
        // The end of loading is awaited, not the presence of fields, so this also serves when the
        // list of currencies comes back empty.
        ASSERT_TRUE(waitUntil([this] {
            auto *count = find<MultiCurrencyCashCount>(QStringLiteral("multi_currency_cash_count"));
            return count && !count->isLoading();
        }));
    }
    // To the cash count of a freshly opened online shift, with the window active and the focus on
    // the first count field, as a cashier finds it.
    void toCashCountWithTheFocusOnItsFirstField() {
        // The assertions below end this helper alone, which is why its callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        const ShiftOpenResult opened = openOnline();
        push(opened.shift);
        toCashCount();
        // A widget reports the focus only in the active window, so without this the wait below
        // could not succeed.
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        ASSERT_TRUE(waitUntil([this] { return find<QLineEdit>("cash_count_field_cup")->hasFocus(); }));
    }
    // The key goes to the page itself and not to the focused field, so the outcome does not depend
    // on where the focus is.
    void escape() { QTest::keyClick(page(), Qt::Key_Escape); }
    // The message may appear some time after the click, so it is polled for. If none comes the
    // result is an empty string, which fails the caller's comparison.
    QString snackbar() {
        BrenmoSnackbar *bar = nullptr;
        waitUntil([&] { return (bar = BrenmoSnackbar::current(&window)) != nullptr; });
        return bar ? bar->message() : QString();
    }
    // Reads the wizard through the current page, so it may be called only while the close page is
    // up.
    CloseShiftWizardStep step() { return page()->wizard()->state().step; }

    CashDenominationCountSheet *sheet() const { return window.findChild<CashDenominationCountSheet *>(); }
    // Two products at location 1, where openOnline() opens its shift. Their product ids, 2 and 3,
    // are the keys the count lines and the wizard's counted amounts are looked up by.
    void putStock() {
        tenant.sql([](Db &d) {
            d.exec(QStringLiteral("INSERT INTO inventory_items (id, product_id, product_name, location_id, current_stock) "
                                  "VALUES ('s2', '2', 'Arroz', '1', 5), ('s3', '3', 'Frijol', '1', 2)"));
        });
    }

    // Built from the base fixture's own parts, so the rows, queue entries and requests a test
    // inspects afterwards are those the page's close produced.
    std::shared_ptr<ShiftRepository> wizardShifts =
        std::make_shared<ShiftRepository>(remote, shifts, syncQueue, connectivity, summaries, calculator);
    std::shared_ptr<FakeCurrencyCatalog> catalog = std::make_shared<FakeCurrencyCatalog>();
    std::chrono::milliseconds currencyTimeout{20000};
    // Declared before the router, and so destroyed after it: the router's view is a child of this
    // window.
    QWidget window;
    std::unique_ptr<Router> router;
    // Filled by push() and emptied by result(); a value still here at the end of a test means that
    // a push is waiting for its answer.
    std::optional<QCoro::Task<std::any>> pushed;
};

// The shift opens with 100 and sells nothing, so 100 is expected. The drawer is counted at 100
// pesos and 1,5 dollars at 120, or 280 in all, which leaves a difference of 180.
TEST_F(ScreenCloseShift, AnOnlineCloseWalksTheFourStepsAndAnswersTrue) {
    const ShiftOpenResult opened = openOnline();
    putStock();
    push(opened.shift);
    EXPECT_EQ(title(), "Resumen del turno");
    EXPECT_EQ(text("summary_title"), "Resumen del turno (efectivo y transferencia)");
    EXPECT_EQ(text("summary_expected_cash"), moneyText("100,00"));
    EXPECT_FALSE(shown("close_shift_prev"));
    EXPECT_EQ(find<QToolButton>("close_shift_back")->toolTip(), "Salir");
    // Typed on the first step and looked for in the closed row at the end, which shows that the
    // notes outlive the steps in between.
    QTest::keyClicks(find("close_notes"), "Sin novedades");

    toCashCount();
    EXPECT_EQ(title(), "Conteo de efectivo");
    EXPECT_EQ(text("cash_count_name_cup"), "$ CUP") << "the base currency comes first";
    EXPECT_TRUE(shown("cash_count_base_badge"));
    EXPECT_EQ(text("cash_count_rate_usd"), "1 USD ≈ " + moneyText("120,00"));
    // The step opens on its first count field, and Enter in a field goes on as "Siguiente".
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_TRUE(waitUntil([this] { return find<QLineEdit>("cash_count_field_cup")->hasFocus(); }));
    type("cash_count_field_cup", "100");
    type("cash_count_field_usd", "1,5");
    // 1,5 dollars at 120 are 180, and with the 100 pesos the total below is 280.
    EXPECT_EQ(text("cash_count_equivalent_usd"), "Equivalente: " + moneyText("180,00"));
    EXPECT_EQ(text("cash_count_base_total"), moneyText("280,00"));

    // Enter in the last count field (where the cashier typed last) goes on as "Siguiente".
    find<QLineEdit>("cash_count_field_usd")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(find<QLineEdit>("cash_count_field_usd"), Qt::Key_Return);
    EXPECT_EQ(title(), "Conteo físico (opcional)");
    EXPECT_TRUE(shown("physical_count_skip_note"));
    // The count is optional and starts with this switch. Its lines arrive after a load, hence the
    // wait before any of them is read.
    click("physical_count_switch");
    ASSERT_TRUE(waitUntil([this] { return shown("physical_count_lines"); }));
    EXPECT_EQ(text("conteo_field_2"), "5,0") << "the decimal comma every figure of the app uses";
    // Two zeros typed after the prefilled count still count 5: with a decimal point the field
    // would read "5.000" as five thousand.
    find<QLineEdit>("conteo_field_2")->end(false);
    QTest::keyClicks(find<QLineEdit>("conteo_field_2"), "00");
    EXPECT_EQ(page()->wizard()->state().conteoCountedByRowKey.value("2"), 5);
    type("conteo_field_2", "4,5");
    type("conteo_field_3", "-50");
    EXPECT_EQ(text("conteo_field_3"), "50") << "no minus sign can be typed";
    type("conteo_field_3", "1e308");
    EXPECT_EQ(text("conteo_field_3"), "1308") << "nor an exponent";
    // Nine digits make 500 million, which is accepted; the tenth would make 5000 million, over the
    // cap, so that key is dropped and the earlier text stays.
    type("conteo_field_3", "5000000000");
    EXPECT_EQ(text("conteo_field_3"), "500000000") << "nor a count above the cap";
    EXPECT_EQ(page()->wizard()->state().conteoCountedByRowKey.value("3"), 500000000);
    type("conteo_field_3", "");  // cleared: counts what the hint shows
    EXPECT_EQ(find<QLineEdit>("conteo_field_3")->placeholderText(), "0");
    // The default of -1 tells a product counted as 0 from one that has no entry at all.
    EXPECT_EQ(page()->wizard()->state().conteoCountedByRowKey.value("3", -1), 0);

    next();
    EXPECT_EQ(title(), "Confirmar cierre");
    EXPECT_EQ(text("confirm_counted"), moneyText("280,00"));
    // 280 counted less 100 expected.
    EXPECT_EQ(text("confirm_difference"), moneyText("180,00"));
    EXPECT_EQ(text("confirm_count_note"), "Se enviará el conteo físico de 2 productos junto al cierre.");
    EXPECT_EQ(text("confirm_footnote"),
              QStringLiteral("Turno #%1 · Abierto: ").arg(opened.shift.id) +
                  opened.shift.openedAt.toLocalTime().toString("dd/MM/yyyy HH:mm"));
    EXPECT_TRUE(shown("confirm_offline_info"));
    click("close_shift_submit");
    EXPECT_EQ(snackbar(), "Turno cerrado y brenmo generado.");
    EXPECT_EQ(result(), true);
    // The row is looked up by its local id, which the shift keeps whether or not the server has
    // answered.
    const std::optional<LocalShift> closed = row(opened.localId);
    EXPECT_EQ(closed->status, ShiftStatus::closed);
    EXPECT_EQ(closed->notes, "Sin novedades");
    EXPECT_DOUBLE_EQ(closed->actualCash.value_or(0), 280);
    const auto log = backoffice.server().requestLog();
    // Searching backwards from position 0 matches only at the start of the path, so this is a
    // prefix test that leaves out the id at its end.
    const auto countSent = [](const backoffice::LoggedRequest &r) {
        return r.method == "PUT" && r.path.rfind("/daily-summary/physical-count/", 0) == 0;
    };
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), countSent)) << "the count was sent";
    // The summary is finalised exactly once, under the id that the closed local row kept.
    EXPECT_EQ(requestsFor("POST", "/daily-summary/" + std::to_string(*closed->dailySummaryId) + "/finalize").size(), 1u);
}

// Text a count field lets through while it is typed but that reads as no amount is refused beside
// the field and holds the close: it never counts as 0 without a word.
TEST_F(ScreenCloseShift, AnUnreadableCountIsRefusedBesideItsFieldAndHoldsTheClose) {
    // The step puts the focus on its first field once shown: wait for it before typing.
    ASSERT_NO_FATAL_FAILURE(toCashCountWithTheFocusOnItsFirstField());
    // Each text uses allowed characters but has no single reading: the first ends in a group of
    // two digits after two points, the second has two commas, and the third has groups of the
    // wrong length. The well-formed "1.500,50" further down clears the refusal.
    for (const char *typed : {"1.500.50", "1,5,0", "12.34.5"}) {
        SCOPED_TRACE(typed);
        type("cash_count_field_cup", QString::fromLatin1(typed));
        EXPECT_EQ(text("cash_count_field_cup"), QString::fromLatin1(typed));
        EXPECT_TRUE(shown("cash_count_error_cup"));
        EXPECT_EQ(text("cash_count_error_cup"), amount_input::amountMessage(amount_input::Refusal::unreadable));
        EXPECT_FALSE(enabled("close_shift_next"));
        // Enter moves on without the button, so disabling the button is not enough and this way
        // must be held as well.
        QTest::keyClick(find<QLineEdit>("cash_count_field_cup"), Qt::Key_Return);
        EXPECT_EQ(step(), CloseShiftWizardStep::cashCount);
    }
    type("cash_count_field_cup", "1.500,50");
    EXPECT_FALSE(shown("cash_count_error_cup"));
    EXPECT_EQ(text("cash_count_base_total"), moneyText("1.500,50"));
    EXPECT_TRUE(enabled("close_shift_next"));
    next();
    EXPECT_EQ(step(), CloseShiftWizardStep::physicalCount);
}

// Enter after the base money's count goes to the next currency's count, not past it: a cashier
// counting with Enter would otherwise close with the other currencies left uncounted.
TEST_F(ScreenCloseShift, EnterInACountGoesToTheNextCurrencyAndFromTheLastToTheNextStep) {
    ASSERT_NO_FATAL_FAILURE(toCashCountWithTheFocusOnItsFirstField());
    // The keys go straight to the field, without type(), so that the focus is not disturbed; the
    // field starts empty and there is nothing to clear.
    QTest::keyClicks(find<QLineEdit>("cash_count_field_cup"), "100");
    QTest::keyClick(find<QLineEdit>("cash_count_field_cup"), Qt::Key_Return);
    EXPECT_EQ(step(), CloseShiftWizardStep::cashCount);
    EXPECT_TRUE(find<QLineEdit>("cash_count_field_usd")->hasFocus());
    QTest::keyClicks(find<QLineEdit>("cash_count_field_usd"), "2");
    QTest::keyClick(find<QLineEdit>("cash_count_field_usd"), Qt::Key_Return);
    EXPECT_EQ(step(), CloseShiftWizardStep::physicalCount);
    // The wizard keeps the amount in the currency's own units, 2 dollars, and not the 240 they are
    // worth at 120.
    EXPECT_DOUBLE_EQ(page()->wizard()->state().currencyCounts.value("usd").amount, 2);
}

// A calculator counted and applied by keyboard moves on as Enter in a field does: to the next
// currency's count, and from the last currency to its own field, where Enter goes on to the next
// step. (Left on the calculator's button, the next Enter opened the calculator again, empty.)
TEST_F(ScreenCloseShift, ACountAppliedFromTheCalculatorMovesOnToTheNextCurrency) {
    ASSERT_NO_FATAL_FAILURE(toCashCountWithTheFocusOnItsFirstField());
    // Both rounds end in the dollar field: applying the pesos moves on to the next currency, and
    // applying the dollars, the last one, returns to their own field.
    for (const char *currency : {"cup", "usd"}) {
        SCOPED_TRACE(currency);
        auto *calculator = find<QPushButton>(QStringLiteral("cash_count_calculator_") + QLatin1String(currency));
        calculator->setFocus(Qt::TabFocusReason);
        QTest::keyClick(calculator, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([this] { return sheet() && !sheet()->isLoading(); }));
        const QList<QLineEdit *> counts = sheet()->findChildren<QLineEdit *>("count_field");
        ASSERT_FALSE(counts.isEmpty());
        ASSERT_TRUE(waitUntil([&] { return counts.first()->hasFocus(); }));
        QTest::keyClicks(counts.first(), "2");
        // One Enter for each count field walks down the list, and the last lands on the apply
        // button. The key is sent to whatever holds the focus, so a broken chain shows in the
        // assertion below.
        for (int i = 0; i < counts.size(); ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        auto *apply = sheet()->findChild<QAbstractButton *>("cash_count_apply");
        ASSERT_NE(apply, nullptr);
        ASSERT_EQ(QApplication::focusWidget(), apply);
        // A focused button is pressed with Space, so the whole round needs no mouse.
        QTest::keyClick(apply, Qt::Key_Space);
        ASSERT_TRUE(waitUntil([this] { return !sheet(); }));
        // The focus moves on only after the sheet has gone, so a text field holding it is awaited
        // before checking which one it is.
        EXPECT_TRUE(waitUntil([] { return qobject_cast<QLineEdit *>(QApplication::focusWidget()) != nullptr; }));
        EXPECT_EQ(QApplication::focusWidget(), find<QLineEdit>("cash_count_field_usd"));
    }
    // Two notes were typed in the first row, so the dollars hold an amount above 0 before Enter
    // leaves the step.
    EXPECT_GT(page()->wizard()->state().currencyCounts.value("usd").amount, 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(step(), CloseShiftWizardStep::physicalCount);
}

TEST_F(ScreenCloseShift, AnOfflineCloseIsQueuedAndAnswersTrue) {
    const ShiftOpenResult opened = openOnline();
    // The opening reached the server and only the close happens without a connection, so the queue
    // should gain the close alone.
    connectivity->setOnline(false);
    push(opened.shift);
    toCashCount();
    type("cash_count_field_cup", "100");
    // The first press leaves the cash count, the second passes over the optional product count to
    // the confirmation.
    next();
    next();
    click("close_shift_submit");
    EXPECT_EQ(snackbar(), "Turno cerrado en el dispositivo. Se subirá al servidor cuando haya conexión.");
    EXPECT_EQ(result(), true);
    // One entry and no more: a second one would send the same close twice.
    EXPECT_EQ(queue(QStringLiteral("shift_close")).size(), 1);
}

TEST_F(ScreenCloseShift, AFailedFinalisationShowsTheErrorAndCanBeSubmittedAgain) {
    const ShiftOpenResult opened = openOnline();
    push(opened.shift);
    toCashCount();
    type("cash_count_field_cup", "100");
    next();
    next();
    // Set up once the confirmation is reached, so it meets the requests of the close and not the
    // loads of the earlier steps. It does not outlast the first submit, as the second one
    // succeeds.
    fault("POST", "/daily-summary/*", 500, R"({"message":"Servidor caído"})");
    click("close_shift_submit");
    ASSERT_TRUE(waitUntil([this] { return shown("confirm_submit_error"); }));
    EXPECT_FALSE(text("confirm_submit_error_text").isEmpty());
    EXPECT_TRUE(enabled("close_shift_submit"));
    EXPECT_EQ(text("close_shift_submit"), "Cerrar turno");
    click("close_shift_submit");
    EXPECT_EQ(result(), true);
    // The first submit had already posted the close before the finalisation failed, and the retry
    // posts it again, so the close has to bear being repeated for the same shift.
    EXPECT_EQ(requestsFor("POST", "/shift/" + std::to_string(opened.shift.id) + "/close").size(), 2u);
}

TEST_F(ScreenCloseShift, CashCountLoadsEmptyFailsAndKeepsTypedAmounts) {
    const ShiftOpenResult opened = openOnline();
    catalog->currencies.clear();
    push(opened.shift);
    toCashCount();
    EXPECT_EQ(text("cash_count_empty_title"), "No hay monedas configuradas");
    // With no currency there is nothing to count, so the step cannot be left forwards and no
    // counts are recorded.
    EXPECT_FALSE(enabled("close_shift_next"));
    EXPECT_TRUE(page()->wizard()->state().currencyCounts.isEmpty());

    // Listed in the reverse of the order expected on screen. By code alone EUR would come before
    // USD, so the dollar's place above it proves that the default currency goes ahead of the rest.
    catalog->currencies = {currency("eur", "EUR", std::nullopt, false), currency("usd", "USD", 120, false, true),
                           currency("cup", "CUP", 1, true)};
    click("cash_count_reload");
    ASSERT_TRUE(waitUntil([this] { return shown("cash_count_field_cup"); }));
    EXPECT_TRUE(enabled("close_shift_next"));
    EXPECT_EQ(page()->wizard()->state().currencyCounts.size(), 3) << "every currency reported, 0 included";
    EXPECT_LT(find("cash_count_card_cup")->y(), find("cash_count_card_usd")->y());
    EXPECT_LT(find("cash_count_card_usd")->y(), find("cash_count_card_eur")->y()) << "default before code order";
    type("cash_count_field_cup", "12,50");
    type("cash_count_field_usd", "1.234,5");
    // The minus sign and the exponent letter are dropped key by key, which leaves the digits 3 and
    // 5.
    type("cash_count_field_eur", "-3e5");
    EXPECT_EQ(text("cash_count_field_eur"), "35") << "no sign or exponent can be typed";
    type("cash_count_field_eur", "3");
    EXPECT_DOUBLE_EQ(page()->wizard()->state().currencyCounts.value("cup").amount, 12.5);
    EXPECT_DOUBLE_EQ(page()->wizard()->state().currencyCounts.value("usd").amount, 1234.5)
        << "read as the app writes amounts";
    EXPECT_EQ(text("cash_count_field_usd"), "1.234,5") << "the text stays as typed";
    EXPECT_TRUE(shown("cash_count_incomplete"));
    // 1.234,5 dollars at 120 are 148.140, and the 12,50 pesos make 148.152,50. The 3 euros have no
    // rate and stay out of the total, which is what the incomplete notice announces.
    EXPECT_EQ(text("cash_count_base_total"), moneyText("148.152,50"));

    // The calculator dismissed changes nothing; applied, it fills the field.
    click("cash_count_calculator_cup");
    ASSERT_TRUE(waitUntil([this] { return sheet() && !sheet()->isLoading(); }));
    QTest::keyClick(sheet(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([this] { return !sheet(); }));
    EXPECT_EQ(text("cash_count_field_cup"), "12,50");
    EXPECT_DOUBLE_EQ(page()->wizard()->state().currencyCounts.value("cup").amount, 12.5);
    click("cash_count_calculator_cup");
    ASSERT_TRUE(waitUntil([this] { return sheet() && !sheet()->isLoading(); }));
    QList<QLineEdit *> counts = sheet()->findChildren<QLineEdit *>("count_field");
    ASSERT_EQ(counts.size(), 2);
    // 89 notes of 50 and 2 of 10 make 4.470, which replaces the 12,50 in the field and is not
    // added to it.
    QTest::keyClicks(counts[0], "89");
    QTest::keyClicks(counts[1], "2");
    sheet()->apply();
    // The applied count reads as the totals do: grouped, and read back whole.
    ASSERT_TRUE(waitUntil([this] { return text("cash_count_field_cup") == "4.470,00"; })) << text("cash_count_field_cup").toStdString();
    EXPECT_DOUBLE_EQ(page()->wizard()->state().currencyCounts.value("cup").amount, 4470);

    // Leaving and coming back shows the amounts with two decimals.
    type("cash_count_field_cup", "7,125");
    click("close_shift_prev");
    toCashCount();
    // The field is written anew from the stored amount when the step is built again, and 7,125
    // rounds to 7,13.
    EXPECT_EQ(text("cash_count_field_cup"), "7,13");
    EXPECT_EQ(text("cash_count_field_usd"), "1.234,50");
    EXPECT_EQ(text("cash_count_field_eur"), "3,00");
    type("cash_count_field_usd", "");
    click("close_shift_prev");
    // A cleared field is stored as 0 and comes back empty, so the cashier need not delete a zero
    // before typing.
    toCashCount();
    EXPECT_EQ(text("cash_count_field_usd"), "") << "an amount of 0 shows only the hint";
    EXPECT_EQ(find<QLineEdit>("cash_count_field_usd")->placeholderText(), "0,00");

}

TEST_F(ScreenCloseShift, TheRateShownIsTheRateUsedAndMoneyWithoutARateStopsTheClose) {
    const ShiftOpenResult opened = openOnline();
    catalog->currencies = {currency("usd", "USD", 24.3456, false), currency("eur", "EUR", std::nullopt, false),
                           currency("cup", "CUP", 1, true)};
    push(opened.shift);
    toCashCount();
    // The rate keeps its four decimals because the equivalent is worked out with them: 100 dollars
    // give 2.434,56, where a displayed 24,35 would suggest 2.435,00.
    EXPECT_EQ(text("cash_count_rate_usd"), "1 USD ≈ " + moneyText("24,3456"));
    type("cash_count_field_cup", "100");
    type("cash_count_field_usd", "100");
    EXPECT_EQ(text("cash_count_equivalent_usd"), "Equivalente: " + moneyText("2.434,56"));
    type("cash_count_field_eur", "50");
    next();
    next();
    EXPECT_EQ(title(), "Confirmar cierre");
    // The 50 euros cannot be valued, so any difference shown would leave counted money out. The
    // wizard lets the cashier reach this step but holds the submit, and the shift stays open.
    EXPECT_TRUE(shown("confirm_count_without_rate"));
    EXPECT_FALSE(enabled("close_shift_submit"));
    EXPECT_EQ(row(opened.localId)->status, ShiftStatus::open);

    // With no product count wanted, one step back goes straight from the confirmation to the cash
    // count.
    click("close_shift_prev");
    ASSERT_TRUE(waitUntil([this] { return shown("cash_count_field_eur"); }));
    // Clearing the amount is enough to lift the hold: a currency without a rate is harmless while
    // none of it is counted.
    type("cash_count_field_eur", "");
    next();
    next();
    EXPECT_FALSE(shown("confirm_count_without_rate"));
    EXPECT_TRUE(enabled("close_shift_submit"));
}

TEST_F(ScreenCloseShift, TheShiftsUnsentRecordsAreNamedBeforeTheCountIsConfirmed) {
    const ShiftOpenResult opened = openOnline();
    const QString saleId = QStringLiteral("local-s420");
    const QString shiftId = opened.localId;
    // The sale carries the shift's local id, which ties it to this shift, and its queue entry is
    // blocked with an error. Both are needed for the line checked below, which names the amount as
    // well as the reason.
    tenant.sql([=](Db &d) {
        d.exec(QStringLiteral("INSERT INTO sales (id, local_id, status, total, location_id, shift_id, is_synced, "
                              "created_at) VALUES (?, ?, 'confirmed', 420, '1', ?, 0, ?)"),
               {saleId, saleId, shiftId, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)});
        d.exec(QStringLiteral("INSERT INTO sync_queue (operation, entity_type, entity_local_id, payload_json, "
                              "created_at, blocked, last_error) VALUES ('create', 'sale', ?, '{}', ?, 1, "
                              "'Stock insuficiente')"),
               {saleId, QDateTime::currentDateTime().toString(Qt::ISODate)});
    });
    push(opened.shift);
    ASSERT_TRUE(waitUntil([this] { return shown("close_unsent_records"); }));
    EXPECT_EQ(text("close_unsent_title"), "Registros de este turno sin enviar al servidor (1)");
    // The label's name ends in the queue entry's id, which the database assigned, so it is taken
    // from the wizard's state.
    const QString line = text(QStringLiteral("close_unsent_record_%1").arg(
        page()->wizard()->state().unsentRecords.value(0).entryId));
    EXPECT_EQ(line, "Venta de " + moneyText("420,00") + " — bloqueado: Stock insuficiente");
    EXPECT_TRUE(text("close_unsent_consequence").startsWith("El cierre esperará"));
    EXPECT_TRUE(shown("close_unsent_retry"));
    EXPECT_TRUE(shown("close_unsent_open_sync"));
    // Closing ahead is the cashier's explicit choice: until this click the text says that the
    // close will wait for the record, and afterwards that the shift closes without it.
    click("close_unsent_close_ahead");
    ASSERT_TRUE(waitUntil([this] { return text("close_unsent_consequence").startsWith("El turno se cerrará sin ellos"); }));
    EXPECT_TRUE(page()->wizard()->state().closeAheadOfUnsent);
}

TEST_F(ScreenCloseShift, ASetAsideShiftSaysItsSalesWentElsewhereOnlyOnceItsOpeningLeftTheQueue) {
    // Set aside at the point of sale while the server had another shift open in the store.
    const ShiftOpenResult opened = openOnline();
    // The mark is set on the local row alone; what each case then adds to the queue decides which
    // of the two notices fits.
    runTask(shifts->markAsSuperseded(opened.localId));
    // The placeholder %1 takes the blocked flag through arg(), while the question marks are bound
    // when the statement runs.
    const QString waitingOpening = QStringLiteral(
        "INSERT INTO sync_queue (operation, entity_type, entity_local_id, payload_json, created_at, blocked, "
        "last_error) VALUES ('create', 'shift_open', ?, '{}', ?, %1, 'Ya existe un turno abierto')");
    struct Case {
        const char *queue;  // the opening's entry
        const char *notice;
        const char *notShown;
    };
    // The order matters, as each case inherits the queue of the one before. The first adds no
    // entry, the second a blocked one, the third an unblocked one beside it, and the last marks
    // them all as completed, which brings back the first notice.
    const Case cases[] = {
        {"confirmed", "close_superseded_notice", "close_opening_waiting_notice"},
        {"blocked", "close_opening_waiting_notice", "close_superseded_notice"},
        {"waiting", "close_opening_waiting_notice", "close_superseded_notice"},
        {"completed", "close_superseded_notice", "close_opening_waiting_notice"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.queue);
        const QString queue = QString::fromUtf8(c.queue);
        tenant.sql([&](Db &d) {
            if (queue == "blocked" || queue == "waiting")
                d.exec(waitingOpening.arg(queue == "blocked" ? 1 : 0),
                       {opened.localId, QDateTime::currentDateTime().toString(Qt::ISODate)});
            else if (queue == "completed")
                d.exec(QStringLiteral("UPDATE sync_queue SET is_completed = 1 WHERE entity_type = 'shift_open'"));
        });
        push(opened.shift);
        ASSERT_TRUE(waitUntil([&] { return shown(QString::fromUtf8(c.notice)); }));
        EXPECT_FALSE(shown(QString::fromUtf8(c.notShown)));
        QStringList texts;
        // A notice spreads its words over several labels, so they are joined before searching for
        // a phrase.
        for (QLabel *label : find(QString::fromUtf8(c.notice))->findChildren<QLabel *>()) texts << label->text();
        const QString all = texts.join(QLatin1Char(' '));
        if (QString::fromUtf8(c.notice) == "close_superseded_notice") {
            EXPECT_TRUE(all.contains("las ventas se registraron en ese turno")) << all.toStdString();
        } else {
            EXPECT_TRUE(all.contains("«Sincronizar datos»")) << all.toStdString();
            EXPECT_TRUE(all.contains("unirte al turno abierto del servidor")) << all.toStdString();
            // While the opening is still queued it may yet be sent, so the notice must not
            // announce it as lost.
            EXPECT_FALSE(all.contains("no llegará al servidor")) << all.toStdString();
        }
        // The page is popped and its push awaited before the next round, since push() keeps room
        // for just one pending answer.
        router->pop();
        runTask(std::move(*pushed));
        pushed.reset();
    }
}

TEST_F(ScreenCloseShift, ACurrencyLoadThatTimesOutShowsRetryAndKeepsTheCounts) {
    const ShiftOpenResult opened = openOnline();
    // Set before the push because the page receives the timeout when it is built.
    currencyTimeout = std::chrono::milliseconds(100);
    push(opened.shift);
    // Stands for money counted on an earlier visit to the step: 40 pesos at a rate of 1.
    page()->wizard()->setCurrencyCounts(
        CurrencyCounts{{QStringLiteral("cup"), CountedCurrencyAmount{QStringLiteral("cup"), 40, 1, true}}});
    // Set after the push but before the step is entered, so the load the step starts hangs on it
    // until the 100 ms run out.
    catalog->hold = std::make_shared<AsyncEvent>();
    next();
    ASSERT_TRUE(waitUntil([this] { return shown("cash_count_error"); }));
    EXPECT_EQ(text("cash_count_error_title"), "No se pudieron cargar las monedas");
    EXPECT_TRUE(shown("cash_count_retry"));
    EXPECT_DOUBLE_EQ(page()->wizard()->state().currencyCounts.value("cup").amount, 40);
    EXPECT_TRUE(enabled("close_shift_next")) << "the counts of before are still there";

    // The load that timed out is let go, and the pointer is then dropped so that the retry does
    // not wait. The event outlives the reset because the suspended load holds its own pointer to
    // it.
    catalog->hold->set();
    catalog->hold.reset();
    click("cash_count_retry");
    ASSERT_TRUE(waitUntil([this] { return shown("cash_count_field_cup"); }));
    // The retry fills the field from the kept count, so the cashier does not have to count again.
    EXPECT_EQ(text("cash_count_field_cup"), "40,00");
}

TEST_F(ScreenCloseShift, TheDifferenceIsColouredByItsSign) {
    struct Case {
        const char *counted;
        const char *tone;
        bool warning;
    };
    const ShiftOpenResult opened = openOnline();
    push(opened.shift);
    // The drawer should hold the opening 100, so one cent over is a warning, one cent short is an
    // error and an exact count is a success. A single cent either way is enough to raise the
    // warning.
    for (const Case c : {Case{"100,01", "warning", true}, Case{"99,99", "error", true}, Case{"100", "success", false}}) {
        SCOPED_TRACE(c.counted);
        // Each round starts from the summary, which is why the loop ends by stepping back twice.
        toCashCount();
        type("cash_count_field_cup", QString::fromLatin1(c.counted));
        next();
        next();
        EXPECT_EQ(find("confirm_difference")->property("tone").toString(), c.tone);
        EXPECT_EQ(shown("confirm_difference_warning"), c.warning);
        // Back to the cash count (no product count wanted), then to the summary.
        click("close_shift_prev");
        EXPECT_EQ(step(), CloseShiftWizardStep::cashCount);
        click("close_shift_prev");
    }
}

TEST_F(ScreenCloseShift, BackStepsBackAndHoldsStillWhileClosing) {
    const ShiftOpenResult opened = openOnline();
    push(opened.shift);
    toCashCount();
    type("cash_count_field_cup", "100");
    next();
    click("physical_count_switch");
    // No stock was put in, so there may be no lines to wait for; the end of the load is what
    // counts.
    ASSERT_TRUE(waitUntil([this] { return !page()->wizard()->state().conteoLoading; }));
    next();
    EXPECT_EQ(find<QToolButton>("close_shift_back")->toolTip(), "Paso anterior");
    escape();
    EXPECT_EQ(step(), CloseShiftWizardStep::physicalCount) << "a count is wanted";
    click("close_shift_back");
    EXPECT_EQ(step(), CloseShiftWizardStep::cashCount);
    // The router's own way back is asked of the page first, and so goes back one step and does not
    // leave the wizard.
    router->back();
    EXPECT_EQ(step(), CloseShiftWizardStep::summary);
    // The product count is still wanted, so it takes three presses: to the cash count, to the
    // product count and to the confirmation.
    for (int i = 0; i < 3; ++i) next();

    // The server holds its answer while the close runs.
    backoffice::Fault slow{"POST", "/shift/" + std::to_string(opened.shift.id) + "/close", 0, ""};
    // The delay keeps the close in flight long enough to look at the page meanwhile. The request
    // still succeeds, as the final result shows.
    slow.delayMs = 200;
    backoffice.server().addFault(slow);
    click("close_shift_submit");
    // Checked without a wait: the wizard must be submitting by the time the click returns, or a
    // quick second click could start another close.
    ASSERT_TRUE(page()->wizard()->state().submitting);
    EXPECT_EQ(text("close_shift_submit"), "Cerrando…");
    EXPECT_FALSE(enabled("close_shift_submit"));
    EXPECT_FALSE(enabled("close_shift_prev"));
    EXPECT_FALSE(enabled("close_shift_back"));
    // The buttons are disabled, but Escape and the router's way back do not pass through them and
    // have to be ignored separately, or the page would go while its close is running.
    escape();
    router->back();
    EXPECT_EQ(step(), CloseShiftWizardStep::confirm);
    EXPECT_TRUE(page());
    EXPECT_EQ(result(), true);
}

// Tab from a step's first field walks its own controls, each one shown, then its "Atrás" and
// "Siguiente": never the page, the scroll area or the header's arrow in between, so a
// Tab-Tab-Enter after the last field goes on instead of back.
TEST_F(ScreenCloseShift, TabAfterAStepsLastFieldReachesItsOwnButtons) {
    const ShiftOpenResult opened = openOnline();
    push(opened.shift);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Collects where Tab lands until it reaches the next button, or gives up after 30 presses so
    // that a closed loop cannot hang the test. Widgets without a name are listed by class, so a
    // page or scroll area that takes the focus appears in the list.
    const auto stopsAfter = [](QWidget *start) {
        start->setFocus(Qt::TabFocusReason);
        QStringList stops;
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *now = QApplication::focusWidget();
            EXPECT_TRUE(now && now->isVisible()) << stops.join(' ').toStdString();
            if (!now) break;
            stops << (now->objectName().isEmpty() ? QStringLiteral("<%1>").arg(now->metaObject()->className())
                                                  : now->objectName());
            if (now->objectName() == "close_shift_next") break;
        }
        return stops;
    };
    // The summary has no previous step and its back button is hidden, so Tab goes from the notes
    // directly to the next button.
    const QStringList summary = stopsAfter(find("close_notes"));
    EXPECT_EQ(summary, QStringList{"close_shift_next"});
    // After the step's buttons the Tab goes round to the page's first control, never through the
    // scroll area, which shows no focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(qobject_cast<QScrollArea *>(QApplication::focusWidget()), nullptr);

    toCashCount();
    const QStringList count = stopsAfter(find("cash_count_field_cup"));
    // Guards the slices below, which take the last two stops and everything before them.
    ASSERT_GE(count.size(), 2);
    EXPECT_EQ(count.mid(count.size() - 2), (QStringList{"close_shift_prev", "close_shift_next"})) << count.join(' ').toStdString();
    for (const QString &stop : count.mid(0, count.size() - 2)) {
        QWidget *w = find(stop);
        // Being inside the scroll area's content is what makes a stop one of the step's own
        // controls; the header's arrow lies outside it.
        EXPECT_TRUE(w && page()->findChild<QScrollArea *>("close_shift_scroll")->widget()->isAncestorOf(w))
            << stop.toStdString() << " in " << count.join(' ').toStdString();
    }
}

// The physical-count question's switch, and every other stop of that step, shows when it holds
// the focus, off and on, as the keyboard finds it going round from the header's arrow.
TEST_F(ScreenCloseShift, ThePhysicalCountStepShowsWhereTheFocusIs) {
    const ShiftOpenResult opened = openOnline();
    putStock();
    push(opened.shift);
    toCashCount();
    type("cash_count_field_cup", "100");
    next();
    ASSERT_EQ(step(), CloseShiftWizardStep::physicalCount);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto *question = find<QCheckBox>("physical_count_switch");
    QWidget *back = find("close_shift_back");
    // The helper returns the names of the stops that show no focus. They are joined and compared
    // with an empty string so that a failure prints the offenders.
    EXPECT_EQ(testsupport::stopsWithoutVisibleFocus(back, 12).join(QLatin1Char(' ')).toStdString(), "");
    // Reached by Tab, the question's box is ringed, not only its hairline recoloured.
    back->setFocus(Qt::TabFocusReason);
    // Tab is pressed at most ten times, so a switch that cannot be reached fails the assertion
    // below and does not loop for ever.
    for (int i = 0; i < 10 && QApplication::focusWidget() != question; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), question);
    EXPECT_TRUE(testsupport::focusRingIsVisible(question));
    // Saved for a person to look at; nothing is asserted about the picture.
    find("physical_count_card")->grab().save(testsupport::screenshotDir() + QStringLiteral("/close_shift_count_question_focus.png"));
    question->setFocus(Qt::TabFocusReason);
    QTest::keyClick(question, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([this] { return shown("physical_count_lines"); }));
    ASSERT_TRUE(question->isChecked());
    // The stops are walked again with more presses, since switching the count on added the fields
    // of its two products.
    EXPECT_EQ(testsupport::stopsWithoutVisibleFocus(back, 20).join(QLatin1Char(' ')).toStdString(), "");
    question->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(testsupport::focusRingIsVisible(question)) << "checked";
}

TEST_F(ScreenCloseShift, EscapeOnTheSummaryLeavesWithoutAResult) {
    const ShiftOpenResult opened = openOnline();
    push(opened.shift);
    toCashCount();
    // The first Escape goes back from the cash count to the summary, and only the second leaves
    // the page.
    escape();
    EXPECT_EQ(step(), CloseShiftWizardStep::summary);
    escape();
    EXPECT_EQ(result(), std::nullopt);
    // Leaving has no answer and must not touch the shift, which stays open in the local database.
    EXPECT_EQ(row(opened.localId)->status, ShiftStatus::open);
}

TEST_F(ScreenCloseShift, FailuresShowTheirMessagesAndTheCloseStillWorks) {
    // A count that cannot start: its message and retry; the close goes on without it.
    const ShiftOpenResult opened = openOnline();
    // A copy with a summary id is pushed while the local row stays as it was. With the connection
    // off the product count cannot start, yet the close itself can still be made.
    Shift withSummary = opened.shift;
    withSummary.dailySummaryId = 4242;
    connectivity->setOnline(false);
    push(withSummary);
    toCashCount();
    type("cash_count_field_cup", "100");
    next();
    click("physical_count_switch");
    ASSERT_TRUE(waitUntil([this] { return shown("physical_count_error"); }));
    EXPECT_EQ(text("physical_count_error_text"), "No se pudo iniciar el conteo físico.");
    EXPECT_TRUE(text("physical_count_error_detail").startsWith("Sin conexión."));
    EXPECT_TRUE(shown("physical_count_retry"));
    // The product count is optional, so its failure must not hold the wizard; the confirmation
    // then mentions no count, as there is none to send.
    EXPECT_TRUE(enabled("close_shift_next"));
    next();
    EXPECT_FALSE(shown("confirm_count_note"));
    click("close_shift_submit");
    EXPECT_EQ(result(), true);

    // A shift this device does not hold.
    Shift foreign;
    // This shift exists only in memory and was never written to the tenant database. The wizard
    // can be walked to its end, but the close finds no local row and says so while the page stays
    // up.
    foreign.id = 98765;
    foreign.locationId = 3;
    foreign.openedAt = QDateTime::currentDateTimeUtc();
    push(foreign);
    EXPECT_EQ(text("summary_title"), "Resumen del turno");
    toCashCount();
    type("cash_count_field_cup", "1");
    next();
    next();
    click("close_shift_submit");
    ASSERT_TRUE(waitUntil([this] { return shown("confirm_submit_error"); }));
    EXPECT_EQ(text("confirm_submit_error_text"), "No se encontró el turno en este dispositivo.");
}

}  // namespace

// The non-cash takings the close declares, with whose they are; figures that moved before the
// confirmation are shown and asked for again.
TEST_F(ScreenCloseShift, TheDeclaredNonCashSaysWhoseItIsAndMovedFiguresAreAskedAgain) {
    methods->methods = {methodOf(1, "Efectivo"), methodOf(3, "Transferencia")};
    const ShiftOpenResult opened = openOnline();
    // This till takes 400 by transfer and another till 600, so the declared takings are 1.000 for
    // all tills. None of it is cash, so the drawer is still expected to hold the opening 100.
    thisTillSells(opened.localId, 400, 3);
    otherTillSells(600, 1, 3);
    push(opened.shift);
    EXPECT_EQ(text("summary_non_cash_title"), "Cobros no efectivo a declarar (todas las cajas)");
    EXPECT_EQ(text("summary_non_cash_3"), Formatters::currency(1000));
    toCashCount();
    type("cash_count_field_cup", "100");
    next();
    next();
    EXPECT_EQ(text("confirm_expected_cash"), Formatters::currency(100));
    EXPECT_EQ(text("confirm_difference"), Formatters::currency(0));

    // Another till sells 50 in cash after the cashier has seen the figures. The expected cash goes
    // from 100 to 150, so the count of 100 is now 50 short, and the submit stops to show this and
    // does not close on the old difference.
    otherTillSells(50);
    click("close_shift_submit");
    ASSERT_TRUE(waitUntil([this] { return shown("confirm_submit_error"); }));
    EXPECT_EQ(text("confirm_submit_error_text"), CloseShiftWizardCubit::kFiguresMovedMessage);
    EXPECT_EQ(text("confirm_expected_cash"), Formatters::currency(150));
    EXPECT_EQ(text("confirm_difference"), Formatters::currency(-50));
    ASSERT_TRUE(page());
    // The new figures have now been shown, so a second submit accepts them.
    click("close_shift_submit");
    EXPECT_EQ(result(), true);

    // The server out of reach: this device's takings, said to be this device's only.
    const ShiftOpenResult second = openOnline();
    thisTillSells(second.localId, 400, 3);
    backoffice::Fault dropped{"GET", "/shift/" + std::to_string(second.shift.id), 0, ""};
    // The device still counts as online, but reading this shift breaks off, repeatedly enough to
    // outlast further attempts. The summary then rests on local data: this till's 400 and not the
    // takings of the whole store.
    dropped.dropConnection = true;
    dropped.times = 10;
    backoffice.server().addFault(dropped);
    push(second.shift);
    EXPECT_EQ(text("summary_non_cash_title"), "Cobros no efectivo a declarar (solo este dispositivo)");
    EXPECT_EQ(text("summary_non_cash_3"), Formatters::currency(400));
}


// Dollars taken at 120 and counted at today's 130: the confirmation names the rate's part of the
// difference apart from the cashier's, whose sign alone colours it and raises the warning; the
// line reads whole on a wide and a narrow window.
TEST_F(ScreenCloseShift, TheConfirmationNamesTheRatesPartOfTheDifference) {
    methods->methods = {methodOf(1, "Efectivo"), methodOf(2, "Efectivo USD")};
    catalog->currencies = {currency("usd", "USD", 130, false), currency("cup", "CUP", 1, true)};
    const ShiftOpenResult opened = openOnline();
    // The sale adds 10 dollars at 120, or 1.200, to the opening 100, so 1.300 is expected in the
    // drawer.
    thisTillTakesDollars(opened.localId, 10, 120);
    push(opened.shift);
    // The summary's figures are the base currency's; the rate's part is told where the count is
    // weighed against them, on the confirmation.
    EXPECT_FALSE(find("summary_foreign_cash_2"));
    struct Case {
        const char *dollars;
        const char *difference;
        QString cashier;
        const char *tone;
        bool warning;
    };
    // With 10 dollars the count is 100 + 1.300 = 1.400: 100 over, all of it from the rate, so the
    // tone is success. With 9 it is 1.270, which is 30 short: the rate adds 100 and the missing
    // dollar takes away 130, so the cashier's part is -130 and the tone is error.
    const Case cases[] = {
        {"10", "100,00", Formatters::currency(0), "success", false},
        {"9", "-30,00", Formatters::currency(-130), "error", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dollars);
        toCashCount();
        type("cash_count_field_cup", "100");
        type("cash_count_field_usd", QString::fromLatin1(c.dollars));
        // The rate's part is 100 in both cases, as it depends on the 10 dollars taken and not on
        // how many were counted.
        const QString detail =
            QStringLiteral("de ella, +%1 por cambio de tasa (%2 cobrados a %3, hoy a %4); del cajero: %5")
                .arg(Formatters::currency(100), Formatters::currency(10, 2, QStringLiteral("USD")),
                     Formatters::currency(120), Formatters::currency(130), c.cashier);
        EXPECT_FALSE(find("cash_count_difference")) << "the count step counts; the confirmation shows the difference";
        next();
        next();
        ASSERT_EQ(step(), CloseShiftWizardStep::confirm);
        EXPECT_EQ(text("confirm_difference"), moneyText(c.difference));
        EXPECT_EQ(text("confirm_difference_detail"), detail);
        EXPECT_EQ(find("confirm_difference")->property("tone").toString(), c.tone);
        EXPECT_EQ(shown("confirm_difference_warning"), c.warning);
        for (const int width : {1440, 800}) {
            SCOPED_TRACE(width);
            window.resize(width, 900);
            // The new width reaches the labels through the event loop, so the layout must be
            // brought up to date before they are measured.
            QCoreApplication::processEvents();
            auto *detail = find<QLabel>("confirm_difference_detail");
            ASSERT_TRUE(detail && detail->isVisibleTo(&window));
            // Wrapped, never cut: its whole text fits the room it was given, inside the window.
            EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));
            const QRect inWindow(detail->mapTo(&window, QPoint(0, 0)), detail->size());
            EXPECT_LE(inWindow.right(), window.width());
        }
        // The usual size is restored before the clicks that lead back to the summary, where the
        // next round begins.
        window.resize(1000, 900);
        click("close_shift_prev");
        click("close_shift_prev");
    }
    // Closed: the server stores the whole difference, what the drawer is worth today.
    toCashCount();
    type("cash_count_field_cup", "100");
    type("cash_count_field_usd", "10");
    next();
    next();
    click("close_shift_submit");
    EXPECT_EQ(result(), true);
    // The split into rate and cashier is for the screen; the row keeps the undivided 100.
    EXPECT_EQ(row(opened.localId)->difference, 100);
}

// Each row of the count is rounded once and the total is the sum of the rows shown, on the count
// and on the confirmation: 100 $, 10,01 USD at 120,5 and 5,01 EUR at 130,5 are 1.206,21 $ and
// 653,81 $, 1.960,02 $ in all (not the 1.960,01 of the unrounded rows).
TEST_F(ScreenCloseShift, TheCountsRowsAddUpToItsTotal) {
    const ShiftOpenResult opened = openOnline();
    catalog->currencies = {currency("usd", "USD", 120.5, false), currency("eur", "EUR", 130.5, false),
                           currency("cup", "CUP", 1, true)};
    push(opened.shift);
    toCashCount();
    type("cash_count_field_cup", "100");
    type("cash_count_field_usd", "10,01");
    type("cash_count_field_eur", "5,01");
    // 10,01 times 120,5 is 1.206,205 and rounds up to 1.206,21, just as the euros' 653,805 become
    // 653,81.
    EXPECT_EQ(text("cash_count_equivalent_usd"), "Equivalente: " + moneyText("1.206,21"));
    EXPECT_EQ(text("cash_count_equivalent_eur"), "Equivalente: " + moneyText("653,81"));
    EXPECT_EQ(text("cash_count_base_total"), moneyText("1.960,02"));
    next();
    next();
    EXPECT_EQ(title(), "Confirmar cierre");
    // The confirmation must repeat the total of the count step and not work it out again from
    // unrounded amounts.
    EXPECT_EQ(text("confirm_counted"), moneyText("1.960,02"));
}

// A shop whose base currency has no cents sees every figure of the close whole, and the foreign
// units on their own currency's grid: 9 dollars (a currency without cents too) taken at 120 and
// counted at 130 with 100 pesos, on the summary, the count and the confirmation.
TEST_F(ScreenCloseShift, AShopWithoutCentsSeesEveryFigureOfTheCloseWhole) {
    // The number of decimals is set in three places, because the server, the tenant database and
    // the page's catalogue each hold their own currencies. Leaving one out would let figures from
    // that source keep their cents.
    catalogtest::runServerSql(backoffice.dbPath(), "UPDATE currencies SET decimals = 0");
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral("INSERT INTO currencies (id, name, code, symbol, exchange_rate, is_base, decimals) VALUES "
                              "('cup', 'Peso', 'CUP', '$', 1, 1, 0), ('usd', 'Dólar', 'USD', 'US$', 130, 0, 0)"));
    });
    methods->methods = {methodOf(1, "Efectivo"), methodOf(2, "Efectivo USD")};
    CurrencyInfo dollar = currency("usd", "USD", 130, false);
    CurrencyInfo peso = currency("cup", "CUP", 1, true);
    dollar.decimals = 0;
    peso.decimals = 0;
    catalog->currencies = {dollar, peso};
    const ShiftOpenResult opened = openOnline();
    // 9 dollars at 120 are sales of 1.080, which with the opening 100 make the expected 1.180.
    thisTillTakesDollars(opened.localId, 9, 120);
    push(opened.shift);

    struct Shown {
        const char *name;
        QString text;
    };
    const Shown summary[] = {
        {"summary_opening_cash", moneyText("100")},
        {"summary_sales", moneyText("1.080")},
        {"summary_returns", moneyText("0")},
        {"summary_outflows", moneyText("0")},
        {"summary_expected_cash", moneyText("1.180")},
    };
    for (const Shown &s : summary) EXPECT_EQ(text(s.name), s.text) << s.name;

    toCashCount();
    // The calculator counts each currency's notes on its own grid, in its own symbol.
    const struct {
        const char *currency;
        QStringList notes;
        QString total;
        QString applied;
    } calculators[] = {
        {"cup", {moneyText("50"), moneyText("10")}, moneyText("100"), "100"},
        {"usd", {moneyText("50", "US$"), moneyText("10", "US$")}, moneyText("100", "US$"), "100"},
    };
    for (const auto &c : calculators) {
        SCOPED_TRACE(c.currency);
        click(QStringLiteral("cash_count_calculator_") + QLatin1String(c.currency));
        ASSERT_TRUE(waitUntil([this] { return sheet() && !sheet()->isLoading(); }));
        QStringList notes;
        for (auto *note : sheet()->findChildren<QLabel *>("denomination_value")) notes << note->text();
        EXPECT_EQ(notes, c.notes);
        // Two notes of 50 make 100 in either currency. The total carries the currency's own
        // symbol, and the text applied to the field has no decimals.
        QTest::keyClicks(sheet()->findChildren<QLineEdit *>("count_field").first(), "2");
        EXPECT_EQ(sheet()->findChild<QLabel *>("cash_count_total")->text(), c.total);
        sheet()->apply();
        ASSERT_TRUE(waitUntil([this] { return !sheet(); }));
        EXPECT_EQ(text(QStringLiteral("cash_count_field_") + QLatin1String(c.currency)), c.applied);
    }
    // Cents typed in a currency without them are refused beside the field and hold the close.
    const struct {
        const char *currency;
        const char *typed;
        QString refusal;
    } offGrid[] = {
        {"cup", "100,5", "La moneda base no usa decimales: indica un importe entero"},
        {"usd", "9,5", "USD no usa decimales: indica un importe entero"},
    };
    for (const auto &c : offGrid) {
        SCOPED_TRACE(c.currency);
        type(QStringLiteral("cash_count_field_") + QLatin1String(c.currency), QString::fromLatin1(c.typed));
        EXPECT_TRUE(shown(QStringLiteral("cash_count_error_") + QLatin1String(c.currency)));
        EXPECT_EQ(text(QStringLiteral("cash_count_error_") + QLatin1String(c.currency)), c.refusal);
        EXPECT_FALSE(enabled("close_shift_next"));
        // A whole amount clears the refusal, so that in the next round the next button can be
        // disabled only by the currency being tried.
        type(QStringLiteral("cash_count_field_") + QLatin1String(c.currency), QStringLiteral("0"));
    }
    type("cash_count_field_cup", "100");
    type("cash_count_field_usd", "9");
    EXPECT_FALSE(shown("cash_count_error_cup"));
    EXPECT_TRUE(enabled("close_shift_next"));
    next();
    next();
    ASSERT_EQ(step(), CloseShiftWizardStep::confirm);
    // The count is 100 pesos and 9 dollars at 130, or 1.270, which is 90 over the expected 1.180.
    // The rate explains all of it, 9 times 10, and the cashier's part is 0. The two rates keep
    // their decimals, as they are not amounts of money in the drawer.
    const Shown confirm[] = {
        {"confirm_opening_cash", moneyText("100")},
        {"confirm_expected_cash", moneyText("1.180")},
        {"confirm_counted", moneyText("1.270")},
        {"confirm_difference", moneyText("90")},
        // The whole difference is the rate's move; the units are the dollar's own, whole.
        {"confirm_difference_detail",
         QStringLiteral("de ella, +%1 por cambio de tasa (%2 cobrados a %3, hoy a %4); del cajero: %5")
             .arg(moneyText("90"), moneyText("9", "USD"), moneyText("120,00"), moneyText("130,00"), moneyText("0"))},
    };
    for (const Shown &s : confirm) EXPECT_EQ(text(s.name), s.text) << s.name;
    // The tone follows the cashier's part, which is 0, and not the 90 of the whole difference.
    EXPECT_EQ(find("confirm_difference")->property("tone").toString(), "success");
}
