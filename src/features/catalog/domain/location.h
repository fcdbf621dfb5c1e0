#pragma once
// A store of the organisation.
#include <QJsonObject>
#include <QString>

#include <optional>

struct Location {
    QString id;
    QString name;
    std::optional<QString> address;
    std::optional<QString> phone;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<QString> photoUrl;
    // Filled from the local row by the store photo cache.
    std::optional<QString> photoLocalPath;
    std::optional<QString> businessCategoryId;
    std::optional<QString> organizationId;
    bool offersDelivery = false;
    bool offersPickup = false;
    // Opening hours as the server sends them; not kept in the local store.
    std::optional<QJsonObject> businessHours;

    // Throws JsonFormatError when a field has the wrong JSON type.
    static Location fromJson(const QJsonObject &json);
    // The editable fields only: no id, photo or organisation.
    QJsonObject toJson() const;

    friend bool operator==(const Location &a, const Location &b) {
        return a.id == b.id && a.name == b.name && a.photoLocalPath == b.photoLocalPath;
    }
};
