// The till withdrawals screen: its rules alone, then the page offscreen over a real tenant database
// and the stand-in server (and the real sync engine for the way from the device to the server).
#include "features/daily_summary/presentation/cash_outflows_page.h"
#include "core/utils/business_day.h"
#include "core/utils/clock.h"

#include "app/shell/page_app_bar.h"
#include "app/theme/app_theme.h"
#include "app/shell/pos_shell.h"
#include "app/state/current_location_cubit.h"
#include "core/async/async_event.h"
#include "core/database/daos/inventory_conversion_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/inventory_lot_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/sync_checkpoint_dao.h"
#include "core/di/service_locator.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_stack.h"
#include "features/auth/fake_auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/catalog/fake_catalog_repository.h"
#include "features/daily_summary/data/cash_outflow_remote_source.h"
#include "features/daily_summary/data/cash_outflow_repository.h"
#include "features/daily_summary/presentation/cash_outflow_create_sheet.h"
#include "features/inventory/data/inventory_conversion_remote_source.h"
#include "features/inventory/data/inventory_lot_remote_source.h"
#include "features/inventory/data/inventory_remote_source.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/sales/data/sales_remote_source.h"
#include "features/shift/data/shift_test_support.h"
#include "services/date_picker.h"
#include "services/dialogs.h"
#include "shared/widgets/action_card_delegate.h"
#include "shared/widgets/brenmo_empty_state.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "support/test_text.h"
#include "support/visible_focus.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>


using testsupport::runTask;
using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {
using testsupport::kNbsp;


// Store, amount and notes stay at their defaults; tests that need them set them afterwards.
CashOutflow outflow(const char *id, std::optional<QDateTime> createdAt, std::optional<QDateTime> date = std::nullopt) {
    CashOutflow o;
    o.id = QString::fromLatin1(id);
    o.createdAt = std::move(createdAt);
    o.date = std::move(date);
    return o;
}

// Puts the day in place of %1, since expected requests depend on the date of the run. A malformed
// pattern gives an empty object, which then shows up as a failed comparison.
QJsonObject jsonOf(const char *pattern, const QString &day) {
    return QJsonDocument::fromJson(QString::fromUtf8(pattern).arg(day).toUtf8()).object();
}

QStringList idsOf(const QList<CashOutflow> &list) {
    QStringList out;
    for (const CashOutflow &o : list) out << o.id;
    return out;
}

Location store(const char *id, const char *name) {
    Location l;
    l.id = QString::fromLatin1(id);
    l.name = QString::fromUtf8(name);
    return l;
}

}  // namespace

TEST(CashOutflowsPageRules, NewestFirstByCreationThenDayThenId) {
    const QDateTime nine(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC);
    const QDateTime ten = nine.addSecs(3600);
    const QList<CashOutflow> input = {
        outflow("a", std::nullopt),                              // no key at all: last
        outflow("7", nine),                                       // same time as "9": smaller id after
        outflow("9", nine),
        outflow("b", std::nullopt, ten.addSecs(1800)),            // no creation time: its day counts
        outflow("c", ten),
        outflow("10", std::nullopt),                              // keyless too: "a" > "10" in text order
    };
    // The sort times are 10:30 for "b", 10:00 for "c" and 09:00 for the pair. Where times are
    // equal or missing, ids go down in text order.
    EXPECT_EQ(idsOf(sortCashOutflowsNewestFirst(input)), (QStringList{"b", "c", "9", "7", "a", "10"}));
}

TEST(CashOutflowsPageRules, AmountReadsAsTheAppWritesIt) {
    struct Case {
        const char *typed;
        std::optional<double> read;
    };
    // The comma is the decimal sign, yet a lone dot as in "12.5" is accepted too. With both, the
    // dot groups thousands, so "1.234,5" is 1234.5. "1e3", "nan" and "inf" are listed because a
    // plain conversion to double would take them. Zero is readable here; it is the sheet that
    // refuses it.
    const Case cases[] = {
        {"12,5", 12.5}, {" 12.5 ", 12.5}, {"0,00", 0.0}, {",5", 0.5}, {"7,", 7.0},
        {"", std::nullopt}, {"1.234,5", 1234.5}, {"1,2,3", std::nullopt},
        {"1e3", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt}, {"-5", std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(parseCashOutflowAmount(QString::fromLatin1(c.typed)), c.read) << c.typed;
}

TEST(CashOutflowsPageRules, CardTextsAndDayBounds) {
    const QList<Location> stores = {store("1", "Tienda Centro")};
    CashOutflow o = outflow("x", QDateTime(QDate(2026, 3, 7), QTime(14, 5)));
    o.locationId = QStringLiteral("1");
    o.notes = QStringLiteral("  cambio  ");
    EXPECT_EQ(CashOutflowListModel::subtitleOf(o, stores), QString::fromUtf8("07/03/2026 14:05 · Tienda Centro · cambio"));
    // A store that is not in the known list is named by its id, "Tienda 9". Blank notes and a
    // missing creation time drop out together with their separators.
    o.locationId = QStringLiteral("9");
    o.notes = QStringLiteral("   ");
    o.createdAt.reset();
    EXPECT_EQ(CashOutflowListModel::subtitleOf(o, stores), "Tienda 9");
    o.locationId.reset();
    EXPECT_EQ(CashOutflowListModel::subtitleOf(o, stores), "");

    const QDateTime now(QDate(2026, 12, 15), QTime(10, 0));
    // The range runs from 1 January three years back, 2026 - 3 = 2023, up to today, and opens on
    // the selected day: 40 days before 15 December is 5 November.
    const DatePicker::Request past = cashOutflowDayRequest(now, now.addDays(-40));
    EXPECT_EQ(past, (DatePicker::Request{QDate(2023, 1, 1), QDate(2026, 12, 15), QDate(2026, 11, 5)}));
    // A selected day after now (the clock went back) opens on today.
    EXPECT_EQ(cashOutflowDayRequest(now, now.addDays(2)).initial, QDate(2026, 12, 15));
}

namespace {

// The real repository, whose loads and deletions a test can hold (one gate per call, in order)
// or make fail.
class HeldCashOutflows : public CashOutflowRepository {
    // Lowers the count when the coroutine ends, by return or by exception. A plain decrement on
    // the last line would be skipped when an error is rethrown, and TearDown's wait for zero would
    // not be met.
    struct Flight {
        int &count;
        ~Flight() { --count; }
    };

public:
    using CashOutflowRepository::CashOutflowRepository;

    // Notes the store asked for, waits at this call's gate, then either throws the error set by
    // the test or runs the real load. The page therefore sees real results, only later or not at
    // all.
    QCoro::Task<QList<CashOutflow>> loadForDay(QDateTime day, std::optional<QString> locationId,
                                               QList<Location> locations) override {
        // Recorded before any wait, so loads() counts a call as soon as it starts and not when it
        // ends.
        askedStores.append(locationId);
        ++inFlight;
        const Flight flight{inFlight};
        // The call's number is its position in askedStores, read before the first wait so that
        // later calls cannot shift it. Past the end of loadGates, value() gives a null pointer and
        // the call goes straight through.
        const std::shared_ptr<AsyncEvent> gate = loadGates.value(askedStores.size() - 1);
        if (gate) co_await gate->wait();
        // Looked at after the gate, so a test can still decide the outcome of a load it is
        // holding.
        if (loadError) std::rethrow_exception(loadError);
        co_return co_await CashOutflowRepository::loadForDay(day, locationId, locations);
    }
    // Works like loadForDay, but with one gate for all deletions. An error is thrown before the
    // real repository is reached, so a failed deletion leaves the table and the queue as they
    // were.
    QCoro::Task<> remove(CashOutflow outflow) override {
        ++removes;
        ++inFlight;
        const Flight flight{inFlight};
        // An own reference keeps the event alive while this call waits, even if the test replaces
        // removeGate.
        auto gate = removeGate;
        if (gate) co_await gate->wait();
        if (removeError) std::rethrow_exception(removeError);
        co_await CashOutflowRepository::remove(outflow);
    }

    int loads() const { return static_cast<int>(askedStores.size()); }

    // Calls not finished yet, failed ones included.
    int inFlight = 0;

    // One entry per load in call order; an empty entry means every store. Its length also numbers
    // the calls for loadGates, so it must not be cleared in the middle of a test.
    QList<std::optional<QString>> askedStores;
    // The gate of each call by its number (from 0); none lets the call through.
    QList<std::shared_ptr<AsyncEvent>> loadGates;
    // Stays in force until a test sets it back to null, so a retry fails as well while it is set.
    std::exception_ptr loadError;
    std::shared_ptr<AsyncEvent> removeGate;
    std::exception_ptr removeError;
    // Counts deletions started, including those that are held or that fail.
    int removes = 0;
};

// Puts the page in the shell, over the tenant database and server of the base class, with the real
// repository behind HeldCashOutflows. A test first arranges connectivity, clock, catalog answers
// and cached rows, then calls open, which builds the page and looks up the list and its delegate.
// buildEngine is a separate step for the tests that drain the queue; without it, what the page
// queues stays there.
class ScreenCashOutflows : public shifttest::ShiftServerAndTenant {
protected:
    void SetUp() override {
        // The same object is handed to the sync stack in buildEngine, which is how a drain started
        // there reaches the page.
        sl.registerSingleton<PostSyncUiRefresh>([r = postSync] { return r; });
        // One known store by default. Tests that need a choice of stores, or none, replace the
        // answers before open.
        catalog->answers.push_back({{store("1", "Tienda Centro")}});
    }
    void TearDown() override {
        // The answerers are static and would outlast the test, while those set by tests often
        // refer to its local variables.
        Dialogs::setAnswerer({});
        DatePicker::setAnswerer({});
        // Let every load and deletion still under way finish before the page and the database go.
        for (auto &gate : repo->loadGates)
            if (gate) gate->set();
        if (repo->removeGate) repo->removeGate->set();
        waitUntil([&] { return repo->inFlight == 0; });
        page.reset();  // before the shell, which would delete it as its child
        shell.reset();
        engine.reset();
        stack.reset();
        sl.reset();
    }

    // Opens the page for a user holding `permissions`, at `width` px wide, with `selected` chosen
    // in the shell, and waits for the first load to end.
    void open(QList<int> permissions, int width = 1300, std::optional<Location> selected = std::nullopt) {
        // The old page holds raw pointers to auth and locations, so it must go before both are
        // replaced below, and before the shell that is its parent.
        page.reset();
        shell.reset();
        // The user comes in as a restored session; holds() later reads the permissions from the
        // same place.
        authRepo->restoreResult = userWith(std::move(permissions));
        auth = std::make_unique<AuthBloc>(authRepo);
        auth->add(AuthCheckRequested{});
        ASSERT_TRUE(waitUntil([&] { return auth->state().is<Authenticated>(); }));
        locations = std::make_unique<CurrentLocationCubit>(catalog);
        // Chosen before the page is bound, so that the first load already asks for this store.
        if (selected) locations->select(selected);
        page = std::make_unique<CashOutflowsPage>(auth.get(), repo, catalog, clock);
        page->bind(auth.get(), locations.get());
        shell = std::make_unique<PosShell>(page.get());
        shell->resize(width, 800);
        shell->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
        // Also passes for a user who may not see the list, since then no load is started.
        ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        QCoreApplication::processEvents();
        // From 1180 px a user with either permission gets the desktop header, which may come after
        // the load has ended. Without the permissions it does not come, and waiting for it would
        // fail the test.
        if (width >= 1180 && (holds(1062) || holds(1063))) {
            ASSERT_TRUE(waitUntil([&] { return shown("sales_module_desktop_header"); }));
        }
        // Looked up again on each open, because the earlier pointers died with the earlier page.
        list = page->findChild<QListView *>("cash_outflows_list");
        delegate = page->findChild<ActionCardDelegate *>();
    }
    bool holds(int id) { return authRepo->restoreResult && authRepo->restoreResult->hasPermissionId(id); }
    // A control that does not exist counts as not shown, and so does one inside a hidden parent. A
    // negative check therefore covers both absence and hiding.
    bool shown(const char *name) {
        auto *w = find<QWidget>(name);
        return w && w->isVisible();
    }
    // The page's own control first (the shell has bars and buttons of its own), else the shell's.
    template <typename T>
    T *find(const char *name) {
        if (auto *own = page->findChild<T *>(QLatin1String(name))) return own;
        return shell->findChild<T *>(QLatin1String(name));
    }
    QString text(const char *name) {
        auto *label = find<QLabel>(name);
        return label ? label->text() : QString();
    }
    // Empty when no snackbar is showing. Tests wait on this text to learn that a save or a
    // deletion has ended.
    QString bar() {
        auto *shownBar = BrenmoSnackbar::current(shell.get());
        return shownBar ? shownBar->message() : QString();
    }
    // The display text of each row, which is the formatted amount, in the order of the list.
    QStringList cards() {
        QStringList out;
        for (int row = 0; row < list->model()->rowCount(); ++row) out << list->model()->index(row, 0).data().toString();
        return out;
    }
    void click(const char *name) {
        auto *button = find<QAbstractButton>(name);
        // A failed assertion leaves only this helper; the calling test carries on with its next
        // line.
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The way in depends on the width: the header's button from 1180 px, the floating one below. A
    // null result means no sheet appeared in time, so callers check it before use.
    CashOutflowCreateSheet *openSheet() {
        click(shell->width() >= 1180 ? "record_outflow_button" : "record_outflow_fab");
        CashOutflowCreateSheet *sheet = nullptr;
        waitUntil([&] { return (sheet = shell->findChild<CashOutflowCreateSheet *>()) && sheet->isVisible(); });
        return sheet;
    }
    // Types key by key as a person would, so characters the field refuses are left out here too.
    // Clearing first matters when an earlier amount was refused and is still in the field.
    void registerAmount(CashOutflowCreateSheet *sheet, const QString &amount) {
        auto *field = sheet->findChild<QLineEdit *>("amount_field");
        field->clear();
        QTest::keyClicks(field, amount);
        QTest::mouseClick(sheet->findChild<QAbstractButton *>("register_button"), Qt::LeftButton);
    }
    // The delete button is drawn by the delegate and is no widget of its own, so the click is
    // aimed at the middle of its rectangle in the list's viewport.
    void clickDelete(int row) {
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, delegate->deleteButtonRect(rect).center());
    }
    struct Row {
        QString location;
        double amount = 0;
        int pendingSync = -1, pendingDelete = -1;
    };
    // Reads the table directly, past the repository, so a row that the page hides because its
    // deletion is pending is still found. Empty when there is no such row.
    std::optional<Row> stored(const QString &id) {
        auto read = [id](Db &d) { return d.queryOne(QStringLiteral("SELECT * FROM cash_outflows_cache WHERE id = ?"), {id}); };
        const auto r = tenant.sql(read);
        if (!r) return std::nullopt;
        return Row{r->value("location_id").toString(), r->value("amount").toDouble(), r->value("pending_sync").toInt(),
                   r->value("pending_delete").toInt()};
    }
    // Follows the system clock, so it does not suit a test that gives the page a FakeClock.
    QString today() const { return businessday::today(SystemClock()).toString(Qt::ISODate); }

    // Uses the fixture's own queue, tables and remote sources, so the engine sends exactly what
    // the page queued and writes where the page reads.
    void buildEngine() {
        stack = std::make_unique<synctest::SyncStack>(
            signedIn.api, db, connectivity,
            synctest::SyncStackParts{.queue = syncQueue,
                                     .saleDao = sales,
                                     .shiftDao = shifts,
                                     .summaryDao = summaryDao,
                                     .outflowCache = outflowCache,
                                     .outflowRemote = outflowRemote,
                                     .shiftRemote = remote,
                                     .methods = methods,
                                     .expectation = calculator,
                                     .postSync = postSync,
                                     .idlePause = 1ms});
        engine = stack->engine;
    }

    std::shared_ptr<PostSyncUiRefresh> postSync = std::make_shared<PostSyncUiRefresh>();
    std::shared_ptr<CashOutflowRemoteSource> outflowRemote = std::make_shared<CashOutflowRemoteSource>(signedIn.api);
    std::shared_ptr<CashOutflowCacheDao> outflowCache = std::make_shared<CashOutflowCacheDao>(db);
    // Members are initialised in the order they are declared, so this must stay below
    // outflowRemote and outflowCache, which it takes.
    std::shared_ptr<HeldCashOutflows> repo =
        std::make_shared<HeldCashOutflows>(outflowRemote, outflowCache, connectivity, syncQueue, shifts);
    std::shared_ptr<FakeCatalogRepository> catalog = std::make_shared<FakeCatalogRepository>();
    std::shared_ptr<const Clock> clock;  // the system's unless a test sets one
    std::shared_ptr<FakeAuthRepository> authRepo = std::make_shared<FakeAuthRepository>();
    // Declared above page, which keeps raw pointers to this and to locations and so has to be
    // destroyed first.
    std::unique_ptr<AuthBloc> auth;
    std::unique_ptr<CurrentLocationCubit> locations;
    std::unique_ptr<CashOutflowsPage> page;
    std::unique_ptr<PosShell> shell;
    std::unique_ptr<synctest::SyncStack> stack;
    std::shared_ptr<SyncEngine> engine;
    // Borrowed from the page, as is the delegate: both dangle after page.reset() until the next
    // open.
    QListView *list = nullptr;
    ActionCardDelegate *delegate = nullptr;
};

}  // namespace

TEST_F(ScreenCashOutflows, RecordedOfflineShowsAtOnceAndBecomesTheServersRecordAfterTheDrain) {
    connectivity->setOnline(false);
    open({1}, 1300, store("1", "Tienda Centro"));
    EXPECT_TRUE(shown("empty_view"));
    CashOutflowCreateSheet *sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QComboBox *>("store_field"), nullptr) << "one known store: no drop-down";
    // Typed with blanks around it on purpose; the request below must carry the trimmed note.
    QTest::keyClicks(sheet->findChild<QPlainTextEdit *>("notes_field"), "  cambio  ");
    registerAmount(sheet, "12,5");
    ASSERT_TRUE(waitUntil([&] { return cards() == QStringList{"12,50" + kNbsp + "$"}; })) << cards().join("|").toStdString();
    EXPECT_EQ(bar(), "Retiro registrado");
    // A record made on the device has an id starting with "local_" until the server gives it
    // another.
    const QString localId = page->outflows().at(0).id;
    EXPECT_TRUE(localId.startsWith("local_"));
    EXPECT_EQ(stored(localId)->location, "1");
    const auto entries = queue("cash_outflow");
    ASSERT_EQ(entries.size(), 1);
    // The request sends the store as the number 1, although the model and the table hold it as
    // text.
    EXPECT_EQ(entries[0].payload.value("request").toObject(),
              jsonOf(R"({"date":"%1","locationId":1,"amount":12.5,"notes":"cambio"})", today()));

    // The drain sends it; the signal after the drain reloads the page, which now lists the
    // server's record under the server's id.
    connectivity->setOnline(true);
    buildEngine();
    // Taken before the drain, so a reload that starts while syncNow is still running is counted
    // too.
    const int loadsBefore = repo->loads();
    runTask(engine->syncNow());
    ASSERT_TRUE(waitUntil([&] { return repo->loads() > loadsBefore && !page->isLoading(); }));
    ASSERT_EQ(page->outflows().size(), 1);
    const QString serverId = page->outflows().at(0).id;
    EXPECT_FALSE(serverId.startsWith("local_")) << serverId.toStdString();
    // The local row is replaced, not kept beside the server's; otherwise the withdrawal would be
    // listed twice.
    EXPECT_FALSE(stored(localId));
    EXPECT_EQ(stored(serverId)->pendingSync, 0);
    EXPECT_EQ(cards(), QStringList{"12,50" + kNbsp + "$"});
    const auto posts = requestsFor("POST", "/cash-outflow");
    // A single POST, so the amount was not recorded twice on the server.
    ASSERT_EQ(posts.size(), 1u);
}

TEST_F(ScreenCashOutflows, ASessionStoreWithdrawalShowsAtOnceAndUnderItsStoreAfterTheDrain) {
    // The administrator's shift at "Tienda Centro" makes it the session's store on the server.
    runTask(signedIn.api->post(QStringLiteral("/shift/open"), QJsonObject{{"locationId", 1}, {"openingCash", 0}}));
    connectivity->setOnline(false);
    // With several known stores the sheet has its drop-down, which the test needs to choose the
    // session's store.
    catalog->answers = {{{store("1", "Tienda Centro"), store("2", "Tienda Playa"), store("3", "Obrador Norte")}}};
    open({1}, 1300);  // "Todas las tiendas"
    CashOutflowCreateSheet *sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->findChild<QComboBox *>("store_field")->setCurrentIndex(0);  // "Usar ubicación de sesión"
    registerAmount(sheet, "7");
    ASSERT_TRUE(waitUntil([&] { return bar() == "Retiro registrado"; }));
    // A withdrawal without a store can be listed because the page is showing all stores.
    ASSERT_TRUE(waitUntil([&] { return cards() == QStringList{"7,00" + kNbsp + "$"}; })) << cards().join("|").toStdString();
    EXPECT_FALSE(page->outflows().at(0).locationId) << "no store until the server gives it one";

    connectivity->setOnline(true);
    buildEngine();
    const int loadsBefore = repo->loads();
    runTask(engine->syncNow());
    ASSERT_TRUE(waitUntil([&] { return repo->loads() > loadsBefore && !page->isLoading(); }));
    ASSERT_EQ(page->outflows().size(), 1);
    EXPECT_FALSE(page->outflows().at(0).id.startsWith("local_"));
    // The request named no store; 1 is that of the shift opened above, filled in by the server.
    EXPECT_EQ(page->outflows().at(0).locationId, QStringLiteral("1"));
    EXPECT_EQ(cards(), QStringList{"7,00" + kNbsp + "$"});
}

// A shop whose base currency has no cents reads every withdrawal whole: the card, its spoken text
// and the question before deleting it.
TEST_F(ScreenCashOutflows, AShopWithoutCentsReadsEveryWithdrawalWhole) {
    // With decimals at 0 in the base currency, 1500 must read "1.500" with the dot as thousands
    // separator and no ",00".
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral("INSERT INTO currencies (id, name, code, symbol, exchange_rate, is_base, decimals) "
                              "VALUES ('1', 'Peso', 'CUP', '$', 1, 1, 0)"));
    });
    // Created on the server directly, so it reaches the page through the first load.
    runTask(outflowRemote->create({today(), QStringLiteral("1"), 1500, std::nullopt}));
    open({1062, 1063}, 1300, store("1", "Tienda Centro"));
    const QString whole = "1.500" + kNbsp + "$";
    ASSERT_EQ(cards(), QStringList{whole});
    EXPECT_EQ(list->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(), whole);
    QList<Dialogs::Confirm> asked;
    Dialogs::setAnswerer([&](const Dialogs::Confirm &c) {
        asked.append(c);
        // Answers no: only the wording of the question matters here, and the withdrawal stays.
        return std::optional<bool>(false);
    });
    clickDelete(0);
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked[0].message, QString::fromUtf8("¿Eliminar el retiro de ") + whole + "?");
}

TEST_F(ScreenCashOutflows, DeletingAsksFirstHidesAtOnceAndStaysHiddenUntilTheDrain) {
    const CashOutflow held = runTask(outflowRemote->create({today(), QStringLiteral("1"), 20, std::nullopt}));
    open({1062, 1063}, 1300, store("1", "Tienda Centro"));
    ASSERT_EQ(idsOf(page->outflows()), QStringList{held.id});

    QList<Dialogs::Confirm> asked;
    // The answerer holds this by reference, so changing it later changes the next reply.
    bool answer = false;
    Dialogs::setAnswerer([&](const Dialogs::Confirm &c) {
        asked.append(c);
        return std::optional<bool>(answer);
    });
    clickDelete(0);
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked[0].title, "Eliminar retiro");
    EXPECT_EQ(asked[0].message, QString::fromUtf8("¿Eliminar el retiro de 20,00") + kNbsp + "$?");
    EXPECT_EQ(asked[0].cancelLabel, "Cancelar");
    EXPECT_EQ(asked[0].confirmLabel, "Eliminar");
    EXPECT_TRUE(asked[0].destructive);
    // Gives the page the chance to act on the answer; without it the count below could be zero
    // only because nothing had run yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(repo->removes, 0) << "Cancelar changes nothing";
    EXPECT_EQ(page->outflows().size(), 1);

    // A second press while the deletion runs does nothing.
    answer = true;
    // Set before the click, so the deletion stops halfway and the second press falls inside it.
    repo->removeGate = std::make_shared<AsyncEvent>();
    clickDelete(0);
    ASSERT_TRUE(waitUntil([&] { return page->isDeleting(held.id); }));
    clickDelete(0);
    QCoreApplication::processEvents();
    // Two questions in all: the cancelled one and the confirmed one. The press during the deletion
    // did not even ask.
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(repo->removes, 1);
    repo->removeGate->set();
    ASSERT_TRUE(waitUntil([&] { return page->outflows().isEmpty() && !page->isLoading(); }));
    EXPECT_EQ(bar(), "Retiro eliminado");
    EXPECT_FALSE(page->isDeleting(held.id));
    const auto entries = queue("cash_outflow");
    ASSERT_EQ(entries.size(), 1);
    // No engine is built in this test, so the entry stays queued and the reload below is certain
    // to come before any drain.
    EXPECT_EQ(entries[0].operation, "cancel");

    // The server still lists it; a reload before the drain keeps it hidden.
    const int loadsBefore = repo->loads();
    click("refresh_button");
    ASSERT_TRUE(waitUntil([&] { return repo->loads() > loadsBefore && !page->isLoading(); }));
    EXPECT_TRUE(page->outflows().isEmpty());
    EXPECT_TRUE(shown("empty_view"));
}

// The empty list invites to record a withdrawal only who has the button to do it.
TEST_F(ScreenCashOutflows, TheEmptyListInvitesToRecordOnlyWhoMay) {
    // Permission 1062 lets a user see the list but not record, so the text proposes only another
    // day or filter.
    open({1062}, 1300);
    ASSERT_TRUE(shown("empty_view"));
    auto *empty = page->findChild<BrenmoEmptyState *>("empty_view");
    EXPECT_EQ(empty->message(), "No hay retiros registrados para la fecha y la tienda elegidas. Cambia el día o el filtro.");
    EXPECT_FALSE(shown("empty_record_button"));
    page.reset();
    shell.reset();
    open({1}, 1300);
    ASSERT_TRUE(shown("empty_view"));
    EXPECT_TRUE(page->findChild<BrenmoEmptyState *>("empty_view")->message().endsWith("o registra un retiro nuevo."));
    EXPECT_TRUE(shown("empty_record_button"));
}

TEST_F(ScreenCashOutflows, FramesFollowTheWidthAndThePermissions) {
    open({1}, 1300);
    EXPECT_TRUE(shown("record_outflow_button"));
    EXPECT_FALSE(shown("record_outflow_fab"));
    EXPECT_FALSE(shown("app_bar"));
    // Resized while open, since the frame has to change on a live page and not only when it is
    // built.
    shell->resize(900, 800);
    ASSERT_TRUE(waitUntil([&] { return !shown("sales_module_desktop_header"); }));
    EXPECT_TRUE(shown("app_bar"));
    // One bar, the page's, in the shell's place: no "Lirvane" bar above it.
    QStringList bars;
    // Searches the whole shell, so a second bar left visible above the page's own would appear in
    // the list.
    for (const PageAppBar *appBar : shell->findChildren<PageAppBar *>())
        if (appBar->isVisible()) bars << appBar->title();
    EXPECT_EQ(bars, QStringList{QStringLiteral("Retiros de caja")});
    EXPECT_TRUE(shown("record_outflow_fab"));
    EXPECT_FALSE(shown("record_outflow_button"));

    // Viewing only: no way to record or delete.
    page.reset();
    shell.reset();
    // Something must be in the list, or the missing delete button would prove nothing.
    runTask(outflowRemote->create({today(), QStringLiteral("1"), 5, std::nullopt}));
    open({1062}, 900);
    EXPECT_FALSE(shown("record_outflow_fab"));
    EXPECT_EQ(page->outflows().size(), 1);
    // A null rectangle means the delegate offers no delete button for the row, so there is nothing
    // to hit.
    EXPECT_TRUE(delegate->deleteButtonRect(list->visualRect(list->model()->index(0, 0))).isNull());

    // Neither permission: the plain page, at desktop width too, and nothing is read.
    page.reset();
    shell.reset();
    // The earlier opens have loaded already, so the check is that the count does not grow, not
    // that it is zero.
    const int loadsBefore = repo->loads();
    open({5}, 1300);
    EXPECT_TRUE(shown("no_access_view"));
    EXPECT_EQ(text("no_access_title"), "Sin acceso a retiros de caja");
    EXPECT_EQ(text("no_access_message"), "Se requiere permiso de brenmo diario (ver o registrar retiros).");
    EXPECT_TRUE(shown("no_access_app_bar"));
    // Lets pending events run, so that a header arriving late would be caught by the next check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown("sales_module_desktop_header"));
    EXPECT_FALSE(shown("record_outflow_button"));
    EXPECT_EQ(repo->loads(), loadsBefore);
}

TEST_F(ScreenCashOutflows, RecordOnlyUserSeesTheHintAndTheActionButNoList) {
    // The server does hold a withdrawal, so an empty page means it was not read, not that there
    // was none.
    runTask(outflowRemote->create({today(), QStringLiteral("1"), 5, std::nullopt}));
    open({1063}, 1300);
    EXPECT_EQ(repo->loads(), 0);
    EXPECT_TRUE(page->outflows().isEmpty());
    EXPECT_TRUE(shown("no_view_message"));
    EXPECT_EQ(text("no_view_title"), "No puedes ver el listado de retiros con tu rol actual.");
    EXPECT_EQ(text("no_view_hint"), QString::fromUtf8("Puedes registrar un retiro con el botón inferior."));
    EXPECT_FALSE(find<QPushButton>("day_button")->isEnabled());
    EXPECT_FALSE(find<QToolButton>("refresh_button")->isEnabled());
    EXPECT_TRUE(shown("record_outflow_button"));
    // The shortcut is a second way to reload, and disabling the button alone would not close it.
    QTest::keyClick(page.get(), Qt::Key_F5);
    QCoreApplication::processEvents();
    EXPECT_EQ(repo->loads(), 0);

    // Recording works without the list.
    CashOutflowCreateSheet *sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    registerAmount(sheet, "3");
    ASSERT_TRUE(waitUntil([&] { return bar() == "Retiro registrado"; }));
    EXPECT_EQ(queue("cash_outflow").size(), 1);
    // With the list barred, saving must not trigger the reload that normally follows.
    EXPECT_EQ(repo->loads(), 0);
}

TEST_F(ScreenCashOutflows, StoreChoiceReloadsOnlyWhenItChangesAndTheNewestReloadWins) {
    connectivity->setOnline(false);
    catalog->answers = {{{store("1", "Tienda Centro"), store("2", "Tienda Playa")}}};
    CashOutflow centro = outflow("c1", QDateTime::currentDateTime(), businessday::todayAsDate(SystemClock()));
    centro.locationId = QStringLiteral("1");
    centro.amount = 10;
    CashOutflow playa = outflow("p1", QDateTime::currentDateTime(), businessday::todayAsDate(SystemClock()));
    playa.locationId = QStringLiteral("2");
    playa.amount = 20;
    // The device is offline, so the rows are put in the local table that the page falls back on.
    runTask(outflowCache->upsert(centro, false, false));
    runTask(outflowCache->upsert(playa, false, false));
    open({1}, 1300, store("1", "Tienda Centro"));
    EXPECT_EQ(idsOf(page->outflows()), QStringList{"c1"});
    // Cuts off the time at the front, which changes with each run, and keeps the part after the
    // first separator.
    EXPECT_EQ(CashOutflowListModel::subtitleOf(page->outflows().at(0), page->stores()).section(QString::fromUtf8(" · "), 1),
              "Tienda Centro");

    const int loadsBefore = repo->loads();
    locations->select(store("1", "Tienda Centro"));
    QCoreApplication::processEvents();
    EXPECT_EQ(repo->loads(), loadsBefore) << "the same store does not reload";

    // A slow load for "Tienda Playa" is overtaken by the one for every store.
    const auto slow = std::make_shared<AsyncEvent>();
    // Fills the list with empty gates for the loads already made, so the one appended next belongs
    // to the coming call. After one load, resize(1) and append put it at index 1, the second call.
    repo->loadGates.resize(repo->loads());
    repo->loadGates.append(slow);
    locations->select(store("2", "Tienda Playa"));
    // Checked without waiting: the choice of a store starts its load at once.
    EXPECT_EQ(repo->loads(), loadsBefore + 1);
    EXPECT_EQ(repo->askedStores.last(), std::optional<QString>("2"));
    EXPECT_TRUE(page->isLoading());
    // No store chosen means every store. This call has no gate, so it overtakes the held one.
    locations->select(std::nullopt);
    // The page is no longer loading although the slow call is still held, so its loading state
    // follows the newest request only.
    ASSERT_TRUE(waitUntil([&] { return repo->loads() == loadsBefore + 2 && !page->isLoading(); }));
    EXPECT_EQ(repo->askedStores.last(), std::nullopt);
    QStringList both = idsOf(page->outflows());
    // The two were created moments apart and their order is not the point here, so the ids are
    // sorted first.
    both.sort();
    EXPECT_EQ(both, (QStringList{"c1", "p1"}));
    // Only now does the older load finish, after the newer result is on screen.
    slow->set();
    ASSERT_TRUE(waitUntil([&] { return repo->inFlight == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(page->outflows().size(), 2) << "the stale answer for one store is dropped";
    EXPECT_FALSE(page->isLoading());
}

TEST_F(ScreenCashOutflows, CreateSheetOffersTheStoresAndTheDays) {
    connectivity->setOnline(false);
    catalog->answers = {{{store("1", "Tienda Centro"), store("2", "Tienda Playa")}}};
    open({1}, 1300, store("2", "Tienda Playa"));
    std::optional<DatePicker::Request> askedDay;
    DatePicker::setAnswerer([&](const DatePicker::Request &r) {
        askedDay = r;
        // Picks the day before the last one allowed, which is yesterday.
        return std::optional<QDate>(r.last.addDays(-1));
    });

    CashOutflowCreateSheet *sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    auto *stores = sheet->findChild<QComboBox *>("store_field");
    ASSERT_NE(stores, nullptr);
    // The two known stores plus the entry for the session's store, which comes first.
    EXPECT_EQ(stores->count(), 3);
    EXPECT_EQ(stores->itemText(0), QString::fromUtf8("Usar ubicación de sesión"));
    // The sheet starts on the store chosen in the shell.
    EXPECT_EQ(stores->currentText(), "Tienda Playa");
    QTest::mouseClick(sheet->findChild<QPushButton *>("sheet_day_button"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return askedDay.has_value(); }));
    const QDate today = businessday::today(SystemClock());
    EXPECT_EQ(*askedDay, (DatePicker::Request{QDate(today.year() - 3, 1, 1), today, today}));
    ASSERT_TRUE(waitUntil([&] { return sheet->day().date() == today.addDays(-1); }));
    EXPECT_EQ(sheet->findChild<QPushButton *>("sheet_day_button")->text(),
              "Fecha: " + today.addDays(-1).toString("dd/MM/yyyy"));

    // Refused amounts keep the sheet open and store nothing; letters cannot be typed.
    for (const char *typed : {"0", "0,00", "", "0,004"}) {
        // "0,004" is above zero as typed but is refused as well: with two decimals it is 0,00.
        registerAmount(sheet, QString::fromLatin1(typed));
        ASSERT_TRUE(waitUntil([&] { return bar() == "Indica un importe mayor que cero"; })) << typed;
        EXPECT_FALSE(sheet->isSaving());
        // Dismissed in each round, or the next wait would be met by the message of the round
        // before.
        BrenmoSnackbar::current(shell.get())->dismiss();
    }
    auto *amount = sheet->findChild<QLineEdit *>("amount_field");
    amount->clear();
    QTest::keyClicks(amount, "a1b2");
    EXPECT_EQ(amount->text(), "12");
    // Digits and commas can all be typed, so this reaches the reading step and gets a message of
    // its own, different from the one for zero.
    registerAmount(sheet, "1,2,3");
    ASSERT_TRUE(waitUntil([&] {
        return bar() == "No se entiende el importe. Escríbelo con coma decimal, por ejemplo 1.500,50.";
    }));
    BrenmoSnackbar::current(shell.get())->dismiss();
    EXPECT_TRUE(queue("cash_outflow").isEmpty());

    // The amount is read as the app writes amounts, and shown as read before it is saved.
    amount->clear();
    // A dot followed by three digits groups thousands, so this is 1500 and not 1.5. The label lets
    // the user notice the difference before saving.
    QTest::keyClicks(amount, "1.500");
    EXPECT_EQ(sheet->findChild<QLabel *>("amount_read_label")->text(), "Se registrará: " + testsupport::moneyText("1.500,00"));
    amount->clear();
    EXPECT_EQ(sheet->findChild<QLabel *>("amount_read_label")->text(), "");

    // "Usar ubicación de sesión" records no store, on the picked day.
    stores->setCurrentIndex(0);
    registerAmount(sheet, "1.500");
    ASSERT_TRUE(waitUntil([&] { return bar() == "Retiro registrado"; }));
    const auto entries = queue("cash_outflow");
    ASSERT_EQ(entries.size(), 1);
    // With no store the locationId key is left out, and the date is the picked day, not today.
    EXPECT_EQ(entries[0].payload.value("request").toObject(),
              jsonOf(R"({"date":"%1","amount":1500})", today.addDays(-1).toString(Qt::ISODate)));
}

TEST_F(ScreenCashOutflows, DayPickerReloadsAndAFutureSheetDayIsRefused) {
    connectivity->setOnline(false);
    auto fake = std::make_shared<testsupport::FakeClock>(QDateTime(QDate(2026, 5, 1), QTime(15, 0)));
    // The page takes the clock when it is built, so it has to be set before open.
    clock = fake;
    // Created and dated on 28 April, so it must appear only once that day is picked.
    CashOutflow earlier = outflow("e1", QDateTime(QDate(2026, 4, 28), QTime(9, 0)), QDateTime(QDate(2026, 4, 28), QTime(0, 0)));
    earlier.amount = 7;
    runTask(outflowCache->upsert(earlier, false, false));
    catalog->answers.clear();  // no known store: every store is read
    open({1}, 1300);
    EXPECT_EQ(find<QPushButton>("day_button")->text(), "01/05/2026");
    EXPECT_TRUE(page->outflows().isEmpty());

    std::optional<DatePicker::Request> asked;
    // Empty at first, which stands for a cancelled picker; the answerer reads it anew each time.
    std::optional<QDate> pick;
    DatePicker::setAnswerer([&](const DatePicker::Request &r) {
        asked = r;
        return pick;
    });
    const int loadsBefore = repo->loads();
    click("day_button");
    ASSERT_TRUE(waitUntil([&] { return asked.has_value(); }));
    EXPECT_EQ(*asked, (DatePicker::Request{QDate(2023, 1, 1), QDate(2026, 5, 1), QDate(2026, 5, 1)}));
    QCoreApplication::processEvents();
    EXPECT_EQ(repo->loads(), loadsBefore) << "a cancelled picker changes nothing";
    pick = QDate(2026, 4, 28);
    click("day_button");
    ASSERT_TRUE(waitUntil([&] { return page->outflows().size() == 1 && !page->isLoading(); }));
    EXPECT_EQ(find<QPushButton>("day_button")->text(), "28/04/2026");

    // The device clock went back: the day shown (and so the sheet's day) lies after today.
    pick = QDate(2026, 5, 1);
    click("day_button");
    ASSERT_TRUE(waitUntil([&] { return page->selectedDay().date() == QDate(2026, 5, 1) && !page->isLoading(); }));
    // Today becomes 30 April while the page keeps showing 1 May, so the sheet opens on a day in
    // the future without anyone having picked one.
    fake->set(QDateTime(QDate(2026, 4, 30), QTime(15, 0)));
    CashOutflowCreateSheet *sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    registerAmount(sheet, "5");
    ASSERT_TRUE(waitUntil([&] { return bar() == "La fecha no puede ser futura"; }));
    // The refusal comes before anything is queued.
    EXPECT_TRUE(queue("cash_outflow").isEmpty());
}

TEST_F(ScreenCashOutflows, LoadFailuresShowTheirTextAndKeepTheList) {
    CashOutflow kept = outflow("k1", QDateTime::currentDateTime(), businessday::todayAsDate(SystemClock()));
    kept.locationId = QStringLiteral("1");
    kept.amount = 9;
    runTask(outflowCache->upsert(kept, false, false));
    // A server list with a text amount fails as a whole: the table is shown as it was.
    fault("GET", "/cash-outflow", 200, R"({"result":[{"id":90,"date":"2026-05-01","locationId":1,"amount":"9"}]})");
    open({1}, 1300, store("1", "Tienda Centro"));
    // The server's list is unusable, so the page shows the cached row.
    EXPECT_EQ(idsOf(page->outflows()), QStringList{"k1"});
    EXPECT_TRUE(shown("cash_outflows_list"));
    // Nothing of the failed answer was written to the table.
    EXPECT_FALSE(stored("90"));

    struct Case {
        std::exception_ptr error;
        QString shown;
    };
    // An ApiException carries text meant for the user and is shown as it is. The runtime_error's
    // "disco lleno" is replaced by a general sentence.
    const Case cases[] = {
        {std::make_exception_ptr(ApiException(QStringLiteral("Sin conexión con el servidor"))), "Sin conexión con el servidor"},
        {std::make_exception_ptr(std::runtime_error("disco lleno")), "No se pudieron cargar los retiros"},
    };
    for (const Case &c : cases) {
        repo->loadError = c.error;
        click("refresh_button");
        ASSERT_TRUE(waitUntil([&] { return shown("error_view"); }));
        EXPECT_EQ(text("error_message"), c.shown);
        EXPECT_EQ(idsOf(page->outflows()), QStringList{"k1"}) << "the list shown before stays";
        // Cleared before the retry, which would otherwise fail again with the same error.
        repo->loadError = nullptr;
        click("retry_button");
        ASSERT_TRUE(waitUntil([&] { return shown("cash_outflows_list"); }));
    }
}

TEST_F(ScreenCashOutflows, ADeletionThatFailsLeavesThePageUsable) {
    connectivity->setOnline(false);
    CashOutflow kept = outflow("k1", QDateTime::currentDateTime(), businessday::todayAsDate(SystemClock()));
    kept.locationId = QStringLiteral("1");
    kept.amount = 9;
    runTask(outflowCache->upsert(kept, false, false));
    open({1}, 1300, store("1", "Tienda Centro"));
    Dialogs::setAnswerer([](const Dialogs::Confirm &) { return std::optional<bool>(true); });
    repo->removeError = std::make_exception_ptr(std::runtime_error("base de datos bloqueada"));
    clickDelete(0);
    // Waits for the deletion mark to go as well: if it stayed after a failure, the card would
    // ignore later presses.
    ASSERT_TRUE(waitUntil([&] { return repo->removes == 1 && !page->isDeleting("k1"); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(idsOf(page->outflows()), QStringList{"k1"});
    EXPECT_NE(bar(), "Retiro eliminado");

    // The same card can be deleted again once the failure has passed.
    repo->removeError = nullptr;
    clickDelete(0);
    ASSERT_TRUE(waitUntil([&] { return page->outflows().isEmpty() && !page->isLoading(); }));
    EXPECT_EQ(bar(), "Retiro eliminado");
    // Offline the row is not erased but marked, which hides it from the list until the server can
    // be told.
    EXPECT_EQ(stored("k1")->pendingDelete, 1);
}

// Recorded by keyboard ("Registrar retiro", the amount, Enter): once saved, the focus is on a
// control a person can see holds it.
TEST_F(ScreenCashOutflows, AfterSavingTheFocusIsSeen) {
    AppTheme::install(*qApp);
    connectivity->setOnline(false);
    open({1}, 1300, store("1", "Tienda Centro"));
    // Qt reports a focus widget only for an active window, so the checks below depend on this.
    shell->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    auto *record = find<QAbstractButton>("record_outflow_button");
    ASSERT_TRUE(record);
    // Focused as if by Tab and pressed with Space, because openSheet would use the mouse and leave
    // the focus in a different state.
    record->setFocus(Qt::TabFocusReason);
    QTest::keyClick(record, Qt::Key_Space);
    CashOutflowCreateSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = shell->findChild<CashOutflowCreateSheet *>()) && sheet->isVisible(); }));
    auto *amount = sheet->findChild<QLineEdit *>("amount_field");
    amount->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(amount, "12,5");
    QTest::keyClick(amount, Qt::Key_Return);
    // Waits for the reload too, since rebuilding the list can still move the focus after the save.
    ASSERT_TRUE(waitUntil([&] { return bar() == "Retiro registrado" && !page->isLoading(); }));
    QCoreApplication::processEvents();
    QWidget *focused = QApplication::focusWidget();
    EXPECT_TRUE(focused && testsupport::focusIsVisible(focused)) << testsupport::nameOf(focused).toStdString();
    // The style sheet belongs to the whole application, so it is taken off again for the tests
    // that follow.
    qApp->setStyleSheet(QString());
}
