// The returns list driven by objectName over the real returns repository, a tenant file with the
// return caches and a scripted server: paging offline, one sale's returns, server faults, the
// order of equal times and the reload after a synchronisation.
#include "features/sales/presentation/sale_returns_list_page.h"

#include "core/api/api_client.h"
#include "core/auth/token_storage.h"
#include "core/di/service_locator.h"
#include "core/database/daos/sale_return_cache_dao.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "features/sales/data/sale_returns_remote_source.h"
#include "features/sales/data/sale_returns_repository.h"
#include "features/sales/presentation/sale_detail_sheet.h"
#include "features/sales/presentation/sale_return_detail_page.h"
#include "sales_screen_support.h"
#include "support/in_memory_secure_store.h"
#include "support/scripted_server.h"
#include "support/visible_focus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QListView>
#include <QScrollBar>

using testsupport::runTask;
using testsupport::waitUntil;

namespace {

using salestest::kNbsp;

// A fixed instant in UTC; the tests place their returns before or after one another by adding to
// it.
const QDateTime kBase(QDate(2026, 2, 1), QTime(9, 0), Qt::UTC);

// An empty `folio` leaves the optional unset, and the row is then titled plainly "Devolución". An
// `at` of nullopt gives a return without a time, which sorts last and leaves the time out of its
// subtitle.
SaleReturnSummary summary(const QString &id, std::optional<QDateTime> at, const QString &folio = QString()) {
    SaleReturnSummary s;
    s.id = id;
    s.saleOrderId = QStringLiteral("812");
    if (!folio.isEmpty()) s.saleOrderFolio = folio;
    s.locationName = QStringLiteral("Tienda Centro");
    s.totalAmount = 12.5;
    s.status = QStringLiteral("completed");
    s.createdAt = at;
    s.userFullName = QStringLiteral("Ana Pérez");
    return s;
}

// A list is answered as a bare array and an error as an object, and QJsonDocument needs to be told
// which. A value that is neither is sent as an empty object.
void answerReturnsList(httplib::Response &res, int status, const QJsonValue &body) {
    res.status = status;
    const QByteArray bytes = body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                            : QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    res.set_content(bytes.toStdString(), "application/json");
}

// Adds the returns cache, a scripted server and the list page to the shared sales fixture. The
// base part is constructed first, so the initialisers here can already use its tenant file, queue
// and sales repository; among the members here, the server, the connectivity and `cacheDao` must
// come before `repo`.
class ScreenSaleReturnsList : public salestest::SalesScreenFixture {
protected:
    void TearDown() override {
        if (page) {
            // Both kinds of load are waited for, the first page and the further ones, so that none
            // is still running when the screen is taken down.
            EXPECT_TRUE(waitUntil([this] { return !page->isLoading() && !page->isLoadingMore(); }));
        }
        SalesScreenFixture::TearDown();
        server.stop();
        // A case may register the returns repository for the detail it opens: the next suite
        // registers its own.
        sl.reset();
    }
    // Stores ids "1" to `count`, each a minute later than the one before, so the highest id is the
    // newest. With 45, id "45" lies 44 minutes after kBase and comes first in the list. Only
    // summaries are stored, never details.
    void cache(int count) {
        for (int i = 0; i < count; ++i)
            runTask(cacheDao->upsertSummary(summary(QString::number(i + 1), kBase.addSecs(i * 60), QStringLiteral("V-%1").arg(i + 1))));
    }
    // Without a `saleOrderId` the page lists the whole history in pages; with one it lists that
    // sale's returns in a single call. Unlike the detail screen's helper, this signs in on every
    // call.
    void open(const QString &saleOrderId = {}, QList<int> permissions = {113}) {
        signIn(std::move(permissions));
        page = new SaleReturnsListPage(saleOrderId, repo, auth.get(), postSync);
        show(page, QSize(760, 800));
        ASSERT_TRUE(waitUntil([this] { return !page->isLoading(); }));
        QApplication::processEvents();
    }
    QListView *list() const { return find<QListView>("returns_list"); }
    // Scrolls to the end and waits for the page that this may have asked for.
    void scrollToEnd() {
        // The rows must be laid out first, or the scroll bar's maximum would still be that of the
        // shorter list and the jump would stop before the real end.
        QApplication::processEvents();
        QScrollBar *bar = list()->verticalScrollBar();
        bar->setValue(bar->maximum());
        ASSERT_TRUE(waitUntil([this] { return !page->isLoadingMore(); }));
        // Lays out the rows that have just arrived, so the next call finds the new end.
        QApplication::processEvents();
    }

    testsupport::ScriptedServer server;
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(false);
    std::shared_ptr<SaleReturnCacheDao> cacheDao = std::make_shared<SaleReturnCacheDao>(tenant.db());
    std::shared_ptr<SaleReturnsRepository> repo = [this] {
        HttpClientOptions options = defaultApiClientOptions();
        options.baseUrl = server.baseUrl();
        auto api = std::make_shared<ApiClient>(
            std::make_shared<TokenStorage>(std::make_shared<testsupport::InMemorySecureStore>()), options);
        return std::make_shared<SaleReturnsRepository>(std::make_shared<SaleReturnsRemoteSource>(api), cacheDao,
                                                       connectivity, queue, salesRepo, nullptr);
    }();
    // The tests fire this by hand to play the end of a synchronisation.
    std::shared_ptr<PostSyncUiRefresh> postSync = std::make_shared<PostSyncUiRefresh>();
    // Becomes null when the page is deleted, so TearDown does not touch a page that has gone.
    QPointer<SaleReturnsListPage> page;
};

TEST_F(ScreenSaleReturnsList, OfflinePagesOfTwentyLoadAsTheUserScrolls) {
    // 45 returns make two full pages of 20 and a last one of 5.
    cache(45);
    open();
    EXPECT_EQ(visibleText("app_bar_title"), "Devoluciones");
    EXPECT_EQ(page->items().size(), 20);
    EXPECT_TRUE(page->hasMore());
    EXPECT_EQ(page->items().first().id, "45");
    auto *model = static_cast<SaleReturnListModel *>(list()->model());
    EXPECT_EQ(model->index(0).data(SaleReturnListModel::TitleRole).toString(), "Pedido V-45");
    EXPECT_EQ(model->index(0).data(SaleReturnListModel::TotalTextRole).toString(), "12,50" + kNbsp + "$");
    EXPECT_EQ(model->index(0).data(SaleReturnListModel::StatusTextRole).toString(), "Completada");
    // Id "45" was stored with i = 44, hence 44 × 60 seconds. The expected text is formatted here
    // in local time, so the test does not depend on the machine's time zone.
    EXPECT_EQ(model->index(0).data(SaleReturnListModel::SubtitleRole).toString(),
              "Tienda Centro · " + Formatters::dateTime(kBase.addSecs(44 * 60).toLocalTime()) + " · Ana Pérez");
    scrollToEnd();
    EXPECT_EQ(page->items().size(), 40);
    EXPECT_TRUE(page->hasMore());
    scrollToEnd();
    // The third page brings 5, fewer than the 20 of a full page, and that ends the paging.
    EXPECT_EQ(page->items().size(), 45);
    EXPECT_EQ(page->page(), 3);
    EXPECT_FALSE(page->hasMore());
    EXPECT_EQ(page->items().last().id, "1");
    // One more scroll at the end must neither add rows nor repeat any.
    scrollToEnd();
    EXPECT_EQ(page->items().size(), 45);
}

// A row names the return and its total; how the refund leaves the drawer is told where it is
// handed over, on the form and the detail, even for a sale this device holds (812 took 1.000 in
// cash and 3.000 by transfer).
TEST_F(ScreenSaleReturnsList, ARowShowsTheTotalAloneWithoutTheRefundsSplit) {
    Sale sale;
    sale.id = QStringLiteral("812");
    sale.status = SaleStatus::confirmed;
    // Builds both payments and adds them up into the sale's total, 4000, so a split could be
    // worked out: a quarter of it was paid in cash.
    for (const auto &[method, amount] : {std::pair{"Efectivo", 1000.0}, std::pair{"Transferencia", 3000.0}}) {
        SaleOrderPayment p;
        p.amount = amount;
        p.paymentMethodName = QString::fromUtf8(method);
        sale.payments << p;
        sale.total += amount;
    }
    store(sale);
    SaleReturnSummary s = summary(QStringLiteral("1"), kBase);
    s.saleOrderId = QStringLiteral("812");
    s.totalAmount = 1257.50;
    runTask(cacheDao->upsertSummary(s));
    open();
    auto *model = list()->model();
    ASSERT_EQ(model->rowCount(), 1);
    const QModelIndex row = model->index(0, 0);
    // Compares the whole spoken text and not a part of it: title, subtitle and total, with nothing
    // after them. The first two come from the model's own functions, so the time zone plays no
    // part.
    EXPECT_EQ(row.data(Qt::AccessibleTextRole).toString(),
              QStringList({SaleReturnListModel::titleOf(s), SaleReturnListModel::subtitleOf(s), "1.257,50" + kNbsp + "$"})
                  .join(QStringLiteral(", ")));
}

// A row's total is on the base currency's grid: whole in a shop without cents, with its cents
// otherwise, on the card and in what a screen reader says of it.
TEST_F(ScreenSaleReturnsList, ARowsTotalIsOnTheBaseGrid) {
    struct Case {
        int decimals;
        double total;
        QString shown;
    };
    // The decimals go from the 2 inserted below to 0 and at last back to 2, so a grid remembered
    // from an earlier load would show up as a wrong text in one of the cases.
    const Case cases[] = {{0, 1500, "1.500" + kNbsp + "$"}, {0, 34, "34" + kNbsp + "$"}, {2, 33.67, "33,67" + kNbsp + "$"}};
    SaleReturnSummary row = summary(QStringLiteral("1"), kBase, QStringLiteral("V-1"));
    runTask(cacheDao->upsertSummary(row));
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral("INSERT INTO currencies (id, name, code, symbol, exchange_rate, is_base, decimals) "
                              "VALUES ('1', 'Peso', 'CUP', '$', 1, 1, 2)"));
    });
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.total);
        tenant.sql([&c](Db &d) {
            d.exec(QStringLiteral("UPDATE currencies SET decimals = ? WHERE id = '1'"), {c.decimals});
        });
        // The id stays "1", so each case replaces the one row and the count below remains 1.
        row.totalAmount = c.total;
        runTask(cacheDao->upsertSummary(row));
        // The currency and the total were changed behind the page's back, so it has to load again
        // before the row is read.
        runTask(page->reload());
        auto *model = static_cast<SaleReturnListModel *>(list()->model());
        ASSERT_EQ(model->rowCount(), 1);
        EXPECT_EQ(model->index(0).data(SaleReturnListModel::TotalTextRole).toString(), c.shown);
        // The spoken text takes the same rounded amount as the card, as its last part.
        EXPECT_TRUE(model->index(0).data(Qt::AccessibleTextRole).toString().endsWith(", " + c.shown));
    }
}

TEST_F(ScreenSaleReturnsList, ExactlyOnePageEndsWithAnEmptySecondPage) {
    // Exactly one full page. A full page cannot tell whether more follows, so hasMore() is true at
    // first; the next request comes back empty, which raises the page number to 2 and ends the
    // paging without adding a row.
    cache(20);
    open();
    EXPECT_TRUE(page->hasMore());
    scrollToEnd();
    EXPECT_EQ(page->items().size(), 20);
    EXPECT_EQ(page->page(), 2);
    EXPECT_FALSE(page->hasMore());
}

TEST_F(ScreenSaleReturnsList, OneSaleIsOneCallNewestFirstAndEmptySaysSo) {
    connectivity->setOnline(true);
    server.setHandler([](const httplib::Request &req, httplib::Response &res) {
        QJsonArray items;
        // The id holds a slash, and the handler compares it after the server has decoded the
        // query, so the id has to survive the trip unchanged.
        if (req.get_param_value("saleOrderId") == "812/A") {
            // Sent out of order on purpose: two returns with the same time, then a later one, then
            // one without a time. The page has to sort them itself.
            items.append(summary("10", kBase).toJson());
            items.append(summary("9", kBase).toJson());
            items.append(summary("11", kBase.addDays(1), "V-812").toJson());
            items.append(summary("12", std::nullopt).toJson());
        }
        answerReturnsList(res, 200, items);
    });
    open("812/A");
    EXPECT_EQ(visibleText("app_bar_title"), "Devoluciones del pedido");
    // One sale's returns come whole, so there is one request now and still one after the scroll
    // below.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/api/sale-return/by-sale-order");
    QStringList ids;
    for (const auto &item : page->items()) ids << item.id;
    // Equal times by id as text, descending ("9" before "10"); no time last.
    EXPECT_EQ(ids, (QStringList{"11", "9", "10", "12"}));
    EXPECT_FALSE(page->hasMore());
    auto *model = static_cast<SaleReturnListModel *>(list()->model());
    // Row 1 is id "9", which has no folio.
    EXPECT_EQ(model->index(1).data(SaleReturnListModel::TitleRole).toString(), "Devolución");
    // Row 3 is id "12", which has no time: the subtitle drops that part together with its
    // separator.
    EXPECT_EQ(model->index(3).data(SaleReturnListModel::SubtitleRole).toString(), "Tienda Centro · Ana Pérez");
    scrollToEnd();
    EXPECT_EQ(server.requests().size(), 1u);

    // Clears the window for a second page. A widget can hold only one layout, so the old one goes
    // before open() shows the next page; the first page has finished loading and can be deleted
    // directly.
    delete page;
    delete window.layout();
    open("no-returns");
    EXPECT_EQ(visibleText("empty_title"), "Sin devoluciones para este pedido");
}

TEST_F(ScreenSaleReturnsList, ForbiddenShowsItsMessageAndAServerErrorShowsTheCache) {
    // Three returns are cached for both halves of the test. A 403 must not be covered up by them,
    // since the server has refused the data; a 500 says nothing about access, so the cached rows
    // are shown instead.
    cache(3);
    connectivity->setOnline(true);
    server.setHandler([](const httplib::Request &, httplib::Response &res) {
        answerReturnsList(res, 403, QJsonObject{{"message", "No tienes acceso a las devoluciones."}});
    });
    open();
    EXPECT_EQ(visibleText("error_message"), "No tienes acceso a las devoluciones.");
    ASSERT_TRUE(visible("retry_button"));

    // Replaced before the retry is pressed, so that the new request meets the new answer.
    server.setHandler([](const httplib::Request &, httplib::Response &res) {
        answerReturnsList(res, 500, QJsonObject{{"message", "Error interno"}});
    });
    press(find<QPushButton>("retry_button"));
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    EXPECT_EQ(page->items().size(), 3);
    EXPECT_TRUE(visible("returns_list"));
}

TEST_F(ScreenSaleReturnsList, ReloadsAfterASynchronisationAndShowsTheEmptyHistory) {
    open();
    EXPECT_EQ(visibleText("empty_title"), "No hay devoluciones registradas");
    // Written directly to the cache, which the open page does not notice by itself; the notice on
    // the next line is what makes it load again.
    cache(2);
    postSync->notifyListsMayHaveChanged();
    // Waits for the rows as well as for the end of the load: right after the notice the page may
    // not have started loading yet, and isLoading() alone could be false too early.
    ASSERT_TRUE(waitUntil([&] { return page->items().size() == 2 && !page->isLoading(); }));
    EXPECT_TRUE(visible("returns_list"));
}

TEST_F(ScreenSaleReturnsList, WithoutTheRightTheListIsClosed) {
    cache(2);
    // Permission 114 without 113. Two returns are cached, so the hidden list is due to the missing
    // right and not to an empty history.
    open({}, {114});
    EXPECT_EQ(visibleText("denied_title"), "Sin acceso a devoluciones");
    EXPECT_EQ(visibleText("denied_message"), "Se requiere permiso para ver devoluciones de venta.");
    EXPECT_FALSE(visible("returns_list"));
}

// By keyboard alone: a return opened with Enter and closed with Esc gives the focus back to its
// row, and the row shows that it has it.
TEST_F(ScreenSaleReturnsList, EscFromAReturnsDetailGivesItsRowTheFocusBackVisibly) {
    // The detail opened from a row takes its repository from the service locator, so the one built
    // over this test's cache is registered there. TearDown clears it.
    sl.registerSingleton<SaleReturnsRepository>([this] { return repo; });
    cache(3);
    open();
    // QApplication::focusWidget() gives a widget only while one of the application's windows is
    // active, so the focus checks below need this.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Focus given as if by Tab, since a widget may mark keyboard focus differently from a mouse
    // click.
    list()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list(), Qt::Key_Down);
    ASSERT_TRUE(list()->currentIndex().isValid());
    const int row = list()->currentIndex().row();
    QTest::keyClick(list(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([this] {
        auto *detail = find<QWidget>("sale_return_detail_page");
        return detail && detail->isVisible();
    }));
    // Esc goes to whichever widget has the focus inside the sheet, as it would for a person, and
    // has to close the sheet from there.
    QWidget *inSheet = QApplication::focusWidget();
    ASSERT_NE(inSheet, nullptr);
    QTest::keyClick(inSheet, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([this] {
        // The sheet may delete the detail or just hide it; either counts as closed.
        auto *detail = find<QWidget>("sale_return_detail_page");
        return !detail || !detail->isVisible();
    }));
    QApplication::processEvents();
    QWidget *focused = QApplication::focusWidget();
    EXPECT_EQ(focused, list()) << testsupport::nameOf(focused).toStdString();
    EXPECT_EQ(list()->currentIndex().row(), row);
    // The comparison above does not stop the test, so a missing focus has to be ruled out before
    // the widget is used.
    if (focused) {
        EXPECT_TRUE(testsupport::focusIsVisible(focused)) << testsupport::nameOf(focused).toStdString();
    }
}

// A return's sheet keeps Tab among its own controls, both ways round: never the page or the scroll
// area (which show nothing), never the list behind the shade. The return cannot be read here, so
// the sheet offers "Reintentar".
TEST_F(ScreenSaleReturnsList, TabGoesRoundAReturnsSheetOnlyThroughItsControls) {
    cache(3);
    open();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Only summaries were cached and the connection is off, so this detail has nothing to show and
    // ends in its error state with the retry button.
    auto *detail = new SaleReturnDetailPage(QStringLiteral("1"), repo, auth.get());
    auto *sheet = new SaleDetailSheet(&window, detail);
    detail->setOnBack([sheet] { sheet->dismiss(); });
    // The button exists as soon as the page is built and is shown only when the load has failed,
    // which is what the next line waits for.
    QWidget *retry = sheet->findChild<QWidget *>("retry_button");
    ASSERT_TRUE(waitUntil([&] { return retry->isVisible(); }));
    // The focus must have reached a control inside the sheet, not the sheet itself, before Tab is
    // tried.
    ASSERT_TRUE(waitUntil([&] { return sheet->isAncestorOf(QApplication::focusWidget()) && QApplication::focusWidget() != sheet; }))
        << testsupport::nameOf(QApplication::focusWidget()).toStdString();
    const QStringList ring = testsupport::tabStopNames(sheet->findChild<QWidget *>("back_button"), 12);
    EXPECT_EQ(ring.join(" | ").toStdString(), "Atrás | Actualizar | Reintentar");
    // Shift+Tab from the first control has to wrap round to the last, and the Tab after it from
    // the last back to the first.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(testsupport::spokenNameOf(QApplication::focusWidget()).toStdString(), "Reintentar");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(testsupport::spokenNameOf(QApplication::focusWidget()).toStdString(), "Atrás");
    sheet->dismiss();
}

// Checks the sorting function alone, without a page. "2" is one second later and leads although
// its id is the smallest number; "9" comes before "10" because ids are compared as text; the two
// without a time come last, "b" before "a" by the same descending rule. The input is in none of
// these orders.
TEST(SaleReturnsOrder, TimeFirstLaterFirstThenIdDescending) {
    QList<SaleReturnSummary> items = {summary("10", kBase), summary("a", std::nullopt), summary("9", kBase),
                                      summary("b", std::nullopt), summary("2", kBase.addSecs(1))};
    sortSaleReturnsNewestFirst(items);
    QStringList ids;
    for (const auto &item : items) ids << item.id;
    EXPECT_EQ(ids, (QStringList{"2", "9", "10", "b", "a"}));
}

}  // namespace
