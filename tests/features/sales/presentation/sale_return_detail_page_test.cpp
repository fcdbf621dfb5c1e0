// The sale return detail screen driven by objectName, over the real repository and a tenant file
// (offline reads come from the return caches; online ones from a scripted server). The pictures go
// to $LIRVANE_SCREENSHOT_DIR or the temporary folder.
#include "features/sales/presentation/sale_return_detail_page.h"

#include "app/shell/page_app_bar.h"
#include "app/theme/app_theme.h"
#include "core/api/api_client.h"
#include "core/auth/token_storage.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/sale_return_cache_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "features/auth/fake_auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/sales/data/sale_returns_remote_source.h"
#include "features/sales/data/sale_returns_repository.h"
#include "features/sales/data/sales_repository.h"
#include "support/fake_connectivity.h"
#include "support/in_memory_secure_store.h"
#include "support/scripted_server.h"
#include "support/tenant_db.h"
#include "support/wait_until.h"
#include "support/screenshot_dir.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Every line gets product "2", and `total` is stored as given, not worked out from quantity and
// price, so callers keep the three in step (2 × 10 = 20). A `name` of nullopt makes a line whose
// product name is unknown.
SaleReturnLineItem lineItem(const QString &id, std::optional<QString> name, int quantity, double unitPrice, double total) {
    SaleReturnLineItem item;
    item.id = id;
    item.productId = QStringLiteral("2");
    item.productName = std::move(name);
    item.quantity = quantity;
    item.unitPrice = unitPrice;
    item.lineTotal = total;
    return item;
}

// The pending copy of a return made on this device.
SaleReturnDetail pendingReturn() {
    // The tests start from this value and change what they need. It names no user, so the user row
    // is absent unless a test adds one, and its status is already the text to show.
    SaleReturnDetail detail;
    detail.id = QStringLiteral("local_5b1c");
    detail.saleOrderId = QStringLiteral("812");
    detail.saleOrderFolio = QStringLiteral("V-000812");
    detail.locationId = QStringLiteral("1");
    detail.locationName = QStringLiteral("Tienda Centro");
    detail.reason = QStringLiteral("Envase roto al abrir la caja");
    detail.notes = QStringLiteral("El cliente trae el ticket");
    // The sum of the two lines below, 20 + 1237.5. The total is not computed here, so a change to
    // a line has to be carried over by hand, and into the texts that expect "1.257,50".
    detail.totalAmount = 1257.5;
    detail.status = QStringLiteral("Pendiente sinc.");
    detail.createdAt = QDateTime(QDate(2026, 1, 15), QTime(14, 30), Qt::UTC);
    // The first line has a long name, the second none at all, which brings out the page's fallback
    // name.
    detail.items = {lineItem(QStringLiteral("4410"), QStringLiteral("Café molido de altura, paquete de 500 g"), 2, 10, 20),
                    lineItem(QStringLiteral("4411"), std::nullopt, 1, 1237.5, 1237.5)};
    return detail;
}

// Fills the answer that the server's handlers give, both for a return (200) and for an error
// object with its "message" (403).
void answerReturnDetail(httplib::Response &res, int status, const QJsonObject &body) {
    res.status = status;
    res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

// Holds one page in one window over a real repository. The member order matters: `repo` is built
// from the server's address, the tenant file, `cache`, `saleDao` and `connectivity`, so these are
// declared before it. The page uses the repository and a raw pointer to `auth`, so the window is
// destroyed first, in TearDown, while both still live.
class ScreenSaleReturnDetail : public ::testing::Test {
protected:
    void SetUp() override { AppTheme::install(*qApp); }
    void TearDown() override {
        // Every load ends before the page and the database go.
        if (page) {
            // EXPECT and not ASSERT: a load that never ends is reported, yet the rest of the
            // teardown still runs. An ASSERT would return here and leave the window and the server
            // as they are.
            EXPECT_TRUE(testsupport::waitUntil([this] { return !page->isLoading(); }));
        }
        // The window owns the page through its layout, so this deletes both and the QPointer
        // `page` turns null.
        window.reset();
        // No event loop runs after this point, so objects waiting on deleteLater() are deleted
        // now, before the members they may use.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.stop();
        // The style sheet belongs to the application, not to the window, so without this the next
        // suite would start with it.
        qApp->setStyleSheet(QString());
    }

    // The restored session is set before the bloc exists, then AuthCheckRequested makes the bloc
    // read it. The state changes later, not inside add(), hence the wait for Authenticated before
    // a page may use `auth`.
    void signIn(QList<int> permissions) {
        authRepo->restoreResult = userWith(std::move(permissions));
        auth = std::make_unique<AuthBloc>(authRepo);
        auth->add(AuthCheckRequested{});
        ASSERT_TRUE(testsupport::waitUntil([&] { return auth->state().is<Authenticated>(); }));
    }
    // Writes the detail and the summary taken from it, so the two caches agree. Both are upserts:
    // a second call with the same id replaces the first copy, which the table of cases below
    // relies on.
    void cacheReturn(const SaleReturnDetail &detail) {
        runTask(cache->upsertDetail(detail));
        runTask(cache->upsertSummary(detail.toSummary()));
    }
    // Opens the page for `id` in a shown window and waits for its first load.
    void open(const QString &id, QList<int> permissions = {113}) {
        // `permissions` count only when nobody is signed in yet. After an earlier signIn() the
        // session stays as it was and the argument is ignored.
        if (!auth) signIn(std::move(permissions));
        // A second call replaces the window, and the old page goes with it. That page is idle by
        // then, because the call that opened it waited for its load.
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Created without a parent; addWidget() on the next line hands it to the window, which
        // deletes it.
        page = new SaleReturnDetailPage(id, repo, auth.get());
        layout->addWidget(page);
        window->resize(760, 860);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(testsupport::waitUntil([this] { return !page->isLoading(); }));
        // Lets posted layout and paint events run, so that the checks and the pictures see the
        // settled page.
        QApplication::processEvents();
    }
    // The default type makes a plain find(name) look for labels only; rows and buttons need their
    // type spelled out. It also returns hidden widgets, and null when there is none, so it tells
    // whether a widget exists and not whether it can be seen.
    template <typename T = QLabel>
    T *find(const QString &name) {
        return page->findChild<T *>(name);
    }
    // The text of a label a person can see now, or empty.
    QString visibleText(const QString &name) {
        // Several labels may carry one name, so hidden ones are passed over and the first visible
        // one wins. An empty answer has three possible causes: no such label, a hidden one, or a
        // visible one without text. Where the difference matters the tests also compare find()
        // with null.
        for (auto *label : page->findChildren<QLabel *>(name))
            if (label->isVisibleTo(window.get())) return label->text();
        return QString();
    }
    void screenshot(const QString &file) {
        QApplication::processEvents();
        const QString dir = testsupport::screenshotDir();
        // A picture that cannot be saved fails the test but does not stop it. The names are fixed,
        // so each run overwrites the pictures of the last.
        EXPECT_TRUE(window->grab().save(QDir(dir).filePath(file)));
    }

    testsupport::ScriptedServer server;
    testsupport::TenantDb tenant;
    // Every test starts offline; only a test that calls setOnline(true) reaches the scripted
    // server.
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(false);
    std::shared_ptr<SaleReturnCacheDao> cache = std::make_shared<SaleReturnCacheDao>(tenant.db());
    std::shared_ptr<SaleDao> saleDao = std::make_shared<SaleDao>(tenant.db());
    // Runs while the fixture is being constructed. The sales repository inside reads through the
    // same `saleDao` that the tests write to, which is how a sale stored by a test becomes known
    // to the returns repository.
    std::shared_ptr<SaleReturnsRepository> repo = [this] {
        HttpClientOptions options = defaultApiClientOptions();
        // Sends the client's requests to the scripted server in place of the default address.
        options.baseUrl = server.baseUrl();
        auto api = std::make_shared<ApiClient>(
            std::make_shared<TokenStorage>(std::make_shared<testsupport::InMemorySecureStore>()), options);
        auto queue = std::make_shared<SyncQueueDao>(tenant.db());
        return std::make_shared<SaleReturnsRepository>(
            std::make_shared<SaleReturnsRemoteSource>(api), cache, connectivity, queue,
            std::make_shared<SalesRepository>(nullptr, saleDao, queue, connectivity, nullptr, nullptr, nullptr), nullptr);
    }();
    std::shared_ptr<FakeAuthRepository> authRepo = std::make_shared<FakeAuthRepository>();
    // Empty until signIn(), and open() takes that as the sign that nobody is signed in.
    std::unique_ptr<AuthBloc> auth;
    std::unique_ptr<QWidget> window;
    QPointer<SaleReturnDetailPage> page;
};

TEST_F(ScreenSaleReturnDetail, PendingCopyOfflineShowsItsStatusLinesAndNoUser) {
    cacheReturn(pendingReturn());
    open(QStringLiteral("local_5b1c"));
    EXPECT_EQ(page->objectName(), QStringLiteral("sale_return_detail_page"));
    EXPECT_EQ(visibleText(QStringLiteral("app_bar_title")), QStringLiteral("Detalle de devolución"));
    EXPECT_EQ(find<QToolButton>(QStringLiteral("refresh_button"))->toolTip(), QStringLiteral("Actualizar"));
    // No currency is stored in this test, and the amount then shows two decimals: 1257.5 becomes
    // 1.257,50, with a no-break space before the sign so the two cannot be split over lines.
    EXPECT_EQ(visibleText(QStringLiteral("return_total")), QStringLiteral("1.257,50\u00a0$"));
    EXPECT_EQ(visibleText(QStringLiteral("return_status")), QStringLiteral("Pendiente sinc."));
    EXPECT_EQ(visibleText(QStringLiteral("order_value")), QStringLiteral("V-000812"));
    EXPECT_EQ(visibleText(QStringLiteral("location_value")), QStringLiteral("Tienda Centro"));
    // Only the presence of a date is checked, not its wording: the stored time is in UTC and its
    // text may depend on the machine's time zone.
    EXPECT_FALSE(visibleText(QStringLiteral("date_value")).isEmpty());
    EXPECT_EQ(find(QStringLiteral("user_value")), nullptr);
    EXPECT_EQ(visibleText(QStringLiteral("reason_value")), QStringLiteral("Envase roto al abrir la caja"));
    EXPECT_EQ(visibleText(QStringLiteral("notes_value")), QStringLiteral("El cliente trae el ticket"));
    EXPECT_EQ(visibleText(QStringLiteral("items_heading")), QStringLiteral("Artículos devueltos"));
    auto *first = find<QWidget>(QStringLiteral("return_line_0"));
    auto *second = find<QWidget>(QStringLiteral("return_line_1"));
    ASSERT_TRUE(first && second);
    // The labels are looked up inside their own row, because every row uses the same names and a
    // search from the page would give the first row's.
    EXPECT_EQ(first->findChild<QLabel *>(QStringLiteral("line_quantity"))->text(), QStringLiteral("Cant. 2 · 10,00\u00a0$ u."));
    EXPECT_EQ(first->findChild<QLabel *>(QStringLiteral("line_total"))->text(), QStringLiteral("20,00\u00a0$"));
    EXPECT_EQ(second->findChild<QLabel *>(QStringLiteral("line_name"))->text(), QStringLiteral("Producto"));
    EXPECT_EQ(find(QStringLiteral("no_lines_message")), nullptr);
    screenshot(QStringLiteral("lirvane-sale-return-detail.png"));
}

// Under the total, what of it leaves the drawer in cash and what goes back by the sale's other
// methods: sale 812 took 1.000 in cash and 3.000 by transfer, so a return of 1.257,50 hands back
// 314,38 from the drawer. A sale this device does not hold leaves the total alone.
TEST_F(ScreenSaleReturnDetail, TheTotalSaysWhatLeavesTheDrawerInCash) {
    cacheReturn(pendingReturn());
    open(QStringLiteral("local_5b1c"));
    // The sale is not stored yet, so there is nothing to divide the total by. The same page is
    // reloaded below once it is.
    EXPECT_EQ(find(QStringLiteral("return_split")), nullptr);

    Sale sale;
    sale.id = QStringLiteral("812");
    sale.status = SaleStatus::confirmed;
    // Equals the two payments, 1000 + 3000, so cash makes up a quarter of the sale.
    sale.total = 4000;
    SaleOrderPayment cash;
    cash.amount = 1000;
    cash.paymentMethodName = QStringLiteral("Efectivo");
    SaleOrderPayment transfer;
    transfer.amount = 3000;
    transfer.paymentMethodName = QStringLiteral("Transferencia");
    sale.payments = {cash, transfer};
    runTask(saleDao->upsertSale(sale, true));
    page->reload();
    ASSERT_TRUE(testsupport::waitUntil([this] { return !page->isLoading(); }));
    EXPECT_EQ(visibleText(QStringLiteral("return_total")), QStringLiteral("1.257,50\u00a0$"));
    // 1257.50 × 1000 / 4000 = 314.375, shown as 314,38. The other part is what remains, 1257.50 −
    // 314.38 = 943.12. Rounding it by itself, from 943.125, could give 943,13, and the two parts
    // would then add up to one cent more than the return.
    EXPECT_EQ(visibleText(QStringLiteral("return_split")),
              QStringLiteral("De ello, en efectivo de caja (moneda base): 314,38\u00a0$ · por los otros medios de pago: "
                             "943,12\u00a0$"));
}

// A shop without cents reads a return whole, its lines too, also when the sale it came from is not
// held on this device.
TEST_F(ScreenSaleReturnDetail, AShopWithoutCentsReadsAReturnWhole) {
    // A base currency with 0 decimals is what makes the shop one without cents. It has to be in
    // the tenant file before the page loads.
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral("INSERT INTO currencies (id, name, code, symbol, exchange_rate, is_base, decimals) "
                              "VALUES ('cup', 'Peso', 'CUP', '$', 1, 1, 0)"));
    });
    SaleReturnDetail whole = pendingReturn();
    // Whole amounts throughout, 500 + 1000, so the texts below differ from the two-decimal ones
    // only in the missing ",00".
    whole.totalAmount = 1500;
    whole.items = {lineItem(QStringLiteral("4410"), QStringLiteral("Café"), 2, 250, 500),
                   lineItem(QStringLiteral("4411"), QStringLiteral("Aceite"), 1, 1000, 1000)};
    cacheReturn(whole);
    open(QStringLiteral("local_5b1c"));
    EXPECT_EQ(find(QStringLiteral("return_split")), nullptr);
    EXPECT_EQ(visibleText(QStringLiteral("return_total")), QStringLiteral("1.500\u00a0$"));
    auto *first = find<QWidget>(QStringLiteral("return_line_0"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->findChild<QLabel *>(QStringLiteral("line_quantity"))->text(), QStringLiteral("Cant. 2 · 250\u00a0$ u."));
    EXPECT_EQ(first->findChild<QLabel *>(QStringLiteral("line_total"))->text(), QStringLiteral("500\u00a0$"));
}

TEST_F(ScreenSaleReturnDetail, InformationRowsFollowWhatTheReturnHolds) {
    // `change` edits a fresh pendingReturn(), and the other fields say what the page must then
    // show. The flags tell whether a row's label exists at all, not merely whether it is visible.
    struct Case {
        const char *name;
        std::function<void(SaleReturnDetail &)> change;
        QString status;  // empty: no status label
        QString order;
        bool location, user, reason, notes, lines;
    };
    // The status is matched without regard to case or outer spaces, so " COMPLETED " reads
    // "Completada", while the pending text is shown as it is. Blank and missing are not treated
    // alike in every row: a reason of three spaces hides its row, but a store name that is present
    // and empty keeps it, and only a reset one removes it. The order falls back from folio to sale
    // id to a dash.
    const Case cases[] = {
        {"completed in any case", [](SaleReturnDetail &d) { d.status = QStringLiteral(" COMPLETED "); d.userFullName = QStringLiteral("Ana Pérez"); },
         QStringLiteral("Completada"), QStringLiteral("V-000812"), true, true, true, true, true},
        {"no lines, blank reason and notes", [](SaleReturnDetail &d) { d.items.clear(); d.reason = QStringLiteral("   "); d.notes = QString(); },
         QStringLiteral("Pendiente sinc."), QStringLiteral("V-000812"), true, false, false, false, false},
        {"no folio: the sale id; an empty store name still shows", [](SaleReturnDetail &d) { d.saleOrderFolio.reset(); d.locationName = QString(); },
         QStringLiteral("Pendiente sinc."), QStringLiteral("812"), true, false, true, true, true},
        {"neither folio nor sale; no store, no status", [](SaleReturnDetail &d) { d.saleOrderFolio.reset(); d.saleOrderId.reset(); d.locationName.reset(); d.status.clear(); },
         QString(), QStringLiteral("—"), false, false, true, true, true},
    };
    // Signed in once for all cases; open() then keeps this session.
    signIn({113});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case, so no change leaks into the next. The id stays the same, and
        // caching replaces the previous case's return.
        SaleReturnDetail detail = pendingReturn();
        c.change(detail);
        cacheReturn(detail);
        open(detail.id);
        EXPECT_EQ(visibleText(QStringLiteral("return_status")), c.status);
        // The text check alone would also pass with a hidden label; this one requires that an
        // empty status creates none.
        EXPECT_EQ(find(QStringLiteral("return_status")) != nullptr, !c.status.isEmpty());
        EXPECT_EQ(visibleText(QStringLiteral("order_value")), c.order);
        EXPECT_EQ(find(QStringLiteral("location_label")) != nullptr, c.location);
        EXPECT_EQ(find(QStringLiteral("user_label")) != nullptr, c.user);
        EXPECT_EQ(find(QStringLiteral("reason_label")) != nullptr, c.reason);
        EXPECT_EQ(find(QStringLiteral("notes_label")) != nullptr, c.notes);
        EXPECT_EQ(find<QWidget>(QStringLiteral("return_line_0")) != nullptr, c.lines);
        EXPECT_EQ(visibleText(QStringLiteral("no_lines_message")),
                  c.lines ? QString() : QStringLiteral("Sin líneas en la respuesta"));
        if (c.user) {
            EXPECT_EQ(visibleText(QStringLiteral("user_value")), QStringLiteral("Ana Pérez"));
        }
        if (!c.lines) screenshot(QStringLiteral("lirvane-sale-return-detail-empty.png"));
    }
}

// A return the back office booked to its maker but got from someone else names both, as its
// answer told them, from the copy kept on the till.
TEST_F(ScreenSaleReturnDetail, AReturnSentBySomeoneElseNamesItsMakerAndItsSender) {
    // The names are put into the JSON and read back with fromJson(), so the test covers the
    // parsing of both keys as well as the trip through the cache. The page is offline and can only
    // have them from there.
    QJsonObject answer = pendingReturn().toJson();
    answer.insert(QStringLiteral("userFullName"), QStringLiteral("Ana Pérez"));
    answer.insert(QStringLiteral("sentByName"), QStringLiteral("Luis Gómez"));
    signIn({113});
    const SaleReturnDetail detail = SaleReturnDetail::fromJson(answer);
    cacheReturn(detail);
    open(detail.id);
    EXPECT_EQ(visibleText(QStringLiteral("user_value")),
              QStringLiteral("registrado por Ana Pérez, enviado por Luis Gómez"));
}

TEST_F(ScreenSaleReturnDetail, FailuresShowTheirMessageAndRetryFromTheKeyboard) {
    // Offline, never seen: the repository's own words.
    open(QStringLiteral("91"));
    EXPECT_EQ(visibleText(QStringLiteral("error_message")), SaleReturnsRepository::kNoLocalCopy);
    // This pointer is used again further down to start the retry. Nothing reloads the page in
    // between, so the button is still the same one.
    auto *retry = find<QPushButton>(QStringLiteral("retry_button"));
    ASSERT_TRUE(retry && retry->isVisibleTo(window.get()));
    EXPECT_EQ(retry->text(), QStringLiteral("Reintentar"));
    EXPECT_TRUE(find<QToolButton>(QStringLiteral("refresh_button"))->isEnabled());
    screenshot(QStringLiteral("lirvane-sale-return-detail-error.png"));

    // A 403 online wins over the cached copy.
    cacheReturn(pendingReturn());
    connectivity->setOnline(true);
    server.setHandler([](const httplib::Request &, httplib::Response &res) {
        answerReturnDetail(res, 403, QJsonObject{{"message", "No tienes acceso a esta devolución."}});
    });
    window->activateWindow();
    retry->setFocus();
    // Space is what presses a focused button, so the retry is started without the mouse.
    QTest::keyClick(retry, Qt::Key_Space);
    ASSERT_TRUE(testsupport::waitUntil([this] { return !page->isLoading(); }));
    EXPECT_EQ(visibleText(QStringLiteral("error_message")), QStringLiteral("No tienes acceso a esta devolución."));
    EXPECT_EQ(find<QWidget>(QStringLiteral("return_line_0")), nullptr);

    // While the server holds the answer the page shows it is loading and the refresh is disabled;
    // F5 brings the server's copy.
    server.setHandler([this](const httplib::Request &, httplib::Response &res) {
        // Keeps the answer back until release(), so the loading state lasts long enough to be
        // checked. The previous load has ended, so no earlier request can run into this handler.
        server.holdUntilReleased();
        QJsonObject detail = pendingReturn().toJson();
        detail.insert("id", "local_5b1c");
        // The status and the user name differ from the local copy, which is pending and names
        // nobody. Seeing them on the page proves that they came from the server.
        detail.insert("status", "completed");
        detail.insert("userFullName", "Ana Pérez");
        answerReturnDetail(res, 200, detail);
    });
    QTest::keyClick(page, Qt::Key_F5);
    // Checked without waiting: the key press itself must start the load. These checks have to stay
    // before release(), after which the loading state may end at any moment.
    EXPECT_TRUE(page->isLoading());
    EXPECT_EQ(visibleText(QStringLiteral("loading_message")), QStringLiteral("Cargando..."));
    EXPECT_FALSE(find<QToolButton>(QStringLiteral("refresh_button"))->isEnabled());
    server.release();
    ASSERT_TRUE(testsupport::waitUntil([this] { return !page->isLoading(); }));
    EXPECT_EQ(visibleText(QStringLiteral("return_status")), QStringLiteral("Completada"));
    EXPECT_EQ(visibleText(QStringLiteral("user_value")), QStringLiteral("Ana Pérez"));
    EXPECT_TRUE(find<QToolButton>(QStringLiteral("refresh_button"))->isEnabled());
}

TEST_F(ScreenSaleReturnDetail, AnUnreadableCopyShowsTheGeneralMessage) {
    // Written straight into the table, past the DAO, which takes a typed detail. The text is valid
    // JSON, but its total is a string. As the page is offline, this row is the only source it has.
    runTask(tenant.db()->run([](Db &d) {
        d.exec(QStringLiteral("INSERT INTO sale_returns_detail_cache (id, detail_json) VALUES ('7', '{\"total\":\"x\"}')"));
    }));
    open(QStringLiteral("7"));
    EXPECT_EQ(visibleText(QStringLiteral("error_message")), QStringLiteral("No se pudo cargar la devolución"));
}

TEST_F(ScreenSaleReturnDetail, WithoutSaleReadOnlyTheNoticeShows) {
    // The return is cached and readable, so the missing total below comes from the missing
    // permission and not from missing data.
    cacheReturn(pendingReturn());
    open(QStringLiteral("local_5b1c"), {5});
    EXPECT_EQ(visibleText(QStringLiteral("app_bar_title")), QStringLiteral("Devolución"));
    EXPECT_EQ(visibleText(QStringLiteral("denied_message")), QStringLiteral("No tienes permiso para ver esta información."));
    EXPECT_TRUE(visibleText(QStringLiteral("return_total")).isEmpty());
    // The button still exists, since find() returns it, but it is hidden.
    EXPECT_FALSE(find<QToolButton>(QStringLiteral("refresh_button"))->isVisibleTo(window.get()));
    screenshot(QStringLiteral("lirvane-sale-return-detail-denied.png"));
}

}  // namespace
