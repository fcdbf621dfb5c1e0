// The shift repository on a real tenant database against the stand-in server: opening online and
// offline, reconciling with the server, reading the active shift, closing online and through the
// queue, and the server calls' answers it relies on.
#include "features/shift/data/shift_test_support.h"

#include "core/api/idempotency_interceptor.h"
#include "core/database/daos/sync_queue_dao.h"

#include <QJsonArray>
#include <QSet>

using dailysummarytest::obj;
using testsupport::runTask;

namespace {

using Outcome = ShiftReconciliationOutcome;

class ServerShiftRepository : public shifttest::ShiftServerAndTenant {
protected:
    // Asks the remote source directly instead of the repository, so reading the server's shift
    // stores or closes no local row that a later check would count. Throws when there is none,
    // rather than dereferencing an empty optional.
    Shift serverActive(qint64 location) {
        const std::optional<Shift> shift = runTask(remote->getActive(location));
        if (!shift) throw std::runtime_error("la tienda no tiene turno en el servidor");
        return *shift;
    }
    // Passes the one count as both cash figures and zero for the three that follow; a test that
    // needs them to differ calls `close` itself, as with 190 and 200 in the online closing. A
    // server id of 0 stands for a tentative shift, which the repository then has to find by its
    // store.
    Shift closeWith(qint64 serverId, qint64 location, double counted = 150) {
        return runTask(repository->close(serverId, location, std::nullopt, ShiftClosePendingExtras{}, {}, counted,
                                         counted, 0, 0, 0));
    }
    // Empties the shifts table only. Queue entries survive it, so a test that counts entries per
    // case clears `sync_queue` as well.
    void dropAllShifts() { tenant.sql([](Db &d) { d.exec(QStringLiteral("DELETE FROM shifts")); }); }
};

TEST_F(ServerShiftRepository, OpeningOnlineStoresASyncedRowAndCompletesItsEntry) {
    const ShiftOpenResult result = runTask(repository->open(1, QStringLiteral("Apertura"), 500));
    EXPECT_FALSE(result.tentative);
    ASSERT_GE(result.shift.id, 1);
    const std::optional<LocalShift> stored = row(result.localId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->serverId, result.shift.id);
    EXPECT_FALSE(stored->pendingSync);
    // The row's idempotency key is its own local id, which exists before the server has given any
    // id. For the header actually sent, the check below only asks that it is not empty.
    EXPECT_EQ(stored->idempotencyKey, result.localId);
    EXPECT_FALSE(runTask(repository->isLocalShiftTentative(1)));
    // The entry written before the call is completed with the answer, so no drain sends it again.
    const auto entries = queue(QStringLiteral("shift_open"));
    // `queue` also returns completed entries, so a size of one does not mean something is still
    // waiting; the completed flag tells that.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries[0].completed);
    const auto posts = requestsFor("POST", "/shift/open");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_FALSE(posts[0].idempotencyKey.empty());
}

TEST_F(ServerShiftRepository, OpeningWithoutAnAnswerStaysTentativeAndQueued) {
    struct Case {
        const char *name;
        std::function<void()> arrange;
    };
    // The dropped connection loses the answer of a request that went out, while the hook throws
    // before the request leaves. From this side neither tells whether the server opened the shift,
    // so both have to end in the same tentative row and waiting entry.
    const Case cases[] = {
        {"the connection drops", [this] { backoffice.server().addFault({"POST", "/shift/open", 0, "", 1, 0, true}); }},
        {"the call times out",
         [this] { remote->beforeOpen = [] { throw TimeoutException(QStringLiteral("Tiempo agotado")); }; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dropAllShifts();
        tenant.sql([](Db &d) { d.exec(QStringLiteral("DELETE FROM sync_queue")); });
        c.arrange();
        const ShiftOpenResult result = runTask(repository->open(3, QStringLiteral("turno tarde"), 250));
        remote->beforeOpen = nullptr;
        EXPECT_TRUE(result.tentative);
        // A shift the server has not confirmed is reported with id 0, and its stored row has no
        // server id at all. Callers pass that same 0 back when they close it.
        EXPECT_EQ(result.shift.id, 0);
        const std::optional<LocalShift> stored = row(result.localId);
        ASSERT_TRUE(stored);
        EXPECT_FALSE(stored->serverId);
        EXPECT_TRUE(stored->pendingSync);
        EXPECT_TRUE(runTask(repository->isLocalShiftTentative(3)));
        const auto entries = queue(QStringLiteral("shift_open"));
        ASSERT_EQ(entries.size(), 1);
        EXPECT_FALSE(entries[0].completed);
        EXPECT_EQ(entries[0].entityLocalId, result.localId);
        // Beside the request, what the sending said of the opening: every replay says the same.
        QJsonObject payload = entries[0].payload;
        EXPECT_TRUE(payload.take("_origin").toObject().contains("recordedAt"));
        // `take` has already removed the origin from this copy of the payload, so the comparison
        // is exact: an extra or missing key in the queued request fails it.
        EXPECT_EQ(payload, obj(R"({"locationId": 3, "openingCash": 250, "notes": "turno tarde"})"));
    }
}

// The hook runs after the repository's local writes and before the request. It opens the database
// file over a second, read-only connection, which sees committed data only, so finding the row and
// the entry there proves that both were committed before the call and not merely pending in a
// transaction.
TEST_F(ServerShiftRepository, ACrashDuringTheOpeningCallLeavesTheOpeningQueuedInTheFile) {
    // What the file holds while the call is out is what a crash at that moment leaves behind.
    int rowsAtCall = -1, entriesAtCall = -1;
    const QString path = db->databasePath();
    remote->beforeOpen = [&] {
        sqlite3 *file = nullptr;
        // A failing ASSERT returns from the lambda alone, not from the test; the counts then stay
        // at -1 and the two expectations at the end fail too.
        ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &file, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        auto count = [file](const char *sql) {
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(file, sql, -1, &st, nullptr);
            sqlite3_step(st);
            const int n = sqlite3_column_int(st, 0);
            sqlite3_finalize(st);
            return n;
        };
        rowsAtCall = count("SELECT COUNT(*) FROM shifts WHERE server_id IS NULL AND pending_sync = 1");
        entriesAtCall = count("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'shift_open' AND is_completed = 0");
        sqlite3_close(file);
    };
    runTask(repository->open(1, std::nullopt, 10));
    EXPECT_EQ(rowsAtCall, 1);
    EXPECT_EQ(entriesAtCall, 1);
}

// Unlike a lost connection, here an answer did arrive, so the outcome is known and nothing may be
// left to replay. The row and the entry are written before the call, so finding none afterwards
// means the repository took both away again.
TEST_F(ServerShiftRepository, ARefusedOrEmptyOpeningLeavesNothingBehind) {
    struct Case {
        const char *name;
        qint64 location;
        std::function<void()> arrange;
        QString message;
    };
    // The first case needs no arranging because the server already holds an open shift for store
    // 2, and the message is its refusal. The second gets a 200 whose body is null: success by
    // status, yet without a shift to store.
    const Case cases[] = {
        {"the store already has an open shift", 2, [] {}, QStringLiteral("Ya existe un turno abierto en esta localización.")},
        {"the answer holds no shift", 1, [this] { fault("POST", "/shift/open", 200, "null"); },
         QStringLiteral("Respuesta de turno inesperada.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(failureOf(repository->open(c.location, std::nullopt, 100)), c.message);
        EXPECT_EQ(shiftRows(), 0);
        EXPECT_TRUE(queue(QStringLiteral("shift_open")).isEmpty());
    }
}

// A float finer than a base grid coarser than the cent is refused before anything is stored or
// queued; one on the grid opens.
TEST_F(ServerShiftRepository, AFloatFinerThanTheBaseGridIsRefusedAndLeavesNothingBehind) {
    struct Case {
        int decimals;
        double refused;
        double accepted;
        QString message;
    };
    // With no decimals 100.5 is off the grid and 100 is on it. With one decimal the steps are 0.1,
    // so 100.25 falls between 100.2 and 100.3 and is refused, while 100.5 is a step of its own.
    const Case cases[] = {
        {0, 100.5, 100, QStringLiteral("La moneda base no usa decimales: indica un importe entero")},
        {1, 100.25, 100.5, QStringLiteral("La moneda base admite un solo decimal")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.decimals);
        setBaseDecimals(c.decimals);
        EXPECT_EQ(failureOf(repository->open(1, std::nullopt, c.refused)), c.message);
        EXPECT_EQ(shiftRows(), 0);
        EXPECT_TRUE(queue(QStringLiteral("shift_open")).isEmpty());
        const ShiftOpenResult opened = runTask(repository->open(1, std::nullopt, c.accepted));
        EXPECT_EQ(opened.shift.openingCash, c.accepted);
        // The accepted opening is open on the server too. Without this close the next case would
        // be refused because store 1 already has a shift, whatever its decimals; clearing the
        // local tables does not help with that.
        runTask(repository->close(opened.shift.id, 1, std::nullopt, {}, {}, c.accepted, c.accepted, 0, 0, 0));
        dropAllShifts();
        tenant.sql([](Db &d) { d.exec(QStringLiteral("DELETE FROM sync_queue")); });
    }
}

TEST_F(ServerShiftRepository, ReconcilingGivesEveryOutcomeOnRealRows) {
    const Shift playa = serverActive(2);
    // A case sets the local row, and the store sets the server's side: nothing open in store 1,
    // `playa` in store 2. A `shiftId` of 0 means the answer is a tentative shift, which is
    // different from no shift at all.
    struct Case {
        const char *name;
        qint64 location;
        std::function<void()> arrange;
        Outcome outcome;
        qint64 shiftId;  // -1: no shift
        std::optional<QString> supersededLocalId;
        std::optional<qint64> closedServerId;
        std::function<void()> check;
    };
    // `offlineFallback` covers two situations: a tentative row the server knows nothing of, and a
    // server that fails. `closedRemotely` can come with or without a shift: row 777 is closed in
    // both stores, but only store 2 has another shift to hand over in its place.
    const Case cases[] = {
        {"neither has a shift", 1, [] {}, Outcome::noShift, -1, std::nullopt, std::nullopt, [] {}},
        {"only a tentative row", 1, [this] { localRow("t1", 1, std::nullopt, true); }, Outcome::offlineFallback, 0,
         std::nullopt, std::nullopt, [this] { EXPECT_EQ(row("t1")->status, ShiftStatus::open); }},
        {"a confirmed row the server no longer has", 1, [this] { localRow("c1", 1, 777, false); },
         Outcome::closedRemotely, -1, std::nullopt, 777,
         [this] {
             EXPECT_EQ(row("c1")->status, ShiftStatus::closed);
             EXPECT_FALSE(row("c1")->pendingSync);
         }},
        {"a tentative row meets the server's shift", 2, [this] { localRow("t2", 2, std::nullopt, true); },
         Outcome::superseded, playa.id, QStringLiteral("t2"), std::nullopt,
         [this] {
             // The superseded row is kept and marked, not deleted, and no longer waits for
             // sending; the count of one shows that the server's shift was not stored beside it.
             // `localRow` writes no queue entry, so there is no opening to send again here. With
             // one queued, the same meeting can end in sync, as the lost answer test at the end
             // shows.
             EXPECT_EQ(row("t2")->conflictState, LocalShiftConflictState::superseded);
             EXPECT_FALSE(row("t2")->pendingSync);
             EXPECT_EQ(shiftRows(), 1);
         }},
        {"a row of another server shift", 2, [this] { localRow("o2", 2, 777, false); }, Outcome::closedRemotely,
         playa.id, std::nullopt, 777, [this] { EXPECT_EQ(row("o2")->status, ShiftStatus::closed); }},
        {"the same shift", 2, [this, &playa] { localRow("s2", 2, playa.id, false); }, Outcome::inSync, playa.id,
         std::nullopt, std::nullopt, [this, &playa] { EXPECT_EQ(row("s2")->openingCash, playa.openingCash); }},
        {"the server's shift without a row", 2, [] {}, Outcome::inSync, playa.id, std::nullopt, std::nullopt,
         [this] { EXPECT_EQ(shiftRows(), 0); }},
        {"the server fails", 2,
         [this] {
             // 555 is the server id of this row and not that of `playa`, so getting 555 back shows
             // that the local row answered.
             localRow("f2", 2, 555, false);
             fault("GET", "/shift/active", 500, "Fallo simulado.");
         },
         Outcome::offlineFallback, 555, std::nullopt, std::nullopt, [] {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Rows alone are enough to reset between cases, since `localRow` writes straight to the
        // table and queues nothing.
        dropAllShifts();
        c.arrange();
        const ShiftReconciliationResult result = runTask(repository->reconcileWithServer(c.location));
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.shift ? result.shift->id : -1, c.shiftId);
        EXPECT_EQ(result.supersededLocalId, c.supersededLocalId);
        EXPECT_EQ(result.closedServerId, c.closedServerId);
        c.check();
    }
}

TEST_F(ServerShiftRepository, ActiveShiftIsStoredAndAnswersWithoutAShiftAreNotErrors) {
    const Shift playa = serverActive(2);
    const std::optional<Shift> active = runTask(repository->getActive(2));
    ASSERT_TRUE(active);
    EXPECT_EQ(active->id, playa.id);
    // A shift first learned from the server has no local id of its own, so its row gets one
    // derived from the server id: shift 12 would be stored as srv-12. This row is also what the
    // fallback at the end of the test answers with.
    const std::optional<LocalShift> stored = row(QStringLiteral("srv-%1").arg(playa.id));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->pendingSync);

    // Three successful answers that hold no shift object: null, an empty list and a bare number.
    // Each has to read as "no shift", because an exception would be taken for an unreachable
    // server and bring the local row back.
    for (const char *body : {"null", "[]", "7"}) {
        SCOPED_TRACE(body);
        fault("GET", "/shift/active", 200, body);
        EXPECT_FALSE(runTask(remote->getActive(1)));
    }
    // The server's answer of "no shift" closes a confirmed row, never a tentative one: this
    // device's opening, not yet confirmed, is still the store's shift here.
    localRow("t1", 1, std::nullopt, true);
    const std::optional<Shift> tentative = runTask(repository->getActive(1));
    ASSERT_TRUE(tentative);
    EXPECT_EQ(tentative->id, 0);
    EXPECT_EQ(row("t1")->status, ShiftStatus::open);
    // Unreachable: the local row stands in.
    fault("GET", "/shift/active", 500, "Fallo simulado.");
    const std::optional<Shift> fallback = runTask(repository->getActive(2));
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->id, playa.id);
}

TEST_F(ServerShiftRepository, PrefetchGoesOnPastAFailingStore) {
    localRow("c1", 1, 777, false);
    // Store 999 stands first, so stopping at its failure would leave both checks below unmet: the
    // shift of store 2 would not be stored, and c1, which the server no longer has, would stay
    // open.
    runTask(repository->prefetchActiveShifts({999, 2, 1}));
    EXPECT_TRUE(row(QStringLiteral("srv-%1").arg(serverActive(2).id)));
    EXPECT_EQ(row("c1")->status, ShiftStatus::closed);
}

TEST_F(ServerShiftRepository, ClosingOnlineClosesTheServerShiftAndCachesItsReconciliation) {
    const ShiftOpenResult opened = runTask(repository->open(1, std::nullopt, 200));
    const Shift closed = runTask(repository->close(opened.shift.id, 1, QStringLiteral("cierre"), ShiftClosePendingExtras{},
                                                  {}, 190, 200, 0, 0, 0));
    EXPECT_EQ(closed.status, ShiftStatus::closed);
    ASSERT_TRUE(closed.dailySummaryId);
    const std::optional<LocalShift> stored = row(opened.localId);
    EXPECT_EQ(stored->status, ShiftStatus::closed);
    EXPECT_FALSE(stored->pendingSync);
    EXPECT_EQ(stored->dailySummaryId, closed.dailySummaryId);
    // After an online close the reconciliation is cached under the id the server gave it. A queued
    // close has no such id yet and uses one built from the shift's local id instead.
    EXPECT_TRUE(summary(QString::number(*closed.dailySummaryId)));
    EXPECT_TRUE(queue(QStringLiteral("shift_close")).isEmpty());
    const auto posts = requestsFor("POST", "/shift/" + std::to_string(opened.shift.id) + "/close");
    ASSERT_EQ(posts.size(), 1u);
    // The key comes from the local id with "_close" added, the method and the path, all of them
    // fixed for a given shift. Sending the same close again therefore repeats the key, and the
    // suffix keeps it apart from the opening's.
    EXPECT_EQ(QString::fromStdString(posts[0].idempotencyKey),
              IdempotencyInterceptor::computeKey(opened.localId + "_close", QStringLiteral("POST"),
                                                 QStringLiteral("/shift/%1/close").arg(opened.shift.id)));
}

TEST_F(ServerShiftRepository, ClosingWithoutTheServerQueuesTheCloseWithALocalReconciliation) {
    struct Case {
        const char *name;
        std::function<void()> arrange;
        bool tentative;
    };
    // The server does not need to know shift 4242: the offline case sends nothing, the hook throws
    // before the request, and the 500 is answered by a fault on that path. The tentative shift is
    // queued even while online, as it has no server id to build the close path from.
    const Case cases[] = {
        {"offline", [this] { connectivity->setOnline(false); }, false},
        {"a tentative shift while online", [] {}, true},
        {"the close times out",
         [this] { remote->beforeClose = [] { throw TimeoutException(QStringLiteral("Tiempo agotado")); }; }, false},
        // A 5xx may come from a gateway in front of a server that did the work: kept for the replay.
        {"a server error", [this] { fault("POST", "/shift/4242/close", 500, "Fallo simulado."); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dropAllShifts();
        tenant.sql([](Db &d) { d.exec(QStringLiteral("DELETE FROM sync_queue")); });
        const LocalShift local =
            c.tentative ? localRow("t3", 3, std::nullopt, true) : localRow("c3", 3, 4242, false);
        c.arrange();
        const Shift closed = closeWith(c.tentative ? 0 : 4242, 3);
        // Connection and hook are put back before the assertions, so the next case starts online
        // and without a leftover timeout.
        connectivity->setOnline(true);
        remote->beforeClose = nullptr;
        EXPECT_EQ(closed.id, c.tentative ? 0 : 4242);
        EXPECT_EQ(closed.status, ShiftStatus::closed);
        const std::optional<LocalShift> stored = row(local.localId);
        EXPECT_EQ(stored->status, ShiftStatus::closed);
        EXPECT_TRUE(stored->pendingSync);
        EXPECT_TRUE(stored->closedAt);
        EXPECT_EQ(stored->actualCash, 150);
        // The reconciliation made on the device is stored under an id built from the local id,
        // such as local:shift-close:c3. The queued payload carries the same id, which ties the
        // entry to the summary it belongs to.
        const QString summaryId = QStringLiteral("local:shift-close:") + local.localId;
        EXPECT_TRUE(summary(summaryId));
        const auto entries = queue(QStringLiteral("shift_close"));
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries[0].entityLocalId, local.localId);
        const QStringList keys = entries[0].payload.keys();
        QSet<QString> keySet(keys.begin(), keys.end());
        keySet.remove(QStringLiteral("_origin"));  // what a sending of the close said of it, if one went
        EXPECT_EQ(keySet, (QSet<QString>{"actualPhysicalCash", "actualCash", "finalize", "localSummaryId"}));
        EXPECT_EQ(entries[0].payload.value("localSummaryId").toString(), summaryId);
        EXPECT_EQ(entries[0].payload.value("finalize"), QJsonValue(true));
    }
}

// A counted cash finer than a base grid coarser than the cent is refused, online and offline,
// before anything is sent, stored or queued: the shift stays open, and a whole count closes it.
TEST_F(ServerShiftRepository, ACountFinerThanTheBaseGridIsRefusedAndTheShiftStaysOpen) {
    setBaseDecimals(0);
    // The online pass has to come first. Its final close reaches the server and frees store 1 for
    // the second opening; the offline pass only queues its close, so after it the server would
    // still hold the shift open and refuse another.
    for (const bool online : {true, false}) {
        SCOPED_TRACE(online ? "online" : "offline");
        dropAllShifts();
        tenant.sql([](Db &d) { d.exec(QStringLiteral("DELETE FROM sync_queue")); });
        const ShiftOpenResult opened = runTask(repository->open(1, std::nullopt, 200));
        connectivity->setOnline(online);
        // Cleared after the opening, whose own request would otherwise be in the log. An empty log
        // then shows that the count was refused before any request, even with a connection.
        backoffice.server().clearRequestLog();
        EXPECT_EQ(failureOf(repository->close(opened.shift.id, 1, std::nullopt, {}, {}, 190.5, 200, 0, 0, 0)),
                  QStringLiteral("La moneda base no usa decimales: indica un importe entero"));
        EXPECT_TRUE(backoffice.server().requestLog().empty());
        const std::optional<LocalShift> stored = row(opened.localId);
        EXPECT_EQ(stored->status, ShiftStatus::open);
        EXPECT_FALSE(stored->actualCash);
        EXPECT_TRUE(queue(QStringLiteral("shift_close")).isEmpty());
        EXPECT_EQ(closeWith(opened.shift.id, 1, 190).status, ShiftStatus::closed);
        EXPECT_EQ(row(opened.localId)->actualCash, 190);
        connectivity->setOnline(true);
    }
}

TEST_F(ServerShiftRepository, ClosingFailuresWriteNoQueueEntry) {
    // Id 0 asks for the tentative shift of store 3, and there is no row to find, so the close
    // fails on the device itself.
    EXPECT_EQ(failureOf(repository->close(0, 3, std::nullopt, {}, {}, 1, 1, 0, 0, 0)),
              QStringLiteral("No se encontró el turno en este dispositivo."));
    EXPECT_EQ(shiftRows(), 0);

    // A close the server refuses or does not confirm reaches the cashier, and the shift stays open
    // here as it is on the server, so that closing it again is possible: a row left closed with
    // nothing queued would never reach the server and no longer be offered for closing.
    struct Refusal {
        const char *name;
        int status;
        bool answerStillOpen;
        QString failure;
    };
    // The first refusal arrives with status 200 but carries the shift as it was opened, so the
    // state in the body decides and not the HTTP status. The 422 is a definite no from the server,
    // unlike the 500 of the queued closings, whose result is unknown.
    const Refusal refusals[] = {
        {"an answer that does not close", 200, true, QStringLiteral("El servidor no confirmó el cierre del turno (estado: open).")},
        {"a refusal of the server", 422, false, QStringLiteral("Fallo simulado.")},
    };
    for (const Refusal &c : refusals) {
        SCOPED_TRACE(c.name);
        const ShiftOpenResult opened = runTask(repository->open(1, std::nullopt, 200));
        const std::string closePath = "/shift/" + std::to_string(opened.shift.id) + "/close";
        fault("POST", closePath, c.status,
              c.answerStillOpen ? QJsonDocument(opened.shift.toJson()).toJson(QJsonDocument::Compact).toStdString()
                                : std::string("Fallo simulado."));
        EXPECT_TRUE(failureOf(repository->close(opened.shift.id, 1, std::nullopt, {}, {}, 200, 200, 0, 0, 0))
                        .contains(c.failure));
        const std::optional<LocalShift> stored = row(opened.localId);
        EXPECT_EQ(stored->status, ShiftStatus::open);
        EXPECT_FALSE(stored->pendingSync);
        EXPECT_FALSE(stored->closedAt);
        EXPECT_TRUE(queue(QStringLiteral("shift_close")).isEmpty());
        ASSERT_TRUE(runTask(repository->getActive(1)));

        // The same close, repeated with the same arguments, now goes through. It also closes the
        // shift on the server, which lets the next refusal open store 1 again.
        const Shift closed = runTask(repository->close(opened.shift.id, 1, std::nullopt, {}, {}, 200, 200, 0, 0, 0));
        EXPECT_EQ(closed.status, ShiftStatus::closed);
        EXPECT_EQ(row(opened.localId)->status, ShiftStatus::closed);
        EXPECT_FALSE(row(opened.localId)->pendingSync);
        EXPECT_EQ(requestsFor("POST", closePath).size(), 2u);
    }
}

TEST_F(ServerShiftRepository, AnOpeningWhoseAnswerWasLostMergesWithTheServersCopy) {
    // The server commits the opening but the answer never arrives: the row stays tentative.
    backoffice.server().addFault({"POST", "/shift/open", 0, "", 1, 0, true});
    const ShiftOpenResult opened = runTask(repository->open(1, std::nullopt, 100));
    ASSERT_TRUE(opened.tentative);
    const QString tentative = opened.localId;
    // Work recorded on each row: a sale with its offline stock movement, a withdrawal, a return.
    auto record = [this](const QString &shiftLocalId, const QString &tag) {
        Sale s;
        s.id = QStringLiteral("sale-") + tag;
        s.folio = QStringLiteral("PROVISIONAL-") + tag;
        s.status = SaleStatus::confirmed;
        s.locationId = QStringLiteral("1");
        s.total = 10;
        s.createdAt = QDateTime::currentDateTimeUtc();
        runTask(sales->upsertSale(s, false, s.id, shiftLocalId));
        const QString sid = shiftLocalId, t = tag;
        tenant.sql([sid, t](Db &d) {
            d.exec(QStringLiteral("INSERT INTO inventory_movements (id, location_id, type, shift_id) VALUES (?, '1', 'exit', ?)"),
                   {QStringLiteral("localsale:sale-%1:0:7").arg(t), sid});
            d.exec(QStringLiteral("INSERT INTO cash_outflows_cache (id, date, location_id, amount, shift_id, pending_sync) "
                                  "VALUES (?, '2026-01-15', '1', 5, ?, 1)"),
                   {QStringLiteral("local_w-%1").arg(t), sid});
            d.exec(QStringLiteral("INSERT INTO sale_returns_summary_cache (id, sale_order_id, summary_json, shift_id) "
                                  "VALUES (?, ?, '{}', ?)"),
                   {QStringLiteral("local_r-%1").arg(t), QStringLiteral("sale-") + t, sid});
        });
    };
    record(tentative, QStringLiteral("a"));
    // A copy of the server's shift stored beside it; the cashier goes on selling on it and closes
    // it offline.
    const std::optional<Shift> active = serverActive(1);
    // The tentative row has no server id to be matched by, so this stores a second row for what is
    // one shift on the server.
    runTask(shifts->hydrateFromServer(*active));
    const QString server = QStringLiteral("srv-%1").arg(active->id);
    record(server, QStringLiteral("b"));
    connectivity->setOnline(false);
    closeWith(active->id, 1, 120);
    connectivity->setOnline(true);

    // The replay of the opening reports the server's shift for the tentative row.
    runTask(shifts->markAsSynced(tentative, *active));

    EXPECT_EQ(shiftRows(), 1);
    const std::optional<LocalShift> survivor = row(server);
    ASSERT_TRUE(survivor);
    EXPECT_EQ(survivor->serverId, active->id);
    EXPECT_EQ(survivor->status, ShiftStatus::closed);
    EXPECT_TRUE(survivor->pendingSync);
    EXPECT_EQ(survivor->actualCash, 120);
    for (const char *table : {"sales", "inventory_movements", "cash_outflows_cache", "sale_returns_summary_cache"}) {
        SCOPED_TRACE(table);
        const QString sql = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE shift_id = ?").arg(QLatin1String(table));
        EXPECT_EQ(tenant.sql([sql, server](Db &d) { return d.scalar(sql, {server}).toInt(); }), 2);
    }
    const auto closes = queue(QStringLiteral("shift_close"));
    ASSERT_EQ(closes.size(), 1);
    EXPECT_EQ(closes[0].entityLocalId, server);
    EXPECT_EQ(closes[0].payload.value("localSummaryId").toString(), QStringLiteral("local:shift-close:") + server);
    EXPECT_TRUE(summary(QStringLiteral("local:shift-close:") + server));
    // The opening's entry has to follow the merge as well; left on the tentative id it would point
    // at a row that is gone.
    for (const auto &entry : queue(QStringLiteral("shift_open"))) EXPECT_EQ(entry.entityLocalId, server);
}

}  // namespace

TEST_F(ServerShiftRepository, AShiftClosedOnThisDeviceStaysClosedWhileItsCloseIsQueued) {
    const ShiftOpenResult opened = runTask(repository->open(1, std::nullopt, 100));
    ASSERT_FALSE(opened.tentative);
    connectivity->setOnline(false);
    closeWith(opened.shift.id, 1, 123);
    connectivity->setOnline(true);

    // The server still reports the shift open: its close is only queued on this device.
    EXPECT_EQ(serverActive(1).id, opened.shift.id);
    // The row is closed here and waits for sending, and that outweighs the open shift the server
    // reports. Reconciling, reading the active shift and prefetching all ask the server, and none
    // of them may reopen the row or lose its count of 123.
    const ShiftReconciliationResult reconciled = runTask(repository->reconcileWithServer(1));
    EXPECT_EQ(reconciled.outcome, Outcome::noShift);
    EXPECT_FALSE(reconciled.shift);
    EXPECT_FALSE(runTask(repository->getActive(1)));
    runTask(repository->prefetchActiveShifts({1}));

    const std::optional<LocalShift> stored = row(opened.localId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, ShiftStatus::closed);
    EXPECT_TRUE(stored->pendingSync);
    EXPECT_TRUE(stored->closedAt);
    EXPECT_EQ(stored->actualCash, 123);
    EXPECT_EQ(queue(QStringLiteral("shift_close")).size(), 1);
}

TEST_F(ServerShiftRepository, OnlineTheActiveShiftCarriesTheServersFiguresForEveryTill) {
    const ShiftOpenResult opened = runTask(repository->open(1, std::nullopt, 100));
    otherTillSells(500);
    const std::optional<Shift> active = runTask(repository->getActive(1));
    ASSERT_TRUE(active);
    // 100 of opening cash plus the 500 sold by the other till. Without the server the expectation
    // drops to 100, the opening alone, because that sale was never stored on this device.
    EXPECT_EQ(active->expectedCash, 600);
    EXPECT_EQ(active->totalSales, 500);
    const ShiftReconciliationResult reconciled = runTask(repository->reconcileWithServer(1));
    ASSERT_TRUE(reconciled.shift);
    EXPECT_EQ(reconciled.shift->expectedCash, 600);
    // Out of reach, the device's own figures stand in (it holds none of the other till's sale).
    backoffice::Fault dropped{"GET", "/shift/active", 0, ""};
    dropped.dropConnection = true;
    backoffice.server().addFault(dropped);
    const std::optional<Shift> offline = runTask(repository->getActive(1));
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->id, opened.shift.id);
    EXPECT_EQ(offline->expectedCash, 100);
}

TEST_F(ServerShiftRepository, AClosedShiftKeepsTheFiguresItWasClosedWith) {
    const ShiftOpenResult opened = runTask(repository->open(1, std::nullopt, 100));
    otherTillSells(500);
    const Shift closed = closeWith(opened.shift.id, 1, 600);
    ASSERT_EQ(closed.status, ShiftStatus::closed);
    // The next shift of the store is opened; reading the closed one again (as a screen does)
    // neither rewrites its totals nor touches the new one.
    const ShiftOpenResult next = runTask(repository->open(1, std::nullopt, 50));
    // The store has a newer open shift by now, so looking the turnover up by store would find the
    // wrong one; it has to resolve to the row of the closed shift.
    const ShiftLocalTurnover reread = runTask(repository->resolveLocalTurnover(closed));
    EXPECT_EQ(reread.shiftLocalId, opened.localId);
    // These are the figures this device would reach by itself: no sales and only the opening's
    // 100. On a closed row they must be ignored, or the 500 sold and 600 expected at closing would
    // be lost.
    runTask(shifts->updateTotals(opened.localId, 0, 0, 0, 100));
    const std::optional<LocalShift> kept = row(opened.localId);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->totalSales, 500);
    EXPECT_EQ(kept->expectedCash, 600);
    EXPECT_EQ(kept->actualCash, 600);
    EXPECT_EQ(kept->difference, 0);
    EXPECT_EQ(row(next.localId)->totalSales, 0);
    EXPECT_EQ(row(next.localId)->expectedCash, 50);
}

TEST_F(ServerShiftRepository, AShiftClosedOnAnotherDeviceShowsTheServersClose) {
    const ShiftOpenResult opened = runTask(repository->open(1, std::nullopt, 200));
    otherTillSells(300);
    // Another device closes it: 500 expected, 450 counted.
    ShiftCloseRequestBody body;
    body.actualPhysicalCash = 450;
    // Closes through a separate remote source, past the repository, so the local row learns
    // nothing of it until one of the two checks asks the server.
    runTask(ShiftRemoteSource(signedIn.api).close(body, opened.shift.id, {}));

    for (const char *path : {"reconcile", "active"}) {
        SCOPED_TRACE(path);
        // This device's row as it stood before either check: open, with none of the close.
        const QString localId = opened.localId;
        // The first path leaves the row closed with the server's figures. Without this reset the
        // second would find them already there and pass without doing anything.
        tenant.sql([localId](Db &d) {
            d.exec(QStringLiteral("UPDATE shifts SET status = 'open', total_sales = 0, actual_cash = NULL, "
                                  "difference = NULL, closed_at = NULL WHERE local_id = ?"),
                   {localId});
        });
        if (std::string(path) == "reconcile") {
            EXPECT_EQ(runTask(repository->reconcileWithServer(1)).outcome, Outcome::closedRemotely);
        } else {
            EXPECT_FALSE(runTask(repository->getActive(1)));
        }
        const std::optional<LocalShift> stored = row(opened.localId);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->status, ShiftStatus::closed);
        EXPECT_EQ(stored->totalSales, 300);
        EXPECT_EQ(stored->actualCash, 450);
        // Counted minus expected: 450 - (200 + 300) = -50, a shortage being negative.
        EXPECT_EQ(stored->difference, -50);
        EXPECT_FALSE(stored->pendingSync);
    }
}

TEST_F(ServerShiftRepository, AnOpeningWhoseAnswerWasLostIsSentAgainBeforeItIsCalledReplaced) {
    // The server opens the shift but the answer never arrives.
    backoffice::Fault dropped{"POST", "/shift/open", 0, ""};
    dropped.dropConnection = true;
    backoffice.server().addFault(dropped);
    const ShiftOpenResult opened = runTask(repository->open(1, std::nullopt, 100));
    ASSERT_TRUE(opened.tentative);

    // The opening is still queued, so reconciling sends it again before comparing. The row then
    // takes the server id of the shift the first sending opened, and the result is in sync rather
    // than superseded.
    const ShiftReconciliationResult reconciled = runTask(repository->reconcileWithServer(1));
    EXPECT_EQ(reconciled.outcome, Outcome::inSync);
    EXPECT_FALSE(reconciled.supersededLocalId);
    const std::optional<LocalShift> mine = row(opened.localId);
    ASSERT_TRUE(mine);
    EXPECT_FALSE(mine->conflictState);
    ASSERT_TRUE(mine->serverId);
    EXPECT_EQ(*mine->serverId, reconciled.shift->id);
    // One request whose answer was lost and one repeat made while reconciling.
    EXPECT_EQ(requestsFor("POST", "/shift/open").size(), 2u);
}

