#pragma once
#include <QJsonObject>
#include <QString>

#include <array>
#include <optional>

// The build's own version (the project version), compared with what the back office publishes.
extern const QString appVersion;

// Major, minor and patch of a version text; a missing or unreadable part counts as 0.
std::array<qint64, 3> parseVersion(const QString &text);
// Negative when a is lower than b, zero when equal, positive when higher: the difference of the
// first pair of parts that differ.
qint64 compareSemver(const QString &a, const QString &b);

// The versions the back office publishes. Records are shared as `shared_ptr<const ...>` and
// compared by identity: every record stored in the gate tells its listeners.
struct AppVersionInfo {
    QString latestVersion = QStringLiteral("0.0.0");
    QString minSupportedVersion = QStringLiteral("0.0.0");
    std::optional<QString> androidDownloadUrl;
    std::optional<QString> windowsDownloadUrl;

    // Each field from its camelCase key, else its PascalCase key; any JSON value is read as its
    // text form. Missing versions read as "0.0.0", missing links as none.
    static AppVersionInfo fromJson(const QJsonObject &json);
    // camelCase keys; the links only when present.
    QJsonObject toJson() const;

    bool requiresUpdate() const { return compareSemver(appVersion, minSupportedVersion) < 0; }
    bool hasUpdateAvailable() const {
        return compareSemver(appVersion, minSupportedVersion) >= 0 && compareSemver(appVersion, latestVersion) < 0;
    }
};
