#pragma once
// A customer, supplier or lead.
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

struct Contact {
    QString id;
    QString name;
    std::optional<QString> email;
    std::optional<QString> phone;
    std::optional<QString> type;
    bool isActive = true;
    bool isCustomer = false;
    bool isSupplier = false;
    std::optional<QString> leadStatus;
    std::optional<QDateTime> leadConvertedAt;

    // Throws JsonFormatError when a field has the wrong JSON type.
    static Contact fromJson(const QJsonObject &json);

    // A lead until it is converted.
    bool isLead() const { return leadStatus && !leadStatus->trimmed().isEmpty() && !leadConvertedAt; }

    friend bool operator==(const Contact &, const Contact &) = default;
};
