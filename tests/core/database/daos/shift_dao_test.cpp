/*
 * Checks how a till keeps its work shifts in a tenant database: which open shift counts as active
 * at a location, what a user's closed history holds, and what a row keeps or drops when the
 * server's copy arrives. Each test builds rows with one helper, writes them through the DAO, waits
 * for each task with runTask and reads the rows back. The DAO gets a fake clock, so a time it
 * stamps itself can be compared exactly.
 */
#include "core/database/daos/shift_dao.h"

#include "support/fake_clock.h"
#include "support/tenant_db.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// The row is pending exactly when it has no server id, so a test that needs a known shift with
// unsent changes sets the flag afterwards. Shifts open on one fixed UTC day, and openedHour must
// lie within 0 to 23 for the time to be valid. A closed shift ends one hour after it opened.
LocalShift localShift(const QString &localId, std::optional<qint64> serverId, int openedHour,
                      ShiftStatus status = ShiftStatus::open, qint64 location = 7, qint64 user = 1) {
    LocalShift shift;
    shift.localId = localId;
    shift.serverId = serverId;
    shift.locationId = location;
    shift.openedByUserId = user;
    shift.openedAt = QDateTime(QDate(2025, 3, 1), QTime(openedHour, 0), Qt::UTC);
    shift.status = status;
    if (status == ShiftStatus::closed) shift.closedAt = shift.openedAt.addSecs(3600);
    shift.pendingSync = !serverId;
    return shift;
}

class DbShiftDaoTest : public testsupport::TenantDbTest {
protected:
    // Declared ahead of the DAO because members are initialised in order and the DAO is built from
    // this clock.
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    ShiftDao dao{db, clock};
};

}  // namespace

TEST_F(DbShiftDaoTest, ActiveShiftPrefersTheServerKnownOne) {
    EXPECT_FALSE(runTask(dao.getActiveForLocation(7)));
    runTask(dao.upsert(localShift("known", 5, 8)));
    // Opens an hour after "known" but has no server id, so picking simply the latest opening would
    // give the wrong row.
    runTask(dao.upsert(localShift("later-local", std::nullopt, 9)));
    EXPECT_EQ(runTask(dao.getActiveForLocation(7))->localId, "known");

    // Between two shifts the server knows, the later opening wins: 10:00 beats 8:00.
    runTask(dao.upsert(localShift("known-later", 6, 10)));
    EXPECT_EQ(runTask(dao.getActiveForLocation(7))->localId, "known-later");

    // A superseded row no longer counts as active, so once both known rows are marked the purely
    // local one is all that remains.
    runTask(dao.markAsSuperseded("known-later"));
    runTask(dao.markAsSuperseded("known"));
    EXPECT_EQ(runTask(dao.getActiveForLocation(7))->localId, "later-local");
    EXPECT_FALSE(runTask(dao.getActiveForLocation(8)));

    // Accepting the server's version clears the conflict: the row can be active again.
    Shift server = localShift("x", 6, 10).toShift();
    // Id 6 is the one "known-later" was stored with. The helper's "x" plays no part, as
    // markAsSynced finds its row by the local id it is given.
    server.id = 6;
    runTask(dao.markAsSynced("known-later", server));
    const auto active = runTask(dao.getActiveForLocation(7));
    EXPECT_EQ(active->localId, "known-later");
    EXPECT_FALSE(active->conflictState);
    EXPECT_FALSE(active->pendingSync);
}

TEST_F(DbShiftDaoTest, ClosedHistoryIsTheOpenersNewestFifty) {
    // Five rows more than the history returns. All open at midnight and close 0 to 54 minutes
    // later, so only the closing time can put c54 first.
    for (int i = 0; i < 55; ++i) {
        LocalShift closed = localShift(QStringLiteral("c%1").arg(i), 100 + i, 0);
        closed.status = ShiftStatus::closed;
        closed.closedAt = closed.openedAt.addSecs(60 * i);
        runTask(dao.upsert(closed));
    }
    // Closes at 02:00, after c54's 00:54, so it would head the list if the opener were not
    // checked.
    runTask(dao.upsert(localShift("other-user", 1, 1, ShiftStatus::closed, 7, 2)));
    // Closes at midnight of the next day, the latest of all, so only its conflict state can keep
    // it out of the list.
    LocalShift superseded = localShift("superseded", std::nullopt, 23, ShiftStatus::closed);
    superseded.conflictState = LocalShiftConflictState::superseded;
    runTask(dao.upsert(superseded));
    const QList<LocalShift> history = runTask(dao.getClosedByUser(1));
    ASSERT_EQ(history.size(), 50);
    EXPECT_EQ(history.first().localId, "c54");
    for (const LocalShift &s : history) EXPECT_NE(s.localId, "superseded");
}

TEST_F(DbShiftDaoTest, HydrateKeepsTheLocalIdentityOfAKnownShift) {
    LocalShift mine = localShift("uuid-1", 42, 8);
    // Set by hand, since server id 42 makes the helper leave the row not pending.
    mine.pendingSync = true;
    mine.conflictState = LocalShiftConflictState::superseded;
    mine.idempotencyKey = "uuid-1";
    mine.createdAt = QDateTime(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
    runTask(dao.upsert(mine));

    Shift server = mine.toShift();
    server.totalSales = 99;
    // The row is matched by server id 42. It keeps its local id and creation time, takes the
    // server's total, and loses its pending flag, conflict and idempotency key.
    const LocalShift hydrated = runTask(dao.hydrateFromServer(server));
    EXPECT_EQ(hydrated.localId, "uuid-1");
    EXPECT_EQ(hydrated.createdAt, mine.createdAt);
    const auto stored = runTask(dao.getByServerId(42));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->pendingSync);
    EXPECT_FALSE(stored->conflictState);
    EXPECT_FALSE(stored->idempotencyKey);
    EXPECT_DOUBLE_EQ(stored->totalSales, 99);

    // No row holds server id 77, so hydration makes one: the local id is built from the server id
    // and the creation time comes from the clock.
    Shift unseen = localShift("x", 77, 9).toShift();
    const LocalShift fresh = runTask(dao.hydrateFromServer(unseen));
    EXPECT_EQ(fresh.localId, "srv-77");
    EXPECT_EQ(fresh.createdAt, clock->nowUtc());
    EXPECT_TRUE(runTask(dao.getByLocalId("srv-77")));
}

TEST_F(DbShiftDaoTest, UpdatesOfMissingRowsChangeNothing) {
    runTask(dao.markAsSuperseded("missing"));
    runTask(dao.deleteByLocalId("missing"));
    // The count of zero below shows that syncing a missing row does not insert it.
    runTask(dao.markAsSynced("missing", localShift("x", 1, 1).toShift()));
    auto count = [](Db &d) { return d.scalar("SELECT COUNT(*) FROM shifts").toInt(); };
    EXPECT_EQ(tenant.sql(count), 0);
    runTask(dao.upsert(localShift("a", std::nullopt, 8)));
    runTask(dao.deleteByLocalId("a"));
    EXPECT_FALSE(runTask(dao.getByLocalId("a")));
}

// Who sent an opening or a close, when the back office names someone other than its maker, is kept
// on the till's row however the server's copy reaches it.
TEST_F(DbShiftDaoTest, TheSendersTheServerNamesAreKeptBesideTheMakers) {
    // User 3 made both the opening and the close, while users 1 and 2 sent them, so a mix-up
    // between the four ids would show.
    const Shift server = Shift::fromJson(QJsonObject{{"id", 40},
                                                     {"locationId", 7},
                                                     {"openedByUserId", 3},
                                                     {"openedByName", "Cajero Demo"},
                                                     {"openedSentByUserId", 1},
                                                     {"openedSentByName", "Administración Demo"},
                                                     {"openedAt", "2025-03-01T08:00:00Z"},
                                                     {"closedByUserId", 3},
                                                     {"closedByName", "Cajero Demo"},
                                                     {"closedSentByUserId", 2},
                                                     {"closedSentByName", "Gerente Demo"},
                                                     {"closedAt", "2025-03-01T16:00:00Z"},
                                                     {"status", "closed"}});
    runTask(dao.upsert(localShift("sent", std::nullopt, 8)));
    // First route: a row made on the till takes over the server's copy.
    runTask(dao.markAsSynced("sent", server));
    Shift seen = Shift::fromJson(server.toJson());
    // Second route: id 41 differs from the 40 given to the first row, so hydration has to make a
    // row of its own. The copy has also been through toJson and back, which must keep the senders.
    seen.id = 41;
    const LocalShift hydrated = runTask(dao.hydrateFromServer(seen));
    for (const QString &localId : {QStringLiteral("sent"), hydrated.localId}) {
        SCOPED_TRACE(localId.toStdString());
        const std::optional<LocalShift> row = runTask(dao.getByLocalId(localId));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->openedSentByUserId, 1);
        EXPECT_EQ(row->openedSentByName, QStringLiteral("Administración Demo"));
        EXPECT_EQ(row->closedSentByUserId, 2);
        // Read through toShift so that the conversion from the stored row is covered as well.
        EXPECT_EQ(row->toShift().closedSentByName, QStringLiteral("Gerente Demo"));
    }
}
