// How a server shift is written over a local row: a closed row is never reopened, and two rows
// holding one server shift become one.
#include "core/database/daos/shift_dao.h"

#include "core/database/daos/sync_queue_dao.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Sets up the two sides of a merge: put writes a local row and server builds the server's copy of
// the shift, which has id 42 throughout. The cash and times differ between the two, so a check can
// tell whose figures a row holds.
class DbShiftDaoSync : public testsupport::TenantDbTest {
protected:
    // Without a server id the row stands for a shift the server has not numbered yet. A closed row
    // ends at 09:00 with 90 in cash; an open one has neither value.
    LocalShift put(const QString &localId, std::optional<qint64> serverId, ShiftStatus status, bool pending) {
        LocalShift s;
        s.localId = localId;
        s.serverId = serverId;
        s.locationId = 1;
        s.openedAt = QDateTime(QDate(2026, 1, 15), QTime(8, 0), Qt::UTC);
        s.openingCash = 100;
        s.status = status;
        s.pendingSync = pending;
        if (status == ShiftStatus::closed) {
            s.closedAt = s.openedAt.addSecs(3600);
            s.actualCash = 90;
        }
        runTask(dao.upsert(s));
        return s;
    }
    // Opened five seconds after the local row. When closed it ends at 10:00:05 with 95 in cash and
    // daily summary 7, values that put never writes.
    Shift server(ShiftStatus status) {
        Shift s;
        s.id = 42;
        s.organizationId = 1;
        s.locationId = 1;
        s.openedByUserId = 9;
        s.openedAt = QDateTime(QDate(2026, 1, 15), QTime(8, 0, 5), Qt::UTC);
        s.openingCash = 100;
        s.status = status;
        if (status == ShiftStatus::closed) {
            s.closedAt = s.openedAt.addSecs(7200);
            s.actualCash = 95;
            s.dailySummaryId = 7;
        }
        return s;
    }
    // Empty when no row has that local id, which is how a row removed by a merge shows.
    std::optional<LocalShift> get(const QString &id) { return runTask(dao.getByLocalId(id)); }

    ShiftDao dao{db};
    SyncQueueDao queue{db};
};

TEST_F(DbShiftDaoSync, AClosedRowWithItsCloseQueuedStaysClosed) {
    put("t", std::nullopt, ShiftStatus::closed, true);
    // The server still reports the shift as open because the local closing has not reached it. The
    // row takes the server's ids but keeps its own status, cash and pending mark.
    runTask(dao.markAsSynced("t", server(ShiftStatus::open)));
    const auto row = get("t");
    EXPECT_EQ(row->serverId, 42);
    EXPECT_EQ(row->organizationId, 1);
    EXPECT_EQ(row->openedByUserId, 9);
    EXPECT_EQ(row->status, ShiftStatus::closed);
    // Must stay set, as the closing has yet to be sent.
    EXPECT_TRUE(row->pendingSync);
    EXPECT_EQ(row->actualCash, 90);

    // The server's closed copy is taken whole.
    runTask(dao.markAsSynced("t", server(ShiftStatus::closed)));
    // The server now knows of the closing, so nothing is pending and its 95 replaces the local 90.
    EXPECT_FALSE(get("t")->pendingSync);
    EXPECT_EQ(get("t")->actualCash, 95);
    EXPECT_EQ(get("t")->dailySummaryId, 7);
}

TEST_F(DbShiftDaoSync, TheRowFurtherAlongSurvivesAMerge) {
    // The tentative row is "t", without a server id; the server row is "srv-42", which already
    // holds 42. The survivor is the local id expected to remain.
    struct Case {
        const char *name;
        ShiftStatus tentativeStatus, serverRowStatus;
        const char *survivor;
    };
    // A closed row beats an open one whichever side it is on; with equal status the row that
    // already held the server id stays.
    const Case cases[] = {
        {"both open: the row that held the id", ShiftStatus::open, ShiftStatus::open, "srv-42"},
        {"the closed tentative row", ShiftStatus::closed, ShiftStatus::open, "t"},
        {"the closed server row", ShiftStatus::open, ShiftStatus::closed, "srv-42"},
        {"both closed: the row that held the id", ShiftStatus::closed, ShiftStatus::closed, "srv-42"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database and reuse the same ids, so rows left from the case before
        // would clash with the inserts or spoil the counts.
        tenant.sql([](Db &d) {
            for (const char *table : {"shifts", "sync_queue", "daily_summaries", "sales"})
                d.exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
        });
        put("t", std::nullopt, c.tentativeStatus, true);
        put("srv-42", 42, c.serverRowStatus, c.serverRowStatus == ShiftStatus::closed);
        // Each row gets one sale, one local summary and one queued closing that names that
        // summary, so the totals after the merge show what was moved and what was dropped.
        for (const char *id : {"t", "srv-42"}) {
            const QString shift = QString::fromLatin1(id);
            tenant.sql([shift](Db &d) {
                d.exec(QStringLiteral("INSERT INTO sales (id, status, location_id, shift_id) VALUES (?, 'confirmed', '1', ?)"),
                       {QStringLiteral("sale-") + shift, shift});
                d.exec(QStringLiteral("INSERT INTO daily_summaries (id, date) VALUES (?, '2026-01-15')"),
                       {QStringLiteral("local:shift-close:") + shift});
            });
            const QJsonObject payload{{"actualCash", 1}, {"localSummaryId", QStringLiteral("local:shift-close:") + shift}};
            runTask(queue.enqueue(shift, QStringLiteral("shift_close"), SyncOperation::create, payload));
        }
        // Giving "t" the shift 42, which "srv-42" already holds, is what brings the merge about.
        runTask(dao.markAsSynced("t", server(ShiftStatus::open)));

        const QString survivor = QString::fromLatin1(c.survivor);
        const QString loser = survivor == QLatin1String("t") ? QStringLiteral("srv-42") : QStringLiteral("t");
        EXPECT_FALSE(get(loser));
        const auto kept = get(survivor);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->serverId, 42);
        // One closed row is enough for a closed result, although the server's answer says open.
        const bool closed = c.tentativeStatus == ShiftStatus::closed || c.serverRowStatus == ShiftStatus::closed;
        EXPECT_EQ(kept->status, closed ? ShiftStatus::closed : ShiftStatus::open);
        const auto counts = tenant.sql([survivor](Db &d) {
            return std::make_tuple(
                d.scalar(QStringLiteral("SELECT COUNT(*) FROM sales WHERE shift_id = ?"), {survivor}).toInt(),
                d.scalar(QStringLiteral("SELECT COUNT(*) FROM daily_summaries")).toInt(),
                d.scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE entity_local_id = ? AND is_completed = 0"),
                         {survivor})
                    .toInt(),
                d.scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue")).toInt(),
                d.scalar(QStringLiteral("SELECT payload_json FROM sync_queue LIMIT 1")).toString());
        });
        // The survivor's own sale and the one moved over from the removed row.
        EXPECT_EQ(std::get<0>(counts), 2);
        EXPECT_EQ(std::get<1>(counts), 1);  // the loser's local reconciliation went
        EXPECT_EQ(std::get<2>(counts), 1);  // one closing queued, not two
        // Counts completed entries too, so the other closing was deleted and not merely marked as
        // done. It also means that the payload read with LIMIT 1 can come from one entry alone.
        EXPECT_EQ(std::get<3>(counts), 1);
        // The remaining closing must name the survivor's summary, as the other one no longer
        // exists.
        EXPECT_EQ(QJsonDocument::fromJson(std::get<4>(counts).toUtf8()).object().value("localSummaryId").toString(),
                  QStringLiteral("local:shift-close:") + survivor);
    }
}

}  // namespace
