#pragma once
#include <QByteArray>
#include <QCoro/QCoroTask>

// Sends receipt bytes to a printer.
class ReceiptPrintTransport {
public:
    virtual ~ReceiptPrintTransport() = default;
    virtual QCoro::Task<> send(QByteArray bytes) = 0;
};
