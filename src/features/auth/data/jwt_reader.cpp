/*
 * Reads a user and an expiry time out of an access token's own text, with no call to the server.
 * Both readers go through payloadMap, so one malformed token gives no expiry and the default user
 * instead of an error. Claims are looked up under several names in order, and the first usable one
 * wins.
 */
#include "features/auth/data/jwt_reader.h"

#include <QJsonDocument>

#include <cmath>

namespace jwt {

namespace {

const QString kIdentityClaims = QStringLiteral("http://schemas.xmlsoap.org/ws/2005/05/identity/claims/");

User defaultUser() {
    User user;
    user.name = QStringLiteral("Usuario");
    return user;
}

}  // namespace

std::optional<QJsonObject> payloadMap(const QString &token) {
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3) return std::nullopt;
    QString middle = parts.at(1);
    // Token parts come without base64 padding, so it is put back up to a multiple of four: 18
    // characters get "==", 19 get "=".
    switch (middle.size() % 4) {
    case 2:
        middle += QStringLiteral("==");
        break;
    case 3:
        middle += QStringLiteral("=");
        break;
    default:
        break;
    }
    // The decoder is left on the standard alphabet and aborts on foreign characters, so '-' and
    // '_' must be mapped first or a valid token would be refused.
    middle.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    const auto decoded = QByteArray::fromBase64Encoding(middle.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    // A payload whose bytes are not UTF-8 is not ours.
    const QString text = QString::fromUtf8(*decoded);
    if (text.toUtf8() != *decoded) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

std::optional<qint64> expEpochSeconds(const QString &token) {
    const auto payload = payloadMap(token);
    if (!payload) return std::nullopt;
    const QJsonValue exp = payload->value(QLatin1String("exp"));
    // An expiry sent as text, such as "1700000000", counts as none.
    if (!exp.isDouble()) return std::nullopt;
    const double value = std::trunc(exp.toDouble());
    if (!std::isfinite(value)) return std::nullopt;
    return static_cast<qint64>(value);
}

QString claimString(const QJsonObject &payload, const QStringList &claims) {
    for (const QString &claim : claims) {
        if (!payload.contains(claim)) continue;
        const auto text = jsonTextForm(payload.value(claim));
        if (text && !text->trimmed().isEmpty()) return text->trimmed();
    }
    return {};
}

// Role and permission ids are not read here, so the returned user holds no permission until they
// are filled in from elsewhere.
User extractUserFromToken(const QString &token) {
    const auto payload = payloadMap(token);
    if (!payload) return defaultUser();
    User user;
    user.name = claimString(*payload, {"name", "unique_name", "given_name", kIdentityClaims + "name"});
    if (user.name.isEmpty()) user.name = QStringLiteral("Usuario");
    const QString organizationName = claimString(
        *payload, {"organizationName", "OrganizationName", "org_name", "organization_name", "company_name", "orgName"});
    if (!organizationName.isEmpty()) user.organizationName = organizationName;
    user.id = claimString(*payload, {"sub", "nameid", "id", kIdentityClaims + "nameidentifier"});
    user.email = claimString(*payload, {"email", kIdentityClaims + "emailaddress"});
    // Unlike claimString, this takes the text untrimmed and stops even at an empty one; only an
    // absent or null claim moves on to the second spelling.
    for (const char *key : {"organizationId", "OrganizationId"}) {
        if (const auto text = jsonTextForm(payload->value(QLatin1String(key)))) {
            user.organizationId = *text;
            break;
        }
    }
    return user;
}

}  // namespace jwt
