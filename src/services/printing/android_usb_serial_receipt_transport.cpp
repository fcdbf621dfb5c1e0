/*
 * Refuses every print on this platform, reporting both results through the returned tasks.
 */
#include "services/printing/android_usb_serial_receipt_transport.h"

#include "services/printing/printer_exceptions.h"

QCoro::Task<> AndroidUsbSerialReceiptTransport::send(QByteArray bytes) {
    Q_UNUSED(bytes);
    throw BluetoothPrintFailedException(QStringLiteral("Impresión USB OTG solo está disponible en Android"));
    // Makes the function a coroutine, so the exception surfaces where the task is awaited.
    co_return;
}

QCoro::Task<bool> AndroidUsbSerialReceiptTransport::isAvailable() { co_return false; }
