#pragma once
#include "core/async/async_serial_queue.h"
#include "services/printing/receipt_print_transport.h"

#include <QString>

#include <chrono>

struct PcReceiptTransportLimits {
    std::chrono::milliseconds connectTimeout{5000};
    // Time for all the bytes of one receipt to leave over TCP; a stalled printer fails then.
    std::chrono::milliseconds tcpWriteTimeout{15000};
    // After the last byte left: time for the printer to take the rest and close its side.
    std::chrono::milliseconds tcpCloseTimeout{15000};
    // Time for all the bytes of one receipt to reach a serial printer; one that stops reading (out
    // of paper, flow control held) fails then and frees the queue for the next receipt.
    std::chrono::milliseconds serialWriteTimeout{15000};
};

// The desktop transport: raw TCP to a network printer (port 9100 by default) or a write to a
// serial device, as the printer preferences say at each call. Sends run one after the other in
// the order they arrived, so two receipts never interleave on one printer.
class PcReceiptTransport : public ReceiptPrintTransport {
public:
    using Limits = PcReceiptTransportLimits;

    explicit PcReceiptTransport(Limits limits = {}) : m_limits(limits) {}

    // Nothing configured, an empty host or an empty device: BluetoothPrinterNotConfiguredException.
    // Connection and write failures: BluetoothPrintFailedException, the connection or device
    // closed first. Over TCP the send succeeds only when the printer took every byte and closed
    // the connection in order: a reset, a close before the end or no close in time fail.
    QCoro::Task<> send(QByteArray bytes) override;
    // Serial: a device text is stored. TCP: a host is stored and the port lies in 1..65535.
    QCoro::Task<bool> isAvailable() override;

    // The device path for a stored serial text: empty for a blank text. On Windows "COM3" becomes
    // "\\.\COM3" and a text already in the device namespace stays; elsewhere an absolute path is
    // used as given and a bare name goes under /dev ("ttyUSB0" becomes "/dev/ttyUSB0").
    static QString serialDevicePath(const QString &stored);

private:
    QCoro::Task<> sendNow(QByteArray bytes);
    QCoro::Task<> sendTcp(QString host, int port, QByteArray bytes);
    QCoro::Task<> sendSerial(QString path, QByteArray bytes);

    Limits m_limits;
    AsyncSerialQueue m_queue;
};
