#pragma once
#include "features/sales/domain/sale.h"
#include "services/printing/receipt_print_meta.h"
#include "services/printing/receipt_print_transport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class LocationDao;

// Turns a recorded sale into a 48-column ESC/POS receipt for a thermal printer 576 dots wide and
// hands the bytes to the receipt transport (network or serial, whatever is configured); also prints
// a short test page. Each call builds and sends once; transport failures reach the caller unchanged.
//
// Text goes out one byte per character (ISO 8859-1), with the printer's matching character table
// selected after every initialise; the receipt writes plain substitutes where a character would
// lie above 255 ("-" and "=" rules, "..." for a shortened name). Texts that come from data (names,
// address, folio, methods) have their control characters neutralised, so a product name can never
// carry a printer command.
class BluetoothPrinterService {
public:
    static inline const QStringList kDefaultLogoAssets{QStringLiteral(":/images/tiendalogo.png"),
                                                       QStringLiteral(":/images/logo.png")};
    static constexpr int kColumns = 48;

    BluetoothPrinterService(std::shared_ptr<LocationDao> locationDao,
                            std::shared_ptr<ReceiptPrintTransport> receiptPrintTransport,
                            QStringList logoAssets = kDefaultLogoAssets);
    virtual ~BluetoothPrinterService() = default;

    // Builds the receipt and sends it. A failing look-up of the store's photo path fails the print.
    QCoro::Task<> printReceipt(Sale sale, ReceiptPrintMeta meta);
    QCoro::Task<> printTest();

    // The whole receipt, from ESC @ to the paper cut.
    QCoro::Task<QByteArray> buildReceiptBytes(Sale sale, ReceiptPrintMeta meta);
    static QByteArray testPageBytes();

    // "$1.234,50"; "-" in front of a negative amount (the sign is taken before rounding).
    static QString fmtMoney(double amount);
    // The same with `places` decimals (0..8): "$1.000" for a shop without cents.
    static QString fmtMoney(double amount, int places);
    // One 48-column line with `right` ending at the last column, or two lines when both do not fit.
    static QString padBetween(const QString &left, const QString &right);
    // The units joined by blanks, in lines of at most 48 columns each ending in LF. A line breaks
    // between two units (the blank is dropped); a unit longer than a line breaks at its own blanks,
    // and a word longer than a line is cut at the last column.
    static QString wrapToColumns(const QStringList &units);
    // Blanks in front up to 48 columns.
    static QString padLeft(const QString &text);
    // Two digits at least: 5 gives "05".
    static QString two(int value);
    // One byte per character in the Windows-1252 table the receipt selects ("é" 233, "€" 128,
    // "–" 150); a character the table does not hold as "?".
    static QByteArray latin1(const QString &text);
    // A text from data made safe to print: accents composed first; CR, LF and TAB become a blank;
    // other control characters and anything the table does not hold become "?" (one per character).
    static QString printableText(const QString &text);

private:
    // The logo assets ship inside the application and never change while it runs: their raster
    // (or the absence of one) is made once, not for every receipt.
    const QByteArray &logoRaster();
    QCoro::Task<QByteArray> storePhotoRaster(const Sale &sale);

    std::shared_ptr<LocationDao> m_locationDao;
    std::shared_ptr<ReceiptPrintTransport> m_receiptPrintTransport;
    QStringList m_logoAssets;
    std::optional<QByteArray> m_logoRaster;
};
