/*
 * Reads the subscription summary leniently from JSON and writes it as compact text for the local
 * copy. The same fromJson reads both the server's answer and the cached text, so the keys
 * toCacheJson writes must stay among those it looks up.
 */
#include "features/settings/domain/my_subscription.h"

#include "core/utils/iso_time.h"
#include "core/utils/json_fields.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A value that is not text is passed to the date parser in its text form, so an odd type is not
// rejected before parsing.
std::optional<QDateTime> readDate(const QJsonValue &value) {
    if (jsonf::isNullish(value)) return std::nullopt;
    return isotime::parseLenient(jsonf::textForm(value));
}

// One JSON value written compactly (QJsonDocument only writes arrays and objects).
QByteArray compactValue(const QJsonValue &value) {
    // The value is wrapped in a one-element array and the outer brackets are cut off: "Pro"
    // becomes ["Pro"], 7 bytes, and the 5 bytes from index 1 are the quoted text again.
    QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

QJsonValue optionalText(const std::optional<QString> &text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QJsonValue optionalDate(const std::optional<QDateTime> &date) {
    return date ? QJsonValue(isotime::format(*date)) : QJsonValue(QJsonValue::Null);
}

}  // namespace

std::optional<QString> MySubscription::asString(const QJsonValue &value) {
    if (jsonf::isNullish(value)) return std::nullopt;
    if (value.isString()) {
        const QString trimmed = value.toString().trimmed();
        if (trimmed.isEmpty()) return std::nullopt;
        return trimmed;
    }
    return jsonf::textForm(value);
}

QJsonObject MySubscription::asMap(const QJsonValue &value) {
    return value.isObject() ? value.toObject() : QJsonObject();
}

MySubscription MySubscription::fromJson(const QJsonObject &json) {
    MySubscription s;
    QJsonValue plan = jsonf::firstNonNull(json, {"planName", "plan"});
    // The plan may be a plain text or an object holding its name: {"plan": {"name": "Pro"}} gives
    // "Pro", as {"planName": "Pro"} does.
    if (plan.isObject()) plan = jsonf::firstNonNull(plan.toObject(), {"name", "planName", "title"});
    s.planName = asString(plan);
    s.status = asString(json.value(QStringLiteral("status")));
    s.startDate = readDate(json.value(QStringLiteral("startDate")));
    s.endDate = readDate(json.value(QStringLiteral("endDate")));
    s.limits = asMap(json.value(QStringLiteral("limits")));
    return s;
}

QByteArray MySubscription::toCacheJson() const {
    // Written by hand: QJsonObject would sort the keys.
    const std::pair<const char *, QJsonValue> entries[] = {
        {"planName", optionalText(planName)},
        {"status", optionalText(status)},
        {"startDate", optionalDate(startDate)},
        {"endDate", optionalDate(endDate)},
        {"limits", limits},
    };
    QByteArray out = "{";
    bool first = true;
    for (const auto &[key, value] : entries) {
        if (!first) out += ',';
        first = false;
        // Keys go through compactValue as well, which gives them their quotes. An empty summary
        // comes out as
        // {"planName":null,"status":null,"startDate":null,"endDate":null,"limits":{}}.
        out += compactValue(QString::fromLatin1(key)) + ':' + compactValue(value);
    }
    out += '}';
    return out;
}
