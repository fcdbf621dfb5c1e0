#pragma once
// A currency as the settings area sees it: name, code, symbol and the default flag. Exchange rate
// and base flag belong to the catalogue's currency pull and are not part of this record.
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <optional>

struct CurrencyModel {
    QString id;
    QString name;
    std::optional<QString> code;
    std::optional<QString> symbol;
    bool isDefault = false;

    // Throws JsonFormatError when "name", "code", "symbol" or "isDefault" has the wrong JSON type.
    static CurrencyModel fromJson(const QJsonObject &json);
    // A row of the local "currencies" table; throws JsonFormatError when "id" is not text.
    static CurrencyModel fromRow(const QVariantMap &row);
    // "id", "name", "code", "symbol", "is_default": no rate and no base flag, so writing it keeps
    // the ones the catalogue stored.
    QVariantMap toRow() const;

    // Currencies are the same currency when their ids match.
    friend bool operator==(const CurrencyModel &a, const CurrencyModel &b) { return a.id == b.id; }
};
