// The guided synchronisation run against the stand-in server on loopback with a real tenant file:
// every step's real work, the checkpoints and the preference it leaves, its failure table, the
// outcomes of the checkpointed pulls, and the light pull.
#include "core/sync/sync_session/sync_session_service.h"

#include "core/sync/sync_stack.h"
#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/database/daos/cash_outflow_cache_dao.h"
#include "core/database/daos/catalog_sync_meta_dao.h"
#include "core/database/daos/contact_dao.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/currency_denominations_dao.h"
#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/dashboard_cache_dao.h"
#include "core/database/daos/inventory_conversion_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/inventory_lot_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/sale_return_cache_dao.h"
#include "core/database/daos/settings_cache_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_checkpoint_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/sync/local_data_pull_service.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_entry_text.h"
#include "core/utils/iso_time.h"
#include "core/utils/log.h"
#include "features/catalog/data/catalog_remote_source.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/catalog/data/catalog_test_support.h"
#include "features/sync/presentation/offline_banner.h"
#include "features/sync/presentation/sync_session_screen.h"
#include "features/daily_summary/data/cash_outflow_remote_source.h"
#include "features/daily_summary/data/cash_outflow_repository.h"
#include "features/daily_summary/data/daily_summary_remote_source.h"
#include "features/daily_summary/data/daily_summary_repository.h"
#include "features/inventory/data/inventory_conversion_remote_source.h"
#include "features/inventory/data/inventory_lot_remote_source.h"
#include "features/inventory/data/inventory_remote_source.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/inventory_movements/data/inventory_movements_remote_source.h"
#include "features/payment_types/data/payment_method_remote_source.h"
#include "features/payment_types/data/payment_methods_repository.h"
#include "features/sales/data/sale_returns_remote_source.h"
#include "features/sales/data/sale_returns_repository.h"
#include "features/sales/data/sales_remote_source.h"
#include "features/sales/data/sales_repository.h"
#include "features/settings/data/settings_remote_source.h"
#include "features/settings/data/settings_repository.h"
#include "features/shift/data/shift_remote_source.h"
#include "features/shift/data/shift_repository.h"
#include "features/shift/domain/shift_cash_expectation_calculator.h"
#include "services/location_photo_cache_service.h"
#include "support/backoffice_rows.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/log_lines.h"
#include "support/run_task.h"
#include "support/tenant_db.h"
#include "support/wait_until.h"

#include <QSettings>
#include <QUrlQuery>
#include <gtest/gtest.h>

using testsupport::LogLines;
using testsupport::runTask;

namespace {

CreateSaleRequest paidSale() {
    CreateSaleLineRequest line;
    line.productId = QStringLiteral("2");
    line.productName = QStringLiteral("Producto 2");
    line.quantity = 1;
    line.unitPrice = 420;
    CreateSaleRequest request;
    request.locationId = QStringLiteral("1");
    request.items = {line};
    CreateSaleOrderPaymentRequest payment;
    payment.paymentMethodId = 1;
    payment.amount = request.total();
    request.payments = QList<CreateSaleOrderPaymentRequest>{payment};
    return request;
}

// A sale of a product the stand-in does not know: refused with 422 "items: Producto 999999 no
// encontrado.".
CreateSaleRequest refusedSale() {
    CreateSaleRequest request = paidSale();
    request.items[0].productId = QStringLiteral("999999");
    return request;
}

using synctest::RunAuth;

class ServerSyncSession : public ::testing::Test {
protected:
    testsupport::BackofficeServer backoffice;
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    std::unique_ptr<testsupport::TenantDb> tenant = std::make_unique<testsupport::TenantDb>();
    std::shared_ptr<AppDatabase> db = tenant->db();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<testsupport::FakeClock> clock =
        std::make_shared<testsupport::FakeClock>(QDateTime::currentDateTimeUtc());
    std::shared_ptr<RunAuth> auth = std::make_shared<RunAuth>(signedIn.api);
    std::unique_ptr<synctest::SyncStack> stack;
    std::shared_ptr<SyncQueueDao> queue;
    std::shared_ptr<SyncCheckpointDao> checkpoints;
    std::shared_ptr<SalesRepository> sales;
    std::shared_ptr<synctest::FailingOutflows> outflows;
    std::shared_ptr<SyncEngine> engine;
    std::shared_ptr<CatalogRepository> catalog;
    std::shared_ptr<SyncSessionService> service;
    SyncSessionLimits limits;
    QList<SyncSessionState> states;

    void SetUp() override { build(); }
    void TearDown() override {
        service.reset();
        engine.reset();
        stack.reset();
    }

    void build() {
        service.reset();
        stack = std::make_unique<synctest::SyncStack>(signedIn.api, auth, db, connectivity, clock, limits);
        queue = stack->queue;
        checkpoints = stack->checkpoints;
        sales = stack->sales;
        outflows = stack->outflows;
        engine = stack->engine;
        catalog = stack->catalog;
        service = stack->service;
        QObject::connect(service.get(), &SyncSessionService::stateChanged,
                         [this](const SyncSessionState &s) { states.append(s); });
    }

    void exec(const QString &text) {
        runTask(db->run([text](Db &d) { d.exec(text); }));
    }
    QString scalar(const QString &text) {
        return runTask(db->run([text](Db &d) {
            Statement st = d.prepare(text);
            return st.step() ? st.text(0) : QString();
        }));
    }
    QString checkpoint(const QString &key, const char *column = "last_synced_at") {
        return scalar(QStringLiteral("SELECT %1 FROM sync_checkpoints WHERE entity_type = '%2'")
                          .arg(QString::fromLatin1(column), key));
    }
    QString preference() {
        QSettings settings;
        return settings.value(QStringLiteral("org_test/sync_session_last_success_iso")).toString();
    }
    // The query strings of the sales pages asked for, in order.
    QList<QUrlQuery> salesPages() {
        QList<QUrlQuery> out;
        for (const auto &r : backoffice.server().requestLog())
            if (r.method == "GET" && r.path == "/sale-order") out.append(QUrlQuery(QString::fromStdString(r.query)));
        return out;
    }
    void expectNothingTickedThatNeededTheServer();
    template <typename T>
    const T &last() {
        EXPECT_FALSE(states.isEmpty());
        EXPECT_TRUE(std::holds_alternative<T>(states.last())) << states.last().index();
        static const T none{};
        return std::holds_alternative<T>(states.last()) ? std::get<T>(states.last()) : none;
    }
    static QList<StepResult> results(const QList<SyncStepStatus> &steps) {
        QList<StepResult> out;
        for (const SyncStepStatus &s : steps) out.append(s.result);
        return out;
    }
    static QList<StepResult> doneUpTo(int doneCount, StepResult next, StepResult rest = StepResult::pending) {
        QList<StepResult> out;
        for (int i = 0; i < 12; ++i) out.append(i < doneCount ? StepResult::done : i == doneCount ? next : rest);
        return out;
    }
};

}  // namespace

TEST(SyncSessionState, StepsLabelsAndCopies) {
    const QList<SyncStepStatus> steps = pendingSyncSteps();
    ASSERT_EQ(steps.size(), 12);
    EXPECT_EQ(syncStepLabel(steps.first().step), "Validando sesión");
    EXPECT_EQ(syncStepLabel(steps[8].step), "Descargando brenmos");
    EXPECT_EQ(syncStepLabel(steps.last().step), "Finalizando");
    const SyncStepStatus failed = steps[1].copyWith(StepResult::failed, QStringLiteral("Sin conexión"));
    EXPECT_EQ(failed.message, "Sin conexión");
    EXPECT_EQ(failed.copyWith(StepResult::running).message, "Sin conexión");  // the old message stays
    EXPECT_FALSE((SyncSessionSuccess{steps, {}, 0}.isPartial()));
    QList<SyncStepStatus> partial = steps;
    partial[9] = failed;
    EXPECT_TRUE((SyncSessionSuccess{partial, {}, 0}.isPartial()));
}

TEST_F(ServerSyncSession, FirstRunPushesPullsEverythingAndTheNextAsksFromItsStartLessTheOverlap) {
    runTask(sales->createSale(paidSale()));
    const QDateTime firstStart = clock->nowUtc();
    EXPECT_TRUE(service->isCacheStale());

    runTask(service->run());

    const auto &success = last<SyncSessionSuccess>();
    EXPECT_EQ(results(success.steps), doneUpTo(12, StepResult::done));
    EXPECT_FALSE(success.isPartial());
    EXPECT_EQ(success.uploadedCount, 1);
    // Two emissions a step, the first with the token step running.
    ASSERT_EQ(states.size(), 1 + 2 * 12);
    EXPECT_EQ(std::get<SyncSessionRunning>(states.first()).steps.first().result, StepResult::running);
    for (int i = 1; i < 12; ++i) {
        const auto &running = std::get<SyncSessionRunning>(states[2 * i]);
        EXPECT_EQ(running.currentIndex, i);
        EXPECT_EQ(running.steps[i].result, StepResult::running);
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE is_completed = 0")), "0");
    for (const char *key : {"catalog", "inventory", "sales", "sale_returns"})
        EXPECT_FALSE(checkpoint(QString::fromLatin1(key)).isEmpty()) << key;
    EXPECT_EQ(checkpoint(QStringLiteral("sales")), isotime::format(firstStart));
    EXPECT_EQ(checkpoint(QStringLiteral("sales"), "last_full_pull_at"), isotime::format(firstStart));
    EXPECT_EQ(preference(), isotime::format(firstStart));
    EXPECT_EQ(service->getLastSyncedAt(), firstStart);
    EXPECT_FALSE(service->isCacheStale());
    EXPECT_EQ(engine->lastSync(), firstStart);
    // The first sales pull: newest first, without a starting point.
    ASSERT_FALSE(salesPages().isEmpty());
    EXPECT_FALSE(salesPages().first().hasQueryItem("updatedAfter"));
    EXPECT_EQ(salesPages().first().queryItemValue("sortOrder"), "desc");
    EXPECT_EQ(salesPages().first().queryItemValue("perPage"), "50");

    backoffice.server().clearRequestLog();
    clock->advanceMs(60 * 60 * 1000);
    states.clear();
    runTask(service->run());
    EXPECT_FALSE(last<SyncSessionSuccess>().isPartial());
    EXPECT_EQ(last<SyncSessionSuccess>().uploadedCount, 0);
    ASSERT_FALSE(salesPages().isEmpty());
    EXPECT_EQ(isotime::parseLenient(salesPages().first().queryItemValue("updatedAfter", QUrl::FullyDecoded)),
              firstStart.addSecs(-5 * 60));
    EXPECT_EQ(salesPages().first().queryItemValue("sortOrder"), "asc");
    // The full pull time stays that of the first run.
    EXPECT_EQ(checkpoint(QStringLiteral("sales"), "last_full_pull_at"), isotime::format(firstStart));
    EXPECT_EQ(checkpoint(QStringLiteral("sales")), isotime::format(clock->nowUtc()));
}

TEST_F(ServerSyncSession, RejectedRefreshEndsTheRunAndClearsTheSignInAfterTheState) {
    auth->token = RunAuth::Token::rejected;
    std::optional<SyncSessionState> atClear;
    auth->onClear = [this, &atClear] { atClear = service->currentState(); };

    runTask(service->run());

    const auto &failed = last<SyncSessionFailed>();
    EXPECT_TRUE(failed.requiresReLogin);
    EXPECT_EQ(failed.message, "Tu sesión expiró. Inicia sesión otra vez.");
    EXPECT_EQ(failed.steps.first().result, StepResult::failed);
    EXPECT_EQ(failed.steps.first().message, "Sesión expirada — se requiere iniciar sesión nuevamente");
    EXPECT_EQ(auth->clearCalls, 1);
    ASSERT_TRUE(atClear.has_value());
    EXPECT_TRUE(std::holds_alternative<SyncSessionFailed>(*atClear));
    EXPECT_TRUE(salesPages().isEmpty());
    // Nobody is signed in any more: a new run does nothing.
    states.clear();
    runTask(service->run());
    EXPECT_TRUE(states.isEmpty());
}

TEST_F(ServerSyncSession, OfflineAfterTheTokenCheckFailsThePushStepAndKeepsTheSignIn) {
    for (const RunAuth::Token token : {RunAuth::Token::fresh, RunAuth::Token::unreachable}) {
        SCOPED_TRACE(int(token));
        auth->token = token;
        connectivity->setOnline(false);
        states.clear();
        runTask(service->run());
        const auto &failed = last<SyncSessionFailed>();
        EXPECT_FALSE(failed.requiresReLogin);
        EXPECT_EQ(failed.message, "No hay conexión a internet. Conéctate e intenta de nuevo.");
        // A sign-in check that got no answer is not ticked.
        QList<StepResult> expected = doneUpTo(1, StepResult::failed);
        if (token == RunAuth::Token::unreachable) expected[0] = StepResult::failed;
        EXPECT_EQ(results(failed.steps), expected);
        EXPECT_EQ(failed.steps[1].message, "Sin conexión");
        if (token == RunAuth::Token::unreachable) {
            EXPECT_EQ(failed.steps[0].message, "Sin conexión");
        }
        EXPECT_EQ(auth->clearCalls, 0);
        EXPECT_TRUE(auth->currentUser().has_value());
    }
    EXPECT_TRUE(preference().isEmpty());
}

TEST_F(ServerSyncSession, EntriesLeftAfterThePushEndTheRun) {
    runTask(sales->createSale(paidSale()));
    backoffice.server().addFault({"POST", "/sale-order", 500, "{\"message\":\"caído\"}", 10});
    // The count agrees with its noun; the reason is the server's sentence, not a connection hint.
    runTask(service->run());
    const QString name = OfflineBanner::entryName(
        QStringLiteral("sale"), scalar(QStringLiteral("SELECT entity_local_id FROM sync_queue ORDER BY id LIMIT 1")));
    EXPECT_EQ(last<SyncSessionFailed>().message, "Exception: Quedó 1 cambio sin subir — " + name + ": caído");

    runTask(sales->createSale(paidSale()));
    runTask(service->run());

    const QString text = QStringLiteral("Exception: Quedaron 2 cambios sin subir — ");
    const auto &failed = last<SyncSessionFailed>();
    EXPECT_TRUE(failed.message.startsWith(text)) << failed.message.toStdString();
    EXPECT_TRUE(failed.message.endsWith(": caído")) << failed.message.toStdString();
    EXPECT_FALSE(failed.requiresReLogin);
    EXPECT_EQ(results(failed.steps), doneUpTo(1, StepResult::failed));
    EXPECT_EQ(failed.steps[1].message, failed.message);
    EXPECT_TRUE(checkpoint(QStringLiteral("catalog")).isEmpty());
    EXPECT_TRUE(preference().isEmpty());
    EXPECT_FALSE(engine->lastSync().has_value());
}

TEST_F(ServerSyncSession, AFailedCatalogueStepStopsTheRun) {
    exec(QStringLiteral("CREATE TRIGGER no_catalog_checkpoint BEFORE INSERT ON sync_checkpoints "
                        "WHEN NEW.entity_type = 'catalog' BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));

    runTask(service->run());

    const auto &failed = last<SyncSessionFailed>();
    EXPECT_EQ(results(failed.steps), doneUpTo(2, StepResult::failed));
    ASSERT_TRUE(failed.steps[2].message.has_value());
    EXPECT_TRUE(failed.steps[2].message->contains("disco lleno")) << failed.steps[2].message->toStdString();
    EXPECT_EQ(failed.message, *failed.steps[2].message);
    EXPECT_TRUE(salesPages().isEmpty());
    EXPECT_TRUE(preference().isEmpty());
}

// A product page failing midway: the catalogue step fails naming the list, every later step still
// runs (the run is partial, not failed), the catalogue checkpoint stays unwritten, and both the
// light pull and the next run complete the catalogue.
TEST_F(ServerSyncSession, ACatalogueCutShortMakesThePartialRunAndTheNextPullCompletesIt) {
    catalogtest::fillServerProducts(backoffice.dbPath(), 1, 1200);
    backoffice.server().addFault({"GET", "/product", 500, "", 1, 0, false, 1});

    runTask(service->run());

    const auto &partial = last<SyncSessionSuccess>();
    EXPECT_TRUE(partial.isPartial());
    QList<StepResult> expected = doneUpTo(12, StepResult::done);
    expected[2] = StepResult::failed;
    EXPECT_EQ(results(partial.steps), expected);
    ASSERT_TRUE(partial.steps[2].message.has_value());
    // The list that failed, with the server's own message.
    EXPECT_EQ(partial.steps[2].message->toStdString(),
              "No se pudo descargar el catálogo completo: productos (Fallo simulado.).");
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM products")), "500");
    EXPECT_FALSE(salesPages().isEmpty()) << "the steps after the catalogue did not run";
    EXPECT_TRUE(checkpoint(QStringLiteral("catalog")).isEmpty());

    LocalDataPullService pull(auth, connectivity, catalog, sales);
    runTask(pull.runLightPull());
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM products")), "1200");

    // A light pull whose catalogue list fails still pulls the recent sales.
    exec(QStringLiteral("DELETE FROM catalog_sync_meta"));
    backoffice.server().addFault({"GET", "/location", 500, "", 1, 0, false});
    backoffice.server().clearRequestLog();
    runTask(pull.runLightPull());
    EXPECT_FALSE(salesPages().isEmpty()) << "a failed catalogue list stopped the light pull";

    states.clear();
    runTask(service->run());
    EXPECT_FALSE(last<SyncSessionSuccess>().isPartial());
    EXPECT_FALSE(checkpoint(QStringLiteral("catalog")).isEmpty());
}

// The read-only role may not read customers nor currencies: those lists are skipped, nothing
// fails, and the stock, sales and returns it may read all come down.
TEST_F(ServerSyncSession, TheReadOnlyRunSkipsTheListsItMayNotReadAndPullsTheRest) {
    backoffice::Options strict = backoffice.options();
    strict.strictPermissions = true;
    backoffice.restartAs(strict);
    signedIn = catalogtest::signIn(backoffice, testsupport::demo::kReadOnly);
    build();

    runTask(service->run());

    const auto &success = last<SyncSessionSuccess>();
    for (const SyncStepStatus &step : success.steps)
        EXPECT_EQ(step.result, StepResult::done)
            << syncStepName(step.step).toStdString() << ": " << step.message.value_or(QString()).toStdString();
    EXPECT_NE(scalar(QStringLiteral("SELECT COUNT(*) FROM products")), "0");
    EXPECT_NE(scalar(QStringLiteral("SELECT COUNT(*) FROM sales")), "0");
    EXPECT_FALSE(checkpoint(QStringLiteral("catalog")).isEmpty());
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM contacts")), "0") << "the role may not read customers";
}

TEST_F(ServerSyncSession, AFailedWithdrawalPrefetchMakesThePartialRunThatStillRecordsItself) {
    outflows->fail = true;

    runTask(service->run());

    const auto &success = last<SyncSessionSuccess>();
    EXPECT_TRUE(success.isPartial());
    QList<StepResult> expected = doneUpTo(12, StepResult::done);
    expected[9] = StepResult::failed;
    EXPECT_EQ(results(success.steps), expected);
    EXPECT_EQ(success.steps[9].message, "ApiException(500): Error del servidor");
    EXPECT_EQ(preference(), isotime::format(clock->nowUtc()));
    EXPECT_TRUE(engine->lastSync().has_value());
}

// The till's offline copies (notes of every currency, each store's payment methods) do not hang
// on the settings read: a failed one fails its step only after the others were fetched.
TEST_F(ServerSyncSession, AFailedSettingsReadStillFetchesTheNotesAndEachStoresPaymentMethods) {
    backoffice.server().addFault({"GET", "/setting/grouped", 500, "", 1, 0, false});

    runTask(service->run());

    const auto &success = last<SyncSessionSuccess>();
    QList<StepResult> expected = doneUpTo(12, StepResult::done);
    expected[10] = StepResult::failed;
    EXPECT_EQ(results(success.steps), expected);
    EXPECT_NE(scalar(QStringLiteral("SELECT COUNT(*) FROM currency_denominations")), "0");
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM dashboard_cache WHERE cache_key = '%1'")
                         .arg(PaymentMethodsRepository::locationCacheKey(QStringLiteral("1")))),
              "1");
}

// The demo cashier may not read the subscription: that copy is skipped and the run is whole.
TEST_F(ServerSyncSession, TheCashiersRunIsWholeWithoutTheSubscriptionItMayNotRead) {
    signedIn = catalogtest::signIn(backoffice, testsupport::demo::kCashier);
    build();

    runTask(service->run());

    const auto &success = last<SyncSessionSuccess>();
    EXPECT_FALSE(success.isPartial()) << (success.steps[10].message ? success.steps[10].message->toStdString() : "");
    EXPECT_NE(scalar(QStringLiteral("SELECT COUNT(*) FROM currency_denominations")), "0");
}

// Blocked work does not stop the pulls, but the run is partial and names it: a blocked sale is not
// on the back office, and the last synchronisation time stays where it was.
TEST_F(ServerSyncSession, BlockedEntriesDoNotStopTheRunButMakeItPartialAndNameThem) {
    runTask(sales->createSale(paidSale()));
    exec(QStringLiteral("UPDATE sync_queue SET blocked = 1, last_error = 'ApiException(400): Stock insuficiente'"));

    runTask(service->run());

    const auto &success = last<SyncSessionSuccess>();
    EXPECT_TRUE(success.isPartial());
    EXPECT_EQ(results(success.steps)[11], StepResult::done);
    EXPECT_EQ(success.uploadedCount, 0);
    EXPECT_EQ(success.blockedAtEnd, 1);
    ASSERT_TRUE(success.steps[1].message.has_value());
    EXPECT_TRUE(success.steps[1].message->startsWith("Exception: 1 cambio bloqueado necesita revisión — venta PROVISIONAL-"))
        << success.steps[1].message->toStdString();
    EXPECT_TRUE(success.steps[1].message->endsWith(": Stock insuficiente.")) << success.steps[1].message->toStdString();
    EXPECT_FALSE(engine->lastSync().has_value());
}

// A sale refused for the fifth time during the push is given up: the run does not say "¡Listo!",
// names the sale with the server's sentence, counts only the sale that went, and leaves the last
// synchronisation time alone. The refusal is one asking again may pass (a conflict): a refusal of
// the sale's own data is blocked at once instead.
TEST_F(ServerSyncSession, ASaleGivenUpDuringThePushMakesThePartialRunThatNamesIt) {
    const QString sentence = QStringLiteral("La venta ya se está registrando.");
    runTask(sales->createSale(paidSale()));
    exec(QStringLiteral("UPDATE sync_queue SET attempts = 4"));
    runTask(sales->createSale(paidSale()));
    backoffice.server().addFault({"POST", "/sale-order", 409, sentence.toStdString(), 1});

    runTask(service->run());

    const auto &success = last<SyncSessionSuccess>();
    EXPECT_TRUE(success.isPartial());
    EXPECT_EQ(success.uploadedCount, 1);
    EXPECT_EQ(success.failedAtEnd, 1);
    EXPECT_EQ(results(success.steps)[1], StepResult::failed);
    const QString message = success.steps[1].message.value_or(QString());
    EXPECT_TRUE(message.startsWith("Exception: No se subió 1 cambio — venta PROVISIONAL-")) << message.toStdString();
    EXPECT_TRUE(message.endsWith(": " + sentence)) << message.toStdString();
    EXPECT_FALSE(message.contains("ApiException")) << message.toStdString();
    EXPECT_FALSE(message.contains("Verifica tu conexión")) << message.toStdString();
    EXPECT_EQ(SyncSessionScreen::heroTitle(success), "Sincronización parcial");
    const QString subtitle = SyncSessionScreen::heroSubtitle(success);
    EXPECT_TRUE(subtitle.endsWith(" Subiste 1 cambio. 1 cambio no se subió.")) << subtitle.toStdString();
    EXPECT_EQ(scalar(QStringLiteral("SELECT last_error FROM sync_queue")), sentence);
    EXPECT_FALSE(engine->lastSync().has_value());
}

// A refusal that is still retried (a conflict asking again may pass; a refusal of the sale's own
// data is blocked instead) ends the run with the server's sentence; "Verifica tu conexión" only
// when the server did not answer. The engine's error, the banner and the stored reason read the
// same sentence; the last synchronisation time does not move while the sale waits, even when
// another entry went in the same drain.
TEST_F(ServerSyncSession, ARefusalReadsTheServersSentenceAndNoAnswerAsksToCheckTheConnection) {
    const QString sentence = QStringLiteral("La venta ya se está registrando.");
    runTask(sales->createSale(paidSale()));
    // Refused in this run and again in the drain below, where the sale made after it goes.
    backoffice.server().addFault({"POST", "/sale-order", 409, sentence.toStdString(), 2});

    runTask(service->run());

    const QString message = last<SyncSessionFailed>().message;
    EXPECT_TRUE(message.startsWith("Exception: Quedó 1 cambio sin subir — venta PROVISIONAL-")) << message.toStdString();
    EXPECT_TRUE(message.endsWith(": " + sentence)) << message.toStdString();
    EXPECT_EQ(scalar(QStringLiteral("SELECT last_error FROM sync_queue")), sentence);
    ASSERT_TRUE(std::holds_alternative<SyncError>(engine->status()));
    EXPECT_EQ(OfflineBanner::viewFor(true, engine->status(), QString(), OfflineBanner::SyncControl::menuEntry).text,
              "Error de sincronización: " + sentence);
    EXPECT_EQ(std::get<SyncError>(engine->status()).message, sentence);

    // One sale goes, the refused one stays: the time stays where it was.
    runTask(sales->createSale(paidSale()));
    runTask(engine->syncNow());
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue")), "1");
    EXPECT_FALSE(engine->lastSync().has_value());

    // No answer at all: the connection is the reason.
    exec(QStringLiteral("DELETE FROM sync_queue"));
    runTask(sales->createSale(paidSale()));
    backoffice.server().addFault({"POST", "/sale-order", 0, "", 10, 0, true});
    states.clear();
    runTask(service->run());
    const QString unanswered = last<SyncSessionFailed>().message;
    EXPECT_TRUE(unanswered.endsWith(": El servidor no respondió. Verifica tu conexión.")) << unanswered.toStdString();
    EXPECT_FALSE(engine->lastSync().has_value());
}

// A run the person asked for gives the entries that used up their attempts a new round first; a
// run after sign-in leaves them for the person to see.
TEST_F(ServerSyncSession, AManualRunRetriesTheGivenUpEntries) {
    runTask(sales->createSale(paidSale()));
    exec(QStringLiteral("UPDATE sync_queue SET attempts = 5, last_error = 'ApiException(500): Fallo'"));

    runTask(service->run());
    EXPECT_EQ(last<SyncSessionSuccess>().failedAtEnd, 1);
    EXPECT_EQ(last<SyncSessionSuccess>().uploadedCount, 0);
    EXPECT_TRUE(last<SyncSessionSuccess>().steps[1].message.value_or(QString()).endsWith(": Fallo."));

    runTask(service->run(true));
    const auto &success = last<SyncSessionSuccess>();
    EXPECT_FALSE(success.isPartial());
    EXPECT_EQ(success.uploadedCount, 1);
    EXPECT_EQ(success.failedAtEnd, 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue")), "0");
    EXPECT_EQ(engine->lastSync(), clock->nowUtc());
}

// After a restart the queue tells what did not go: an entry refused once (still retried) is
// counted apart from the waiting ones, and the banner names it with its reason.
TEST_F(ServerSyncSession, ARefusalStoredBeforeARestartIsCountedAndNamedAfterIt) {
    runTask(sales->createSale(refusedSale()));
    runTask(sales->createSale(paidSale()));
    exec(QStringLiteral("UPDATE sync_queue SET attempts = 2, last_error = 'ApiException(422): items: Producto 999999 "
                        "no encontrado.' WHERE id = (SELECT MIN(id) FROM sync_queue)"));

    build();  // a new engine over the same file
    runTask(engine->refreshPendingStatus());

    const auto *idle = std::get_if<SyncIdle>(&engine->status());
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(idle->pendingCount, 2);
    EXPECT_EQ(idle->retryingCount, 1);
    EXPECT_EQ(engine->queueCounts(), *idle);
    const QList<BlockedSyncEntry> retrying = runTask(queue->getRetryingEntries());
    ASSERT_EQ(retrying.size(), 1);
    const QString reason = OfflineBanner::entryName(retrying[0].entityType, retrying[0].entityLocalId) +
                           QStringLiteral(": ") + readableSyncError(retrying[0].lastError.value_or(QString()));
    EXPECT_TRUE(reason.endsWith(": items: Producto 999999 no encontrado.")) << reason.toStdString();
    const OfflineBannerView view = OfflineBanner::viewFor(true, *idle, reason, OfflineBanner::SyncControl::menuEntry);
    EXPECT_EQ(view.kind, OfflineBannerView::Kind::failed);
    // The reason's own full stop does not close the parenthesis a second time.
    EXPECT_TRUE(view.text.startsWith("1 cambio no se subió (" + reason.chopped(1) + ") y 1 cambio pendiente. Usa")) << view.text.toStdString();
    EXPECT_TRUE(view.retrySync);
}

TEST_F(ServerSyncSession, ASalesPageFailingMidwayFailsItsStepAndKeepsTheCheckpoint) {
    limits = {2, 200};
    build();
    runTask(service->run());  // a first run leaves a sales checkpoint
    const QString before = checkpoint(QStringLiteral("sales"));
    ASSERT_FALSE(before.isEmpty());
    testsupport::fillServerSales(backoffice.dbPath(), 40, clock->nowUtc().addSecs(-60));
    clock->advanceMs(3600 * 1000);
    backoffice.server().clearRequestLog();
    backoffice::Fault fault{"GET", "/sale-order", 500, "{\"message\":\"caído\"}", 1};
    fault.skip = 1;
    backoffice.server().addFault(fault);
    states.clear();

    runTask(service->run());

    const auto &success = last<SyncSessionSuccess>();
    EXPECT_TRUE(success.isPartial());
    EXPECT_EQ(success.steps[5].result, StepResult::failed);
    for (int i : {6, 7, 8, 9, 10, 11}) EXPECT_EQ(success.steps[i].result, StepResult::done) << i;
    EXPECT_EQ(salesPages().size(), 2);
    EXPECT_EQ(checkpoint(QStringLiteral("sales")), before);
}

TEST_F(ServerSyncSession, AFirstSalesPullExactlyAtItsCapEndsCompleteOneRowMoreEndsCapped) {
    // Five pages of four: twenty sales fit, twenty-one do not.
    limits = {4, 5};
    build();
    for (const int total : {20, 21}) {
        SCOPED_TRACE(total);
        exec(QStringLiteral("DELETE FROM sync_checkpoints"));
        exec(QStringLiteral("DELETE FROM sales"));
        testsupport::fillServerSales(backoffice.dbPath(), total);
        backoffice.server().clearRequestLog();
        states.clear();
        clock->advanceMs(60 * 1000);
        const QDateTime start = clock->nowUtc();
        LogLines log;

        runTask(service->run());

        EXPECT_FALSE(last<SyncSessionSuccess>().isPartial());
        EXPECT_EQ(salesPages().size(), 5);
        EXPECT_EQ(salesPages().first().queryItemValue("sortOrder"), "desc");
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM sales")), "20");
        // Either way the run's start is the checkpoint; only the capped pull left older sales out.
        EXPECT_EQ(checkpoint(QStringLiteral("sales")), isotime::format(start));
        EXPECT_EQ(checkpoint(QStringLiteral("sales"), "last_full_pull_at"), isotime::format(start));
        if (lcLirvane().isDebugEnabled()) {
            EXPECT_EQ(log.count(QStringLiteral("sales: límite de páginas alcanzado en la primera descarga")),
                      total == 21 ? 1 : 0);
        }
    }
}

TEST_F(ServerSyncSession, ACappedAscendingPullGoesOnFromWhereItStopped) {
    limits = {2, 2};
    build();
    // Ten old sales after the checkpoint (the demo ones are newer still): two pages of two stop short.
    const int demoSales = runTask(SalesRemoteSource(signedIn.api).getSales({{"page", 1}, {"perPage", 1}})).total;
    testsupport::fillServerSales(backoffice.dbPath(), demoSales + 10);
    const QDateTime checkpointAt = testsupport::kBulkRowsFrom.addSecs(-3600);
    runTask(checkpoints->setLastSyncedAt(QStringLiteral("sales"), checkpointAt, true));
    backoffice.server().clearRequestLog();

    runTask(service->run());

    EXPECT_FALSE(last<SyncSessionSuccess>().isPartial());
    ASSERT_EQ(salesPages().size(), 2);
    EXPECT_EQ(isotime::parseLenient(salesPages().first().queryItemValue("updatedAfter", QUrl::FullyDecoded)),
              checkpointAt.addSecs(-5 * 60));
    EXPECT_EQ(checkpoint(QStringLiteral("sales"), "last_cursor"), "capped");
    // The fourth oldest sale's change time, one second a sale from the first.
    const QString stoppedAt = checkpoint(QStringLiteral("sales"));
    EXPECT_EQ(isotime::parseLenient(stoppedAt), testsupport::kBulkRowsFrom.addSecs(demoSales + 3));

    // The next run asks from exactly there, with no overlap.
    backoffice.server().clearRequestLog();
    runTask(service->run());
    ASSERT_FALSE(salesPages().isEmpty());
    EXPECT_EQ(isotime::parseLenient(salesPages().first().queryItemValue("updatedAfter", QUrl::FullyDecoded)),
              isotime::parseLenient(stoppedAt));
}

TEST_F(ServerSyncSession, StaleAfterTwelveHoursAndUnreadablePreferencesCountAsNone) {
    QSettings settings;
    const QDateTime at = clock->nowUtc();
    settings.setValue(QStringLiteral("org_test/sync_session_last_success_iso"), isotime::format(at));
    clock->set(at.addSecs(12 * 3600));
    EXPECT_FALSE(service->isCacheStale());
    clock->set(at.addSecs(12 * 3600 + 1));
    EXPECT_TRUE(service->isCacheStale());
    for (const char *bad : {"", "   ", "ayer por la tarde"}) {
        settings.setValue(QStringLiteral("org_test/sync_session_last_success_iso"), QString::fromUtf8(bad));
        EXPECT_FALSE(service->getLastSyncedAt().has_value()) << bad;
        EXPECT_TRUE(service->isCacheStale()) << bad;
    }
    // Another tenant's success is not this one's.
    settings.setValue(QStringLiteral("org_otra/sync_session_last_success_iso"), isotime::format(at));
    EXPECT_FALSE(service->getLastSyncedAt().has_value());
    service->reset();
    EXPECT_EQ(service->currentState(), SyncSessionState(SyncSessionIdle{std::nullopt, true}));
}

TEST_F(ServerSyncSession, ASecondRunOrAResetDuringARunStartsNothingAndStopsNothing) {
    auto first = service->run();
    auto second = service->run();
    service->reset();  // idle now, but the run goes on
    runTask(std::move(second));
    runTask(std::move(first));
    EXPECT_FALSE(last<SyncSessionSuccess>().isPartial());
    int starts = 0;
    for (const SyncSessionState &s : states)
        if (const auto *r = std::get_if<SyncSessionRunning>(&s); r && r->currentIndex == 0 &&
                                                                  r->steps[0].result == StepResult::running)
            ++starts;
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(std::count_if(states.begin(), states.end(),
                            [](const SyncSessionState &s) { return std::holds_alternative<SyncSessionIdle>(s); }),
              1);
}

TEST_F(ServerSyncSession, NothingRunsWithoutASignedInUserOrABoundTenant) {
    auto nobody = std::make_shared<RunAuth>();
    runTask(nobody->clearLocalSession(false));
    auth = nobody;
    build();
    runTask(service->run());
    EXPECT_TRUE(states.isEmpty());

    auth = std::make_shared<RunAuth>();
    build();
    runTask(db->unbindTenant());
    runTask(service->run());
    EXPECT_TRUE(states.isEmpty());
}

TEST_F(ServerSyncSession, TwoLightPullsAtOnceRunOnce) {
    LocalDataPullService pull(auth, connectivity, catalog, sales);
    auto first = pull.runLightPull();
    EXPECT_TRUE(pull.isRunning());
    auto second = pull.runLightPull();
    runTask(std::move(second));
    runTask(std::move(first));
    EXPECT_FALSE(pull.isRunning());
    const QList<QUrlQuery> pages = salesPages();
    ASSERT_EQ(pages.size(), 1);  // the demo sales fit one page of 40
    EXPECT_EQ(pages.first().queryItemValue("perPage"), "40");
    EXPECT_NE(scalar(QStringLiteral("SELECT COUNT(*) FROM products")), "0");

    // Offline, or with nobody signed in, it asks nothing.
    backoffice.server().clearRequestLog();
    connectivity->setOnline(false);
    runTask(pull.runLightPull());
    connectivity->setOnline(true);
    runTask(auth->clearLocalSession(false));
    runTask(pull.runLightPull());
    EXPECT_TRUE(backoffice.server().requestLog().empty());
}

// The server stopped while the network is up: the sign-in check that got no answer is not ticked,
// and the run's message says once that the server could not be reached, not that the internet is out.
// A catalogue of which no list reached the server ends the run (lists that did not come from a
// server that answered make it partial instead): it is no synchronisation to record.
// Both ways the sign-in check meets it: a token that needs a refresh the server does not answer,
// and a token still fresh on the device (no refresh asks the server; its own check finds it out).
TEST_F(ServerSyncSession, AStoppedServerTicksNothingItCouldNotReachAndSaysSoOnce) {
    for (const bool freshToken : {false, true}) {
        SCOPED_TRACE(freshToken ? "token fresh on the device" : "token needing a refresh");
        auth->token = freshToken ? RunAuth::Token::fresh : RunAuth::Token::unreachable;
        backoffice.server().stop();
        states.clear();
        runTask(service->run());
        expectNothingTickedThatNeededTheServer();
    }
}

void ServerSyncSession::expectNothingTickedThatNeededTheServer() {
    const auto &failed = last<SyncSessionFailed>();
    EXPECT_EQ(failed.steps[0].result, StepResult::failed);
    EXPECT_EQ(failed.steps[0].message, "No se pudo conectar con el servidor");
    EXPECT_EQ(failed.steps[2].result, StepResult::failed);
    EXPECT_FALSE(failed.message.contains("internet")) << failed.message.toStdString();
    EXPECT_EQ(failed.message.count("No se pudo conectar con el servidor", Qt::CaseInsensitive), 1)
        << failed.message.toStdString();
    EXPECT_EQ(failed.steps[3].result, StepResult::pending);
    EXPECT_TRUE(preference().isEmpty());
    EXPECT_EQ(auth->clearCalls, 0);
}
