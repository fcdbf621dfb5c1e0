/*
 * Prints a receipt on the printer the preferences name, over a TCP connection or by writing to a
 * serial device. send() queues a job, the job reads the preferences when it starts, and one of two
 * writers does the transfer. Outside Windows both writers loop over a POSIX descriptor: they try
 * to write and, when that would block, check a deadline and suspend until the descriptor is ready
 * or time is up. On Windows, QTcpSocket and QFile do the writing. Failures of a transfer become
 * Spanish messages in BluetoothPrintFailedException.
 */
#include "services/printing/pc_receipt_transport.h"

#include "core/async/async_event.h"
#include "services/printing/pc_escpos_prefs.h"
#include "services/printing/printer_exceptions.h"

#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <exception>
#include <memory>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;

// Resumes when the socket connects, writes, changes state or fails, or when `timeout` passes.
QCoro::Task<> socketActivity(QTcpSocket &socket, std::chrono::milliseconds timeout) {
    // The handlers share the event, and `scope` is their context object: its destruction cuts the
    // connections when this coroutine ends. A wake-up does not say what happened, so callers look
    // at the socket again.
    auto event = std::make_shared<AsyncEvent>();
    QObject scope;
    const auto wake = [event] { event->set(); };
    QObject::connect(&socket, &QTcpSocket::connected, &scope, wake);
    QObject::connect(&socket, &QTcpSocket::bytesWritten, &scope, wake);
    QObject::connect(&socket, &QTcpSocket::stateChanged, &scope, wake);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &scope, wake);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &scope, wake);
    timer.start(std::max(timeout, 0ms));
    co_await event->wait();
}

std::chrono::milliseconds remaining(const QDeadlineTimer &deadline) {
    // Rounds down to whole milliseconds: with 0.7 ms left the result is 0, the timer fires on the
    // next pass of the event loop, and the caller tests its deadline again.
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
}

BluetoothPrintFailedException connectFailed(const QString &host, int port, const QString &reason) {
    return BluetoothPrintFailedException(QStringLiteral("No se pudo conectar a %1:%2 (%3). Comprueba IP, cable/red y que "
                                                        "el puerto sea 9100 (raw) si aplica.")
                                             .arg(host)
                                             .arg(port)
                                             .arg(reason));
}

BluetoothPrintFailedException portWriteFailed(const QString &reason) {
    return BluetoothPrintFailedException(
        QStringLiteral("No se pudo escribir en el puerto (%1). En Windows prueba COM3, COM4… según el "
                       "Administrador de dispositivos.")
            .arg(reason));
}

// The system's reason for a failure, in Spanish: its own text is in English.
QString errnoText(int error) {
    // Codes that call for the same advice share a text. A code without a case keeps its number: 28
    // gives "error del sistema 28".
    switch (error) {
    case ENOENT: return QStringLiteral("no existe ese puerto o dispositivo");
    case EACCES:
    case EPERM: return QStringLiteral("no hay permiso para usar ese puerto");
    case EBUSY: return QStringLiteral("el puerto está en uso por otro programa");
    case ENODEV:
    case ENXIO: return QStringLiteral("el dispositivo no está conectado");
    case EISDIR: return QStringLiteral("es una carpeta, no un dispositivo");
    case EIO: return QStringLiteral("error de comunicación con el dispositivo");
    case ECONNREFUSED: return QStringLiteral("la impresora rechazó la conexión");
    case ECONNRESET: return QStringLiteral("la impresora cortó la conexión");
    case EPIPE: return QStringLiteral("la impresora cerró la conexión");
    case ETIMEDOUT: return QStringLiteral("tiempo de espera agotado");
    case EHOSTUNREACH:
    case ENETUNREACH: return QStringLiteral("no se llega a esa dirección en la red");
    default: return QStringLiteral("error del sistema %1").arg(error);
    }
}

// A socket's failure, in Spanish.
QString socketText(const QTcpSocket &socket) {
    // The wording matches errnoText() for the failures both can report, so the cashier reads the
    // same text whichever layer noticed it.
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError: return QStringLiteral("la impresora rechazó la conexión");
    case QAbstractSocket::RemoteHostClosedError: return QStringLiteral("la impresora cerró la conexión");
    case QAbstractSocket::HostNotFoundError: return QStringLiteral("no se encontró esa dirección en la red");
    case QAbstractSocket::SocketTimeoutError: return QStringLiteral("tiempo de espera agotado");
    case QAbstractSocket::NetworkError: return QStringLiteral("no se llega a esa dirección en la red");
    case QAbstractSocket::SocketAccessError: return QStringLiteral("no hay permiso para conectar");
    default: return QStringLiteral("error de red");
    }
}

#ifndef Q_OS_WIN
// Closes the device on every way out of the write.
struct DeviceHandle {
    // -1 means that no descriptor is held. The handle must not be copied, since both copies would
    // close the same number.
    int fd = -1;
    ~DeviceHandle() {
        if (fd >= 0) ::close(fd);
    }
    // Closes now and reports the system's error, if any.
    int closeNow() {
        const int result = ::close(fd);
        const int error = result == 0 ? 0 : errno;
        // Cleared even when close() failed, so the destructor does not close the number again,
        // when it may already belong to another file. An interrupted close counts as done.
        fd = -1;
        return error == EINTR ? 0 : error;
    }
};

// Resumes when `fd` can take more bytes (or has some to read, as `type` says), or when
// `timeout` passes.
QCoro::Task<> descriptorReady(int fd, QSocketNotifier::Type type, std::chrono::milliseconds timeout) {
    auto event = std::make_shared<AsyncEvent>();
    QSocketNotifier notifier(static_cast<qintptr>(fd), type);
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [event, &notifier] {
        // The notifier keeps firing while the descriptor stays ready. One signal is enough, so it
        // stays off until the waiting coroutine resumes and destroys it.
        notifier.setEnabled(false);
        event->set();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &notifier, [event] { event->set(); });
    timer.start(std::max(timeout, 0ms));
    notifier.setEnabled(true);
    co_await event->wait();
}

// For failures after the last byte was sent: part of the receipt may already be on paper, so the
// text asks for a look at the printer.
BluetoothPrintFailedException cutShort(const QString &host, int port, const QString &reason) {
    return BluetoothPrintFailedException(
        QStringLiteral("La impresora %1:%2 no recibió el comprobante completo (%3). Revisa la impresora y vuelve a "
                       "imprimir.")
            .arg(host)
            .arg(port)
            .arg(reason));
}
#endif

}  // namespace

QString PcReceiptTransport::serialDevicePath(const QString &stored) {
    const QString text = stored.trimmed();
    if (text.isEmpty()) return {};
#ifdef Q_OS_WIN
    static const QString prefix = QStringLiteral("\\\\.\\");
    if (text.toUpper().startsWith(prefix)) return text;
    return prefix + text.toUpper();
#else
    if (text.startsWith(QLatin1Char('/'))) return text;
    return QStringLiteral("/dev/") + text;
#endif
}

// Judges the stored settings alone and opens no connection, so true does not mean that the printer
// answers. Unreadable settings raise an exception instead of giving false.
QCoro::Task<bool> PcReceiptTransport::isAvailable() {
    switch (co_await PcEscposPrefs::readMode()) {
    case PcEscposMode::serial:
        co_return !(co_await PcEscposPrefs::readSerial()).trimmed().isEmpty();
    case PcEscposMode::tcp: {
        const PcEscposTcp tcp = co_await PcEscposPrefs::readTcp();
        co_return !tcp.host.trimmed().isEmpty() && tcp.port >= 1 && tcp.port <= 65535;
    }
    case PcEscposMode::none:
        break;
    }
    co_return false;
}

QCoro::Task<> PcReceiptTransport::send(QByteArray bytes) {
    // The lambda only returns the task and is no coroutine itself, so the running task does not
    // depend on its captures: sendNow() holds its own copy of the bytes. Preferences are read
    // inside the job, so a receipt that waited goes to the printer configured when its turn comes.
    std::function<QCoro::Task<>()> job = [this, bytes]() { return sendNow(bytes); };
    co_await m_queue.run<void>(std::move(job));
}

// A chosen mode with a blank address falls through to the final throw, as does no mode at all; the
// other kind's stored address is not tried. An out-of-range port passes here, and sendTcp()
// refuses it as a failed print.
QCoro::Task<> PcReceiptTransport::sendNow(QByteArray bytes) {
    const PcEscposMode mode = co_await PcEscposPrefs::readMode();
    if (mode == PcEscposMode::serial) {
        const QString path = serialDevicePath(co_await PcEscposPrefs::readSerial());
        if (!path.isEmpty()) {
            co_await sendSerial(path, std::move(bytes));
            co_return;
        }
    } else if (mode == PcEscposMode::tcp) {
        const PcEscposTcp tcp = co_await PcEscposPrefs::readTcp();
        const QString host = tcp.host.trimmed();
        if (!host.isEmpty()) {
            co_await sendTcp(host, tcp.port, std::move(bytes));
            co_return;
        }
    }
    throw BluetoothPrinterNotConfiguredException();
}

// Connects through QTcpSocket, then outside Windows takes over the descriptor, sends, half-closes
// and waits for the printer to close too. Parameters are by value because the frame must own them
// across suspensions.
QCoro::Task<> PcReceiptTransport::sendTcp(QString host, int port, QByteArray bytes) {
    // A port outside 1..65535 would wrap around to another port: refuse it instead.
    if (port < 1 || port > 65535) throw connectFailed(host, port, QStringLiteral("puerto fuera de rango"));
    QTcpSocket socket;
    try {
        socket.connectToHost(host, static_cast<quint16>(port));
        const QDeadlineTimer connectDeadline(m_limits.connectTimeout);
        while (socket.state() != QAbstractSocket::ConnectedState) {
            // connectToHost() leaves this state when an attempt begins, so meeting it here means
            // failure. Testing it before the deadline reports a refusal as such, not as a timeout.
            if (socket.state() == QAbstractSocket::UnconnectedState) throw connectFailed(host, port, socketText(socket));
            if (connectDeadline.hasExpired()) {
                socket.abort();
                throw connectFailed(host, port, QStringLiteral("tiempo de espera agotado al conectar"));
            }
            co_await socketActivity(socket, remaining(connectDeadline));
        }

#ifndef Q_OS_WIN
        // From here on the socket is used directly: Qt's socket reads a reset like an orderly
        // close, and the printer's own answers must be read for the end of the receipt to count.
        DeviceHandle connection;
        // dup() gives a second descriptor for the same connection. It must come before abort(),
        // which closes only Qt's own and leaves the connection open through this one.
        connection.fd = ::dup(static_cast<int>(socket.socketDescriptor()));
        if (connection.fd < 0) throw connectFailed(host, port, errnoText(errno));
        socket.abort();
        ::fcntl(connection.fd, F_SETFL, ::fcntl(connection.fd, F_GETFL) | O_NONBLOCK);

        const char *data = bytes.constData();
        const qsizetype size = bytes.size();
        qsizetype offset = 0;
        const QDeadlineTimer writeDeadline(m_limits.tcpWriteTimeout);
        while (offset < size) {
            // send() may take only part: of 10000 bytes it may accept 4096, and the next pass
            // offers the other 5904. MSG_NOSIGNAL makes a closed connection give EPIPE instead of
            // a SIGPIPE that would end the process.
            const ssize_t sent = ::send(connection.fd, data + offset, static_cast<size_t>(size - offset), MSG_NOSIGNAL);
            if (sent > 0) {
                offset += sent;
            } else if (sent < 0 && errno == EINTR) {
                continue;
            } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (writeDeadline.hasExpired())
                    throw connectFailed(host, port, QStringLiteral("tiempo de espera agotado al enviar"));
                co_await descriptorReady(connection.fd, QSocketNotifier::Write, remaining(writeDeadline));
            } else {
                throw connectFailed(host, port, errnoText(sent < 0 ? errno : EIO));
            }
        }
        // Tell the printer the receipt is whole, then read (and drop) whatever it reports until it
        // closes its side. Closing with its status bytes unread would make the system reset the
        // connection and throw away what the printer had not yet taken.
        if (::shutdown(connection.fd, SHUT_WR) != 0) throw cutShort(host, port, errnoText(errno));
        const QDeadlineTimer closeDeadline(m_limits.tcpCloseTimeout);
        char answer[512];
        while (true) {
            // A positive count is a report from the printer and is dropped; 0 means that the
            // printer closed its side, which ends the wait.
            const ssize_t got = ::recv(connection.fd, answer, sizeof answer, 0);
            if (got > 0) continue;
            if (got == 0) break;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) throw cutShort(host, port, errnoText(errno));
            if (closeDeadline.hasExpired())
                throw cutShort(host, port, QStringLiteral("la impresora no cerró la conexión a tiempo"));
            co_await descriptorReady(connection.fd, QSocketNotifier::Read, remaining(closeDeadline));
        }
        // An orderly close that came before the bytes were taken is followed by a reset.
        int pending = 0;
        socklen_t length = sizeof pending;
        // SO_ERROR returns an error that the connection has recorded but no call has reported yet;
        // 0 means that the close was in order.
        if (::getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending != 0)
            throw cutShort(host, port, errnoText(pending));
#else
        socket.write(bytes);
        const QDeadlineTimer writeDeadline(m_limits.tcpWriteTimeout);
        while (socket.bytesToWrite() > 0) {
            if (socket.state() != QAbstractSocket::ConnectedState) {
                const QString reason = socketText(socket);
                socket.abort();
                throw connectFailed(host, port, reason);
            }
            if (writeDeadline.hasExpired()) {
                socket.abort();
                throw connectFailed(host, port, QStringLiteral("tiempo de espera agotado al enviar"));
            }
            co_await socketActivity(socket, remaining(writeDeadline));
        }
        // The loop ends on an empty buffer whatever the connection's state, so the state is tested
        // once more before the send counts as done.
        if (socket.state() != QAbstractSocket::ConnectedState) {
            const QString reason = socketText(socket);
            socket.abort();
            throw connectFailed(host, port, reason);
        }
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState) socket.abort();
#endif
    } catch (const BluetoothPrintFailedException &) {
        // This type derives from std::exception, so it needs its own handler ahead of the general
        // one, which would put a second message in front of the finished text.
        throw;
    } catch (const std::exception &error) {
        socket.abort();
        throw BluetoothPrintFailedException(QStringLiteral("Error de red al imprimir: ") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> PcReceiptTransport::sendSerial(QString path, QByteArray bytes) {
#ifdef Q_OS_WIN
    // Windows builds reach COM ports through their device namespace path.
    QFile device(path);
    if (!device.open(QIODevice::WriteOnly | QIODevice::ExistingOnly | QIODevice::Unbuffered))
        throw portWriteFailed(QStringLiteral("no se pudo usar ese puerto"));
    if (device.write(bytes) != bytes.size() || !device.flush()) throw portWriteFailed(QStringLiteral("no se pudo usar ese puerto"));
    device.close();
    co_return;
#else
    try {
        // Write-only, never creating or truncating anything: a typed path that names a regular
        // file fails below instead of being overwritten. Non-blocking, so a slow device never
        // holds up the screen.
        DeviceHandle device;
        // O_NOCTTY keeps the device from becoming the program's controlling terminal, and
        // O_CLOEXEC keeps it from programs started later. Without O_NONBLOCK, open() itself could
        // wait for a carrier signal.
        device.fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (device.fd < 0) throw portWriteFailed(errnoText(errno));
        struct stat info {};
        // Asks about the open descriptor, not the path, so the answer concerns the very file that
        // would be written.
        if (::fstat(device.fd, &info) != 0) throw portWriteFailed(errnoText(errno));
        if (!S_ISCHR(info.st_mode)) throw portWriteFailed(QStringLiteral("%1 no es un dispositivo serie").arg(path));

        // A character device need not be a terminal: /dev/usb/lp0 is not, so it skips both the
        // settings change here and the queue wait after the write.
        const bool terminal = ::isatty(device.fd) == 1;
        if (terminal) {
            // Output post-processing would turn every byte 10 (also inside images) into 13 10;
            // the printer needs the bytes exactly as built. Speed, parity and flow control stay.
            termios settings{};
            if (::tcgetattr(device.fd, &settings) == 0 && (settings.c_oflag & OPOST)) {
                settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
                if (::tcsetattr(device.fd, TCSANOW, &settings) != 0) throw portWriteFailed(errnoText(errno));
            }
        }

        const char *data = bytes.constData();
        const qsizetype size = bytes.size();
        qsizetype offset = 0;
        // One deadline covers the write and the wait for the queue: with the default 15 s, a write
        // that takes 12 s leaves 3 s for the queue to empty.
        const QDeadlineTimer deadline(m_limits.serialWriteTimeout);
        const auto stalled = [] {
            return portWriteFailed(QStringLiteral("la impresora dejó de recibir datos: revisa el papel y el cable"));
        };
        while (offset < size) {
            const ssize_t written = ::write(device.fd, data + offset, static_cast<size_t>(size - offset));
            if (written > 0) {
                offset += written;
            } else if (written < 0 && errno == EINTR) {
                continue;
            } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (deadline.hasExpired()) throw stalled();
                co_await descriptorReady(device.fd, QSocketNotifier::Write, remaining(deadline));
            } else {
                throw portWriteFailed(errnoText(written < 0 ? errno : EIO));
            }
        }
        // Flush: wait for the device's own queue to empty, so that closing (which would wait for
        // it without returning to the event loop) is immediate. A printer that stopped reading
        // never empties it: drop what is queued so the close does not wait either.
        if (terminal) {
            int pending = 0;
            // TIOCOUTQ counts the bytes still queued. It is asked before the deadline is tested,
            // so a queue that empties at the last moment still succeeds. A device that rejects the
            // query ends the wait at once.
            while (::ioctl(device.fd, TIOCOUTQ, &pending) == 0 && pending > 0) {
                if (deadline.hasExpired()) {
                    ::tcflush(device.fd, TCOFLUSH);
                    throw stalled();
                }
                co_await QCoro::sleepFor(20ms);
            }
        }
        // Closed by hand because the destructor drops the result, and an error at this point still
        // means a failed print.
        if (const int error = device.closeNow(); error != 0) throw portWriteFailed(errnoText(error));
    } catch (const BluetoothPrintFailedException &) {
        throw;
    } catch (const std::exception &error) {
        throw BluetoothPrintFailedException(QStringLiteral("Error al imprimir por COM: ") + QString::fromUtf8(error.what()));
    }
#endif
}
