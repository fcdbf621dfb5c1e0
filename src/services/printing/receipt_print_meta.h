#pragma once
#include <QString>

#include <optional>

// The header of one printed receipt, built by whoever asks for the print.
struct ReceiptPrintMeta {
    std::optional<QString> name;          // business name: first header line and end of the thanks
    std::optional<QString> address;       // business address: second header line
    std::optional<QString> locationName;  // third header line, normally the store that sold

    bool operator==(const ReceiptPrintMeta &) const = default;
};
