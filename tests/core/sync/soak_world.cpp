#include "core/sync/soak_world.h"
#include "core/utils/business_day.h"

#include "core/api/api_client.h"
#include "core/api/till_identity.h"
#include "core/api/transport_failure.h"
#include "core/auth/token_storage.h"
#include "core/database/app_database.h"
#include "core/sync/sync_stack.h"
#include "core/utils/iso_time.h"
#include "core/utils/money.h"
#include "core/database/daos/settings_cache_dao.h"
#include "features/auth/data/auth_remote_source.h"
#include "features/auth/data/auth_repository.h"
#include "features/auth/data/jwt_reader.h"
#include "features/catalog/data/catalog_test_support.h"
#include "features/inventory_movements/data/inventory_movements_remote_source.h"
#include "features/inventory_movements/data/inventory_movements_repository.h"
#include "features/shift/presentation/close_shift_wizard_cubit.h"
#include "support/backoffice_fixture.h"
#include "support/backoffice_rows.h"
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
#include <QTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <unistd.h>
#include <vector>

using testsupport::runTask;
using namespace std::chrono_literals;

namespace soak {

namespace {

// The shop's file, named as a sign-in of its organisation names it, so that a real sign-in on the
// device binds the same file.
const QString kTenantKey = QStringLiteral("org_1");
// The second organisation's file on the same device.
const QString kOtherTenantKey = QStringLiteral("org_2");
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

QString money(double value) { return QString::number(money::round(value), 'f', 2); }
QString qty(double value) { return QString::number(value, 'g', 10); }

struct Line {
    qint64 product = 0;
    qint64 quantity = 0;
    double price = 0;
};

enum class Final { confirmed, cancelled, draft };

struct SoldSale {
    QString localId;
    // The shift it was made in (local id; empty outside any) and its business day.
    QString shiftLocalId;
    QDate day;
    QString seller;  // the user id of whoever was signed in when it was made (another organisation's checks)
    QList<Line> lines;
    QList<std::pair<qint64, double>> payments;  // method, amount
    double total = 0;
    Final final = Final::draft;
};

// The demo prices of the products the scenarios sell (store 1 sells all of them).
const std::map<qint64, double> kPrices = {{1, 950}, {2, 420}, {3, 600}, {4, 250}, {5, 300},
                                          {6, 1100}, {11, 400}, {14, 150}};

// What the cashier does while the till sends a record: run once the record's request has left and
// before its answer is read, once, found by the record's notes.
using WhileSending = std::function<QCoro::Task<>()>;
using WhileSendingHooks = std::map<QString, WhileSending>;

WhileSending takeWhileSending(WhileSendingHooks &hooks, const std::optional<QString> &notes) {
    const auto it = notes ? hooks.find(*notes) : hooks.end();
    if (it == hooks.end()) return nullptr;
    WhileSending hook = std::move(it->second);
    hooks.erase(it);
    return hook;
}

// The answer of `sending` (a request already on its way), read once the cashier has done what they
// do meanwhile to the record with these notes, if anything.
template <typename Answer>
QCoro::Task<Answer> answerAfterTheChange(WhileSendingHooks &hooks, std::optional<QString> notes,
                                         QCoro::Task<Answer> sending) {
    WhileSending hook = takeWhileSending(hooks, notes);
    if (hook) co_await hook();
    co_return co_await std::move(sending);
}

// A remote source whose records the cashier may change while they are being sent.
template <typename Remote>
class SentWithHooks : public Remote {
public:
    SentWithHooks(std::shared_ptr<ApiClient> api, WhileSendingHooks &hooks) : Remote(std::move(api)), m_hooks(hooks) {}

protected:
    WhileSendingHooks &m_hooks;
};

class SoakWithdrawalSender final : public SentWithHooks<CashOutflowRemoteSource> {
public:
    using SentWithHooks::SentWithHooks;
    QCoro::Task<CashOutflow> create(CreateCashOutflowRequest request, RequestContext context) override {
        const std::optional<QString> notes = request.notes;
        return answerAfterTheChange(m_hooks, notes, CashOutflowRemoteSource::create(std::move(request), std::move(context)));
    }
};

class SoakSaleSender final : public SentWithHooks<SalesRemoteSource> {
public:
    using SentWithHooks::SentWithHooks;
    QCoro::Task<Sale> createSale(CreateSaleRequest request, RequestContext context) override {
        const std::optional<QString> notes = request.notes;
        return answerAfterTheChange(m_hooks, notes, SalesRemoteSource::createSale(std::move(request), std::move(context)));
    }
};

class SoakDraftSender final : public SentWithHooks<DailySummaryRemoteSource> {
public:
    using SentWithHooks::SentWithHooks;
    QCoro::Task<DailySummary> saveDraft(GenerateDailySummaryRequest request, RequestContext context) override {
        const std::optional<QString> notes = request.notes;
        return answerAfterTheChange(m_hooks, notes,
                                    DailySummaryRemoteSource::saveDraft(std::move(request), std::move(context)));
    }
};

// The demo's business day runs on this offset from UTC.
const QTimeZone &businessZone() {
    // The back office keeps its own offset, whatever zone the tills' machine runs in: the tills take
    // their business day from it.
    static const QTimeZone zone(businessday::offsetSeconds());
    return zone;
}
QDate businessDayOf(const QDateTime &at) { return at.toTimeZone(businessZone()).date(); }
std::optional<QDate> businessDayOfText(const QString &text) {
    const std::optional<QDateTime> at = isotime::parseLenient(text);
    if (!at || !at->isValid()) return std::nullopt;
    return businessDayOf(*at);
}

// The product the back office takes off sale between a night's offline sale and the drain.
constexpr qint64 kProductTakenOffSale = 5;

// What the other till of the shop opens the store's shift with, meanwhile, in some seeds.
constexpr double kOtherTillOpeningCash = 500;

// Someone who signs in on the device: the organisation's file it works in and its session.
struct Person {
    QString label;
    QString tenant;
    QString userId;
    QString access;
    std::optional<QString> refresh;
    const char *email = nullptr;
    // Its session ended inside a drain: a refresh the drain made may have rotated the kept tokens
    // out (its answer dropped with the session), so it signs in anew, with its password, as the
    // application makes anyone do after another account's sign-in.
    bool signsInAnew = false;
};

// Stages a caller puts its own drains between (the real-crash test drains in child processes).
struct Stages {
    // After the offline day, with the client's objects dropped, before the in-process drains.
    std::function<void(testsupport::BackofficeServer &server, const QString &databasesFolder,
                       const std::function<void(const QString &)> &note)>
        beforeDrains;
    bool faultyDrains = true;
    // The day ends with its work still queued (closed offline, the till not handed over), for
    // drains in `beforeDrains` to send: an online close would send it all first.
    bool dayEndsQueued = false;
};

class World {
public:
    explicit World(quint32 seed) : m_seed(seed), m_rng(seed), m_turns(seed * 2246822519u + 363u) { m_report.seed = seed; }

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
            setUp(stages.dayEndsQueued);
            if (failed()) return finish();
            recordOfflineDay();
            if (stages.beforeDrains) {
                // The other party writes the same tenant file: ours is closed meanwhile.
                dropClient();
                stages.beforeDrains(*m_server, m_databasesFolder, [this](const QString &line) { note(line); });
                m_drainedElsewhere = true;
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

    void setUp(bool dayEndsQueued) {
        backoffice::Options options = testsupport::BackofficeServer::defaultOptions();
        options.businessUtcOffsetHours = businessday::offsetSeconds() / 3600;
        options.twoStepSales = chance(4);
        m_refuseNegative = chance(3);
        m_server = std::make_unique<testsupport::BackofficeServer>(options);
        if (m_refuseNegative) m_server->server().setAllowNegativeStock(1, false);
        m_clockOffset = pick(3) == 0 ? 0 : pick(481) - 240;
        setClockOffset(m_clockOffset);
        note(QStringLiteral("server: twoStepSales=%1 negativeStock=%2")
                 .arg(options.twoStepSales ? "yes" : "no", m_refuseNegative ? "refused" : "allowed"));
        m_signedIn = catalogtest::signIn(*m_server);
        m_admin = personOf(m_signedIn, QStringLiteral("admin"), kTenantKey, testsupport::demo::kAdmin);
        m_withSeller = chance(2);
        m_withOtherOrganisation = chance(2);
        m_withDiscountReturns = chance(2);
        m_withDraftCancel = chance(2);
        m_closeOnline = chance(3);
        // A cashier who leaves the till for good, offline (the shift is then closed online by whoever
        // signs in next). Drawn from a stream of its own, so that the seeds without it run as before.
        m_handOver = m_turns() % 3 == 0;
        if (m_handOver) m_closeOnline = true;
        if (dayEndsQueued) m_closeOnline = m_handOver = false;
        m_superseded = !m_closeOnline && chance(4);
        // A night offline and the changes of mind made in its morning, drawn apart from the other
        // options so that the seeds without a night run as before.
        m_night = !dayEndsQueued && spendsTheNightOffline(m_seed);
        if (m_night) {
            m_closeOnline = m_handOver = m_superseded = false;
            // The discounted sale is made on the server now: a return of it on the till's evening
            // before would come before the sale.
            m_withDiscountReturns = false;
            std::mt19937 nightDraws(m_seed * 747796405u + 2891336453u);
            m_deleteWhileSent = nightDraws() % 2 == 0;
            m_cancelWhileSent = nightDraws() % 2 == 0;
            m_takeOffSale = nightDraws() % 2 == 0;
            note(QStringLiteral("night offline: withdrawal deleted while sent=%1 sale cancelled while sent=%2 product "
                                "taken off sale=%3")
                     .arg(yesNo(m_deleteWhileSent), yesNo(m_cancelWhileSent), yesNo(m_takeOffSale)));
        }
        // A day draft whose count the cashier completes while the draft is being sent, drawn from a
        // stream of its own, so that the seeds without it run as before.
        m_draftDraws.seed(m_seed * 2654435761u + 40503u);
        m_countWhileSent = !dayEndsQueued && !foundAFault(m_seed) && m_draftDraws() % 3 == 0;
        // A day window the back office finalises while records of it wait on this till (made outside
        // every shift, before the till's shift), drawn from a stream of its own.
        m_dayWindow = !dayEndsQueued && !m_night && !foundAFault(m_seed) &&
                      std::mt19937(m_seed * 3266489917u + 668265263u)() % 3 == 0;
        if (m_dayWindow) note(QStringLiteral("day window finalised with records of it still on the till=yes"));
        // Records refused for good once the day is done, drawn from a stream of their own.
        m_refusedForGood = std::mt19937(m_seed * 1597334677u + 7u)() % 4 == 0;
        if (m_refusedForGood) note(QStringLiteral("records refused for good=yes"));
        if (m_countWhileSent) note(QStringLiteral("day draft counted while sent=yes"));
        note(QStringLiteral("options: second seller=%1 second organisation=%2 discounted sale returned=%3 "
                            "synchronised draft cancelled=%4 close=%5 opening refused, shift joined=%6 till handed over=%7")
                 .arg(yesNo(m_withSeller), yesNo(m_withOtherOrganisation), yesNo(m_withDiscountReturns),
                      yesNo(m_withDraftCancel), m_closeOnline ? QStringLiteral("online") : QStringLiteral("offline"),
                      yesNo(m_superseded), yesNo(m_handOver)));
        if (m_withSeller)
            m_cashier = personOf(catalogtest::signIn(*m_server, testsupport::demo::kCashier), QStringLiteral("cashier"),
                                 kTenantKey, testsupport::demo::kCashier);
        if (m_handOver)
            m_leaver = personOf(catalogtest::signIn(*m_server, testsupport::demo::kManager),
                                QStringLiteral("leaving cashier"), kTenantKey, testsupport::demo::kManager);
        if (m_withOtherOrganisation)
            m_otherAdmin = personOf(catalogtest::signIn(*m_server, testsupport::demo::kOtherOrgAdmin),
                                    QStringLiteral("other organisation's admin"), kOtherTenantKey,
                                    testsupport::demo::kOtherOrgAdmin);
        m_tenant = std::make_unique<testsupport::TenantDb>(kTenantKey);
        m_db = m_tenant->db();
        m_databasesFolder = m_db->databasesFolder();
        markQueueUser();
        if (m_withDiscountReturns) {
            // Stamped by the server's own clock a moment before this device opens its shift: with
            // the server's clock behind, its stamp of that opening comes first, and the sale, of
            // no shift on the server, must still stay out of the device's.
            setClockOffset(0);
            sellDiscountedOnServer();
            setClockOffset(m_clockOffset);
        }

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

    static QString yesNo(bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); }

    static Person personOf(const catalogtest::SignedInApi &api, const QString &label, const QString &tenant,
                           const char *email) {
        const QString access = runTask(api.tokens->getAccessToken()).value_or(QString());
        const QString userId = jwt::extractUserFromToken(access).id;
        if (userId.isEmpty()) throw std::runtime_error("a sign-in gave no user");
        return Person{label, tenant, userId, access, runTask(api.tokens->getRefreshToken()), email};
    }

    // What is queued from now on is the signed-in person's, as the sign-in records it.
    void markQueueUser() {
        const QString id = m_current->userId;
        onDevice([id](Db &d) { SyncQueueDao::setSignedInUserIn(d, id); });
    }

    // Another person signs in as the application does: the session ends, the organisation's file
    // is bound and the new session starts. Started without waiting, so that it can happen while a
    // drain awaits an answer; finishSwitch waits for it.
    void beginSwitch(Person &next) {
        m_switching.push_back(m_db->unbindTenant());
        m_switching.push_back(m_tokens->clearTokens());
        m_switching.push_back(m_db->bindToTenant(next.tenant));
        m_switching.push_back(m_tokens->startSession(next.access, next.refresh));
        m_current = &next;
    }
    void finishSwitch() {
        for (QCoro::Task<> &task : m_switching) runTask(std::move(task));
        m_switching.clear();
        markQueueUser();
    }
    // The current person's session as it stands now (a refresh may have replaced its tokens).
    void keepTokens() {
        m_current->access = runTask(m_tokens->getAccessToken()).value_or(m_current->access);
        m_current->refresh = runTask(m_tokens->getRefreshToken());
    }
    void signInAs(Person &next) {
        if (m_current == &next) return;
        keepTokens();
        if (next.signsInAnew) {
            const Person fresh = personOf(catalogtest::signIn(*m_server, next.email), next.label, next.tenant, next.email);
            next.access = fresh.access;
            next.refresh = fresh.refresh;
            next.signsInAnew = false;
        }
        beginSwitch(next);
        finishSwitch();
        note(QStringLiteral("%1 signs in").arg(next.label));
    }
    bool boundToMain() const { return m_current->tenant == kTenantKey; }

    static bool succeeded(const SyncSessionState &state) {
        const auto *success = std::get_if<SyncSessionSuccess>(&state);
        return success && !success->isPartial();
    }

    // What a run that did not succeed says: its message, or the steps that failed and why.
    static QString whyNot(const SyncSessionState &state) {
        QStringList out;
        QList<SyncStepStatus> steps;
        if (const auto *failed = std::get_if<SyncSessionFailed>(&state)) {
            out << failed->message;
            steps = failed->steps;
        } else if (const auto *success = std::get_if<SyncSessionSuccess>(&state)) {
            steps = success->steps;
        }
        for (const SyncStepStatus &step : steps)
            if (step.result == StepResult::failed)
                out << QStringLiteral("step %1: %2").arg(int(step.step)).arg(step.message.value_or(QString()));
        return out.join(QStringLiteral("; "));
    }

    QString businessDay() const { return businessDayOf(QDateTime::currentDateTimeUtc()).toString(Qt::ISODate); }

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
        m_tokens = std::make_shared<TokenStorage>(m_signedIn.store);
        m_api = std::make_shared<ApiClient>(m_tokens, options);
        m_stack = std::make_unique<synctest::SyncStack>(
            m_api, m_db, m_connectivity,
            synctest::SyncStackParts{.auth = m_auth,
                                     .clock = std::make_shared<SystemClock>(),
                                     .salesRemote = std::make_shared<SoakSaleSender>(m_api, m_whileSending),
                                     .summaryRemote = std::make_shared<SoakDraftSender>(m_api, m_whileSending),
                                     .outflowRemote = std::make_shared<SoakWithdrawalSender>(m_api, m_whileSending),
                                     .limits = limits,
                                     .idlePause = 5ms,
                                     .entryTimeout = entryLimit});
        m_stack->engine->setSessionSource(m_tokens);
        QObject::connect(m_stack->engine.get(), &SyncEngine::userNotice,
                         [this](const QString &text) { m_notices << text; });
        m_stack->shifts->setQueuedWorkSender([engine = m_stack->engine] { return engine->syncNow(); });
        m_movements = std::make_unique<InventoryMovementsRepository>(
            std::make_shared<InventoryMovementsRemoteSource>(m_api), m_stack->queue, m_connectivity,
            std::make_shared<MovementDao>(m_db));
    }

    void dropClient() {
        m_movements.reset();
        m_stack.reset();
        m_api.reset();
        m_tokens.reset();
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
        if (m_dayWindow) recordAroundADayClose();

        const double openingCash = 100 + pick(900);
        const ShiftOpenResult opened = runTask(m_stack->shifts->open(1, std::nullopt, openingCash));
        m_openingCash = openingCash;
        m_shiftLocalId = opened.localId;
        m_currentShiftLocalId = opened.localId;
        note(QStringLiteral("shift opened offline with %1 (tentative=%2)")
                 .arg(money(openingCash), opened.tentative ? "yes" : "no"));
        if (!opened.tentative) fail(QStringLiteral("the offline opening was not tentative"));

        const int saleCount = 3 + pick(5);
        // The second seller takes the till for a while, before anything was drained.
        const int sellerFrom = m_withSeller ? pick(saleCount) : saleCount;
        const int sellerTo = sellerFrom + 1 + pick(2);
        for (int i = 0; i < saleCount; ++i) {
            if (i == sellerFrom) signInAs(m_cashier);
            if (i == sellerTo) signInAs(m_admin);
            sell(chance(3) ? std::nullopt : std::optional<qint64>(chance(3) ? 3 : 1));
        }
        signInAs(m_admin);
        // One draft confirmed later, another cancelled.
        SoldSale &confirmed = sell(std::nullopt);
        runTask(m_stack->sales->confirmSale(confirmed.localId));
        confirmed.final = Final::confirmed;
        note(QStringLiteral("draft %1 confirmed").arg(confirmed.localId));
        SoldSale &cancelled = sell(std::nullopt);
        runTask(m_stack->sales->cancelSale(cancelled.localId));
        cancelled.final = Final::cancelled;
        note(QStringLiteral("draft %1 cancelled").arg(cancelled.localId));

        // A draft left for now, cancelled after a drain has sent it.
        if (m_withDraftCancel) m_draftToCancel = sell(std::nullopt).localId;

        // The leaving cashier takes the till for the rest of the day, or for its last sales only.
        const bool leaverKeepsTheDay = m_handOver && m_turns() % 2 == 0;
        if (leaverKeepsTheDay) takeTheTillForGood();
        recordReturn();
        if (m_withDiscountReturns) returnDiscountedSale();
        recordWithdrawals();
        recordMovement();
        if (m_countWhileSent) recordDayDraft();
        if (m_handOver) {
            if (!leaverKeepsTheDay) takeTheTillForGood();
            leaveTheTill();
        }
        if (m_closeOnline)
            closeShiftOnline();
        else
            closeShift();
    }

    // Before the till's shift, offline: a cash sale and a withdrawal outside every shift; then the
    // back office finalises the day's window (those two still queued here, so they arrive after
    // its close) and opens the day's next one; then another sale and withdrawal outside every
    // shift, of the next window.
    void recordAroundADayClose() {
        const auto outsideShifts = [this](const QString &window) {
            m_outsideShifts << sell(1).localId;
            m_outsideShifts << recordKeptWithdrawal(QStringLiteral("Retiro fuera de turno, %1 %2").arg(window).arg(m_seed)).id;
        };
        outsideShifts(QStringLiteral("ventana cerrada"));
        clockMovesOn();
        m_server->restart();
        // The back office's clock as the till's, so the close falls after the records made before it.
        setClockOffset(0);
        DailySummaryRemoteSource remote(m_signedIn.api);
        GenerateDailySummaryRequest day;
        day.date = businessDay();
        day.locationId = QStringLiteral("1");
        day.openingCash = 0;
        day.actualCash = double(pick(3000));
        const DailySummary draft =
            runTask(remote.saveDraft(day, RequestContext::scoped(QStringLiteral("soak-day-window"))));
        const DailySummary closed =
            runTask(remote.finalize(draft.id.value_or(QString()), RequestContext::scoped(QStringLiteral("soak-day-close"))));
        m_closedWindowId = closed.id.value_or(QString());
        clockMovesOn();
        day.actualCash = 0;
        m_openWindowId =
            runTask(remote.saveDraft(day, RequestContext::scoped(QStringLiteral("soak-day-next")))).id.value_or(QString());
        m_server->server().stop();
        setClockOffset(m_clockOffset);
        note(QStringLiteral("the back office finalises the day's window %1 (counted %2) and opens window %3")
                 .arg(m_closedWindowId, money(day.actualCash), m_openWindowId));
        if (m_closedWindowId.isEmpty() || m_openWindowId.isEmpty() || m_openWindowId == m_closedWindowId)
            fail(QStringLiteral("the back office's day windows are not two: closed %1, open %2")
                     .arg(m_closedWindowId, m_openWindowId));
        clockMovesOn();
        outsideShifts(QStringLiteral("ventana siguiente"));
    }

    // Until the wall clock has moved past this millisecond: what is recorded next is later.
    static void clockMovesOn() {
        const qint64 past = QDateTime::currentMSecsSinceEpoch() + 2;
        while (QDateTime::currentMSecsSinceEpoch() <= past) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }

    // A paid sale of two lines with a sale discount, made on the server by another till before
    // this day (it comes down with the first run); the day returns part of it, maybe all of it.
    void sellDiscountedOnServer() {
        CreateSaleRequest request;
        request.locationId = QStringLiteral("1");
        for (const auto &[product, quantity] : {std::pair<qint64, int>{2, 2 + pick(2)}, {4, 1 + pick(3)}}) {
            CreateSaleLineRequest line;
            line.productId = QString::number(product);
            line.productName = QStringLiteral("Producto %1").arg(product);
            line.quantity = quantity;
            line.unitPrice = kPrices.at(product);
            request.items << line;
        }
        request.discountAmount = double(1 + pick(30000)) / 100.0;
        CreateSaleOrderPaymentRequest payment;
        payment.paymentMethodId = 1;
        payment.amount = money::round(request.total());
        request.payments = QList<CreateSaleOrderPaymentRequest>{payment};
        SalesRemoteSource remote(m_signedIn.api);
        Sale sale = runTask(remote.createSale(request, RequestContext::scoped(QStringLiteral("soak-discount"))));
        // A server that takes sales in two steps leaves it a draft until confirmed.
        if (sale.status == SaleStatus::draft)
            sale = runTask(remote.confirmSale(sale.id, RequestContext::scoped(QStringLiteral("soak-discount-confirm"))));
        m_discountSaleId = sale.id;
        m_discountSaleTotal = payment.amount;
        note(QStringLiteral("server sale %1 with a discount of %2, total %3")
                 .arg(sale.id, money(request.discountAmount), money(m_discountSaleTotal)));
    }

    // Part of the discounted sale returned (one unit of each line but the last of some), and now
    // and then the rest of it in a second return: two returns of one sale queued together.
    void returnDiscountedSale() {
        const QStringList lines = serverRows(QStringLiteral("SELECT id, product_id, quantity FROM sale_order_items "
                                                            "WHERE sale_order_id = %1 ORDER BY id").arg(m_discountSaleId));
        std::map<QString, std::pair<qint64, int>> left;  // line id -> product, units not returned
        for (const QString &row : lines) {
            const QStringList c = row.split('|');
            left[c.value(0)] = {c.value(1).toLongLong(), c.value(2).toInt()};
        }
        const auto record = [&](const QList<CreateSaleReturnLineRequest> &items, const QString &what) {
            CreateSaleReturnRequest request;
            request.saleOrderId = m_discountSaleId;
            request.reason = QStringLiteral("Devolución soak");
            request.items = items;
            runTask(m_stack->returns->createReturn(request));
            QStringList text;
            for (const CreateSaleReturnLineRequest &item : items) {
                auto &[product, units] = left[item.saleOrderItemId];
                m_returnedUnits[product] += item.quantity;
                m_expectedReturns << QStringLiteral("%1:%2x%3").arg(m_discountSaleId).arg(product).arg(item.quantity);
                text << QStringLiteral("%1x%2").arg(product).arg(item.quantity);
                units -= item.quantity;
            }
            note(QStringLiteral("%1 return of the discounted sale: %2").arg(what, text.join(' ')));
        };
        QList<CreateSaleReturnLineRequest> partial;
        for (const auto &[id, line] : left)
            if (partial.isEmpty() || chance(2)) partial << CreateSaleReturnLineRequest{id, 1 + pick(line.second - 1)};
        record(partial, QStringLiteral("partial"));
        if (!chance(2)) return;
        QList<CreateSaleReturnLineRequest> rest;
        for (const auto &[id, line] : left)
            if (line.second > 0) rest << CreateSaleReturnLineRequest{id, line.second};
        if (rest.isEmpty()) return;
        record(rest, QStringLiteral("closing"));
        m_discountFullyReturned = true;
    }

    // A sale of one to three lines; paid in full by `method`, or a draft without one.
    // `only`: of that product alone; `notes`: the sale's notes.
    SoldSale &sell(std::optional<qint64> method, std::optional<qint64> only = std::nullopt,
                   std::optional<QString> notes = std::nullopt) {
        CreateSaleRequest request;
        request.locationId = QStringLiteral("1");
        request.notes = notes;
        SoldSale sold;
        sold.shiftLocalId = m_currentShiftLocalId;
        sold.day = businessDayOf(QDateTime::currentDateTimeUtc());
        const int lines = only ? 1 : 1 + pick(3);
        QList<qint64> used;
        for (int i = 0; i < lines; ++i) {
            auto it = only ? kPrices.find(*only) : kPrices.begin();
            if (!only) std::advance(it, pick(int(kPrices.size())));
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
        sold.seller = m_current->userId;
        QStringList text;
        for (const Line &line : sold.lines) text << QStringLiteral("%1x%2").arg(line.product).arg(line.quantity);
        note(QStringLiteral("sale %1 by %2: %3, %4")
                 .arg(sold.localId, m_current->label, text.join(' '),
                      method ? QStringLiteral("paid by method %1").arg(*method) : QStringLiteral("draft")));
        m_sales << sold;
        return m_sales.last();
    }

    // One unit of a line of a confirmed server sale of store 1 (pulled to this device) that moves
    // stock and has no return yet: one returned at another till is known here only by its sum, and
    // the till refuses an offline return of such a sale rather than guess what is left.
    void recordReturn() {
        const QStringList picked = serverRows(QStringLiteral(
            "SELECT i.sale_order_id, i.id, i.product_id FROM sale_order_items i JOIN sale_orders s ON s.id = "
            "i.sale_order_id WHERE s.organization_id = 1 AND s.location_id = 1 AND s.status = 'confirmed' AND "
            "s.discount_amount = 0 AND i.returned_quantity < i.quantity AND i.product_id IN (1, 2, 3, 4, 5, 6, 14) "
            "AND NOT EXISTS (SELECT 1 FROM sale_returns r WHERE r.sale_order_id = s.id) "
            "ORDER BY i.id LIMIT 1"));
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
        m_returnedUnits[m_returnedProduct] += 1;
        m_expectedReturns << QStringLiteral("%1:%2x1").arg(m_returnSaleId).arg(m_returnedProduct);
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
        m_keptOutflows[*request.notes] = {request.amount, m_currentShiftLocalId, businessDayOf(QDateTime::currentDateTimeUtc())};
        const QList<Location> stores = runTask(m_stack->catalog->getLocations(false));
        const QList<CashOutflow> today =
            runTask(m_stack->outflows->loadForDay(QDateTime::currentDateTimeUtc().addSecs(businessZone().offsetFromUtc(QDateTime::currentDateTimeUtc())),
                                                  QStringLiteral("1"), stores));
        bool removed = false;
        for (const CashOutflow &outflow : today)
            if (outflow.id == m_deletedOutflowId) {
                // Counted in the day window the back office finalised: it stays (the server refuses
                // to delete it).
                if (!m_dayWindow) runTask(m_stack->outflows->remove(outflow));
                removed = true;
            }
        note(QStringLiteral("withdrawal of %1; server withdrawal %2 %3")
                 .arg(money(m_outflowAmount), m_deletedOutflowId,
                      m_dayWindow ? QStringLiteral("kept, its day window closed") : QStringLiteral("deleted")));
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

    // The leaving cashier takes the till (the admin's session ends) and sells, offline.
    void takeTheTillForGood() {
        signInAs(m_leaver);
        for (int i = 0, count = 1 + pick(3); i < count; ++i)
            m_leaverSales << sell(chance(3) ? std::nullopt : std::optional<qint64>(chance(2) ? 3 : 1)).localId;
    }

    // The queued entries of this till that `userId` queued and that were not sent yet.
    int unsentQueuedBy(const QString &userId) {
        return onDevice([userId](Db &d) {
            return d.scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE is_completed = 0 AND user_id = ?"),
                            {userId})
                .toInt();
        });
    }

    // The leaving cashier signs out with no connection and never signs in on this till again; once
    // the connection is back the admin signs in with the password, as the application does both.
    // The queue belongs to the till: the cashier's unsent work stays on the device, still recorded
    // as the cashier's, for whoever signs in next to send.
    void leaveTheTill() {
        keepTokens();
        const int theirs = unsentQueuedBy(m_leaver.userId);
        if (theirs == 0) fail(QStringLiteral("the leaving cashier queued nothing"));
        AuthRepository auth(std::make_shared<AuthRemoteSource>(m_api), m_tokens, std::make_shared<SettingsCacheDao>(m_db),
                            m_db);
        const UnsentQueueCounts unsent = runTask(auth.unsentWork());
        runTask(auth.logout());
        note(QStringLiteral("%1 signs out offline, %2 unsent entr%3 on the till, %4 of them theirs")
                 .arg(m_leaver.label)
                 .arg(unsent.total)
                 .arg(unsent.total == 1 ? "y" : "ies")
                 .arg(theirs));
        if (unsent.total < theirs) fail(QStringLiteral("the sign-out counted %1 unsent entries for %2 queued")
                                            .arg(unsent.total).arg(theirs));
        if (m_db->hasTenantBound()) fail(QStringLiteral("the organisation's file is still bound after the sign-out"));

        m_server->restart();
        m_connectivity->setOnline(true);
        note(QStringLiteral("online again"));
        const User admin = runTask(auth.login(QString::fromLatin1(m_admin.email),
                                              QString::fromStdString(m_server->password(m_admin.email))));
        if (admin.id != m_admin.userId) fail(QStringLiteral("the sign-in gave user %1, not the admin").arg(admin.id));
        m_current = &m_admin;
        keepTokens();
        m_admin.signsInAnew = false;
        note(QStringLiteral("%1 signs in with the password").arg(m_admin.label));
        const int kept = unsentQueuedBy(m_leaver.userId);
        if (kept != theirs)
            fail(QStringLiteral("after the sign-out and the next sign-in the till holds %1 of the %2 unsent entries the "
                                "leaving cashier queued")
                     .arg(kept)
                     .arg(theirs));
    }

    ShiftClosePendingExtras countExtras() {
        for (const qint64 product : {2, 3, 4})
            if (chance(2)) m_counted[product] = pick(40);
        if (m_counted.empty()) m_counted[2] = 7;
        QJsonArray items;
        for (const auto &[product, counted] : m_counted)
            items.append(QJsonObject{{"productId", product}, {"countedQuantity", counted}});
        ShiftClosePendingExtras extras;
        extras.physicalCountItems = items;
        extras.finalize = true;
        return extras;
    }

    // Closes the store's shift with the figures the close wizard shows (computed here from the
    // local data) and a counted cash near the expected one; keeps both for the checks.
    void closeWithDeviceFigures(const QString &how) {
        const std::optional<Shift> active = runTask(m_stack->shifts->getActive(1));
        if (!active) {
            fail(QStringLiteral("no active shift to close"));
            return;
        }
        const bool tentative = runTask(m_stack->shifts->isLocalShiftTentative(1));
        const ShiftLocalTurnover turnover = runTask(m_stack->shifts->resolveLocalTurnover(*active));
        if (!turnover.cashExpectation) {
            fail(QStringLiteral("the shift's figures could not be computed on the device"));
            return;
        }
        m_closeFigures = *turnover.cashExpectation;
        // Counted cash is never below 0: the till's count cannot take it, nor the server.
        m_countedCash =
            std::max(0.0, money::round(m_closeFigures.expectedCash + double(pick(3) - 1) * double(pick(5000)) / 100.0));
        const ShiftClosePendingExtras extras = countExtras();
        const Shift closed =
            runTask(m_stack->shifts->close(tentative ? 0 : active->id, 1, QStringLiteral("cierre soak"), extras, {},
                                           m_countedCash, m_closeFigures.expectedCash, m_closeFigures.totalOutflows,
                                           m_closeFigures.totalReturns, m_closeFigures.totalSales));
        m_closed = true;
        if (closed.dailySummaryId && *closed.dailySummaryId >= 1) m_closedOnlineSummary = *closed.dailySummaryId;
        QStringList text;
        for (const auto &[product, c] : m_counted) text << QStringLiteral("%1=%2").arg(product).arg(c);
        note(QStringLiteral("shift closed %1: sales %2, returns %3, withdrawals %4, expected cash %5, counted %6; "
                            "count %7, finalised")
                 .arg(how, money(m_closeFigures.totalSales), money(m_closeFigures.totalReturns),
                      money(m_closeFigures.totalOutflows), money(m_closeFigures.expectedCash), money(m_countedCash),
                      text.join(' ')));
    }

    void closeShift() {
        closeWithDeviceFigures(QStringLiteral("offline"));
        if (m_night) {
            passMidnight();
            openTheMorning();
        }
        m_server->restart();
        if (m_superseded) {
            // Meanwhile another till of the shop opened the store's shift on the server.
            m_otherDeviceShift = runTask(ShiftRemoteSource(m_signedIn.api)
                                             .open(1, QStringLiteral("Otra caja"), kOtherTillOpeningCash,
                                                   RequestContext::scoped(QStringLiteral("soak-other-till"))))
                                     .id;
            note(QStringLiteral("another till opened shift %1 on the server").arg(m_otherDeviceShift));
        }
        m_connectivity->setOnline(true);
        note(QStringLiteral("online again"));
    }

    // The till's clock passes midnight: what the evening recorded is moved to yesterday evening of
    // the business day, from 20:00 on, every record by the same span so their order holds. Done on
    // the device's rows and on what the queue already fixed of them (the shift's opening and
    // closing keep their time in their entries), before anything was sent.
    void passMidnight() {
        const QDate today = businessDayOf(QDateTime::currentDateTimeUtc());
        m_yesterday = today.addDays(-1);
        const QDateTime evening(m_yesterday, QTime(20, 0), businessZone());
        QStringList saleIds;
        for (SoldSale &sold : m_sales) {
            saleIds << sold.localId;
            sold.day = m_yesterday;
        }
        for (auto &[notes, kept] : m_keptOutflows) kept.day = m_yesterday;
        const QString shift = m_shiftLocalId;
        const QString dayText = m_yesterday.toString(Qt::ISODate);
        const qint64 span = onDevice([shift, saleIds, evening, dayText](Db &d) -> qint64 {
            const std::optional<QDateTime> opened = isotime::parseLenient(
                d.scalar(QStringLiteral("SELECT opened_at FROM shifts WHERE local_id = ?"), {shift}).toString());
            if (!opened) return 0;
            const qint64 by = opened->msecsTo(evening);
            const auto moved = [by](const QVariant &text) -> QVariant {
                const std::optional<QDateTime> at = isotime::parseLenient(text.toString());
                return at ? QVariant(isotime::format(at->addMSecs(by))) : text;
            };
            const auto moveColumns = [&](const QString &table, const QString &key, const QStringList &columns,
                                         const QVariant &id) {
                const std::optional<SqlRow> row = d.queryOne(
                    QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(columns.join(", "), table, key), {id});
                if (!row) return;
                QStringList sets;
                QList<SqlValue> values;
                for (const QString &column : columns) {
                    sets << column + QStringLiteral(" = ?");
                    values << moved(row->value(column));
                }
                values << id;
                d.exec(QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?").arg(table, sets.join(", "), key), values);
            };
            moveColumns(QStringLiteral("shifts"), QStringLiteral("local_id"),
                        {QStringLiteral("opened_at"), QStringLiteral("closed_at"), QStringLiteral("created_at"),
                         QStringLiteral("updated_at")},
                        shift);
            for (const QString &id : saleIds)
                moveColumns(QStringLiteral("sales"), QStringLiteral("local_id"),
                            {QStringLiteral("created_at"), QStringLiteral("updated_at")}, id);
            for (const SqlRow &row : d.query(QStringLiteral("SELECT id, summary_json FROM sale_returns_summary_cache "
                                                            "WHERE shift_id = ?"), {shift})) {
                QJsonObject summary = QJsonDocument::fromJson(row.value("summary_json").toString().toUtf8()).object();
                if (summary.contains(QStringLiteral("createdAt")))
                    summary.insert(QStringLiteral("createdAt"), moved(summary.value(QStringLiteral("createdAt")).toString()).toString());
                d.exec(QStringLiteral("UPDATE sale_returns_summary_cache SET sort_ts = sort_ts + ?, summary_json = ? "
                                      "WHERE id = ?"),
                       {by, QString::fromUtf8(QJsonDocument(summary).toJson(QJsonDocument::Compact)), row.value("id")});
            }
            QStringList outflows;
            for (const SqlRow &row : d.query(QStringLiteral("SELECT id FROM cash_outflows_cache WHERE shift_id = ?"), {shift})) {
                outflows << row.value("id").toString();
                moveColumns(QStringLiteral("cash_outflows_cache"), QStringLiteral("id"), {QStringLiteral("created_at")},
                            row.value("id"));
                d.exec(QStringLiteral("UPDATE cash_outflows_cache SET date = ? WHERE id = ?"), {dayText, row.value("id")});
            }
            d.exec(QStringLiteral("UPDATE daily_summaries SET date = ? WHERE id = ?"),
                   {dayText, QStringLiteral("local:shift-close:") + shift});
            for (const SqlRow &row : d.query(QStringLiteral("SELECT id, entity_type, payload_json FROM sync_queue WHERE "
                                                            "is_completed = 0"))) {
                QJsonObject payload = QJsonDocument::fromJson(row.value("payload_json").toString().toUtf8()).object();
                bool changed = false;
                QJsonObject origin = payload.value(QStringLiteral("_origin")).toObject();
                if (origin.contains(QStringLiteral("recordedAt"))) {
                    origin.insert(QStringLiteral("recordedAt"),
                                  moved(origin.value(QStringLiteral("recordedAt")).toString()).toString());
                    payload.insert(QStringLiteral("_origin"), origin);
                    changed = true;
                }
                if (row.value("entity_type").toString() == QLatin1String("cash_outflow") &&
                    outflows.contains(payload.value(QStringLiteral("localRowId")).toString())) {
                    QJsonObject request = payload.value(QStringLiteral("request")).toObject();
                    request.insert(QStringLiteral("date"), dayText);
                    payload.insert(QStringLiteral("request"), request);
                    changed = true;
                }
                if (changed)
                    d.exec(QStringLiteral("UPDATE sync_queue SET payload_json = ? WHERE id = ?"),
                           {QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)), row.value("id")});
            }
            return by;
        });
        note(QStringLiteral("the till's clock passes midnight: the evening moved %1 min back, to %2")
                 .arg(-span / 60000)
                 .arg(dayText));
    }

    // The morning shift opens offline and sells; a withdrawal; now and then a withdrawal or a sale
    // the cashier will take back while it is being sent, and a sale of the product the back office
    // then takes off sale.
    void openTheMorning() {
        signInAs(m_admin);
        const double openingCash = 100 + pick(400);
        const ShiftOpenResult opened = runTask(m_stack->shifts->open(1, std::nullopt, openingCash));
        m_morningLocalId = opened.localId;
        m_currentShiftLocalId = opened.localId;
        note(QStringLiteral("morning shift opened offline with %1 (tentative=%2)")
                 .arg(money(openingCash), opened.tentative ? "yes" : "no"));
        for (int i = 0, count = 1 + pick(3); i < count; ++i) sell(chance(3) ? 3 : 1);
        recordKeptWithdrawal(QStringLiteral("Retiro de la mañana %1").arg(m_seed));
        if (m_deleteWhileSent) {
            const QString notes = QStringLiteral("Retiro que se borra al enviarlo %1").arg(m_seed);
            const CashOutflow recorded = recordKeptWithdrawal(notes);
            m_keptOutflows.erase(notes);
            m_deletedWhileSentAmount = recorded.amount;
            m_whileSending[notes] = [this, recorded]() -> QCoro::Task<> {
                co_await m_stack->outflows->remove(recorded);
                m_deletedWhileSentDone = true;
                note(QStringLiteral("withdrawal %1 deleted while its creation was being sent").arg(recorded.id));
            };
        }
        if (m_cancelWhileSent) {
            const QString notes = QStringLiteral("Venta que se anula al enviarla %1").arg(m_seed);
            const QString localId = sell(1, std::nullopt, notes).localId;
            m_whileSending[notes] = [this, localId]() -> QCoro::Task<> {
                const std::optional<Sale> before = co_await m_stack->saleDao->getByLocalId(localId);
                co_await m_stack->sales->cancelSale(before ? before->id : localId);
                for (SoldSale &sold : m_sales)
                    if (sold.localId == localId) sold.final = Final::cancelled;
                note(QStringLiteral("sale %1 cancelled while its creation was being sent").arg(localId));
            };
        }
        if (m_takeOffSale) {
            m_offSaleLocalId = sell(1, kProductTakenOffSale).localId;
            testsupport::detail::ServerFile file(m_server->dbPath());
            file.exec(QStringLiteral("UPDATE products SET is_for_sale = 0 WHERE id = %1")
                          .arg(kProductTakenOffSale).toUtf8().constData());
            file.commit();
            note(QStringLiteral("the back office takes product %1 off sale").arg(kProductTakenOffSale));
        }
    }

    // The reconciliation of an earlier day of the store (no shift held the till then), made offline
    // with its product count prepared from the device's stock; the cashier completes the count
    // while the draft is being sent.
    void recordDayDraft() {
        m_draftDay = QDate::fromString(businessDay(), Qt::ISODate).addDays(-4);
        GenerateDailySummaryRequest day;
        day.date = m_draftDay->toString(Qt::ISODate);
        day.locationId = QStringLiteral("1");
        day.openingCash = 0;
        day.actualCash = double(m_draftDraws() % 500);
        const QString notes = QStringLiteral("Brenmo que se cuenta al enviarlo %1").arg(m_seed);
        day.notes = notes;
        const QString draftId = runTask(m_stack->summaries->generate(day)).id.value_or(QString());
        const ConteoFisicoStartResult started =
            runTask(m_stack->summaries->startConteoFisico(draftId, QStringLiteral("1")));
        QList<ConteoFisicoLine> lines;
        QHash<QString, double> counted;
        QStringList text;
        for (const ConteoFisicoLine &line : started.lines) {
            const std::optional<qint64> product = line.productIdAsInt();
            if (!product || !kPrices.contains(*product)) continue;
            const auto quantity = qint64(m_draftDraws() % 40);
            lines << line;
            counted.insert(line.rowKey(), double(quantity));
            m_draftCounted[*product] = quantity;
            text << QStringLiteral("%1=%2").arg(*product).arg(quantity);
        }
        if (lines.isEmpty()) {
            fail(QStringLiteral("the device's count of store 1 has no line of a product it sells"));
            return;
        }
        note(QStringLiteral("day draft %1 of %2 made offline; its count %3 is completed while it is sent")
                 .arg(draftId, day.date, text.join(' ')));
        m_whileSending[notes] = [this, draftId, counted, lines]() -> QCoro::Task<> {
            co_await m_stack->summaries->completePhysicalCount(kOfflineConteoFisicoId, counted, draftId, lines);
            note(QStringLiteral("day draft %1 counted while it was being sent").arg(draftId));
        };
    }

    CashOutflow recordKeptWithdrawal(const QString &notes) {
        CreateCashOutflowRequest request;
        request.date = businessDay();
        request.locationId = QStringLiteral("1");
        request.amount = 10 + pick(90);
        request.notes = notes;
        const CashOutflow recorded = runTask(m_stack->outflows->create(request));
        m_keptOutflows[notes] = {request.amount, m_currentShiftLocalId, businessDayOf(QDateTime::currentDateTimeUtc())};
        note(QStringLiteral("withdrawal of %1 (%2)").arg(money(request.amount), notes));
        return recorded;
    }

    // Online again before the close: a drain under faults sends part of the day (the opening, with
    // luck), then the shift is closed online with work of it still queued.
    void closeShiftOnline() {
        if (!m_connectivity->isOnline()) {
            m_server->restart();
            m_connectivity->setOnline(true);
            note(QStringLiteral("online again"));
        }
        for (int i = 0, faults = 1 + pick(2); i < faults; ++i) addFault();
        runTask(m_stack->engine->syncNow());
        m_server->server().clearFaults();
        note(QStringLiteral("drain before the close"));
        if (chance(2)) addFault();
        try {
            closeWithDeviceFigures(QStringLiteral("online"));
        } catch (const ApiException &) {
            // A server error (unlike a lost connection) reaches the cashier and leaves the shift
            // open here, as it does on the server; the cashier closes it again.
            if (isTransportFailure(std::current_exception())) throw;
            m_server->server().clearFaults();
            note(QStringLiteral("the server refused the close; the cashier closes again"));
            closeWithDeviceFigures(QStringLiteral("online, second try"));
        }
        if (m_closedOnlineSummary) countAfterTheOnlineClose(*m_closedOnlineSummary);
        m_server->server().clearFaults();
    }

    // A close the server confirmed carries its reconciliation but not the count: the close wizard
    // sends the count counted on the device to it, then finalises it (or leaves that to the
    // count's replay while the count waits in the queue). Done here as the wizard does it, under
    // whatever fault is still set.
    void countAfterTheOnlineClose(qint64 summary) {
        const QString summaryId = QString::number(summary);
        const QString attempt = QStringLiteral("soak-close-%1").arg(m_seed);
        // The wizard started its count before the close, from the store's stock on the device.
        const ConteoFisicoStartResult started = runTask(m_stack->summaries->startConteoFisico(
            CloseShiftWizardCubit::kLocalCountPrefix + attempt, QStringLiteral("1")));
        QList<ConteoFisicoLine> lines;
        QHash<QString, double> counted;
        for (const ConteoFisicoLine &line : started.lines) {
            const std::optional<qint64> product = line.productIdAsInt();
            if (!product || !m_counted.contains(*product)) continue;
            lines << line;
            counted.insert(line.rowKey(), m_counted.at(*product));
        }
        if (lines.size() != qsizetype(m_counted.size())) {
            fail(QStringLiteral("the device's count lacks some of the counted products"));
            return;
        }
        runTask(m_stack->summaries->completePhysicalCount(started.conteoFisicoId, counted, summaryId, lines,
                                                          RequestContext::scoped(attempt + QStringLiteral("_summary_count"))));
        if (runTask(m_stack->summaries->deferFinalizeToQueuedCount(summaryId))) {
            note(QStringLiteral("count of reconciliation %1 queued, finalised by its replay").arg(summaryId));
            return;
        }
        try {
            runTask(m_stack->summaries->finalize(summaryId,
                                                 RequestContext::scoped(attempt + QStringLiteral("_summary_finalize"))));
            note(QStringLiteral("count sent to reconciliation %1, finalised").arg(summaryId));
        } catch (const ApiException &error) {
            // The wizard shows the error; the reconciliation stays open with its count.
            note(QStringLiteral("count sent to reconciliation %1; finalising failed: %2").arg(summaryId, error.message()));
        }
    }

    // ---------------------------------------------------------------- drains

    void faultyDrains() {
        crash(testsupport::scaled(kFaultyEntryLimit));
        // At most three: an entry may fail in each, and five failures give it up.
        const int rounds = 1 + pick(3);
        // The round the second seller drains in, and the one after (or during) which the other
        // organisation signs in.
        const int sellerRound = m_withSeller ? 1 + pick(rounds) : 0;
        const int otherRound = m_withOtherOrganisation ? 1 + pick(rounds) : 0;
        for (int round = 1; round <= rounds; ++round) {
            const int faults = 1 + pick(3);
            for (int i = 0; i < faults; ++i) addFault();
            if (chance(4)) setClockOffset(pick(481) - 240);
            if (chance(4)) {
                m_server->restart();
                note(QStringLiteral("server restarted"));
            }
            if (round == sellerRound) signInAs(m_cashier);
            note(QStringLiteral("drain %1 by %2").arg(round).arg(m_current->label));
            if (round == otherRound && chance(2)) {
                drainUntilTheOtherOrganisationSignsIn();
            } else {
                runTask(m_stack->engine->syncNow());
                if (round == otherRound) signInAs(m_otherAdmin);
            }
            m_server->server().clearFaults();
            if (round == otherRound) workInTheOtherOrganisation();
            signInAs(m_admin);
            checkCountedOnceBetweenDrains(QStringLiteral("drain %1").arg(round));
            if (round == 1 && !m_draftToCancel.isEmpty()) cancelTheKeptDraft();
            if (chance(3)) {
                crash(testsupport::scaled(kFaultyEntryLimit));
                note(QStringLiteral("client crashed and rebuilt"));
            }
        }
        checkBlockedReasons();
        if (m_takeOffSale) putTheProductBackOnSale();
    }

    // Between two drains the till's figures come from the till, a lost answer or a pull
    // notwithstanding: after the drain's lost answers and the pulls the till makes (the sales after
    // every sale, the withdrawals on their list), each record is counted once, a deleted withdrawal
    // hides no other, and the closed shift's figures, worked out again from the records it holds,
    // are the ones it was closed with (then every record was on the device alone): its sales and
    // withdrawals, which with its returns make its expected cash.
    void checkCountedOnceBetweenDrains(const QString &after) {
        runTask(m_stack->sales->syncRecentSalesToLocal());
        const QList<Location> stores = runTask(m_stack->catalog->getLocations(false));
        std::set<QDate> days;
        for (const auto &[notes, outflow] : m_keptOutflows) days.insert(outflow.day);
        for (const QDate &day : days)
            runTask(m_stack->outflows->loadForDay(QDateTime(day, QTime(12, 0)), QStringLiteral("1"), stores));

        for (const char *table : {"sale_orders", "cash_outflows"}) {
            const bool sales = QLatin1String(table) == QLatin1String("sale_orders");
            for (const QString &row : serverRows(QStringLiteral("SELECT id, client_reference FROM %1 WHERE id > %2 AND "
                                                                "organization_id = 1 AND client_reference IS NOT NULL")
                                                     .arg(QLatin1String(table))
                                                     .arg(m_baseIds[table]))) {
                const QStringList c = row.split('|');
                // A server copy still a draft counts nothing until the drain confirms it.
                const QString sql = sales ? QStringLiteral("SELECT COUNT(*) FROM sales WHERE id IN (?1, ?2) AND "
                                                           "status IN ('confirmed', 'fullyReturned')")
                                          : QStringLiteral("SELECT COUNT(*) FROM cash_outflows_cache WHERE id IN "
                                                           "(?1, ?2) AND pending_delete = 0");
                const int rows = onDevice([sql, server = c.value(0), reference = c.value(1)](Db &d) {
                    return d.scalar(sql, {server, reference}).toInt();
                });
                if (rows > 1)
                    fail(QStringLiteral("after %1 the till counts its %2 %3 twice: as %3 and as the server's %4")
                             .arg(after, sales ? QStringLiteral("sale") : QStringLiteral("withdrawal"), c.value(1),
                                  c.value(0)));
            }
        }
        // A withdrawal is hidden only by its own deletion, waiting to reach the server.
        const QStringList hidden = onDevice([](Db &d) {
            QStringList ids;
            for (const SqlRow &row : d.query(QStringLiteral(
                     "SELECT c.id FROM cash_outflows_cache c WHERE c.pending_delete = 1 AND NOT EXISTS (SELECT 1 FROM "
                     "sync_queue q WHERE q.entity_type = 'cash_outflow' AND q.is_completed = 0 AND q.entity_local_id IN "
                     "(c.id, c.local_id))")))
                ids << row.value("id").toString();
            return ids;
        });
        if (!hidden.isEmpty())
            fail(QStringLiteral("after %1 the till hides withdrawal(s) %2 that no deletion of its own names")
                     .arg(after, hidden.join(", ")));

        // Read only: working the figures out through the shift's calculator would attach records.
        if (!m_closed || m_shiftLocalId.isEmpty()) return;
        const QDateTime ahead = QDateTime::currentDateTimeUtc().addYears(10);
        double sold = 0;
        for (const Sale &sale :
             runTask(m_stack->saleDao->getConfirmedSalesForShiftTurnover(QStringLiteral("1"), m_shiftLocalId, ahead)))
            sold += sale.total;
        const double withdrawn = runTask(CashOutflowCacheDao(m_db).sumForShift(m_shiftLocalId));
        const QString here = QStringList{money(sold), money(withdrawn)}.join('|');
        const QString closedWith = QStringList{money(m_closeFigures.totalSales), money(m_closeFigures.totalOutflows)}.join('|');
        if (here != closedWith)
            fail(QStringLiteral("after %1 the closed shift holds sales|withdrawals %2 on the till, closed with %3")
                     .arg(after, here, closedWith));
    }

    // The sale of the product taken off sale after it was rung up: recorded as it was made, or
    // held with the server's reason for the cashier to see; either way never dropped. Then the back
    // office puts the product on sale again and the settling drain sends what was held.
    void putTheProductBackOnSale() {
        const std::optional<Sale> local = runTask(m_stack->saleDao->getByLocalId(m_offSaleLocalId));
        const SqlRows entries = onDevice([id = m_offSaleLocalId](Db &d) {
            return d.query(QStringLiteral("SELECT blocked, attempts, last_error FROM sync_queue WHERE entity_type = "
                                          "'sale' AND entity_local_id = ? AND is_completed = 0 ORDER BY id"),
                           {id});
        });
        if (!local) {
            fail(QStringLiteral("the sale %1 of the product taken off sale is gone from the device").arg(m_offSaleLocalId));
        } else if (local->isSynced) {
            note(QStringLiteral("the sale of the product taken off sale was recorded by the server as it was made"));
        } else if (entries.isEmpty()) {
            fail(QStringLiteral("the unsent sale %1 of the product taken off sale has no queue entry").arg(m_offSaleLocalId));
        } else {
            const SqlRow &entry = entries.first();
            const QString reason = entry.value("last_error").toString();
            const bool blocked = entry.value("blocked").toInt() == 1;
            note(QStringLiteral("the sale of the product taken off sale is %1 after %2 attempt(s): %3")
                     .arg(blocked ? QStringLiteral("held") : QStringLiteral("still queued"),
                          entry.value("attempts").toString(), reason));
            if (blocked && !reason.contains(QStringLiteral("no está a la venta")))
                fail(QStringLiteral("the sale held for the product taken off sale does not give the server's reason: %1")
                         .arg(reason));
        }
        testsupport::detail::ServerFile file(m_server->dbPath());
        file.exec(QStringLiteral("UPDATE products SET is_for_sale = 1 WHERE id = %1").arg(kProductTakenOffSale).toUtf8().constData());
        file.commit();
        note(QStringLiteral("the back office puts product %1 on sale again").arg(kProductTakenOffSale));
    }

    // The other organisation signs in while the drain awaits an answer (or once it ended, when it
    // ended first): the drain stops where it is, in its own file.
    void drainUntilTheOtherOrganisationSignsIn() {
        Person &drainer = *m_current;
        keepTokens();
        // Once the drain has sent a number of entries the seed chooses (0: at its first report),
        // at its next wait: counted in entries, not wall time, so a kept seed replays the same cut.
        const int afterEntries = pick(4);
        bool switched = false;
        bool due = false;
        QObject scope;
        QObject::connect(m_stack->engine.get(), &SyncEngine::statusChanged, &scope,
                         [this, &switched, &due, &scope, afterEntries](const SyncStatus &status) {
                             const auto *progress = std::get_if<SyncInProgress>(&status);
                             if (due || !progress || progress->processed < afterEntries) return;
                             due = true;
                             QTimer::singleShot(0, &scope, [this, &switched] {
                                 switched = true;
                                 beginSwitch(m_otherAdmin);
                             });
                         });
        runTask(m_stack->engine->syncNow());
        QObject::disconnect(m_stack->engine.get(), nullptr, &scope, nullptr);
        if (switched) {
            drainer.signsInAnew = true;
        } else {
            keepTokens();
            beginSwitch(m_otherAdmin);
        }
        finishSwitch();
        note(QStringLiteral("%1 signs in %2").arg(m_otherAdmin.label,
                                                   switched ? QStringLiteral("once the drain had sent %1 entries").arg(afterEntries)
                                                            : QStringLiteral("after the drain")));
    }

    // The other organisation's own work, in its own file: sales of its store, recorded at its
    // first sign-in, drained under a fault or two.
    void workInTheOtherOrganisation() {
        if (m_otherSales.isEmpty()) {
            for (int i = 0, count = 1 + pick(3); i < count; ++i) {
                SoldSale sold;
                sold.lines << Line{103, 1 + pick(3), 80};
                CreateSaleLineRequest line;
                line.productId = QStringLiteral("103");
                line.productName = QStringLiteral("Agua 500 ml");
                line.quantity = sold.lines.first().quantity;
                line.unitPrice = 80;
                CreateSaleRequest request;
                request.locationId = QStringLiteral("4");
                request.items = {line};
                sold.total = request.total();
                CreateSaleOrderPaymentRequest payment;
                payment.paymentMethodId = 101;
                payment.amount = sold.total;
                request.payments = QList<CreateSaleOrderPaymentRequest>{payment};
                sold.payments << std::pair{qint64(101), sold.total};
                sold.final = Final::confirmed;
                sold.localId = runTask(m_stack->sales->createSale(request)).id;
                sold.seller = m_current->userId;
                m_otherSales << sold;
            }
            note(QStringLiteral("%1 sale(s) in the other organisation").arg(m_otherSales.size()));
        }
        if (chance(2)) addFault();
        runTask(m_stack->engine->syncNow());
        m_server->server().clearFaults();
        note(QStringLiteral("drain by %1").arg(m_current->label));
    }

    // The kept draft, sent by now or not, is cancelled on the device.
    void cancelTheKeptDraft() {
        const std::optional<Sale> before = runTask(m_stack->saleDao->getByLocalId(m_draftToCancel));
        runTask(m_stack->sales->cancelSale(before ? before->id : m_draftToCancel));
        for (SoldSale &sold : m_sales)
            if (sold.localId == m_draftToCancel) sold.final = Final::cancelled;
        note(QStringLiteral("draft %1 cancelled (%2)")
                 .arg(m_draftToCancel, before && before->isSynced ? QStringLiteral("synchronised")
                                                                  : QStringLiteral("not yet sent")));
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
        // Sales still blocked for the cashier: a blocked entry holds its shift's closing back, so
        // once released it lands before the closing, inside its shift.
        m_blockedSales = onDevice([](Db &d) {
            QStringList ids;
            for (const SqlRow &row : d.query(QStringLiteral("SELECT entity_local_id FROM sync_queue WHERE blocked = 1 "
                                                            "AND is_completed = 0 AND entity_type = 'sale'")))
                ids << row.value("entity_local_id").toString();
            return ids;
        });
        if (!m_blockedSales.isEmpty())
            note(QStringLiteral("sales blocked until released: %1").arg(m_blockedSales.join(", ")));
        // Whoever else has work on the device signs in and sends it; then the shop's admin.
        if (m_withSeller) {
            signInAs(m_cashier);
            runTask(m_stack->engine->retryBlockedQueueItems());
            runTask(m_stack->engine->syncNow());
        }
        if (m_withOtherOrganisation) {
            signInAs(m_otherAdmin);
            runTask(m_stack->engine->retryBlockedQueueItems());
            runTask(m_stack->engine->syncNow());
            checkOtherOrganisationFile();
        }
        signInAs(m_admin);
        runTask(m_stack->engine->retryBlockedQueueItems());
        runTask(m_stack->engine->syncNow());
        if (m_superseded) joinTheOtherTillsShift();
        // A drain by the cashier and another by the admin: whoever drains, nothing is sent twice.
        if (m_withSeller) {
            signInAs(m_cashier);
            runTask(m_stack->engine->syncNow());
            signInAs(m_admin);
            runTask(m_stack->engine->syncNow());
        }
        if (m_refusedForGood) refusedForGood();
        note(QStringLiteral("fault-free drain"));
        for (int run = 1; run <= 12; ++run) {
            runTask(m_stack->service->run());
            if (!succeeded(m_stack->service->currentState()))
                fail(QStringLiteral("guided run %1 failed: %2").arg(run).arg(whyNot(m_stack->service->currentState())));
            if (failed() || missingPulledRows().isEmpty()) {
                note(QStringLiteral("guided runs: %1").arg(run));
                break;
            }
        }
        if (m_dayWindow) closeTheNextDayWindow();
    }

    // The back office finalises the day's window opened after the first close, and the till reads
    // the day's reconciliations as its day screen does, online: both windows of the day, closed.
    void closeTheNextDayWindow() {
        DailySummaryRemoteSource remote(m_signedIn.api);
        // At the clock the window was opened with: a clock set back since would end it before it began.
        setClockOffset(0);
        const DailySummary closed =
            runTask(remote.finalize(m_openWindowId, RequestContext::scoped(QStringLiteral("soak-day-close-next"))));
        note(QStringLiteral("the back office finalises window %1: sales %2, withdrawals %3")
                 .arg(m_openWindowId, money(closed.totalSales), money(closed.totalExpenses)));
        QStringList read;
        for (const DailySummary &summary :
             runTask(m_stack->summaries->getSummariesForDate(businessDay(), QStringLiteral("1"))))
            read << QStringLiteral("%1 %2 sales %3 withdrawals %4")
                        .arg(summary.id.value_or(QString()), summary.isClosed ? QStringLiteral("closed") : QStringLiteral("open"),
                             money(summary.totalSales), money(summary.totalExpenses));
        note(QStringLiteral("the till reads the day's reconciliations: %1").arg(read.join(QStringLiteral("; "))));
    }

    // Made offline once the day's work went, records the back office refuses for good: a withdrawal
    // of a day it has closed, a return of a unit another till returned first, and a product count of
    // a reconciliation the server has finalised. One drain blocks each at once with the server's
    // reason, and nothing waits behind them: nothing is left pending or given up, and the drain
    // stamps its time. The cashier discards them all: they leave the till, and the returned unit
    // leaves its stock figure again.
    void refusedForGood() {
        const QStringList picked = serverRows(QStringLiteral(
            "SELECT i.sale_order_id, i.id, i.product_id FROM sale_order_items i JOIN sale_orders s ON s.id = "
            "i.sale_order_id WHERE s.organization_id = 1 AND s.location_id = 1 AND s.status = 'confirmed' AND "
            "s.discount_amount = 0 AND i.returned_quantity < i.quantity ORDER BY i.id DESC LIMIT 1"));
        const auto stockOf = [this](const QString &product) {
            return onDevice([product](Db &d) {
                return d.scalar(QStringLiteral("SELECT COALESCE(SUM(current_stock), 0) FROM inventory_items WHERE "
                                               "product_id = ? AND location_id = '1'"),
                                {product})
                    .toDouble();
            });
        };
        // A finalised reconciliation of the store, a day's window first: the till counts it offline,
        // as one whose close it has not heard of yet.
        const QStringList finalised = serverRows(QStringLiteral(
            "SELECT id FROM daily_summaries WHERE organization_id = 1 AND location_id = 1 AND is_closed = 1 ORDER BY "
            "shift_id IS NOT NULL, id DESC LIMIT 1"));
        m_connectivity->setOnline(false);
        QString countedSummary;
        if (!finalised.isEmpty()) {
            const ConteoFisicoStartResult started = runTask(m_stack->summaries->startConteoFisico(
                CloseShiftWizardCubit::kLocalCountPrefix + QStringLiteral("soak-refused-%1").arg(m_seed),
                QStringLiteral("1")));
            for (const ConteoFisicoLine &line : started.lines) {
                const std::optional<qint64> product = line.productIdAsInt();
                if (!product || !kPrices.contains(*product)) continue;
                // A figure no count of the server holds: the refusal is never taken as delivered.
                runTask(m_stack->summaries->completePhysicalCount(started.conteoFisicoId, {{line.rowKey(), 9999.0}},
                                                                  finalised.first(), {line}));
                countedSummary = finalised.first();
                break;
            }
        }
        CreateCashOutflowRequest withdrawal;
        withdrawal.date = businessDay();
        withdrawal.locationId = QStringLiteral("1");
        withdrawal.amount = 33;
        withdrawal.notes = QStringLiteral("Retiro rechazado soak %1").arg(m_seed);
        runTask(m_stack->outflows->create(withdrawal));
        QString product;
        double stockBefore = 0;
        if (!picked.isEmpty()) {
            const QStringList c = picked.first().split('|');
            product = c.value(2);
            stockBefore = stockOf(product);
            CreateSaleReturnRequest request;
            request.saleOrderId = c.value(0);
            request.reason = QStringLiteral("Devuelto en otra caja");
            request.items = {CreateSaleReturnLineRequest{c.value(1), 1}};
            try {
                runTask(m_stack->returns->createReturn(request));
            } catch (const std::exception &error) {
                note(QStringLiteral("return refused on the till: %1").arg(QString::fromUtf8(error.what())));
                product.clear();
            }
        }
        m_connectivity->setOnline(true);
        m_server->server().addFault({"POST", "/cash-outflow", 409,
                                     R"({"message":"El día ya está cerrado en esta tienda: no se pueden registrar retiros."})",
                                     1000});
        m_server->server().addFault(
            {"POST", "/sale-return", 409, R"({"message":"Solo se pueden devolver ventas confirmadas."})", 1000});
        note(QStringLiteral("refused for good: a withdrawal of 33, %1 and %2")
                 .arg(product.isEmpty() ? QStringLiteral("no return") : QStringLiteral("a return of product ") + product,
                      countedSummary.isEmpty() ? QStringLiteral("no count")
                                               : QStringLiteral("a count of finalised reconciliation ") + countedSummary));
        const std::optional<QDateTime> stampedBefore = m_stack->engine->lastSync();
        runTask(m_stack->engine->syncNow());
        m_server->server().clearFaults();

        const QList<RefusedSyncEntry> refused = runTask(m_stack->engine->refusedEntries());
        QStringList kinds;
        for (const RefusedSyncEntry &entry : refused) kinds << entry.entityType;
        QStringList expected{QStringLiteral("cash_outflow")};
        if (!countedSummary.isEmpty()) expected << QStringLiteral("physical_count");
        if (!product.isEmpty()) expected << QStringLiteral("sale_return");
        QStringList sorted = kinds;
        sorted.sort();
        if (sorted != expected)
            fail(QStringLiteral("refused for good: blocked [%1], expected [%2]").arg(kinds.join(", "), expected.join(", ")));
        const int pending = runTask(m_stack->queue->getPendingCount());
        const int failedEntries = runTask(m_stack->queue->getFailedCount());
        const QList<BlockedSyncEntry> held = runTask(m_stack->engine->heldBackEntries());
        if (pending + failedEntries > 0 || !held.isEmpty())
            fail(QStringLiteral("behind the records refused for good %1 entr(ies) wait, %2 held, %3 given up")
                     .arg(pending)
                     .arg(held.size())
                     .arg(failedEntries));
        if (!m_stack->engine->lastSync() || m_stack->engine->lastSync() == stampedBefore)
            fail(QStringLiteral("the drain that sent everything but the records refused for good did not stamp its time"));
        for (const RefusedSyncEntry &entry : refused) {
            if (entry.reason.trimmed().isEmpty() || entry.loss.isEmpty())
                fail(QStringLiteral("refused %1 is not named with its reason and its loss").arg(entry.entityType));
            runTask(m_stack->engine->discardRefusedEntry(entry.entryId));
        }
        if (!product.isEmpty() && !money::quantitiesEqual(stockOf(product), stockBefore))
            fail(QStringLiteral("the discarded return left product %1's stock at %2, it was %3")
                     .arg(product, qty(stockOf(product)), qty(stockBefore)));
        const int kept = onDevice([](Db &d) {
            return d.scalar(QStringLiteral("SELECT COUNT(*) FROM cash_outflows_cache WHERE notes LIKE 'Retiro rechazado%'"))
                .toInt();
        });
        if (kept > 0) fail(QStringLiteral("the discarded withdrawal is still on the till"));
        const int countsKept = onDevice([](Db &d) {
            return d.scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'physical_count' AND "
                                           "is_completed = 0"))
                .toInt();
        });
        if (countsKept > 0) fail(QStringLiteral("the discarded count still waits in the queue"));
    }

    // The server refused this till's opening, as the other till's shift was open: the opening
    // waits for the cashier, named with that reason, and the shift's work waits behind it, none of
    // it in the other till's shift. The cashier joins that shift; a drain after sends it all there.
    void joinTheOtherTillsShift() {
        const QList<StuckShiftOpening> stuck = runTask(m_stack->engine->stuckShiftOpenings());
        const bool named = stuck.size() == 1 && stuck.first().shiftLocalId == m_shiftLocalId && stuck.first().blocked &&
                           stuck.first().reason == QString::fromUtf8(SyncEngine::kOpeningRefusedAsAlreadyOpen);
        if (!named) {
            QStringList listed;
            for (const StuckShiftOpening &opening : stuck)
                listed << QStringLiteral("%1 blocked=%2: %3").arg(opening.shiftLocalId, yesNo(opening.blocked), opening.reason);
            fail(QStringLiteral("the refused opening is not the one opening held for the cashier (held: %1)")
                     .arg(listed.isEmpty() ? QStringLiteral("none") : listed.join(" / ")));
        }
        const qint64 early = serverInt(QStringLiteral("SELECT (SELECT COUNT(*) FROM sale_orders WHERE shift_id = %1 AND "
                                                      "id > %2) + (SELECT COUNT(*) FROM cash_outflows WHERE shift_id = "
                                                      "%1 AND id > %3) + (SELECT COUNT(*) FROM sale_returns WHERE "
                                                      "shift_id = %1 AND id > %4)")
                                           .arg(m_otherDeviceShift)
                                           .arg(m_baseIds["sale_orders"])
                                           .arg(m_baseIds["cash_outflows"])
                                           .arg(m_baseIds["sale_returns"]));
        if (early > 0)
            fail(QStringLiteral("%1 record(s) of this till went into the other till's shift %2 before the cashier "
                                "joined it")
                     .arg(early)
                     .arg(m_otherDeviceShift));
        const qint64 joined = runTask(m_stack->engine->joinServerShift(m_shiftLocalId));
        if (joined != m_otherDeviceShift)
            fail(QStringLiteral("joined shift %1, the other till's is %2").arg(joined).arg(m_otherDeviceShift));
        runTask(m_stack->engine->syncNow());
        note(QStringLiteral("the cashier joined the other till's shift %1").arg(m_otherDeviceShift));
    }

    // ---------------------------------------------------------------- checks

    void check() {
        checkQueue();
        checkSales();
        checkShift();
        checkOrganisations();
        checkRefundBound();
        checkOthers();
        checkDayDraftCount();
        checkWindows();
        checkStock();
        for (const QString &missing : missingPulledRows()) fail(missing);
    }

    // The server's reconciliations of the day draft's day (none but the draft itself), as a list
    // for an SQL "IN"; the empty list when no seed made one.
    QString dayDraftsOnServer() {
        if (!m_draftDay) return QStringLiteral("NULL");
        return QStringLiteral("SELECT id FROM daily_summaries WHERE organization_id = 1 AND location_id = 1 AND "
                              "shift_id IS NULL AND date = '%1'")
            .arg(m_draftDay->toString(Qt::ISODate));
    }

    // A window's figures beside its records', as rows "id|sales|withdrawals|records' sales|records'
    // withdrawals": each row whose figures are not its records' sum is a fault. Returns how many
    // of the windows hold records.
    int failWindowsOffTheirRecords(const QString &window, const QStringList &rows) {
        int withRecords = 0;
        for (const QString &row : rows) {
            const QStringList c = row.split('|');
            if (c.value(1) != c.value(3) || c.value(2) != c.value(4))
                fail(QStringLiteral("%1 %2 holds sales|withdrawals %3|%4, its records %5|%6")
                         .arg(window, c.value(0), c.value(1), c.value(2), c.value(3), c.value(4)));
            if (c.value(3).toDouble() != 0 || c.value(4).toDouble() != 0) ++withRecords;
        }
        return withRecords;
    }

    // Where the seed finalised a day window with records of it on the till, the windows checked on
    // a side must hold records: a check of empty windows proves nothing.
    void failEmptyDayWindows(const QString &side, int withRecords) {
        if (m_dayWindow && withRecords == 0)
            fail(QStringLiteral("%1, no closed window of a day with records was checked").arg(side));
    }

    // Rows "server id|sales|withdrawals" of the server and of the till's copies: each copy the till
    // holds of a record the server has carries the server's figures.
    void failCopiesOffTheServer(const QString &window, const QString &serverSql, const QString &deviceSql) {
        std::map<QString, QString> server;
        for (const QString &row : serverRows(serverSql)) server.emplace(row.section('|', 0, 0), row.section('|', 1));
        for (const QString &row : deviceRows(deviceSql)) {
            const auto found = server.find(row.section('|', 0, 0));
            if (found != server.end() && found->second != row.section('|', 1))
                fail(QStringLiteral("%1 %2 holds sales|withdrawals %3 on the till, %4 on the server")
                         .arg(window, found->first, row.section('|', 1), found->second));
        }
    }

    // The business day of the instant `column` holds, in SQL: an open window of a day ends with it.
    static QString businessDaySql(const QString &column) {
        return QStringLiteral("date(%1, '%2 seconds')").arg(column).arg(businessday::offsetSeconds());
    }

    // On the server, every closed shift's and every closed window of a day's sales and withdrawals
    // are the sum of their own records (those that arrived after the close too); a shift's
    // reconciliation holds its shift's figures; no record outside the shifts is in two windows.
    void checkWindows() {
        const QString counted = QStringLiteral("status IN ('confirmed', 'fullyReturned')");
        failWindowsOffTheirRecords(
            QStringLiteral("closed shift"),
            serverRows(
                QStringLiteral("SELECT s.id || '|' || printf('%.2f|%.2f', s.total_sales, s.total_outflows) || '|' || "
                               "printf('%.2f|%.2f', (SELECT COALESCE(SUM(total), 0) FROM sale_orders WHERE shift_id = "
                               "s.id AND %1), (SELECT COALESCE(SUM(amount), 0) FROM cash_outflows WHERE shift_id = s.id "
                               "AND deleted_at IS NULL)) FROM shifts s WHERE s.status = 'closed'")
                    .arg(counted)));
        const int serverWindows = failWindowsOffTheirRecords(
            QStringLiteral("closed window of a day"),
            serverRows(
                QStringLiteral("SELECT d.id || '|' || printf('%.2f|%.2f', d.total_sales, d.total_outflows) || '|' || "
                               "printf('%.2f|%.2f', (SELECT COALESCE(SUM(total), 0) FROM sale_orders o WHERE "
                               "o.location_id = d.location_id AND o.shift_id IS NULL AND o.%1 AND o.confirmed_at >= "
                               "d.period_start AND o.confirmed_at < d.closed_at), (SELECT COALESCE(SUM(amount), 0) FROM "
                               "cash_outflows w WHERE w.location_id = d.location_id AND w.date = d.date AND w.shift_id IS "
                               "NULL AND w.deleted_at IS NULL AND w.created_at < d.closed_at AND (w.created_at >= "
                               "d.period_start OR d.period_start = (SELECT MIN(x.period_start) FROM daily_summaries x "
                               "WHERE x.location_id = d.location_id AND x.date = d.date AND x.shift_id IS NULL)))) FROM "
                               "daily_summaries d WHERE d.shift_id IS NULL AND d.is_closed = 1 AND d.closed_at IS NOT NULL")
                    .arg(counted)));
        failEmptyDayWindows(QStringLiteral("on the server"), serverWindows);
        for (const QString &id : serverRows(
                 QStringLiteral("SELECT d.id FROM daily_summaries d JOIN shifts s ON s.id = d.shift_id WHERE s.status = "
                                "'closed' AND printf('%.2f|%.2f|%.2f', d.total_sales, d.total_outflows, d.expected_cash) "
                                "<> printf('%.2f|%.2f|%.2f', s.total_sales, s.total_outflows, s.expected_cash)")))
            fail(QStringLiteral("the reconciliation %1 of a closed shift does not hold its shift's figures").arg(id));
        for (const QString &id : serverRows(
                 QStringLiteral("SELECT o.id FROM sale_orders o WHERE o.shift_id IS NULL AND o.%1 AND (SELECT COUNT(*) "
                                "FROM daily_summaries d WHERE d.location_id = o.location_id AND d.shift_id IS NULL AND "
                                "d.period_start <= o.confirmed_at AND (d.closed_at > o.confirmed_at OR (d.closed_at IS "
                                "NULL AND %2 = d.date))) > 1")
                     .arg(counted, businessDaySql(QStringLiteral("o.confirmed_at")))))
            fail(QStringLiteral("sale %1 of no shift is in two windows of its day").arg(id));
        checkWindowsOnDevice();
    }

    // The same on the till, from its own file as its pulls left it: every closed shift and closed
    // window of a day it holds is the sum of the records it holds there, and holds the server's
    // figures where it has the server's copy; every sale and withdrawal it holds is in a shift it
    // holds, or in at most one window of its day.
    void checkWindowsOnDevice() {
        const QString counted = QStringLiteral("status IN ('confirmed', 'fullyReturned')");
        const QString noShift = QStringLiteral("(%1shift_id IS NULL OR %1shift_id = '')");
        const QString kept = QStringLiteral("IFNULL(w.pending_delete, 0) = 0");
        const QString at = QStringLiteral("julianday(COALESCE(o.confirmed_at, o.created_at))");
        // A shift closed here and set aside when the cashier joined another till's is no window: its
        // records went to the joined shift, and it keeps what was counted here.
        const QString current = QStringLiteral("IFNULL(s.conflict_state, '') <> 'superseded'");
        failWindowsOffTheirRecords(
            QStringLiteral("on the till, closed shift"),
            deviceRows(
                QStringLiteral("SELECT s.local_id || '|' || printf('%.2f|%.2f', s.total_sales, s.total_outflows) || '|' || "
                               "printf('%.2f|%.2f', (SELECT COALESCE(SUM(o.total), 0) FROM sales o WHERE o.shift_id = "
                               "s.local_id AND o.%1), (SELECT COALESCE(SUM(w.amount), 0) FROM cash_outflows_cache w WHERE "
                               "w.shift_id = s.local_id AND %2)) FROM shifts s WHERE s.status = 'closed' AND %3")
                    .arg(counted, kept, current)));
        const int deviceWindows = failWindowsOffTheirRecords(
            QStringLiteral("on the till, closed window of a day"),
            deviceRows(
                QStringLiteral("SELECT d.id || '|' || printf('%.2f|%.2f', d.total_sales, d.total_expenses) || '|' || "
                               "printf('%.2f|%.2f', (SELECT COALESCE(SUM(o.total), 0) FROM sales o WHERE "
                               "trim(o.location_id) = trim(d.location_id) AND %1 AND o.%2 AND %3 >= "
                               "julianday(d.period_start) AND %3 < julianday(d.closed_at)), (SELECT COALESCE(SUM(w.amount), "
                               "0) FROM cash_outflows_cache w WHERE trim(w.location_id) = trim(d.location_id) AND w.date = "
                               "substr(d.date, 1, 10) AND %4 AND %5 AND julianday(w.created_at) < julianday(d.closed_at) "
                               "AND (julianday(w.created_at) >= julianday(d.period_start) OR julianday(d.period_start) = "
                               "(SELECT MIN(julianday(x.period_start)) FROM daily_summaries x WHERE trim(x.location_id) = "
                               "trim(d.location_id) AND substr(x.date, 1, 10) = substr(d.date, 1, 10) AND %6)))) FROM "
                               "daily_summaries d WHERE %7 AND d.is_closed = 1 AND d.closed_at IS NOT NULL")
                    .arg(noShift.arg(QStringLiteral("o.")), counted, at, noShift.arg(QStringLiteral("w.")), kept,
                         noShift.arg(QStringLiteral("x.")), noShift.arg(QStringLiteral("d.")))));
        failEmptyDayWindows(QStringLiteral("on the till"), deviceWindows);
        // A closed shift's reconciliation, its own draft or the server's copy, holds the shift's figures.
        for (const QString &id : deviceRows(
                 QStringLiteral("SELECT d.id FROM daily_summaries d JOIN shifts s ON d.shift_id IN (s.local_id, "
                                "CAST(s.server_id AS TEXT)) WHERE s.status = 'closed' AND %1 AND printf('%.2f|%.2f|%.2f', "
                                "d.total_sales, d.total_expenses, d.expected_cash) <> printf('%.2f|%.2f|%.2f', "
                                "s.total_sales, s.total_outflows, s.expected_cash)")
                     .arg(current)))
            fail(QStringLiteral("on the till, the reconciliation %1 of a closed shift does not hold its shift's figures")
                     .arg(id));
        // Where the till holds the server's copy, the server's figures.
        failCopiesOffTheServer(
            QStringLiteral("closed shift"),
            QStringLiteral("SELECT id || '|' || printf('%.2f|%.2f', total_sales, total_outflows) FROM shifts WHERE "
                           "status = 'closed'"),
            QStringLiteral("SELECT server_id || '|' || printf('%.2f|%.2f', total_sales, total_outflows) FROM shifts "
                           "WHERE status = 'closed' AND server_id IS NOT NULL"));
        failCopiesOffTheServer(
            QStringLiteral("reconciliation"),
            QStringLiteral("SELECT id || '|' || printf('%.2f|%.2f', total_sales, total_outflows) FROM daily_summaries "
                           "WHERE is_closed = 1"),
            QStringLiteral("SELECT id || '|' || printf('%.2f|%.2f', total_sales, total_expenses) FROM daily_summaries "
                           "WHERE is_closed = 1 AND id NOT LIKE 'local:%'"));
        // Every record in a shift the till holds, or in at most one window of its day.
        for (const QString &id : deviceRows(
                 QStringLiteral("SELECT o.id FROM sales o WHERE o.%1 AND NOT %2 AND NOT EXISTS (SELECT 1 FROM shifts s "
                                "WHERE s.local_id = o.shift_id) UNION ALL SELECT w.id FROM cash_outflows_cache w WHERE "
                                "%3 AND NOT %4 AND NOT EXISTS (SELECT 1 FROM shifts s WHERE s.local_id = w.shift_id)")
                     .arg(counted, noShift.arg(QStringLiteral("o.")), kept, noShift.arg(QStringLiteral("w.")))))
            fail(QStringLiteral("record %1 is in a shift the till does not hold").arg(id));
        for (const QString &id : deviceRows(
                 QStringLiteral("SELECT o.id FROM sales o WHERE %1 AND o.%2 AND (SELECT COUNT(*) FROM daily_summaries d "
                                "WHERE trim(d.location_id) = trim(o.location_id) AND %3 AND julianday(d.period_start) <= "
                                "%4 AND (julianday(d.closed_at) > %4 OR (d.closed_at IS NULL AND %5 = substr(d.date, 1, "
                                "10)))) > 1")
                     .arg(noShift.arg(QStringLiteral("o.")), counted, noShift.arg(QStringLiteral("d.")), at,
                          businessDaySql(QStringLiteral("COALESCE(o.confirmed_at, o.created_at)")))))
            fail(QStringLiteral("sale %1 of no shift is in two windows of its day on the till").arg(id));
    }

    // The count completed while its day draft was being sent reached that draft on the server as
    // it was counted, once, and the draft is there once, with no copy left on the device.
    void checkDayDraftCount() {
        if (!m_draftDay) return;
        const QStringList drafts = serverRows(dayDraftsOnServer());
        if (drafts.size() != 1) {
            fail(QStringLiteral("the day draft of %1 is %2 time(s) on the server")
                     .arg(m_draftDay->toString(Qt::ISODate))
                     .arg(drafts.size()));
            return;
        }
        const qint64 counts =
            serverInt(QStringLiteral("SELECT COUNT(*) FROM physical_counts WHERE daily_summary_id = %1").arg(drafts[0]));
        if (counts != 1) fail(QStringLiteral("the day draft %1 holds %2 count(s), expected one").arg(drafts[0]).arg(counts));
        QStringList expected;
        for (const auto &[product, counted] : m_draftCounted) expected << QStringLiteral("%1=%2").arg(product).arg(counted);
        const QStringList count = serverRows(
            QStringLiteral("SELECT i.product_id || '=' || CAST(i.counted_quantity AS INTEGER) FROM physical_count_items i "
                           "JOIN physical_counts c ON c.id = i.count_id WHERE c.daily_summary_id = %1 AND "
                           "i.counted_quantity IS NOT NULL ORDER BY i.product_id").arg(drafts[0]));
        if (count != expected)
            fail(QStringLiteral("the count of the day draft %1 holds [%2], expected [%3]")
                     .arg(drafts[0], count.join(", "), expected.join(", ")));
        const int local = onDevice([](Db &d) {
            return d.scalar(QStringLiteral("SELECT COUNT(*) FROM daily_summaries WHERE id LIKE 'local:%' AND "
                                           "id NOT LIKE 'local:shift-close:%'"))
                .toInt();
        });
        if (local != 0) fail(QStringLiteral("the day draft's local copy is still on the device"));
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
        const qint64 created = serverInt(
            QStringLiteral("SELECT COUNT(*) FROM sale_orders WHERE id > %1 AND organization_id = 1").arg(base));
        // A sale cancelled on the device before its creation ever reached the server (refused for a
        // product taken off sale, say) is dropped with its creation: nothing of it is sent.
        qsizetype neverSent = 0;
        for (const SoldSale &sold : m_sales) {
            const std::optional<Sale> local = runTask(m_stack->saleDao->getByLocalId(sold.localId));
            if (!local) {
                fail(QStringLiteral("sale %1 is gone from the device").arg(sold.localId));
                continue;
            }
            bool numeric = false;
            const qint64 serverId = local->id.toLongLong(&numeric);
            if (sold.final == Final::cancelled && local->status == SaleStatus::cancelled && local->isSynced &&
                local->id == sold.localId) {
                ++neverSent;
                note(QStringLiteral("sale %1, cancelled before its creation reached the server, was never sent")
                         .arg(sold.localId));
                continue;
            }
            if (!local->isSynced || !numeric || serverId <= base) {
                fail(QStringLiteral("sale %1 lacks its server id (id %2, synced %3)")
                         .arg(sold.localId, local->id, local->isSynced ? "yes" : "no"));
                continue;
            }
            static const char *const kStatus[] = {"confirmed", "cancelled", "draft"};
            const QString expectedStatus = QString::fromLatin1(kStatus[int(sold.final)]);
            const QString head = serverText(QStringLiteral("SELECT status || '|' || printf('%.2f', total) || '|' || "
                                                           "location_id FROM sale_orders WHERE id = %1")
                                                .arg(serverId));
            // Every sale of the shop's file is rung up at store 1.
            const QString expectedHead = expectedStatus + '|' + money(sold.total) + QStringLiteral("|1");
            if (head != expectedHead)
                fail(QStringLiteral("sale %1 (server %2) is '%3' on the server (status|total|store), expected '%4'")
                         .arg(sold.localId).arg(serverId).arg(head, expectedHead));
            // The till's queue is sent by whoever of the shop is signed in: the server credits the
            // sale to the maker or to a person who used the till after.
            const QString sender = serverText(QStringLiteral("SELECT user_id FROM sale_orders WHERE id = %1").arg(serverId));
            QStringList tillUsers{m_admin.userId};
            if (m_withSeller) tillUsers << m_cashier.userId;
            if (m_handOver) tillUsers << m_leaver.userId;
            if (!tillUsers.contains(sender))
                fail(QStringLiteral("sale %1 (server %2) is credited to user %3, who never used the till")
                         .arg(sold.localId).arg(serverId).arg(sender));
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
        if (created != m_sales.size() - neverSent)
            fail(QStringLiteral("the server holds %1 new sale(s) for %2 recorded and sent")
                     .arg(created)
                     .arg(m_sales.size() - neverSent));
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
        const qint64 opened = m_night ? 2 : 1;
        if (newShifts != opened)
            fail(QStringLiteral("the server holds %1 new shift(s) for %2 opened").arg(newShifts).arg(opened));
        if (m_superseded) {
            checkJoinedShift(*local);
            return;
        }
        if (!local->serverId || local->pendingSync || local->status != ShiftStatus::closed) {
            fail(QStringLiteral("the shift is not synced closed on the device"));
            return;
        }
        if (m_night)
            checkTheNight(*local);
        else
            checkShiftCarriesItsWork(*local->serverId);
        checkLeaverSales(*local->serverId);
        checkClosedFigures(*local->serverId);
        const QString head = serverText(QStringLiteral("SELECT status || '|' || COALESCE(daily_summary_id, '') FROM "
                                                       "shifts WHERE id = %1").arg(*local->serverId));
        const QStringList parts = head.split('|');
        if (parts.value(0) != QLatin1String("closed") || parts.value(1).isEmpty()) {
            fail(QStringLiteral("server shift %1 is '%2', expected closed with a reconciliation").arg(*local->serverId).arg(head));
            return;
        }
        // The count went with a queued closing, or after a close the server confirmed at once: either
        // way it is on the shift's reconciliation once, with the counted quantities, and nowhere else.
        // Whether it was finalised depends on the faults: a refused finalisation leaves it open.
        const QString summaryId = parts.value(1);
        const QStringList strayCounts = serverRows(
            QStringLiteral("SELECT id || ' (reconciliation ' || daily_summary_id || ')' FROM physical_counts WHERE "
                           "id > %1 AND daily_summary_id <> %2 AND daily_summary_id NOT IN (%3)")
                .arg(m_baseIds["physical_counts"])
                .arg(summaryId, dayDraftsOnServer()));
        if (!strayCounts.isEmpty())
            fail(QStringLiteral("physical counts outside the shift's reconciliation %1: %2")
                     .arg(summaryId, strayCounts.join(", ")));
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

    // The cashier joined the other till's shift after closing this one offline: the day's work went
    // into that shift, which stays open (the other till runs it) holding the other till's float
    // and this till's records; this till's shift stays on the device, closed with its own float and
    // count and set aside, and the cashier was told so.
    void checkJoinedShift(const LocalShift &local) {
        if (local.serverId || local.pendingSync || local.status != ShiftStatus::closed ||
            local.conflictState != LocalShiftConflictState::superseded)
            fail(QStringLiteral("the shift closed here is not kept closed and set aside on the device after the join "
                                "(server id %1, pending %2, in conflict %3)")
                     .arg(local.serverId ? QString::number(*local.serverId) : QStringLiteral("none"))
                     .arg(yesNo(local.pendingSync), yesNo(local.conflictState.has_value())));
        if (!local.actualCash || !money::amountsEqual(*local.actualCash, m_countedCash))
            fail(QStringLiteral("the count of the shift closed here is not kept on the device"));
        checkShiftCarriesItsWork(m_otherDeviceShift);
        checkLeaverSales(m_otherDeviceShift);
        const QString head = serverText(QStringLiteral("SELECT status FROM shifts WHERE id = %1").arg(m_otherDeviceShift));
        if (head != QLatin1String("open"))
            fail(QStringLiteral("the other till's shift %1 is '%2' after the join: this till's close closed it")
                     .arg(m_otherDeviceShift)
                     .arg(head));
        bool told = false;
        for (const QString &notice : m_notices) told = told || notice.contains(QStringLiteral("historial de esta caja"));
        if (!told) fail(QStringLiteral("the cashier was not told the float and the count stay on this till"));
    }

    // After a night offline: both shifts on the server, neither superseded; every sale, return and
    // withdrawal in the shift and the business day it was made in, on the device and on the
    // server; the morning shift's figures and each day's figures the same on both sides.
    void checkTheNight(const LocalShift &evening) {
        const std::optional<LocalShift> morning = runTask(std::make_shared<ShiftDao>(m_db)->getByLocalId(m_morningLocalId));
        if (!morning) {
            fail(QStringLiteral("the morning shift's row is gone from the device"));
            return;
        }
        if (evening.conflictState || morning->conflictState)
            fail(QStringLiteral("an opening of the night is marked in conflict on the device (evening %1, morning %2)")
                     .arg(evening.conflictState ? int(*evening.conflictState) : -1)
                     .arg(morning->conflictState ? int(*morning->conflictState) : -1));
        if (m_notices.contains(QString::fromUtf8(SyncEngine::kSupersededCloseNotice)))
            fail(QStringLiteral("the user was told a closing was superseded"));
        if (!morning->serverId || morning->pendingSync) {
            fail(QStringLiteral("the morning shift is not synchronised on the device"));
            return;
        }
        const QDate today = businessDayOf(QDateTime::currentDateTimeUtc());
        const std::map<QString, qint64> serverShift{{m_shiftLocalId, *evening.serverId}, {m_morningLocalId, *morning->serverId}};

        // The shifts and the evening's reconciliation, each on its own day.
        const QString eveningHead = serverText(QStringLiteral("SELECT status || '|' || opened_at || '|' || "
                                                              "COALESCE(closed_at, '') || '|' || COALESCE(daily_summary_id, '') "
                                                              "FROM shifts WHERE id = %1").arg(*evening.serverId));
        const QStringList e = eveningHead.split('|');
        if (e.value(0) != QLatin1String("closed") || businessDayOfText(e.value(1)) != m_yesterday ||
            businessDayOfText(e.value(2)) != m_yesterday)
            fail(QStringLiteral("the evening shift %1 is '%2' on the server (status|opened|closed|reconciliation), "
                                "expected closed on %3")
                     .arg(*evening.serverId).arg(eveningHead, m_yesterday.toString(Qt::ISODate)));
        if (!e.value(3).isEmpty()) {
            const QString date = serverText(QStringLiteral("SELECT date FROM daily_summaries WHERE id = %1").arg(e.value(3)));
            if (date != m_yesterday.toString(Qt::ISODate))
                fail(QStringLiteral("the evening's reconciliation %1 is dated %2, expected %3")
                         .arg(e.value(3), date, m_yesterday.toString(Qt::ISODate)));
        }
        const QString morningHead = serverText(QStringLiteral("SELECT status || '|' || opened_at FROM shifts WHERE id = %1")
                                                   .arg(*morning->serverId));
        if (morningHead.section('|', 0, 0) != QLatin1String("open") ||
            businessDayOfText(morningHead.section('|', 1)) != today)
            fail(QStringLiteral("the morning shift %1 is '%2' on the server, expected open on %3")
                     .arg(*morning->serverId).arg(morningHead, today.toString(Qt::ISODate)));

        // Each confirmed sale; and the days' takings on both sides.
        std::map<QDate, double> deviceTakings;
        std::map<QDate, double> serverTakings;
        const QStringList released = blockedSalesServerIds();
        for (const SoldSale &sold : m_sales) {
            if (sold.final != Final::confirmed) continue;
            const std::optional<Sale> local = runTask(m_stack->saleDao->getByLocalId(sold.localId));
            if (!local || !local->isSynced) continue;  // checkSales names it
            const std::optional<SqlRow> row = onDevice([id = sold.localId](Db &d) {
                return d.queryOne(QStringLiteral("SELECT COALESCE(shift_id, '') AS shift, created_at, total FROM sales "
                                                 "WHERE local_id = ?"),
                                  {id});
            });
            if (!row) continue;
            const std::optional<QDate> deviceDay = businessDayOfText(row->value("created_at").toString());
            if (row->value("shift").toString() != sold.shiftLocalId || deviceDay != sold.day)
                fail(QStringLiteral("sale %1 is in shift '%2' on %3 on the device, made in shift '%4' on %5")
                         .arg(sold.localId, row->value("shift").toString(),
                              deviceDay ? deviceDay->toString(Qt::ISODate) : QStringLiteral("?"), sold.shiftLocalId,
                              sold.day.toString(Qt::ISODate)));
            if (deviceDay) deviceTakings[*deviceDay] += row->value("total").toDouble();
            const QStringList server = serverText(QStringLiteral("SELECT COALESCE(shift_id, '') || '|' || "
                                                                 "COALESCE(confirmed_at, created_at) || '|' || total FROM "
                                                                 "sale_orders WHERE id = %1")
                                                      .arg(local->id.toLongLong()))
                                           .split('|');
            const std::optional<QDate> serverDay = businessDayOfText(server.value(1));
            if (serverDay) serverTakings[*serverDay] += server.value(2).toDouble();
            const QString expectedShift = QString::number(serverShift.at(sold.shiftLocalId));
            if ((server.value(0) != expectedShift && !released.contains(local->id)) || serverDay != sold.day)
                fail(QStringLiteral("sale %1 (server %2) is in shift '%3' on %4 on the server, made in shift %5 on %6")
                         .arg(sold.localId, local->id, server.value(0), server.value(1), expectedShift,
                              sold.day.toString(Qt::ISODate)));
        }
        for (const auto &[day, takings] : serverTakings)
            if (money(takings) != money(deviceTakings[day]))
                fail(QStringLiteral("the day's sales of %1: %2 on the server, %3 on the device")
                         .arg(day.toString(Qt::ISODate), money(takings), money(deviceTakings[day])));

        // The evening's return.
        for (const QString &row : serverRows(QStringLiteral("SELECT id || '|' || COALESCE(shift_id, '') || '|' || created_at "
                                                            "FROM sale_returns WHERE id > %1 AND organization_id = 1")
                                                 .arg(m_baseIds["sale_returns"]))) {
            const QStringList c = row.split('|');
            if (c.value(1) != QString::number(*evening.serverId) || businessDayOfText(c.value(2)) != m_yesterday)
                fail(QStringLiteral("server return %1 is in shift '%2' at %3, made in the evening shift %4 on %5")
                         .arg(c.value(0), c.value(1), c.value(2))
                         .arg(*evening.serverId)
                         .arg(m_yesterday.toString(Qt::ISODate)));
        }
        const SqlRows returns = onDevice([sale = m_returnSaleId](Db &d) {
            return d.query(QStringLiteral("SELECT id, COALESCE(shift_id, '') AS shift, sort_ts FROM "
                                          "sale_returns_summary_cache WHERE sale_order_id = ?"),
                           {sale});
        });
        for (const SqlRow &row : returns) {
            const QDate day = businessDayOf(QDateTime::fromMSecsSinceEpoch(row.value("sort_ts").toLongLong(), QTimeZone::utc()));
            if (row.value("shift").toString() != m_shiftLocalId || day != m_yesterday)
                fail(QStringLiteral("return %1 is in shift '%2' on %3 on the device, made in the evening shift on %4")
                         .arg(row.value("id").toString(), row.value("shift").toString(), day.toString(Qt::ISODate),
                              m_yesterday.toString(Qt::ISODate)));
        }

        // Each withdrawal kept, in its shift and its day on both sides.
        for (const auto &[notes, outflow] : m_keptOutflows) {
            const QString expectedShift = QString::number(serverShift.at(outflow.shiftLocalId));
            const QString expected = QStringLiteral("%1|%2").arg(expectedShift, outflow.day.toString(Qt::ISODate));
            const QString server = serverText(QStringLiteral("SELECT COALESCE(shift_id, '') || '|' || date FROM "
                                                             "cash_outflows WHERE id > %1 AND deleted_at IS NULL AND "
                                                             "notes = '%2'")
                                                  .arg(m_baseIds["cash_outflows"])
                                                  .arg(notes));
            if (server != expected)
                fail(QStringLiteral("withdrawal '%1' is '%2' on the server (shift|day), expected '%3'").arg(notes, server, expected));
            const QString device = onDevice([withNotes = notes](Db &d) {
                return d.scalar(QStringLiteral("SELECT COALESCE(shift_id, '') || '|' || date FROM cash_outflows_cache "
                                               "WHERE pending_delete = 0 AND notes = ?"),
                                {withNotes})
                    .toString();
            });
            const QString expectedHere = QStringLiteral("%1|%2").arg(outflow.shiftLocalId, outflow.day.toString(Qt::ISODate));
            if (device != expectedHere)
                fail(QStringLiteral("withdrawal '%1' is '%2' on the device (shift|day), expected '%3'")
                         .arg(notes, device, expectedHere));
        }

        // The open morning shift: the same figures on the till and on the server.
        const std::optional<Shift> active = runTask(m_stack->shifts->getActive(1));
        const std::optional<Shift> onServer = runTask(ShiftRemoteSource(m_signedIn.api).getById(*morning->serverId));
        if (!active || !onServer) {
            fail(QStringLiteral("the morning shift is not open on the %1").arg(active ? "server" : "device"));
            return;
        }
        const ShiftLocalTurnover turnover = runTask(m_stack->shifts->resolveLocalTurnover(*active));
        if (!turnover.cashExpectation) {
            fail(QStringLiteral("the morning shift's figures could not be computed on the device"));
            return;
        }
        const ShiftCashExpectation &f = *turnover.cashExpectation;
        const QString here = QStringList{money(f.totalSales), money(f.totalReturns), money(f.totalOutflows),
                                         money(f.expectedCash)}.join('|');
        const QString there = QStringList{money(onServer->totalSales), money(onServer->totalReturns),
                                          money(onServer->totalOutflows), money(onServer->expectedCash)}.join('|');
        if (here != there)
            fail(QStringLiteral("the morning shift holds sales|returns|withdrawals|expected %1 on the device, %2 on the "
                                "server").arg(here, there));
        note(QStringLiteral("morning shift: sales|returns|withdrawals|expected %1 on both sides").arg(here));
    }

    // The records made outside every shift, as a list for an SQL "IN" of client references.
    QString outsideShiftsSql() const {
        QStringList quoted{QStringLiteral("''")};
        for (const QString &id : m_outsideShifts) quoted << QStringLiteral("'%1'").arg(id);
        return quoted.join(',');
    }

    // Every sale confirmed, return and withdrawal the day made on this device in its shift is
    // inside it; those made outside every shift are in none.
    void checkShiftCarriesItsWork(qint64 shift) {
        const QString where = QStringLiteral("id > %1 AND organization_id = 1 AND (shift_id IS NULL OR shift_id <> %2) "
                                             "AND COALESCE(client_reference, '') NOT IN (%3)");
        for (const char *table : {"sale_orders", "cash_outflows"})
            for (const QString &id : serverRows(QStringLiteral("SELECT id FROM %1 WHERE shift_id IS NOT NULL AND "
                                                               "client_reference IN (%2)")
                                                    .arg(QLatin1String(table), outsideShiftsSql())))
                fail(QStringLiteral("server %1 %2, made outside every shift, is in one").arg(QLatin1String(table), id));
        const QStringList released = blockedSalesServerIds();
        for (const QString &id : serverRows(QStringLiteral("SELECT id FROM sale_orders WHERE status IN ('confirmed', "
                                                           "'fullyReturned') AND ") +
                                            where.arg(m_baseIds["sale_orders"]).arg(shift).arg(outsideShiftsSql())))
            if (!released.contains(id))
                fail(QStringLiteral("server sale %1 is not in the shift %2 it was made in").arg(id).arg(shift));
        for (const QString &id : serverRows(QStringLiteral("SELECT id FROM sale_returns WHERE ") +
                                            where.arg(m_baseIds["sale_returns"]).arg(shift).arg(outsideShiftsSql())))
            fail(QStringLiteral("server return %1 is not in the shift %2 it was made in").arg(id).arg(shift));
        for (const QString &id : serverRows(QStringLiteral("SELECT id FROM cash_outflows WHERE ") +
                                            where.arg(m_baseIds["cash_outflows"]).arg(shift).arg(outsideShiftsSql())))
            fail(QStringLiteral("server withdrawal %1 is not in the shift %2 it was made in").arg(id).arg(shift));
    }

    // The leaving cashier's sales, sent by whoever signed in after: each confirmed one inside the
    // shift it was made in, blocked for a while or not (its shift's closing waited for it), so the
    // closed figures count it.
    void checkLeaverSales(qint64 shift) {
        for (const SoldSale &sold : m_sales) {
            if (!m_leaverSales.contains(sold.localId)) continue;
            const std::optional<Sale> local = runTask(m_stack->saleDao->getByLocalId(sold.localId));
            if (!local || !local->isSynced) continue;  // checkSales names it
            const QStringList row = serverText(QStringLiteral("SELECT COALESCE(shift_id, '') || '|' || user_id FROM "
                                                              "sale_orders WHERE id = %1")
                                                   .arg(local->id.toLongLong()))
                                        .split('|');
            // Never signed in again, the cashier sent nothing: whoever came after did, and the
            // queue entry names the cashier as the sale's maker, so the server credits the sale to
            // them, not to the session that happened to send it.
            if (row.value(1) != m_leaver.userId)
                fail(QStringLiteral("the leaving cashier's sale %1 (server %2) is credited to user %3, not to the "
                                    "cashier who made it")
                         .arg(sold.localId, local->id, row.value(1)));
            const QString expected = QString::number(shift);
            if (sold.final == Final::confirmed && row.value(0) != expected)
                fail(QStringLiteral("the leaving cashier's sale %1 (server %2) is in shift '%3' on the server, expected '%4'")
                         .arg(sold.localId, local->id, row.value(0), expected));
        }
    }

    // The server's closed shift holds the figures the device computed when it was closed.
    // The server ids of the sales that were blocked (by their local id or their server id).
    QStringList blockedSalesServerIds() {
        QStringList ids;
        for (const QString &id : m_blockedSales) {
            const std::optional<Sale> local = runTask(m_stack->saleDao->getByLocalId(id));
            ids << (local ? local->id : id);
        }
        return ids;
    }

    // `openingOnServer`: how much more the server's shift opened with than the device's did.
    void checkClosedFigures(qint64 shift, double openingOnServer = 0) {
        // Sales blocked for a while are in them too: their shift's closing waited for them.
        if (!m_closed) return;
        const ShiftCashExpectation &f = m_closeFigures;
        const double expectedCash = money::round(f.expectedCash + openingOnServer);
        const QString expected = QStringList{money(f.totalSales), money(f.totalReturns), money(f.totalOutflows),
                                             money(expectedCash), money(m_countedCash),
                                             money(m_countedCash - expectedCash)}
                                     .join('|');
        const QString actual = serverText(
            QStringLiteral("SELECT printf('%.2f|%.2f|%.2f|%.2f|%.2f|%.2f', total_sales, total_returns, total_outflows, "
                           "expected_cash, actual_cash, difference) FROM shifts WHERE id = %1 AND status = 'closed'")
                .arg(shift));
        if (actual != expected)
            fail(QStringLiteral("closed shift %1 holds sales|returns|withdrawals|expected|counted|difference %2 on the "
                                "server, %3 as the device closed it")
                     .arg(shift)
                     .arg(actual, expected));
    }

    // Every new server record is in the organisation and the store whose file queued it: the other
    // organisation's in its store 4, the shop's in its store 1; each other sale exactly once.
    void checkOrganisations() {
        for (const char *table : {"sale_orders", "sale_returns", "cash_outflows", "shifts", "inventory_movements",
                                  "inventory_conversions", "daily_summaries"}) {
            const QStringList wrong = serverRows(
                QStringLiteral("SELECT id || ' (organisation ' || organization_id || ', store ' || location_id || ')' "
                               "FROM %1 WHERE id > %2 AND NOT ((organization_id = 1 AND location_id = 1) OR "
                               "(organization_id = 2 AND location_id = 4))")
                    .arg(QString::fromLatin1(table))
                    .arg(m_baseIds[table]));
            for (const QString &row : wrong)
                fail(QStringLiteral("%1 %2 is not in the store its file recorded it in").arg(QString::fromLatin1(table), row));
        }
        const qint64 otherSales = serverInt(QStringLiteral("SELECT COUNT(*) FROM sale_orders WHERE id > %1 AND "
                                                           "organization_id = 2")
                                                .arg(m_baseIds["sale_orders"]));
        if (otherSales != m_otherSales.size())
            fail(QStringLiteral("the other organisation holds %1 new sale(s) for %2 recorded")
                     .arg(otherSales)
                     .arg(m_otherSales.size()));
    }

    // Bound to the other organisation's file after its last drain: its queue settled and each of
    // its sales on the server once, in its store, by its admin.
    void checkOtherOrganisationFile() {
        const SqlRows rows = onDevice([](Db &d) {
            return d.query(QStringLiteral("SELECT id, entity_type, last_error FROM sync_queue WHERE is_completed = 0"));
        });
        for (const SqlRow &row : rows)
            fail(QStringLiteral("the other organisation's queue entry #%1 (%2) left unfinished: %3")
                     .arg(row.value("id").toString(), row.value("entity_type").toString(),
                          row.value("last_error").toString()));
        for (const SoldSale &sold : m_otherSales) {
            const std::optional<Sale> local = runTask(m_stack->saleDao->getByLocalId(sold.localId));
            if (!local || !local->isSynced) {
                fail(QStringLiteral("the other organisation's sale %1 is not synchronised").arg(sold.localId));
                continue;
            }
            const QString expected = QStringLiteral("2|4|confirmed|%1|%2").arg(money(sold.total), sold.seller);
            const QString actual = serverText(QStringLiteral("SELECT organization_id || '|' || location_id || '|' || "
                                                             "status || '|' || printf('%.2f', total) || '|' || user_id "
                                                             "FROM sale_orders WHERE id = %1")
                                                  .arg(local->id.toLongLong()));
            if (actual != expected)
                fail(QStringLiteral("the other organisation's sale %1 is '%2' on the server, expected '%3'")
                         .arg(sold.localId, actual, expected));
        }
    }

    // No sale refunds more than it took in; a sale returned in full refunds all of it.
    void checkRefundBound() {
        for (const QString &row : serverRows(QStringLiteral(
                 "SELECT s.id, s.total, SUM(r.total_amount) FROM sale_orders s JOIN sale_returns r ON r.sale_order_id "
                 "= s.id GROUP BY s.id"))) {
            const QStringList c = row.split('|');
            if (money::round(c.value(2).toDouble()) > money::round(c.value(1).toDouble()))
                fail(QStringLiteral("sale %1 took in %2 and refunds %3").arg(c.value(0), money(c.value(1).toDouble()),
                                                                         money(c.value(2).toDouble())));
        }
        if (m_discountFullyReturned) {
            const QString refunded = serverText(
                QStringLiteral("SELECT printf('%.2f', COALESCE(SUM(total_amount), 0)) FROM sale_returns WHERE "
                               "sale_order_id = %1").arg(m_discountSaleId));
            if (refunded != money(m_discountSaleTotal))
                fail(QStringLiteral("the discounted sale %1, returned in full, refunds %2 of %3")
                         .arg(m_discountSaleId, refunded, money(m_discountSaleTotal)));
        }
    }

    void checkOthers() {
        QStringList keptOnServer;
        for (const QString &row : serverRows(QStringLiteral("SELECT printf('%.2f', amount), deleted_at IS NOT NULL FROM "
                                                            "cash_outflows WHERE id > %1")
                                                 .arg(m_baseIds["cash_outflows"]))) {
            const QStringList c = row.split('|');
            if (c.value(1) != QLatin1String("1")) keptOnServer << c.value(0);
            // A withdrawal the cashier deleted while its creation was being sent may have reached
            // the server; it is deleted there too. No other is.
            else if (!m_deletedWhileSentAmount || c.value(0) != money(*m_deletedWhileSentAmount))
                fail(QStringLiteral("a new withdrawal of %1 is deleted on the server").arg(c.value(0)));
        }
        QStringList kept;
        for (const auto &[notes, outflow] : m_keptOutflows) kept << money(outflow.amount);
        keptOnServer.sort();
        kept.sort();
        if (keptOnServer != kept)
            fail(QStringLiteral("new server withdrawals [%1], expected [%2]").arg(keptOnServer.join(", "), kept.join(", ")));
        if (m_deletedWhileSentAmount) {
            if (!m_deletedWhileSentDone) fail(QStringLiteral("the withdrawal to delete while it was sent was never sent"));
            const int rows = onDevice([seed = m_seed](Db &d) {
                return d.scalar(QStringLiteral("SELECT COUNT(*) FROM cash_outflows_cache WHERE notes = ?"),
                                {QStringLiteral("Retiro que se borra al enviarlo %1").arg(seed)})
                    .toInt();
            });
            if (rows != 0) fail(QStringLiteral("the withdrawal deleted while it was sent is back on the device"));
        }
        for (const auto &[notes, hook] : m_whileSending)
            fail(QStringLiteral("the record '%1' was never sent, so its change of mind never happened").arg(notes));
        const bool deletedOnServer =
            serverText(QStringLiteral("SELECT deleted_at IS NOT NULL FROM cash_outflows WHERE id = %1").arg(m_deletedOutflowId)) == "1";
        if (deletedOnServer == m_dayWindow)
            fail(QStringLiteral("the server withdrawal %1 is %2 on the server")
                     .arg(m_deletedOutflowId, deletedOnServer ? QStringLiteral("deleted") : QStringLiteral("still")));

        const QStringList movements = serverRows(
            QStringLiteral("SELECT product_id || ':' || type || ':' || printf('%.4f', quantity) FROM inventory_movements "
                           "WHERE reference_document = '%1'").arg(m_movementReference));
        const QString expectedMovement =
            QStringLiteral("%1:entry:%2").arg(m_movementProduct).arg(QString::number(m_movementQuantity, 'f', 4));
        if (movements != QStringList{expectedMovement})
            fail(QStringLiteral("server movements [%1], expected [%2]").arg(movements.join(", "), expectedMovement));

        {
            QStringList returns = serverRows(
                QStringLiteral("SELECT r.sale_order_id || ':' || i.product_id || 'x' || i.quantity FROM sale_returns r "
                               "JOIN sale_return_items i ON i.sale_return_id = r.id WHERE r.id > %1")
                    .arg(m_baseIds["sale_returns"]));
            returns.sort();
            QStringList expected = m_expectedReturns;
            expected.sort();
            if (returns != expected)
                fail(QStringLiteral("new server return lines [%1], expected [%2]").arg(returns.join(", "), expected.join(", ")));
        }

        // One server conversion per local one the server booked. A conversion the server found
        // already made (another till opened the sack there first) is settled as reverted, without
        // an id: it opened nothing. One whose sale reached the server before it is reverted too,
        // while the server holds the sack the sale opened: a reverted one may match a server one.
        const SqlRows localConversions = onDevice([](Db &d) {
            return d.query(QStringLiteral("SELECT local_id, server_id, pending_sync, from_product_id, from_quantity, "
                                          "to_product_id, to_quantity, status FROM inventory_conversions"));
        });
        QStringList booked, reverted;
        for (const SqlRow &row : localConversions) {
            const QString text = QStringLiteral("%1:%2>%3:%4")
                                     .arg(row.value("from_product_id").toString(), qty(row.value("from_quantity").toDouble()),
                                          row.value("to_product_id").toString(), qty(row.value("to_quantity").toDouble()));
            if (row.value("status").toString() == QLatin1String("Reverted")) {
                reverted << text;
                continue;
            }
            booked << text;
            if (row.value("server_id").toString().isEmpty() && row.value("pending_sync").toInt() != 0)
                fail(QStringLiteral("conversion %1 was never sent").arg(row.value("local_id").toString()));
        }
        QStringList server;
        m_conversions.clear();
        for (const QString &row : serverRows(QStringLiteral("SELECT from_product_id, from_quantity, to_product_id, "
                                                            "to_quantity FROM inventory_conversions WHERE id > %1")
                                                 .arg(m_baseIds["inventory_conversions"]))) {
            const QStringList c = row.split('|');
            server << QStringLiteral("%1:%2>%3:%4").arg(c.value(0), qty(c.value(1).toDouble()), c.value(2), qty(c.value(3).toDouble()));
            m_conversions.push_back({c.value(0).toLongLong(), c.value(1).toDouble(), c.value(2).toLongLong(),
                                     c.value(3).toDouble()});
        }
        QStringList unmatched = server;
        bool matched = true;
        for (const QString &text : booked) matched = unmatched.removeOne(text) && matched;
        for (const QString &text : QStringList(unmatched))
            if (reverted.removeOne(text)) unmatched.removeOne(text);
        if (!matched || !unmatched.isEmpty()) {
            booked.sort();
            server.sort();
            fail(QStringLiteral("conversions on the device [%1] (reverted [%2]), on the server [%3]")
                     .arg(booked.join(", "), reverted.join(", "), server.join(", ")));
        }
    }

    // The seeded stock with the day's sales, return, conversions and movement applied; and the
    // device's figure of every product and store equal to the server's.
    void checkStock() {
        std::map<std::pair<qint64, qint64>, double> expected = m_baseStock;
        for (const SoldSale &sold : m_sales)
            if (sold.final == Final::confirmed)
                for (const Line &line : sold.lines) expected[{line.product, 1}] -= double(line.quantity);
        for (const auto &[product, units] : m_returnedUnits) expected[{product, 1}] += double(units);
        expected[{m_movementProduct, 1}] += m_movementQuantity;
        for (const BookedConversion &c : m_conversions) {
            expected[{c.fromProduct, 1}] -= c.fromQuantity;
            expected[{c.toProduct, 1}] += c.toQuantity;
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
        for (const auto &[key, figure] : server) {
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

    // The first column of every row of `sql` on the tenant file.
    QStringList deviceRows(const QString &sql) {
        return onDevice([sql](Db &d) {
            QStringList out;
            for (const SqlRow &row : d.query(sql)) out << row.first().toString();
            return out;
        });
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
    // Draws of the till's hand-over, apart from the others. Its seed's offset is chosen so that the
    // seeds kept because they found a fault before the till changed hands here (soak_sync_test.cpp)
    // still run as they were found, and every batch of the default run hands the till over in two
    // seeds or more.
    std::mt19937 m_turns;
    Report m_report;
    bool m_refuseNegative = false;
    int m_clockOffset = 0;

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
    bool m_closed = false;
    // The reconciliation of a close the server confirmed at once (none when the close was queued).
    std::optional<qint64> m_closedOnlineSummary;
    ShiftCashExpectation m_closeFigures;
    double m_countedCash = 0;
    // The options the seed chose.
    bool m_withSeller = false;
    bool m_withOtherOrganisation = false;
    bool m_withDiscountReturns = false;
    bool m_withDraftCancel = false;
    bool m_closeOnline = false;
    bool m_superseded = false;
    bool m_handOver = false;
    bool m_night = false;
    bool m_deleteWhileSent = false;
    bool m_cancelWhileSent = false;
    // The day draft counted while it is sent: its draws, its day and what was counted.
    std::mt19937 m_draftDraws;
    bool m_countWhileSent = false;
    bool m_refusedForGood = false;
    // The day window finalised with records of it on the till, the one opened after it, and the
    // local ids of the records made outside every shift.
    bool m_dayWindow = false;
    QString m_closedWindowId;
    QString m_openWindowId;
    QStringList m_outsideShifts;
    std::optional<QDate> m_draftDay;
    std::map<qint64, qint64> m_draftCounted;
    bool m_takeOffSale = false;
    // The night: the evening's business day, the morning's shift and the shift recording now.
    QDate m_yesterday;
    QString m_morningLocalId;
    QString m_currentShiftLocalId;
    // What the cashier does while a record is sent, by the record's notes (taken when it runs).
    WhileSendingHooks m_whileSending;
    std::optional<double> m_deletedWhileSentAmount;
    bool m_deletedWhileSentDone = false;
    QString m_offSaleLocalId;
    // The withdrawals the day keeps, by their notes: amount, shift (local id) and business day.
    struct KeptOutflow {
        double amount = 0;
        QString shiftLocalId;
        QDate day;
    };
    std::map<QString, KeptOutflow> m_keptOutflows;
    qint64 m_otherDeviceShift = 0;
    double m_openingCash = 0;
    QStringList m_notices;
    // Child processes drained the tenant file before this one's drains.
    bool m_drainedElsewhere = false;
    QStringList m_blockedSales;
    // Who may sign in on the device, and who is signed in now.
    Person m_admin;
    Person m_cashier;
    Person m_otherAdmin;
    Person m_leaver;
    QStringList m_leaverSales;
    Person *m_current = &m_admin;
    std::shared_ptr<TokenStorage> m_tokens;
    std::vector<QCoro::Task<>> m_switching;
    QList<SoldSale> m_otherSales;
    QString m_draftToCancel;
    QString m_discountSaleId;
    double m_discountSaleTotal = 0;
    bool m_discountFullyReturned = false;
    // Units returned by the day's returns, by product; and their lines as "sale:productxunits".
    std::map<qint64, int> m_returnedUnits;
    QStringList m_expectedReturns;
    QString m_returnSaleId;
    qint64 m_returnedProduct = 0;
    double m_outflowAmount = 0;
    QString m_deletedOutflowId;
    QString m_movementReference;
    qint64 m_movementProduct = 0;
    double m_movementQuantity = 0;
    // The server's conversions of the day, each matched to one of the device's.
    struct BookedConversion {
        qint64 fromProduct = 0;
        double fromQuantity = 0;
        qint64 toProduct = 0;
        double toQuantity = 0;
    };
    std::vector<BookedConversion> m_conversions;
};

}  // namespace

bool foundAFault(quint32 seed) {
    return std::find(kFoundFaultSeeds.begin(), kFoundFaultSeeds.end(), seed) != kFoundFaultSeeds.end() ||
           std::find(kFoundNightFaultSeeds.begin(), kFoundNightFaultSeeds.end(), seed) != kFoundNightFaultSeeds.end();
}

bool spendsTheNightOffline(quint32 seed) {
    for (const quint32 kept : kFoundFaultSeeds)
        if (kept == seed) return false;
    return ((seed * 2654435761u) >> 13) % 3 == 0;
}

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
// The child is the same till started again: it goes by this run's till id.
const char *const kChildTill = "LIRVANE_SOAK_CHILD_TILL";
}  // namespace

Report runCrashScenario(quint32 seed, const QString &childFilter, int runs) {
    keepRoot();
    std::mt19937 rng(seed * 2654435761u);
    Stages stages;
    stages.faultyDrains = false;
    stages.dayEndsQueued = true;
    stages.beforeDrains = [&](testsupport::BackofficeServer &server, const QString &folder,
                              const std::function<void(const QString &)> &note) {
        // The children must really drain, and be killed while they do: a child that fails at
        // sign-in, a filter that runs no test or a child that ends before the kill would otherwise
        // pass as a fault-free run.
        const auto serverRecords = [&server] {
            testsupport::detail::ServerFile file(server.dbPath());
            return file.scalar("SELECT (SELECT COUNT(*) FROM sale_orders) + (SELECT COUNT(*) FROM sale_returns) + "
                               "(SELECT COUNT(*) FROM cash_outflows) + (SELECT COUNT(*) FROM shifts)");
        };
        const long long recordsBefore = serverRecords();
        int killedWhileDraining = 0;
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
            environment.insert(QString::fromLatin1(kChildTill), QString::fromLatin1(tillIdentity()));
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
            if (!out.contains("draining")) {
                child.kill();
                child.waitForFinished(30000);
                throw std::runtime_error("the child never began to drain (sign-in failed or its filter ran no test)");
            }
            const int wait = int(rng() % 600);
            QThread::msleep(wait);
            const bool running = child.state() == QProcess::Running;
            child.kill();
            child.waitForFinished(30000);
            server.server().clearFaults();
            if (running) ++killedWhileDraining;
            note(QStringLiteral("child drain %1 killed after %2 ms%3")
                     .arg(run)
                     .arg(wait)
                     .arg(running ? QString() : QStringLiteral(" (had already ended)")));
        }
        if (killedWhileDraining == 0) throw std::runtime_error("no child was killed while it drained");
        if (serverRecords() <= recordsBefore)
            throw std::runtime_error("the children's drains sent nothing to the server before the settling drain");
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
    options.tillId = qEnvironmentVariable(kChildTill).toLatin1();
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
