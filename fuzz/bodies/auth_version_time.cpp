// Tokens, users, version answers, versions and server times. The first byte picks the reader;
// the rest is the text (a token, JSON, a version or a time). For the version comparison the
// rest holds the two versions on two lines.
#include "body_support.h"

#include "core/app_version/app_version.h"
#include "core/utils/iso_time.h"
#include "core/utils/server_time.h"
#include "features/auth/data/jwt_reader.h"
#include "features/auth/domain/user.h"

namespace fuzzing {

namespace {

int sign(qint64 value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

void compareVersions(const QByteArray &text) {
    const QList<QByteArray> lines = splitInput(text, '\n', 2);
    const QString a = QString::fromUtf8(lines.value(0));
    const QString b = QString::fromUtf8(lines.value(1));
    expectOnly("compareSemver", [&] {
        if (compareSemver(a, a) != 0) fail("compareSemver: a version differs from itself");
        if (sign(compareSemver(a, b)) != -sign(compareSemver(b, a))) fail("compareSemver is not antisymmetric");
        const auto parts = parseVersion(a);
        for (const qint64 part : parts)
            if (part < 0) fail("parseVersion: a negative part");
    });
}

void checkTime(const char *reader, const std::optional<QDateTime> &time) {
    if (time && !time->isValid()) fail(std::string(reader) + ": gave an invalid time instead of none");
}

}  // namespace

void authVersionTime(const uint8_t *data, size_t size) {
    const Input input = Input::split(data, size);
    const QString text = QString::fromUtf8(input.rest);
    switch (input.selector % 8) {
    case 0:
        expectOnly("jwt::payloadMap", [&] { jwt::payloadMap(text); });
        break;
    case 1:
        expectOnly("jwt::expEpochSeconds", [&] { jwt::expEpochSeconds(text); });
        break;
    case 2:
        expectOnly("jwt::extractUserFromToken", [&] { jwt::extractUserFromToken(text); });
        break;
    case 3:
        if (const auto json = jsonObject(input.rest))
            expectOnly<UserFormatError>("User::fromJson", [&] {
                const User user = User::fromJson(*json);
                // The profile is stored as toJson writes it and read back at the next start.
                User again;
                mustReadBack("User::toJson", [&] { again = User::fromJson(user.toJson()); });
                if (!(again == user)) fail("User: toJson does not read back as the same user");
            });
        break;
    case 4:
        if (const auto json = jsonObject(input.rest))
            expectOnly("AppVersionInfo::fromJson", [&] {
                const AppVersionInfo info = AppVersionInfo::fromJson(*json);
                info.requiresUpdate();
                info.hasUpdateAvailable();
            });
        break;
    case 5:
        compareVersions(input.rest);
        break;
    case 6:
        expectOnly("isotime::parseLenient", [&] { checkTime("isotime::parseLenient", isotime::parseLenient(text)); });
        break;
    case 7:
        expectOnly("parseServerCubaTime", [&] { checkTime("parseServerCubaTime", parseServerCubaTime(text)); });
        break;
    }
}

}  // namespace fuzzing
