/*
 * Converts users to and from JSON and answers permission questions about them. Reading is
 * tolerant: values pass through jsonTextForm, several key spellings are tried in order, and most
 * unusable values are dropped, while a name or email that is not text throws. Permission checks
 * work on the numeric ids, with the administrator id standing for all of them.
 */
#include "features/auth/domain/user.h"

#include "core/permissions/permissions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>

#include <cmath>
#include <limits>

std::optional<QString> jsonTextForm(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        // Whole numbers held as integers are printed as such, so an id of 42 becomes "42" and
        // large ids don't turn into exponent form.
        const QVariant v = value.toVariant();
        if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) return QString::number(v.toLongLong());
        // Seventeen significant digits are enough to tell any two doubles apart, at the price of
        // forms such as 0.10000000000000001 for 0.1.
        return QString::number(value.toDouble(), 'g', 17);
    }
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    default:
        return std::nullopt;
    }
}

namespace {
bool isPresent(const QJsonObject &json, const char *key) {
    const QJsonValue v = json.value(QLatin1String(key));
    return !v.isUndefined() && !v.isNull();
}

// First key whose text form is non-blank, trimmed.
std::optional<QString> firstNonBlank(const QJsonObject &json, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        const auto text = jsonTextForm(json.value(QLatin1String(key)));
        if (text && !text->trimmed().isEmpty()) return text->trimmed();
    }
    return std::nullopt;
}

// Callers check isPresent first, since an absent or null key would throw here too.
QString requireText(const QJsonObject &json, const char *key) {
    const QJsonValue v = json.value(QLatin1String(key));
    if (!v.isString()) throw UserFormatError(std::string("El campo ") + key + " del usuario no es texto");
    return v.toString();
}

// Accepts ids as integers or as decimal text and skips the rest without failing: [3, "7", 2.5,
// null, "x"] gives 3 and 7. Order and duplicates are kept, and anything but an array gives an
// empty list.
QList<int> readPermissionIds(const QJsonValue &value) {
    QList<int> ids;
    if (!value.isArray()) return ids;
    for (const QJsonValue &element : value.toArray()) {
        const QVariant v = element.toVariant();
        if (element.isDouble() && (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)) {
            // An id outside int's range is no permission of ours; cut down it could become
            // another (4294967297 would read as 1, the administrator).
            const qlonglong id = v.toLongLong();
            if (id >= std::numeric_limits<int>::min() && id <= std::numeric_limits<int>::max())
                ids.append(static_cast<int>(id));
            continue;
        }
        const auto text = jsonTextForm(element);
        if (!text) continue;
        bool ok = false;
        const int parsed = text->toInt(&ok, 10);
        if (ok) ids.append(parsed);
    }
    return ids;
}
}  // namespace

User User::fromJson(const QJsonObject &json) {
    User user;
    user.permissionIds = readPermissionIds(json.value(QLatin1String("permissionIds")));
    // "userId" is consulted only when "id" is absent or null; an empty "id" is kept. Numeric ids
    // are accepted and stored as text.
    if (auto id = jsonTextForm(json.value(QLatin1String("id")))) {
        user.id = *id;
    } else if (auto userId = jsonTextForm(json.value(QLatin1String("userId")))) {
        user.id = *userId;
    }
    // Only an absent or null name moves on to the next key; an empty text is taken as it is.
    for (const char *key : {"name", "fullName", "userName"}) {
        if (isPresent(json, key)) {
            user.name = requireText(json, key);
            break;
        }
    }
    if (isPresent(json, "email")) user.email = requireText(json, "email");
    user.organizationId = jsonTextForm(json.value(QLatin1String("organizationId")));
    if (!user.organizationId) user.organizationId = jsonTextForm(json.value(QLatin1String("OrganizationId")));
    user.organizationName = readOrganizationNameFromUserJson(json);
    // A role of another type is ignored, not thrown on as for the name, so it can't make the whole
    // profile unreadable.
    const QJsonValue role = json.value(QLatin1String("roleName"));
    if (role.isString()) user.roleName = role.toString();
    return user;
}

QJsonObject User::toJson() const {
    QJsonObject json;
    json.insert(QStringLiteral("id"), id);
    json.insert(QStringLiteral("name"), name);
    json.insert(QStringLiteral("email"), email);
    // A missing organisation id or role is written as null and a missing organisation name is left
    // out; fromJson reads both forms back as none.
    json.insert(QStringLiteral("organizationId"), organizationId ? QJsonValue(*organizationId) : QJsonValue());
    if (organizationName) json.insert(QStringLiteral("organizationName"), *organizationName);
    json.insert(QStringLiteral("roleName"), roleName ? QJsonValue(*roleName) : QJsonValue());
    QJsonArray ids;
    for (int permissionId : permissionIds) ids.append(permissionId);
    json.insert(QStringLiteral("permissionIds"), ids);
    return json;
}

// An unset change means "keep", so a copy can replace the organisation name or role but can't
// clear it to none. An empty permission list does count as a change and removes all ids.
User User::copyWith(const Changes &changes) const {
    User copy = *this;
    if (changes.name) copy.name = *changes.name;
    if (changes.email) copy.email = *changes.email;
    if (changes.organizationName) copy.organizationName = changes.organizationName;
    if (changes.roleName) copy.roleName = changes.roleName;
    if (changes.permissionIds) copy.permissionIds = *changes.permissionIds;
    return copy;
}

bool User::isAdmin() const { return permissionIds.contains(Permissions::kAdminId); }

bool User::hasPermissionId(int permissionId) const {
    return isAdmin() || permissionIds.contains(permissionId);
}

// The administrator test comes before the lookup, so an administrator passes even for a code that
// Permissions doesn't know.
bool User::hasPermission(const QString &code) const {
    if (isAdmin()) return true;
    const auto def = Permissions::byCode(code);
    if (!def) return false;
    return permissionIds.contains(def->id);
}

// Blank texts count as missing: a name of "  " with the id "15" shows "15".
QString User::organizationDisplayLabel() const {
    if (organizationName && !organizationName->trimmed().isEmpty()) return organizationName->trimmed();
    if (organizationId && !organizationId->trimmed().isEmpty()) return organizationId->trimmed();
    return QStringLiteral("N/A");
}

// A plain "name" is not among the top-level keys, because in a user object it is the person's own
// name. It is accepted only inside the nested organisation object.
std::optional<QString> User::readOrganizationNameFromUserJson(const QJsonObject &json) {
    if (auto name = firstNonBlank(json, {"organizationName", "OrganizationName", "orgName", "companyName",
                                         "organization_name"})) {
        return name;
    }
    // The capitalised key is tried only when the first is absent; a null under "organization" ends
    // the search with none.
    QJsonValue nested = json.value(QLatin1String("organization"));
    if (nested.isUndefined()) nested = json.value(QLatin1String("Organization"));
    if (nested.isObject()) return firstNonBlank(nested.toObject(), {"name", "organizationName", "Name", "title"});
    return std::nullopt;
}

// Here the object is the organisation itself, so its plain "name" may be used, but only after the
// more specific keys and the nested object gave nothing.
std::optional<QString> User::readOrganizationNameFromOrganizationEntity(const QJsonObject &json) {
    if (auto name = readOrganizationNameFromUserJson(json)) return name;
    return firstNonBlank(json, {"name", "Name", "businessName", "title", "legalName"});
}
