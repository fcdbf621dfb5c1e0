#pragma once
#include "services/printing/receipt_print_transport.h"

#include <memory>

class BluetoothReceiptTransport;
class PcReceiptTransport;
class AndroidUsbSerialReceiptTransport;

// The transport of this platform. The desktop prints through the network or serial transport
// alone: both operations go straight to it, results and failures unchanged. The Bluetooth and USB
// transports are held for the platforms that have them.
class PlatformReceiptTransport : public ReceiptPrintTransport {
public:
    PlatformReceiptTransport(std::shared_ptr<BluetoothReceiptTransport> bluetooth, std::shared_ptr<PcReceiptTransport> pc,
                             std::shared_ptr<AndroidUsbSerialReceiptTransport> androidUsb);

    QCoro::Task<> send(QByteArray bytes) override;
    QCoro::Task<bool> isAvailable() override;

private:
    std::shared_ptr<BluetoothReceiptTransport> m_bluetooth;
    std::shared_ptr<PcReceiptTransport> m_pc;
    std::shared_ptr<AndroidUsbSerialReceiptTransport> m_androidUsb;
};
