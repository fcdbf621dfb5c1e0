#pragma once
// The organisation's settings as the back office groups them by area. Each group maps text keys to
// any JSON value; a missing or null group is empty.
#include <QJsonObject>

struct GroupedSettings {
    QJsonObject inventory;
    QJsonObject company;
    QJsonObject notifications;

    // Throws JsonFormatError when a group is present but not a JSON object.
    static GroupedSettings fromJson(const QJsonObject &json);
    // {"inventory": …, "company": …, "notifications": …}; also the offline cache form.
    QJsonObject toJson() const;
};
