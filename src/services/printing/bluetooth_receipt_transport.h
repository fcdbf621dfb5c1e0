#pragma once
#include "services/printing/receipt_print_transport.h"

// Bluetooth printers. The desktop build has no Bluetooth printing: it is never available, and a
// send fails, naming the missing configuration when no printer address is stored.
class BluetoothReceiptTransport : public ReceiptPrintTransport {
public:
    QCoro::Task<> send(QByteArray bytes) override;
    QCoro::Task<bool> isAvailable() override;
};
