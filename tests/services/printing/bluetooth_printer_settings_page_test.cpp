#include "services/printing/bluetooth_printer_settings_page.h"

#include "app/theme/app_theme.h"
#include "core/database/daos/location_dao.h"
#include "services/printing/bluetooth_printer_service.h"
#include "services/printing/pc_escpos_prefs.h"
#include "services/printing/pc_receipt_transport.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "support/pty_pair.h"
#include "support/run_task.h"
#include "support/tcp_sink.h"
#include "support/temp_env.h"
#include "support/wait_until.h"
#include "support/screenshot_dir.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::runTask;
using testsupport::TcpSink;
using testsupport::waitUntil;

namespace {

class ScreenPrinterSettings : public ::testing::Test {
protected:
    void open() {
        page = new BluetoothPrinterSettingsPage(service, transport, &window);
        page->resize(window.size());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    template <typename T = QWidget>
    T *find(const char *name) const {
        T *widget = window.findChild<T *>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QLineEdit *host() const { return find<QLineEdit>("tcp_host_field"); }
    QLineEdit *port() const { return find<QLineEdit>("tcp_port_field"); }
    QLineEdit *serial() const { return find<QLineEdit>("serial_field"); }
    QPushButton *testButton() const { return find<QPushButton>("test_print_button"); }
    QString status() const { return find<QLabel>("status_line")->text(); }
    QString shownMessage() {
        auto *bar = BrenmoSnackbar::current(&window);
        return bar ? bar->message() : QString();
    }
    // Waits for `text` in the message bar; the bar goes once it has been seen, so the next wait
    // cannot be answered by it.
    bool sees(const QString &text) {
        const bool seen = waitUntil([&] { return shownMessage() == text; });
        if (auto *bar = BrenmoSnackbar::current(&window)) bar->replace();
        return seen;
    }
    void retype(QLineEdit *field, const QString &text) {
        if (!field->isVisible()) {
            // A field of the hidden kind keeps what was typed before; set it as it stands.
            field->setText(text);
            return;
        }
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    // Presses a button as a keyboard user does: focus, then the space bar.
    void press(const char *name) {
        auto *button = find<QPushButton>(name);
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Space);
    }
    void waitLoaded(const QString &hostText) {
        ASSERT_TRUE(waitUntil([&] { return host()->text() == hostText; }));
    }
    bool nothingStored() const { return !QSettings().contains(PcEscposPrefs::kModeKey); }

    testsupport::TempEnv env;
    std::shared_ptr<PcReceiptTransport> transport = std::make_shared<PcReceiptTransport>();
    std::shared_ptr<BluetoothPrinterService> service = std::make_shared<BluetoothPrinterService>(
        std::make_shared<LocationDao>(std::make_shared<AppDatabase>(QDir(env.path()).filePath("db"))), transport,
        QStringList{});
    QWidget window;
    BluetoothPrinterSettingsPage *page = nullptr;

    void SetUp() override { window.resize(1280, 800); }
    void TearDown() override {
        // A test page still on its way finishes before the page goes.
        ASSERT_TRUE(waitUntil([&] { return !page || !page->isPrinting(); }));
    }
};

}  // namespace

TEST_F(ScreenPrinterSettings, NetworkPrinterSavedThenTestPagePrintedOnce) {
    open();
    // Nothing stored: the network kind, an empty host, the default port, no printer.
    EXPECT_TRUE(find<QPushButton>("connection_kind_tcp")->isChecked());
    EXPECT_FALSE(find<QPushButton>("connection_kind_serial")->isChecked());
    EXPECT_EQ(host()->text(), "");
    EXPECT_EQ(port()->text(), "9100");
    EXPECT_TRUE(host()->isVisible());
    EXPECT_FALSE(serial()->isVisible());
    EXPECT_EQ(find<QLabel>("connection_hint")->text(), "Ej.: host 192.168.0.50 y puerto 9100");
    EXPECT_EQ(status(), "Sin impresora configurada en este equipo");
    EXPECT_FALSE(testButton()->isEnabled());
    // Beside the kinds offered, the ones this computer cannot use are named before anything is set.
    EXPECT_TRUE(find<QLabel>("unavailable_kinds_note")->isVisible());
    EXPECT_EQ(find<QLabel>("unavailable_kinds_note")->text(),
              "Bluetooth y USB OTG no están disponibles en este equipo: usa una impresora de red (IP) o por puerto "
              "serie (COM).");

    TcpSink sink;
    ASSERT_TRUE(sink.listening());
    retype(host(), "127.0.0.1");
    retype(port(), QString::number(sink.port()));
    // Enter on a focused button presses it.
    find("save_button")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(find("save_button"), Qt::Key_Return);
    EXPECT_TRUE(sees("Configuración guardada"));
    EXPECT_EQ(QSettings().value(PcEscposPrefs::kModeKey).toString(), "tcp");
    EXPECT_EQ(runTask(PcEscposPrefs::readTcp()), (PcEscposTcp{"127.0.0.1", sink.port()}));
    EXPECT_EQ(status(), QString("Red: 127.0.0.1:%1").arg(sink.port()));
    ASSERT_TRUE(testButton()->isEnabled());

    const QString shotDir = testsupport::screenshotDir();
    AppTheme::install(*qApp);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.grab().save(QDir(shotDir).filePath("lirvane-printer-settings.png")));
    qApp->setStyleSheet(QString());

    press("test_print_button");
    EXPECT_EQ(testButton()->text(), "Imprimiendo…");
    EXPECT_FALSE(testButton()->isEnabled());
    // A second press while it prints sends nothing more.
    QTest::mouseClick(testButton(), Qt::LeftButton);
    EXPECT_TRUE(sees("Comprobante impreso ✓"));
    ASSERT_TRUE(sink.waitForClosed());
    EXPECT_EQ(sink.connections(), 1);
    EXPECT_EQ(sink.received(), BluetoothPrinterService::testPageBytes());
    EXPECT_EQ(testButton()->text(), "Imprimir prueba");
    EXPECT_TRUE(testButton()->isEnabled());
}

TEST_F(ScreenPrinterSettings, SerialDeviceKeepsTheNetworkValuesAndClearForgetsBoth) {
    runTask(PcEscposPrefs::saveTcp("10.0.0.5", 9200));
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    open();
    waitLoaded("10.0.0.5");
    EXPECT_EQ(port()->text(), "9200");
    EXPECT_EQ(status(), "Red: 10.0.0.5:9200");

    // An unusable port left in the hidden network field does not stop the serial save.
    retype(port(), "0");
    press("connection_kind_serial");
    EXPECT_TRUE(find<QPushButton>("connection_kind_serial")->isChecked());
    EXPECT_TRUE(serial()->isVisible());
    EXPECT_FALSE(port()->isVisible());
    EXPECT_EQ(find<QLabel>("connection_hint")->text(), "Ej.: COM3 en Windows; /dev/ttyUSB0 en Linux");
    // The kind shown changes the status line; with no port it says so, not in the colour of a
    // printer ready, and no test page can be asked for.
    EXPECT_EQ(status(), "Puerto serie: sin indicar");
    EXPECT_NE(find<QLabel>("status_line")->styleSheet(),
              QStringLiteral("color: %1; background: transparent;").arg(QColor::fromRgba(AppTheme::kSuccess).name()));
    EXPECT_FALSE(testButton()->isEnabled());
    retype(serial(), pty.slavePath());
    press("save_button");
    EXPECT_TRUE(sees("Configuración guardada"));
    EXPECT_EQ(runTask(PcEscposPrefs::readMode()), PcEscposMode::serial);
    EXPECT_EQ(runTask(PcEscposPrefs::readSerial()), pty.slavePath());
    EXPECT_EQ(runTask(PcEscposPrefs::readTcp()), (PcEscposTcp{"10.0.0.5", 9200}));
    EXPECT_EQ(status(), "Puerto serie: " + pty.slavePath());
    // The reload shows the stored port again.
    EXPECT_EQ(port()->text(), "9200");
    EXPECT_TRUE(testButton()->isEnabled());

    press("clear_button");
    EXPECT_TRUE(sees("Se borró la configuración de PC"));
    EXPECT_TRUE(nothingStored());
    EXPECT_TRUE(find<QPushButton>("connection_kind_tcp")->isChecked());
    EXPECT_EQ(host()->text(), "");
    EXPECT_EQ(port()->text(), "9100");
    EXPECT_EQ(serial()->text(), "");
    EXPECT_EQ(status(), "Sin impresora configurada en este equipo");
    EXPECT_FALSE(testButton()->isEnabled());

    // Enabled again only by a new save.
    retype(host(), "printer.local");
    EXPECT_FALSE(testButton()->isEnabled());
    press("save_button");
    EXPECT_TRUE(sees("Configuración guardada"));
    EXPECT_TRUE(testButton()->isEnabled());
}

TEST_F(ScreenPrinterSettings, UnusableInputIsRefusedAndStoresNothing) {
    open();
    struct Case {
        const char *kind;
        const char *host;
        const char *port;
        const char *serial;
        const char *message;
    };
    const Case cases[] = {
        {"connection_kind_tcp", "127.0.0.1", "0", "", "Puerto inválido (usa 1–65535, típico 9100)"},
        // The port is checked before the host.
        {"connection_kind_tcp", "", "65536", "", "Puerto inválido (usa 1–65535, típico 9100)"},
        {"connection_kind_tcp", "   ", "9100", "", "Indica la IP o el nombre del host de la impresora"},
        {"connection_kind_serial", "127.0.0.1", "9100", "  ", "Indica el puerto (p. ej. COM3 en Windows)"},
    };
    for (const Case &c : cases) {
        retype(host(), c.host);
        retype(port(), c.port);
        retype(serial(), c.serial);
        press(c.kind);
        press("save_button");
        EXPECT_TRUE(sees(c.message)) << c.message;
        EXPECT_TRUE(nothingStored()) << c.message;
        EXPECT_FALSE(testButton()->isEnabled());
    }

    // A port that is not a number is refused too, and the stored one is kept.
    press("connection_kind_tcp");
    retype(host(), "127.0.0.1");
    retype(port(), "9101");
    press("save_button");
    EXPECT_TRUE(sees("Configuración guardada"));
    for (const char *typed : {"abc", "", "8O80", "99999999999", "-80"}) {
        retype(port(), typed);
        press("save_button");
        EXPECT_TRUE(sees("Puerto inválido (usa 1–65535, típico 9100)")) << typed;
        EXPECT_EQ(runTask(PcEscposPrefs::readTcp()), (PcEscposTcp{"127.0.0.1", 9101})) << typed;
        EXPECT_EQ(port()->text(), QString::fromLatin1(typed)) << "what was typed stays to be corrected";
    }
}

TEST_F(ScreenPrinterSettings, TestPageFailuresSayWhyAndLeaveTheButtonUsable) {
    TcpSink refused(TcpSink::Mode::refuse);
    runTask(PcEscposPrefs::saveTcp("127.0.0.1", refused.port()));
    open();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    waitLoaded("127.0.0.1");
    ASSERT_TRUE(testButton()->isEnabled());

    press("test_print_button");
    ASSERT_TRUE(waitUntil([&] { return !page->isPrinting(); }));
    EXPECT_TRUE(shownMessage().startsWith(QString("No se pudo conectar a 127.0.0.1:%1 (").arg(refused.port())))
        << shownMessage().toStdString();
    EXPECT_EQ(BrenmoSnackbar::current(&window)->type(), SnackbarType::error);
    EXPECT_TRUE(testButton()->isEnabled());
    EXPECT_EQ(testButton()->text(), "Imprimir prueba");

    // The system's reason is said in Spanish, and the focus is back on the button pressed.
    EXPECT_FALSE(shownMessage().contains("refused", Qt::CaseInsensitive)) << shownMessage().toStdString();
    EXPECT_TRUE(shownMessage().contains("rechazó la conexión")) << shownMessage().toStdString();
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == testButton(); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");

    // A serial port that does not exist: the reason in Spanish too.
    runTask(PcEscposPrefs::saveSerial("/dev/lirvane-no-existe"));
    page->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    open();
    ASSERT_TRUE(waitUntil([&] { return serial()->text() == "/dev/lirvane-no-existe"; }));
    press("test_print_button");
    ASSERT_TRUE(waitUntil([&] { return !page->isPrinting() && !shownMessage().isEmpty(); }));
    EXPECT_FALSE(shownMessage().contains("No such file")) << shownMessage().toStdString();
    EXPECT_TRUE(shownMessage().contains("no existe ese puerto")) << shownMessage().toStdString();

    // The configuration went away behind the screen's back.
    runTask(PcEscposPrefs::clear());
    press("test_print_button");
    EXPECT_TRUE(sees("Configura una impresora primero"));
    EXPECT_FALSE(page->isPrinting());
    EXPECT_TRUE(testButton()->isEnabled());
}

// Both kinds of connection are Tab stops of their own, not a group reached by the arrow keys.
TEST_F(ScreenPrinterSettings, EveryKindIsReachedByTab) {
    open();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto *tcp = find<QPushButton>("connection_kind_tcp");
    tcp->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tcp, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find<QPushButton>("connection_kind_serial"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(find<QPushButton>("connection_kind_serial")->isChecked());
    EXPECT_FALSE(tcp->isChecked());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), tcp);
    QTest::keyClick(tcp, Qt::Key_Space);
    EXPECT_TRUE(tcp->isChecked());
    EXPECT_FALSE(find<QPushButton>("connection_kind_serial")->isChecked());
    // Pressing the kind already chosen keeps it chosen.
    QTest::keyClick(tcp, Qt::Key_Space);
    EXPECT_TRUE(tcp->isChecked());
}
