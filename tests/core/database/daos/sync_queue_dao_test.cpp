#include "core/database/daos/sync_checkpoint_dao.h"
#include "core/database/daos/sync_queue_dao.h"

#include "support/fake_clock.h"
#include "support/tenant_db.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {
class DbSyncQueueDaoTest : public testsupport::TenantDbTest {
protected:
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    SyncQueueDao dao{db, clock};

    void insertRow(const QString &type, const QString &createdAt, int attempts = 0, int blocked = 0,
                   const QString &payload = "{}") {
        auto fn = [=](Db &d) {
            d.exec("INSERT INTO sync_queue (operation, entity_type, entity_local_id, payload_json, created_at, "
                   "attempts, blocked, last_error) VALUES ('create', ?, ?, ?, ?, ?, ?, 'boom')",
                   {type, type + createdAt, payload, createdAt, attempts, blocked});
        };
        tenant.sql(fn);
    }
};
}  // namespace

TEST_F(DbSyncQueueDaoTest, CreateAndConfirmReuseTheUnfinishedRow) {
    const qint64 first = runTask(dao.enqueue("s1", "sale", SyncOperation::confirm, {{"id", "s1"}}));
    EXPECT_EQ(runTask(dao.enqueue("s1", "sale", SyncOperation::confirm, {{"id", "other"}})), first);
    const qint64 cancel = runTask(dao.enqueue("s1", "sale", SyncOperation::cancel, {}));
    EXPECT_NE(runTask(dao.enqueue("s1", "sale", SyncOperation::cancel, {})), cancel);
    EXPECT_EQ(runTask(dao.getPendingPayloadMap("s1", "sale"))->value("id").toString(), "s1");
    runTask(dao.markCompleted(first));
    EXPECT_NE(runTask(dao.enqueue("s1", "sale", SyncOperation::confirm, {})), first);
    auto createdAt = [first](Db &d) { return d.scalar("SELECT created_at FROM sync_queue WHERE id = ?", {first}).toString(); };
    EXPECT_EQ(tenant.sql(createdAt), clock->nowLocal().toString("yyyy-MM-ddTHH:mm:ss.zzz"));
}

TEST_F(DbSyncQueueDaoTest, PendingFailedAndBlockedClasses) {
    insertRow("sale", "2025-03-01T10:00:00.000");
    insertRow("sale", "2025-03-01T10:01:00.000", 5);
    insertRow("sale", "2025-03-01T10:02:00.000", 5, 1);
    insertRow("sale", "2025-03-01T10:03:00.000", 1, 1);
    EXPECT_EQ(runTask(dao.getPendingCount()), 1);
    EXPECT_EQ(runTask(dao.getFailedCount()), 1);
    EXPECT_EQ(runTask(dao.getBlockedCount()), 2);
    EXPECT_EQ(runTask(dao.getUnsentCount()), 4);
    EXPECT_EQ(runTask(dao.getPending()).size(), 1);

    runTask(dao.resetFailedAttempts());
    auto rows = [](Db &d) { return d.query("SELECT attempts, last_error FROM sync_queue ORDER BY id"); };
    const SqlRows after = tenant.sql(rows);
    EXPECT_EQ(after[1].value("attempts").toInt(), 0);
    EXPECT_TRUE(after[1].value("last_error").isNull());
    EXPECT_EQ(after[2].value("attempts").toInt(), 5);  // blocked rows stay as they are
    EXPECT_EQ(after[0].value("last_error").toString(), "boom");
}

TEST_F(DbSyncQueueDaoTest, DrainOrderIsPriorityThenTime) {
    insertRow("sale", "2025-03-01T10:02:00.000");
    insertRow("shift_close", "2025-03-01T09:00:00.000");
    insertRow("inventory_conversion", "2025-03-01T09:30:00.000");
    insertRow("daily_summary", "2025-03-01T09:45:00.123456");
    insertRow("shift_open", "2025-03-01T10:05:00.000");
    QStringList order;
    for (const SyncQueueEntry &entry : runTask(dao.getPending())) order << entry.entityType;
    EXPECT_EQ(order, QStringList({"shift_open", "sale", "inventory_conversion", "daily_summary", "shift_close"}));
    EXPECT_EQ(syncEntityPriority("whatever"), 50);
}

TEST_F(DbSyncQueueDaoTest, UnreadableRowsFailTheRead) {
    insertRow("sale", "2025-03-01T10:00:00.000", 0, 0, "[1]");
    EXPECT_THROW(runTask(dao.getPending()), std::runtime_error);
}

TEST_F(DbSyncQueueDaoTest, PayloadEdits) {
    const qint64 id = runTask(dao.enqueue("s1", "sale", SyncOperation::create, {{"a", 1}}));
    runTask(dao.mergePayloadField(id, "900"));
    runTask(dao.mergePayloadField(9999, "x"));  // gone: nothing
    const auto payload = runTask(dao.getPendingPayloadMap("s1", "sale"));
    EXPECT_EQ(payload->value("_serverOrderId").toString(), "900");
    EXPECT_EQ(payload->value("a").toInt(), 1);

    insertRow("sale", "2025-03-01T10:00:00.000", 0, 0, "");
    auto emptyRow = [](Db &d) { d.exec("UPDATE sync_queue SET entity_local_id = 'empty' WHERE payload_json = ''"); };
    tenant.sql(emptyRow);
    EXPECT_FALSE(runTask(dao.getPendingPayloadMap("empty", "sale")));

    const qint64 summary = runTask(dao.enqueue("local:1", "daily_summary", SyncOperation::create, {}));
    EXPECT_EQ(runTask(dao.updatePendingPayload("local:1", {{"v", 2}})), 1);
    runTask(dao.incrementAttempts(summary, "fallo"));
    runTask(dao.markAsBlocked(summary, "stock insuficiente"));
    EXPECT_FALSE(runTask(dao.hasPending("local:1")));
    runTask(dao.markSaleCreatePendingCompleted("s1"));
    runTask(dao.clearCompleted());
    EXPECT_FALSE(runTask(dao.getPendingPayloadMap("s1", "sale")));
}

TEST_F(DbSyncQueueDaoTest, CheckpointsKeepTheLastFullPull) {
    SyncCheckpointDao checkpoints(db);
    EXPECT_FALSE(runTask(checkpoints.getLastSyncedAt("inventory")));
    const QDateTime first(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC);
    runTask(checkpoints.setLastSyncedAt("inventory", first, true));
    runTask(checkpoints.setLastSyncedAt("inventory", first.addSecs(60)));
    auto fullPull = [](Db &d) { return d.scalar("SELECT last_full_pull_at FROM sync_checkpoints").toString(); };
    EXPECT_EQ(tenant.sql(fullPull), "2025-03-01T10:00:00.000Z");
    EXPECT_EQ(runTask(checkpoints.getLastSyncedAt("inventory")), QString("2025-03-01T10:01:00.000Z"));
    runTask(checkpoints.setLastSyncedAt("inventory", first.addSecs(120), true));
    EXPECT_EQ(tenant.sql(fullPull), "2025-03-01T10:02:00.000Z");
}

TEST(DbSyncQueueUnbound, CountsFailWithoutATenant) {
    testsupport::TempEnv env;
    auto db = std::make_shared<AppDatabase>(QDir(env.path()).filePath("databases"));
    SyncQueueDao dao(db);
    EXPECT_THROW(runTask(dao.getPendingCount()), NoTenantBoundError);
}
