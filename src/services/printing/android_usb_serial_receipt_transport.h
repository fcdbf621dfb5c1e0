#pragma once
#include "services/printing/receipt_print_transport.h"

// USB serial printers of phones, which the desktop build does not have.
class AndroidUsbSerialReceiptTransport : public ReceiptPrintTransport {
public:
    // TODO: the printing work sends the bytes; until then nothing is printed.
    QCoro::Task<> send(QByteArray bytes) override {
        Q_UNUSED(bytes);
        co_return;
    }
};
