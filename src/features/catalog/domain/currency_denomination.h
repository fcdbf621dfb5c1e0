#pragma once
#include <QJsonObject>
#include <QString>

#include <optional>

// One note or coin of a currency; always read and stored per currency.
struct CurrencyDenomination {
    std::optional<QString> id;
    double value = 0;
    int sortOrder = 0;
    bool isActive = true;

    // Throws JsonFormatError when "value" is missing or not a number, or a field has the wrong type.
    static CurrencyDenomination fromJson(const QJsonObject &json);

    friend bool operator==(const CurrencyDenomination &, const CurrencyDenomination &) = default;
};
