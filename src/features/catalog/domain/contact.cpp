/*
 * Builds a contact from one JSON object. A missing name becomes empty, a missing active flag true
 * and missing role flags false.
 */
#include "features/catalog/domain/contact.h"

#include "core/utils/iso_time.h"
#include "core/utils/json_fields.h"

Contact Contact::fromJson(const QJsonObject &json) {
    const auto at = [&json](const char *k) { return json.value(QLatin1String(k)); };
    Contact c;
    c.id = jsonf::textForm(at("id"));
    c.name = jsonf::text(at("name"), QStringLiteral("name")).value_or(QString());
    c.email = jsonf::text(at("email"), QStringLiteral("email"));
    c.phone = jsonf::text(jsonf::firstNonNull(json, {"phone", "phoneNumber"}), QStringLiteral("phone"));
    c.type = jsonf::text(at("type"), QStringLiteral("type"));
    c.isActive = jsonf::flag(jsonf::firstNonNull(json, {"isActive", "active"}), QStringLiteral("isActive")).value_or(true);
    c.isCustomer = jsonf::flag(at("isCustomer"), QStringLiteral("isCustomer")).value_or(false);
    c.isSupplier = jsonf::flag(at("isSupplier"), QStringLiteral("isSupplier")).value_or(false);
    c.leadStatus = jsonf::text(at("leadStatus"), QStringLiteral("leadStatus"));
    // A value that is not a string is passed over without an error and leaves the date unset.
    // isLead() tests this date, so such a contact still counts as a lead if it has a lead status.
    if (at("leadConvertedAt").isString()) c.leadConvertedAt = isotime::parseLenient(at("leadConvertedAt").toString());
    return c;
}
