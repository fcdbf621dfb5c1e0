#pragma once
// A temporary home with an AppDatabase bound to a fresh tenant file at the current schema.
//
//   class DbSaleDaoTest : public testsupport::TenantDbTest {};
//   TEST_F(DbSaleDaoTest, ...) { SaleDao dao(db); ... testsupport::runTask(dao.getAll(...)); }
#include "core/database/app_database.h"
#include "support/run_task.h"
#include "support/temp_env.h"

#include <QDir>
#include <gtest/gtest.h>

#include <memory>

namespace testsupport {

class TenantDb {
public:
    explicit TenantDb(const QString &tenantKey = QStringLiteral("org_test"))
        : m_db(std::make_shared<AppDatabase>(QDir(m_env.path()).filePath(QStringLiteral("databases")))) {
        runTask(m_db->bindToTenant(tenantKey));
    }
    ~TenantDb() {
        try {
            runTask(m_db->unbindTenant());
        } catch (...) {
        }
    }

    const std::shared_ptr<AppDatabase> &db() const { return m_db; }
    const TempEnv &env() const { return m_env; }

    // Runs fn(Db&) on the database thread and waits for it (for arranging and checking rows).
    template <typename F>
    auto sql(F fn) {
        return runTask(m_db->run(std::move(fn)));
    }

private:
    TempEnv m_env;
    std::shared_ptr<AppDatabase> m_db;
};

// Fixture form: `db` is the bound AppDatabase, `tenant` the holder.
class TenantDbTest : public ::testing::Test {
protected:
    TenantDb tenant;
    std::shared_ptr<AppDatabase> db = tenant.db();
};

}  // namespace testsupport
