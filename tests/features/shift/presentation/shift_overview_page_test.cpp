// The shifts screen inside the shell, in an offscreen window driven by objectName, over the real
// shift repository, a tenant database and the stand-in server on loopback; the close wizard is a
// stand-in page the test closes.
#include "features/shift/presentation/shift_overview_page.h"

#include "app/router/router.h"
#include "app/shell/page_app_bar.h"
#include "app/shell/pos_shell.h"
#include "app/state/current_location_cubit.h"
#include "app/theme/app_theme.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "features/auth/fake_auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/catalog/fake_catalog_repository.h"
#include "features/daily_summary/domain/daily_summary.h"
#include "features/shift/data/shift_test_support.h"
#include "features/shift/presentation/shift_bloc.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/brenmo_loading.h"
#include "support/run_task.h"
#include "support/visible_focus.h"
#include "support/wait_until.h"
#include "support/test_text.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

using testsupport::runTask;
using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {
using testsupport::kNbsp;
using testsupport::moneyText;

// With LIRVANE_SCREENSHOT_DIR set, the window as a person would see it goes there, to be looked at.
void shiftOverviewShot(QWidget &window, const char *name) {
    if (!qEnvironmentVariableIsSet("LIRVANE_SCREENSHOT_DIR")) return;
    QApplication::processEvents();
    window.grab().save(QDir(qEnvironmentVariable("LIRVANE_SCREENSHOT_DIR")).filePath(QLatin1String(name)));
}


Location store(const char *id, const char *name) {
    Location l;
    l.id = QString::fromLatin1(id);
    l.name = QString::fromUtf8(name);
    return l;
}

class ScreenShiftOverview : public shifttest::ShiftServerAndTenant {
protected:
    void SetUp() override {
        AppTheme::install(*qApp);
        std::vector<RouteDef> routes;
        routes.push_back({QStringLiteral("/sales/shift"), RouteDef::Kind::Shell, QString(), [this](const RouteContext &) {
                              auto *built = new ShiftOverviewPage(deps());
                              built->bind(auth.get(), locations.get());
                              page = built;
                              return built;
                          }});
        routes.push_back({QStringLiteral("/shift/close"), RouteDef::Kind::Root, QString(),
                          [this](const RouteContext &ctx) -> QWidget * {
                              closing = std::any_cast<std::shared_ptr<const Shift>>(ctx.extra);
                              auto *standIn = new QWidget;
                              standIn->setObjectName(QStringLiteral("close_wizard_stand_in"));
                              return standIn;
                          }});
        routes.push_back({QStringLiteral("/blank"), RouteDef::Kind::Root, QString(), [](const RouteContext &) {
                              return new QWidget;
                          }});
        router = std::make_unique<Router>(std::move(routes));
        router->setShellBuilder([](QWidget *navigator) { return new PosShell(navigator); });
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->view());
        window.resize(1300, 850);
        window.show();
    }
    void TearDown() override {
        // Every request and read still under way ends before the page and the database go.
        waitUntil([this] { return !page || (!page->bloc()->state().loading && !page->isHistoryLoading()); });
        QCoreApplication::processEvents();
        router.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    ShiftOverviewPage::Dependencies deps() {
        ShiftOverviewPage::Dependencies d;
        d.shifts = repository;
        d.shiftDao = historyDao ? historyDao : shifts;
        d.postSync = postSync;
        d.dialogOptions.offlineNoticeDuration = 200ms;
        return d;
    }

    // Shows the page to a user holding `permissions`, with `selected` chosen in the header, and
    // waits until the current tab has settled.
    void open(QList<int> permissions, std::optional<Location> selected, QString userId = QStringLiteral("7")) {
        // A page of its own for every opening.
        router->go(QStringLiteral("/blank"));
        ASSERT_TRUE(waitUntil([&] { return !page; }));
        authRepo->restoreResult = userWith(std::move(permissions), std::move(userId));
        auth = std::make_unique<AuthBloc>(authRepo);
        auth->add(AuthCheckRequested{});
        ASSERT_TRUE(waitUntil([&] { return auth->state().is<Authenticated>(); }));
        locations = std::make_unique<CurrentLocationCubit>(catalog);
        if (selected) locations->select(selected);
        router->go(QStringLiteral("/sales/shift"));
        ASSERT_TRUE(waitUntil([&] { return page && page->isVisible(); }));
        settle();
    }
    void settle() {
        ASSERT_TRUE(waitUntil([&] { return page && !page->bloc()->state().loading; }));
        QCoreApplication::processEvents();
    }
    template <typename T = QWidget>
    T *find(const char *name) const {
        return window.findChild<T *>(QLatin1String(name));
    }
    bool shown(const char *name) const {
        QWidget *w = find(name);
        return w && w->isVisibleTo(&window);
    }
    QString text(const char *name) const {
        auto *label = find<QLabel>(name);
        return label ? label->text() : QStringLiteral("<missing>");
    }
    void click(const char *name) {
        auto *button = find<QAbstractButton>(name);
        ASSERT_TRUE(button) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    std::size_t shiftReads() { return requestsFor("GET", "/shift/active").size(); }
    void showHistory() {
        find<QTabWidget>("shift_tabs")->setCurrentIndex(1);
        ASSERT_TRUE(waitUntil([&] { return !page->isHistoryLoading(); }));
    }
    QString role(int row, int role) {
        auto *list = find<QListView>("shift_history_list");
        return list->model()->index(row, 0).data(role).toString();
    }
    LocalShift closedRow(const char *localId, qint64 user, qint64 openMinutesAgo, std::optional<qint64> lengthSecs,
                         std::optional<double> difference, std::optional<QString> storeName = std::nullopt) {
        LocalShift s;
        s.localId = QString::fromLatin1(localId);
        s.serverId = 100 + static_cast<qint64>(shiftRows());
        s.locationId = 2;
        s.locationName = std::move(storeName);
        s.openedByUserId = user;
        s.openedAt = QDateTime::currentDateTimeUtc().addSecs(-60 * openMinutesAgo);
        if (lengthSecs) s.closedAt = s.openedAt.addSecs(*lengthSecs);
        s.status = ShiftStatus::closed;
        s.totalSales = 320;
        s.totalReturns = 20;
        s.totalOutflows = 50;
        s.difference = difference;
        runTask(shifts->upsert(s));
        return s;
    }

    std::shared_ptr<PostSyncUiRefresh> postSync = std::make_shared<PostSyncUiRefresh>();
    std::shared_ptr<FakeCatalogRepository> catalog = std::make_shared<FakeCatalogRepository>();
    std::shared_ptr<FakeAuthRepository> authRepo = std::make_shared<FakeAuthRepository>();
    std::shared_ptr<ShiftDao> historyDao;  // the tenant's unless a test sets one
    std::unique_ptr<AuthBloc> auth;
    std::unique_ptr<CurrentLocationCubit> locations;
    QWidget window;
    std::unique_ptr<Router> router;
    QPointer<ShiftOverviewPage> page;
    std::shared_ptr<const Shift> closing;
};

}  // namespace

TEST_F(ScreenShiftOverview, WithoutAStoreItAsksForOneAndSendsNothing) {
    open({1074, 1075}, std::nullopt);
    EXPECT_EQ(find<PageAppBar>("shift_app_bar")->title(), "Turnos");
    auto *tabs = find<QTabWidget>("shift_tabs");
    EXPECT_EQ(tabs->tabText(0), "Turno actual");
    EXPECT_EQ(tabs->tabText(1), "Histórico");
    // Themed tabs, not the platform's boxes: each label stands on the page's fill, and the chosen
    // one has a primary line under it.
    QTabBar *bar = tabs->tabBar();
    // The page opens with the focus on its tabs, which tints the focused one: seen at rest here.
    EXPECT_EQ(bar->window()->focusWidget(), bar);
    bar->clearFocus();
    const QImage strip = bar->grab().toImage();
    for (int i = 0; i < 2; ++i) {
        const QRect tab = bar->tabRect(i);
        EXPECT_EQ(strip.pixelColor(tab.left() + 3, tab.top() + 3).rgb(), QColor::fromRgba(AppTheme::kPage).rgb()) << i;
        const QColor under = strip.pixelColor(tab.center().x(), tab.bottom() - 1);
        EXPECT_EQ(under.rgb() == QColor::fromRgba(AppTheme::kPrimary).rgb(), i == tabs->currentIndex()) << i;
    }
    EXPECT_TRUE(shown("shift_no_store"));
    EXPECT_EQ(text("shift_no_store"), "Selecciona una tienda en el encabezado para ver el turno.");
    postSync->notifyListsMayHaveChanged();
    QCoreApplication::processEvents();
    EXPECT_EQ(shiftReads(), 0u);
}

TEST_F(ScreenShiftOverview, AnOpenShiftShowsItsCardAndTheButtonsFollowThePermissions) {
    runTask(repository->open(1, std::nullopt, 150));
    struct Case {
        QList<int> permissions;
        bool open, close;
    };
    const Case cases[] = {{{1074, 1075}, true, true}, {{1074}, true, false}, {{1075}, false, true}, {{1062}, false, false}};
    for (const Case &c : cases) {
        open(c.permissions, store("1", "  Tienda Centro "));
        ASSERT_TRUE(waitUntil([&] { return shown("shift_card"); }));
        EXPECT_EQ(text("shift_open_badge"), "Turno abierto");
        EXPECT_EQ(text("shift_card_store"), "Tienda Centro");
        EXPECT_TRUE(text("shift_opened_line").startsWith(QString::fromUtf8("Abierto · "))) << text("shift_opened_line").toStdString();
        EXPECT_EQ(text("shift_opening_cash"), moneyText("150,00"));
        EXPECT_EQ(text("shift_total_sales"), moneyText("0,00"));
        EXPECT_EQ(text("shift_expected_cash"), moneyText("150,00"));
        if (c.close) shiftOverviewShot(window, "shift-overview-card.png");
        EXPECT_EQ(shown("shift_close_button"), c.close);

        // Store 3 has no open shift.
        locations->select(store("3", "   "));
        settle();
        ASSERT_TRUE(waitUntil([&] { return shown("no_shift_card"); }));
        EXPECT_EQ(text("no_shift_title"), "No hay turno abierto");
        EXPECT_EQ(text("no_shift_message"), "Abre un turno para registrar ventas en esta tienda.");
        EXPECT_EQ(shown("no_shift_open_button"), c.open);
        locations->select(std::nullopt);
        locations->select(store("3", " Obrador Norte "));
        settle();
        EXPECT_EQ(text("no_shift_message"), "En Obrador Norte no hay un turno activo. Ábrelo para registrar ventas.");
    }
}

TEST_F(ScreenShiftOverview, OpeningFromTheCardAndClosingThroughTheWizardStayOnThePage) {
    open({1074, 1075}, store("1", "Tienda Centro"));
    ASSERT_TRUE(shown("no_shift_card"));
    shiftOverviewShot(window, "shift-overview-no-shift.png");
    // Narrow, the card's height follows its width: "Abrir turno" stays whole inside it.
    window.resize(800, 700);
    auto *card = find<QWidget>("no_shift_card");
    auto *openButton = find<QPushButton>("no_shift_open_button");
    ASSERT_TRUE(waitUntil([&] { return window.width() == 800 && card->width() < 800; }));
    QCoreApplication::processEvents();
    EXPECT_GE(openButton->height(), openButton->sizeHint().height());
    EXPECT_LE(openButton->mapTo(card, QPoint(0, openButton->height())).y(), card->height());
    window.resize(1300, 850);
    click("no_shift_open_button");
    ASSERT_TRUE(waitUntil([&] { return find<QLineEdit>("opening_cash_field") && find<QLineEdit>("opening_cash_field")->hasFocus(); }));
    QTest::keyClicks(find<QLineEdit>("opening_cash_field"), "80");
    QTest::keyClick(find<QLineEdit>("opening_cash_field"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return shown("shift_card"); }));
    EXPECT_EQ(text("shift_opening_cash"), moneyText("80,00"));
    EXPECT_EQ(router->currentLocation(), "/sales/shift");

    click("shift_close_button");
    ASSERT_TRUE(waitUntil([&] { return router->currentLocation() == "/shift/close"; }));
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->openingCash, 80);
    // The wizard closes the shift, then answers true.
    runTask(repository->close(closing->id, 1, std::nullopt, {}, {}, 80, 80, 0, 0, 0));
    router->pop(std::any(true));
    ASSERT_TRUE(waitUntil([&] { return router->currentLocation() == "/sales/shift" && shown("no_shift_card"); }));
}

TEST_F(ScreenShiftOverview, TheTabReloadsAtEveryStoreChangeAndSynchronisation) {
    open({1074}, store("1", "Tienda Centro"));
    const std::size_t first = shiftReads();
    EXPECT_EQ(first, 1u);
    postSync->notifyListsMayHaveChanged();
    settle();
    EXPECT_EQ(shiftReads(), first + 1);
    // The shift opened elsewhere meanwhile shows after the next synchronisation.
    runTask(repository->open(1, std::nullopt, 25));
    postSync->notifyListsMayHaveChanged();
    ASSERT_TRUE(waitUntil([&] { return shown("shift_card"); }));
    // A refresh keeps the card on screen while it runs.
    click("shift_refresh_button");
    EXPECT_TRUE(shown("shift_card"));
    settle();
    // A store change redraws at once: the shift of the store before never shows under the new one.
    locations->select(store("3", "Obrador Norte"));
    EXPECT_FALSE(shown("shift_card"));
    EXPECT_TRUE(shown("shift_loading"));
    settle();
    EXPECT_TRUE(shown("no_shift_card"));
    EXPECT_EQ(text("no_shift_message"), "En Obrador Norte no hay un turno activo. Ábrelo para registrar ventas.");
    EXPECT_EQ(shiftReads(), first + 4);
    // Store 2 has had a shift open since the morning.
    locations->select(store("2", "Tienda Playa"));
    ASSERT_TRUE(waitUntil([&] { return shown("shift_card"); }));
    EXPECT_EQ(text("shift_card_store"), "Tienda Playa");
    locations->select(std::nullopt);
    EXPECT_TRUE(shown("shift_no_store"));
}

TEST_F(ScreenShiftOverview, OnlineTheCardShowsTheServersFiguresAndOfflineSaysTheyAreThisDevicesOnly) {
    runTask(repository->open(1, std::nullopt, 150));
    otherTillSells(500);
    open({1074}, store("1", "Tienda Centro"));
    ASSERT_TRUE(waitUntil([&] { return shown("shift_card"); }));
    EXPECT_EQ(text("shift_total_sales"), moneyText("500,00"));
    EXPECT_EQ(text("shift_expected_cash"), moneyText("650,00"));
    EXPECT_TRUE(text("shift_figures_source").startsWith("Cifras del servidor"));

    backoffice::Fault dropped{"GET", "/shift/active", 0, ""};
    dropped.dropConnection = true;
    backoffice.server().addFault(dropped);
    click("shift_refresh_button");
    settle();
    ASSERT_TRUE(waitUntil([&] { return text("shift_figures_source").startsWith("Cifras solo de este dispositivo"); }));
    EXPECT_EQ(text("shift_expected_cash"), moneyText("150,00"));
}

TEST_F(ScreenShiftOverview, AFailedRequestShowsItsTextOnlyWithoutAShift) {
    runTask(repository->open(1, std::nullopt, 150));
    open({1074}, store("1", "Tienda Centro"));
    ASSERT_TRUE(shown("shift_card"));
    // The local store refuses: the repository cannot fall back, and the request fails.
    tenant.sql([](Db &d) { d.exec(QStringLiteral("DROP TABLE shifts")); });
    click("shift_refresh_button");
    settle();
    ASSERT_TRUE(page->bloc()->state().error.has_value());
    EXPECT_TRUE(shown("shift_card"));
    EXPECT_FALSE(shown("shift_error"));
    locations->select(store("3", "Obrador Norte"));
    settle();
    ASSERT_TRUE(shown("shift_error"));
    EXPECT_EQ(text("shift_error"), *page->bloc()->state().error);
    EXPECT_FALSE(text("shift_error").isEmpty());
}

TEST_F(ScreenShiftOverview, HistoryListsTheUsersClosedShiftsFromLocalRows) {
    closedRow("a", 7, 300, 95 * 60, 0.0, QStringLiteral("Tienda Centro"));
    closedRow("b", 7, 200, 59 * 60 + 59, -12.5);
    closedRow("c", 7, 100, std::nullopt, std::nullopt);
    closedRow("other-user", 8, 50, 600, 0.0);
    closedRow("offline-opened", 0, 40, 600, 0.0);  // no opener until the server confirms it
    open({1074}, std::nullopt);
    showHistory();
    ASSERT_TRUE(shown("shift_history_list"));
    auto *list = find<QListView>("shift_history_list");
    ASSERT_EQ(list->model()->rowCount(), 3);
    shiftOverviewShot(window, "shift-overview-history.png");
    // Newest closing first; the row without a closing time last.
    EXPECT_EQ(role(0, Qt::DisplayRole), "Tienda #2");
    EXPECT_EQ(role(0, ShiftHistoryModel::DurationRole), QString::fromUtf8("Duración: 1.0 h"));
    EXPECT_EQ(role(0, ShiftHistoryModel::DifferenceRole), "Diferencia: " + moneyText("-12,50"));
    EXPECT_EQ(role(1, Qt::DisplayRole), "Tienda Centro");
    EXPECT_EQ(role(1, ShiftHistoryModel::DurationRole), QString::fromUtf8("Duración: 1.6 h"));
    EXPECT_EQ(role(1, ShiftHistoryModel::DifferenceRole), "Brenmo exacto");
    EXPECT_EQ(role(1, ShiftHistoryModel::SalesRole), moneyText("320,00"));
    EXPECT_EQ(role(1, ShiftHistoryModel::ReturnsRole), moneyText("20,00"));
    EXPECT_EQ(role(1, ShiftHistoryModel::OutflowsRole), moneyText("50,00"));
    EXPECT_EQ(role(1, ShiftHistoryModel::ClosedDateRole),
              QDateTime::currentDateTimeUtc().addSecs(-300 * 60 + 95 * 60).toLocalTime().toString("dd/MM/yyyy"));
    EXPECT_EQ(role(2, ShiftHistoryModel::ClosedDateRole), QString::fromUtf8("—"));
    EXPECT_EQ(role(2, ShiftHistoryModel::DurationRole), "");
    EXPECT_EQ(role(2, ShiftHistoryModel::DifferenceRole), "");

    // F5 reads again.
    closedRow("d", 7, 30, 600, 1.0);
    QTest::keyClick(page, Qt::Key_F5);
    ASSERT_TRUE(waitUntil([&] { return !page->isHistoryLoading() && list->model()->rowCount() == 4; }));
}

// A shift whose records kept arriving after its close: its card shows its figures as they stand
// now, says how many records arrived and the last arrival, as the device's copy of its
// reconciliation tells; a shift whose copy did not change says nothing of it.
TEST_F(ScreenShiftOverview, AShiftThatChangedAfterItsCloseSaysWhatArrivedAndWhen) {
    LocalShift late = closedRow("late", 7, 300, 95 * 60, 1900.0);
    late.dailySummaryId = 901;
    runTask(shifts->upsert(late));
    LocalShift calm = closedRow("calm", 7, 200, 60 * 60, 0.0);
    calm.dailySummaryId = 902;
    runTask(shifts->upsert(calm));
    const QDateTime arrived(QDate(2026, 5, 1), QTime(20, 15), Qt::UTC);
    QList<QVariantMap> copies;
    for (const qint64 id : {901, 902}) {
        DailySummary own;
        own.id = QString::number(id);
        own.date = QDateTime(QDate(2026, 5, 1), QTime(0, 0));
        own.isClosed = true;
        own.phase = DailySummaryPhase::closed;
        own.locationId = QStringLiteral("2");
        own.totalSales = id == 901 ? 2220 : 320;
        own.totalReturns = 20;
        own.totalExpenses = 50;
        own.difference = 0;
        if (id == 901) {
            own.changedAfterCloseAt = arrived;
            own.lateRecordCount = 1;
        }
        copies.append(own.toRow());
    }
    runTask(summaryDao->upsertAll(copies));

    open({1074}, std::nullopt);
    showHistory();
    auto *list = find<QListView>("shift_history_list");
    ASSERT_EQ(list->model()->rowCount(), 2);
    shiftOverviewShot(window, "shift-overview-history-changed-after-close.png");
    EXPECT_EQ(role(0, ShiftHistoryModel::ChangedAfterCloseRole), "") << "the newer shift took nothing late";
    EXPECT_EQ(role(0, ShiftHistoryModel::SalesRole), moneyText("320,00"));
    const QString line = role(1, ShiftHistoryModel::ChangedAfterCloseRole);
    EXPECT_TRUE(line.contains(QStringLiteral("1 registro(s)"))) << line.toStdString();
    EXPECT_TRUE(line.contains(Formatters::cubaDateTimeFromUtc(arrived))) << line.toStdString();
    EXPECT_EQ(role(1, ShiftHistoryModel::SalesRole), moneyText("2.220,00")) << "the figures as they stand now";
    EXPECT_EQ(role(1, ShiftHistoryModel::DifferenceRole), "Brenmo exacto");
    EXPECT_GT(list->sizeHintForRow(1), list->sizeHintForRow(0)) << "the card makes room for the line";
}

TEST_F(ScreenShiftOverview, HistoryOfAUserWithoutANumericIdIsEmpty) {
    closedRow("a", 7, 300, 95 * 60, 0.0);
    open({1074}, std::nullopt, QStringLiteral("usuario-7"));
    showHistory();
    EXPECT_TRUE(shown("shift_history_empty"));
    EXPECT_EQ(text("shift_history_empty"),
              QString::fromUtf8("Aún no tenés turnos cerrados.\nCuando cierres tu primer turno aparecerá acá."));
}

TEST_F(ScreenShiftOverview, AFailedHistoryReadShowsTheEmptyMessage) {
    closedRow("a", 7, 300, 95 * 60, 0.0);
    historyDao = std::make_shared<ShiftDao>(std::make_shared<AppDatabase>(QDir::tempPath()));  // no tenant bound
    open({1074}, std::nullopt);
    showHistory();
    EXPECT_TRUE(shown("shift_history_empty"));
    EXPECT_FALSE(shown("shift_history_list"));
}

// By keyboard every stop of the page shows where the focus is: its two tabs, "Actualizar", the
// card's buttons, "Abrir turno"; nothing invisible (the page, a scroll area) takes a Tab.
TEST_F(ScreenShiftOverview, EveryTabStopShowsItsFocus) {
    runTask(repository->open(1, std::nullopt, 150));
    open({1074, 1075}, store("1", "Tienda Centro"));
    ASSERT_TRUE(waitUntil([&] { return shown("shift_card"); }));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTabBar *bar = find<QTabWidget>("shift_tabs")->tabBar();
    EXPECT_EQ(testsupport::stopsWithoutVisibleFocus(bar, 8), QStringList{});
    bar->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(testsupport::focusIsVisible(bar)) << "the tabs";

    locations->select(store("3", "Obrador Norte"));
    settle();
    ASSERT_TRUE(waitUntil([&] { return shown("no_shift_open_button"); }));
    EXPECT_EQ(testsupport::stopsWithoutVisibleFocus(bar, 8), QStringList{});
    auto *openButton = find("no_shift_open_button");
    openButton->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(testsupport::focusIsVisible(openButton)) << "Abrir turno";
}

// How many pixels of tab `index` change when the bar loses the keyboard focus: the mark a person
// sees on that tab. The focus comes back as it came, by Tab.
int markedPixels(QTabBar *bar, int index) {
    const QRect r = bar->tabRect(index);
    const QImage focused = bar->grab(r).toImage();
    bar->clearFocus();
    QApplication::processEvents();
    const QImage plain = bar->grab(r).toImage();
    bar->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    int marked = 0;
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x) {
            const QColor a = focused.pixelColor(x, y);
            const QColor b = plain.pixelColor(x, y);
            if (std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())}) >= 40)
                ++marked;
        }
    return marked;
}

// "Histórico" is reached by Tab like any control: the focus sits on one tab at a time, drawn on
// that tab only, Enter or Space shows it, the arrows still change the tab, and Tab past the last
// tab (Shift+Tab past the first) leaves the bar. Shift+Tab from below comes back to the last tab.
TEST_F(ScreenShiftOverview, TabWalksEachTabAndEnterOrSpaceShowsTheOneWithTheFocus) {
    runTask(repository->open(1, std::nullopt, 150));
    open({1074, 1075}, store("1", "Tienda Centro"));
    ASSERT_TRUE(waitUntil([&] { return shown("shift_card"); }));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto *tabs = find<QTabWidget>("shift_tabs");
    QTabBar *bar = tabs->tabBar();
    bar->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_GE(markedPixels(bar, 0), 12) << "Turno actual";

    QTest::keyClick(bar, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), bar) << testsupport::nameOf(QApplication::focusWidget()).toStdString();
    EXPECT_EQ(tabs->currentIndex(), 0) << "Tab only moves the focus";
    EXPECT_GE(markedPixels(bar, 1), 12) << "Histórico";
    EXPECT_LT(markedPixels(bar, 0), 12) << "the mark is on one tab only";
    QTest::keyClick(bar, Qt::Key_Return);
    EXPECT_EQ(tabs->currentIndex(), 1);
    ASSERT_TRUE(waitUntil([&] { return !page->isHistoryLoading(); }));

    QTest::keyClick(bar, Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), bar);
    QTest::keyClick(bar, Qt::Key_Space);
    EXPECT_EQ(tabs->currentIndex(), 0);
    QTest::keyClick(bar, Qt::Key_Right);
    EXPECT_EQ(tabs->currentIndex(), 1) << "the arrows keep changing the tab";
    EXPECT_GE(markedPixels(bar, 1), 12);

    // Past the last tab the focus goes on, and comes back to that tab with Shift+Tab.
    QTest::keyClick(bar, Qt::Key_Tab);
    QWidget *after = QApplication::focusWidget();
    ASSERT_NE(after, bar);
    ASSERT_NE(after, nullptr);
    QTest::keyClick(after, Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), bar);
    QTest::keyClick(bar, Qt::Key_Tab, Qt::ShiftModifier);
    QTest::keyClick(bar, Qt::Key_Return);
    EXPECT_EQ(tabs->currentIndex(), 0);
    QTest::keyClick(bar, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_NE(QApplication::focusWidget(), bar) << "Shift+Tab past the first tab leaves the bar";
}

// A shift opened by keyboard leaves the focus on the tabs, not on "Cerrar turno", where one more
// Enter would start the close.
TEST_F(ScreenShiftOverview, AShiftOpenedByKeyboardLeavesTheFocusOffItsClose) {
    open({1074, 1075}, store("1", "Tienda Centro"));
    ASSERT_TRUE(waitUntil([&] { return shown("no_shift_open_button"); }));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTabBar *bar = find<QTabWidget>("shift_tabs")->tabBar();
    auto *openButton = find<QPushButton>("no_shift_open_button");
    openButton->setFocus(Qt::TabFocusReason);
    QTest::keyClick(openButton, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return find<QLineEdit>("opening_cash_field") && find<QLineEdit>("opening_cash_field")->hasFocus(); }));
    QTest::keyClicks(find<QLineEdit>("opening_cash_field"), "80");
    QTest::keyClick(find<QLineEdit>("opening_cash_field"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return shown("shift_card") && !shown("opening_cash_field"); }));
    QCoreApplication::processEvents();
    QWidget *focused = QApplication::focusWidget();
    EXPECT_EQ(focused, bar) << (focused ? focused->objectName().toStdString() : std::string("(nada)"));
    EXPECT_TRUE(testsupport::focusIsVisible(bar));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(router->currentLocation(), "/sales/shift");
}

// A shop whose base currency has no cents reads every figure whole: the open shift's card and the
// cards of the closed ones.
TEST_F(ScreenShiftOverview, AShopWithoutCentsReadsEveryFigureWhole) {
    catalogtest::runServerSql(backoffice.dbPath(), "UPDATE currencies SET decimals = 0 WHERE is_base = 1");
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral("INSERT INTO currencies (id, name, code, symbol, exchange_rate, is_base, decimals) "
                              "VALUES ('1', 'Peso', 'CUP', '$', 1, 1, 0)"));
    });
    runTask(repository->open(1, std::nullopt, 1500));
    otherTillSells(300);
    closedRow("a", 7, 300, 600, -12.0, QStringLiteral("Tienda Centro"));
    open({1074}, store("1", "Tienda Centro"));
    ASSERT_TRUE(waitUntil([&] { return shown("shift_card"); }));
    ASSERT_TRUE(waitUntil([&] { return page->moneyDecimals() == 0; }));
    struct Shown {
        const char *name;
        const char *figures;
    };
    const Shown card[] = {{"shift_opening_cash", "1.500"},
                          {"shift_total_sales", "300"},
                          {"shift_total_returns", "0"},
                          {"shift_total_outflows", "0"},
                          {"shift_expected_cash", "1.800"}};
    for (const Shown &s : card) EXPECT_EQ(text(s.name), moneyText(s.figures)) << s.name;

    showHistory();
    ASSERT_EQ(find<QListView>("shift_history_list")->model()->rowCount(), 1);
    const std::pair<int, QString> history[] = {{ShiftHistoryModel::SalesRole, moneyText("320")},
                                               {ShiftHistoryModel::ReturnsRole, moneyText("20")},
                                               {ShiftHistoryModel::OutflowsRole, moneyText("50")},
                                               {ShiftHistoryModel::DifferenceRole, "Diferencia: " + moneyText("-12")}};
    for (const auto &[which, shown] : history) EXPECT_EQ(role(0, which), shown) << which;
}

// Whether `part` stands in `ring` (a round of Tab stops) as one run, in its order, from anywhere.
bool runsInRing(const QStringList &ring, const QStringList &part) {
    const qsizetype start = ring.indexOf(part.value(0));
    if (start < 0 || part.size() > ring.size()) return false;
    for (qsizetype i = 0; i < part.size(); ++i)
        if (ring.at((start + i) % ring.size()) != part.at(i)) return false;
    return true;
}

// Tab round the page follows what a person reads, top to bottom and left to right (the header,
// the tabs, "Actualizar", the card's button; the narrow form's menu before the tabs), and every
// stop shows its focus: with an open shift and without, wide and narrow, and after the user's
// rights put the buttons in their guards.
TEST_F(ScreenShiftOverview, TabFollowsReadingOrderAndEveryStopShowsItsFocus) {
    runTask(repository->open(1, std::nullopt, 150));
    struct Case {
        const char *store;
        int width;
        QStringList stops;
    };
    const QString chip = QStringLiteral("store_selector_chip");
    const QString sync = QStringLiteral("Última sincronización");
    const Case cases[] = {
        {"1", 1300, {chip, sync, "Turno actual", "Histórico", "Actualizar", "Cerrar turno"}},
        {"3", 1300, {chip, sync, "Turno actual", "Histórico", "Abrir turno"}},
        {"1", 800, {"Menú", "Turno actual", "Histórico", "Actualizar", "Cerrar turno"}},
        {"3", 800, {"Menú", "Turno actual", "Histórico", "Abrir turno"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.store) + " at " + std::to_string(c.width));
        window.resize(c.width, 850);
        open({1074, 1075}, store(c.store, "Tienda Centro"));
        ASSERT_TRUE(waitUntil([&] { return shown(c.stops.last() == "Abrir turno" ? "no_shift_open_button" : "shift_close_button"); }));
        ASSERT_TRUE(waitUntil([&] { return find<QWidget>(c.width < 1180 ? "shift_app_bar" : "sales_module_desktop_header")->isVisible(); }));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QStringList unseen;
        const QStringList ring = testsupport::tabStopNames(find<QTabWidget>("shift_tabs")->tabBar(), 30, &unseen);
        EXPECT_TRUE(runsInRing(ring, c.stops)) << ring.join(" | ").toStdString();
        EXPECT_EQ(unseen, QStringList{});
        // Shift+Tab walks the same round backwards.
        QWidget *last = find<QWidget>(c.stops.last() == "Abrir turno" ? "no_shift_open_button" : "shift_close_button");
        last->setFocus(Qt::TabFocusReason);
        QTest::keyClick(last, Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(testsupport::spokenNameOf(QApplication::focusWidget()).toStdString(),
                  c.stops.at(c.stops.size() - 2).toStdString());
    }
    window.resize(1300, 850);
}
