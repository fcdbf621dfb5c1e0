#pragma once
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// One way of taking payment configured in the back office: a name, an optional masked reference
// of the account or card behind it, a position in the lists, a surcharge and an active flag.
struct PaymentMethod {
    qint64 id = 0;
    std::optional<qint64> organizationId;
    QString name;
    std::optional<QString> instrumentReference;
    std::optional<QString> linkedCurrencyId;
    std::optional<double> linkedExchangeRate;
    qint64 sortOrder = 0;
    double surchargePercentage = 0;  // never negative
    bool isActive = true;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> modifiedAt;

    // Reads a server or cache object. Throws JsonFormatError when "id" is not a number or a field
    // has the wrong type; the active flag is tolerant (a boolean or a number; any text is active).
    static PaymentMethod fromJson(const QJsonObject &json);
    // The cache form: no linked currency or rate; optional fields only when present.
    QJsonObject toJson() const;

    // Whether payments with this method land in the till: the name mentions cash ("efectivo",
    // "cash") and is not a transfer.
    bool countsAsCashInRegister() const;
    // "Transferencia · ****1234", or the bare name without a reference.
    QString displayLabel() const;

    // Times and organisation are not part of the identity of a method.
    friend bool operator==(const PaymentMethod &a, const PaymentMethod &b) {
        return a.id == b.id && a.name == b.name && a.instrumentReference == b.instrumentReference &&
               a.linkedCurrencyId == b.linkedCurrencyId && a.linkedExchangeRate == b.linkedExchangeRate &&
               a.sortOrder == b.sortOrder && a.surchargePercentage == b.surchargePercentage &&
               a.isActive == b.isActive;
    }
};

struct CreatePaymentMethodRequest {
    QString name;
    qint64 sortOrder = 0;
    std::optional<QString> instrumentReference;

    // "name" trimmed, "sortOrder", and "instrumentReference" trimmed when not empty.
    QJsonObject toJson() const;
};

// Only what changes: a present, non-blank name; a present flag; the reference when it changed
// (the empty text removes it on the server).
struct UpdatePaymentMethodRequest {
    std::optional<QString> name;
    std::optional<bool> isActive;
    bool instrumentReferenceChanged = false;
    QString instrumentReference;

    QJsonObject toJson() const;
    bool isEmpty() const;

    friend bool operator==(const UpdatePaymentMethodRequest &, const UpdatePaymentMethodRequest &) = default;
};

// A full card or account number must never be stored or sent: true when the reference holds a
// run of 13 or more digits (single spaces or hyphens between digit groups do not break a run,
// so "4111 1111 1111 1111" counts as one).
bool looksLikeFullAccountNumber(const QString &reference);

// The text shown when such a reference is refused.
inline const QString kFullAccountNumberMessage =
    QStringLiteral("La referencia parece un número completo de tarjeta o cuenta. "
                   "Usa solo una máscara o los últimos dígitos (ej. ****1234).");
