#pragma once
#include <QHash>
#include <QString>

#include <optional>

// What the sale's returns took back, as this device knows them: a reprint marks each returned line
// and the amount given back, so a partly returned sale never passes for an ordinary receipt.
struct ReceiptReturns {
    QHash<QString, qint64> unitsByLine;  // sale line id → units returned
    double refunded = 0;

    bool operator==(const ReceiptReturns &) const = default;
};

// The header of one printed receipt, built by whoever asks for the print.
struct ReceiptPrintMeta {
    std::optional<QString> name;          // business name: first header line and end of the thanks
    std::optional<QString> address;       // business address: second header line
    std::optional<QString> locationName;  // third header line, normally the store that sold
    std::optional<ReceiptReturns> returned = std::nullopt;  // a reprint's returns; none on a first print
    int moneyDecimals = 2;                 // the base currency's grid, which every base figure is on
    QHash<QString, int> currencyDecimals = {};  // currency code → its grid, for payments in other currencies

    bool operator==(const ReceiptPrintMeta &) const = default;
};
