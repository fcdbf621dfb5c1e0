#pragma once
#include <QRegularExpression>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// The location rules of the router: which permission a signed-in user needs to open a location,
// and where to send the user instead. Static rules only, no state.
class RoutePermissions {
public:
    using PermissionTest = std::function<bool(const QString &code)>;

    struct Rule {
        QRegularExpression pattern;
        QString permission;
    };

    // The rules in the order they are tried; the first match wins.
    static const std::vector<Rule> &orderedRules();

    // "" becomes "/"; a longer path loses one trailing "/". The query must already be cut off.
    static QString normalizePath(const QString &path);
    static bool isAlwaysAllowedAuthenticated(const QString &path);
    static std::optional<QString> requiredPermissionForPath(const QString &path);
    // Where to go instead of `path`, or none when the user may open it.
    static std::optional<QString> redirectPathIfDenied(const QString &path, const PermissionTest &can);
    // The home location the user may open, by the permissions the user holds.
    static QString fallbackHome(const PermissionTest &can);
};
