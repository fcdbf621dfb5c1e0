/*
 * Declares how the program's shared objects are built and wired, as a list of builders in the
 * registry. Small templates cover the common case, a constructor fed with looked-up dependencies;
 * hand-written builders cover objects that need a callback or source set, or a dependency built
 * but not passed on. Nothing is constructed during set-up, so an entry may name a type registered
 * further down. Later, a lookup runs the requested object's builder, which pulls its dependencies,
 * and those pull theirs. The lists must stay free of loops among single instances, or the lookup
 * throws.
 */
#include "core/di/setup_service_locator.h"

#include "app/state/current_location_cubit.h"
#include "core/api/api_client.h"
#include "core/auth/token_storage.h"
#include "core/database/app_database.h"
#include "core/database/daos/cash_outflow_cache_dao.h"
#include "core/database/daos/catalog_sync_meta_dao.h"
#include "core/database/daos/category_dao.h"
#include "core/database/daos/contact_dao.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/currency_denominations_dao.h"
#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/dashboard_cache_dao.h"
#include "core/database/daos/inventory_conversion_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/inventory_lot_dao.h"
#include "core/database/daos/inventory_movement_lot_consumption_dao.h"
#include "core/database/daos/lead_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/log_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/promotion_dao.h"
#include "core/database/daos/role_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/sale_order_item_lot_consumption_dao.h"
#include "core/database/daos/sale_return_cache_dao.h"
#include "core/database/daos/settings_cache_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/supplier_dao.h"
#include "core/database/daos/sync_checkpoint_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/database/daos/user_dao.h"
#include "core/di/service_locator.h"
#include "core/network/connectivity_gateway.h"
#include "core/network/connectivity_service.h"
#include "core/sync/local_data_pull_service.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_session/sync_session_service.h"
#include "features/app_version/data/app_version_remote_source.h"
#include "features/app_version/data/app_version_repository.h"
#include "features/auth/data/auth_remote_source.h"
#include "features/auth/data/auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/catalog/data/catalog_remote_source.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/daily_summary/data/cash_outflow_remote_source.h"
#include "features/daily_summary/data/cash_outflow_repository.h"
#include "features/daily_summary/data/daily_summary_remote_source.h"
#include "features/daily_summary/data/daily_summary_repository.h"
#include "features/daily_summary/presentation/daily_summary_bloc.h"
#include "features/inventory/data/inventory_conversion_remote_source.h"
#include "features/inventory/data/inventory_lot_remote_source.h"
#include "features/inventory/data/inventory_remote_source.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/inventory/domain/inventory_lot_service.h"
#include "features/inventory/presentation/inventory_bloc.h"
#include "features/inventory_movements/data/inventory_movements_remote_source.h"
#include "features/inventory_movements/data/inventory_movements_repository.h"
#include "features/payment_types/data/payment_method_remote_source.h"
#include "features/payment_types/data/payment_methods_repository.h"
#include "features/payment_types/presentation/payment_types_bloc.h"
#include "features/sales/data/sale_returns_remote_source.h"
#include "features/sales/data/sale_returns_repository.h"
#include "features/sales/data/sales_remote_source.h"
#include "features/sales/data/sales_repository.h"
#include "features/sales/presentation/quick_sale_bloc.h"
#include "features/sales/presentation/sale_create_bloc.h"
#include "features/sales/presentation/sale_detail_bloc.h"
#include "features/settings/data/settings_remote_source.h"
#include "features/settings/data/settings_repository.h"
#include "features/settings/presentation/settings_bloc.h"
#include "features/shift/data/shift_remote_source.h"
#include "features/shift/data/shift_repository.h"
#include "features/shift/domain/shift_cash_expectation_calculator.h"
#include "features/shift/presentation/shift_bloc.h"
#include "services/location_photo_cache_service.h"
#include "services/printing/android_usb_serial_receipt_transport.h"
#include "services/printing/bluetooth_printer_service.h"
#include "services/printing/bluetooth_receipt_transport.h"
#include "services/printing/pc_receipt_transport.h"
#include "services/printing/platform_receipt_transport.h"
#include "shared/grid/grid_export_service.h"

#include <tuple>


namespace {
template <typename T>
std::shared_ptr<T> lookup() {
    // Throws when T is not registered, so an entry left out of the set-up shows only at the first
    // lookup that needs it, not at start-up.
    return sl.get<T>();
}

// Builds T from its dependencies, looked up strictly in the listed order (a braced list is
// evaluated left to right; plain call arguments are not).
template <typename T, typename... Deps>
std::shared_ptr<T> build() {
    std::tuple<std::shared_ptr<Deps>...> deps{lookup<Deps>()...};
    // The listed order is also the constructor's argument order, so reordering Deps changes both.
    // With no Deps the tuple is empty and T is built without arguments, as TokenStorage is.
    return std::apply([](auto &&...d) { return std::make_shared<T>(std::move(d)...); }, std::move(deps));
}

// One instance, built from the registry at its first lookup.
template <typename T, typename... Deps>
void single() {
    sl.registerSingleton<T>([] { return build<T, Deps...>(); });
}

// A new object at every lookup.
template <typename T, typename... Deps>
void fresh() {
    // The registry keeps no reference to the new object, so it lives only as long as its users
    // hold it. Single instances among its Deps are still shared.
    sl.registerFactory<T>([] { return build<T, Deps...>(); });
}

// A data-access object: built from the database alone.
template <typename T>
void dao() {
    single<T, AppDatabase>();
}

// Another type's single instance, under a second type.
template <typename Alias, typename Target>
void alias() {
    // The conversion has to happen here, where both types are known: the registry stores a void
    // pointer, and get() casts it straight back to the registered type. Both entries share one
    // object, which is therefore in the build-order list twice; reset() releases the alias's
    // reference first, then the target's.
    sl.registerSingleton<Alias>([] { return std::shared_ptr<Alias>(sl.get<Target>()); });
}
}  // namespace

void setupServiceLocator() {
    // Secure storage with default options (the desktop keyring), the API client, the database and
    // every data-access object first.
    single<TokenStorage>();
    // The same TokenStorage object also goes to AuthRepository and, as session source, to
    // SyncEngine.
    single<ApiClient, TokenStorage>();
    // Each dao entry below receives this one object, so the data-access objects all work on the
    // same AppDatabase.
    single<AppDatabase>();
    dao<ProductDao>();
    dao<LocationDao>();
    dao<ContactDao>();
    dao<SaleDao>();
    dao<SyncQueueDao>();
    dao<SyncCheckpointDao>();
    dao<CashOutflowCacheDao>();
    dao<SaleReturnCacheDao>();
    dao<CatalogSyncMetaDao>();
    dao<CategoryDao>();
    dao<SupplierDao>();
    dao<InventoryItemDao>();
    dao<InventoryLotDao>();
    dao<SaleOrderItemLotConsumptionDao>();
    dao<InventoryMovementLotConsumptionDao>();
    // Holds nothing, but building it builds the three lot data-access objects.
    sl.registerSingleton<InventoryLotService>([] {
        // The results are dropped because the service takes no arguments; the registry's own
        // references keep the three objects alive.
        sl.get<InventoryLotDao>();
        sl.get<SaleOrderItemLotConsumptionDao>();
        sl.get<InventoryMovementLotConsumptionDao>();
        return std::make_shared<InventoryLotService>();
    });
    dao<LeadDao>();
    dao<PromotionDao>();
    dao<MovementDao>();
    dao<UserDao>();
    dao<RoleDao>();
    dao<CurrencyDao>();
    dao<CurrencyDenominationsDao>();
    dao<ProductConversionLinkDao>();
    dao<InventoryConversionDao>();
    dao<LogDao>();
    dao<DailySummaryDao>();
    dao<DashboardCacheDao>();
    dao<SettingsCacheDao>();
    dao<ShiftDao>();

    // Platform services.
    single<GridExportService>();
    // Its constructor starts the first connectivity probe, so the first lookup, under this name or
    // as ConnectivityGateway, sets it off.
    single<ConnectivityService>();
    alias<ConnectivityGateway, ConnectivityService>();
    // If none of these was built before, the builders finish in this order: AppDatabase,
    // LocationDao, ConnectivityService, its ConnectivityGateway alias, TokenStorage, ApiClient,
    // then this service. reset() releases them the other way round, so the service is let go
    // before what it uses.
    single<LocationPhotoCacheService, LocationDao, ConnectivityGateway, ApiClient>();
    single<BluetoothReceiptTransport>();
    single<PcReceiptTransport>();
    single<AndroidUsbSerialReceiptTransport>();
    // All three transports are built along with this one, whichever is used later.
    single<PlatformReceiptTransport, BluetoothReceiptTransport, PcReceiptTransport, AndroidUsbSerialReceiptTransport>();
    alias<ReceiptPrintTransport, PlatformReceiptTransport>();
    single<BluetoothPrinterService, LocationDao, ReceiptPrintTransport>();

    // The features' remote sources, repositories and state holders.
    single<AuthRemoteSource, ApiClient>();
    single<AuthRepository, AuthRemoteSource, TokenStorage, SettingsCacheDao, AppDatabase>();
    fresh<AuthBloc, AuthRepository>();
    single<CatalogRemoteSource, ApiClient>();
    // Written out by hand because build() passes on everything it looks up, and SettingsCacheDao
    // is only built here, not passed. The argument list below is separate from the lookups and
    // must follow the constructor's order.
    sl.registerSingleton<CatalogRepository>([] {
        // Looked up (so built) with the others, but not held.
        auto remote = sl.get<CatalogRemoteSource>();
        auto auth = sl.get<AuthRepository>();
        auto products = sl.get<ProductDao>();
        auto locations = sl.get<LocationDao>();
        auto contacts = sl.get<ContactDao>();
        auto syncMeta = sl.get<CatalogSyncMetaDao>();
        auto currencies = sl.get<CurrencyDao>();
        auto denominations = sl.get<CurrencyDenominationsDao>();
        auto conversionLinks = sl.get<ProductConversionLinkDao>();
        sl.get<SettingsCacheDao>();
        auto connectivity = sl.get<ConnectivityGateway>();
        auto photos = sl.get<LocationPhotoCacheService>();
        return std::make_shared<CatalogRepository>(remote, auth, products, locations, contacts, syncMeta, currencies,
                                                   denominations, conversionLinks, connectivity, photos);
    });
    single<SalesRemoteSource, ApiClient>();
    single<InventoryConversionRemoteSource, ApiClient>();
    single<PostSyncUiRefresh>();
    // Several of the engine's dependencies, such as DailySummaryRemoteSource and
    // InventoryRepository, are registered further down, so its first lookup must come after set-up
    // has finished. None of them may list SyncEngine in turn: that nested lookup would throw as
    // circular.
    sl.registerSingleton<SyncEngine>([] {
        auto engine =
            build<SyncEngine, AppDatabase, SyncQueueDao, SaleDao, SalesRemoteSource, ConnectivityGateway,
                  DailySummaryRemoteSource, DailySummaryDao, CashOutflowRemoteSource, CashOutflowCacheDao,
                  SaleReturnsRemoteSource, SaleReturnCacheDao, ShiftDao, ShiftRemoteSource, SyncCheckpointDao,
                  PostSyncUiRefresh, InventoryMovementsRemoteSource, InventoryRepository, InventoryConversionDao,
                  InventoryConversionRemoteSource, ShiftCashExpectationCalculator>();
        // A drain stops when the signed-in session it started in ends.
        engine->setSessionSource(sl.get<TokenStorage>());
        // The registry stores the engine only when this builder returns, so a later lookup cannot
        // get one without its session source.
        return engine;
    });
    sl.registerSingleton<SalesRepository>([] {
        auto sales = build<SalesRepository, SalesRemoteSource, SaleDao, SyncQueueDao, ConnectivityGateway,
                           InventoryRepository, DailySummaryDao, ShiftDao>();
        // The device's copy of a sale names its seller: whoever is signed in when it is recorded.
        sales->setSellerSource([]() -> std::optional<SaleSeller> {
            // Asked at each call, not captured when the repository is built, so a change of
            // signed-in user is picked up. With nobody signed in, the seller stays empty.
            const std::optional<User> user = sl.get<AuthRepository>()->currentUser();
            if (!user) return std::nullopt;
            return SaleSeller{user->id, user->name};
        });
        // A pulled sale of another till's shift counts in that shift, never in its day.
        sales->setShiftReader([](qint64 shiftId) { return sl.get<ShiftRemoteSource>()->getById(shiftId); });
        return sales;
    });
    single<SaleReturnsRemoteSource, ApiClient>();
    single<SaleReturnsRepository, SaleReturnsRemoteSource, SaleReturnCacheDao, ConnectivityGateway, SyncQueueDao,
           SalesRepository, ShiftDao>();
    single<PaymentMethodRemoteSource, ApiClient>();
    single<PaymentMethodsRepository, PaymentMethodRemoteSource, ConnectivityGateway, DashboardCacheDao>();
    fresh<SaleDetailBloc, SalesRepository>();
    fresh<SaleCreateBloc, SalesRepository, CatalogRepository, InventoryRepository>();
    // A single instance, unlike SaleCreateBloc and SaleDetailBloc above: each lookup gets the same
    // object, so whatever state it holds carries over from one use to the next.
    single<QuickSaleBloc, CatalogRepository, InventoryRepository, PaymentMethodsRepository, SalesRepository,
           ShiftRepository>();
    fresh<PaymentTypesBloc, PaymentMethodsRepository>();
    single<InventoryRemoteSource, ApiClient>();
    single<InventoryLotRemoteSource, ApiClient>();
    // SyncEngine and SalesRepository both list this repository, so it must not list either of
    // them. A need for the engine here would have to be met by a lookup at the time of use, as the
    // summary and shift repositories do.
    single<InventoryRepository, InventoryRemoteSource, InventoryLotRemoteSource, InventoryItemDao, InventoryLotDao,
           SyncCheckpointDao, ConnectivityGateway, ProductDao, MovementDao, LocationDao, ShiftDao,
           ProductConversionLinkDao, InventoryConversionDao, SyncQueueDao>();
    single<InventoryBloc, InventoryRepository>();
    single<InventoryMovementsRemoteSource, ApiClient>();
    single<InventoryMovementsRepository, InventoryMovementsRemoteSource, SyncQueueDao, ConnectivityGateway,
           MovementDao>();
    single<AppVersionRemoteSource, ApiClient>();
    single<AppVersionRepository, AppVersionRemoteSource, ConnectivityGateway, SettingsCacheDao>();
    single<DailySummaryRemoteSource, ApiClient>();
    single<CashOutflowRemoteSource, ApiClient>();
    single<CashOutflowRepository, CashOutflowRemoteSource, CashOutflowCacheDao, ConnectivityGateway, SyncQueueDao,
           ShiftDao>();
    sl.registerSingleton<DailySummaryRepository>([] {
        auto summaries = build<DailySummaryRepository, DailySummaryRemoteSource, DailySummaryDao, SaleDao,
                               InventoryItemDao, SyncQueueDao, ConnectivityGateway, ShiftCashExpectationCalculator>();
        // A count starts after this till's unsent stock work; the engine is looked up when used.
        summaries->setQueuedWorkSender([] { return sl.get<SyncEngine>()->syncNow(); });
        // The sender captures nothing and finds the engine through the registry at each call. The
        // repository therefore does not own the engine, and building it does not pull in the
        // engine's long dependency list; the first send does, if nothing else has built the engine
        // by then.
        return summaries;
    });
    fresh<DailySummaryBloc, DailySummaryRepository>();
    single<ShiftRemoteSource, ApiClient>();
    // One calculator serves SyncEngine, DailySummaryRepository and ShiftRepository. Its own
    // dependencies lead back to none of the three, and must stay that way to avoid a circular
    // build.
    single<ShiftCashExpectationCalculator, SaleDao, SyncQueueDao, CashOutflowCacheDao, SaleReturnCacheDao,
           PaymentMethodsRepository>();
    sl.registerSingleton<ShiftRepository>([] {
        auto shifts = build<ShiftRepository, ShiftRemoteSource, ShiftDao, SyncQueueDao, ConnectivityGateway,
                            DailySummaryRepository, ShiftCashExpectationCalculator>();
        // An online close sends its shift's queued work first; the engine is looked up when used.
        shifts->setQueuedWorkSender([] { return sl.get<SyncEngine>()->syncNow(); });
        // The close wizard's retry of its shift's unsent records, blocked and failed ones too.
        shifts->setUnsentWorkRetrier([]() -> QCoro::Task<> {
            // This local pointer lives in the coroutine frame and keeps the engine alive across
            // both waits. Keep the lambda free of captures: they would live in the lambda object,
            // not in the frame, and could be gone after a suspension.
            const auto engine = sl.get<SyncEngine>();
            // The failed items are retried only after this call has finished; an exception from it
            // skips them.
            co_await engine->retryBlockedQueueItems();
            co_await engine->retryFailedQueueItems();
        });
        return shifts;
    });
    fresh<ShiftBloc, ShiftRepository>();
    single<SettingsRemoteSource, ApiClient>();
    single<SettingsRepository, SettingsRemoteSource, CurrencyDao, SettingsCacheDao, ConnectivityGateway>();
    fresh<SettingsBloc, SettingsRepository>();

    // Last: the light data pull, the guided synchronisation run and the selected store.
    sl.registerSingleton<LocalDataPullService>([] {
        // Only four of the objects looked up here reach the constructor. The other lookups matter
        // for their effect: removing one changes when that repository is first built, not what the
        // service holds.
        auto auth = sl.get<AuthRepository>();
        auto connectivity = sl.get<ConnectivityGateway>();
        auto catalog = sl.get<CatalogRepository>();
        // Built with the pull, held by whoever pulls them later.
        sl.get<InventoryRepository>();
        auto sales = sl.get<SalesRepository>();
        sl.get<SaleReturnsRepository>();
        sl.get<DailySummaryRepository>();
        sl.get<CashOutflowRepository>();
        sl.get<SettingsRepository>();
        sl.get<PaymentMethodsRepository>();
        return std::make_shared<LocalDataPullService>(auth, connectivity, catalog, sales);
    });
    // With SyncEngine and the repositories in its list, the first lookup of this service builds a
    // large part of the registry at once.
    single<SyncSessionService, AuthRepository, SyncEngine, SyncQueueDao, SyncCheckpointDao, ConnectivityGateway,
           AppDatabase, CatalogRepository, InventoryRepository, SalesRepository, SaleReturnsRepository,
           DailySummaryRepository, CashOutflowRepository, SettingsRepository, PaymentMethodsRepository,
           ShiftRepository>();
    // One shared object, so whoever looks it up works with the same selected store.
    single<CurrentLocationCubit, CatalogRepository>();
}
