#pragma once
#include "services/printing/receipt_print_transport.h"

// USB serial printers plugged into a phone. The desktop build has none: a send always fails and
// it is never available.
class AndroidUsbSerialReceiptTransport : public ReceiptPrintTransport {
public:
    QCoro::Task<> send(QByteArray bytes) override;
    QCoro::Task<bool> isAvailable() override;
};
