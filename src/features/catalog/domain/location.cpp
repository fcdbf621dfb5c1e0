/*
 * Converts a store from and to JSON. The two directions are not mirror images: fromJson accepts
 * several spellings and places for the coordinates and also reads identity, photo and
 * organisation, while toJson writes one fixed spelling of the editable part.
 */
#include "features/catalog/domain/location.h"

#include "core/utils/json_fields.h"

Location Location::fromJson(const QJsonObject &json) {
    const auto at = [&json](const char *k) { return json.value(QLatin1String(k)); };
    Location l;
    l.id = jsonf::textForm(at("id"));
    l.name = jsonf::text(at("name"), QStringLiteral("name")).value_or(QString());
    l.address = jsonf::text(at("address"), QStringLiteral("address"));
    l.phone = jsonf::text(jsonf::firstNonNull(json, {"phone", "phoneNumber"}), QStringLiteral("phone"));

    l.latitude = jsonf::number(at("latitude"), QStringLiteral("latitude"));
    l.longitude = jsonf::number(at("longitude"), QStringLiteral("longitude"));
    // Only a missing latitude leads here. With a top-level longitude of -82.4 and coordinates
    // holding just a lat of 23.1, the latitude becomes 23.1 and the longitude is unset again.
    if (!l.latitude && at("coordinates").isObject()) {
        // The nested object replaces both values, even a top-level longitude.
        const QJsonObject c = at("coordinates").toObject();
        l.latitude = jsonf::number(jsonf::firstNonNull(c, {"lat", "latitude"}), QStringLiteral("coordinates.lat"));
        l.longitude = jsonf::number(jsonf::firstNonNull(c, {"lng", "longitude"}), QStringLiteral("coordinates.lng"));
    }
    // The last resort works on each axis separately, so a latitude from "coordinates" can end up
    // paired with a top-level "lng".
    if (!l.latitude) l.latitude = jsonf::number(at("lat"), QStringLiteral("lat"));
    if (!l.longitude) l.longitude = jsonf::number(at("lng"), QStringLiteral("lng"));

    l.photoUrl = jsonf::text(jsonf::firstNonNull(json, {"photoUrl", "imageUrl"}), QStringLiteral("photoUrl"));
    l.photoLocalPath = jsonf::text(at("photoLocalPath"), QStringLiteral("photoLocalPath"));
    l.businessCategoryId = jsonf::optTextForm(at("businessCategoryId"));
    l.organizationId = jsonf::optTextForm(at("organizationId"));
    l.offersDelivery = jsonf::flag(at("offersDelivery"), QStringLiteral("offersDelivery")).value_or(false);
    l.offersPickup = jsonf::flag(at("offersPickup"), QStringLiteral("offersPickup")).value_or(false);
    // Any other type is ignored without an error and leaves the hours unset.
    if (at("businessHours").isObject()) l.businessHours = at("businessHours").toObject();
    return l;
}

QJsonObject Location::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("name"), name);
    // An unset optional leaves its key out instead of writing null, so the output cannot tell a
    // cleared field from one that never had a value. The two delivery flags have no unset state
    // and are written each time.
    if (address) o.insert(QStringLiteral("address"), *address);
    if (phone) o.insert(QStringLiteral("phone"), *phone);
    if (latitude) o.insert(QStringLiteral("latitude"), *latitude);
    if (longitude) o.insert(QStringLiteral("longitude"), *longitude);
    if (businessCategoryId) o.insert(QStringLiteral("businessCategoryId"), *businessCategoryId);
    o.insert(QStringLiteral("offersDelivery"), offersDelivery);
    o.insert(QStringLiteral("offersPickup"), offersPickup);
    if (businessHours) o.insert(QStringLiteral("businessHours"), *businessHours);
    return o;
}
