/*
 * Builds currencies from the server's JSON or from rows of the local table, and turns them back
 * into rows. What toRow writes, fromRow can read: the id stays text, an absent code or symbol
 * becomes an empty variant, and the flag becomes 1 or 0.
 */
#include "features/settings/domain/currency_model.h"

#include "core/utils/json_fields.h"

namespace {

// QVariantMap::value gives an invalid variant for a column that is not there, so a missing column
// and a NULL both end as none.
std::optional<QString> rowText(const QVariantMap &row, const QString &column) {
    const QVariant value = row.value(column);
    if (!value.isValid() || value.isNull()) return std::nullopt;
    return value.toString();
}

}  // namespace

CurrencyModel CurrencyModel::fromJson(const QJsonObject &json) {
    CurrencyModel c;
    // Ids are compared as QString, so one of another type is turned into text. With neither key
    // the id is empty and nothing is thrown.
    const QJsonValue id = jsonf::firstNonNull(json, {"id", "_id"});
    c.id = jsonf::isNullish(id) ? QString() : jsonf::textForm(id);
    c.name = jsonf::text(json.value(QStringLiteral("name")), QStringLiteral("name")).value_or(QString());
    c.code = jsonf::text(json.value(QStringLiteral("code")), QStringLiteral("code"));
    c.symbol = jsonf::text(json.value(QStringLiteral("symbol")), QStringLiteral("symbol"));
    c.isDefault = jsonf::flag(json.value(QStringLiteral("isDefault")), QStringLiteral("isDefault")).value_or(false);
    return c;
}

CurrencyModel CurrencyModel::fromRow(const QVariantMap &row) {
    const QVariant id = row.value(QStringLiteral("id"));
    // Checked before toString, which would turn a numeric id such as 5 into acceptable text. A
    // missing id column fails here too.
    if (id.typeId() != QMetaType::QString)
        throw JsonFormatError("moneda local: el id no es texto");
    CurrencyModel c;
    c.id = id.toString();
    c.name = rowText(row, QStringLiteral("name")).value_or(QString());
    c.code = rowText(row, QStringLiteral("code"));
    c.symbol = rowText(row, QStringLiteral("symbol"));
    const QVariant isDefault = row.value(QStringLiteral("is_default"));
    // Only a stored number 1 is the default; NULL, text or any other number are not.
    c.isDefault = isDefault.isValid() && !isDefault.isNull() && isDefault.typeId() != QMetaType::QString &&
                  isDefault.toDouble() == 1.0;
    return c;
}

QVariantMap CurrencyModel::toRow() const {
    return QVariantMap{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("code"), code ? QVariant(*code) : QVariant()},
        {QStringLiteral("symbol"), symbol ? QVariant(*symbol) : QVariant()},
        {QStringLiteral("is_default"), isDefault ? 1 : 0},
    };
}
