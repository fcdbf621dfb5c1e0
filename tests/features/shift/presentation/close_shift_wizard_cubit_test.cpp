// The close wizard's state: the counted total and the count lines it sends, and closes against the
// stand-in server on loopback with a real tenant database (online, offline, failures and retries,
// a count queued behind the close and finalised by the sync engine).
#include "features/shift/presentation/close_shift_wizard_cubit.h"

#include "core/api/idempotency_interceptor.h"
#include "core/database/daos/inventory_conversion_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/inventory_lot_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/sync_checkpoint_dao.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_stack.h"
#include "features/daily_summary/data/cash_outflow_remote_source.h"
#include "features/inventory/data/inventory_conversion_remote_source.h"
#include "features/inventory/data/inventory_lot_remote_source.h"
#include "features/inventory/data/inventory_remote_source.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/sales/data/sales_remote_source.h"
#include "features/shift/data/shift_test_support.h"
#include "support/backoffice_rows.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <QJsonArray>

using dailysummarytest::arr;
using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

// Builds one counted amount in the currency's own units. An empty rate means no rate is known, and
// the total treats that like a rate of 0: a foreign amount is then left out.
CountedCurrencyAmount counted(const char *id, double amount, std::optional<double> rate, bool base) {
    return CountedCurrencyAmount{QString::fromLatin1(id), amount, rate, base};
}

// Keys the amounts by currency id, the shape the wizard's state holds, so a case lists each
// currency once.
CurrencyCounts countsOf(std::initializer_list<CountedCurrencyAmount> list) {
    CurrencyCounts out;
    for (const auto &c : list) out.insert(c.currencyId, c);
    return out;
}

// The total adds base amounts at face value and foreign amounts times their rate, then rounds to
// cents. 10.125 has an exact binary form, so the first two cases are true ties: rounding half to
// even would give 10.12, while away from zero gives 10.13 and -10.13.
TEST(CloseShiftWizardState, CountedTotalFollowsTheCashCountAndRoundsHalfAwayFromZero) {
    struct Case {
        const char *name;
        CurrencyCounts counts;
        double total;
        bool incomplete;
    };
    // An amount left out of the total also marks it incomplete, but only when money was counted: 5
    // EUR without a rate sets the flag, 0 EUR does not. The base currency never needs a rate, so
    // its 50 at rate 2 and its 1 at rate 0 add up to 51.
    const Case cases[] = {
        {"base amount rounds up", countsOf({counted("CUP", 10.125, std::nullopt, true)}), 10.13, false},
        {"negative at rate 1", countsOf({counted("USD", -10.125, 1, false)}), -10.13, false},
        {"foreign without a rate is left out",
         countsOf({counted("CUP", 100, 1, true), counted("EUR", 5, std::nullopt, false)}), 100, true},
        {"foreign at rate 0 is left out", countsOf({counted("CUP", 100, 1, true), counted("EUR", 5, 0, false)}), 100,
         true},
        {"foreign without a rate but nothing counted", countsOf({counted("EUR", 0, std::nullopt, false)}), 0, false},
        {"the base counts at face value whatever its rate",
         countsOf({counted("CUP", 50, 2, true), counted("BASE0", 1, 0, true)}), 51, false},
        {"foreign times its rate", countsOf({counted("CUP", 1, std::nullopt, true), counted("USD", 2.5, 120.3, false)}),
         301.75, false},
        {"a negative amount lowers the total",
         countsOf({counted("CUP", 100, std::nullopt, true), counted("USD", -1, 10, false)}), 90, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CloseShiftWizardState state;
        state.currencyCounts = c.counts;
        // The shift's own figure is the fallback, used while the state holds no local expectation.
        // In the last case 100 - 10 = 90 is counted, so the difference is -10.
        state.shift.expectedCash = 100;
        EXPECT_DOUBLE_EQ(state.totalCountedInBase(), c.total);
        EXPECT_EQ(state.countedTotalIncomplete(), c.incomplete);
        EXPECT_DOUBLE_EQ(state.differenceVsExpected(), c.total - 100);
        // The local expectation, when there is one, is what the count is held against.
        state.cashExpectation = ShiftCashExpectation{};
        // 40 now replaces the shift's 100, so the same 90 counted turns from 10 short into 50
        // over.
        state.cashExpectation->expectedCash = 40;
        EXPECT_DOUBLE_EQ(state.differenceVsExpected(), c.total - 40);
    }
}

// Only lines whose product id reads as an integer can be sent. The id is trimmed first, so " 2 "
// is sent as 2 and finds its quantity under the row key "2"; "A-12" is dropped although 9 was
// counted for it.
TEST(CloseShiftWizardState, CountLinesSentWithTheCloseSkipProductsWithoutAnIntegerId) {
    ConteoFisicoLine rice{"l1", QStringLiteral(" 2 "), QStringLiteral("Arroz"), 5, std::nullopt};
    ConteoFisicoLine odd{"l2", QStringLiteral("A-12"), QStringLiteral("Granel"), 3, std::nullopt};
    ConteoFisicoLine bare{"l3", std::nullopt, QStringLiteral("Sin id"), 1, std::nullopt};
    ConteoFisicoLine beans{"l4", QStringLiteral("3"), QStringLiteral("Frijol"), 2, std::nullopt};
    CloseShiftWizardState state;
    state.conteoStart = ConteoFisicoStartResult{QStringLiteral("__offline__"), {rice, odd, bare, beans}};
    // Nothing is entered for "3", so its line goes out with quantity 0 instead of being skipped.
    state.conteoCountedByRowKey = {{"2", 4.5}, {"A-12", 9}, {"l3", 1}};
    EXPECT_FALSE(state.physicalCountItems()) << "no count wanted";
    state.wantsPhysicalCount = true;
    EXPECT_EQ(state.physicalCountItems(),
              arr(R"([{"productId": 2, "countedQuantity": 4.5}, {"productId": 3, "countedQuantity": 0}])"));
    EXPECT_EQ(bare.rowKey(), "l3") << "a line without a product id is keyed by its line id";
    // With only unsendable lines the result is empty rather than an empty array, the same answer
    // as for no lines at all.
    state.conteoStart->lines = {odd, bare};
    EXPECT_FALSE(state.physicalCountItems()) << "nothing sendable counts as none";
    state.conteoStart->lines.clear();
    EXPECT_FALSE(state.physicalCountItems());
}

// A copy may carry both a new value and the flag that clears the same field; the flag decides.
// Fields the copy does not name, such as the attempt id, keep their value.
TEST(CloseShiftWizardState, ClearFlagsWinOverValuesGivenInTheSameCopy) {
    CloseShiftWizardState state;
    state.attemptId = QStringLiteral("a1");
    const CloseShiftWizardState next = state.copyWith({.conteoError = QStringLiteral("x"),
                                                       .conteoStart = ConteoFisicoStartResult{},
                                                       .submitError = QStringLiteral("y"),
                                                       .clearConteoError = true,
                                                       .clearConteoStart = true,
                                                       .clearSubmitError = true});
    EXPECT_FALSE(next.conteoError);
    EXPECT_FALSE(next.conteoStart);
    EXPECT_FALSE(next.submitError);
    EXPECT_EQ(next.attemptId, "a1");
    EXPECT_EQ(state.copyWith({.notes = QStringLiteral(" n ")}).notes, " n ") << "notes kept as typed";
}

// The real stack around the wizard; the server's close can send the device offline once it has
// answered.
class ServerCloseShiftWizard : public shifttest::ShiftServerAndTenant {
protected:
    // Passes calls on to the real remote source and adds a hook on either side: beforeOpen runs
    // before an opening is sent, afterClose once a close has been answered. Tests use them to lose
    // an opening's answer or to cut the connection between the close and what follows it. Empty
    // hooks are skipped.
    class OfflineAfterCloseRemote : public ShiftRemoteSource {
    public:
        using ShiftRemoteSource::ShiftRemoteSource;
        std::function<void()> afterClose;
        std::function<void()> beforeOpen;
        QCoro::Task<Shift> open(qint64 locationId, std::optional<QString> notes, double openingCash,
                                RequestContext context, std::optional<RecordOrigin> origin) override {
            // A hook that throws ends the call here, so no opening request leaves and the
            // repository sees only the exception.
            if (beforeOpen) beforeOpen();
            co_return co_await ShiftRemoteSource::open(locationId, notes, openingCash, std::move(context),
                                                        std::move(origin));
        }
        QCoro::Task<Shift> close(ShiftCloseRequestBody body, qint64 shiftId, RequestContext context) override {
            // The answer is awaited before the hook runs, so the server has already dealt with the
            // close when the hook changes the connection, and the caller still receives that
            // answer.
            Shift closed = co_await ShiftRemoteSource::close(std::move(body), shiftId, std::move(context));
            if (afterClose) afterClose();
            co_return closed;
        }
    };

    // Releases the wizard, the engine and the stack while the repository, the remotes and the
    // database they were built on still exist. The fixture's own share of the engine goes before
    // the stack it was taken from.
    void TearDown() override {
        wizard.reset();
        engine.reset();
        stack.reset();
    }

    // Adds a stock row at location 1, the store that openOnline opens its shifts in, so that a
    // count started there finds the product.
    void putStock(const char *rowId, const char *productId, const char *name, double stock) {
        const QString r = QString::fromLatin1(rowId), p = QString::fromLatin1(productId), n = QString::fromLatin1(name);
        tenant.sql([=](Db &d) {
            d.exec(QStringLiteral("INSERT INTO inventory_items (id, product_id, product_name, location_id, current_stock) "
                                  "VALUES (?, ?, ?, '1', ?)"),
                   {r, p, n, stock});
        });
    }
    // Opens at location 1 and expects the server to have answered, so the shift is not tentative.
    // The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a
    // value.
    ShiftOpenResult openOnline(double cash = 100) {
        const ShiftOpenResult result = runTask(wizardShifts->open(1, std::nullopt, cash));
        EXPECT_FALSE(result.tentative);
        return result;
    }
    // Replaces the fixture's wizard, so a reference from an earlier call must not be used after
    // the next one. It also enters a default count of 100 in the base currency, which matches
    // openOnline's default opening cash and gives a difference of 0 when nothing was sold.
    CloseShiftWizardCubit &makeWizard(const Shift &shift) {
        wizard = std::make_unique<CloseShiftWizardCubit>(wizardShifts, summaries, connectivity, shift);
        // The turnover loads asynchronously. Waiting for it here lets the tests read the expected
        // figures, the local id and the unsent records straight after this call.
        EXPECT_TRUE(testsupport::waitUntil([this] { return !wizard->state().turnoverLoading; }));
        wizard->setCurrencyCounts(countsOf({counted("1", 100, 1, true)}));
        return *wizard;
    }
    // Starts a count over two products and changes one of them: product 2 goes from 5 to 7, while
    // product 3 keeps its starting quantity of 2. The later expectations on count lines rest on
    // these numbers.
    void startCount() {
        putStock("s2", "2", "Arroz", 5);
        putStock("s3", "3", "Frijol", 2);
        wizard->setWantsPhysicalCount(true);
        runTask(wizard->startPhysicalCount());
        ASSERT_TRUE(wizard->state().conteoStart);
        ASSERT_EQ(wizard->state().conteoStart->lines.size(), 2);
        wizard->setConteoQuantity("2", 7);
    }
    std::string keyOf(const std::string &method, const std::string &path, int index = 0) {
        const auto found = requestsFor(method, path);
        return int(found.size()) > index ? found[index].idempotencyKey : std::string("<none>");
    }
    // Recomputes the key a step of this wizard should have sent, from the attempt id plus the
    // step's suffix, the method and the path. It reads the current wizard's attempt id, so it has
    // to be called before another wizard replaces it.
    std::string expectedKey(const char *suffix, const char *method, const QString &path) {
        return IdempotencyInterceptor::computeKey(wizard->state().attemptId + QLatin1String(suffix),
                                                  QString::fromLatin1(method), path)
            .toStdString();
    }
    // Position of the first request whose path begins with the prefix, which lets a caller leave
    // out an id at the end of the path. It gives -1 when none matches, a value that also sorts
    // before every real position.
    int indexOf(const std::string &method, const std::string &prefix) {
        const auto log = backoffice.server().requestLog();
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].method == method && log[i].path.rfind(prefix, 0) == 0) return int(i);
        return -1;
    }
    // Reads the reconciliation back from the server, not from the wizard's state or the local
    // tables, and reduces it to the two facts the tests compare. An unknown id gives an empty
    // object, which equals none of the expected ones.
    QJsonObject serverSummary(qint64 id) {
        const std::optional<DailySummary> s = runTask(summaryRemote->getSummaryById(QString::number(id)));
        if (!s) return {};
        return QJsonObject{{"isClosed", s->isClosed}, {"items", int(s->inventoryItems.size())}};
    }
    // Runs one sync over the same queue, tables and remotes that the wizard wrote through, so what
    // it replays is what the wizard left behind. The shift remote is the hooked one: a test clears
    // afterClose before draining so that the hook cannot act during the replay.
    void drain() {
        stack = std::make_unique<synctest::SyncStack>(
            signedIn.api, db, connectivity,
            synctest::SyncStackParts{.queue = syncQueue,
                                     .saleDao = sales,
                                     .shiftDao = shifts,
                                     .summaryDao = summaryDao,
                                     .summaryRemote = summaryRemote,
                                     .shiftRemote = offlineAfterClose,
                                     .methods = methods,
                                     .expectation = calculator,
                                     .idlePause = 1ms});
        engine = stack->engine;
        runTask(engine->syncNow());
    }

    // A sale of the shift recorded here and blocked in the queue by the server's refusal.
    void blockedSaleOf(const QString &shiftLocalId, const QString &saleId, double total) {
        // The sale points at the shift by its local id and is marked unsynced, which ties it to
        // the shift being closed. Its id and local id are the same text, and the queue row below
        // refers to it by that text.
        tenant.sql([=](Db &d) {
            d.exec(QStringLiteral("INSERT INTO sales (id, local_id, status, total, location_id, shift_id, is_synced, "
                                  "created_at) VALUES (?, ?, 'confirmed', ?, '1', ?, 0, ?)"),
                   {saleId, saleId, total, shiftLocalId, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)});
            // The row is blocked from the start and carries the refusal as its last error. Its
            // payload can stay empty because the test that uses this helper never runs the sync
            // engine.
            d.exec(QStringLiteral("INSERT INTO sync_queue (operation, entity_type, entity_local_id, payload_json, "
                                  "created_at, blocked, last_error) VALUES ('create', 'sale', ?, '{}', ?, 1, "
                                  "'ApiException(400): Stock insuficiente')"),
                   {saleId, QDateTime::currentDateTime().toString(Qt::ISODate)});
        });
    }

    // Must stay declared before the repository below: members are initialised in declaration
    // order, and the repository takes this remote in its initialiser.
    std::shared_ptr<OfflineAfterCloseRemote> offlineAfterClose = std::make_shared<OfflineAfterCloseRemote>(signedIn.api);
    // A repository of its own, so that the wizard's calls pass through the hooks. It shares the
    // fixture's tables and queue, so the tests can check there what the wizard stored.
    std::shared_ptr<ShiftRepository> wizardShifts =
        std::make_shared<ShiftRepository>(offlineAfterClose, shifts, syncQueue, connectivity, summaries, calculator);
    std::shared_ptr<DailySummaryRemoteSource> summaryRemote = std::make_shared<DailySummaryRemoteSource>(signedIn.api);
    std::unique_ptr<CloseShiftWizardCubit> wizard;
    std::unique_ptr<synctest::SyncStack> stack;
    std::shared_ptr<SyncEngine> engine;
};

TEST_F(ServerCloseShiftWizard, LoadsTheLocalTurnoverAndMovesThroughTheSteps) {
    const ShiftOpenResult opened = openOnline(250);
    CloseShiftWizardCubit &w = makeWizard(opened.shift);
    EXPECT_EQ(w.state().shiftLocalId, opened.localId);
    ASSERT_TRUE(w.state().cashExpectation);
    // Nothing was sold, so the expected cash is just the opening 250; the default count of 100
    // plays no part in it.
    EXPECT_DOUBLE_EQ(w.state().expectedCash(), 250);
    // 36 characters is the length of a UUID written with hyphens and without braces.
    EXPECT_EQ(w.state().attemptId.size(), 36);

    using Step = CloseShiftWizardStep;
    // Going back from the first step stays there.
    w.prevStep();
    EXPECT_EQ(w.state().step, Step::summary);
    // Going forward does visit the physical count step even when no count is wanted, and a further
    // step at the confirmation stays on it.
    for (const Step expected : {Step::cashCount, Step::physicalCount, Step::confirm, Step::confirm}) {
        w.nextStep();
        EXPECT_EQ(w.state().step, expected);
    }
    // Back from the confirmation skips the count step unless a count is wanted.
    w.prevStep();
    // From the confirmation straight to the cash count, since no count is wanted yet.
    EXPECT_EQ(w.state().step, Step::cashCount);
    w.nextStep();
    w.setWantsPhysicalCount(true);
    w.nextStep();
    w.prevStep();
    EXPECT_EQ(w.state().step, Step::physicalCount);
    w.prevStep();
    w.prevStep();
    EXPECT_EQ(w.state().step, Step::summary);
}

// Online the submission makes its server calls in a fixed order: close the shift, start the count
// on the reconciliation the close returned, send the quantities, then finalise. Finalising last
// matters because the count has to be in before the reconciliation is closed.
TEST_F(ServerCloseShiftWizard, OnlineCloseSendsTheCountThenFinalisesWithTheWizardsKeys) {
    const ShiftOpenResult opened = openOnline();
    CloseShiftWizardCubit &w = makeWizard(opened.shift);
    startCount();
    EXPECT_EQ(w.state().conteoStart->conteoFisicoId, "__offline__") << "counted from the store's local stock";
    EXPECT_EQ(w.state().conteoCountedByRowKey.value("3"), 2) << "quantities start at the expected ones";
    w.setNotes(QStringLiteral("  cierre de tarde "));
    // Forgets the requests made by opening and loading, so the counts and positions below cover
    // the submission alone.
    backoffice.server().clearRequestLog();

    // A second submission while the first runs does nothing.
    auto first = w.submit();
    // Called before the first submission has been waited for. The single close request checked
    // below shows that this one sent nothing.
    auto second = w.submit();
    runTask(std::move(first));
    runTask(std::move(second));
    ASSERT_TRUE(w.state().closedShift) << w.state().submitError.value_or("").toStdString();
    EXPECT_FALSE(w.state().closedPendingSync);
    EXPECT_FALSE(w.state().submitting);
    // The reconciliation's id comes with the server's answer to the close; the count and the
    // finalisation are addressed by it.
    const qint64 summaryId = *w.state().closedShift->dailySummaryId;
    ASSERT_TRUE(w.state().dailySummary);
    EXPECT_TRUE(w.state().dailySummary->isClosed);
    EXPECT_TRUE(w.state().physicalCountResumen);
    EXPECT_EQ(serverSummary(summaryId), (QJsonObject{{"isClosed", true}, {"items", 2}}));
    // The notes are trimmed on their way into the row, although the wizard's state keeps them as
    // typed.
    EXPECT_EQ(row(opened.localId)->notes, "cierre de tarde");

    const std::string closePath = "/shift/" + std::to_string(opened.shift.id) + "/close";
    const std::string summaryPath = "/daily-summary/" + std::to_string(summaryId);
    EXPECT_EQ(requestsFor("POST", closePath).size(), 1u);
    EXPECT_LT(indexOf("POST", closePath), indexOf("POST", summaryPath + "/physical-count"));
    EXPECT_LT(indexOf("PUT", "/daily-summary/physical-count/"), indexOf("POST", summaryPath + "/finalize"));
    // The count and the finalisation share the attempt id but have different suffixes, so each has
    // its own key and a repeat of one cannot be taken for the other.
    EXPECT_EQ(keyOf("POST", summaryPath + "/physical-count"),
              expectedKey("_summary_count", "POST", QString::fromStdString(summaryPath + "/physical-count")));
    EXPECT_EQ(keyOf("POST", summaryPath + "/finalize"),
              expectedKey("_summary_finalize", "POST", QString::fromStdString(summaryPath + "/finalize")));
    // The count reached the server directly, so nothing is left for the sync engine to send.
    EXPECT_TRUE(queue(QStringLiteral("physical_count")).isEmpty());
}

// With no connection the whole close becomes one queue entry that carries the count lines and the
// counted cash. The wizard still ends closed, marked as pending, with a reconciliation built on
// the device.
TEST_F(ServerCloseShiftWizard, OfflineCloseIsQueuedWithItsCountAndTheLocalReconciliation) {
    const ShiftOpenResult opened = openOnline();
    CloseShiftWizardCubit &w = makeWizard(opened.shift);
    startCount();
    connectivity->setOnline(false);
    runTask(w.submit());
    ASSERT_TRUE(w.state().closedShift);
    EXPECT_TRUE(w.state().closedPendingSync);
    ASSERT_TRUE(w.state().dailySummary);
    // The local prefix and the shift's local id stand in for the server id that does not exist
    // yet.
    EXPECT_EQ(w.state().dailySummary->id, "local:shift-close:" + opened.localId);
    // There is no count result because no count was sent to the server.
    EXPECT_FALSE(w.state().physicalCountResumen);
    const auto closes = queue(QStringLiteral("shift_close"));
    ASSERT_EQ(closes.size(), 1);
    // Product 2 has the 7 entered in startCount and product 3 the starting 2 that was never
    // changed.
    EXPECT_EQ(closes[0].payload.value("physicalCountItems"),
              arr(R"([{"productId": 2, "countedQuantity": 7}, {"productId": 3, "countedQuantity": 2}])"));
    EXPECT_DOUBLE_EQ(closes[0].payload.value("actualPhysicalCash").toDouble(), 100);
}

TEST_F(ServerCloseShiftWizard, AFailedFinalisationIsRetriedWithTheSameKeysAndOneClosing) {
    const ShiftOpenResult opened = openOnline();
    CloseShiftWizardCubit &w = makeWizard(opened.shift);
    // Fails one POST under this prefix, here the finalisation since no count is wanted. The close
    // before it succeeds, so the first submission stops halfway.
    fault("POST", "/daily-summary/*", 500, R"({"message":"Caído"})");
    runTask(w.submit());
    // The server has closed the shift by now, but the wizard does not report it closed until the
    // finalisation has gone through too.
    EXPECT_FALSE(w.state().closedShift);
    EXPECT_FALSE(w.state().submitting);
    ASSERT_TRUE(w.state().submitError);
    EXPECT_FALSE(w.state().submitError->isEmpty());

    // The same wizard keeps its attempt id, so this run repeats both steps with the keys of the
    // first. That is what lets the close be sent again without counting as a second closing.
    runTask(w.submit());
    ASSERT_TRUE(w.state().closedShift) << w.state().submitError.value_or("").toStdString();
    EXPECT_FALSE(w.state().submitError);
    EXPECT_FALSE(w.state().closedPendingSync);
    const std::string closePath = "/shift/" + std::to_string(opened.shift.id) + "/close";
    const std::string finalizePath = "/daily-summary/" + std::to_string(*w.state().closedShift->dailySummaryId) + "/finalize";
    ASSERT_EQ(requestsFor("POST", closePath).size(), 2u);
    EXPECT_EQ(keyOf("POST", closePath, 0), keyOf("POST", closePath, 1));
    ASSERT_EQ(requestsFor("POST", finalizePath).size(), 2u);
    EXPECT_EQ(keyOf("POST", finalizePath, 0), keyOf("POST", finalizePath, 1));
    // Counts completed entries as well: the close went to the server both times and was never
    // queued.
    EXPECT_EQ(tenant.sql([](Db &d) {
        return d.scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'shift_close'")).toInt();
    }), 0);
    EXPECT_EQ(serverSummary(*w.state().closedShift->dailySummaryId).value("isClosed"), true);
}

// Somebody else having finalised the reconciliation is the outcome the cashier wanted, so the
// refusal ends the wizard as closed and not with an error. The refusal brings no reconciliation
// with it, so the state has none to show.
TEST_F(ServerCloseShiftWizard, AReconciliationAlreadyFinalisedEndsClosedWithoutASummary) {
    struct Case {
        const char *name;
        bool scripted;
        int status;
        const char *body;
    };
    const Case cases[] = {
        {"the stand-in's own refusal", false, 0, ""},
        {"a scripted 409", true, 409, R"({"message":"Daily summary already finalized"})"},
        {"a scripted 400", true, 400, R"({"message":"El brenmo ya está cerrado."})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ShiftOpenResult opened = openOnline();
        CloseShiftWizardCubit &w = makeWizard(opened.shift);
        if (c.scripted) {
            fault("POST", "/daily-summary/*", c.status, c.body);
        } else {
            // The first finalisation fails; meanwhile another device finalises.
            fault("POST", "/daily-summary/*", 500, R"({"message":"Caído"})");
            // Closes the shift and fails at the finalisation, which leaves an existing
            // reconciliation that is still open.
            runTask(w.submit());
            ASSERT_TRUE(w.state().submitError);
            // Taken from the stored row, because a failed submission leaves no closed shift in the
            // wizard's state.
            const QString id = QString::number(*row(opened.localId)->dailySummaryId);
            // The other scope gives this request a key unlike the wizard's. The wizard's own
            // finalisation is then a new request to the server, which refuses it, and not a repeat
            // of this one.
            runTask(summaryRemote->finalize(id, RequestContext::scoped(QStringLiteral("otro-dispositivo"))));
        }
        runTask(w.submit());
        ASSERT_TRUE(w.state().closedShift) << w.state().submitError.value_or("").toStdString();
        EXPECT_FALSE(w.state().closedPendingSync);
        EXPECT_FALSE(w.state().dailySummary);
        EXPECT_FALSE(w.state().submitError);
    }
}

// When the count cannot be delivered, the finalisation must not overtake it. The wizard queues the
// count with an instruction to finalise afterwards and reports the shift as closed but pending.
TEST_F(ServerCloseShiftWizard, ACountThatCouldNotBeSentDefersTheFinalisationToItsReplay) {
    struct Case {
        const char *name;
        bool offlineAfterClose;
    };
    for (const Case c : {Case{"offline before the count", true}, Case{"the count's server calls fail", false}}) {
        SCOPED_TRACE(c.name);
        // Each pass adds the same two stock rows again, so those of the previous pass have to go
        // first.
        tenant.sql([](Db &d) { d.exec(QStringLiteral("DELETE FROM inventory_items")); });
        const ShiftOpenResult opened = openOnline();
        CloseShiftWizardCubit &w = makeWizard(opened.shift);
        startCount();
        backoffice.server().clearRequestLog();
        if (c.offlineAfterClose) {
            // Cuts the connection after the close has been answered and before the count is sent.
            offlineAfterClose->afterClose = [this] { connectivity->setOnline(false); };
        } else {
            // The first POST under this prefix is now the one that starts the count, so the
            // submission fails there and not at the finalisation.
            fault("POST", "/daily-summary/*", 500, R"({"message":"Caído"})");
        }
        runTask(w.submit());
        // The sync engine uses this same remote below, and the wizard of the next pass does too,
        // so the hook must not outlive this submission.
        offlineAfterClose->afterClose = nullptr;
        ASSERT_TRUE(w.state().closedShift) << w.state().submitError.value_or("").toStdString();
        EXPECT_TRUE(w.state().closedPendingSync);
        const qint64 summaryId = *w.state().closedShift->dailySummaryId;
        const std::string finalizePath = "/daily-summary/" + std::to_string(summaryId) + "/finalize";
        // Finalising now would close the reconciliation without the count that is still waiting on
        // the device.
        EXPECT_TRUE(requestsFor("POST", finalizePath).empty());
        const auto counts = queue(QStringLiteral("physical_count"));
        ASSERT_EQ(counts.size(), 1);
        // The entry is filed under the server's reconciliation id, not the shift's local id,
        // because the shift is already closed on the server.
        EXPECT_EQ(counts[0].entityLocalId, QString::number(summaryId));
        // This flag makes the replay finalise after sending the count; without it the
        // reconciliation would stay open.
        EXPECT_EQ(counts[0].payload.value("finalize"), QJsonValue(true));
        EXPECT_EQ(counts[0].payload.value("conteoFisicoId"), "__offline__");

        // Also brings the device back online for the next pass of the loop.
        connectivity->setOnline(true);
        drain();
        // Both counted products are on the server, and the reconciliation is closed.
        EXPECT_EQ(serverSummary(summaryId), (QJsonObject{{"isClosed", true}, {"items", 2}}));
        EXPECT_LT(indexOf("PUT", "/daily-summary/physical-count/"), indexOf("POST", finalizePath));
        EXPECT_TRUE(queue(QStringLiteral("physical_count")).isEmpty());
        // Nothing is blocked or outstanding in the whole queue, whatever the type of entry.
        EXPECT_EQ(tenant.sql([](Db &d) {
            return d.scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE blocked = 1 OR is_completed = 0"))
                .toInt();
        }), 0);
    }
}

// Without a count there is no queue entry for the finalisation to travel with, so losing the
// connection after the close is an error the cashier sees and repeats.
TEST_F(ServerCloseShiftWizard, WithoutACountAFinalisationOfflineFailsAndIsRepeatedOnline) {
    const ShiftOpenResult opened = openOnline();
    CloseShiftWizardCubit &w = makeWizard(opened.shift);
    offlineAfterClose->afterClose = [this] { connectivity->setOnline(false); };
    runTask(w.submit());
    offlineAfterClose->afterClose = nullptr;
    EXPECT_FALSE(w.state().closedShift);
    EXPECT_EQ(w.state().submitError, "Finalizar el brenmo requiere conexión.");

    // Repeating the submission sends the close again under its first key and then reaches the
    // finalisation, which is sent for the first time.
    connectivity->setOnline(true);
    runTask(w.submit());
    ASSERT_TRUE(w.state().closedShift) << w.state().submitError.value_or("").toStdString();
    EXPECT_FALSE(w.state().closedPendingSync);
    const std::string closePath = "/shift/" + std::to_string(opened.shift.id) + "/close";
    ASSERT_EQ(requestsFor("POST", closePath).size(), 2u);
    EXPECT_EQ(keyOf("POST", closePath, 0), keyOf("POST", closePath, 1));
    const std::string finalizePath = "/daily-summary/" + std::to_string(*w.state().closedShift->dailySummaryId) + "/finalize";
    EXPECT_EQ(keyOf("POST", finalizePath),
              expectedKey("_summary_finalize", "POST", QString::fromStdString(finalizePath)));
}

// The shift has no row in this device's tables, so there is no local id to close by and the
// submission is refused. The wizard still opens and shows figures from the shift it was given.
TEST_F(ServerCloseShiftWizard, AShiftThisDeviceDoesNotHoldCannotBeClosed) {
    Shift foreign;
    foreign.id = 987654;
    foreign.locationId = 3;
    foreign.openingCash = 80;
    foreign.expectedCash = 95;
    foreign.openedAt = QDateTime::currentDateTimeUtc();
    CloseShiftWizardCubit &w = makeWizard(foreign);
    EXPECT_TRUE(w.state().shiftLocalId.isEmpty());
    EXPECT_FALSE(w.state().cashExpectation);
    // The default count of 100 against the shift's expected 95.
    EXPECT_DOUBLE_EQ(w.state().differenceVsExpected(), 5) << "held against the shift's own figure";
    runTask(w.submit());
    EXPECT_EQ(w.state().submitError, "No se encontró el turno en este dispositivo.");
    EXPECT_FALSE(w.state().closedShift);
    // The refusal must not leave a row for the unknown shift behind.
    EXPECT_EQ(shiftRows(), 0);
}

// A count that fails to start leaves its error in the state without blocking the close. The count
// is still wanted at that point, but with no started count there are no lines to send.
TEST_F(ServerCloseShiftWizard, AFailedCountStartCanBeRetriedOrLeftOut) {
    const ShiftOpenResult opened = openOnline();
    Shift withSummary = opened.shift;
    // The wizard gets a copy of the shift that already names a reconciliation, and this test adds
    // no stock rows. Starting the count with the connection gone then fails.
    withSummary.dailySummaryId = 4242;
    CloseShiftWizardCubit &w = makeWizard(withSummary);
    w.setWantsPhysicalCount(true);
    connectivity->setOnline(false);
    runTask(w.startPhysicalCount());
    EXPECT_FALSE(w.state().conteoLoading);
    EXPECT_FALSE(w.state().conteoStart);
    ASSERT_TRUE(w.state().conteoError);
    EXPECT_TRUE(w.state().conteoError->startsWith("Sin conexión.")) << w.state().conteoError->toStdString();

    // The close goes ahead without count lines.
    connectivity->setOnline(true);
    // No second start is attempted, so this submission closes and finalises as if no count had
    // been wanted.
    runTask(w.submit());
    ASSERT_TRUE(w.state().closedShift) << w.state().submitError.value_or("").toStdString();
    EXPECT_FALSE(w.state().physicalCountResumen);
    // -1 means that no quantities were sent.
    EXPECT_EQ(indexOf("PUT", "/daily-summary/physical-count/"), -1);
}

// The submission must not touch the wizard once it is destroyed, yet the work already under way
// has to finish, since the server may have closed the shift by then.
TEST_F(ServerCloseShiftWizard, ASubmissionFinishingAfterTheWizardWentIsDropped) {
    const ShiftOpenResult opened = openOnline();
    makeWizard(opened.shift);
    auto running = wizard->submit();
    // Destroyed while the submission is started but not yet waited for.
    wizard.reset();
    runTask(std::move(running));
    EXPECT_EQ(row(opened.localId)->status, ShiftStatus::closed) << "the close itself went through";
}

}  // namespace

// Online the server's figure replaces the device's own, because it includes the sales of other
// tills: 100 of opening cash plus 500 sold elsewhere makes 600. When the server cannot be asked,
// the device falls back to what it knows.
TEST_F(ServerCloseShiftWizard, OnlineTheExpectedCashIsTheServersAndTheDifferenceTheOneRecorded) {
    const ShiftOpenResult opened = openOnline(100);
    otherTillSells(500);
    CloseShiftWizardCubit &w = makeWizard(opened.shift);
    ASSERT_TRUE(w.state().serverShift);
    EXPECT_DOUBLE_EQ(w.state().expectedCash(), 600);
    w.setCurrencyCounts(countsOf({counted("1", 600, 1, true)}));
    EXPECT_DOUBLE_EQ(w.state().differenceVsExpected(), 0);
    runTask(w.submit());
    ASSERT_TRUE(w.state().closedShift);
    EXPECT_EQ(w.state().closedShift->difference, 0);

    // The server out of reach: the device's own figures, said to be only this device's.
    const ShiftOpenResult second = openOnline(100);
    // This sale is missing from the figure below: the device knows only its opening cash of 100.
    otherTillSells(500);
    backoffice::Fault dropped{"GET", "/shift/" + std::to_string(second.shift.id), 0, ""};
    // The connection is dropped instead of answered, so the status and the body given above play
    // no part.
    dropped.dropConnection = true;
    backoffice.server().addFault(dropped);
    CloseShiftWizardCubit &offline = makeWizard(second.shift);
    EXPECT_FALSE(offline.state().serverShift);
    EXPECT_DOUBLE_EQ(offline.state().expectedCash(), 100);
}

// A close sent before the shift's own sales would leave them out of the server's figures. By
// default it is therefore queued behind them even though the device is online, and the cashier may
// choose to send it at once.
TEST_F(ServerCloseShiftWizard, TheShiftsUnsentRecordsAreNamedAndTheCloseWaitsBehindThemUnlessChosen) {
    const ShiftOpenResult opened = openOnline(100);
    blockedSaleOf(opened.localId, QStringLiteral("local-s420"), 420);
    CloseShiftWizardCubit &w = makeWizard(opened.shift);
    ASSERT_EQ(w.state().unsentRecords.size(), 1);
    EXPECT_TRUE(w.state().unsentRecords[0].blocked);
    EXPECT_EQ(w.state().unsentRecords[0].amount, 420);
    EXPECT_FALSE(w.state().closeAheadOfUnsent);
    runTask(w.submit());
    ASSERT_TRUE(w.state().closedShift);
    EXPECT_TRUE(w.state().closedPendingSync);
    // The server's shift is still the active one, so the close has not been sent.
    EXPECT_EQ(runTask(remote->getActive(1)).value().id, opened.shift.id) << "the server's shift waits for the sale";
    const auto waiting = queue(QStringLiteral("shift_close"));
    ASSERT_EQ(waiting.size(), 1);
    // The flag is absent from an ordinary close and not stored as false.
    EXPECT_FALSE(waiting[0].payload.contains(QStringLiteral("aheadOfUnsentWork")));

    // Chosen ahead of them: the close goes now.
    const ShiftOpenResult other = runTask(wizardShifts->open(3, std::nullopt, 100));
    // A different store, because the shift at location 1 is still open on the server.
    ASSERT_FALSE(other.tentative);
    blockedSaleOf(other.localId, QStringLiteral("local-s90"), 90);
    CloseShiftWizardCubit &ahead = makeWizard(other.shift);
    ASSERT_EQ(ahead.state().unsentRecords.size(), 1);
    ahead.setCloseAheadOfUnsent(true);
    runTask(ahead.submit());
    ASSERT_TRUE(ahead.state().closedShift);
    // The blocked sale stays unsent; only the close has gone ahead of it.
    EXPECT_FALSE(ahead.state().closedPendingSync);
    EXPECT_EQ(ahead.state().closedShift->status, ShiftStatus::closed);
}

// The total leaves out foreign money without a rate, so closing would record a difference that
// ignores the 50 USD counted. The submission is refused before any request or change to the row.
TEST_F(ServerCloseShiftWizard, MoneyCountedInACurrencyWithoutARateIsRefused) {
    const ShiftOpenResult opened = openOnline(100);
    CloseShiftWizardCubit &w = makeWizard(opened.shift);
    w.setCurrencyCounts(countsOf({counted("1", 100, 1, true), counted("USD", 50, std::nullopt, false)}));
    runTask(w.submit());
    EXPECT_FALSE(w.state().closedShift);
    EXPECT_EQ(w.state().submitError, CloseShiftWizardCubit::kCountWithoutRateMessage);
    EXPECT_TRUE(requestsFor("POST", "/shift/" + std::to_string(opened.shift.id) + "/close").empty());
    EXPECT_EQ(row(opened.localId)->status, ShiftStatus::open);

    // With nothing counted in dollars the missing rate changes no figure, so the close goes
    // through.
    w.setCurrencyCounts(countsOf({counted("1", 100, 1, true), counted("USD", 0, std::nullopt, false)}));
    runTask(w.submit());
    ASSERT_TRUE(w.state().closedShift);
}


TEST_F(ServerCloseShiftWizard, AShiftWhoseOpeningWasReplacedSaysSoAndNeverClosesTheOtherTillsShift) {
    // Opened here without an answer, then set aside: the store already had another till's shift
    // open on the server, and this device stored that shift too.
    offlineAfterClose->beforeOpen = [] { throw TimeoutException(QStringLiteral("Tiempo agotado")); };
    // The hook throws before the request is sent, so the opening exists only on this device and is
    // tentative.
    const ShiftOpenResult opened = runTask(wizardShifts->open(2, std::nullopt, 80));
    offlineAfterClose->beforeOpen = nullptr;
    ASSERT_TRUE(opened.tentative);
    // Sets the opening aside by hand, the state a device is in after the server kept another shift
    // for the store.
    runTask(shifts->markAsSuperseded(opened.localId));
    // Fetches the other till's shift, so this device knows two shifts for location 2. The wizard
    // has to hold on to the one it was opened with.
    const std::optional<Shift> others = runTask(wizardShifts->getActive(2));
    ASSERT_TRUE(others);
    ASSERT_NE(others->id, 0);

    CloseShiftWizardCubit &w = makeWizard(opened.shift);
    EXPECT_TRUE(w.state().openingSuperseded);
    EXPECT_EQ(w.state().shiftLocalId, opened.localId);
    w.setCurrencyCounts(countsOf({counted("1", 80, 1, true)}));
    runTask(w.submit());
    ASSERT_TRUE(w.state().closedShift);
    EXPECT_TRUE(w.state().closedPendingSync);
    // The count stays on this device's row; the other till's shift is untouched.
    EXPECT_EQ(row(opened.localId)->actualCash, 80);
    // Still the active shift at location 2, so the close was not redirected to it.
    EXPECT_EQ(runTask(remote->getActive(2)).value().id, others->id);
    const auto closes = queue(QStringLiteral("shift_close"));
    ASSERT_EQ(closes.size(), 1);
    // The close is queued under the set-aside shift's own local id.
    EXPECT_EQ(closes[0].entityLocalId, opened.localId);
}

// The close declares takings per payment method. From the server they cover all tills, 400 here
// plus 600 elsewhere; without it they are this device's 400 alone.
TEST_F(ServerCloseShiftWizard, TheCloseDeclaresTheNonCashTakingsOfEveryTillOnlineAndThisDevicesOffline) {
    methods->methods = {methodOf(1, "Efectivo"), methodOf(3, "Transferencia")};
    const ShiftOpenResult opened = openOnline(100);
    thisTillSells(opened.localId, 400, 3);
    otherTillSells(600, 1, 3);
    CloseShiftWizardCubit &w = makeWizard(opened.shift);
    ASSERT_TRUE(w.state().cashExpectation);
    EXPECT_EQ(w.state().cashExpectation->nonCashLines, (QList<DeclaredNonCashLine>{{3, 400}})) << "this device's own";
    ASSERT_TRUE(w.state().declaredNonCashFromServer());
    const QList<DeclaredNonCashLine> declared = w.state().declaredNonCashLines();
    ASSERT_EQ(declared, (QList<DeclaredNonCashLine>{{3, 1000}}));
    // The comparison above matches although the expected line has no name, so the name is checked
    // by itself.
    EXPECT_EQ(declared[0].methodName, "Transferencia");
    runTask(w.submit());
    ASSERT_TRUE(w.state().closedShift) << w.state().submitError.value_or("").toStdString();
    // Read straight from the server's database, to see what the close stored and not what the
    // wizard meant to send.
    const std::string declaredSql =
        "SELECT amount FROM shift_declared_non_cash WHERE payment_method_id = 3 AND shift_id = " +
        std::to_string(opened.shift.id);
    EXPECT_EQ(testsupport::serverNumber(backoffice.dbPath(), declaredSql), 1000);

    // The server out of reach: this device's takings, said to be only this device's.
    const ShiftOpenResult second = openOnline(100);
    thisTillSells(second.localId, 400, 3);
    otherTillSells(600, 1, 3);
    backoffice::Fault dropped{"GET", "/shift/" + std::to_string(second.shift.id), 0, ""};
    dropped.dropConnection = true;
    backoffice.server().addFault(dropped);
    CloseShiftWizardCubit &offline = makeWizard(second.shift);
    // Tells the screen that the takings shown are not those of the whole shift.
    EXPECT_FALSE(offline.state().declaredNonCashFromServer());
    EXPECT_EQ(offline.state().declaredNonCashLines(), (QList<DeclaredNonCashLine>{{3, 400}}));
}

// The cashier confirms the figures on screen. If the server's have changed by the time of the
// submission, closing would record a difference nobody saw, so the submission stops, shows the new
// figures and waits for another confirmation.
TEST_F(ServerCloseShiftWizard, FiguresThatMovedBeforeTheConfirmationAreShownAndAskedAgain) {
    const ShiftOpenResult opened = openOnline(400);
    CloseShiftWizardCubit &w = makeWizard(opened.shift);
    w.setCurrencyCounts(countsOf({counted("1", 400, 1, true)}));
    // From the summary through the cash count and the physical count to the confirmation.
    for (int i = 0; i < 3; ++i) w.nextStep();
    ASSERT_EQ(w.state().step, CloseShiftWizardStep::confirm);
    EXPECT_DOUBLE_EQ(w.state().expectedCash(), 400);
    EXPECT_DOUBLE_EQ(w.state().differenceVsExpected(), 0);

    // Another till sells before the cashier confirms: nothing is closed, the new figures show.
    otherTillSells(50);
    // The expected cash moves from 400 to 450 while the count stays at 400, so the difference goes
    // from 0 to -50.
    const std::string closePath = "/shift/" + std::to_string(opened.shift.id) + "/close";
    runTask(w.submit());
    EXPECT_FALSE(w.state().closedShift);
    EXPECT_FALSE(w.state().submitting);
    EXPECT_EQ(w.state().submitError, CloseShiftWizardCubit::kFiguresMovedMessage);
    EXPECT_DOUBLE_EQ(w.state().expectedCash(), 450);
    EXPECT_DOUBLE_EQ(w.state().differenceVsExpected(), -50);
    EXPECT_TRUE(requestsFor("POST", closePath).empty());
    EXPECT_EQ(row(opened.localId)->status, ShiftStatus::open);

    // Confirmed again: the difference stored is the one now on screen.
    runTask(w.submit());
    // Nothing moved between the two submissions, so this one goes through.
    ASSERT_TRUE(w.state().closedShift) << w.state().submitError.value_or("").toStdString();
    EXPECT_EQ(w.state().closedShift->difference, -50);
    EXPECT_DOUBLE_EQ(w.state().closedShift->expectedCash, 450);
}

namespace {

// Foreign cash in the shape of the dollar takings below: the same currency id "2" and code, with
// today's rate, or none when it is not known.
CountedCurrencyAmount dollarsCounted(double units, std::optional<double> rate) {
    CountedCurrencyAmount count = counted("2", units, rate, false);
    count.code = QStringLiteral("USD");
    return count;
}

}  // namespace

// 10 USD taken at 120, counted at today's 130: the +100 is the rate's, not the cashier's; one
// dollar missing is the cashier's at today's rate. Online the dollars of every till count, offline
// this device's.
TEST_F(ServerCloseShiftWizard, ARateThatMovedIsToldApartFromTheCashiersDifference) {
    // Expected cash values the dollars at the rate they were taken at: 100 opening plus 10 x 120
    // makes 1300. The count values them at today's rate, and the split names the part of the
    // difference that comes from the rate alone.
    methods->methods = {methodOf(1, "Efectivo"), methodOf(2, "Efectivo USD")};
    const ShiftOpenResult opened = openOnline(100);
    thisTillTakesDollars(opened.localId, 10, 120);
    CloseShiftWizardCubit &w = makeWizard(opened.shift);
    ASSERT_TRUE(w.state().serverShift);
    EXPECT_EQ(w.state().foreignCashTakings(), (QList<ForeignCashTaking>{{"2", "USD", 10, 1200, 120}}));
    EXPECT_DOUBLE_EQ(w.state().expectedCash(), 1300);

    struct Case {
        const char *name;
        double dollars;
        double whole, exchange, cashier;
    };
    // The rate's part is worked out on the dollars expected, not on those counted. With nine
    // dollars the count is 100 + 9 x 130 = 1270, which is 30 short of 1300; the rate explains 10 x
    // (130 - 120) = 100, so the cashier's part is -30 - 100 = -130, one dollar at today's rate.
    const Case cases[] = {
        {"all ten dollars there", 10, 100, 100, 0},
        {"nine dollars: one short at today's rate", 9, -30, 100, -130},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        w.setCurrencyCounts(countsOf({counted("1", 100, 1, true), dollarsCounted(c.dollars, 130)}));
        const DifferenceSplit split = w.state().differenceSplit();
        EXPECT_DOUBLE_EQ(split.whole, c.whole);
        EXPECT_DOUBLE_EQ(split.exchange, c.exchange);
        EXPECT_DOUBLE_EQ(split.cashier, c.cashier);
    }
    // No rate today: the dollars cannot be valued, nothing is told apart.
    w.setCurrencyCounts(countsOf({counted("1", 100, 1, true), dollarsCounted(0, std::nullopt)}));
    // No parts at all, so a missing rate is not shown as a rate difference of zero.
    EXPECT_TRUE(w.state().differenceSplit().parts.isEmpty());

    // Another till takes 5 dollars at 120: online the close counts them too; the server stores the
    // whole difference, at today's rate.
    otherTillTakesDollars(5, 120);
    // The wizard holds the figures it loaded earlier, so the other till's sale counts only after
    // this. Expected cash is then 100 + 15 x 120 = 1900 and the count below 100 + 15 x 130 = 2050:
    // all 150 is the rate's.
    runTask(w.reload());
    w.setCurrencyCounts(countsOf({counted("1", 100, 1, true), dollarsCounted(15, 130)}));
    EXPECT_DOUBLE_EQ(w.state().differenceSplit().exchange, 150);
    EXPECT_DOUBLE_EQ(w.state().differenceSplit().cashier, 0);
    for (int i = 0; i < 3; ++i) w.nextStep();
    runTask(w.submit());
    ASSERT_TRUE(w.state().closedShift) << w.state().submitError.value_or("").toStdString();
    EXPECT_EQ(w.state().closedShift->difference, 150);

    // Offline the dollars are this device's own.
    const ShiftOpenResult second = openOnline(100);
    // The ten dollars taken here are expected at 1200 and the five from the other till are unknown
    // to this device. Counting ten at 130 gives 100, all of it from the rate.
    thisTillTakesDollars(second.localId, 10, 120);
    otherTillTakesDollars(5, 120);
    backoffice::Fault dropped{"GET", "/shift/" + std::to_string(second.shift.id), 0, ""};
    dropped.dropConnection = true;
    backoffice.server().addFault(dropped);
    CloseShiftWizardCubit &offline = makeWizard(second.shift);
    ASSERT_FALSE(offline.state().serverShift);
    EXPECT_EQ(offline.state().foreignCashTakings(), (QList<ForeignCashTaking>{{"2", "USD", 10, 1200, 120}}));
    offline.setCurrencyCounts(countsOf({counted("1", 100, 1, true), dollarsCounted(10, 130)}));
    EXPECT_DOUBLE_EQ(offline.state().differenceSplit().exchange, 100);
    EXPECT_DOUBLE_EQ(offline.state().differenceSplit().cashier, 0);
}

// A server that does not report the foreign takings: the difference stays whole, as it was.
TEST(CloseShiftWizardState, AServerWithoutForeignTakingsKeepsTheDifferenceWhole) {
    // First only the device's figures are known: ten dollars expected at 1200 and counted at 1300,
    // so the 100 is the rate's.
    CloseShiftWizardState state;
    state.cashExpectation = ShiftCashExpectation{};
    state.cashExpectation->expectedCash = 1200;
    state.cashExpectation->foreignCash = {{"2", "USD", 10, 1200, 120}};
    state.currencyCounts = countsOf({dollarsCounted(10, 130)});
    EXPECT_DOUBLE_EQ(state.differenceSplit().exchange, 100) << "offline: this device's takings";
    // From here on the expected cash is the server's, and this shift reports no foreign takings.
    // The device's own are not used in their place, since they need not cover everything in the
    // server's figure.
    state.serverShift = Shift{};
    state.serverShift->expectedCash = 1200;
    const DifferenceSplit split = state.differenceSplit();
    EXPECT_TRUE(split.parts.isEmpty());
    // Without parts the whole difference stands as the cashier's.
    EXPECT_DOUBLE_EQ(split.cashier, 100);
    EXPECT_DOUBLE_EQ(split.whole, 100);
}
