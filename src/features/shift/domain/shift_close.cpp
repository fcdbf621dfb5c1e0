/*
 * Writes the declared non-cash takings and the body of the close call as JSON, and reads those
 * lines back from a queued close payload. Reading and writing both pass through one filter,
 * significant, so an amount at or below the payment tolerance is neither sent nor returned.
 */
#include "features/shift/domain/shift_close.h"

#include "core/utils/json_fields.h"
#include "core/utils/money.h"

#include <QJsonArray>

QJsonObject DeclaredNonCashLine::toJson() const {
    return QJsonObject{{"paymentMethodId", paymentMethodId}, {"amount", amount}};
}

DeclaredNonCashLine DeclaredNonCashLine::fromJson(const QJsonObject &json) {
    const auto id = jsonf::integer(json.value(QStringLiteral("paymentMethodId")), QStringLiteral("paymentMethodId"));
    const auto amount = jsonf::number(json.value(QStringLiteral("amount")), QStringLiteral("amount"));
    // A missing or non-numeric field stops the reading here, so a line never comes back with a
    // defaulted id or amount.
    if (!id) throw JsonFormatError("Formato inválido: \"paymentMethodId\" debe ser un número");
    if (!amount) throw JsonFormatError("Formato inválido: \"amount\" debe ser un número");
    return DeclaredNonCashLine{*id, *amount};
}

QList<DeclaredNonCashLine> DeclaredNonCashLine::significant(const QList<DeclaredNonCashLine> &lines) {
    QList<DeclaredNonCashLine> out;
    for (const DeclaredNonCashLine &line : lines)
        if (line.amount > money::kPaymentTolerance) out.append(line);
    return out;
}

QList<DeclaredNonCashLine> DeclaredNonCashLine::parseFromClosePayload(const QJsonObject &payload) {
    const QJsonValue declared = payload.value(QStringLiteral("actualNonCashDeclared"));
    if (!declared.isArray()) return {};
    QList<DeclaredNonCashLine> lines;
    // Elements that are not objects are passed over, but a malformed object throws and the lines
    // already read are lost with it.
    for (const QJsonValue &element : declared.toArray())
        if (element.isObject()) lines.append(fromJson(element.toObject()));
    return significant(lines);
}

bool DeclaredNonCashLine::payloadHasLegacyNonCashAmount(const QJsonObject &payload) {
    // The older total sits under the same key as the list, and the JSON type tells them apart.
    const QJsonValue declared = payload.value(QStringLiteral("actualNonCashDeclared"));
    return declared.isDouble() && declared.toDouble() > money::kPaymentTolerance;
}

QJsonObject ShiftCloseRequestBody::toJson() const {
    QJsonObject json{{"actualPhysicalCash", actualPhysicalCash}, {"actualCash", actualPhysicalCash}};
    const QList<DeclaredNonCashLine> lines = DeclaredNonCashLine::significant(declaredNonCashLines);
    if (!lines.isEmpty()) {
        QJsonArray list;
        for (const DeclaredNonCashLine &line : lines) list.append(line.toJson());
        json.insert("actualNonCashDeclared", list);
    }
    // Blank notes leave the key out altogether.
    if (notes && !notes->trimmed().isEmpty()) json.insert("notes", notes->trimmed());
    if (origin) origin->writeTo(json);
    return json;
}
