#pragma once
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

// A profile value of the wrong JSON type (for example a numeric "name").
class UserFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The signed-in user as the whole program sees it. Compared by value over all seven fields.
struct User {
    QString id;
    QString name;
    QString email;
    std::optional<QString> organizationId;
    std::optional<QString> organizationName;
    std::optional<QString> roleName;
    QList<int> permissionIds;

    bool operator==(const User &) const = default;

    // Reads a user object (profile JSON or the sign-in answer); throws UserFormatError when
    // "name" or "email" hold something other than text.
    static User fromJson(const QJsonObject &json);
    // The profile JSON, keys in a fixed order (written compact by whoever stores it).
    QJsonObject toJson() const;

    struct Changes {
        std::optional<QString> name = std::nullopt;
        std::optional<QString> email = std::nullopt;
        std::optional<QString> organizationName = std::nullopt;
        std::optional<QString> roleName = std::nullopt;
        std::optional<QList<int>> permissionIds = std::nullopt;
    };
    // A copy with the given fields replaced; `id` and `organizationId` never change.
    User copyWith(const Changes &changes) const;

    bool isAdmin() const;
    bool hasPermissionId(int permissionId) const;
    // By code: administrators hold everything; an unknown code is refused.
    bool hasPermission(const QString &code) const;
    QString organizationDisplayLabel() const;

    static std::optional<QString> readOrganizationNameFromUserJson(const QJsonObject &json);
    static std::optional<QString> readOrganizationNameFromOrganizationEntity(const QJsonObject &json);
};

// The text form of a JSON value as profile readers use it: texts unchanged, integral numbers
// without a fraction, flags as "true"/"false"; none for null or absent.
std::optional<QString> jsonTextForm(const QJsonValue &value);
