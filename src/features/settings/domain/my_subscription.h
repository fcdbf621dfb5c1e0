#pragma once
// Summary of the organisation's subscription plan. Kept for offline use; nothing decides on it.
#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

struct MySubscription {
    std::optional<QString> planName;
    std::optional<QString> status;
    std::optional<QDateTime> startDate;
    std::optional<QDateTime> endDate;
    QJsonObject limits;

    // Never fails: odd values give none (or empty limits).
    static MySubscription fromJson(const QJsonObject &json);
    // The cache form: "planName", "status", "startDate", "endDate" and "limits" in this order,
    // every key present (null when absent), dates as ISO-8601 text. Compact JSON text.
    QByteArray toCacheJson() const;

    // Null gives none; a string is trimmed and gives none when empty; any other value its text
    // form, untrimmed.
    static std::optional<QString> asString(const QJsonValue &value);
    // An object as it is; anything else an empty map.
    static QJsonObject asMap(const QJsonValue &value);

    // Two summaries are the same plan in the same status; dates and limits do not count.
    friend bool operator==(const MySubscription &a, const MySubscription &b) {
        return a.planName == b.planName && a.status == b.status;
    }
};
