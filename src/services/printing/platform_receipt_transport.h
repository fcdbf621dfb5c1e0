#pragma once
#include "services/printing/receipt_print_transport.h"

#include <memory>

class BluetoothReceiptTransport;
class PcReceiptTransport;
class AndroidUsbSerialReceiptTransport;

// The transport of this platform, chosen among the three by the printer preferences.
// TODO: the choice and the sending come with the printing work.
class PlatformReceiptTransport : public ReceiptPrintTransport {
public:
    PlatformReceiptTransport(std::shared_ptr<BluetoothReceiptTransport> bluetooth, std::shared_ptr<PcReceiptTransport> pc,
                             std::shared_ptr<AndroidUsbSerialReceiptTransport> androidUsb)
        : m_bluetooth(std::move(bluetooth)), m_pc(std::move(pc)), m_androidUsb(std::move(androidUsb)) {}

    QCoro::Task<> send(QByteArray bytes) override {
        Q_UNUSED(bytes);
        co_return;
    }

private:
    std::shared_ptr<BluetoothReceiptTransport> m_bluetooth;
    std::shared_ptr<PcReceiptTransport> m_pc;
    std::shared_ptr<AndroidUsbSerialReceiptTransport> m_androidUsb;
};
