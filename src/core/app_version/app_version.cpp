/*
 * Reads version records from JSON, writes them back and orders version texts by number. fromJson
 * passes each value through field and textOf, so a number or a bool also becomes text. The
 * record's update checks later hand those texts to compareSemver, which parses both sides anew on
 * each call.
 */
#include "core/app_version/app_version.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

const QString appVersion = QStringLiteral(LIRVANE_VERSION);

std::array<qint64, 3> parseVersion(const QString &text) {
    QString core = text.trimmed();
    // Pre-release and build suffixes are cut before splitting, so "1.4.2-beta" and "1.4.2+7" both
    // compare equal to "1.4.2".
    core = core.section(QLatin1Char('-'), 0, 0);
    core = core.section(QLatin1Char('+'), 0, 0);
    const QStringList parts = core.split(QLatin1Char('.'));
    std::array<qint64, 3> out{0, 0, 0};
    // Parts after the third are ignored, and "2.x" gives 2, 0, 0.
    for (int i = 0; i < 3 && i < parts.size(); ++i) {
        bool ok = false;
        const qint64 value = parts[i].toLongLong(&ok, 10);
        out[static_cast<std::size_t>(i)] = ok ? value : 0;
    }
    return out;
}

qint64 compareSemver(const QString &a, const QString &b) {
    const auto left = parseVersion(a);
    const auto right = parseVersion(b);
    for (std::size_t i = 0; i < 3; ++i) {
        // Parts compare as numbers, not text: "1.10.0" against "1.9.5" gives 10 - 9 = 1, so the
        // first is higher. Callers may rely on the sign only, as the size depends on which part
        // differed.
        if (left[i] != right[i]) return left[i] - right[i];
    }
    return 0;
}

namespace {
// The text form of any JSON value; none for a missing or null value.
std::optional<QString> textOf(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null:
        return std::nullopt;
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Whole numbers without a decimal part: 2 reads as "2".
        if (number == static_cast<double>(static_cast<qint64>(number))) {
            return QString::number(static_cast<qint64>(number));
        }
        // 17 significant digits are enough to read the same double back.
        return QString::number(number, 'g', 17);
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return std::nullopt;
}

std::optional<QString> field(const QJsonObject &json, const char *camel, const char *pascal) {
    // A null under the camelCase key falls through to the PascalCase one, but an empty string
    // counts as present and is returned.
    if (auto text = textOf(json.value(QLatin1String(camel)))) return text;
    return textOf(json.value(QLatin1String(pascal)));
}
}  // namespace

AppVersionInfo AppVersionInfo::fromJson(const QJsonObject &json) {
    AppVersionInfo info;
    info.latestVersion = field(json, "latestVersion", "LatestVersion").value_or(QStringLiteral("0.0.0"));
    info.minSupportedVersion =
        field(json, "minSupportedVersion", "MinSupportedVersion").value_or(QStringLiteral("0.0.0"));
    info.androidDownloadUrl = field(json, "androidDownloadUrl", "AndroidDownloadUrl");
    info.windowsDownloadUrl = field(json, "windowsDownloadUrl", "WindowsDownloadUrl");
    return info;
}

QJsonObject AppVersionInfo::toJson() const {
    QJsonObject json{{QStringLiteral("latestVersion"), latestVersion},
                     {QStringLiteral("minSupportedVersion"), minSupportedVersion}};
    // An absent link leaves its key out instead of writing null; fromJson reads both as none.
    if (androidDownloadUrl) json.insert(QStringLiteral("androidDownloadUrl"), *androidDownloadUrl);
    if (windowsDownloadUrl) json.insert(QStringLiteral("windowsDownloadUrl"), *windowsDownloadUrl);
    return json;
}
