/*
 * Builds one shared object graph for synchronisation tests: the data access objects come first,
 * then the remote sources and repositories on top of them, then the engine, and last the session
 * service that drives them all. Each replaceable part is chosen once and the same instance goes to
 * everything that needs it, so a fake sees the calls of the repository and of the engine alike.
 * The two doubles at the top supply a scripted sign-in and a switchable prefetch failure.
 * Construction order matters, because most results are stored in members that later steps read.
 */
#pragma once
// Every collaborator of the guided synchronisation run, real, over one API client, one tenant
// database, a connectivity source and a clock: what the run's tests and the whole-app tests build.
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
#include "core/database/app_database.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_session/sync_session_service.h"
#include "features/auth/data/auth_remote_source.h"
#include "features/auth/data/auth_repository.h"
#include "features/catalog/data/catalog_remote_source.h"
#include "features/catalog/data/catalog_repository.h"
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

#include <chrono>
#include <memory>

namespace synctest {

// The till-withdrawal prefetch, failing while `fail` is set.
class FailingOutflows : public CashOutflowRepository {
public:
    using CashOutflowRepository::CashOutflowRepository;
    // Read at each call, so a test can fail one run, clear the flag and let the next run reach the
    // real prefetch on the same object.
    bool fail = false;
    QCoro::Task<> prefetchRecentDaysForOffline(QList<Location> locations) override {
        // The body is a coroutine, so the exception is kept in the returned task and surfaces
        // where the caller awaits it, as a real server failure during the request would.
        if (fail) throw ServerException(QStringLiteral("Error del servidor"));
        co_await CashOutflowRepository::prefetchRecentDaysForOffline(std::move(locations));
    }
};

// The signed-in user of the run; the token check answers as the test says. Whether the server
// answers is asked of the server behind `api` as the app asks it (always yes without one).
class RunAuth : public AuthRepository {
public:
    // The other three base collaborators are null, so the two session calls overridden below
    // answer without the base. With a null `api` there is no remote source either.
    explicit RunAuth(std::shared_ptr<ApiClient> api = nullptr)
        : AuthRepository(api ? std::make_shared<AuthRemoteSource>(api) : nullptr, nullptr, nullptr, nullptr) {
        User user;
        user.id = QStringLiteral("1");
        user.email = QStringLiteral("admin@demo.test");
        user.organizationId = QStringLiteral("1");
        // Setting the base's current user directly makes the object signed in from construction,
        // with no login call and nothing read from storage.
        m_currentUser = user;
    }
    // Three distinct outcomes of the token check: `fresh` answers true, `rejected` answers false,
    // and `unreachable` throws. A caller can therefore tell a refused session from a lost
    // connection. The value is read at each call, so a test may change it between runs.
    enum class Token { fresh, rejected, unreachable } token = Token::fresh;
    int clearCalls = 0;
    // Optional hook; when empty it is skipped.
    std::function<void()> onClear;

    QCoro::Task<bool> ensureFreshAccessToken() override {
        // Thrown inside a coroutine, so it reaches the caller at the await, not at the call.
        if (token == Token::unreachable) throw NetworkException();
        co_return token == Token::fresh;
    }
    QCoro::Task<> clearLocalSession(bool) override {
        // The order is visible to tests: the call is counted first, then the hook runs while the
        // user is still signed in, and only then is the user dropped. A hook can thus record what
        // state existed at the moment of clearing. The bool argument has no effect here.
        ++clearCalls;
        if (onClear) onClear();
        m_currentUser.reset();
        co_return;
    }
};

// The parts of a `SyncStack` a test chooses itself; every part left empty is built real over the
// stack's API client and database. Name only what differs, e.g. `{.shiftRemote = fake, .idlePause = 1ms}`.
struct SyncStackParts {
    // Designated initialisers must follow declaration order, so moving a field can break callers:
    // `{.shiftRemote = fake, .idlePause = 1ms}` compiles only while `shiftRemote` is declared
    // before `idlePause`.
    std::shared_ptr<AuthRepository> auth = nullptr;  // empty: a signed-in `RunAuth`
    // The one clock goes to both the engine and the session service, so a skewed or frozen clock
    // shifts both together.
    std::shared_ptr<const Clock> clock = nullptr;    // empty: the system clock
    // Shared by the repositories, the cash expectation, the engine and the service; a replacement
    // here is the queue all of them see.
    std::shared_ptr<SyncQueueDao> queue = nullptr;
    std::shared_ptr<SyncCheckpointDao> checkpoints = nullptr;
    std::shared_ptr<SaleDao> saleDao = nullptr;
    std::shared_ptr<ShiftDao> shiftDao = nullptr;
    std::shared_ptr<DailySummaryDao> summaryDao = nullptr;
    std::shared_ptr<CashOutflowCacheDao> outflowCache = nullptr;
    std::shared_ptr<SaleReturnCacheDao> returnCache = nullptr;
    // Used by the sales repository and by the engine, so a fake has to answer both direct calls
    // and queued sends. The summary, outflow and returns remotes below are shared the same way.
    std::shared_ptr<SalesRemoteSource> salesRemote = nullptr;
    std::shared_ptr<DailySummaryRemoteSource> summaryRemote = nullptr;
    std::shared_ptr<CashOutflowRemoteSource> outflowRemote = nullptr;
    std::shared_ptr<SaleReturnsRemoteSource> returnsRemote = nullptr;
    // Reaches three users: the shift repository, the engine, and the shift reader installed on the
    // sales repository.
    std::shared_ptr<ShiftRemoteSource> shiftRemote = nullptr;
    std::shared_ptr<InventoryMovementsRemoteSource> movementsRemote = nullptr;
    // A given repository is used as it stands: the stack does not rewire it, and `stockPages` then
    // has no effect.
    std::shared_ptr<InventoryRepository> inventory = nullptr;
    std::shared_ptr<PaymentMethodsRepository> methods = nullptr;
    // A given calculator replaces the one built from the stack's caches, so the chosen `methods`
    // no longer feed it; they still go to the session service.
    std::shared_ptr<ShiftCashExpectationCalculator> expectation = nullptr;
    std::shared_ptr<PostSyncUiRefresh> postSync = nullptr;
    // Read by the session service alone, while the two durations below go to the engine alone.
    SyncSessionLimits limits = {};
    // The positional constructor of `SyncStack` repeats this default and the next one and always
    // passes its own values, so a changed default must be changed in both places.
    std::chrono::milliseconds idlePause = std::chrono::milliseconds(5);
    std::chrono::milliseconds entryTimeout = SyncEngine::kEntryTimeout;
    // The stock lists' page limits, both lists alike; empty: each list's own.
    std::optional<StockPageLimits> stockPages = std::nullopt;
};

// Owns the finished graph through shared pointers and exposes the parts tests drive or inspect.
// Data access objects and remotes kept only as constructor locals live on through the repositories
// and the engine; a test that wants to look at one passes its own and keeps the pointer.
struct SyncStack {
    // Shorthand for tests that set only sign-in, clock and timings. It delegates to the other
    // constructor, so a null `auth` or `clock` still falls back to the default there.
    SyncStack(std::shared_ptr<ApiClient> api, std::shared_ptr<AuthRepository> auth, std::shared_ptr<AppDatabase> db,
              std::shared_ptr<ConnectivityGateway> connectivity, std::shared_ptr<const Clock> clock,
              SyncSessionLimits limits = {}, std::chrono::milliseconds idlePause = std::chrono::milliseconds(5),
              std::chrono::milliseconds entryTimeout = SyncEngine::kEntryTimeout)
        : SyncStack(std::move(api), std::move(db), std::move(connectivity),
                    SyncStackParts{.auth = std::move(auth),
                                   .clock = std::move(clock),
                                   .limits = limits,
                                   .idlePause = idlePause,
                                   .entryTimeout = entryTimeout}) {}

    // `api` may be null for a stack whose remote parts are never reached (no server in the test).
    SyncStack(std::shared_ptr<ApiClient> api, std::shared_ptr<AppDatabase> db,
              std::shared_ptr<ConnectivityGateway> connectivity, SyncStackParts parts = {}) {
        // A part the test gave, or a real one.
        const auto pick = [](auto given, auto build) { return given ? given : build(); };
        // `pick` runs its build lambda only when the part is empty, so a replaced part's real
        // counterpart is not constructed at all.
        auto auth = pick(parts.auth, [&] { return std::shared_ptr<AuthRepository>(std::make_shared<RunAuth>(api)); });
        auto clock =
            pick(parts.clock, [] { return std::shared_ptr<const Clock>(std::make_shared<SystemClock>()); });
        // From here on the order is dependency order. Members such as `queue`, `inventory`,
        // `methods` and `summaries` are still null until assigned, so moving a step above one it
        // reads would compile and hand over a null pointer.
        queue = pick(parts.queue, [&] { return std::make_shared<SyncQueueDao>(db); });
        checkpoints = pick(parts.checkpoints, [&] { return std::make_shared<SyncCheckpointDao>(db); });
        saleDao = pick(parts.saleDao, [&] { return std::make_shared<SaleDao>(db); });
        auto shiftDao = pick(parts.shiftDao, [&] { return std::make_shared<ShiftDao>(db); });
        auto summaryDao = pick(parts.summaryDao, [&] { return std::make_shared<DailySummaryDao>(db); });
        // Not replaceable; the catalogue, its photo cache and the real inventory repository share
        // this one instance.
        auto locations = std::make_shared<LocationDao>(db);
        auto outflowCache = pick(parts.outflowCache, [&] { return std::make_shared<CashOutflowCacheDao>(db); });
        auto returnCache = pick(parts.returnCache, [&] { return std::make_shared<SaleReturnCacheDao>(db); });
        auto salesRemote = pick(parts.salesRemote, [&] { return std::make_shared<SalesRemoteSource>(api); });
        catalog = std::make_shared<CatalogRepository>(
            std::make_shared<CatalogRemoteSource>(api), auth, std::make_shared<ProductDao>(db), locations,
            std::make_shared<ContactDao>(db), std::make_shared<CatalogSyncMetaDao>(db), std::make_shared<CurrencyDao>(db),
            std::make_shared<CurrencyDenominationsDao>(db), std::make_shared<ProductConversionLinkDao>(db), connectivity,
            std::make_shared<LocationPhotoCacheService>(locations, connectivity, api));
        inventory = pick(parts.inventory, [&] {
            // One `stockPages` value overrides the limits of both lists; without it the items and
            // the lots each fall back to their own constant.
            return std::make_shared<InventoryRepository>(
                std::make_shared<InventoryRemoteSource>(
                    api, parts.stockPages.value_or(InventoryRemoteSource::kPageLimits)),
                std::make_shared<InventoryLotRemoteSource>(
                    api, parts.stockPages.value_or(InventoryLotRemoteSource::kPageLimits)),
                std::make_shared<InventoryItemDao>(db), std::make_shared<InventoryLotDao>(db), checkpoints,
                connectivity, std::make_shared<ProductDao>(db), std::make_shared<MovementDao>(db), locations, shiftDao,
                std::make_shared<ProductConversionLinkDao>(db), std::make_shared<InventoryConversionDao>(db), queue);
        });
        // Needs `inventory` assigned above, whether given or real, so a sale works on the same
        // stock repository as the engine and the session service.
        sales = std::make_shared<SalesRepository>(salesRemote, saleDao, queue, connectivity, inventory, summaryDao,
                                                  shiftDao);
        auto returnsRemote = pick(parts.returnsRemote, [&] { return std::make_shared<SaleReturnsRemoteSource>(api); });
        returns = std::make_shared<SaleReturnsRepository>(returnsRemote, returnCache, connectivity, queue, sales,
                                                          shiftDao);
        methods = pick(parts.methods, [&] {
            return std::make_shared<PaymentMethodsRepository>(std::make_shared<PaymentMethodRemoteSource>(api),
                                                              connectivity, std::make_shared<DashboardCacheDao>(db));
        });
        // Built after `methods`, which it reads. This single instance goes to the summaries, the
        // shifts and the engine, so all three work out expected cash from the same queue and
        // caches.
        expectation = pick(parts.expectation, [&] {
            return std::make_shared<ShiftCashExpectationCalculator>(saleDao, queue, outflowCache, returnCache, methods);
        });
        auto summaryRemote = pick(parts.summaryRemote, [&] { return std::make_shared<DailySummaryRemoteSource>(api); });
        // The `InventoryItemDao` here is a separate object from the one inside `inventory`; what
        // they have in common is the database `db`.
        summaries = std::make_shared<DailySummaryRepository>(summaryRemote, summaryDao, saleDao,
                                                             std::make_shared<InventoryItemDao>(db), queue,
                                                             connectivity, expectation);
        auto outflowRemote = pick(parts.outflowRemote, [&] { return std::make_shared<CashOutflowRemoteSource>(api); });
        // Always the switchable double, which is why the parts offer no outflow repository. With
        // `fail` unset it forwards to the real prefetch over the chosen remote and cache.
        outflows = std::make_shared<FailingOutflows>(outflowRemote, outflowCache, connectivity, queue, shiftDao);
        settings = std::make_shared<SettingsRepository>(std::make_shared<SettingsRemoteSource>(api),
                                                        std::make_shared<CurrencyDao>(db),
                                                        std::make_shared<SettingsCacheDao>(db), connectivity);
        auto shiftRemote = pick(parts.shiftRemote, [&] { return std::make_shared<ShiftRemoteSource>(api); });
        shifts = std::make_shared<ShiftRepository>(shiftRemote, shiftDao, queue, connectivity, summaries, expectation);
        // Installed afterwards because `shiftRemote` is picked after `sales` is built. The lambda
        // captures the shared pointer by value, so the remote stays alive as long as the reader
        // does.
        sales->setShiftReader([shiftRemote](qint64 shiftId) { return shiftRemote->getById(shiftId); });
        // The member's default initialiser has already run, so without a given part the engine
        // below still receives a real object and not null.
        if (parts.postSync) postSync = parts.postSync;
        auto movementsRemote =
            pick(parts.movementsRemote, [&] { return std::make_shared<InventoryMovementsRemoteSource>(api); });
        // Takes the very instances the repositories hold, so what a repository queues or caches is
        // what the engine sends and updates.
        engine = std::make_shared<SyncEngine>(
            db, queue, saleDao, salesRemote, connectivity, summaryRemote, summaryDao, outflowRemote, outflowCache,
            returnsRemote, returnCache, shiftDao, shiftRemote, checkpoints, postSync, movementsRemote, inventory,
            std::make_shared<InventoryConversionDao>(db), std::make_shared<InventoryConversionRemoteSource>(api),
            expectation, clock, parts.entryTimeout, parts.idlePause);
        // A count starts after this till's unsent stock work, sent by this stack's engine.
        summaries->setQueuedWorkSender([drainer = engine.get()] { return drainer->syncNow(); });
        // Comes last because it takes almost every part built above, and only now are all of them
        // assigned.
        service = std::make_shared<SyncSessionService>(auth, engine, queue, checkpoints, connectivity, db, catalog,
                                                       inventory, sales, returns, summaries, outflows, settings,
                                                       methods, shifts, clock, parts.limits);
    }

    std::shared_ptr<SyncQueueDao> queue;
    std::shared_ptr<SyncCheckpointDao> checkpoints;
    std::shared_ptr<SaleDao> saleDao;
    std::shared_ptr<CatalogRepository> catalog;
    std::shared_ptr<InventoryRepository> inventory;
    std::shared_ptr<SalesRepository> sales;
    std::shared_ptr<SaleReturnsRepository> returns;
    std::shared_ptr<DailySummaryRepository> summaries;
    // Typed as the double, not its base, so a test can set `fail` through the stack.
    std::shared_ptr<FailingOutflows> outflows;
    std::shared_ptr<SettingsRepository> settings;
    std::shared_ptr<PaymentMethodsRepository> methods;
    std::shared_ptr<ShiftRepository> shifts;
    std::shared_ptr<ShiftCashExpectationCalculator> expectation;
    // Initialised here, before the constructor body runs, and replaced there only when a part was
    // given.
    std::shared_ptr<PostSyncUiRefresh> postSync = std::make_shared<PostSyncUiRefresh>();
    // The work sender set on `summaries` holds a bare pointer to this engine and does not keep it
    // alive, so the engine must outlive any count started through that repository.
    std::shared_ptr<SyncEngine> engine;
    std::shared_ptr<SyncSessionService> service;
};

}  // namespace synctest
