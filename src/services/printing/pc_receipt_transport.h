#pragma once
#include "services/printing/receipt_print_transport.h"

// Raw TCP (port 9100 by default) or a serial device file.
class PcReceiptTransport : public ReceiptPrintTransport {
public:
    // TODO: the printing work sends the bytes; until then nothing is printed.
    QCoro::Task<> send(QByteArray bytes) override {
        Q_UNUSED(bytes);
        co_return;
    }
};
