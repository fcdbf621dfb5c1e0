/*
 * Runs the dialog that follows a recorded sale in a real window with a router, and goes on from
 * its buttons to the printer sheet, the snackbar, the printer settings page and the bytes a
 * receipt sends. The fixture registers the services that the print flow looks up in sl and keeps
 * the open dialog's coroutine in dialogTask. Tests press widgets by object name and then read the
 * labels, the route or what a local TCP listener received. A dialog has to be closed and its task
 * run to the end before the next one opens or the router goes.
 */
#include "features/sales/presentation/receipt/pos_receipt_print_flow.h"
#include "features/sales/presentation/receipt/pos_sale_confirmed_dialog.h"

#include "app/router/router.h"
#include "app/theme/app_theme.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/settings_cache_dao.h"
#include "core/di/service_locator.h"
#include "features/catalog/data/catalog_test_support.h"
#include "features/settings/data/settings_remote_source.h"
#include "features/settings/data/settings_repository.h"
#include "services/printing/bluetooth_printer_service.h"
#include "services/printing/bluetooth_printer_settings_page.h"
#include "services/printing/pc_escpos_prefs.h"
#include "services/printing/pc_receipt_transport.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tcp_sink.h"
#include "support/tenant_db.h"
#include "support/wait_until.h"
#include "support/test_text.h"
#include "support/screenshot_dir.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using testsupport::runTask;
using testsupport::TcpSink;
using testsupport::waitUntil;

namespace {
using testsupport::kNbsp;


// The quantity also makes the id and the name, so lines of different quantities are different
// products. Each unit costs 10: a line of 5 has a subtotal of 50.
SaleLine line(qint64 quantity) {
    SaleLine l;
    l.productId = QStringLiteral("p%1").arg(quantity);
    l.productName = QStringLiteral("Producto %1").arg(quantity);
    l.quantity = quantity;
    l.unitPrice = 10;
    l.subtotal = 10.0 * static_cast<double>(quantity);
    return l;
}

// Folio "PROVISIONAL-ABC123", lines of 2, 1 and 5 units, recorded at 14:05 local time today, no
// cashier name, no store.
Sale confirmedSale() {
    // The total matches the lines, (2 + 1 + 5) × 10 = 80, and the article count shown is the sum
    // of the units, 8, not the three lines.
    Sale sale;
    sale.id = QStringLiteral("local-1");
    sale.folio = QStringLiteral("PROVISIONAL-ABC123");
    sale.lines = {line(2), line(1), line(5)};
    sale.total = 80;
    // Built in local time and stored as UTC, so the dialog has to convert back to show 14:05. The
    // expectation thus holds in whatever time zone the test runs.
    sale.createdAt = QDateTime(QDate::currentDate(), QTime(14, 5), Qt::LocalTime).toUTC();
    return sale;
}

// Each temporary home points TMPDIR into itself and is removed with its test, leaving TMPDIR on a
// folder that is gone: the server of these tests makes its folder in the system's one instead.
struct TmpDirRestore {
    // Both members read the environment before the constructor body may unset the variable.
    QByteArray saved = qgetenv("TMPDIR");
    // qgetenv gives an empty value for an unset variable and for one set to nothing, so the
    // difference is kept apart to put back the right one.
    bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
    TmpDirRestore() {
        if (wasSet && !QDir(QString::fromLocal8Bit(saved)).exists()) qunsetenv("TMPDIR");
    }
    ~TmpDirRestore() {
        if (wasSet) qputenv("TMPDIR", saved);
        else qunsetenv("TMPDIR");
    }
};

// Holds a caller page at "/", a second page to leave it for, and the printer settings page, all in
// one active window. The dialog, the sheet and the snackbar are looked for inside that window.
class ScreenPosReceipt : public ::testing::Test {
protected:
    void SetUp() override {
        // The factories capture the fixture and read its members when they run, so the services
        // share one transport, one tenant database and one signed-in API. sl must be emptied
        // before those members go, which TearDown does.
        sl.registerSingleton<ReceiptPrintTransport>([this] { return transport; });
        sl.registerSingleton<BluetoothPrinterService>([this] {
            return std::make_shared<BluetoothPrinterService>(std::make_shared<LocationDao>(tenant.db()), transport,
                                                             QStringList{});
        });
        sl.registerSingleton<SettingsRepository>([this] {
            return std::make_shared<SettingsRepository>(
                std::make_shared<SettingsRemoteSource>(signedIn.api), std::make_shared<CurrencyDao>(tenant.db()),
                std::make_shared<SettingsCacheDao>(tenant.db()),
                std::make_shared<testsupport::FakeConnectivityGateway>(true));
        });
        std::vector<RouteDef> routes;
        routes.push_back({QStringLiteral("/"), RouteDef::Kind::Root, {}, [](const RouteContext &) {
                              auto *page = new QWidget;
                              page->setObjectName(QStringLiteral("caller_page"));
                              return page;
                          }});
        routes.push_back({QStringLiteral("/other"), RouteDef::Kind::Root, {}, [](const RouteContext &) {
                              auto *page = new QWidget;
                              page->setObjectName(QStringLiteral("other_page"));
                              return page;
                          }});
        routes.push_back({QStringLiteral("/settings/bluetooth-printer"), RouteDef::Kind::Root, {},
                          [](const RouteContext &) { return new BluetoothPrinterSettingsPage; }});
        router = std::make_unique<Router>(std::move(routes));
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->view());
        router->go(QStringLiteral("/"));
        window.resize(1280, 800);
        window.show();
        QApplication::setActiveWindow(&window);
        // Keyboard focus exists just in an active window: without it QApplication::focusWidget()
        // is null and the focus checks fail for no reason of the dialog's own. As a fatal failure
        // in SetUp it keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // The order matters. Dialogs and sheets are closed first so that the pending task can end,
    // then widgets marked for deletion are removed while the router and services still exist, and
    // the service registry goes last.
    void TearDown() override {
        for (auto *dialog : window.findChildren<PosSaleConfirmedDialog *>()) dialog->startNewSale();
        for (auto *sheet : window.findChildren<BottomSheet *>()) sheet->dismiss();
        // A test that has already run the task must also reset the optional, or this line would
        // run a task that was moved away.
        if (dialogTask) runTask(std::move(*dialogTask));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        router.reset();
        sl.reset();
    }

    QWidget *caller() const { return router->currentPage(); }
    PosSaleConfirmedDialog *dialog() const { return window.findChild<PosSaleConfirmedDialog *>(); }

    void openDialog(Sale sale, std::optional<double> change = std::nullopt) {
        // The task starts running as soon as it is created, up to its first wait, so the dialog is
        // already there on the next line. The task itself ends later, when the dialog closes.
        dialogTask.emplace(showPosSaleConfirmedDialog(caller(), std::move(sale), change));
        ASSERT_NE(dialog(), nullptr);
        ASSERT_TRUE(dialog()->isVisible());
    }
    // A missing widget is reported by name but does not stop the test. Callers get null, and
    // text() and metaValue() turn it into an empty string, so the comparison that follows fails
    // too instead of crashing.
    template <typename T = QWidget>
    T *find(const char *name) const {
        T *widget = window.findChild<T *>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString text(const char *name) const {
        auto *label = find<QLabel>(name);
        return label ? label->text() : QString();
    }
    QString metaValue(const char *name) const {
        auto *cell = find<ReceiptMetaCell>(name);
        return cell ? cell->displayedValue() : QString();
    }
    // Uses the keyboard, so it also needs the button to accept focus. The fatal check leaves this
    // helper alone, not the test that called it.
    void press(QWidget *button) {
        ASSERT_NE(button, nullptr);
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Space);
    }
    void pressPrint() { press(find<QPushButton>("print_button")); }
    BrenmoSnackbar *bar() { return BrenmoSnackbar::current(&window); }
    QString barText() { return bar() ? bar()->message() : QString(); }
    bool sees(const QString &message) { return waitUntil([&] { return barText() == message; }); }
    // Skips sheets that are finished but not yet deleted, so null means that no sheet is open for
    // the user, even if an old widget is still waiting for its deletion.
    QWidget *sheet() const {
        for (auto *s : window.findChildren<PrintReceiptOfferSheet *>())
            if (!s->isFinished()) return s;
        return nullptr;
    }

    void configureTcp(quint16 port) { runTask(PcEscposPrefs::saveTcp(QStringLiteral("127.0.0.1"), port)); }

    // Declared first so that TMPDIR is put right before the server below is created, and restored
    // after the server is gone.
    TmpDirRestore tmpDir;
    testsupport::BackofficeServer backoffice;
    testsupport::TenantDb tenant;
    // Signs in against the server declared above, so it has to stay below it.
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    std::shared_ptr<PcReceiptTransport> transport = std::make_shared<PcReceiptTransport>();
    QWidget window;
    std::unique_ptr<Router> router;
    std::optional<QCoro::Task<>> dialogTask;
};

}  // namespace

TEST_F(ScreenPosReceipt, ChangeIsShownInTheCurrencyItIsGivenInWithItsBaseEquivalent) {
    CurrencyInfo usd;
    usd.id = QStringLiteral("2");
    usd.code = QStringLiteral("USD");
    usd.symbol = QStringLiteral("US$");
    // The change is USD 2 and its worth in base money, 240. The label shows both, with the base
    // figure in brackets.
    dialogTask.emplace(
        showPosSaleConfirmedDialog(caller(), confirmedSale(), QList<checkout::GivenChange>{{2, usd, 240}}));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(text("change_text"), "Vuelto: 2,00" + kNbsp + "US$ (240,00" + kNbsp + "$)");
}

// A shop whose base currency has no cents reads the total and every base figure of the change
// whole; a foreign change keeps its own grid.
TEST_F(ScreenPosReceipt, AShopWithoutCentsReadsTheTotalAndTheChangeWhole) {
    CurrencyInfo usd;
    usd.id = QStringLiteral("2");
    usd.code = QStringLiteral("USD");
    usd.symbol = QStringLiteral("US$");
    usd.decimals = 2;
    // Three forms of change: base money alone, foreign money alone, and both together joined by a
    // plus sign. In the last one USD 1 is worth 120 and the remaining 15 are given in base money,
    // without brackets.
    const struct {
        QList<checkout::GivenChange> change;
        QString shown;
    } cases[] = {
        {{{190, std::nullopt, std::nullopt}}, "Vuelto: 190" + kNbsp + "$"},
        {{{2, usd, 240}}, "Vuelto: 2,00" + kNbsp + "US$ (240" + kNbsp + "$)"},
        {{{1, usd, 120}, {15, std::nullopt, std::nullopt}},
         "Vuelto: 1,00" + kNbsp + "US$ (120" + kNbsp + "$) + 15" + kNbsp + "$"},
    };
    for (const auto &c : cases) {
        Sale sale = confirmedSale();
        sale.total = 2810;
        // The last argument is the number of decimals of the base currency. With 0 the total of
        // 2810 reads "2.810", where the point separates thousands, while USD keeps its two
        // decimals.
        dialogTask.emplace(showPosSaleConfirmedDialog(caller(), sale, c.change, 0));
        ASSERT_NE(dialog(), nullptr) << c.shown.toStdString();
        EXPECT_EQ(text("confirmed_total"), "2.810" + kNbsp + "$");
        EXPECT_EQ(text("change_text"), c.shown);
        dialog()->startNewSale();
        runTask(std::move(*dialogTask));
        dialogTask.reset();
        // Deletes the closed dialog before the next case. dialog() returns the first one it finds
        // in the window, which could otherwise be the old one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Reads each figure of the dialog, then tries the ways to close it with mouse and keyboard.
// Cashier and store are absent from this sale, so both cells show a dash.
TEST_F(ScreenPosReceipt, DialogShowsTheSaleAndClosesForTheNextSale) {
    openDialog(confirmedSale(), 12.5);
    EXPECT_EQ(text("confirmed_title"), "Venta confirmada");
    EXPECT_EQ(text("confirmed_folio"), "Folio · PROVISIONAL-ABC123");
    EXPECT_EQ(text("confirmed_total"), "80,00" + kNbsp + "$");
    EXPECT_EQ(text("change_text"), "Vuelto: 12,50" + kNbsp + "$");
    EXPECT_EQ(metaValue("meta_items"), "8");
    EXPECT_EQ(metaValue("meta_time"), "14:05");
    EXPECT_EQ(metaValue("meta_cashier"), "—");
    EXPECT_EQ(metaValue("meta_store"), "—");
    EXPECT_EQ(find<ReceiptMetaCell>("meta_items")->findChild<QLabel *>("meta_label")->text(), "ARTÍCULOS");
    EXPECT_LE(dialog()->panel()->width(), PosSaleConfirmedDialog::kMaxWidth);

    const QString shotDir = testsupport::screenshotDir();
    AppTheme::install(*qApp);
    window.resize(1280, 801);  // the dialog takes its place again in the theme's sizes
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.grab().save(QDir(shotDir).filePath("lirvane-sale-confirmed.png")));
    // The theme is needed for the picture alone. Its style sheet is removed so that it does not
    // carry over to later checks, as the application object is shared.
    qApp->setStyleSheet(QString());

    // Neither Esc nor a press beside it closes it; Enter starts the next sale.
    QTest::keyClick(dialog(), Qt::Key_Escape);
    // The point (5, 5) lies at the corner of the dialog's surface, outside the centred panel.
    QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_FALSE(dialog()->isFinished());
    // Keyboard only: Tab runs round the dialog's buttons, Enter presses the focused one.
    EXPECT_EQ(QApplication::focusWidget(), find("new_sale_button"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find("configure_printer_button"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find("print_button"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    // Fatal because Enter goes to whichever button has the focus. On another button it would print
    // or open the settings, and the task awaited below would wait for a different ending.
    ASSERT_EQ(QApplication::focusWidget(), find("new_sale_button"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    runTask(std::move(*dialogTask));
    dialogTask.reset();
}

TEST_F(ScreenPosReceipt, ChangeBoxOnlyAboveATenThousandth) {
    // The limit itself does not count: a change of 0.0001 shows no box and 0.0002 does. This keeps
    // rounding remains from appearing as money to hand back, and a missing change behaves like
    // zero.
    const std::pair<std::optional<double>, bool> cases[] = {
        {std::nullopt, false}, {0.0, false}, {0.0001, false}, {0.0002, true}};
    Sale sale = confirmedSale();
    sale.userName = QStringLiteral("Ana Pérez");
    sale.locationName = QStringLiteral("Tienda Playa");
    for (const auto &[change, shown] : cases) {
        openDialog(sale, change);
        EXPECT_EQ(dialog()->findChild<QWidget *>("change_box") != nullptr, shown) << change.value_or(-1);
        EXPECT_EQ(metaValue("meta_cashier"), "Ana Pérez");
        EXPECT_EQ(metaValue("meta_store"), "Tienda Playa");
        dialog()->startNewSale();
        runTask(std::move(*dialogTask));
        dialogTask.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// At 800 wide a long cashier's name wraps onto a second line instead of being cut.
TEST_F(ScreenPosReceipt, ALongCashiersNameWrapsWhole) {
    window.resize(800, 800);
    Sale sale = confirmedSale();
    sale.userName = QStringLiteral("Administración Demostración General");
    openDialog(sale);
    QCoreApplication::processEvents();
    auto *cell = find<ReceiptMetaCell>("meta_cashier");
    ASSERT_TRUE(cell);
    const QString shown = cell->displayedValue();
    EXPECT_FALSE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // The displayed text has line breaks where the name was wrapped. Turning them back into spaces
    // must give the whole name, so a lost word or letter would show. The replacement works on a
    // copy because it changes the string in place.
    EXPECT_EQ(QString(shown).replace(QLatin1Char('\n'), QLatin1Char(' ')), sale.userName) << shown.toStdString();
}

// No printer is configured, so pressing print leads to the sheet. Its three ways out are tried in
// turn on the same dialog, which has to survive each of them: skip, Esc and the settings.
TEST_F(ScreenPosReceipt, WithoutPrinterTheSheetOffersSettingsAndPrintsNothing) {
    openDialog(confirmedSale());
    pressPrint();
    ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
    EXPECT_EQ(text("print_sheet_title"), "¿Imprimir comprobante?");
    EXPECT_EQ(text("print_sheet_subtitle"), "Configura IP:9100 o puerto COM en Impresora POS.");

    // Skipping prints nothing and says nothing; the rows take Enter.
    EXPECT_EQ(QApplication::focusWidget(), sheet()->findChild<QPushButton *>("print_sheet_configure"));
    auto *skip = sheet()->findChild<QPushButton *>("print_sheet_skip");
    ASSERT_NE(skip, nullptr);
    skip->setFocus(Qt::TabFocusReason);
    QTest::keyClick(skip, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return sheet() == nullptr; }));
    // One more pass of the event loop gives a late message the chance to appear before its absence
    // is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(bar(), nullptr);

    // Esc dismisses it the same way.
    pressPrint();
    ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
    QTest::keyClick(sheet(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return sheet() == nullptr; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar(), nullptr);

    // "Configurar impresora" opens the settings over the screen; the dialog comes back after.
    pressPrint();
    ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
    press(sheet()->findChild<QPushButton *>("print_sheet_configure"));
    ASSERT_TRUE(waitUntil([&] { return router->currentLocation() == "/settings/bluetooth-printer"; }));
    // The dialog is hidden while the settings are open, not closed. Its task is still pending and
    // the same dialog shows again after the pop.
    EXPECT_FALSE(dialog()->isVisible());
    router->pop();
    ASSERT_TRUE(waitUntil([&] { return dialog()->isVisible(); }));
    EXPECT_EQ(bar(), nullptr);
}

// The first attempt meets a refused connection, then a listener takes over the same port and the
// snackbar's action tries again. The printed header proves that the retry also fetched the
// business settings.
TEST_F(ScreenPosReceipt, UnreachablePrinterOffersARetryThatPrintsTheBusinessHeader) {
    TcpSink refused(TcpSink::Mode::refuse);
    const quint16 port = refused.port();
    configureTcp(port);
    Sale sale = confirmedSale();
    sale.locationName = QStringLiteral("Tienda Centro");
    openDialog(sale);
    pressPrint();
    // Compared as a prefix because the text in the brackets comes from the failed connection and
    // may differ between systems.
    const QString refusedText = QStringLiteral("No se pudo conectar a 127.0.0.1:%1 (").arg(port);
    ASSERT_TRUE(waitUntil([&] { return barText().startsWith(refusedText); })) << barText().toStdString();
    EXPECT_FALSE(bar()->type().has_value());
    EXPECT_TRUE(bar()->hasAction());
    EXPECT_EQ(bar()->durationMs(), 0);
    EXPECT_EQ(bar()->findChild<QPushButton *>("snackbar_action")->text(), "Reintentar");

    // The saved settings still name the old port, so the new listener has to take exactly that one
    // for the retry to reach it.
    TcpSink printer(TcpSink::Mode::record, 0, port);
    ASSERT_TRUE(printer.listening());
    press(bar()->findChild<QPushButton *>("snackbar_action"));
    EXPECT_TRUE(sees("Comprobante impreso ✓"));
    // The receipt may arrive in several pieces. Once the sender has closed the connection the
    // bytes are complete and can be searched.
    ASSERT_TRUE(printer.waitForClosed());
    const QByteArray receipt = printer.received();
    EXPECT_TRUE(receipt.contains("Comercial Demo"));
    EXPECT_TRUE(receipt.contains("Calle A #100, Zona Centro"));
    EXPECT_TRUE(receipt.contains("Tienda Centro"));
    EXPECT_TRUE(receipt.contains("PROVISIONAL-ABC123"));
}

TEST_F(ScreenPosReceipt, RetryWithoutConfigurationSaysErrorForFourSecondsWithoutRetry) {
    TcpSink refused(TcpSink::Mode::refuse);
    configureTcp(refused.port());
    openDialog(confirmedSale());
    pressPrint();
    ASSERT_TRUE(waitUntil([&] { return bar() && bar()->hasAction(); }));
    // The settings are removed between the failure and the retry, so the retry finds nothing to
    // connect to. A further retry could not help, and the message comes without the action and
    // with a time limit.
    runTask(PcEscposPrefs::clear());
    press(bar()->findChild<QPushButton *>("snackbar_action"));
    ASSERT_TRUE(sees("Error al imprimir"));
    EXPECT_FALSE(bar()->type().has_value());
    EXPECT_FALSE(bar()->hasAction());
    EXPECT_EQ(bar()->durationMs(), 4000);
}

TEST_F(ScreenPosReceipt, UnreadableSettingsPrintTheDefaultHeader) {
    // A failing settings request must not cost the customer the receipt: it is printed with the
    // default name and without an address.
    backoffice.server().addFault({"GET", "/setting/grouped", 500, "", 10, 0, false});
    TcpSink printer;
    configureTcp(printer.port());
    openDialog(confirmedSale());
    pressPrint();
    EXPECT_TRUE(sees("Comprobante impreso ✓"));
    ASSERT_TRUE(printer.waitForClosed());
    const QByteArray receipt = printer.received();
    EXPECT_TRUE(receipt.contains("Tu negocio"));
    EXPECT_FALSE(receipt.contains("Comercial Demo"));
    EXPECT_FALSE(receipt.contains("Calle A"));
}

TEST_F(ScreenPosReceipt, ConfigurePrinterClosesTheDialogFirstAndNeedsTheCallerStillShown) {
    openDialog(confirmedSale());
    press(find<QPushButton>("configure_printer_button"));
    // The closed dialog may already be deleted or may still wait for its deletion, and both count
    // as closed. The route is still "/" at this point, since the settings open in a later pass of
    // the event loop.
    EXPECT_TRUE(dialog() == nullptr || dialog()->isFinished());
    EXPECT_EQ(router->currentLocation(), "/");
    runTask(std::move(*dialogTask));
    dialogTask.reset();
    ASSERT_TRUE(waitUntil([&] { return router->currentLocation() == "/settings/bluetooth-printer"; }));
    router->pop();
    ASSERT_EQ(router->currentLocation(), "/");

    // The caller's screen goes before the next pass of the event loop: nothing opens.
    openDialog(confirmedSale());
    press(find<QPushButton>("configure_printer_button"));
    // The caller's page is replaced between the press and that later pass. With the page gone, the
    // settings must not be pushed onto a screen that did not ask for them.
    router->go(QStringLiteral("/other"));
    runTask(std::move(*dialogTask));
    dialogTask.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_EQ(router->stackLocations(), QStringList{"/other"});
}

TEST_F(ScreenPosReceipt, FailedAvailabilityCheckFromTheDialogIsOnlyLogged) {
    // Emptied after SetUp, so the window and router work but the lookup of the transport fails.
    // TearDown empties the registry again.
    sl.reset();
    // No transport registered: the availability check itself fails.
    openDialog(confirmedSale());
    pressPrint();
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(bar(), nullptr);
    // The failure shows neither sheet nor message and leaves the dialog open, so the cashier can
    // still start the next sale.
    EXPECT_FALSE(dialog()->isFinished());
}
