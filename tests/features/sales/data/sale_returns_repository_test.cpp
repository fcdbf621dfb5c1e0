// The sale returns repository on a real tenant file: returns recorded offline (pending copies,
// queue entry, refusals), the offline and online-first reads, and the paged pull, against a
// scripted server on loopback.
#include "features/sales/data/sale_returns_repository.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/auth/token_storage.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/sale_return_cache_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/utils/iso_time.h"
#include "core/utils/money.h"
#include "features/sales/data/sale_returns_remote_source.h"
#include "features/sales/data/sales_repository.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/in_memory_secure_store.h"
#include "support/run_task.h"
#include "support/scripted_server.h"
#include "support/tenant_db.h"
#include "support/wait_until.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <atomic>

using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

// The subtotal is passed on its own and not worked out from quantity and price, so a test can
// build a line with quantity 0 that still sold for 7.5. The product name is fixed because the
// refusal checks look for «Café molido» in the message.
SaleLine saleLine(std::optional<QString> id, qint64 quantity, double unitPrice, double subtotal) {
    SaleLine line;
    line.id = std::move(id);
    line.productId = QStringLiteral("2");
    line.productName = QStringLiteral("Café molido");
    line.quantity = quantity;
    line.unitPrice = unitPrice;
    line.subtotal = subtotal;
    return line;
}

// Keeps the lines in the order given and sets neither a reason nor a client reference. A null line
// id is passed on as it is, which the refusal cases use.
CreateSaleReturnRequest returnOf(const QString &saleId, QList<QPair<QString, int>> lines) {
    CreateSaleReturnRequest request;
    request.saleOrderId = saleId;
    for (const auto &[id, quantity] : lines) request.items.append(CreateSaleReturnLineRequest{id, quantity});
    return request;
}

// The sale's id is derived from the return's: return 77 belongs to sale 577 and return 4 to sale
// 504, which the by-sale reads rely on. Without an override, the update time equals the creation
// time.
QJsonObject summaryJson(int id, const QString &updatedAt = QStringLiteral("2026-01-10T08:00:00Z"),
                        std::optional<int> shiftId = std::nullopt) {
    QJsonObject json{{"id", id},
                     {"saleOrderId", 500 + id},
                     {"saleOrderFolio", QStringLiteral("V-%1").arg(500 + id)},
                     {"locationId", 1},
                     {"locationName", "Tienda Centro"},
                     {"total", 12.5},
                     {"status", "completed"},
                     {"createdAt", "2026-01-10T08:00:00Z"},
                     {"updatedAt", updatedAt}};
    // An absent shift leaves the key out instead of sending a null.
    if (shiftId) json.insert("shiftId", *shiftId);
    return json;
}

// The detail has one line, 4410, with one unit priced at the whole total, and belongs to sale 812
// whatever the return's id. Tests that need other units replace "items".
QJsonObject detailJson(int id, double total) {
    return QJsonObject{{"id", id},
                       {"saleOrderId", 812},
                       {"saleOrderFolio", "V-812"},
                       {"total", total},
                       {"status", "completed"},
                       {"createdAt", "2026-01-10T08:00:00Z"},
                       {"items", QJsonArray{QJsonObject{{"id", 4410}, {"quantity", 1}, {"unitPrice", total}}}}};
}

// Anything that is not an object is written as an array. A plain value would therefore go out as
// an empty array, so callers pass only objects and arrays.
void answer(httplib::Response &res, int status, const QJsonValue &body) {
    res.status = status;
    const QByteArray text = body.isObject() ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                                            : QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    res.set_content(text.toStdString(), "application/json");
}

// Works on the recorded request target, the path with its query. A target without '?' gives an
// empty query, so a comparison fails normally instead of reading past the end.
QUrlQuery queryOf(const testsupport::RecordedRequest &request) {
    const auto mark = request.target.find('?');
    return QUrlQuery(mark == std::string::npos ? QString() : QString::fromStdString(request.target.substr(mark + 1)));
}

// Members are built in the order they are declared, and later initializers use earlier ones: the
// API client needs the server's address, the DAOs need the tenant database, and the repository
// needs all of them. Moving a member above something it uses would make it read an object not yet
// built. Tests start offline and switch connectivity themselves.
class ServerSaleReturnsRepository : public ::testing::Test {
protected:
    testsupport::ScriptedServer server;
    testsupport::TenantDb tenant;
    std::shared_ptr<AppDatabase> db = tenant.db();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(false);
    // A fixed instant lets the tests compare creation times exactly. Sales are dated one hour
    // before it.
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>(
        QDateTime(QDate(2026, 1, 15), QTime(14, 30), Qt::UTC));
    // Keeps the default client options and changes only the base address, which points at the
    // scripted server. The token storage starts out empty and in memory.
    std::shared_ptr<ApiClient> api = [this] {
        HttpClientOptions options = defaultApiClientOptions();
        options.baseUrl = server.baseUrl();
        return std::make_shared<ApiClient>(
            std::make_shared<TokenStorage>(std::make_shared<testsupport::InMemorySecureStore>()), options);
    }();
    std::shared_ptr<SaleReturnsRemoteSource> remote = std::make_shared<SaleReturnsRemoteSource>(api);
    std::shared_ptr<SaleReturnCacheDao> cache = std::make_shared<SaleReturnCacheDao>(db);
    std::shared_ptr<SyncQueueDao> queue = std::make_shared<SyncQueueDao>(db);
    std::shared_ptr<SaleDao> saleDao = std::make_shared<SaleDao>(db);
    std::shared_ptr<ShiftDao> shiftDao = std::make_shared<ShiftDao>(db);
    // Three collaborators are null, so the paths tested here must get by with the local sales, the
    // queue, the shifts and the clock.
    std::shared_ptr<SalesRepository> sales = std::make_shared<SalesRepository>(
        nullptr, saleDao, queue, connectivity, nullptr, nullptr, shiftDao, clock);
    // Declared before the repository because the id generator increments it. The first generated
    // id is 0000-1, which is why the first pending return is called local_0000-1.
    int uuids = 0;
    std::unique_ptr<SaleReturnsRepository> repo = makeRepo();

    // The production limits unless a test gives shorter ones.
    std::unique_ptr<SaleReturnsRepository> makeRepo(SaleReturnsRepository::Limits limits = {}) {
        // The generator captures the fixture and not a counter of its own, so a test that replaces
        // the repository midway goes on numbering where the previous one stopped and no pending id
        // is repeated.
        return std::make_unique<SaleReturnsRepository>(remote, cache, connectivity, queue, sales, shiftDao, clock, limits,
                                                       [this] { return QStringLiteral("0000-%1").arg(++uuids); });
    }

    // Stops the server while the fixture's members still exist, since some handlers reach them
    // through the captured pointer.
    void TearDown() override { server.stop(); }

    // The text and the parameters are captured by value, so the closure owns what it binds while
    // the database runs it.
    void exec(const QString &text, QList<SqlValue> params = {}) {
        runTask(db->run([text, params](Db &d) { d.exec(text, params); }));
    }
    // Reads the first column of the first row as text and turns it into a number. A query that
    // gives no row counts as 0, as does text that is not a number.
    int count(const QString &text, QList<SqlValue> params = {}) {
        return runTask(db->run([text, params](Db &d) {
            Statement st = d.prepare(text);
            st.bindAll(params);
            return st.step() ? st.text(0).toInt() : 0;
        }));
    }
    QList<SqlRow> rows(const QString &text, QList<SqlValue> params = {}) {
        return runTask(db->run([text, params](Db &d) { return d.query(text, params); }));
    }
    // Adds up the rows of both tables, so a return stored as summary and as detail counts twice.
    // Zero means that neither table was touched.
    int cachedReturns() {
        return count(QStringLiteral("SELECT COUNT(*) FROM sale_returns_summary_cache")) +
               count(QStringLiteral("SELECT COUNT(*) FROM sale_returns_detail_cache"));
    }
    // The server id is what ties a shiftId sent by the server to this row. With serverId 9, a
    // summary carrying shiftId 9 is stored under this shift's local id; without one, no server
    // shift can match it.
    void addOpenShift(const QString &localId, qint64 store, std::optional<qint64> serverId = std::nullopt) {
        exec(QStringLiteral("INSERT INTO shifts (local_id, server_id, organization_id, location_id, opened_by_user_id, "
                            "opened_at, status) VALUES (?, ?, 1, ?, 1, '2026-01-15T08:00:00Z', 'open')"),
             {localId, serverId, store});
    }
    // Sale 812 at store 1, sold by user 44: line 4410 (3 units, subtotal 30), line 4411 (quantity 0,
    // subtotal 7.5) and a line without an id.
    Sale storeSale(bool synced = true) {
        Sale sale;
        sale.id = QStringLiteral("812");
        sale.folio = QStringLiteral("V-000812");
        sale.locationId = QStringLiteral("1");
        sale.locationName = QStringLiteral("Tienda Centro");
        sale.status = SaleStatus::confirmed;
        sale.userId = QStringLiteral("44");
        sale.createdAt = clock->nowUtc().addSecs(-3600);
        sale.lines = {saleLine(QStringLiteral("4410"), 3, 10, 30), saleLine(QStringLiteral("4411"), 0, 7.5, 7.5),
                      saleLine(std::nullopt, 1, 5, 5)};
        // 30 + 7.5 + 5, exactly the sum of the lines. No discount or surcharge enters, so a refund
        // from this sale is the plain share of the line's subtotal.
        sale.total = 42.5;
        runTask(saleDao->upsertSale(sale, synced));
        return sale;
    }
    // Creation times are one minute apart and rise with the id, so the newest row is 1000 + n - 1.
    // The rows all belong to sale 812 and are written in one transaction.
    void seedSummaries(int n) {
        runTask(db->transaction([n](Db &d) {
            for (int i = 0; i < n; ++i) {
                SaleReturnSummary s;
                s.id = QString::number(1000 + i);
                s.saleOrderId = QStringLiteral("812");
                s.status = QStringLiteral("completed");
                s.createdAt = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC).addSecs(60 * i);
                SaleReturnCacheDao::upsertSummaryIn(d, s);
            }
        }));
    }
};

TEST_F(ServerSaleReturnsRepository, OfflineReturnIsCachedPendingAndQueuedInOneGo) {
    // The shift of the other store goes in first. Taking the first open shift without looking at
    // the sale's store would pick shift-other and fail the shift_id check below.
    addOpenShift(QStringLiteral("shift-other"), 2);
    addOpenShift(QStringLiteral("shift-here"), 1);
    storeSale();
    CreateSaleReturnRequest request = returnOf(QStringLiteral("812"), {{"4410", 2}, {"4411", 1}});
    // The spaces around the reason are deliberate: the pending copy must hold the text exactly as
    // it was typed.
    request.reason = QStringLiteral("  Producto dañado ");
    const SaleReturnDetail pending = runTask(repo->createReturn(request));

    EXPECT_EQ(pending.id, QStringLiteral("local_0000-1"));
    EXPECT_EQ(pending.status, QStringLiteral("Pendiente sinc."));
    ASSERT_EQ(pending.items.size(), 2);
    // Two of three units of a line of 30; a line sold with quantity 0 gives back its whole subtotal.
    EXPECT_DOUBLE_EQ(pending.items[0].lineTotal, 20);
    EXPECT_DOUBLE_EQ(pending.items[1].lineTotal, 7.5);
    EXPECT_DOUBLE_EQ(pending.totalAmount, 27.5);
    EXPECT_EQ(pending.reason, QStringLiteral("  Producto dañado "));
    EXPECT_EQ(pending.saleOrderFolio, QStringLiteral("V-000812"));
    // The local sale knows its user by id only, so the pending copy has no name to show.
    EXPECT_FALSE(pending.userFullName.has_value());

    // Both caches read it back as written, the creation time as the same instant.
    const auto cached = runTask(cache->getDetail(pending.id));
    ASSERT_TRUE(cached.has_value());
    EXPECT_DOUBLE_EQ(cached->totalAmount, 27.5);
    EXPECT_EQ(cached->createdAt, clock->nowUtc());
    EXPECT_EQ(cached->items, pending.items);
    const QList<SqlRow> summary = rows(QStringLiteral("SELECT * FROM sale_returns_summary_cache"));
    ASSERT_EQ(summary.size(), 1);
    EXPECT_EQ(summary[0].value("shift_id").toString(), QStringLiteral("shift-here"));
    EXPECT_EQ(summary[0].value("user_id").toString(), QStringLiteral("44"));
    // sort_ts holds the creation instant as milliseconds since the epoch, so it must agree with
    // the clock to the millisecond.
    EXPECT_EQ(summary[0].value("sort_ts").toLongLong(), clock->nowUtc().toMSecsSinceEpoch());
    // Still offline, so this page is read from the cache and shows the pending copy with its
    // provisional status.
    const auto listed = runTask(repo->listPage(1));
    ASSERT_EQ(listed.items.size(), 1);
    EXPECT_EQ(listed.items[0].status, QStringLiteral("Pendiente sinc."));
    EXPECT_DOUBLE_EQ(listed.items[0].totalAmount, 27.5);

    const auto entries = runTask(queue->getPending());
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].entityType, QStringLiteral("sale_return"));
    EXPECT_EQ(entries[0].entityLocalId, pending.id);
    EXPECT_EQ(entries[0].operation, SyncOperation::create);
    // The request carries the pending copy's id, so the server's copy can be tied to it.
    CreateSaleReturnRequest sent = request;
    sent.clientReference = pending.id;
    EXPECT_EQ(entries[0].payload, (QJsonObject{{"request", sent.toJson()}}));
    // Recording a return offline sends nothing; the queue entry is its only way to the server.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ServerSaleReturnsRepository, AReturnStillQueuedShowsInFrontOfTheServersFirstPageOnce) {
    addOpenShift(QStringLiteral("shift-here"), 1);
    storeSale();
    const SaleReturnDetail pending = runTask(repo->createReturn(returnOf(QStringLiteral("812"), {{"4410", 1}})));
    ASSERT_EQ(pending.id, QStringLiteral("local_0000-1"));

    connectivity->setOnline(true);
    // Atomic because the server's handler reads it while the test body sets it.
    std::atomic<bool> sent{false};
    server.setHandler([&sent](const httplib::Request &req, httplib::Response &res) {
        QJsonArray items{summaryJson(1), summaryJson(2)};
        // Once sent, the server lists the return itself as number 3, ahead of the two older ones,
        // and its own total rises from 2 to 3.
        if (sent) items.prepend(summaryJson(3, QStringLiteral("2026-01-15T14:30:00Z")));
        const int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
        answer(res, 200, QJsonObject{{"items", page == 1 ? items : QJsonArray{}},
                                     {"total", int(items.size())}, {"page", page}, {"perPage", 20}});
    });

    // Queued: first on page 1 and counted; not on later pages.
    const auto first = runTask(repo->listPage(1));
    ASSERT_EQ(first.items.size(), 3);
    EXPECT_EQ(first.items[0].id, pending.id);
    EXPECT_EQ(first.items[1].id, QStringLiteral("1"));
    // The server's 2 plus the one still queued. The total after sending is also 3, but then the
    // server counts all three and nothing is added locally.
    EXPECT_EQ(first.total, 3);
    EXPECT_TRUE(runTask(repo->listPage(2)).items.isEmpty());

    // Sent: its local copy now bears the server's id, and it shows once, as the server lists it.
    SaleReturnDetail synced = pending;
    synced.id = QStringLiteral("3");
    runTask(cache->replacePendingId(pending.id, synced));
    sent = true;
    const auto after = runTask(repo->listPage(1));
    QStringList ids;
    for (const auto &item : after.items) ids << item.id;
    EXPECT_EQ(ids, (QStringList{"3", "1", "2"}));
    EXPECT_EQ(after.total, 3);
}

// The POST of a pending return reached the server but its answer was lost; the server's copy,
// naming the pending copy as its client reference, then arrives by a pull or the list. The return
// still counts once: in what the sale has left, in the shift's returns and in both lists.
TEST_F(ServerSaleReturnsRepository, AReturnWhoseAnswerWasLostCountsOnce) {
    // Server id 9 matches the shiftId of the server's copy below, so both copies fall on the same
    // local shift. Without it, the shift's list would hold one row whether or not duplicates were
    // recognised.
    addOpenShift(QStringLiteral("shift-here"), 1, 9);
    storeSale();
    const SaleReturnDetail pending = runTask(repo->createReturn(returnOf(QStringLiteral("812"), {{"4410", 1}})));
    ASSERT_EQ(pending.totalAmount, 10);
    // Reads the stored payload text itself to show that the pending id really is in what will be
    // sent, since that reference alone ties the two copies together.
    const QJsonObject queued =
        QJsonDocument::fromJson(rows(QStringLiteral("SELECT payload_json FROM sync_queue"))[0]
                                    .value(QStringLiteral("payload_json"))
                                    .toString()
                                    .toUtf8())
            .object();
    EXPECT_EQ(queued.value("request").toObject().value("clientReference").toString(), pending.id);

    // Return 57 would belong to sale 557 by default, so its sale, total and reference are
    // overwritten to make it the server's view of the pending return.
    QJsonObject serverCopy = summaryJson(57, QStringLiteral("2026-01-15T14:31:00Z"), 9);
    serverCopy.insert("saleOrderId", 812);
    serverCopy.insert("total", 10);
    serverCopy.insert("clientReference", pending.id);
    connectivity->setOnline(true);
    server.setHandler([&](const httplib::Request &, httplib::Response &res) {
        answer(res, 200, QJsonObject{{"items", QJsonArray{serverCopy}}, {"total", 1}, {"page", 1}, {"perPage", 50}});
    });
    ASSERT_EQ(runTask(repo->syncRecentReturnsToLocal()).result, PullResult::complete);
    // The pull stores the server's copy next to the pending one and does not merge them. The two
    // rows are counted as one only when they are read, which is what the checks below cover.
    ASSERT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sale_returns_summary_cache")), 2);
    // The pending return is still queued, yet it is not put in front of the page, because the
    // server's item names it as its client reference.
    const auto page = runTask(repo->listPage(1));
    ASSERT_EQ(page.items.size(), 1);
    EXPECT_EQ(page.total, 1);
    connectivity->setOnline(false);

    const SaleReturnedSoFar soFar = runTask(repo->returnedSoFar(QStringLiteral("812")));
    EXPECT_EQ(soFar.refunded, 10);
    // The server's summary carries no lines, so the single unit is known from the pending copy's
    // detail. Leaving out the pending copy altogether would lose it.
    EXPECT_EQ(soFar.units(QStringLiteral("4410")), 1);
    EXPECT_EQ(runTask(cache->listSummariesForShift(QStringLiteral("shift-here"))).size(), 1);
    EXPECT_EQ(runTask(cache->listBySaleOrder(QStringLiteral("812"))).size(), 1);
    EXPECT_EQ(runTask(cache->listAllPaged(1)).size(), 1);

    // The next return of the sale is valued on what is really left.
    const SaleReturnDetail next = runTask(repo->createReturn(returnOf(QStringLiteral("812"), {{"4410", 2}})));
    // One of three units has gone back, so two remain, worth 10 each. Counting the lost answer
    // twice would leave only one unit and refuse this return.
    EXPECT_EQ(next.totalAmount, 20);

    // Once the answer arrives the pending copy takes the server's id: still one row.
    SaleReturnDetail answered = pending;
    answered.id = QStringLiteral("57");
    answered.clientReference = pending.id;
    runTask(cache->replacePendingId(pending.id, answered));
    // The first return's 10 plus the 20 just recorded. Counting both copies of the first would
    // give 40.
    EXPECT_EQ(runTask(repo->returnedSoFar(QStringLiteral("812"))).refunded, 30);
}

// Another till returned 2 of the 3 units of line 4410; this till only pulled that return's
// summary. Offline it cannot know which units went back and refuses; online it reads the return's
// lines first and then takes back only the unit left.
TEST_F(ServerSaleReturnsRepository, UnitsReturnedAtAnotherTillBoundTheReturn) {
    storeSale();
    // A return of 20 is worth two units of the line, but the summary tells only the amount and not
    // which units went back. That gap is what makes the offline attempt fail.
    QJsonObject elsewhere = summaryJson(70);
    elsewhere.insert("saleOrderId", 812);
    elsewhere.insert("total", 20);
    runTask(cache->upsertSummary(SaleReturnSummary::fromJson(elsewhere)));

    // Caught by hand and not with EXPECT_THROW because the message matters: this refusal must say
    // that the other returns are unknown, and not that too many units were asked for.
    try {
        runTask(repo->createReturn(returnOf(QStringLiteral("812"), {{"4410", 3}})));
        ADD_FAILURE() << "offline, a return of units another till may have taken was accepted";
    } catch (const ApiException &error) {
        EXPECT_EQ(error.message(), SaleReturnsRepository::kReturnsElsewhereUnknown);
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sync_queue")), 0);

    connectivity->setOnline(true);
    server.setHandler([&](const httplib::Request &req, httplib::Response &res) {
        if (req.path == "/sale-return/by-sale-order") return answer(res, 200, QJsonArray{elsewhere});
        QJsonObject detail = detailJson(70, 20);
        detail.insert("items", QJsonArray{QJsonObject{{"id", 4410}, {"productId", 2}, {"quantity", 2},
                                                      {"unitPrice", 10}, {"lineTotal", 20}}});
        answer(res, 200, detail);
    });
    try {
        runTask(repo->createReturn(returnOf(QStringLiteral("812"), {{"4410", 3}})));
        ADD_FAILURE() << "a return beyond the unit left was accepted";
    } catch (const ApiException &error) {
        EXPECT_EQ(error.message(), SaleReturnsRepository::kMoreThanLeft.arg(QStringLiteral("Café molido")));
    }
    // The refused attempt still stored the lines it read, so the two units are now known locally.
    // The three units it asked for are not counted.
    EXPECT_EQ(runTask(repo->returnedSoFar(QStringLiteral("812"))).units(QStringLiteral("4410")), 2);
    const SaleReturnDetail last = runTask(repo->createReturn(returnOf(QStringLiteral("812"), {{"4410", 1}})));
    // The sale took 30 for this line and 20 has gone back, so the last unit refunds the remaining
    // 10.
    EXPECT_EQ(last.totalAmount, 10);

    // What was read stays for the next offline return: nothing of that line is left.
    connectivity->setOnline(false);
    // Two units from the other till and one from here make up the three sold. This time the
    // offline refusal rests on known lines and not on a gap in them.
    EXPECT_THROW(runTask(repo->createReturn(returnOf(QStringLiteral("812"), {{"4410", 1}}))), ApiException);
}

TEST_F(ServerSaleReturnsRepository, RefusalsWriteNothing) {
    struct Case {
        const char *name;
        bool synced;
        QString lineId;
        QString message;
    };
    // The null line id is tried against a sale that itself has a line without an id. The two must
    // not be matched to each other, or a line the server cannot identify would be returned.
    const Case cases[] = {
        {"sale not synced", false, QStringLiteral("4410"), SaleReturnsRepository::kSaleNotSynced},
        {"line the sale lacks", true, QStringLiteral("9999"), SaleReturnsRepository::kMissingLineIds},
        {"line without id", true, QString(), SaleReturnsRepository::kMissingLineIds},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Stores the same sale again with the synced flag of the case, so the cases after the
        // first run against a synced sale and reach the line checks.
        storeSale(c.synced);
        try {
            // The first line is valid in each case, so the refusal must cover the whole request:
            // the good line may not be cached or queued alone.
            runTask(repo->createReturn(returnOf(QStringLiteral("812"), {{"4410", 1}, {c.lineId, 1}})));
            ADD_FAILURE() << "no refusal";
        } catch (const ApiException &error) {
            EXPECT_EQ(error.message(), c.message);
            // No status code, because the refusal is decided on the device and not by a server's
            // answer.
            EXPECT_FALSE(error.statusCode().has_value());
        }
        EXPECT_EQ(cachedReturns(), 0);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sync_queue")), 0);
    }
    // A sale without a local copy: the sales repository's own error.
    EXPECT_THROW(runTask(repo->createReturn(returnOf(QStringLiteral("999"), {{"1", 1}}))), SalesRepositoryError);
}

// Pending returns are valued as the server values them: each line's share of what it was sold
// for, less its share of the sale's own discount; all the returns of a sale together give back at
// most what it took in, and no line more units than it sold.
TEST_F(ServerSaleReturnsRepository, PendingReturnsRefundWhatTheSaleTookInAndNoMore) {
    // One return in a sequence against the same sale. Later steps depend on what earlier ones
    // took, so their order matters.
    struct Step {
        QList<QPair<QString, int>> lines;
        std::optional<double> refund;  // none: refused
    };
    struct Case {
        const char *name;
        QList<SaleLine> lines;
        double discount;
        QList<Step> steps;
        int baseDecimals = 2;  // the grid of the base currency the device stores
    };
    // The sales differ in how evenly they divide: 290 or 20 over three units leaves a remainder to
    // place, while the two-line sale shows the discount spread over unequal lines.
    const QList<SaleLine> threeOfHundred = {saleLine(QStringLiteral("4410"), 3, 100, 300)};
    const QList<SaleLine> threeOfTen = {saleLine(QStringLiteral("4410"), 3, 10, 30)};
    const QList<SaleLine> twoLines = {saleLine(QStringLiteral("4410"), 2, 10, 20),
                                      saleLine(QStringLiteral("4412"), 1, 5, 5)};
    // With a discount of 6, three units at 10 bring in 24: two refund 24 × 2/3 = 16 and the third
    // the remaining 8. With a discount of 10, 20 / 3 rounds to 6.67 twice and leaves 6.66. The two
    // lines bring in 25 - 5 = 20, a factor of 0.8: one unit of each gives 8 + 4 = 12. Two more
    // units of 4410 are then refused, as one is left, and that refusal does not stop the last unit
    // from refunding 8.
    const Case cases[] = {
        {"no discount", threeOfTen, 0, {{{{"4410", 3}}, 30}}},
        {"a sale discount", threeOfTen, 6, {{{{"4410", 3}}, 24}, {{{"4410", 3}}, std::nullopt}}},
        {"a line sold in two returns", threeOfTen, 6, {{{{"4410", 2}}, 16}, {{{"4410", 1}}, 8}}},
        {"a third return refused", threeOfTen, 6,
         {{{{"4410", 2}}, 16}, {{{"4410", 1}}, 8}, {{{"4410", 1}}, std::nullopt}}},
        // Cents lost to rounding: the return that completes the sale gives back exactly what is left.
        {"the last return takes the rounding", threeOfTen, 10,
         {{{{"4410", 1}}, 6.67}, {{{"4410", 1}}, 6.67}, {{{"4410", 1}}, 6.66}}},
        // A base currency without cents refunds none: 3 × 100 less 10 gives back 97, 97 and what is left.
        {"a base without cents", threeOfHundred, 10,
         {{{{"4410", 1}}, 97}, {{{"4410", 1}}, 97}, {{{"4410", 1}}, 96}}, 0},
        {"the same sale with cents", threeOfHundred, 10,
         {{{{"4410", 1}}, 96.67}, {{{"4410", 1}}, 96.67}, {{{"4410", 1}}, 96.66}}, 2},
        // The discount is shared by the lines in proportion to their amounts.
        {"two lines", twoLines, 5, {{{{"4410", 1}, {"4412", 1}}, 12}, {{{"4410", 2}}, std::nullopt}, {{{"4410", 1}}, 8}}},
    };
    // Each case sells under its own number, from 901 on, so the returns of earlier cases, which
    // stay in the database, do not count against it.
    int saleNumber = 900;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same id is replaced for each case, so there is one such base currency at a time,
        // with the decimals of that case. It must be in place before the returns are valued, since
        // it sets the rounding.
        exec(QStringLiteral("INSERT OR REPLACE INTO currencies (id, name, code, is_base, decimals) "
                            "VALUES ('cup', 'CUP', 'CUP', 1, ?)"),
             {c.baseDecimals});
        Sale sale;
        sale.id = QString::number(++saleNumber);
        sale.folio = QStringLiteral("V-") + sale.id;
        sale.locationId = QStringLiteral("1");
        sale.status = SaleStatus::confirmed;
        sale.createdAt = clock->nowUtc().addSecs(-3600);
        sale.lines = c.lines;
        sale.discountAmount = c.discount;
        double subtotal = 0;
        for (const SaleLine &line : c.lines) subtotal += line.subtotal;
        // What the sale took in, and so the ceiling for all its refunds together.
        sale.total = subtotal - c.discount;
        runTask(saleDao->upsertSale(sale, true));
        double refunded = 0;
        int accepted = 0;
        QHash<QString, qint64> units;
        for (const Step &step : c.steps) {
            // Entries of earlier steps stay queued, so a refusal is checked against the number
            // just before it and not against zero.
            const int queuedBefore = count(QStringLiteral("SELECT COUNT(*) FROM sync_queue"));
            try {
                const SaleReturnDetail pending = runTask(repo->createReturn(returnOf(sale.id, step.lines)));
                // Must come before the refund is read: for a step that should be refused there is
                // no value to compare with. It ends the whole test, not just this case.
                ASSERT_TRUE(step.refund.has_value()) << "a return beyond what was sold was accepted";
                EXPECT_DOUBLE_EQ(pending.totalAmount, *step.refund);
                double lines = 0;
                for (const SaleReturnLineItem &item : pending.items) lines += item.lineTotal;
                // The lines must add up to the total, so no rounding difference is left between
                // them. The sum is rounded because adding doubles such as 6.67 can leave a tiny
                // remainder.
                EXPECT_DOUBLE_EQ(money::round(lines), *step.refund);
                refunded += pending.totalAmount;
                ++accepted;
                // Reached only when the return was accepted, so refused units never enter the
                // expected count.
                for (const auto &[id, quantity] : step.lines) units[id] += quantity;
            } catch (const ApiException &error) {
                // If a refusal comes where a refund was expected, its message is printed to tell
                // which rule refused it.
                EXPECT_FALSE(step.refund.has_value()) << error.message().toStdString();
                EXPECT_TRUE(error.message().startsWith(QStringLiteral("La cantidad a devolver de «Café molido»")))
                    << error.message().toStdString();
                EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sync_queue")), queuedBefore);
            }
        }
        // The small margin covers binary fractions in sums such as 6.67 + 6.67 + 6.66; it is well
        // below one cent.
        EXPECT_LE(refunded, sale.total + 0.001);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sale_returns_summary_cache WHERE sale_order_id = ?"),
                        {sale.id}),
                  accepted);
        // The units still to return, line by line, as the create screen bounds them.
        const SaleReturnedSoFar soFar = runTask(repo->returnedSoFar(sale.id));
        // Compares the whole map, so a line counted that was never returned fails as much as a
        // wrong quantity.
        EXPECT_EQ(soFar.unitsByLine, units);
        EXPECT_NEAR(soFar.refunded, refunded, 0.001);
    }
}

// A pending return gives back its units' share of a card's surcharge, as the server values it: a
// sale of 3 × 250 paid 375 in cash and 393,75 by card (18,75 of surcharge) refunds 256,25 a unit.
TEST_F(ServerSaleReturnsRepository, PendingReturnsGiveBackTheSurchargeWithEachUnit) {
    Sale sale;
    sale.id = QStringLiteral("930");
    sale.folio = QStringLiteral("V-930");
    sale.locationId = QStringLiteral("1");
    sale.status = SaleStatus::confirmed;
    sale.createdAt = clock->nowUtc().addSecs(-3600);
    sale.lines = {saleLine(QStringLiteral("4410"), 3, 250, 750)};
    // 375 + 393.75, which is 18.75 above the line's 750. The line's subtotal leaves the surcharge
    // out, so a refund valued on it alone would give 250 a unit instead of 768.75 / 3 = 256.25.
    sale.total = 768.75;
    runTask(saleDao->upsertSale(sale, true));
    // Three returns use up the sale, and 3 × 256.25 is exactly 768.75. The last one has no
    // rounding to absorb, so all three must give the same amount.
    for (int i = 0; i < 3; ++i) {
        const SaleReturnDetail pending = runTask(repo->createReturn(returnOf(sale.id, {{"4410", 1}})));
        EXPECT_EQ(pending.totalAmount, 256.25) << "return " << i;
        ASSERT_EQ(pending.items.size(), 1);
        EXPECT_EQ(pending.items[0].lineTotal, 256.25) << "return " << i;
    }
}

TEST_F(ServerSaleReturnsRepository, OfflineReadsComeFromTheCache) {
    struct Case {
        int cached;
        int page;
        int items;
        int total;
    };
    // Offline, a full page reports one more than the rows reached so far: 20 cached and 27 cached
    // both give 21 on page 1. A page that is not full gives the exact figure: 20 before it plus 7
    // on it make 27.
    for (const Case c : {Case{0, 1, 0, 0}, Case{7, 1, 7, 7}, Case{20, 1, 20, 21}, Case{27, 1, 20, 21}, Case{27, 2, 7, 27}}) {
        SCOPED_TRACE(testing::Message() << c.cached << " cached, page " << c.page);
        // Emptied for each case, because rows left from a larger case would change both the page
        // and the newest id.
        exec(QStringLiteral("DELETE FROM sale_returns_summary_cache"));
        seedSummaries(c.cached);
        const auto page = runTask(repo->listPage(c.page));
        EXPECT_EQ(page.items.size(), c.items);
        EXPECT_EQ(page.total, c.total);
        EXPECT_EQ(page.page, c.page);
        EXPECT_EQ(page.pageSize, 20);
        if (!page.items.isEmpty()) {
            // Newest first. With 27 cached, page 2 skips the 20 newest and starts at 1000 + 27 - 1
            // - 20 = 1006.
            EXPECT_EQ(page.items.first().id, QString::number(1000 + c.cached - 1 - (c.page - 1) * 20));
        }
    }
    // The last case left 27 rows, more than a page, so this also shows that the read by sale is
    // not cut at 20.
    EXPECT_EQ(runTask(repo->getBySaleOrder(QStringLiteral("812"))).size(), 27);
    EXPECT_TRUE(runTask(repo->getBySaleOrder(QStringLiteral("813"))).isEmpty());
    try {
        // A single return without a local copy is an error, whereas a sale without returns, just
        // above, is an empty list.
        runTask(repo->getById(QStringLiteral("77")));
        ADD_FAILURE() << "no failure";
    } catch (const ApiException &error) {
        EXPECT_EQ(error.message(), SaleReturnsRepository::kNoLocalCopy);
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ServerSaleReturnsRepository, OnlineReadsFallBackExceptForbidden) {
    connectivity->setOnline(true);
    // The cached copies are the fallback. The detail totals 5, a value no scripted answer
    // contains, so reading 5 proves that it came from the cache.
    runTask(cache->upsertDetail(SaleReturnDetail::fromJson(detailJson(77, 5))));
    runTask(cache->upsertSummary(SaleReturnSummary::fromJson(summaryJson(77))));
    struct Case {
        const char *name;
        int status;
        QJsonValue body;
        // True only for the 403: a denied permission must be shown to the user and not hidden
        // behind cached data. The other answers are replaced by the local copy.
        bool reachesCaller;
    };
    QJsonObject textTotal = summaryJson(78);
    // A total sent as text instead of a number makes the summary unreadable. An answer with status
    // 200 must then fall back like a failed one.
    textTotal.insert("total", "12.5");
    const Case cases[] = {
        {"403", 403, QJsonObject{{"message", "Sin permiso para devoluciones"}}, true},
        {"500", 500, QJsonObject{{"message", "Fallo"}}, false},
        {"detail not an object, summary with a text total", 200, QJsonArray{textTotal}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The status and the body are copied so that the handler owns its data and does not point
        // into the loop's case.
        const int status = c.status;
        const QJsonValue body = c.body;
        server.setHandler([status, body](const httplib::Request &req, httplib::Response &res) {
            // The list reads a page object; the others get the body as it is.
            if (status == 200 && req.path == "/api/sale-return")
                answer(res, 200, QJsonObject{{"items", body}, {"total", 1}, {"page", 1}, {"perPage", 20}});
            else
                answer(res, status, body);
        });
        // The same three reads run against each answer. Sale 577 is the one summaryJson gives to
        // return 77.
        const std::function<void()> reads[] = {
            [this] { EXPECT_EQ(runTask(repo->listPage(1)).items.first().id, QStringLiteral("77")); },
            [this] { EXPECT_DOUBLE_EQ(runTask(repo->getById(QStringLiteral("77"))).totalAmount, 5); },
            [this] { EXPECT_EQ(runTask(repo->getBySaleOrder(QStringLiteral("577"))).size(), 1); },
        };
        for (const auto &read : reads) {
            if (c.reachesCaller) {
                try {
                    read();
                    ADD_FAILURE() << "no failure";
                } catch (const ApiException &error) {
                    EXPECT_EQ(error.statusCode(), 403);
                    EXPECT_EQ(error.message(), QStringLiteral("Sin permiso para devoluciones"));
                }
            } else {
                read();
            }
        }
    }
    // Nothing the failed calls brought was written.
    EXPECT_EQ(cachedReturns(), 2);
}

TEST_F(ServerSaleReturnsRepository, OnlineReadsWriteThroughAndAnswerFromTheCacheAfterTheLimit) {
    connectivity->setOnline(true);
    // Gives server shift 9 a local row, so the listed return 1 can be stored under the local id
    // shift-9.
    addOpenShift(QStringLiteral("shift-9"), 1, 9);
    // The detail comes wrapped in "data" here and bare in the later handler, and the repository
    // must read both forms.
    server.setHandler([](const httplib::Request &req, httplib::Response &res) {
        if (req.path == "/api/sale-return")
            answer(res, 200, QJsonObject{{"items", QJsonArray{summaryJson(1, "2026-01-10T08:00:00Z", 9), summaryJson(2)}},
                                         {"total", 2}, {"page", 1}, {"perPage", 20}});
        else if (req.path == "/api/sale-return/id")
            answer(res, 200, QJsonObject{{"data", detailJson(3, 8)}});
        else
            answer(res, 200, QJsonObject{{"items", QJsonArray{summaryJson(4)}}});
    });
    EXPECT_EQ(runTask(repo->listPage(1)).total, 2);
    EXPECT_DOUBLE_EQ(runTask(repo->getById(QStringLiteral("3"))).totalAmount, 8);
    EXPECT_EQ(runTask(repo->getBySaleOrder(QStringLiteral("504"))).size(), 1);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(queryOf(requests[0]).toString(), QStringLiteral("page=1&perPage=20"));
    EXPECT_EQ(queryOf(requests[1]).queryItemValue("id"), QStringLiteral("3"));
    EXPECT_EQ(queryOf(requests[2]).queryItemValue("saleOrderId"), QStringLiteral("504"));
    EXPECT_EQ(rows(QStringLiteral("SELECT shift_id FROM sale_returns_summary_cache WHERE id = '1'"))[0].value("shift_id").toString(),
              QStringLiteral("shift-9"));
    // Returns 1 and 2 from the list, 4 from the read by sale, and 3 from the single read, which
    // stores a summary row as well as its detail.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sale_returns_summary_cache")), 4);
    ASSERT_TRUE(runTask(cache->getDetail(QStringLiteral("3"))).has_value());

    // A server that does not answer in time: the cached copy; the late answer still lands.
    server.setHandler([this](const httplib::Request &, httplib::Response &res) {
        // Blocks the answer until the test releases it, so the request is surely still open when
        // the limit passes.
        server.holdUntilReleased();
        answer(res, 200, detailJson(3, 9));
    });
    // Short limits keep the wait brief. The cache is shared with the replaced repository, so
    // return 3 is still there with its total of 8.
    repo = makeRepo({200ms, 200ms});
    EXPECT_DOUBLE_EQ(runTask(repo->getById(QStringLiteral("3"))).totalAmount, 8);
    server.release();
    // Polls because the late answer is written after getById has already returned. Reading the
    // detail without a check holds because return 3 is known to be cached; only its total changes
    // from 8 to 9.
    ASSERT_TRUE(testsupport::waitUntil([this] { return runTask(cache->getDetail(QStringLiteral("3")))->totalAmount == 9; }));
}

// Reuses the whole fixture but starts online, since a pull asks nothing of the server while
// offline.
class ServerSaleReturnsPull : public ServerSaleReturnsRepository {
protected:
    void SetUp() override { connectivity->setOnline(true); }

    // A server holding `total` returns, in pages of the size asked for; `failPage` answers 500.
    void serve(int total, int failPage = 0, std::optional<int> reportedPerPage = std::nullopt) {
        server.setHandler([total, failPage, reportedPerPage](const httplib::Request &req, httplib::Response &res) {
            const int page = std::stoi(req.get_param_value("page"));
            const int perPage = std::stoi(req.get_param_value("perPage"));
            if (page == failPage) return answer(res, 500, QJsonObject{{"message", "Fallo"}});
            QJsonArray items;
            // The upper bound is the smaller of the total and the end of the page. With 3 returns
            // and 50 a page, page 1 gives three items, and a page past the end gives none.
            for (int i = (page - 1) * perPage; i < std::min(total, page * perPage); ++i)
                items.append(summaryJson(i + 1, isotime::format(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i))));
            answer(res, 200, QJsonObject{{"items", items}, {"total", total}, {"page", page},
                                         {"perPage", reportedPerPage.value_or(perPage)}});
        });
    }
    // The update time of the return with id i. It counts from 1 where serve counts from 0, hence
    // the i - 1.
    static QDateTime nth(int i) { return QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i - 1); }
};

TEST_F(ServerSaleReturnsPull, SendsTheStartInUtcAscendingOrJustThePage) {
    serve(3);
    // 20:00 four hours behind UTC is midnight UTC of the next day. The date itself changes, so
    // sending the local time unconverted would be noticed.
    const QDateTime since(QDate(2026, 1, 9), QTime(20, 0), QTimeZone(-4 * 3600));
    const PullOutcome outcome = runTask(repo->syncRecentReturnsToLocal(since));
    // The outcome carries the latest update time among the pulled returns, here that of the third.
    EXPECT_EQ(outcome, (PullOutcome{PullResult::complete, nth(3)}));
    runTask(repo->syncRecentReturnsToLocal());
    const auto requests = server.requests();
    // Three returns fit in one page of 50, so each pull takes a single request.
    ASSERT_EQ(requests.size(), 2u);
    const QUrlQuery ascending = queryOf(requests[0]);
    EXPECT_EQ(ascending.queryItemValue("page"), "1");
    EXPECT_EQ(ascending.queryItemValue("perPage"), "50");
    // Decoded fully because the time may arrive with its punctuation percent-encoded.
    EXPECT_EQ(ascending.queryItemValue("updatedAfter", QUrl::FullyDecoded), isotime::format(since.toUTC()));
    EXPECT_TRUE(ascending.queryItemValue("updatedAfter", QUrl::FullyDecoded).startsWith("2026-01-10T00:00:00"));
    EXPECT_EQ(ascending.queryItemValue("sortOrder"), "asc");
    // Without a start, neither the time filter nor the sort order is sent.
    EXPECT_EQ(queryOf(requests[1]).toString(), QStringLiteral("page=1&perPage=50"));
    // Both pulls bring the same three returns, so the second updates the rows instead of adding
    // three more.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sale_returns_summary_cache")), 3);
}

TEST_F(ServerSaleReturnsPull, EndsCompleteCappedOrFailed) {
    struct Case {
        const char *name;
        int total;
        int failPage;
        PullResult result;
        int requests;
        int latest;
    };
    // A page holds 50. A single full page needs no second request, because the total says nothing
    // is left. 5,000 returns take exactly 100 requests; with 5,001 the pull stops after the same
    // 100 and reports that it was capped. When page 3 fails, pages 1 and 2 keep their 100 returns,
    // and the failed request counts as the third, with no retry.
    const Case cases[] = {
        {"one full page", 50, 0, PullResult::complete, 1, 50},
        {"exactly 5,000", 5000, 0, PullResult::complete, 100, 5000},
        {"5,001", 5001, 0, PullResult::capped, 100, 5000},
        {"page 3 fails", 500, 3, PullResult::failed, 3, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        exec(QStringLiteral("DELETE FROM sale_returns_summary_cache"));
        server.setHandler({});
        // The server's count runs through all the cases, so each one is measured as a difference.
        const size_t before = server.requestCount();
        serve(c.total, c.failPage);
        const PullOutcome outcome = runTask(repo->syncRecentReturnsToLocal());
        EXPECT_EQ(outcome, (PullOutcome{c.result, nth(c.latest)}));
        EXPECT_EQ(int(server.requestCount() - before), c.requests);
        // Ids and update times rise together, so the number of rows stored equals the position of
        // the latest return. In the failed case this shows that the pages already read are kept.
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sale_returns_summary_cache")), c.latest);
    }
    // Offline nothing is asked and nothing moves.
    connectivity->setOnline(false);
    // No time is reported, because a pull that read nothing has no position to move on from.
    EXPECT_EQ(runTask(repo->syncRecentReturnsToLocal()), (PullOutcome{PullResult::failed, std::nullopt}));
}

TEST_F(ServerSaleReturnsPull, MapsServerShiftsAndKeepsTheStoredOneWhenUnknown) {
    addOpenShift(QStringLiteral("shift-local-9"), 1, 9);
    // Return 2 was recorded here on a shift the server does not know yet.
    SaleReturnSummary known = SaleReturnSummary::fromJson(summaryJson(2));
    // The shift and the user are given as arguments because the server's summary holds neither a
    // local shift id nor a user.
    runTask(cache->upsertSummary(known, QStringLiteral("shift-here"), QStringLiteral("44")));
    // Server shift 9 has a local row and 31 has none. Return 1 must therefore take the local id,
    // while return 2 must keep what was stored.
    server.setHandler([](const httplib::Request &, httplib::Response &res) {
        answer(res, 200, QJsonObject{{"items", QJsonArray{summaryJson(1, "2026-01-10T08:00:00Z", 9),
                                                          summaryJson(2, "2026-01-10T09:00:00Z", 31)}},
                                     {"total", 2}, {"page", 1}, {"perPage", 50}});
    });
    const PullOutcome outcome = runTask(repo->syncRecentReturnsToLocal());
    EXPECT_EQ(outcome.result, PullResult::complete);
    // The later of the two update times, taken from return 2 although its shift could not be
    // matched.
    EXPECT_EQ(outcome.lastUpdatedAt, QDateTime(QDate(2026, 1, 10), QTime(9, 0), Qt::UTC));
    const QList<SqlRow> stored = rows(QStringLiteral("SELECT id, shift_id, user_id FROM sale_returns_summary_cache ORDER BY id"));
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].value("shift_id").toString(), QStringLiteral("shift-local-9"));
    EXPECT_EQ(stored[1].value("shift_id").toString(), QStringLiteral("shift-here"));
    // The pulled summary names no user, so updating the row must leave the stored one alone.
    EXPECT_EQ(stored[1].value("user_id").toString(), QStringLiteral("44"));
}

TEST_F(ServerSaleReturnsPull, APageThatDoesNotAnswerEndsThePullAsFailed) {
    // Long enough for an answered page on a loaded machine; the held page never answers in time.
    repo = makeRepo({200ms, 3000ms});
    std::atomic<int> served{0};
    server.setHandler([this, &served](const httplib::Request &req, httplib::Response &res) {
        // Only page 2 is held. Page 1 is answered at once, so the pull has something stored before
        // it runs into the limit.
        if (req.get_param_value("page") == "2") server.holdUntilReleased();
        const int page = std::stoi(req.get_param_value("page"));
        QJsonArray items;
        // 120 returns would need three pages, so ending after the second attempt is the work of
        // the limit and not the normal end of the list.
        for (int i = (page - 1) * 50; i < std::min(120, page * 50); ++i) items.append(summaryJson(i + 1));
        answer(res, 200, QJsonObject{{"items", items}, {"total", 120}, {"page", page}, {"perPage", 50}});
        ++served;
    });
    const PullOutcome outcome = runTask(repo->syncRecentReturnsToLocal());
    EXPECT_EQ(outcome.result, PullResult::failed);
    // Page 1 alone: a pull that ends as failed keeps what it had already stored.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sale_returns_summary_cache")), 50);
    server.release();
    // Waits until the held handler has finished, because it writes to a local variable of this
    // test that must not go away first. A count of 2 also covers page 1, and page 3 is never asked
    // for.
    ASSERT_TRUE(testsupport::waitUntil([&] { return served == 2; }));
}

}  // namespace
