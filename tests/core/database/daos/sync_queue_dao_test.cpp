/*
 * Exercises the queue of unsent operations and the pull checkpoints against a tenant database.
 * Several tests plant rows with raw SQL, because attempts, blocked flags and creation times need
 * chosen values, then call the DAO and read the effect back through it or straight from the table.
 * An unfinished row is in one of three classes: pending below 5 attempts, failed from 5 on, and
 * blocked whenever its flag is set, whatever its attempts. Calls run one after another through
 * runTask, so each step sees the result of the one before.
 */
#include "core/database/daos/sync_checkpoint_dao.h"
#include "core/database/daos/sync_queue_dao.h"

#include "support/fake_clock.h"
#include "support/tenant_db.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {
class DbSyncQueueDaoTest : public testsupport::TenantDbTest {
protected:
    // Declared before dao because members are initialised in declaration order and dao receives
    // this pointer; swapping the two would hand it an empty one.
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    SyncQueueDao dao{db, clock};

    // Bypasses enqueue so a row can start with any mix of attempts and blocked. The local id is
    // the type joined to the creation time, such as sale2025-03-01T10:01:00.000. last_error is
    // filled in even for pending rows, so a test can see which ones were cleared.
    void insertRow(const QString &type, const QString &createdAt, int attempts = 0, int blocked = 0,
                   const QString &payload = "{}") {
        auto fn = [=](Db &d) {
            d.exec("INSERT INTO sync_queue (operation, entity_type, entity_local_id, payload_json, created_at, "
                   "attempts, blocked, last_error) VALUES ('create', ?, ?, ?, ?, ?, ?, 'boom')",
                   {type, type + createdAt, payload, createdAt, attempts, blocked});
        };
        tenant.sql(fn);
    }

    // A row with its id and operation given.
    void insertRaw(qint64 id, const QString &operation, const QString &type, const QString &payload,
                   const QString &createdAt) {
        auto fn = [=](Db &d) {
            d.exec("INSERT INTO sync_queue (id, operation, entity_type, entity_local_id, payload_json, created_at) "
                   "VALUES (?, ?, ?, ?, ?, ?)",
                   {id, operation, type, QStringLiteral("e%1").arg(id), payload, createdAt});
        };
        tenant.sql(fn);
    }

    QList<qint64> pendingIds() {
        QList<qint64> ids;
        for (const SyncQueueEntry &entry : runTask(dao.getPending())) ids << entry.id;
        return ids;
    }

    // Precondition: the id exists, because the optional result is dereferenced straight away.
    SqlRow row(qint64 id) {
        auto fn = [id](Db &d) { return *d.queryOne("SELECT * FROM sync_queue WHERE id = ?", {id}); };
        return tenant.sql(fn);
    }
};
}  // namespace

TEST_F(DbSyncQueueDaoTest, CreateAndConfirmReuseTheUnfinishedRow) {
    const qint64 first = runTask(dao.enqueue("s1", "sale", SyncOperation::confirm, {{"id", "s1"}}));
    // A second confirm while the first is unfinished returns the same id, and its payload is
    // discarded: the map read below still says s1, not other. Cancels get a new row each time.
    EXPECT_EQ(runTask(dao.enqueue("s1", "sale", SyncOperation::confirm, {{"id", "other"}})), first);
    const qint64 cancel = runTask(dao.enqueue("s1", "sale", SyncOperation::cancel, {}));
    EXPECT_NE(runTask(dao.enqueue("s1", "sale", SyncOperation::cancel, {})), cancel);
    EXPECT_EQ(runTask(dao.getPendingPayloadMap("s1", "sale"))->value("id").toString(), "s1");
    // Reuse looks at unfinished rows only, so once this confirm is completed the next one needs a
    // row of its own.
    runTask(dao.markCompleted(first));
    EXPECT_NE(runTask(dao.enqueue("s1", "sale", SyncOperation::confirm, {})), first);
    clock->set(QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9, 120), Qt::LocalTime));
    const qint64 later = runTask(dao.enqueue("s2", "sale", SyncOperation::create, {}));
    EXPECT_EQ(row(later).value("created_at").toString(), "2025-03-01T14:05:09.120") << "device-local, with milliseconds";
}

// The rows are, in order, pending, failed, blocked and blocked. The third has 5 attempts as well
// as the flag, yet counts only as blocked, so the classes do not overlap and add up to the unsent
// total: 1 + 1 + 2 = 4.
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

TEST_F(DbSyncQueueDaoTest, DrainOrderIsPriorityThenQueueOrder) {
    // Creation times run against the expected result: shift_open is the youngest at 10:05 and
    // still leads, while the oldest row, whatever at 08:00, is fifth. One time has six fractional
    // digits, which must parse too, or its row would be failed instead of listed.
    insertRow("sale", "2025-03-01T10:02:00.000");
    insertRow("shift_close", "2025-03-01T09:00:00.000");
    insertRow("inventory_conversion", "2025-03-01T09:30:00.000");
    insertRow("daily_summary", "2025-03-01T09:45:00.123456");
    insertRow("shift_open", "2025-03-01T10:05:00.000");
    insertRow("whatever", "2025-03-01T08:00:00.000");
    QStringList order;
    for (const SyncQueueEntry &entry : runTask(dao.getPending())) order << entry.entityType;
    EXPECT_EQ(order, QStringList({"shift_open", "inventory_conversion", "sale", "daily_summary", "whatever", "shift_close"}))
        << "an unknown type sorts at 50, after the daily summary queued before it";
}

TEST_F(DbSyncQueueDaoTest, EqualPriorityGoesByRowId) {
    // Same creation time, the higher id inserted first.
    insertRaw(7, "create", "sale", "{}", "2025-03-01T10:00:00.000");
    insertRaw(3, "create", "sale", "{}", "2025-03-01T10:00:00.000");
    EXPECT_EQ(pendingIds(), QList<qint64>({3, 7}));

    // The device clock went back an hour between a sale's create and its confirm: the confirm must
    // still follow the create.
    insertRaw(8, "create", "sale", "{}", "2025-03-01T10:30:00.000");
    insertRaw(9, "confirm", "sale", "{}", "2025-03-01T09:30:00.000");
    insertRaw(10, "create", "shift_open", "{}", "2025-03-01T11:00:00.000");
    // Row 9 bears the earliest time of all, 09:30, but its id keeps it behind row 8. Row 10 is the
    // latest in both time and id and still goes first through its priority.
    EXPECT_EQ(pendingIds(), QList<qint64>({10, 3, 7, 8, 9}));
}

TEST_F(DbSyncQueueDaoTest, UnreadableRowIsFailedAndTheOthersAreReturned) {
    const struct {
        const char *name;
        const char *operation;
        const char *payload;
        const char *createdAt;
        const char *error;  // part of the stored error text
    } cases[] = {
        {"unknown operation", "merge", "{}", "2025-03-01T10:00:00.000", "merge"},
        {"payload not an object", "create", "[1]", "2025-03-01T10:00:00.000", "no es un objeto JSON"},
        {"payload not JSON", "create", "{", "2025-03-01T10:00:00.000", "no es un objeto JSON"},
        {"creation time", "create", "{}", "yesterday", "Fecha no válida"},
    };
    // Each case starts from an empty table and puts the bad row between two good ones, so the
    // reading has to go on past it. getPending writes as well as reads here, since it is what
    // marks row 2 as failed.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto clear = [](Db &d) { d.exec("DELETE FROM sync_queue"); };
        tenant.sql(clear);
        insertRaw(1, "create", "sale", "{}", "2025-03-01T10:05:00.000");
        insertRaw(2, c.operation, "sale", c.payload, c.createdAt);
        insertRaw(3, "create", "shift_open", R"({"a":1})", "2025-03-01T10:10:00.000");

        const QList<SyncQueueEntry> entries = runTask(dao.getPending());
        ASSERT_EQ(entries.size(), 2);
        EXPECT_EQ(entries[0].id, 3);
        EXPECT_EQ(entries[0].payload.value("a").toInt(), 1);
        EXPECT_EQ(entries[1].id, 1);

        const SqlRow bad = row(2);
        // 5 attempts puts the row outside the attempts < 5 condition of pending rows, but it stays
        // unfinished and shows up in the failed count rather than vanishing.
        EXPECT_EQ(bad.value("attempts").toInt(), 5);
        EXPECT_TRUE(bad.value("last_error").toString().contains(QString::fromUtf8(c.error)))
            << bad.value("last_error").toString().toStdString();
        EXPECT_EQ(bad.value("is_completed").toInt(), 0);
        EXPECT_EQ(runTask(dao.getFailedCount()), 1);
        EXPECT_EQ(runTask(dao.getPendingCount()), 2);
        EXPECT_EQ(pendingIds(), QList<qint64>({3, 1})) << "the next read does not return it";
    }
}

TEST_F(DbSyncQueueDaoTest, ReleaseBlockedAndListThem) {
    insertRow("sale", "2025-03-01T10:00:00.000", 5, 1);  // id 1: blocked after 5 attempts
    insertRow("sale", "2025-03-01T10:01:00.000", 1, 1);  // id 2: blocked
    insertRow("sale", "2025-03-01T10:02:00.000", 0, 1);  // id 3: blocked and completed
    insertRow("sale", "2025-03-01T10:03:00.000", 5, 0);  // id 4: failed
    auto complete = [](Db &d) { d.exec("UPDATE sync_queue SET is_completed = 1 WHERE id = 3"); };
    tenant.sql(complete);

    const QList<BlockedSyncEntry> blocked = runTask(dao.getBlockedEntries());
    ASSERT_EQ(blocked.size(), 2);
    EXPECT_EQ(blocked[0], (BlockedSyncEntry{2, "sale", "sale2025-03-01T10:01:00.000", QString("boom"),
                                            QDateTime(QDate(2025, 3, 1), QTime(10, 1), Qt::LocalTime)}));
    EXPECT_EQ(blocked[1].id, 1) << "newest first";

    // Row 1 was blocked with 5 attempts. Clearing only the flag would turn it into a failed row,
    // so attempts must go back to 0 for it to be pending again. Row 3 is finished and row 4 is not
    // blocked, and both stay untouched.
    EXPECT_EQ(runTask(dao.releaseBlocked()), 2);
    for (qint64 id : {1, 2}) {
        EXPECT_EQ(row(id).value("blocked").toInt(), 0) << id;
        EXPECT_EQ(row(id).value("attempts").toInt(), 0) << id;
    }
    EXPECT_EQ(row(3).value("blocked").toInt(), 1);
    EXPECT_EQ(row(4).value("attempts").toInt(), 5);
    EXPECT_EQ(pendingIds(), QList<qint64>({1, 2}));
    EXPECT_EQ(runTask(dao.getFailedCount()), 1);
    EXPECT_TRUE(runTask(dao.getBlockedEntries()).isEmpty());
}

TEST_F(DbSyncQueueDaoTest, CountsUseThePendingIndex) {
    // Each condition fixes is_completed, the leading column of the index, which is what lets
    // SQLite use it to narrow the rows.
    for (const char *where : {"is_completed = 0 AND attempts < 5 AND blocked = 0",
                              "is_completed = 0 AND attempts >= 5 AND blocked = 0", "is_completed = 0 AND blocked = 1",
                              "is_completed = 0"}) {
        auto plan = [where](Db &d) {
            QStringList details;
            for (const SqlRow &r :
                 d.query(QStringLiteral("EXPLAIN QUERY PLAN SELECT COUNT(*) AS cnt FROM sync_queue WHERE ") + where))
                details << r.value("detail").toString();
            return details.join("; ");
        };
        EXPECT_TRUE(tenant.sql(plan).contains("idx_sync_queue_pending")) << where << ": " << tenant.sql(plan).toStdString();
    }
}

TEST_F(DbSyncQueueDaoTest, PayloadEdits) {
    const qint64 id = runTask(dao.enqueue("s1", "sale", SyncOperation::create, {{"a", 1}}));
    runTask(dao.mergePayloadField(id, "900"));
    runTask(dao.mergePayloadField(9999, "x"));  // gone: nothing
    const auto payload = runTask(dao.getPendingPayloadMap("s1", "sale"));
    EXPECT_EQ(payload->value("_serverOrderId").toString(), "900");
    EXPECT_EQ(payload->value("a").toInt(), 1);

    insertRow("sale", "2025-03-01T10:00:00.000", 0, 0, "");
    // insertRow derives the local id from type and time, so the row is renamed to be looked up by
    // a short key. Its payload is an empty string, which yields no map at all, not an empty one.
    auto emptyRow = [](Db &d) { d.exec("UPDATE sync_queue SET entity_local_id = 'empty' WHERE payload_json = ''"); };
    tenant.sql(emptyRow);
    EXPECT_FALSE(runTask(dao.getPendingPayloadMap("empty", "sale")));

    const qint64 summary = runTask(dao.enqueue("local:1", "daily_summary", SyncOperation::create, {}));
    EXPECT_EQ(runTask(dao.updatePendingPayload("local:1", {{"v", 2}})), 1);
    runTask(dao.incrementAttempts(summary, "fallo"));
    // Once blocked, the row is unfinished but no longer pending, so hasPending turns false.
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
    // Without the third argument only last_synced_at moves, to 10:01, and the full-pull time stays
    // at 10:00. With it, as in the last call, the full-pull time follows to 10:02.
    runTask(checkpoints.setLastSyncedAt("inventory", first.addSecs(60)));
    auto fullPull = [](Db &d) { return d.scalar("SELECT last_full_pull_at FROM sync_checkpoints").toString(); };
    EXPECT_EQ(tenant.sql(fullPull), "2025-03-01T10:00:00.000Z");
    EXPECT_EQ(runTask(checkpoints.getLastSyncedAt("inventory")), QString("2025-03-01T10:01:00.000Z"));
    runTask(checkpoints.setLastSyncedAt("inventory", first.addSecs(120), true));
    EXPECT_EQ(tenant.sql(fullPull), "2025-03-01T10:02:00.000Z");
}

TEST(DbSyncQueueUnbound, CountsFailWithoutATenant) {
    testsupport::TempEnv env;
    // No bindToTenant call follows, so there is no tenant to query. Reads and the writing
    // releaseBlocked alike must raise the error out of runTask rather than report 0 or an empty
    // list, which would look like a drained queue.
    auto db = std::make_shared<AppDatabase>(QDir(env.path()).filePath("databases"));
    SyncQueueDao dao(db);
    EXPECT_THROW(runTask(dao.getPendingCount()), NoTenantBoundError);
    EXPECT_THROW(runTask(dao.getPending()), NoTenantBoundError);
    EXPECT_THROW(runTask(dao.releaseBlocked()), NoTenantBoundError);
    EXPECT_THROW(runTask(dao.getBlockedEntries()), NoTenantBoundError);
}
