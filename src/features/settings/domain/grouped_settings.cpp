/*
 * Splits the settings object into its three groups and joins them again for the cache. Keys
 * outside these groups are dropped on reading, so they do not survive a round trip.
 */
#include "features/settings/domain/grouped_settings.h"

#include "core/utils/json_fields.h"

namespace {

// For "company", a null gives an empty group, while [] or a text throws and fails the whole read.
QJsonObject readGroup(const QJsonObject &json, const QString &key) {
    const QJsonValue value = json.value(key);
    if (jsonf::isNullish(value)) return {};
    if (!value.isObject())
        throw JsonFormatError(QStringLiteral("ajustes: el grupo \"%1\" no es un objeto").arg(key).toStdString());
    return value.toObject();
}

}  // namespace

GroupedSettings GroupedSettings::fromJson(const QJsonObject &json) {
    GroupedSettings settings;
    settings.inventory = readGroup(json, QStringLiteral("inventory"));
    settings.company = readGroup(json, QStringLiteral("company"));
    settings.notifications = readGroup(json, QStringLiteral("notifications"));
    return settings;
}

QJsonObject GroupedSettings::toJson() const {
    return QJsonObject{
        {QStringLiteral("inventory"), inventory},
        {QStringLiteral("company"), company},
        {QStringLiteral("notifications"), notifications},
    };
}
