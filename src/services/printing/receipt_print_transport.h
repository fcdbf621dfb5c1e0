#pragma once
#include <QByteArray>
#include <QCoro/QCoroTask>

// Sends receipt bytes to a printer. Failures are the printer exceptions
// (services/printing/printer_exceptions.h) or any other error.
class ReceiptPrintTransport {
public:
    virtual ~ReceiptPrintTransport() = default;
    // Completes when the bytes are handed over to the printer.
    virtual QCoro::Task<> send(QByteArray bytes) = 0;
    // True when a printer is configured well enough to try.
    virtual QCoro::Task<bool> isAvailable() = 0;
};
