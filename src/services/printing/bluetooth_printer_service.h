#pragma once
#include "services/printing/receipt_print_transport.h"

#include <memory>

class LocationDao;

// Prints receipts through the platform's transport.
// TODO: only the wiring exists; receipts come with the printing work.
class BluetoothPrinterService {
public:
    BluetoothPrinterService(std::shared_ptr<LocationDao> locationDao, std::shared_ptr<ReceiptPrintTransport> receiptPrintTransport)
        : m_locationDao(std::move(locationDao)), m_receiptPrintTransport(std::move(receiptPrintTransport)) {}
    virtual ~BluetoothPrinterService() = default;

private:
    std::shared_ptr<LocationDao> m_locationDao;
    std::shared_ptr<ReceiptPrintTransport> m_receiptPrintTransport;
};
