#pragma once
#include "features/auth/domain/user.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// Reading the claims of our own access token. The signature is not checked: the client only
// reads the token the server gave it.
namespace jwt {

// The payload of a three-part token as a JSON object; nothing for any malformed token.
std::optional<QJsonObject> payloadMap(const QString &token);
// "exp" in seconds since 1970 (a fraction is cut off); nothing when absent or not a number.
std::optional<qint64> expEpochSeconds(const QString &token);
// The first claim whose text form is non-blank, trimmed; the empty text when none.
QString claimString(const QJsonObject &payload, const QStringList &claims);
// The user the token describes; the default user ("Usuario", nothing else) when unreadable.
User extractUserFromToken(const QString &token);

}  // namespace jwt
