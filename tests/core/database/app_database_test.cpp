#include "core/database/app_database.h"
#include "support/run_task.h"
#include "support/temp_env.h"
#include "support/tenant_db.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

using testsupport::runTask;

TEST(DbTenantKey, FollowsOrganisationUserEmailOrder) {
    struct Case {
        QString email;
        std::optional<QString> org;
        QString user;
        QString expected;
    };
    const Case cases[] = {
        {"a@b.c", QStringLiteral("  12 "), "u1", "org_12"},
        {"a@b.c", std::nullopt, "a b/c", "user_a_b_c"},
        {"a@b.c", QStringLiteral("   "), "a b/c", "user_a_b_c"},
        {" Ana.Perez@Tienda.CU ", QStringLiteral(""), "  ", "email_ana.perez@tienda.cu"},
        {"  ", std::nullopt, "", "unknown"},
        {"", QStringLiteral("Org:*?\"<>|\\x\ty"), "", "org_Org________x_y"},
        {"", QStringLiteral("Ñandú.01"), "", "org_Ñandú.01"},
        {"", QStringLiteral("a//b"), "", "org_a__b"},
    };
    for (const Case &c : cases) EXPECT_EQ(tenantStorageFileKey(c.email, c.org, c.user), c.expected) << c.expected.toStdString();
    EXPECT_EQ(AppDatabase::fileNameForKey("org_12"), "lirvane__org_12.db");
}

class DbAppDatabaseTest : public testsupport::TempEnvTest {
protected:
    QString folder() const { return QDir(env.path()).filePath("databases"); }
    std::shared_ptr<AppDatabase> db = std::make_shared<AppDatabase>(folder());
};

TEST_F(DbAppDatabaseTest, RunsClosuresOnItsOwnThreadAndReturnsResults) {
    runTask(db->bindToTenant("org_12"));
    EXPECT_TRUE(QFile::exists(QDir(folder()).filePath("lirvane__org_12.db")));
    QThread *ui = QThread::currentThread();
    auto check = [ui](Db &d) {
        EXPECT_NE(QThread::currentThread(), ui);
        return d.userVersion();
    };
    EXPECT_EQ(runTask(db->run(check)), 29);
}
