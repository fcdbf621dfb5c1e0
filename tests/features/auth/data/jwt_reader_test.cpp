/*
 * Builds small tokens from JSON payloads and checks what the jwt functions read from them: the
 * payload map, the user and the expiry time. A helper puts the encoded payload between two fixed
 * parts, so a test varies just the claims. Unreadable tokens must give an empty result or a
 * default user, never an exception.
 */
#include "features/auth/data/jwt_reader.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// JWT parts use the URL alphabet without padding; ordinary Base64 could put '+', '/' or '=' into
// the token.
QString urlSafeBase64(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Gives exactly three parts separated by dots. The last is plain text and no real signature, so
// the tests pass only while reading does not verify it.
QString token(const QJsonObject &payload) {
    return "eyJhbGciOiJIUzI1NiJ9." + urlSafeBase64(QJsonDocument(payload).toJson(QJsonDocument::Compact)) + ".firma";
}

}  // namespace

TEST(JwtReader, MalformedTokensGiveTheDefaultUser) {
    // Readable by itself, so the case that appends ".cuatro" can fail only because of its fourth
    // part.
    const QString good = token({{"sub", "u1"}, {"name", "Ana"}});
    const QString cases[] = {
        "",
        "solo.dos",
        good + ".cuatro",
        "a.%%%%.c",                                 // not Base64
        "a.eyJhY.c",                                // length leaves 1 when divided by 4
        "a." + urlSafeBase64("no es json") + ".c",      // not JSON
        "a." + urlSafeBase64("[1,2]") + ".c",           // JSON but not an object
        "a." + urlSafeBase64("\xff\xfe{}") + ".c",      // not UTF-8
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.toStdString());
        EXPECT_FALSE(jwt::payloadMap(t).has_value());
        const User user = jwt::extractUserFromToken(t);
        EXPECT_EQ(user.name, "Usuario");
        EXPECT_TRUE(user.id.isEmpty());
        EXPECT_TRUE(user.email.isEmpty());
        EXPECT_FALSE(user.organizationId.has_value());
        EXPECT_TRUE(user.permissionIds.isEmpty());
    }
    // Control case: the same token without the extra part is read.
    EXPECT_TRUE(jwt::payloadMap(good).has_value());
}

TEST(JwtReader, ClaimsInOrder) {
    const QString ns = "http://schemas.xmlsoap.org/ws/2005/05/identity/claims/";
    // The organisation id arrives as the number 7 and is expected as the text "7"; " Bodega " is
    // expected trimmed.
    const User fromUris = jwt::extractUserFromToken(token({{ns + "name", "Beto"},
                                                          {ns + "nameidentifier", "42"},
                                                          {ns + "emailaddress", "beto@tienda.cu"},
                                                          {"OrganizationId", 7},
                                                          {"org_name", " Bodega "}}));
    EXPECT_EQ(fromUris.name, "Beto");
    EXPECT_EQ(fromUris.id, "42");
    EXPECT_EQ(fromUris.email, "beto@tienda.cu");
    EXPECT_EQ(fromUris.organizationId, "7");
    EXPECT_EQ(fromUris.organizationName, "Bodega");
    EXPECT_FALSE(fromUris.roleName.has_value());

    // A blank claim moves on to the next one; no name at all gives "Usuario".
    const User blanks = jwt::extractUserFromToken(token({{"name", "  "}, {"unique_name", "ana"}, {"sub", "u1"}}));
    EXPECT_EQ(blanks.name, "ana");
    EXPECT_EQ(jwt::extractUserFromToken(token({{"sub", "u1"}})).name, "Usuario");
}

TEST(JwtReader, Expiry) {
    // A fraction is dropped, not rounded: 1700000000.9 gives 1700000000. A number written as text
    // counts as no expiry.
    EXPECT_EQ(jwt::expEpochSeconds(token({{"exp", 1700000000}})), 1700000000);
    EXPECT_EQ(jwt::expEpochSeconds(token({{"exp", 1700000000.0}})), 1700000000);
    EXPECT_EQ(jwt::expEpochSeconds(token({{"exp", 1700000000.9}})), 1700000000);
    EXPECT_FALSE(jwt::expEpochSeconds(token({{"exp", "1700000000"}})).has_value());
    EXPECT_FALSE(jwt::expEpochSeconds(token({{"sub", "x"}})).has_value());
    EXPECT_FALSE(jwt::expEpochSeconds("no.es.token").has_value());
}
