/*
 * Hands both operations to one transport, m_pc, so the constructor must be given a non-null `pc`.
 * It shares ownership of the three transports it receives, and send() moves the bytes along, which
 * leaves the receipt's data uncopied at this step.
 */
#include "services/printing/platform_receipt_transport.h"

#include "services/printing/android_usb_serial_receipt_transport.h"
#include "services/printing/bluetooth_receipt_transport.h"
#include "services/printing/pc_receipt_transport.h"

PlatformReceiptTransport::PlatformReceiptTransport(std::shared_ptr<BluetoothReceiptTransport> bluetooth,
                                                   std::shared_ptr<PcReceiptTransport> pc,
                                                   std::shared_ptr<AndroidUsbSerialReceiptTransport> androidUsb)
    : m_bluetooth(std::move(bluetooth)), m_pc(std::move(pc)), m_androidUsb(std::move(androidUsb)) {}

QCoro::Task<> PlatformReceiptTransport::send(QByteArray bytes) { co_await m_pc->send(std::move(bytes)); }

QCoro::Task<bool> PlatformReceiptTransport::isAvailable() { co_return co_await m_pc->isAvailable(); }
