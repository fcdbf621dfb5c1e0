/*
 * Drives the desktop receipt transports end to end: a test stores printer preferences, sends
 * bytes, then compares them with what a local TCP listener or a pseudo-terminal collected. The
 * transport takes its target from the stored preferences when it is used, so a test can change the
 * printer between two calls on the same object. Coroutines are run to their end with runTask, and
 * failures come back as message text through failureOf, which makes the exception type and the
 * Spanish wording part of what is checked. A listener has to exist before the preferences are
 * written, because its port goes into them. Bluetooth, USB and the platform wrapper are covered
 * last, by how they refuse or forward a print.
 */
#include "services/printing/android_usb_serial_receipt_transport.h"
#include "services/printing/bluetooth_receipt_transport.h"
#include "services/printing/pc_escpos_prefs.h"
#include "services/printing/pc_receipt_transport.h"
#include "services/printing/platform_receipt_transport.h"
#include "services/printing/printer_exceptions.h"
#include "support/pty_pair.h"
#include "support/run_task.h"
#include "support/tcp_sink.h"
#include "support/temp_env.h"
#include "support/wait_until.h"

#include <QFile>
#include <QSettings>
#include <QSocketNotifier>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

using testsupport::runTask;
using testsupport::PtyPair;
using testsupport::TcpSink;

namespace {

using namespace std::chrono_literals;

// Bytes that a terminal's output processing would change: LF, CR, ESC and the high half.
QByteArray awkwardBytes(int size) {
    // The result is size + 5 bytes long because of the tail added below, so callers compare
    // against bytes.size() and not the size they asked for.
    QByteArray out(size, '\0');
    // 7 is odd, so each run of 256 bytes holds every byte value once. The i >> 8 term shifts each
    // run by one: byte 0 is 0, byte 256 is (1792 + 1) & 0xFF = 1. A lost or doubled block of 256
    // therefore shows up in the comparison.
    for (int i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + (i >> 8)) & 0xFF);
    out.append("\n\r\x1b\x40\n", 5);
    return out;
}

// The message of a failed print, or a note that it did not fail that way.
template <typename Exception>
QString failureOf(QCoro::Task<> task) {
    // runTask rethrows what the coroutine threw. Only Exception and types derived from it are
    // caught; another type leaves this function and fails the test, so the template argument is
    // itself a check.
    try {
        runTask(std::move(task));
    } catch (const Exception &error) {
        return QString::fromStdString(error.what());
    }
    // Reached when the send finished without throwing. The text matches no real message, so a
    // comparison with the expected one fails and shows why.
    return QStringLiteral("<no falló con la excepción esperada>");
}

// Writes a key without going through the saving functions, so a test can store a blank host, an
// unknown mode or a port out of range. The QSettings object ends with the call, and a later reader
// finds the value.
void storeRaw(const QString &key, const QVariant &value) {
    QSettings settings;
    settings.setValue(key, value);
}


}  // namespace

// ---- Preferences ------------------------------------------------------------------------------

class PrinterPrefs : public testsupport::TempEnvTest {};

TEST_F(PrinterPrefs, NothingStoredReadsAsNoPrinterWithTheDefaultPort) {
    EXPECT_EQ(runTask(PcEscposPrefs::readMode()), PcEscposMode::none);
    // The port falls back to 9100 even though there is no host, so a port on its own does not mean
    // that a printer is configured.
    EXPECT_EQ(runTask(PcEscposPrefs::readTcp()), (PcEscposTcp{QString(), 9100}));
    EXPECT_EQ(runTask(PcEscposPrefs::readSerial()), QString());
}

TEST_F(PrinterPrefs, SavingOneKindKeepsTheOtherAndClearLeavesTheBluetoothAddress) {
    storeRaw(PcEscposPrefs::kBluetoothAddressKey, QStringLiteral("AA:BB"));
    // Saving trims the host and also switches the mode, so no separate call selects the printer
    // kind.
    runTask(PcEscposPrefs::saveTcp(QStringLiteral("  192.0.2.7 "), 9101));
    EXPECT_EQ(runTask(PcEscposPrefs::readMode()), PcEscposMode::tcp);
    EXPECT_EQ(runTask(PcEscposPrefs::readTcp()), (PcEscposTcp{QStringLiteral("192.0.2.7"), 9101}));

    runTask(PcEscposPrefs::saveSerial(QStringLiteral(" ttyUSB0\t")));
    EXPECT_EQ(runTask(PcEscposPrefs::readMode()), PcEscposMode::serial);
    EXPECT_EQ(runTask(PcEscposPrefs::readSerial()), QStringLiteral("ttyUSB0"));
    // Host and port outlive the switch to serial; only the mode changed. The step below checks the
    // same in the other direction.
    EXPECT_EQ(runTask(PcEscposPrefs::readTcp()), (PcEscposTcp{QStringLiteral("192.0.2.7"), 9101}));

    runTask(PcEscposPrefs::saveTcp(QStringLiteral("192.0.2.7"), 9101));
    EXPECT_EQ(runTask(PcEscposPrefs::readSerial()), QStringLiteral("ttyUSB0"));

    runTask(PcEscposPrefs::clear());
    EXPECT_EQ(runTask(PcEscposPrefs::readMode()), PcEscposMode::none);
    EXPECT_EQ(runTask(PcEscposPrefs::readTcp()), (PcEscposTcp{QString(), 9100}));
    EXPECT_EQ(runTask(PcEscposPrefs::readSerial()), QString());
    // The Bluetooth address shares the settings with the desktop keys but is not part of what
    // clear() removes.
    EXPECT_EQ(QSettings().value(PcEscposPrefs::kBluetoothAddressKey).toString(), QStringLiteral("AA:BB"));
}

TEST_F(PrinterPrefs, OnlyTcpAndSerialAreModes) {
    // The stored mode is matched exactly: another letter case, a leading space or an unknown word
    // reads as no printer instead of being corrected.
    for (const char *stored : {"TCP", "bluetooth", " tcp", "", "usb"}) {
        storeRaw(PcEscposPrefs::kModeKey, QString::fromLatin1(stored));
        EXPECT_EQ(runTask(PcEscposPrefs::readMode()), PcEscposMode::none) << stored;
    }
}

// ---- Desktop transport: configuration ---------------------------------------------------------

class PcTransportConfig : public testsupport::TempEnvTest {
protected:
    // One transport serves all the cases of a test while the settings change under it, so a
    // configuration remembered from an earlier call would make a later case fail.
    PcReceiptTransport transport;
};

TEST_F(PcTransportConfig, AvailabilityFollowsTheStoredPreferences) {
    // An empty {} is an invalid QVariant and stands for a key that is not stored, which differs
    // from a stored empty string or a stored 0.
    struct Case {
        const char *mode;
        QVariant host, port, serial;
        bool available;
    } cases[] = {
        {"tcp", "192.0.2.7", {}, {}, true},  // no port stored: 9100
        {"tcp", "192.0.2.7", 1, {}, true},
        {"tcp", "192.0.2.7", 65535, {}, true},
        {"tcp", "192.0.2.7", 0, {}, false},
        {"tcp", "192.0.2.7", 65536, {}, false},
        {"tcp", "", 9100, {}, false},
        {"tcp", {}, {}, "ttyUSB0", false},
        {"serial", "192.0.2.7", 9100, {}, false},
        {"serial", {}, {}, " com3 ", true},
        {"serial", {}, {}, "", false},
        {"", "192.0.2.7", 9100, "ttyUSB0", false},
        {"bluetooth", "192.0.2.7", 9100, "ttyUSB0", false},
    };
    for (const Case &c : cases) {
        QSettings settings;
        // Each case starts from empty settings; otherwise a host or serial name left by the case
        // before could make this one available.
        settings.clear();
        settings.setValue(PcEscposPrefs::kModeKey, QString::fromLatin1(c.mode));
        if (c.host.isValid()) settings.setValue(PcEscposPrefs::kTcpHostKey, c.host);
        if (c.port.isValid()) settings.setValue(PcEscposPrefs::kTcpPortKey, c.port);
        if (c.serial.isValid()) settings.setValue(PcEscposPrefs::kSerialKey, c.serial);
        settings.sync();
        // Availability is judged from the preferences alone: the hosts are not contacted, and com3
        // counts as available without such a device being opened.
        EXPECT_EQ(runTask(transport.isAvailable()), c.available)
            << c.mode << " " << c.host.toString().toStdString() << ":" << c.port.toString().toStdString() << " "
            << c.serial.toString().toStdString();
    }
}

TEST_F(PcTransportConfig, NothingConfiguredNeverConnects) {
    // The listener's real port is stored below, so an attempt to connect to this machine in spite
    // of the incomplete settings would be counted.
    TcpSink sink;
    const auto notConfigured = [&] {
        return failureOf<BluetoothPrinterNotConfiguredException>(transport.send("x"));
    };
    EXPECT_EQ(notConfigured(), QStringLiteral("Sin impresora configurada"));  // nothing stored
    storeRaw(PcEscposPrefs::kTcpPortKey, sink.port());
    storeRaw(PcEscposPrefs::kModeKey, QStringLiteral("tcp"));
    storeRaw(PcEscposPrefs::kTcpHostKey, QStringLiteral("   "));
    EXPECT_EQ(notConfigured(), QStringLiteral("Sin impresora configurada"));
    storeRaw(PcEscposPrefs::kModeKey, QStringLiteral("serial"));
    storeRaw(PcEscposPrefs::kSerialKey, QString());
    EXPECT_EQ(notConfigured(), QStringLiteral("Sin impresora configurada"));
    // Host and port are now both usable and only the mode is unknown, so the refusal can come from
    // the mode alone.
    storeRaw(PcEscposPrefs::kTcpHostKey, QStringLiteral("127.0.0.1"));
    storeRaw(PcEscposPrefs::kModeKey, QStringLiteral("escpos"));
    EXPECT_EQ(notConfigured(), QStringLiteral("Sin impresora configurada"));
    EXPECT_EQ(sink.connections(), 0);
}

// Only a path that starts with a slash is kept: usb/lp0 contains one but is still placed under
// /dev. Blank input stays empty rather than becoming the directory /dev/.
TEST(PcTransportSerialPath, BareNamesGoUnderDevAndPathsStayAsTyped) {
    const std::pair<const char *, const char *> cases[] = {
        {"ttyUSB0", "/dev/ttyUSB0"},   {"  ttyS1 ", "/dev/ttyS1"},     {"/dev/ttyACM0", "/dev/ttyACM0"},
        {" /dev/pts/3 ", "/dev/pts/3"}, {"usb/lp0", "/dev/usb/lp0"}, {"", ""},
        {"   ", ""},
    };
    for (const auto &[stored, path] : cases)
        EXPECT_EQ(PcReceiptTransport::serialDevicePath(QString::fromLatin1(stored)), QString::fromLatin1(path)) << stored;
}

// ---- Desktop transport: network printer -------------------------------------------------------

class PcTransportTcp : public testsupport::TempEnvTest {
protected:
    // Call it after the sink is built, since the port is known only then. saveTcp also sets the
    // mode, so nothing else is needed before a send.
    void configure(const TcpSink &sink) { runTask(PcEscposPrefs::saveTcp(QStringLiteral("127.0.0.1"), sink.port())); }
    // Closes the bracket that the message opens before its reason, so callers append it directly
    // to the reason text.
    static QString refusedTail() {
        return QStringLiteral("). Comprueba IP, cable/red y que el puerto sea 9100 (raw) si aplica.");
    }
};

TEST_F(PcTransportTcp, TheSinkReceivesExactlyTheBytesAndTheConnectionCloses) {
    TcpSink sink;
    configure(sink);
    PcReceiptTransport transport;
    const QByteArray bytes = awkwardBytes(300'000);
    runTask(transport.send(bytes));
    // The send and the sink are two ends of a connection, so the sink must have seen the close
    // before its bytes are compared.
    ASSERT_TRUE(sink.waitForClosed());
    EXPECT_EQ(sink.connections(), 1);
    EXPECT_EQ(sink.received(), bytes);
}

TEST_F(PcTransportTcp, NoStoredPortMeansPort9100) {
    // The last argument asks for port 9100 itself, because here the transport has to find the port
    // without being told.
    TcpSink sink(TcpSink::Mode::record, 0, 9100);
    // Another program may hold the port, which says nothing about the transport, so the test is
    // skipped instead of failed.
    if (!sink.listening()) GTEST_SKIP() << "port 9100 is taken on this machine";
    storeRaw(PcEscposPrefs::kModeKey, QStringLiteral("tcp"));
    storeRaw(PcEscposPrefs::kTcpHostKey, QStringLiteral("127.0.0.1"));
    PcReceiptTransport transport;
    EXPECT_TRUE(runTask(transport.isAvailable()));
    runTask(transport.send("hola\n"));
    ASSERT_TRUE(sink.waitForClosed());
    EXPECT_EQ(sink.received(), QByteArray("hola\n"));
}

// A printer that refuses the connection, or takes part of a receipt and hangs up: the message
// names host and port and carries the socket's own reason, not the time-out's.
TEST_F(PcTransportTcp, ARefusedOrDroppedConnectionNamesHostPortAndTheSocketsReason) {
    struct Case {
        const char *what;
        TcpSink::Mode mode;
        qint64 closeAfterBytes;
        // 48 << 20 is 50,331,648 bytes, far more than the sink's 1,000, so the hang-up comes while
        // most of the receipt is still to be written.
        qsizetype sent;
        const char *reason;  // nullptr: whatever the socket says
        qsizetype received;
    };
    const Case cases[] = {
        {"refused", TcpSink::Mode::refuse, 0, 1, "la impresora rechazó la conexión", 0},
        {"hung up midway", TcpSink::Mode::closeEarly, 1000, 48 << 20, nullptr, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TcpSink sink(c.mode, c.closeAfterBytes);
        configure(sink);
        PcReceiptTransport transport;
        const QString message = failureOf<BluetoothPrintFailedException>(transport.send(QByteArray(c.sent, 'x')));
        EXPECT_TRUE(message.startsWith(QStringLiteral("No se pudo conectar a 127.0.0.1:%1 (").arg(sink.port())))
            << message.toStdString();
        EXPECT_TRUE(message.endsWith(refusedTail())) << message.toStdString();
        // A dropped connection must be reported as such, not as a wait that ran out, or the
        // cashier would look for the wrong cause.
        EXPECT_FALSE(message.contains(QStringLiteral("tiempo de espera"))) << message.toStdString();
        if (c.reason) {
            EXPECT_TRUE(message.contains(QString::fromUtf8(c.reason), Qt::CaseInsensitive)) << message.toStdString();
        }
        EXPECT_EQ(sink.received().size(), c.received);
    }
}

TEST_F(PcTransportTcp, AStalledPrinterFailsAtTheWriteLimitInsteadOfHanging) {
    TcpSink sink(TcpSink::Mode::stall);
    configure(sink);
    // The second value is the write limit, cut to 300 ms so that the test ends soon; the expected
    // message names sending as the step that timed out.
    PcReceiptTransport transport({5000ms, 300ms});
    // Far more than the system's socket buffers on both sides can hold.
    const QString message = failureOf<BluetoothPrintFailedException>(transport.send(QByteArray(48 << 20, 'x')));
    EXPECT_EQ(message, QStringLiteral("No se pudo conectar a 127.0.0.1:%1 (tiempo de espera agotado al enviar")
                           .arg(sink.port()) +
                           refusedTail());
}

// A printer that reports its status unasked and reads at its own pace gets every byte: the
// transport reads what the printer says and waits for its close, instead of closing on unread
// bytes (which resets the connection and throws away what the printer had not yet taken).
TEST_F(PcTransportTcp, APrinterThatTalksBackAndReadsSlowlyGetsTheWholeReceipt) {
    // The smaller receipt can be handed to the system at once, long before the slow printer has
    // read it, so closing too early would lose its tail. The larger one, 20 times the size, also
    // has to be paced while writing.
    for (const int size : {30'000, 600'000}) {
        SCOPED_TRACE(size);
        TcpSink sink(TcpSink::Mode::printerPace);
        configure(sink);
        PcReceiptTransport transport;
        const QByteArray bytes = awkwardBytes(size);
        runTask(transport.send(bytes));
        ASSERT_TRUE(sink.waitForClosed());
        // Compared first so that a cut receipt is reported as two numbers next to the long byte
        // dump.
        EXPECT_EQ(sink.received().size(), bytes.size());
        EXPECT_EQ(sink.received(), bytes);
    }
}

// A receipt small enough to sit whole in the system's buffers: a printer that hangs up at once, or
// after 2,000 bytes, has not printed it, and the cashier is told.
TEST_F(PcTransportTcp, APrinterThatHangsUpBeforeTheEndIsAFailureNotAPrint) {
    for (const qint64 closeAfter : {qint64(0), qint64(2000)}) {
        SCOPED_TRACE(closeAfter);
        TcpSink sink(TcpSink::Mode::closeEarly, closeAfter);
        configure(sink);
        PcReceiptTransport transport;
        const QString message = failureOf<BluetoothPrintFailedException>(transport.send(awkwardBytes(30'000)));
        // This is what failureOf returns when the send succeeded, which here would mean telling
        // the cashier that a lost receipt was printed.
        EXPECT_NE(message, QStringLiteral("<no falló con la excepción esperada>"));
        // Only host and port are checked, because the hang-up can surface while writing or while
        // waiting for the close, and the reason differs with it.
        EXPECT_TRUE(message.contains(QStringLiteral("127.0.0.1:%1").arg(sink.port()))) << message.toStdString();
    }
}

// A printer that takes the bytes but never closes its side: the limit ends the wait as a failure.
TEST_F(PcTransportTcp, APrinterThatNeverClosesFailsAtTheCloseLimit) {
    TcpSink sink(TcpSink::Mode::stall);
    configure(sink);
    PcReceiptTransport::Limits limits;
    // Only the close limit is shortened. Five bytes fit in the socket's buffer, so the write
    // completes and the wait for the printer's close is what remains.
    limits.tcpCloseTimeout = 300ms;
    PcReceiptTransport transport(limits);
    const QString message = failureOf<BluetoothPrintFailedException>(transport.send("hola\n"));
    EXPECT_EQ(message, QStringLiteral("La impresora 127.0.0.1:%1 no recibió el comprobante completo (la impresora no "
                                      "cerró la conexión a tiempo). Revisa la impresora y vuelve a imprimir.")
                           .arg(sink.port()));
}

TEST_F(PcTransportTcp, APortOutsideTheRangeIsRefusedRatherThanWrapped) {
    storeRaw(PcEscposPrefs::kModeKey, QStringLiteral("tcp"));
    storeRaw(PcEscposPrefs::kTcpHostKey, QStringLiteral("127.0.0.1"));
    // This is 74,636. Cut to 16 bits it would be 9100 again, a valid port, and the receipt could
    // go to a printer that was not configured.
    storeRaw(PcEscposPrefs::kTcpPortKey, 65536 + 9100);
    PcReceiptTransport transport;
    // A bad port makes isAvailable() false, yet a send reports it as a failed print that quotes
    // the stored number, not as a missing printer.
    EXPECT_EQ(failureOf<BluetoothPrintFailedException>(transport.send("x")),
              QStringLiteral("No se pudo conectar a 127.0.0.1:74636 (puerto fuera de rango") + refusedTail());
}

// ---- Desktop transport: serial device ---------------------------------------------------------

class PcTransportSerial : public testsupport::TempEnvTest {};

TEST_F(PcTransportSerial, ThePtyReadsExactlyWhatWasSent) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // The slave path is absolute, so it is opened as stored and not placed under /dev a second
    // time.
    runTask(PcEscposPrefs::saveSerial(pty.slavePath()));
    PcReceiptTransport transport;
    EXPECT_TRUE(runTask(transport.isAvailable()));
    // More than the terminal's buffer holds, so the write waits for the reader on the way.
    const QByteArray bytes = awkwardBytes(200'000);
    runTask(transport.send(bytes));
    ASSERT_TRUE(pty.waitForBytes(bytes.size()));
    // The bytes contain line feeds. If the terminal's output processing were left on, LF would
    // arrive as CR LF and the lengths would differ.
    EXPECT_EQ(pty.read(), bytes);
}

TEST_F(PcTransportSerial, TwoReceiptsSentAtOnceArriveOneAfterTheOther) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    runTask(PcEscposPrefs::saveSerial(pty.slavePath()));
    PcReceiptTransport transport;
    const QByteArray first(150'000, 'A');
    const QByteArray second(150'000, 'B');
    bool firstDone = false;
    bool secondDone = false;
    // The bytes are passed by value so that they live in the coroutine's frame across suspensions.
    // The captured references live in the lambda object, which is why it is a named local that
    // outlasts both tasks.
    auto sendOne = [&](QByteArray bytes, bool *done) -> QCoro::Task<> {
        co_await transport.send(std::move(bytes));
        *done = true;
    };
    // A QCoro task starts running when it is called, so both sends are under way before waitUntil
    // lets the event loop finish them.
    auto a = sendOne(first, &firstDone);
    auto b = sendOne(second, &secondDone);
    ASSERT_TRUE(testsupport::waitUntil([&] { return firstDone && secondDone; }, 20s));
    ASSERT_TRUE(pty.waitForBytes(first.size() + second.size()));
    // One letter per receipt makes mixing visible: a single B before the last A breaks the
    // equality.
    EXPECT_EQ(pty.read(), first + second);
}

// A printer that stops reading (out of paper, flow control held): the send fails at its limit
// and the next receipt is not held behind it.
TEST_F(PcTransportSerial, AStalledPrinterFailsAtTheLimitAndFreesTheQueue) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    runTask(PcEscposPrefs::saveSerial(pty.slavePath()));
    PcReceiptTransport::Limits limits;
    limits.serialWriteTimeout = 300ms;
    PcReceiptTransport transport(limits);
    // With nobody reading, the terminal's buffer fills up and the rest of the 200,005 bytes has
    // nowhere to go.
    pty.setReading(false);
    const QString message = failureOf<BluetoothPrintFailedException>(transport.send(awkwardBytes(200'000)));
    EXPECT_EQ(message, QStringLiteral("No se pudo escribir en el puerto (la impresora dejó de recibir datos: revisa el "
                                      "papel y el cable). En Windows prueba COM3, COM4… según el Administrador de "
                                      "dispositivos."));

    // The printer is back: the next receipt goes through.
    pty.setReading(true);
    // The part of the failed receipt that got through is still in what the reader collected, so
    // the wait counts from here: 10 more bytes, the length of "siguiente\n". For the same reason
    // only the end is compared.
    const qsizetype before = pty.read().size();
    runTask(transport.send("siguiente\n"));
    ASSERT_TRUE(pty.waitForBytes(before + 10));
    EXPECT_TRUE(pty.read().endsWith("siguiente\n"));
}

TEST_F(PcTransportSerial, APathThatIsNotADeviceIsNeitherCreatedNorOverwritten) {
    testsupport::TempEnv files;
    const QString regular = files.file(QStringLiteral("recibo.txt"));
    {
        // The inner scope closes the file, so its content is on disk before the transport is
        // pointed at it.
        QFile f(regular);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("contenido");
    }
    const QString missing = files.file(QStringLiteral("no-existe"));
    PcReceiptTransport transport;
    const QString tail = QStringLiteral("). En Windows prueba COM3, COM4… según el Administrador de dispositivos.");
    // A regular file, a name that does not exist and a directory. Each must be refused before a
    // byte is written.
    for (const QString &path : {regular, missing, files.path()}) {
        runTask(PcEscposPrefs::saveSerial(path));
        const QString message = failureOf<BluetoothPrintFailedException>(transport.send("\x1b@impreso"));
        // The reason between the brackets is left open; only the fixed start and end are checked.
        EXPECT_TRUE(message.startsWith(QStringLiteral("No se pudo escribir en el puerto ("))) << message.toStdString();
        EXPECT_TRUE(message.endsWith(tail)) << message.toStdString();
    }
    QFile f(regular);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("contenido"));
    // Opening the port must not create a file, or a mistyped name would swallow receipts without
    // an error.
    EXPECT_FALSE(QFile::exists(missing));
}

// ---- The other transports ---------------------------------------------------------------------

class OtherTransports : public testsupport::TempEnvTest {};

TEST_F(OtherTransports, BluetoothAndUsbCannotPrintOnTheDesktop) {
    BluetoothReceiptTransport bluetooth;
    EXPECT_FALSE(runTask(bluetooth.isAvailable()));
    EXPECT_EQ(failureOf<BluetoothPrinterNotConfiguredException>(bluetooth.send("x")), QStringLiteral("Sin impresora configurada"));
    storeRaw(PcEscposPrefs::kBluetoothAddressKey, QStringLiteral("00:11:22:33:44:55"));
    // A stored address changes the kind of failure, from not configured to not available on this
    // machine, but not the availability.
    EXPECT_FALSE(runTask(bluetooth.isAvailable()));
    EXPECT_EQ(failureOf<BluetoothPrintFailedException>(bluetooth.send("x")),
              QStringLiteral("Esta impresora no está disponible en este equipo."));

    AndroidUsbSerialReceiptTransport usb;
    EXPECT_FALSE(runTask(usb.isAvailable()));
    EXPECT_EQ(failureOf<BluetoothPrintFailedException>(usb.send("x")),
              QStringLiteral("Impresión USB OTG solo está disponible en Android"));
}

TEST_F(OtherTransports, ThePlatformTransportIsTheDesktopOne) {
    PlatformReceiptTransport platform(std::make_shared<BluetoothReceiptTransport>(),
                                      std::make_shared<PcReceiptTransport>(),
                                      std::make_shared<AndroidUsbSerialReceiptTransport>());
    storeRaw(PcEscposPrefs::kBluetoothAddressKey, QStringLiteral("00:11:22:33:44:55"));
    EXPECT_FALSE(runTask(platform.isAvailable()));
    // The exception type shows which transport answered: with this address stored, the Bluetooth
    // one would throw BluetoothPrintFailedException, as the test above shows.
    EXPECT_EQ(failureOf<BluetoothPrinterNotConfiguredException>(platform.send("x")), QStringLiteral("Sin impresora configurada"));

    TcpSink sink;
    // The same platform object picks up the new printer, so it need not be rebuilt after the
    // settings change.
    runTask(PcEscposPrefs::saveTcp(QStringLiteral("127.0.0.1"), sink.port()));
    EXPECT_TRUE(runTask(platform.isAvailable()));
    runTask(platform.send("ticket"));
    ASSERT_TRUE(sink.waitForClosed());
    EXPECT_EQ(sink.received(), QByteArray("ticket"));
}
