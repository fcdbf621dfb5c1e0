#pragma once
// A currency the organisation works with. Rates and flags arrive in many shapes (numbers as text
// with a decimal comma, flags as numbers or words), so its reader is more tolerant than the others.
#include <QJsonObject>
#include <QString>

#include <optional>

struct CurrencyInfo {
    QString id;
    QString code;
    QString symbol = QStringLiteral("$");
    int decimals = 2;
    // Value of one unit in the base currency. Kept as read, zero and negative included; converting
    // features treat a rate that is absent or not above zero as no rate.
    std::optional<double> exchangeRate;
    bool isDefault = false;
    bool isBase = false;

    // Throws JsonFormatError when "decimals" is not a number.
    static CurrencyInfo fromJson(const QJsonObject &json);

    // Flag reading of the currency: booleans, numbers (non-zero is true) and the words
    // true/1/yes and false/0/no; anything else gives nothing.
    static std::optional<bool> readBool(const QJsonValue &value);
    // Numbers, or texts with "," or "." as the decimal separator.
    static std::optional<double> readDouble(const QJsonValue &value);
    static std::optional<double> readRate(const QJsonObject &json);
};
