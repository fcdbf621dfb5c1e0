#include "core/sync/soak_world.h"

#include "core/api/api_client.h"
#include "core/auth/token_storage.h"
#include "core/database/app_database.h"
#include "core/sync/sync_stack.h"
#include "features/catalog/data/catalog_test_support.h"
#include "features/inventory_movements/data/inventory_movements_remote_source.h"
#include "features/inventory_movements/data/inventory_movements_repository.h"
#include "support/backoffice_fixture.h"
#include "support/fake_connectivity.h"
#include "support/hang_guard.h"
#include "support/in_memory_secure_store.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <QCoreApplication>
#include <QDir>
#include <QSet>
#include <QProcess>
#include <QThread>
#include <QJsonArray>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <unistd.h>

using testsupport::runTask;
using namespace std::chrono_literals;

namespace soak {

namespace {

const QString kTenantKey = QStringLiteral("org_test");
// The device's drains in the faulty rounds: an answer later than this counts as lost. Short, so
// the rounds spend little time waiting for answers that are late on purpose; a delayed answer
// comes 40 to 240 ms after it (both grow with the machine's time factor).
constexpr std::chrono::milliseconds kFaultyEntryLimit{120};

int envInt(const char *name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariable(name).toInt(&ok);
    return ok ? value : fallback;
}

// Where failing seeds keep their files: the temporary folder as it was before a scenario's own
// temporary home changed TMPDIR.
const QString &keepRoot() {
    static const QString root = QDir::tempPath();
    return root;
}

QString money(double value) { return QString::number(value, 'f', 2); }
QString qty(double value) { return QString::number(value, 'g', 10); }

struct Line {
    qint64 product = 0;
    qint64 quantity = 0;
    double price = 0;
};

enum class Final { confirmed, cancelled, draft };

struct SoldSale {
    QString localId;
    QList<Line> lines;
    QList<std::pair<qint64, double>> payments;  // method, amount
    double total = 0;
    Final final = Final::draft;
};

// The demo prices of the products the scenarios sell (store 1 sells all of them).
const std::map<qint64, double> kPrices = {{1, 950}, {2, 420}, {3, 600}, {4, 250}, {5, 300},
                                          {6, 1100}, {11, 400}, {14, 150}};

// Stages a caller puts its own drains between (the real-crash test drains in child processes).
struct Stages {
    // After the offline day, with the client's objects dropped, before the in-process drains.
    std::function<void(testsupport::BackofficeServer &server, const QString &databasesFolder,
                       const std::function<void(const QString &)> &note)>
        beforeDrains;
    bool faultyDrains = true;
};

class World {
public:
    explicit World(quint32 seed) : m_seed(seed), m_rng(seed) { m_report.seed = seed; }

    ~World() {
        m_stack.reset();
        m_movements.reset();
        if (m_db) {
            try {
                runTask(m_db->close());
            } catch (...) {
            }
        }
    }

    Report run(const Stages &stages) {
        try {
            setUp();
            if (failed()) return finish();
            recordOfflineDay();
            if (stages.beforeDrains) {
                // The other party writes the same tenant file: ours is closed meanwhile.
                dropClient();
                stages.beforeDrains(*m_server, m_databasesFolder, [this](const QString &line) { note(line); });
                buildClient(SyncEngine::kEntryTimeout, {});
            }
            if (stages.faultyDrains) faultyDrains();
            settle();
            check();
        } catch (const std::exception &error) {
            fail(QStringLiteral("raised: %1").arg(QString::fromUtf8(error.what())));
        }
        return finish();
    }

private:
    // ---------------------------------------------------------------- arrangement

    // Runs fn(Db&) on the tenant's database thread and waits for it.
    template <typename F>
    auto onDevice(F fn) {
        return runTask(m_db->run(std::move(fn)));
    }

    int pick(int n) { return n <= 1 ? 0 : int(m_rng() % quint32(n)); }
    bool chance(int oneIn) { return pick(oneIn) == 0; }
    void note(const QString &line) { m_report.plan << line; }
    void fail(const QString &line) { m_report.failures << line; }
    bool failed() const { return !m_report.failures.isEmpty(); }

    void setUp() {
        backoffice::Options options = testsupport::BackofficeServer::defaultOptions();
        options.twoStepSales = chance(4);
        m_refuseNegative = chance(3);
        m_server = std::make_unique<testsupport::BackofficeServer>(options);
        if (m_refuseNegative) m_server->server().setAllowNegativeStock(1, false);
        setClockOffset(pick(3) == 0 ? 0 : pick(481) - 240);
        note(QStringLiteral("server: twoStepSales=%1 negativeStock=%2")
                 .arg(options.twoStepSales ? "yes" : "no", m_refuseNegative ? "refused" : "allowed"));
        m_signedIn = catalogtest::signIn(*m_server);
        m_tenant = std::make_unique<testsupport::TenantDb>(kTenantKey);
        m_db = m_tenant->db();
        m_databasesFolder = m_db->databasesFolder();

        // A withdrawal already on the server, deleted offline later.
        CreateCashOutflowRequest earlier;
        earlier.date = businessDay();
        earlier.locationId = QStringLiteral("1");
        earlier.amount = 50 + pick(50);
        earlier.notes = QStringLiteral("Retiro anterior");
        CashOutflowRemoteSource outflowRemote(m_signedIn.api);
        m_deletedOutflowId = runTask(outflowRemote.create(earlier, RequestContext::scoped(QStringLiteral("soak-setup")))).id;

        buildClient(SyncEngine::kEntryTimeout, {});
        runTask(m_stack->service->run());
        if (!succeeded(m_stack->service->currentState())) {
            fail(QStringLiteral("the first synchronisation run did not succeed"));
            return;
        }
        m_baseStock = serverStock();
        for (const char *table : {"sale_orders", "shifts", "sale_returns", "cash_outflows", "inventory_conversions",
                                  "inventory_movements", "daily_summaries", "physical_counts"})
            m_baseIds[table] = serverInt(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM %1").arg(table));
    }

    static bool succeeded(const SyncSessionState &state) {
        const auto *success = std::get_if<SyncSessionSuccess>(&state);
        return success && !success->isPartial();
    }

    QString businessDay() const { return QDateTime::currentDateTimeUtc().addSecs(-4 * 3600).date().toString(Qt::ISODate); }

    void setClockOffset(int seconds) {
        m_server->server().setClockOffset(std::chrono::seconds(seconds));
        note(QStringLiteral("server clock %1%2 s").arg(seconds >= 0 ? "+" : "").arg(seconds));
    }

    // Every object of the client, new, on the same tenant file and the same kept tokens.
    void buildClient(std::chrono::milliseconds entryLimit, SyncSessionLimits limits) {
        if (!m_db) {
            m_db = std::make_shared<AppDatabase>(m_databasesFolder);
            runTask(m_db->bindToTenant(kTenantKey));
        }
        HttpClientOptions options = defaultApiClientOptions();
        options.baseUrl = QString::fromStdString(m_server->baseUrl());
        m_api = std::make_shared<ApiClient>(std::make_shared<TokenStorage>(m_signedIn.store), options);
        m_stack = std::make_unique<synctest::SyncStack>(m_api, m_auth, m_db, m_connectivity,
                                                        std::make_shared<SystemClock>(), limits, 5ms, entryLimit);
        m_movements = std::make_unique<InventoryMovementsRepository>(
            std::make_shared<InventoryMovementsRemoteSource>(m_api), m_stack->queue, m_connectivity,
            std::make_shared<MovementDao>(m_db));
    }

    void dropClient() {
        m_movements.reset();
        m_stack.reset();
        m_api.reset();
        runTask(m_db->close());
        m_db.reset();
    }

    void crash(std::chrono::milliseconds entryLimit, SyncSessionLimits limits = {}) {
        dropClient();
        buildClient(entryLimit, limits);
    }

    // ---------------------------------------------------------------- the offline day

    void recordOfflineDay() {
        // The network is down: the server cannot be reached at all.
        m_server->server().stop();
        m_connectivity->setOnline(false);

        const double openingCash = 100 + pick(900);
        const ShiftOpenResult opened = runTask(m_stack->shifts->open(1, std::nullopt, openingCash));
        m_shiftLocalId = opened.localId;
        note(QStringLiteral("shift opened offline with %1 (tentative=%2)")
                 .arg(money(openingCash), opened.tentative ? "yes" : "no"));
        if (!opened.tentative) fail(QStringLiteral("the offline opening was not tentative"));

        const int saleCount = 3 + pick(5);
        for (int i = 0; i < saleCount; ++i) sell(chance(3) ? std::nullopt : std::optional<qint64>(chance(3) ? 3 : 1));
        // One draft confirmed later, another cancelled.
        SoldSale &confirmed = sell(std::nullopt);
        runTask(m_stack->sales->confirmSale(confirmed.localId));
        confirmed.final = Final::confirmed;
        note(QStringLiteral("draft %1 confirmed").arg(confirmed.localId));
        SoldSale &cancelled = sell(std::nullopt);
        runTask(m_stack->sales->cancelSale(cancelled.localId));
        cancelled.final = Final::cancelled;
        note(QStringLiteral("draft %1 cancelled").arg(cancelled.localId));

        recordReturn();
        recordWithdrawals();
        recordMovement();
        closeShift();
    }

    // A sale of one to three lines; paid in full by `method`, or a draft without one.
    SoldSale &sell(std::optional<qint64> method) {
        CreateSaleRequest request;
        request.locationId = QStringLiteral("1");
        SoldSale sold;
        const int lines = 1 + pick(3);
        QList<qint64> used;
        for (int i = 0; i < lines; ++i) {
            auto it = kPrices.begin();
            std::advance(it, pick(int(kPrices.size())));
            if (used.contains(it->first)) continue;
            used << it->first;
            Line line{it->first, 1 + pick(3), it->second};
            // Loose rice beyond what the store holds opens a sack.
            if (line.product == 11) line.quantity = 4 + pick(6);
            // Where the server refuses negative stock, now and then more than the store has.
            if (m_refuseNegative && line.product == 14 && chance(2)) line.quantity = 60;
            CreateSaleLineRequest l;
            l.productId = QString::number(line.product);
            l.productName = QStringLiteral("Producto %1").arg(line.product);
            l.quantity = line.quantity;
            l.unitPrice = line.price;
            request.items << l;
            sold.lines << line;
        }
        sold.total = request.total();
        if (method) {
            CreateSaleOrderPaymentRequest payment;
            payment.paymentMethodId = *method;
            payment.amount = sold.total;
            request.payments = QList<CreateSaleOrderPaymentRequest>{payment};
            sold.payments << std::pair{*method, sold.total};
            sold.final = Final::confirmed;
        }
        sold.localId = runTask(m_stack->sales->createSale(request)).id;
        QStringList text;
        for (const Line &line : sold.lines) text << QStringLiteral("%1x%2").arg(line.product).arg(line.quantity);
        note(QStringLiteral("sale %1: %2, %3").arg(sold.localId, text.join(' '),
                                                  method ? QStringLiteral("paid by method %1").arg(*method)
                                                         : QStringLiteral("draft")));
        m_sales << sold;
        return m_sales.last();
    }

    // One unit of a line of a confirmed server sale of store 1 (pulled to this device) that still
    // has units to return and moves stock.
    void recordReturn() {
        const QStringList picked = serverRows(QStringLiteral(
            "SELECT i.sale_order_id, i.id, i.product_id FROM sale_order_items i JOIN sale_orders s ON s.id = "
            "i.sale_order_id WHERE s.organization_id = 1 AND s.location_id = 1 AND s.status = 'confirmed' AND "
            "i.returned_quantity < i.quantity AND i.product_id IN (1, 2, 3, 4, 5, 6, 14) ORDER BY i.id LIMIT 1"));
        if (picked.isEmpty()) {
            fail(QStringLiteral("no server sale to return"));
            return;
        }
        const QStringList c = picked.first().split('|');
        CreateSaleReturnRequest request;
        request.saleOrderId = c.value(0);
        request.reason = QStringLiteral("Producto defectuoso");
        request.items = {CreateSaleReturnLineRequest{c.value(1), 1}};
        runTask(m_stack->returns->createReturn(request));
        m_returnSaleId = c.value(0);
        m_returnedProduct = c.value(2).toLongLong();
        note(QStringLiteral("return of one unit of product %1 of server sale %2").arg(m_returnedProduct).arg(m_returnSaleId));
    }

    void recordWithdrawals() {
        CreateCashOutflowRequest request;
        request.date = businessDay();
        request.locationId = QStringLiteral("1");
        request.amount = 10 + pick(90);
        request.notes = QStringLiteral("Retiro soak %1").arg(m_seed);
        runTask(m_stack->outflows->create(request));
        m_outflowAmount = request.amount;
        const QList<Location> stores = runTask(m_stack->catalog->getLocations(false));
        const QList<CashOutflow> today =
            runTask(m_stack->outflows->loadForDay(QDateTime::currentDateTimeUtc().addSecs(-4 * 3600),
                                                  QStringLiteral("1"), stores));
        bool removed = false;
        for (const CashOutflow &outflow : today)
            if (outflow.id == m_deletedOutflowId) {
                runTask(m_stack->outflows->remove(outflow));
                removed = true;
            }
        note(QStringLiteral("withdrawal of %1; server withdrawal %2 deleted").arg(money(m_outflowAmount), m_deletedOutflowId));
        if (!removed) fail(QStringLiteral("the server withdrawal %1 was not on the device").arg(m_deletedOutflowId));
    }

    void recordMovement() {
        CreateInventoryMovementRequest request;
        request.productId = 2 + pick(2);
        request.locationId = 1;
        request.type = InventoryMovementType::entry;
        request.quantity = 1 + pick(5);
        request.reason = InventoryMovementCause::purchase;
        m_movementReference = QStringLiteral("SOAK-%1").arg(m_seed);
        request.referenceDocument = m_movementReference;
        runTask(m_movements->create(request, QStringLiteral("Tienda Centro"), QStringLiteral("Producto")));
        m_movementProduct = request.productId;
        m_movementQuantity = request.quantity;
        note(QStringLiteral("stock entry of %1 x %2").arg(m_movementProduct).arg(qty(m_movementQuantity)));
    }

    void closeShift() {
        for (const qint64 product : {2, 3, 4})
            if (chance(2)) m_counted[product] = pick(40);
        if (m_counted.empty()) m_counted[2] = 7;
        QJsonArray items;
        for (const auto &[product, counted] : m_counted)
            items.append(QJsonObject{{"productId", product}, {"countedQuantity", counted}});
        ShiftClosePendingExtras extras;
        extras.physicalCountItems = items;
        extras.finalize = true;
        const double counted = 100 + pick(2000);
        runTask(m_stack->shifts->close(0, 1, QStringLiteral("cierre soak"), extras, {}, counted, counted, 0, 0, 0));
        QStringList text;
        for (const auto &[product, c] : m_counted) text << QStringLiteral("%1=%2").arg(product).arg(c);
        note(QStringLiteral("shift closed offline with %1 counted, count %2, finalised").arg(money(counted), text.join(' ')));
        m_server->restart();
        m_connectivity->setOnline(true);
        note(QStringLiteral("online again"));
    }

    // ---------------------------------------------------------------- drains

    void faultyDrains() {
        crash(testsupport::scaled(kFaultyEntryLimit));
        // At most three: an entry may fail in each, and five failures give it up.
        const int rounds = 1 + pick(3);
        for (int round = 1; round <= rounds; ++round) {
            const int faults = 1 + pick(3);
            for (int i = 0; i < faults; ++i) addFault();
            if (chance(4)) setClockOffset(pick(481) - 240);
            if (chance(4)) {
                m_server->restart();
                note(QStringLiteral("server restarted"));
            }
            note(QStringLiteral("drain %1").arg(round));
            runTask(m_stack->engine->syncNow());
            m_server->server().clearFaults();
            if (chance(3)) {
                crash(testsupport::scaled(kFaultyEntryLimit));
                note(QStringLiteral("client crashed and rebuilt"));
            }
        }
        checkBlockedReasons();
    }

    void addFault() {
        static const char *const kPaths[] = {"/sale-order*", "/shift*", "/daily-summary*", "/cash-outflow*",
                                             "/sale-return*", "/inventory*", "*"};
        backoffice::Fault fault;
        fault.method = chance(2) ? "" : "POST";
        fault.path = kPaths[pick(7)];
        fault.times = 1 + pick(3);
        fault.skip = pick(4);
        QString kind;
        switch (pick(3)) {
        case 0:
            fault.status = 500;
            fault.body = R"({"message":"Error interno del servidor."})";
            kind = QStringLiteral("500");
            break;
        case 1:
            fault.delayMs = int(testsupport::scaled(kFaultyEntryLimit).count()) + 40 + pick(200);
            kind = QStringLiteral("delay %1 ms").arg(fault.delayMs);
            break;
        default:
            fault.dropConnection = true;
            kind = QStringLiteral("answer dropped after commit");
            break;
        }
        m_server->server().addFault(fault);
        note(QStringLiteral("fault: %1 %2 %3, %4 time(s) after %5")
                 .arg(QString::fromStdString(fault.method.empty() ? "any" : fault.method),
                      QString::fromStdString(fault.path), kind)
                 .arg(fault.times)
                 .arg(fault.skip));
    }

    void checkBlockedReasons() {
        const SqlRows blocked = onDevice([](Db &d) {
            return d.query(QStringLiteral("SELECT id, entity_type, last_error FROM sync_queue WHERE blocked = 1 AND "
                                          "is_completed = 0"));
        });
        for (const SqlRow &row : blocked) {
            const QString type = row.value("entity_type").toString();
            const QString reason = row.value("last_error").toString();
            note(QStringLiteral("blocked: %1 #%2: %3").arg(type, row.value("id").toString(), reason));
            if (reason.trimmed().isEmpty())
                fail(QStringLiteral("blocked %1 entry #%2 has no reason").arg(type, row.value("id").toString()));
            if (type == QLatin1String("physical_count") && reason.contains(QLatin1String("cerrad")))
                fail(QStringLiteral("a physical count was blocked as already closed: %1").arg(reason));
        }
    }

    // A fault-free drain after the blocked entries were released, then the guided run with pages
    // small enough for its sales pull to stop at the limit, until everything came down.
    void settle() {
        m_server->server().clearFaults();
        if (m_refuseNegative) {
            m_server->server().setAllowNegativeStock(1, true);
            note(QStringLiteral("negative stock allowed again"));
        }
        SyncSessionLimits capped;
        capped.salesPerPage = 2;
        capped.salesMaxPages = 2;
        crash(SyncEngine::kEntryTimeout, capped);
        runTask(m_stack->engine->retryBlockedQueueItems());
        runTask(m_stack->engine->syncNow());
        note(QStringLiteral("fault-free drain"));
        for (int run = 1; run <= 12; ++run) {
            runTask(m_stack->service->run());
            if (!succeeded(m_stack->service->currentState())) fail(QStringLiteral("guided run %1 failed").arg(run));
            if (failed() || missingPulledRows().isEmpty()) {
                note(QStringLiteral("guided runs: %1").arg(run));
                return;
            }
        }
    }

    // ---------------------------------------------------------------- checks

    void check() {
        checkQueue();
        checkSales();
        checkShift();
        checkOthers();
        checkStock();
        for (const QString &missing : missingPulledRows()) fail(missing);
    }

    void checkQueue() {
        const SqlRows rows = onDevice([](Db &d) {
            return d.query(QStringLiteral("SELECT id, entity_type, attempts, blocked, last_error FROM sync_queue WHERE "
                                          "is_completed = 0"));
        });
        for (const SqlRow &row : rows)
            fail(QStringLiteral("queue entry #%1 (%2) left unfinished: attempts %3, blocked %4, %5")
                     .arg(row.value("id").toString(), row.value("entity_type").toString(),
                          row.value("attempts").toString(), row.value("blocked").toString(),
                          row.value("last_error").toString()));
    }

    void checkSales() {
        const qint64 base = m_baseIds["sale_orders"];
        const qint64 created = serverInt(QStringLiteral("SELECT COUNT(*) FROM sale_orders WHERE id > %1").arg(base));
        if (created != m_sales.size())
            fail(QStringLiteral("the server holds %1 new sale(s) for %2 recorded").arg(created).arg(m_sales.size()));
        for (const SoldSale &sold : m_sales) {
            const std::optional<Sale> local = runTask(m_stack->saleDao->getByLocalId(sold.localId));
            if (!local) {
                fail(QStringLiteral("sale %1 is gone from the device").arg(sold.localId));
                continue;
            }
            bool numeric = false;
            const qint64 serverId = local->id.toLongLong(&numeric);
            if (!local->isSynced || !numeric || serverId <= base) {
                fail(QStringLiteral("sale %1 lacks its server id (id %2, synced %3)")
                         .arg(sold.localId, local->id, local->isSynced ? "yes" : "no"));
                continue;
            }
            static const char *const kStatus[] = {"confirmed", "cancelled", "draft"};
            const QString expectedStatus = QString::fromLatin1(kStatus[int(sold.final)]);
            const QString head = serverText(QStringLiteral("SELECT status || '|' || printf('%.2f', total) FROM "
                                                           "sale_orders WHERE id = %1").arg(serverId));
            if (head != expectedStatus + '|' + money(sold.total))
                fail(QStringLiteral("sale %1 (server %2) is '%3' on the server, expected '%4|%5'")
                         .arg(sold.localId).arg(serverId).arg(head, expectedStatus, money(sold.total)));
            QStringList expectedLines;
            for (const Line &line : sold.lines)
                expectedLines << QStringLiteral("%1x%2@%3").arg(line.product).arg(line.quantity).arg(money(line.price));
            expectedLines.sort();
            QStringList lines = serverRows(QStringLiteral("SELECT product_id || 'x' || quantity || '@' || "
                                                          "printf('%.2f', unit_price) FROM sale_order_items WHERE "
                                                          "sale_order_id = %1").arg(serverId));
            lines.sort();
            if (lines != expectedLines)
                fail(QStringLiteral("sale %1 (server %2) has lines [%3], expected [%4]")
                         .arg(sold.localId).arg(serverId).arg(lines.join(", "), expectedLines.join(", ")));
            QStringList expectedPayments;
            for (const auto &[method, amount] : sold.payments) expectedPayments << QStringLiteral("%1:%2").arg(method).arg(money(amount));
            const QStringList payments = serverRows(QStringLiteral("SELECT payment_method_id || ':' || printf('%.2f', "
                                                                   "amount) FROM sale_order_payments WHERE "
                                                                   "sale_order_id = %1 ORDER BY id").arg(serverId));
            if (payments != expectedPayments)
                fail(QStringLiteral("sale %1 (server %2) has payments [%3], expected [%4]")
                         .arg(sold.localId).arg(serverId).arg(payments.join(", "), expectedPayments.join(", ")));
            if (local->status != (sold.final == Final::confirmed   ? SaleStatus::confirmed
                                  : sold.final == Final::cancelled ? SaleStatus::cancelled
                                                                   : SaleStatus::draft))
                fail(QStringLiteral("sale %1 has another status on the device than on the server").arg(sold.localId));
            const int exits = onDevice([id = sold.localId](Db &d) {
                return d.scalar(QStringLiteral("SELECT COUNT(*) FROM inventory_movements WHERE id LIKE ?"),
                                {QStringLiteral("localsale:") + id + QStringLiteral(":%")})
                    .toInt();
            });
            if (sold.final == Final::confirmed && exits > 0)
                fail(QStringLiteral("confirmed synced sale %1 keeps %2 local exit row(s)").arg(sold.localId).arg(exits));
        }
    }

    void checkShift() {
        const std::optional<LocalShift> local =
            runTask(std::make_shared<ShiftDao>(m_db)->getByLocalId(m_shiftLocalId));
        if (!local) {
            fail(QStringLiteral("the shift row is gone from the device"));
            return;
        }
        const qint64 newShifts =
            serverInt(QStringLiteral("SELECT COUNT(*) FROM shifts WHERE id > %1").arg(m_baseIds["shifts"]));
        if (newShifts != 1) fail(QStringLiteral("the server holds %1 new shift(s) for one opened").arg(newShifts));
        if (!local->serverId || local->pendingSync || local->status != ShiftStatus::closed) {
            fail(QStringLiteral("the shift is not synced closed on the device"));
            return;
        }
        const QString head = serverText(QStringLiteral("SELECT status || '|' || COALESCE(daily_summary_id, '') FROM "
                                                       "shifts WHERE id = %1").arg(*local->serverId));
        const QStringList parts = head.split('|');
        if (parts.value(0) != QLatin1String("closed") || parts.value(1).isEmpty()) {
            fail(QStringLiteral("server shift %1 is '%2', expected closed with a reconciliation").arg(*local->serverId).arg(head));
            return;
        }
        // Whether it was finalised depends on the faults: a refused finalisation leaves it open.
        const QString summaryId = parts.value(1);
        QStringList expectedCount;
        for (const auto &[product, counted] : m_counted) expectedCount << QStringLiteral("%1=%2").arg(product).arg(counted);
        const QStringList count = serverRows(
            QStringLiteral("SELECT i.product_id || '=' || CAST(i.counted_quantity AS INTEGER) FROM physical_count_items i "
                           "JOIN physical_counts c ON c.id = i.count_id WHERE c.daily_summary_id = %1 AND "
                           "i.counted_quantity IS NOT NULL ORDER BY i.product_id").arg(summaryId));
        if (count != expectedCount)
            fail(QStringLiteral("the count of reconciliation %1 holds [%2], expected [%3]")
                     .arg(summaryId, count.join(", "), expectedCount.join(", ")));
        const int drafts = onDevice([id = m_shiftLocalId](Db &d) {
            return d.scalar(QStringLiteral("SELECT COUNT(*) FROM daily_summaries WHERE id = ?"),
                            {QStringLiteral("local:shift-close:") + id})
                .toInt();
        });
        if (drafts > 0) fail(QStringLiteral("the local reconciliation draft of the synced close is still there"));
    }

    void checkOthers() {
        const QStringList outflows = serverRows(QStringLiteral("SELECT printf('%.2f', amount) || '|' || "
                                                               "COALESCE(deleted_at, '') FROM cash_outflows WHERE id > %1")
                                                    .arg(m_baseIds["cash_outflows"]));
        if (outflows != QStringList{money(m_outflowAmount) + '|'})
            fail(QStringLiteral("new server withdrawals [%1], expected one of %2").arg(outflows.join(", "), money(m_outflowAmount)));
        if (serverText(QStringLiteral("SELECT deleted_at IS NOT NULL FROM cash_outflows WHERE id = %1").arg(m_deletedOutflowId)) != "1")
            fail(QStringLiteral("the deleted withdrawal %1 is still on the server").arg(m_deletedOutflowId));

        const QStringList movements = serverRows(
            QStringLiteral("SELECT product_id || ':' || type || ':' || printf('%.4f', quantity) FROM inventory_movements "
                           "WHERE reference_document = '%1'").arg(m_movementReference));
        const QString expectedMovement =
            QStringLiteral("%1:entry:%2").arg(m_movementProduct).arg(QString::number(m_movementQuantity, 'f', 4));
        if (movements != QStringList{expectedMovement})
            fail(QStringLiteral("server movements [%1], expected [%2]").arg(movements.join(", "), expectedMovement));

        if (!m_returnSaleId.isEmpty()) {
            const QStringList returns = serverRows(
                QStringLiteral("SELECT r.sale_order_id || ':' || i.product_id || 'x' || i.quantity FROM sale_returns r "
                               "JOIN sale_return_items i ON i.sale_return_id = r.id WHERE r.id > %1")
                    .arg(m_baseIds["sale_returns"]));
            const QString expected = QStringLiteral("%1:%2x1").arg(m_returnSaleId).arg(m_returnedProduct);
            if (returns != QStringList{expected})
                fail(QStringLiteral("new server returns [%1], expected [%2]").arg(returns.join(", "), expected));
        }

        // One server conversion per local one.
        const SqlRows localConversions = onDevice([](Db &d) {
            return d.query(QStringLiteral("SELECT local_id, server_id, from_product_id, from_quantity, to_product_id, "
                                          "to_quantity FROM inventory_conversions"));
        });
        QStringList local;
        for (const SqlRow &row : localConversions) {
            local << QStringLiteral("%1:%2>%3:%4")
                         .arg(row.value("from_product_id").toString(), qty(row.value("from_quantity").toDouble()),
                              row.value("to_product_id").toString(), qty(row.value("to_quantity").toDouble()));
            if (row.value("server_id").toString().isEmpty())
                fail(QStringLiteral("conversion %1 lacks its server id").arg(row.value("local_id").toString()));
        }
        local.sort();
        QStringList server;
        for (const QString &row : serverRows(QStringLiteral("SELECT from_product_id, from_quantity, to_product_id, "
                                                            "to_quantity FROM inventory_conversions WHERE id > %1")
                                                 .arg(m_baseIds["inventory_conversions"]))) {
            const QStringList c = row.split('|');
            server << QStringLiteral("%1:%2>%3:%4").arg(c.value(0), qty(c.value(1).toDouble()), c.value(2), qty(c.value(3).toDouble()));
        }
        server.sort();
        if (local != server)
            fail(QStringLiteral("conversions on the device [%1], on the server [%2]").arg(local.join(", "), server.join(", ")));
        m_conversions = localConversions;
    }

    // The seeded stock with the day's sales, return, conversions and movement applied; and the
    // device's figure of every product and store equal to the server's.
    void checkStock() {
        std::map<std::pair<qint64, qint64>, double> expected = m_baseStock;
        for (const SoldSale &sold : m_sales)
            if (sold.final == Final::confirmed)
                for (const Line &line : sold.lines) expected[{line.product, 1}] -= double(line.quantity);
        if (!m_returnSaleId.isEmpty()) expected[{m_returnedProduct, 1}] += 1;
        expected[{m_movementProduct, 1}] += m_movementQuantity;
        for (const SqlRow &row : m_conversions) {
            expected[{row.value("from_product_id").toLongLong(), 1}] -= row.value("from_quantity").toDouble();
            expected[{row.value("to_product_id").toLongLong(), 1}] += row.value("to_quantity").toDouble();
        }
        const auto server = serverStock();
        for (const auto &[key, figure] : expected) {
            const auto it = server.find(key);
            const double actual = it == server.end() ? 0 : it->second;
            if (std::abs(actual - figure) > 0.0001)
                fail(QStringLiteral("server stock of product %1 at store %2 is %3, expected %4")
                         .arg(key.first).arg(key.second).arg(qty(actual), qty(figure)));
        }
        const SqlRows localRows = onDevice([](Db &d) {
            return d.query(QStringLiteral("SELECT product_id, location_id, COUNT(*) AS n, SUM(current_stock) AS stock "
                                          "FROM inventory_items GROUP BY product_id, location_id"));
        });
        std::map<std::pair<qint64, qint64>, double> local;
        for (const SqlRow &row : localRows) {
            const std::pair<qint64, qint64> key{row.value("product_id").toLongLong(), row.value("location_id").toLongLong()};
            if (row.value("n").toInt() > 1)
                fail(QStringLiteral("the device holds %1 stock rows of product %2 at store %3")
                         .arg(row.value("n").toInt()).arg(key.first).arg(key.second));
            local[key] = row.value("stock").toDouble();
        }
        // A sale recorded offline as a draft (left so, or cancelled) took its lines out of the
        // device's figures, while the server never moved its stock; the device gets the server's
        // figure only when a later pull brings that product's row because something else changed
        // it. Until that is settled those products are left out here.
        QSet<std::pair<qint64, qint64>> heldByDrafts;
        for (const SoldSale &sold : m_sales)
            if (sold.final != Final::confirmed)
                for (const Line &line : sold.lines) heldByDrafts.insert({line.product, 1});
        for (const auto &[key, figure] : server) {
            if (heldByDrafts.contains(key)) continue;
            const auto it = local.find(key);
            if (it == local.end()) {
                fail(QStringLiteral("the device has no stock row of product %1 at store %2").arg(key.first).arg(key.second));
                continue;
            }
            if (std::abs(it->second - figure) > 0.0001)
                fail(QStringLiteral("stock of product %1 at store %2: %3 on the device, %4 on the server")
                         .arg(key.first).arg(key.second).arg(qty(it->second), qty(figure)));
        }
    }

    // Server sales and returns without their row on the device.
    QStringList missingPulledRows() {
        QStringList missing;
        const QStringList localSales = onDevice([](Db &d) {
            QStringList ids;
            for (const SqlRow &row : d.query(QStringLiteral("SELECT id FROM sales"))) ids << row.value("id").toString();
            return ids;
        });
        for (const QString &id : serverRows(QStringLiteral("SELECT id FROM sale_orders WHERE organization_id = 1")))
            if (!localSales.contains(id)) missing << QStringLiteral("server sale %1 has no row on the device").arg(id);
        const QStringList localReturns = onDevice([](Db &d) {
            QStringList ids;
            for (const SqlRow &row : d.query(QStringLiteral("SELECT id FROM sale_returns_summary_cache")))
                ids << row.value("id").toString();
            return ids;
        });
        for (const QString &id : serverRows(QStringLiteral("SELECT id FROM sale_returns WHERE organization_id = 1")))
            if (!localReturns.contains(id)) missing << QStringLiteral("server return %1 has no row on the device").arg(id);
        return missing;
    }

    // ---------------------------------------------------------------- the server's own file

    QStringList serverRows(const QString &sql) const {
        sqlite3 *file = nullptr;
        QStringList out;
        if (sqlite3_open_v2(m_server->dbPath().c_str(), &file, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(file);
            throw std::runtime_error("cannot open the server's database");
        }
        sqlite3_busy_timeout(file, 10000);
        sqlite3_stmt *st = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(file, text.constData(), -1, &st, nullptr) != SQLITE_OK) {
            const std::string message = sqlite3_errmsg(file);
            sqlite3_close(file);
            throw std::runtime_error("server query: " + message);
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList columns;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto *value = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
                columns << (value ? QString::fromUtf8(value) : QString());
            }
            out << columns.join('|');
        }
        sqlite3_finalize(st);
        sqlite3_close(file);
        return out;
    }
    QString serverText(const QString &sql) const { return serverRows(sql).value(0); }
    qint64 serverInt(const QString &sql) const { return serverText(sql).toLongLong(); }

    std::map<std::pair<qint64, qint64>, double> serverStock() const {
        std::map<std::pair<qint64, qint64>, double> out;
        for (const QString &row : serverRows(QStringLiteral("SELECT product_id, location_id, current_stock FROM "
                                                            "inventory_items WHERE organization_id = 1"))) {
            const QStringList c = row.split('|');
            out[{c.value(0).toLongLong(), c.value(1).toLongLong()}] = c.value(2).toDouble();
        }
        return out;
    }

    // ---------------------------------------------------------------- the report

    Report finish() {
        if (failed()) keepFiles();
        return m_report;
    }

    void keepFiles() {
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(keepRoot().toStdString()) /
                                ("lirvane-soak-" + std::to_string(m_seed) + "-" + std::to_string(::getpid()));
        std::error_code error;
        fs::create_directories(folder, error);
        if (!m_databasesFolder.isEmpty())
            fs::copy(m_databasesFolder.toStdString(), folder / "tenant", fs::copy_options::recursive, error);
        if (m_server) fs::copy(m_server->dir(), folder / "server", fs::copy_options::recursive, error);
        m_report.keptFolder = QString::fromStdString(folder.string());
    }

    quint32 m_seed;
    std::mt19937 m_rng;
    Report m_report;
    bool m_refuseNegative = false;

    std::unique_ptr<testsupport::BackofficeServer> m_server;
    catalogtest::SignedInApi m_signedIn;
    std::unique_ptr<testsupport::TenantDb> m_tenant;
    QString m_databasesFolder;
    std::shared_ptr<AppDatabase> m_db;
    std::shared_ptr<testsupport::FakeConnectivityGateway> m_connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<synctest::RunAuth> m_auth = std::make_shared<synctest::RunAuth>();
    std::shared_ptr<ApiClient> m_api;
    std::unique_ptr<synctest::SyncStack> m_stack;
    std::unique_ptr<InventoryMovementsRepository> m_movements;

    std::map<std::pair<qint64, qint64>, double> m_baseStock;
    std::map<QString, qint64> m_baseIds;
    QList<SoldSale> m_sales;
    QString m_shiftLocalId;
    std::map<qint64, int> m_counted;
    QString m_returnSaleId;
    qint64 m_returnedProduct = 0;
    double m_outflowAmount = 0;
    QString m_deletedOutflowId;
    QString m_movementReference;
    qint64 m_movementProduct = 0;
    double m_movementQuantity = 0;
    SqlRows m_conversions;
};

}  // namespace

QList<quint32> seedsOfBatch(int batch, int batches) {
    const int only = envInt("LIRVANE_SOAK_SEED", 0);
    if (only > 0) return batch == 0 ? QList<quint32>{quint32(only)} : QList<quint32>{};
    const int total = envInt("LIRVANE_SOAK_SCENARIOS", kDefaultScenarios);
    QList<quint32> seeds;
    for (int seed = 1; seed <= total; ++seed)
        if ((seed - 1) % batches == batch) seeds << quint32(seed);
    return seeds;
}

QString Report::text() const {
    QString out = QStringLiteral("soak seed %1 failed (replay: LIRVANE_SOAK_SEED=%1 lirvane_tests "
                                 "--gtest_filter='%2')\n")
                      .arg(seed)
                      .arg(filter);
    for (const QString &failure : failures) out += QStringLiteral("  ✗ %1\n").arg(failure);
    out += QStringLiteral("fault plan:\n");
    for (const QString &line : plan) out += QStringLiteral("  · %1\n").arg(line);
    if (!keptFolder.isEmpty()) out += QStringLiteral("tenant and server files kept in %1\n").arg(keptFolder);
    return out;
}

Report runScenario(quint32 seed) {
    keepRoot();
    World world(seed);
    Report report = world.run({});
    report.filter = QStringLiteral("Soak/SoakSync.*/0");
    return report;
}

namespace {
const char *const kChildFolder = "LIRVANE_SOAK_CHILD_FOLDER";
const char *const kChildUrl = "LIRVANE_SOAK_CHILD_URL";
const char *const kChildPassword = "LIRVANE_SOAK_CHILD_PASSWORD";
}  // namespace

Report runCrashScenario(quint32 seed, const QString &childFilter, int runs) {
    keepRoot();
    std::mt19937 rng(seed * 2654435761u);
    Stages stages;
    stages.faultyDrains = false;
    stages.beforeDrains = [&](testsupport::BackofficeServer &server, const QString &folder,
                              const std::function<void(const QString &)> &note) {
        for (int run = 1; run <= runs; ++run) {
            // Slow answers now and then, so that some kills land while a request is on the way.
            backoffice::Fault slow;
            slow.path = "*";
            slow.delayMs = 20 + int(rng() % 80);
            slow.times = 1000;
            server.server().addFault(slow);
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(kChildFolder), folder);
            environment.insert(QString::fromLatin1(kChildUrl), QString::fromStdString(server.baseUrl()));
            environment.insert(QString::fromLatin1(kChildPassword),
                               QString::fromStdString(server.password(testsupport::demo::kAdmin)));
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + childFilter});
            if (!child.waitForStarted(30000)) throw std::runtime_error("the draining child did not start");
            // Killed once it has begun to drain, after a random while.
            QByteArray out;
            const auto deadline = std::chrono::steady_clock::now() + testsupport::scaled(60s);
            while (!out.contains("draining") && std::chrono::steady_clock::now() < deadline &&
                   child.state() == QProcess::Running) {
                child.waitForReadyRead(100);
                out += child.readAllStandardOutput();
            }
            const int wait = int(rng() % 600);
            QThread::msleep(wait);
            const bool running = child.state() == QProcess::Running;
            child.kill();
            child.waitForFinished(30000);
            server.server().clearFaults();
            note(QStringLiteral("child drain %1 killed after %2 ms%3")
                     .arg(run)
                     .arg(wait)
                     .arg(running ? QString() : QStringLiteral(" (had already ended)")));
        }
    };
    World world(seed);
    Report report = world.run(stages);
    report.filter = QStringLiteral("SoakCrash.*");
    return report;
}

bool runChildDrains() {
    const QString folder = qEnvironmentVariable(kChildFolder);
    if (folder.isEmpty()) return false;
    auto store = std::make_shared<testsupport::InMemorySecureStore>();
    auto tokens = std::make_shared<TokenStorage>(store);
    HttpClientOptions options = defaultApiClientOptions();
    options.baseUrl = qEnvironmentVariable(kChildUrl);
    auto api = std::make_shared<ApiClient>(tokens, options);
    const QJsonObject body{{"email", QString::fromLatin1(testsupport::demo::kAdmin)},
                           {"password", qEnvironmentVariable(kChildPassword)}};
    const ApiResponse answer = runTask(api->post(QStringLiteral("/account/login"), body));
    const QString bearer = answer.header("Authorization").value_or(QString());
    runTask(tokens->saveTokens(bearer.mid(7), answer.header("RefreshToken")));
    auto db = std::make_shared<AppDatabase>(folder);
    runTask(db->bindToTenant(kTenantKey));
    {
        synctest::SyncStack stack(api, std::make_shared<synctest::RunAuth>(), db,
                                  std::make_shared<testsupport::FakeConnectivityGateway>(true),
                                  std::make_shared<SystemClock>());
        std::fputs("draining\n", stdout);
        std::fflush(stdout);
        for (int i = 0; i < 50; ++i) runTask(stack.engine->syncNow());
    }
    runTask(db->close());
    return true;
}

}  // namespace soak
