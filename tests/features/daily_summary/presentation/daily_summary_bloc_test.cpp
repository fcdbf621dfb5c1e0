// The daily reconciliation state against the stand-in server on loopback, a real tenant database
// and the real repository: the day and its selection, refusals, export, history, overlapping loads,
// the physical count online and offline, and a finalisation deferred to a queued count.
#include "features/daily_summary/presentation/daily_summary_bloc.h"
#include "core/utils/business_day.h"
#include "core/utils/clock.h"

#include "core/database/daos/inventory_conversion_dao.h"
#include "core/database/daos/inventory_lot_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/sync_checkpoint_dao.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_stack.h"
#include "core/utils/iso_time.h"
#include "features/daily_summary/data/cash_outflow_remote_source.h"
#include "features/inventory/data/inventory_conversion_remote_source.h"
#include "features/inventory/data/inventory_lot_remote_source.h"
#include "features/inventory/data/inventory_remote_source.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/sales/data/sales_remote_source.h"
#include "features/shift/data/shift_test_support.h"
#include "support/run_task.h"
#include "support/temp_env.h"
#include "support/wait_until.h"

#include <algorithm>
#include <ctime>
#include <functional>

using testsupport::runTask;
using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

// ---- the state value ----

TEST(DailySummaryStateCopy, ClearFlagsWinAndClearConteoResetsEveryCountField) {
    // Fills every count field first, so that a field left out of the clearing would show up as a
    // difference from a fresh state below.
    DailySummaryState state;
    state.summary = DailySummary{};
    state.error = QStringLiteral("x");
    state.conteoFisicoId = QStringLiteral("7");
    state.conteoLines = {ConteoFisicoLine{}};
    state.conteoResumen = ConteoFisicoResumen{};
    state.conteoStarting = state.conteoSaving = state.conteoLoadingResumen = state.conteoExpanded = true;
    state.conteoError = QStringLiteral("y");

    // A field not named in the change keeps its old value, so setting one flag must not lose the
    // summary, the error or the count.
    const DailySummaryState kept = state.copyWith({.isLoading = true});
    EXPECT_TRUE(kept.summary);
    EXPECT_EQ(kept.error, "x");
    EXPECT_EQ(kept.conteoFisicoId, "7");

    // Gives new values and the matching clear flags in one change. The flag wins: "nuevo", "/a"
    // and the count id "9" must all be dropped.
    const DailySummaryState cleared = state.copyWith({.error = QStringLiteral("nuevo"),
                                                      .exportedFilePath = QStringLiteral("/a"),
                                                      .conteoFisicoId = QStringLiteral("9"),
                                                      .conteoExpanded = true,
                                                      .clearSummary = true,
                                                      .clearError = true,
                                                      .clearExportPath = true,
                                                      .clearConteo = true});
    EXPECT_FALSE(cleared.summary);
    EXPECT_FALSE(cleared.error);
    EXPECT_FALSE(cleared.exportedFilePath);
    DailySummaryState fresh;
    // The selected date is not part of what is cleared, so it is carried over before the two
    // states are compared as a whole.
    fresh.selectedDate = state.selectedDate;
    EXPECT_EQ(cleared, fresh) << "every count field back to its default, the values given ignored";

    // The narrower flags drop the result and the error of the count but leave its lines, unlike
    // `clearConteo`.
    const DailySummaryState some = state.copyWith(
        {.conteoResumen = ConteoFisicoResumen{}, .conteoError = QStringLiteral("z"), .clearConteoResumen = true,
         .clearConteoError = true});
    EXPECT_FALSE(some.conteoResumen);
    EXPECT_FALSE(some.conteoError);
    EXPECT_EQ(some.conteoLines.size(), 1);
}

TEST(DailySummaryStateCopy, CountIsDoneWithAResultOrWithTheServersCountNet) {
    DailySummaryState state;
    EXPECT_FALSE(state.conteoProductosRealizado());
    state.summary = DailySummary{};
    EXPECT_FALSE(state.conteoProductosRealizado());
    // Zero is a valid net impact: the presence of the figure marks the count as done, not its
    // size.
    state.summary->physicalCountNetValuedImpact = 0;
    EXPECT_TRUE(state.conteoProductosRealizado()) << "a freshly loaded reconciliation counted elsewhere";
    state.summary.reset();
    state.conteoResumen = ConteoFisicoResumen{};
    EXPECT_TRUE(state.conteoProductosRealizado());
}

TEST(DailySummaryStateCopy, BusinessDayIsTheLocalCalendarDate) {
    // One minute before midnight still belongs to the same day.
    EXPECT_EQ(DailySummaryBloc::formatDate(QDateTime(QDate(2026, 3, 5), QTime(23, 59), Qt::LocalTime)), "2026-03-05");
    // Noon local time turned into UTC must come back as the same date, so the conversion to local
    // time happens before the date is taken.
    const QDateTime utc = QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::LocalTime).toUTC();
    EXPECT_EQ(DailySummaryBloc::formatDate(utc), "2026-03-05") << "a UTC instant is read on the device's calendar";
}

// Five hours behind UTC all year, restored afterwards.
class FiveHoursBehindUtc {
public:
    // Saves the old value and whether there was one before changing anything. In the POSIX form
    // "EST5" the number is counted west of Greenwich, so it means UTC-5, and with no second name
    // there is no summer time. `tzset` makes the C library read the variable again.
    FiveHoursBehindUtc() : m_previous(qgetenv("TZ")), m_wasSet(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", "EST5");
        tzset();
    }
    ~FiveHoursBehindUtc() {
        // A variable that was set but empty is put back as empty, and one that did not exist is
        // removed; the saved bytes alone could not tell the two apart.
        if (m_wasSet) qputenv("TZ", m_previous);
        else qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_previous;
    bool m_wasSet;
};

TEST(DailySummaryHistoryRange, NinetyWholeBusinessDaysBackWhateverTheMachinesZone) {
    // The back office's days run at UTC-4; the machine's zone (here UTC-5) moves nothing.
    FiveHoursBehindUtc zone;
    // 15:20 at UTC-5 is 16:20 at UTC-4, still 31 March. That day ends at 03:59:59.999Z on 1 April,
    // and 90 days before it is 31 December, whose midnight is 04:00Z. Both end days are included
    // whole.
    const auto [from, to] =
        DailySummaryBloc::historyRange(QDateTime(QDate(2026, 3, 31), QTime(15, 20), Qt::LocalTime));
    EXPECT_EQ(from, "2025-12-31T04:00:00.000Z");
    EXPECT_EQ(to, "2026-04-01T03:59:59.999Z");
}

// ---- against the server ----

// The real repository, recording what the exports were asked for.
class RecordingRepository : public DailySummaryRepository {
public:
    using DailySummaryRepository::DailySummaryRepository;
    // One recorded export request. The defaulted comparison lets a test check all four values at
    // once.
    struct Export {
        QString kind, day;
        std::optional<QString> id;
        QString locationId;
        bool operator==(const Export &) const = default;
    };
    QList<Export> exports;

    // Records the arguments as the bloc passed them, then hands on the base class's task. The
    // entry is made before the real export runs, so an export that fails is recorded too.
    QCoro::Task<QString> exportCsv(QString day, std::optional<QString> id, QString locationId) override {
        exports.append({QStringLiteral("csv"), day, id, locationId});
        return DailySummaryRepository::exportCsv(day, id, locationId);
    }
    QCoro::Task<QString> exportPdf(QString day, std::optional<QString> id, QString locationId) override {
        exports.append({QStringLiteral("pdf"), day, id, locationId});
        return DailySummaryRepository::exportPdf(day, id, locationId);
    }
};

// A holder whose state a test can set outright, for states no event sequence reaches.
class SeededBloc : public DailySummaryBloc {
public:
    using DailySummaryBloc::DailySummaryBloc;
    // Emits like an ordinary change, so the seeded state also lands in `seen`. Tests that look at
    // the states passed through clear that list after seeding.
    void seed(const DailySummaryState &state) { emitState(state); }
};

// `send` and TearDown rely on this to know that the bloc is at rest. A new busy flag in the state
// has to be added here, or they would stop waiting while its work still runs.
bool busy(const DailySummaryState &s) {
    return s.isLoading || s.isHistoryLoading || s.isGenerating || s.isRecalculating || s.isFinalizing || s.isExporting ||
           s.conteoStarting || s.conteoSaving || s.conteoLoadingResumen;
}

QStringList idsOf(const QList<DailySummary> &summaries) {
    QStringList ids;
    for (const DailySummary &s : summaries) ids << s.id.value_or(QStringLiteral("<none>"));
    return ids;
}

// A 404 makes the client refresh its sign-in and ask once more: 404 faults answer twice.
class ServerDailySummaryBloc : public shifttest::ShiftServerAndTenant {
protected:
    void SetUp() override {
        // Clears what the fixture's own sign-in and setup asked for, so that tests can demand an
        // empty request log.
        backoffice.server().clearRequestLog();
        // Keeps every state the bloc emits. Flags raised and lowered again within one event are
        // gone from the final state and can be checked just in this list.
        QObject::connect(bloc.get(), &StateHolderBase::stateChanged, [this] { seen.append(bloc->state()); });
    }
    void TearDown() override {
        // Lets running work finish before the bloc goes, since its tasks still use the server and
        // the database. The engine and the stack that holds it follow.
        EXPECT_TRUE(waitUntil([this] { return !busy(bloc->state()); }));
        bloc.reset();
        engine.reset();
        stack.reset();
    }

    const DailySummaryState &state() const { return bloc->state(); }
    // Sends the event and waits until nothing runs and `done` holds.
    void send(DailySummaryEvent event, const std::function<bool(const DailySummaryState &)> &done = {}) {
        bloc->add(std::move(event));
        // Without `done` the wait ends as soon as no busy flag is up, so a test that expects a
        // particular outcome passes a condition for it. A failed ASSERT leaves this helper alone,
        // and the calling test carries on.
        ASSERT_TRUE(waitUntil([&] { return !busy(state()) && (!done || done(state())); }));
    }
    // Chooses the store and the day, and waits for the day and its history.
    void openDay(const QString &store, const QDateTime &day) {
        send(DailySummaryLocationSelected{store});
        // Remembers where the list stands, so that a history load from an earlier event is not
        // taken for this one.
        const qsizetype from = seen.size();
        // The history load comes after the day load, and there may be a moment between them with
        // no flag raised. Requiring that the history flag was seen keeps the wait from ending
        // there.
        send(DailySummaryDateSelected{day}, [&](const DailySummaryState &) {
            return std::any_of(seen.begin() + from, seen.end(), [](const DailySummaryState &s) { return s.isHistoryLoading; });
        });
    }
    bool everSet(const std::function<bool(const DailySummaryState &)> &flag) const {
        return std::any_of(seen.begin(), seen.end(), flag);
    }
    void putStock(const char *productId, const char *name, double stock, const char *store, std::optional<double> price) {
        const QString p = QString::fromLatin1(productId), n = QString::fromLatin1(name), s = QString::fromLatin1(store);
        // The row id is store and product joined, such as "12-2", so one product can have stock in
        // several stores. The strings are copied into the lambda.
        tenant.sql([=](Db &d) {
            d.exec(QStringLiteral("INSERT INTO inventory_items (id, product_id, product_name, location_id, current_stock) "
                                  "VALUES (?, ?, ?, ?, ?)"),
                   {s + QLatin1Char('-') + p, p, n, s, stock});
            // Without a price no product row is written at all, and the item has stock but nothing
            // to value it with.
            if (price) d.exec(QStringLiteral("INSERT INTO products (id, name, price) VALUES (?, ?, ?)"), {p, n, *price});
        });
    }
    // A draft on the server for store 1.
    DailySummary serverDraft(const QString &day) {
        // Goes through the repository while online, so that the server assigns the id; the check
        // below fails if the repository fell back to a local draft.
        const DailySummary draft = runTask(repo->generate({day, 100, 100, std::nullopt, QStringLiteral("1")}));
        EXPECT_FALSE(dailySummaryIsLocalDraftId(draft.id));
        return draft;
    }
    void drain() {
        // Built on demand, so nothing replays the queue in the background while a test looks at
        // it. It shares the database, the queue and the DAOs with the repository, and therefore
        // sees just what the bloc queued.
        stack = std::make_unique<synctest::SyncStack>(
            signedIn.api, db, connectivity,
            synctest::SyncStackParts{.queue = syncQueue,
                                     .saleDao = sales,
                                     .shiftDao = shifts,
                                     .summaryDao = summaryDao,
                                     .summaryRemote = summaryRemote,
                                     .shiftRemote = remote,
                                     .methods = methods,
                                     .expectation = calculator,
                                     .idlePause = 1ms});
        engine = stack->engine;
        // Runs one sync to its end before returning.
        runTask(engine->syncNow());
    }

    // These members are initialised in the order they are declared: the repository needs the
    // remote source, and the bloc needs the repository.
    std::shared_ptr<DailySummaryRemoteSource> summaryRemote = std::make_shared<DailySummaryRemoteSource>(signedIn.api);
    std::shared_ptr<RecordingRepository> repo = std::make_shared<RecordingRepository>(
        summaryRemote, summaryDao, sales, std::make_shared<InventoryItemDao>(db), syncQueue, connectivity, calculator);
    std::unique_ptr<SeededBloc> bloc = std::make_unique<SeededBloc>(repo);
    QList<DailySummaryState> seen;
    std::unique_ptr<synctest::SyncStack> stack;
    std::shared_ptr<SyncEngine> engine;
};

// Turns a local hour of a day into the UTC text the server sends, so the expectations hold in
// whatever zone the test machine runs.
QString localIso(const QDate &day, int hour) {
    return isotime::format(QDateTime(day, QTime(hour, 0), Qt::LocalTime).toUTC());
}

TEST_F(ServerDailySummaryBloc, TheDaysWindowsLoadInOrderAndTheLatestIsSelected) {
    const QDate day(2026, 5, 1);
    // The windows arrive out of order on purpose. `%1` is 14:00 and is used twice, `%2` is 08:00,
    // and id 1 has no start at all.
    const QString body = QStringLiteral(R"({"data":{"items":[
        {"id":9,"date":"2026-05-01","periodStart":"%1"},
        {"id":2,"date":"2026-05-01","periodStart":"%2"},
        {"id":1,"date":"2026-05-01"},
        {"id":10,"date":"2026-05-01","periodStart":"%1"}]}})")
                             .arg(localIso(day, 14), localIso(day, 8));
    fault("GET", "/daily-summary", 200, body.toStdString());
    openDay(QStringLiteral(" 12 "), QDateTime(day, QTime(10, 30), Qt::LocalTime));
    // Ids are compared as text for equal starts, so "10" comes before "9" and 9 ends up last,
    // which makes it the selected one.
    EXPECT_EQ(idsOf(state().daySummaries), (QStringList{"1", "2", "10", "9"}))
        << "no window start first (its day's midnight), then 08:00, then the two 14:00 ones by id text";
    ASSERT_TRUE(state().summary);
    EXPECT_EQ(state().summary->id, "9");
    EXPECT_EQ(state().summary->periodStart, QDateTime(day, QTime(14, 0), Qt::LocalTime).toUTC());
    EXPECT_FALSE(state().error);
    const auto asked = requestsFor("GET", "/daily-summary");
    // One request for the day, with the store id trimmed from " 12 " to "12".
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(queryValue(asked[0], "date"), "2026-05-01");
    EXPECT_EQ(queryValue(asked[0], "locationId"), "12");
    EXPECT_EQ(queryValue(requestsFor("GET", "/daily-summary/history").at(0), "locationId"), "12");

    // A tap on a window selects it and resets the count; nothing is loaded.
    bloc->seed(state().copyWith({.conteoFisicoId = QStringLiteral("5"), .conteoExpanded = true}));
    backoffice.server().clearRequestLog();
    // Index 1 is the 08:00 window, id 2. The seeded count belonged to the window selected before,
    // so it must not survive the change.
    send(DailySummaryShiftSelected{state().daySummaries[1]});
    EXPECT_EQ(state().summary->id, "2");
    EXPECT_FALSE(state().conteoFisicoId);
    EXPECT_FALSE(state().conteoExpanded);
    EXPECT_EQ(state().daySummaries.size(), 4);
    EXPECT_TRUE(backoffice.server().requestLog().empty());

    // An empty day: nothing selected, no error.
    openDay(QStringLiteral("12"), QDateTime(QDate(2020, 1, 2), QTime(9, 0), Qt::LocalTime));
    // The previous day had a selection, so this also shows that an empty answer clears it.
    EXPECT_FALSE(state().summary);
    EXPECT_TRUE(state().daySummaries.isEmpty());
    EXPECT_FALSE(state().error);

}

TEST_F(ServerDailySummaryBloc, OpeningWithoutAStoreEndsWithTheHistoryRefusal) {
    // Both loads need a store and both refuse. The refusal for the history comes second and
    // replaces the one for the day, which is why the final error is about the history.
    send(DailySummaryDateSelected{QDateTime::currentDateTime()});
    EXPECT_TRUE(state().daySummaries.isEmpty());
    EXPECT_TRUE(state().history.isEmpty());
    EXPECT_FALSE(state().isLoading);
    EXPECT_FALSE(state().isHistoryLoading);
    EXPECT_EQ(state().error, "Selecciona una tienda para ver el historial de brenmos.");
    // The first refusal has been overwritten by now, so it is looked up among the recorded states.
    EXPECT_TRUE(everSet([](const DailySummaryState &s) {
        return s.error == QStringLiteral("Selecciona una tienda para cargar los brenmos del día.");
    }));
    EXPECT_TRUE(backoffice.server().requestLog().empty());

    // Opening a history entry without any store is refused too.
    DailySummary entry;
    entry.id = QStringLiteral("4");
    entry.date = QDateTime(QDate(2026, 2, 1), QTime(0, 0), Qt::LocalTime);
    send(DailySummaryOpenedFromHistory{entry});
    EXPECT_EQ(state().error, "Selecciona una tienda para abrir este brenmo.");
    // The date moves to the entry's day even though the opening is refused.
    EXPECT_EQ(state().selectedDate, entry.date);
    EXPECT_TRUE(backoffice.server().requestLog().empty());
}

TEST_F(ServerDailySummaryBloc, RefusalsComeBeforeAnyCallAndRaiseNoBusyFlag) {
    DailySummary local;
    // The blanks around the id check that the local prefix is still recognised; a plain prefix
    // test on the raw text would miss it.
    local.id = QStringLiteral(" local:abc ");
    DailySummary closed;
    closed.id = QStringLiteral("31");
    closed.isClosed = true;
    DailySummary blank;
    blank.id = QStringLiteral("  ");
    struct Case {
        const char *name;
        std::optional<DailySummary> selected;
        DailySummaryEvent event;
        const char *error;
        const char *conteoError;
    };
    // A null message means that this error must stay unset. Refusals about the reconciliation go
    // to `error` and those about the count to `conteoError`, so each case also checks that the
    // other one is untouched.
    const Case cases[] = {
        {"recalculate nothing", std::nullopt, DailySummaryRecalculateRequested{}, "No hay un brenmo seleccionado.", nullptr},
        {"recalculate a blank id", blank, DailySummaryRecalculateRequested{}, "No hay un brenmo seleccionado.", nullptr},
        {"recalculate a local draft", local, DailySummaryRecalculateRequested{},
         "Los borradores locales se actualizan al sincronizar con el servidor.", nullptr},
        {"finalise nothing", std::nullopt, DailySummaryFinalizeRequested{}, "No hay un brenmo seleccionado.", nullptr},
        {"finalise a local draft", local, DailySummaryFinalizeRequested{}, "Sincroniza el borrador local antes de finalizar.",
         nullptr},
        {"finalise a closed one", closed, DailySummaryFinalizeRequested{}, "Este brenmo ya está cerrado.", nullptr},
        {"count without a reconciliation", std::nullopt, DailySummaryPhysicalCountStarted{}, nullptr,
         "Carga o genera un brenmo guardado en el servidor antes de iniciar el conteo de productos."},
        {"save without a count", closed, DailySummaryPhysicalCountSaved{}, nullptr, "No hay un conteo activo para guardar."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DailySummaryState start;
        start.selectedLocationId = QStringLiteral("1");
        start.summary = c.selected;
        // One entry in the day's list, so that a refusal that cleared or reloaded the list would
        // be noticed.
        start.daySummaries = {closed};
        bloc->seed(start);
        // Seeding emits a state of its own; it is dropped here so that the busy check covers the
        // event alone.
        seen.clear();
        send(c.event, [&](const DailySummaryState &s) { return s.error || s.conteoError; });
        EXPECT_EQ(state().error, c.error ? std::optional<QString>(QString::fromUtf8(c.error)) : std::nullopt);
        EXPECT_EQ(state().conteoError,
                  c.conteoError ? std::optional<QString>(QString::fromUtf8(c.conteoError)) : std::nullopt);
        EXPECT_FALSE(everSet(busy));
        EXPECT_EQ(state().summary, c.selected) << "nothing else changes";
        EXPECT_EQ(state().daySummaries.size(), 1);
        EXPECT_TRUE(backoffice.server().requestLog().empty());
    }
}

TEST_F(ServerDailySummaryBloc, ExportTakesOnlyServerIdsAndPdfOnlyInLowerCase) {
    testsupport::TempEnv home;
    const QString today = businessday::today(SystemClock()).toString(Qt::ISODate);
    const DailySummary draft = serverDraft(today);
    DailySummaryState start;
    start.summary = draft;
    bloc->seed(start);
    DailySummary local;
    local.id = QStringLiteral("local:0f0f");
    using Export = RecordingRepository::Export;
    struct Case {
        DailySummaryExported event;
        Export asked;
    };
    // Upper-case "PDF" falls to CSV, and the selected summary's id is used when the event carries
    // none. An id in the event takes precedence over the selection: a local id or "T-7" is no
    // server id, so the export goes out without one and does not fall back to the selected draft.
    const Case cases[] = {
        {{today, "PDF", "1", std::nullopt}, {"csv", today, draft.id, "1"}},
        {{today, "pdf", "1", std::nullopt}, {"pdf", today, draft.id, "1"}},
        {{today, "csv", "1", QStringLiteral(" local:0f0f ")}, {"csv", today, std::nullopt, "1"}},
        {{today, "csv", "1", QStringLiteral("T-7")}, {"csv", today, std::nullopt, "1"}},
    };
    for (const Case &c : cases) {
        // Each case must cause exactly one export, so the record starts empty every time.
        repo->exports.clear();
        send(c.event, [](const DailySummaryState &s) { return s.exportedFilePath || s.error; });
        ASSERT_EQ(repo->exports.size(), 1);
        EXPECT_EQ(repo->exports[0], c.asked) << c.event.format.toStdString();
        EXPECT_FALSE(state().error);
        EXPECT_TRUE(state().exportedFilePath->endsWith(QLatin1Char('.') + c.asked.kind));
    }
    // A selected local draft is exported by date and store only.
    bloc->seed(state().copyWith({.summary = local}));
    // Here the event has no id and the selected one is local, so neither can be sent.
    repo->exports.clear();
    send(DailySummaryExported{today, "csv", "1", std::nullopt}, [](const DailySummaryState &s) { return s.exportedFilePath.has_value(); });
    ASSERT_EQ(repo->exports.size(), 1);
    EXPECT_FALSE(repo->exports[0].id);

    connectivity->setOnline(false);
    send(DailySummaryExported{today, "csv", "1", std::nullopt}, [](const DailySummaryState &s) { return s.error.has_value(); });
    EXPECT_EQ(state().error, "La exportación CSV requiere conexión.");
    // The export before this one left a path in the state. A failed export must remove it, or the
    // old file would look like the new result.
    EXPECT_FALSE(state().exportedFilePath);
}

TEST_F(ServerDailySummaryBloc, HistoryOfTheLast90DaysOnAFiveHourBehindDevice) {
    FiveHoursBehindUtc zone;
    // Noon at UTC-5 is 13:00 at UTC-4, the same calendar day on both clocks.
    openDay(QStringLiteral("1"), QDateTime(QDate(2026, 3, 31), QTime(12, 0), Qt::LocalTime));
    const auto asked = requestsFor("GET", "/daily-summary/history");
    ASSERT_EQ(asked.size(), 1u);
    // The colons of the times may be percent-encoded in the query, so the values are decoded
    // before they are compared.
    const auto decoded = [&](const char *key) { return QUrl::fromPercentEncoding(queryValue(asked[0], key).toUtf8()); };
    // Whole days of the back office (UTC-4), not of the device.
    EXPECT_EQ(decoded("from"), "2025-12-31T04:00:00.000Z");
    EXPECT_EQ(decoded("to"), "2026-04-01T03:59:59.999Z");
    EXPECT_EQ(queryValue(asked[0], "locationId"), "1");
}

TEST_F(ServerDailySummaryBloc, AHistoryEntryOpensItsOwnDay) {
    // Two windows that day: a closed one, then the open draft after it.
    const DailySummary first = serverDraft(QStringLiteral("2026-02-10"));
    // Closing the first window is what lets the next call open a second one for the same day and
    // store. If it stayed open, the two ids could be the same, which the ASSERT below rules out.
    runTask(repo->finalize(*first.id));
    const DailySummary second = serverDraft(QStringLiteral("2026-02-10"));
    ASSERT_NE(first.id, second.id);
    fault("GET", "/daily-summary/history", 200,
          QStringLiteral(R"({"result":[{"id":%1,"date":"2026-02-10","locationId":1}]})").arg(*first.id).toStdString());
    // Opens 12 February, a day without reconciliations, so that the summary seen later can only
    // come from opening the entry.
    openDay(QStringLiteral("1"), QDateTime(QDate(2026, 2, 12), QTime(9, 0), Qt::LocalTime));
    ASSERT_EQ(state().history.size(), 1);
    EXPECT_TRUE(state().daySummaries.isEmpty());

    send(DailySummaryOpenedFromHistory{state().history[0]}, [](const DailySummaryState &s) { return s.summary.has_value(); });
    // The whole day is loaded, not just the entry, but the selection stays with the entry. Loading
    // 10 February as an ordinary day would pick the second window.
    EXPECT_EQ(idsOf(state().daySummaries), (QStringList{*first.id, *second.id}));
    EXPECT_EQ(state().summary->id, first.id) << "the entry itself, not the latest window";
    EXPECT_EQ(DailySummaryBloc::formatDate(state().selectedDate), "2026-02-10");
    EXPECT_EQ(state().selectedLocationId, "1");
    EXPECT_FALSE(state().error);
}

TEST_F(ServerDailySummaryBloc, AnOverlappingDayLoadAnsweredLastIsDropped) {
    const DailySummary first = serverDraft(QStringLiteral("2026-04-01"));
    const DailySummary second = serverDraft(QStringLiteral("2026-04-02"));
    send(DailySummaryLocationSelected{QStringLiteral("1")});
    // Which request the server takes first is up to its threads: repeat until the first one was
    // answered last.
    bool overlapped = false;
    // The final state is checked in every round, whichever answer came last. The rounds repeat
    // just to be sure that the harmful order happened at least once.
    for (int round = 0; round < 4 && !overlapped; ++round) {
        backoffice.server().clearRequestLog();
        backoffice::Fault slow{"GET", "/daily-summary", 0, ""};
        // Holds the matching request back for 800 ms, long enough for the other day's answer to
        // overtake it.
        slow.delayMs = 800;
        backoffice.server().addFault(slow);
        bloc->add(DailySummaryDateSelected{QDateTime(QDate(2026, 4, 1), QTime(9, 0), Qt::LocalTime)});
        // Added without waiting for the first, so both loads are under way together. The later
        // event is the one that must decide the state.
        bloc->add(DailySummaryDateSelected{QDateTime(QDate(2026, 4, 2), QTime(9, 0), Qt::LocalTime)});
        ASSERT_TRUE(waitUntil([&] { return requestsFor("GET", "/daily-summary").size() == 2u && !busy(state()); }));
        const auto answered = requestsFor("GET", "/daily-summary");
        // The log's second entry is the request answered last. If that is 1 April, the outdated
        // answer arrived after the current one, which is the case under test.
        overlapped = queryValue(answered[1], "date") == "2026-04-01";
        EXPECT_EQ(DailySummaryBloc::formatDate(state().selectedDate), "2026-04-02");
        EXPECT_EQ(idsOf(state().daySummaries), QStringList{*second.id});
        EXPECT_EQ(state().summary->id, second.id);
    }
    EXPECT_TRUE(overlapped) << "the slow answer never came last";
    // Never read, but needed on the server: with a draft on 1 April, an outdated answer that got
    // through would show up as a wrong id.
    Q_UNUSED(first);
}

TEST_F(ServerDailySummaryBloc, OfflineCountOfALocalDraftIsValuedOnTheDevice) {
    // Inserted with Frijol first, so the order by name checked below cannot come from the order of
    // insertion.
    putStock("2", "Frijol", 10, "12", 2);
    putStock("1", "Arroz", 5, "12", 3);
    connectivity->setOnline(false);
    openDay(QStringLiteral("12"), QDateTime(QDate(2026, 5, 1), QTime(9, 0), Qt::LocalTime));
    send(DailySummaryGenerated{{QStringLiteral("2026-05-01"), 0, 0, std::nullopt, QStringLiteral("12")}},
         [](const DailySummaryState &s) { return s.summary.has_value(); });
    // Offline the draft gets a local id, which is what allows a count from the device's own stock.
    ASSERT_TRUE(dailySummaryIsLocalDraftId(state().summary->id));
    EXPECT_EQ(idsOf(state().daySummaries), QStringList{*state().summary->id});

    send(DailySummaryPhysicalCountStarted{}, [](const DailySummaryState &s) { return s.conteoFisicoId.has_value(); });
    // This fixed marker stands in for the count id that the server would have given.
    EXPECT_EQ(state().conteoFisicoId, "__offline__");
    QStringList names;
    for (const ConteoFisicoLine &line : state().conteoLines) names << line.productName;
    EXPECT_EQ(names, (QStringList{"Arroz", "Frijol"}));
    EXPECT_TRUE(state().conteoExpanded);
    EXPECT_FALSE(state().conteoError);

    // Arroz: 4.5 counted against 5 is half a unit short, at 3 each 1.5. Frijol: 12 against 10 is
    // two over, at 2 each 4. The net is 4 - 1.5 = 2.5.
    send(DailySummaryPhysicalCountSaved{{{"1", 4.5}, {"2", 12}}},
         [](const DailySummaryState &s) { return s.conteoResumen.has_value(); });
    EXPECT_DOUBLE_EQ(state().conteoResumen->totalSurplusValued, 4);
    EXPECT_DOUBLE_EQ(state().conteoResumen->totalShortageValued, 1.5);
    EXPECT_DOUBLE_EQ(state().conteoResumen->netValuedImpact, 2.5);
    EXPECT_TRUE(state().conteoProductosRealizado());
    // Both flags are up in one and the same state, not one after the other.
    EXPECT_TRUE(everSet([](const DailySummaryState &s) { return s.conteoSaving && s.conteoLoadingResumen; }));
    EXPECT_TRUE(backoffice.server().requestLog().empty());

    // The draft saved again is the same reconciliation with the new figures; the count shown resets.
    const QString draftId = *state().summary->id;
    send(DailySummaryGenerated{{QStringLiteral("2026-05-01"), 0, 5, std::nullopt, QStringLiteral("12")}},
         [](const DailySummaryState &s) { return s.summary && s.summary->actualCash == 5; });
    // Still a single entry with the same id: generating again for this day and store updates the
    // local draft and does not add a second one.
    EXPECT_EQ(idsOf(state().daySummaries), QStringList{draftId});
    EXPECT_EQ(state().summary->id, draftId);
    EXPECT_FALSE(state().conteoResumen);
    EXPECT_FALSE(state().conteoExpanded);

}

TEST_F(ServerDailySummaryBloc, OnlineCountGivesTheServersResultAndARecalculationKeepsIt) {
    const QString today = businessday::today(SystemClock()).toString(Qt::ISODate);
    send(DailySummaryLocationSelected{QStringLiteral("1")});
    send(DailySummaryGenerated{{today, 100, 100, std::nullopt, QStringLiteral("1")}},
         [](const DailySummaryState &s) { return s.summary.has_value(); });
    const QString id = *state().summary->id;
    send(DailySummaryPhysicalCountStarted{}, [](const DailySummaryState &s) { return s.conteoFisicoId.has_value(); });
    ASSERT_FALSE(state().conteoLines.isEmpty());
    EXPECT_NE(state().conteoFisicoId, "__offline__");
    QHash<QString, double> counted;
    // Starts from a count that matches everywhere, so that the one unit taken off below is the
    // only difference.
    for (const ConteoFisicoLine &line : state().conteoLines) counted.insert(line.rowKey(), line.expectedQuantity);
    const ConteoFisicoLine first = state().conteoLines.first();
    counted[first.rowKey()] = first.expectedQuantity - 1;
    send(DailySummaryPhysicalCountSaved{counted}, [](const DailySummaryState &s) { return s.conteoResumen.has_value(); });
    // Asks the server directly, past the bloc, so the comparison shows that the state holds the
    // server's own figures.
    const ConteoFisicoResumen server = runTask(summaryRemote->getConteoFisicoResumen(id));
    EXPECT_EQ(state().conteoResumen, server);
    EXPECT_TRUE(state().conteoResumen->cashBalanced.has_value()) << "only the server reports the cash verdict";
    EXPECT_EQ(requestsFor("PUT", "/daily-summary/physical-count/" + state().conteoFisicoId->toStdString() + "/items").size(),
              1u);

    // A recalculation empties the lines and takes the server's result...
    send(DailySummaryRecalculateRequested{}, [](const DailySummaryState &s) { return s.conteoLines.isEmpty(); });
    // The lines are gone but the result stays, so the count is still shown as done after a
    // recalculation.
    EXPECT_EQ(state().conteoResumen, server);
    EXPECT_EQ(state().summary->id, id);
    EXPECT_TRUE(everSet([](const DailySummaryState &s) { return s.isRecalculating; }));
    // ...and keeps the previous one when the server has none.
    bloc->seed(state().copyWith({.conteoLines = QList<ConteoFisicoLine>{first},
                                 .conteoResumen = ConteoFisicoResumen{{}, 1, 2, -1, std::nullopt}}));
    // The bloc was seeded with one line and a made-up result just before. The line gives the wait
    // below something to see disappear, and the figures 1, 2 and -1 could not be mistaken for the
    // server's.
    fault("GET", "/daily-summary/" + id.toStdString() + "/physical-count/summary", 404, R"({"message":"sin conteo"})", 2);
    send(DailySummaryRecalculateRequested{}, [](const DailySummaryState &s) { return s.conteoLines.isEmpty(); });
    EXPECT_EQ(state().conteoResumen, (ConteoFisicoResumen{{}, 1, 2, -1, std::nullopt}));
    // A missing count result does not make the recalculation fail.
    EXPECT_FALSE(state().error);

    // Finalising online with nothing queued closes it on the server.
    send(DailySummaryFinalizeRequested{}, [](const DailySummaryState &s) { return s.summary && s.summary->isClosed; });
    EXPECT_EQ(requestsFor("POST", "/daily-summary/" + id.toStdString() + "/finalize").size(), 1u);
    EXPECT_FALSE(state().error);
    EXPECT_TRUE(everSet([](const DailySummaryState &s) { return s.isFinalizing; }));
    fault("POST", "/daily-summary/" + id.toStdString() + "/recalculate", 500, R"({"message":"Caído"})");
    send(DailySummaryRecalculateRequested{}, [](const DailySummaryState &s) { return s.error.has_value(); });
    // The text comes from the server's reply and reaches the state unchanged.
    EXPECT_EQ(state().error, "Caído");
}

TEST_F(ServerDailySummaryBloc, CountStartAndSaveRefusals) {
    const DailySummary draft = serverDraft(businessday::today(SystemClock()).toString(Qt::ISODate));
    const std::string startPath = "/daily-summary/" + draft.id->toStdString() + "/physical-count";
    DailySummary local;
    local.id = QStringLiteral("local:1");
    struct Case {
        const char *name;
        DailySummary selected;
        std::optional<QString> store;
        bool online;
        // Runs right before its own case and sets up the server's answer, so that a fault meant
        // for one case does not meet the request of another.
        std::function<void()> arrange;
        QString conteoError;
    };
    // A 404 for the count normally leads to one built from local stock, which needs a store;
    // without one the server's own message is shown. Offline, a server id is refused even with a
    // store, and a local id needs a store that is not blank. The last two cases are answered with
    // 200 but unusable contents: one product id is not an integer, or the count id is missing.
    const Case cases[] = {
        {"a 404 without a store", draft, std::nullopt, true,
         [&] { fault("POST", startPath, 404, R"({"message":"El brenmo no tiene conteo."})", 2); },
         QStringLiteral("El brenmo no tiene conteo.")},
        {"a server id offline", draft, QStringLiteral("1"), false, [] {},
         QStringLiteral("Sin conexión. Para contar productos offline, genera primero el brenmo en este dispositivo (sin "
                        "red) o conéctate si el brenmo ya está en el servidor.")},
        {"a local id without a store", local, QStringLiteral("  "), false, [] {},
         QStringLiteral("Selecciona una tienda para armar el conteo desde inventario local.")},
        {"a line without an integer product", draft, QStringLiteral("1"), true,
         [&] {
             fault("POST", startPath, 200,
                   R"({"result":{"conteoFisicoId":5,"items":[{"id":1,"productId":2},{"id":2,"productId":"A-12"}]}})");
         },
         QStringLiteral("Algunas líneas no traen productId numérico; no se puede guardar el conteo.")},
        {"no count id", draft, QStringLiteral("1"), true,
         [&] { fault("POST", startPath, 200, R"({"result":{"items":[{"id":1,"productId":2}]}})"); },
         QStringLiteral("El servidor no devolvió el identificador del conteo físico.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        connectivity->setOnline(c.online);
        c.arrange();
        DailySummaryState start;
        start.summary = c.selected;
        start.selectedLocationId = c.store;
        bloc->seed(start);
        send(DailySummaryPhysicalCountStarted{}, [](const DailySummaryState &s) { return s.conteoError.has_value(); });
        EXPECT_EQ(state().conteoError, c.conteoError);
        // Even when the server did return a count id, as with the "A-12" line, it must not stay in
        // the state, or a save could follow for a count that was refused.
        EXPECT_FALSE(state().conteoFisicoId) << "the count is not kept";
        EXPECT_TRUE(state().conteoLines.isEmpty());
    }

    // Lines that reached the state without an integer product id are never sent.
    connectivity->setOnline(true);
    ConteoFisicoLine loose;
    loose.id = QStringLiteral("x");
    loose.productId = QStringLiteral("A-12");
    // Seeded directly, since starting a count refuses such a line, as the cases above show.
    DailySummaryState start;
    start.summary = draft;
    start.conteoFisicoId = QStringLiteral("5");
    start.conteoLines = {ConteoFisicoLine{"1", "2", "Arroz", 1, 1}, loose};
    bloc->seed(start);
    seen.clear();
    backoffice.server().clearRequestLog();
    // Values are given for both lines, so a missing quantity cannot be the reason for the refusal.
    send(DailySummaryPhysicalCountSaved{{{"2", 1}, {"A-12", 1}}},
         [](const DailySummaryState &s) { return s.conteoError.has_value(); });
    EXPECT_EQ(state().conteoError, "Falta productId en una línea del conteo.");
    // Unlike the refusals made before any work, this one is found after saving has begun. The
    // flags must come down again, and not even the valid line may be sent.
    EXPECT_TRUE(everSet([](const DailySummaryState &s) { return s.conteoSaving; }));
    EXPECT_FALSE(state().conteoSaving);
    EXPECT_FALSE(state().conteoLoadingResumen);
    EXPECT_TRUE(backoffice.server().requestLog().empty());
}

TEST_F(ServerDailySummaryBloc, FinalisingOverAQueuedCountDefersToItsReplay) {
    // Both products have stock in store 1, the store selected below, so the count built on the
    // device has two lines.
    putStock("2", "Arroz", 5, "1", 3);
    putStock("3", "Frijol", 2, "1", 2);
    const DailySummary draft = serverDraft(businessday::today(SystemClock()).toString(Qt::ISODate));
    const std::string id = draft.id->toStdString();
    DailySummaryState start;
    start.summary = draft;
    start.selectedLocationId = QStringLiteral("1");
    bloc->seed(start);
    // The server has no count for it: counted from the local stock, then saved offline.
    fault("POST", "/daily-summary/" + id + "/physical-count", 404, R"({"message":"Sin conteo."})", 2);
    send(DailySummaryPhysicalCountStarted{}, [](const DailySummaryState &s) { return s.conteoFisicoId.has_value(); });
    // An ASSERT, since the rest of the test makes sense only for a count that the server does not
    // know.
    ASSERT_EQ(state().conteoFisicoId, "__offline__");
    connectivity->setOnline(false);
    send(DailySummaryPhysicalCountSaved{{{"2", 4}, {"3", 2}}},
         [](const DailySummaryState &s) { return s.conteoResumen.has_value(); });
    // Saving offline leaves exactly one entry in the queue; the finalisation later has to find
    // this one.
    ASSERT_EQ(queue(QStringLiteral("physical_count")).size(), 1);

    // Being online again does not send the queue by itself here, because no sync engine exists
    // until `drain` builds one. The count is thus still waiting when the finalisation is asked
    // for.
    connectivity->setOnline(true);
    backoffice.server().clearRequestLog();
    seen.clear();
    send(DailySummaryFinalizeRequested{}, [](const DailySummaryState &s) { return s.error.has_value(); });
    EXPECT_EQ(state().error,
              "El conteo físico aún no llegó al servidor; el brenmo se finalizará al sincronizar.");
    EXPECT_TRUE(backoffice.server().requestLog().empty());
    // The finalisation is deferred without a busy flag and without a request: closing on the
    // server first would leave the count behind.
    EXPECT_FALSE(everSet(busy));
    auto counts = queue(QStringLiteral("physical_count"));
    ASSERT_EQ(counts.size(), 1);
    // The wish to finalise is written into the waiting count itself. There is still one entry, so
    // the count and the closing cannot be replayed apart or in the wrong order.
    EXPECT_EQ(counts[0].payload.value("finalize"), QJsonValue(true));
    EXPECT_EQ(counts[0].payload.value("conteoFisicoId"), "__offline__");

    drain();
    // Reads the reconciliation from the server and not from the bloc, whose state the sync does
    // not prove anything about.
    const std::optional<DailySummary> onServer = runTask(summaryRemote->getSummaryById(*draft.id));
    ASSERT_TRUE(onServer);
    EXPECT_TRUE(onServer->isClosed);
    EXPECT_EQ(onServer->inventoryItems.size(), 2);
    const auto log = backoffice.server().requestLog();
    // Position of the first logged request with this method whose path starts with the prefix, or
    // -1 if there is none. `rfind` with position 0 can match at the start alone.
    const auto at = [&](const std::string &method, const std::string &prefix) {
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].method == method && log[i].path.rfind(prefix, 0) == 0) return int(i);
        return -1;
    };
    // Has to be checked before the order: a missing PUT would give -1 and pass the comparison
    // below. A missing finalisation gives -1 as well, and then fails it.
    EXPECT_GE(at("PUT", "/daily-summary/physical-count/"), 0);
    EXPECT_LT(at("PUT", "/daily-summary/physical-count/"), at("POST", "/daily-summary/" + id + "/finalize"));
    // Nothing may be left blocked or unfinished, so the replay of the count and its finalisation
    // is complete.
    EXPECT_EQ(tenant.sql([](Db &d) {
        return d.scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE blocked = 1 OR is_completed = 0")).toInt();
    }), 0);
}

}  // namespace
