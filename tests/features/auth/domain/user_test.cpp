/*
 * Checks how a User is read from JSON whose keys and value types vary, how it is written back, and
 * how its permission ids answer permission questions. Parsing cases feed JSON text through obj()
 * into fromJson and compare the fields. The remaining tests fill a User by hand and check the
 * round trip, the organisation label, the permission checks and copyWith.
 */
#include "features/auth/domain/user.h"
#include "support/test_text.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace {
using testsupport::obj;
}  // namespace

TEST(User, FromJsonKeyVariants) {
    struct Case {
        const char *json;
        const char *id;
        const char *name;
        QList<int> permissions;
    };
    // A null value moves on to the next key, but an empty text is taken as the answer: "name":""
    // leaves the name empty although fullName is there. In a permission list, 4 and "7" are kept,
    // while "x", 3.5, true and null are dropped one by one without rejecting the rest. Duplicates
    // stay, and a list given as one text yields nothing.
    const Case cases[] = {
        {R"({"userId":15})", "15", "", {}},
        {R"({"id":"a1","userId":15})", "a1", "", {}},
        {R"({"id":null,"userId":15})", "15", "", {}},
        {R"({"name":null,"fullName":"Ana Pérez"})", "", "Ana Pérez", {}},
        {R"({"name":"","fullName":"Ana"})", "", "", {}},
        {R"({"userName":"ana"})", "", "ana", {}},
        {R"({"permissionIds":[4,"7","x",3.5,true,null]})", "", "", {4, 7}},
        {R"({"permissionIds":[1,1]})", "", "", {1, 1}},
        {R"({"permissionIds":"1,2"})", "", "", {}},
        // Ids outside int's range are dropped, never cut down (4294967297 would become 1, the
        // administrator).
        {R"({"permissionIds":[4294967297,-4294967295,2147483648,"4294967297",2147483647,7]})", "", "", {2147483647, 7}},
    };
    for (const auto &c : cases) {
        const User user = User::fromJson(obj(c.json));
        // The source texts hold accented letters as UTF-8, so they are decoded explicitly before
        // comparing.
        EXPECT_EQ(user.id, QString::fromUtf8(c.id)) << c.json;
        EXPECT_EQ(user.name, QString::fromUtf8(c.name)) << c.json;
        EXPECT_EQ(user.permissionIds, c.permissions) << c.json;
    }
}

TEST(User, FromJsonRejectsNonTextNameOrEmail) {
    EXPECT_THROW(User::fromJson(obj(R"({"name":5})")), UserFormatError);
    EXPECT_THROW(User::fromJson(obj(R"({"email":{}})")), UserFormatError);
}

TEST(User, OrganisationFields) {
    // A name of blanks counts as missing, so the nested title is used, trimmed. The numeric id 12
    // becomes text.
    const User fromNested = User::fromJson(obj(R"({"OrganizationId":12,"organization":{"name":"  ","title":" Tienda Sol "}})"));
    EXPECT_EQ(fromNested.organizationId, "12");
    EXPECT_EQ(fromNested.organizationName, "Tienda Sol");
    const User flat = User::fromJson(obj(R"({"organizationName":" ","companyName":"Acme"})"));
    EXPECT_EQ(flat.organizationName, "Acme");
    EXPECT_EQ(User::readOrganizationNameFromOrganizationEntity(obj(R"({"legalName":"Legal SA"})")), "Legal SA");
    EXPECT_EQ(User::readOrganizationNameFromOrganizationEntity(obj(R"({"id":3})")), std::nullopt);

    // The label falls from a blank name to the id, and from there to "N/A".
    User user;
    user.organizationName = " ";
    user.organizationId = "12";
    EXPECT_EQ(user.organizationDisplayLabel(), "12");
    user.organizationId.reset();
    EXPECT_EQ(user.organizationDisplayLabel(), "N/A");
}

TEST(User, ProfileJsonRoundTrip) {
    User user;
    user.id = "7";
    user.name = "Ana";
    user.email = "ana@x.cu";
    user.permissionIds = {113, 114};
    const QJsonObject json = user.toJson();
    // With no organisation name the key is left out, whereas a missing id or role is written as
    // null; both forms must read back as unset.
    EXPECT_FALSE(json.contains("organizationName"));
    EXPECT_TRUE(json.value("organizationId").isNull());
    EXPECT_TRUE(json.value("roleName").isNull());
    EXPECT_EQ(User::fromJson(json), user);

    user.organizationId = "3";
    user.organizationName = "Sol";
    user.roleName = "Cajero";
    EXPECT_EQ(User::fromJson(user.toJson()), user);
}

TEST(User, PermissionTests) {
    // Id 113 grants "sale.read" and nothing else here; a code without a known id is refused.
    User cashier;
    cashier.permissionIds = {113};
    EXPECT_TRUE(cashier.hasPermission("sale.read"));
    EXPECT_TRUE(cashier.hasPermissionId(113));
    EXPECT_FALSE(cashier.hasPermission("sale.create"));
    EXPECT_FALSE(cashier.hasPermission("unknown.code"));
    EXPECT_FALSE(cashier.isAdmin());

    // Id 1 makes the user an administrator, who passes even for codes and ids that are not listed.
    User admin;
    admin.permissionIds = {1};
    EXPECT_TRUE(admin.isAdmin());
    EXPECT_TRUE(admin.hasPermission("unknown.code"));
    EXPECT_TRUE(admin.hasPermissionId(999999));
}

TEST(User, CopyWithKeepsIdAndOrganisation) {
    User user;
    user.id = "1";
    user.organizationId = "9";
    user.name = "A";
    const User copy = user.copyWith({.name = "B", .permissionIds = QList<int>{2}});
    EXPECT_EQ(copy.id, "1");
    EXPECT_EQ(copy.organizationId, "9");
    EXPECT_EQ(copy.name, "B");
    EXPECT_EQ(copy.permissionIds, QList<int>{2});
}
