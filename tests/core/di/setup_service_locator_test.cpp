/*
 * Checks how the application is wired together in the process-wide registry: how many types
 * setupServiceLocator registers, in which order and with which lifetime, which interfaces share
 * one object with their implementation, and what startServices has built by the time it ends. The
 * setup tests fill the registry themselves, while the start-up test begins with an empty one and
 * leaves the filling to startServices. The registry outlives each test, so the fixture has to
 * empty it around every one.
 */
#include "core/di/setup_service_locator.h"

#include "app/startup.h"
#include "app/state/current_location_cubit.h"
#include "core/auth/token_storage.h"
#include "core/database/app_database.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/di/service_locator.h"
#include "core/network/connectivity_gateway.h"
#include "core/api/api_client.h"
#include "core/network/connectivity_service.h"
#include "core/sync/local_data_pull_service.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_session/sync_session_service.h"
#include "features/auth/data/auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/daily_summary/presentation/daily_summary_bloc.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/inventory/presentation/inventory_bloc.h"
#include "features/payment_types/presentation/payment_types_bloc.h"
#include "features/sales/data/sales_repository.h"
#include "features/sales/presentation/quick_sale_bloc.h"
#include "features/sales/presentation/sale_create_bloc.h"
#include "features/sales/presentation/sale_detail_bloc.h"
#include "features/settings/presentation/settings_bloc.h"
#include "features/shift/presentation/shift_bloc.h"
#include "services/printing/bluetooth_printer_service.h"
#include "services/printing/platform_receipt_transport.h"
#include "shared/grid/grid_export_service.h"
#include "support/run_task.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <typeindex>

namespace {
// Finds a type's zero-based position by linear search. A type that isn't registered yields the
// length of the list, so a comparison with an expected position fails without reading past the
// end.
int indexOf(const std::type_info &type) {
    const auto &order = sl.registrationOrder();
    return static_cast<int>(std::find(order.begin(), order.end(), std::type_index(type)) - order.begin());
}

// Every test here uses the process-wide registry, so it starts and ends empty.
class ServiceRegistryTest : public testsupport::TempEnvTest {
protected:
    // A registration left over from elsewhere would make setupServiceLocator throw, because
    // registering a type twice is an error.
    void SetUp() override { sl.reset(); }
    void TearDown() override { sl.reset(); }
};
}  // namespace

TEST_F(ServiceRegistryTest, EightyFourRegistrationsSevenOfThemNewEachLookup) {
    setupServiceLocator();
    // The 77 shared types and 7 factories add up to the 84. A new registration changes the total,
    // one of the two lifetime counts, and the position of every type registered after it.
    EXPECT_EQ(sl.registrationCount(), 84);
    EXPECT_EQ(sl.countOf(ServiceLocator::Lifetime::Single), 77);
    EXPECT_EQ(sl.countOf(ServiceLocator::Lifetime::New), 7);
    const auto &order = sl.registrationOrder();
    EXPECT_EQ(order.front(), std::type_index(typeid(TokenStorage)));
    EXPECT_EQ(indexOf(typeid(ApiClient)), 1);
    EXPECT_EQ(indexOf(typeid(AppDatabase)), 2);
    EXPECT_EQ(indexOf(typeid(SaleDao)), 6);
    // SaleDao at 6 and ShiftDao at 32 enclose 25 other registrations; a type inserted between them
    // moves ShiftDao and all the later positions checked below.
    EXPECT_EQ(indexOf(typeid(ShiftDao)), 32);
    EXPECT_EQ(indexOf(typeid(GridExportService)), 33);
    EXPECT_EQ(indexOf(typeid(ConnectivityGateway)), 35);
    EXPECT_EQ(indexOf(typeid(AuthBloc)), 45);
    EXPECT_EQ(indexOf(typeid(LocalDataPullService)), 81);
    EXPECT_EQ(order.back(), std::type_index(typeid(CurrentLocationCubit)));
    // Registering built nothing.
    EXPECT_FALSE(sl.isBuilt<TokenStorage>());
    // isBuilt only looks at the state. A get in its place would build the object and spoil the
    // check.
    EXPECT_FALSE(sl.isBuilt<AppDatabase>());
}

TEST_F(ServiceRegistryTest, LifetimesAndAliases) {
    setupServiceLocator();
    // Unequal pointers show a factory, equal ones a shared object. Both results live until the
    // comparison ends, so a second object can't reuse the address of a freed first one. The seven
    // types expected to differ here match the seven factories counted in the test above.
    EXPECT_NE(sl.get<AuthBloc>(), sl.get<AuthBloc>());
    EXPECT_EQ(sl.get<QuickSaleBloc>(), sl.get<QuickSaleBloc>());
    EXPECT_EQ(sl.get<InventoryBloc>(), sl.get<InventoryBloc>());
    EXPECT_NE(sl.get<SaleDetailBloc>(), sl.get<SaleDetailBloc>());
    EXPECT_NE(sl.get<SaleCreateBloc>(), sl.get<SaleCreateBloc>());
    EXPECT_NE(sl.get<PaymentTypesBloc>(), sl.get<PaymentTypesBloc>());
    EXPECT_NE(sl.get<DailySummaryBloc>(), sl.get<DailySummaryBloc>());
    EXPECT_NE(sl.get<ShiftBloc>(), sl.get<ShiftBloc>());
    EXPECT_NE(sl.get<SettingsBloc>(), sl.get<SettingsBloc>());

    ConnectivityGateway *gateway = sl.get<ConnectivityGateway>().get();
    // Interface and implementation are separate registrations that must lead to one object; with
    // two, a change seen by one would be unknown to the other.
    EXPECT_EQ(gateway, static_cast<ConnectivityGateway *>(sl.get<ConnectivityService>().get()));
    ReceiptPrintTransport *transport = sl.get<ReceiptPrintTransport>().get();
    EXPECT_EQ(transport, static_cast<ReceiptPrintTransport *>(sl.get<PlatformReceiptTransport>().get()));
}

TEST_F(ServiceRegistryTest, SecondSetupThrowsNamingTokenStorage) {
    setupServiceLocator();
    try {
        setupServiceLocator();
        FAIL() << "a second setup was accepted";
    } catch (const ServiceLocatorError &e) {
        EXPECT_NE(std::string(e.what()).find("TokenStorage"), std::string::npos) << e.what();
    }
    // TokenStorage is the first type registered, so the second run stops at its first step and the
    // count stays as the first run left it.
    EXPECT_EQ(sl.registrationCount(), 84);
}

TEST_F(ServiceRegistryTest, UnknownTypeThrowsNamingIt) {
    // A type local to this test can't have been registered by the setup code.
    struct NeverRegisteredService {};
    setupServiceLocator();
    try {
        sl.get<NeverRegisteredService>();
        FAIL() << "an unknown type was resolved";
    } catch (const ServiceLocatorError &e) {
        EXPECT_NE(std::string(e.what()).find("NeverRegisteredService"), std::string::npos) << e.what();
    }
}

TEST_F(ServiceRegistryTest, StartUpBuildsTheSyncEngineAndThePullOnly) {
    // The checks below need the finished state, so the task is run to its end first, with 30
    // seconds as the limit.
    testsupport::runTask(startServices(), std::chrono::seconds(30));
    // isBuilt has to come before get for the same type, since get builds a missing shared object
    // and the check would then pass by itself.
    EXPECT_TRUE(sl.isBuilt<ConnectivityService>());
    EXPECT_TRUE(sl.get<ConnectivityService>()->isReady());
    EXPECT_TRUE(sl.isBuilt<LocalDataPullService>());
    EXPECT_TRUE(sl.isBuilt<SyncEngine>());
    EXPECT_TRUE(sl.isBuilt<InventoryRepository>());
    EXPECT_TRUE(sl.isBuilt<SalesRepository>());
    EXPECT_TRUE(sl.isBuilt<CatalogRepository>());
    EXPECT_TRUE(sl.isBuilt<AuthRepository>());
    EXPECT_TRUE(sl.isBuilt<TokenStorage>());
    EXPECT_TRUE(sl.isBuilt<AppDatabase>());
    // What only a screen asks for is still unbuilt (the root view builds the store holder).
    EXPECT_FALSE(sl.isBuilt<CurrentLocationCubit>());
    EXPECT_FALSE(sl.isBuilt<QuickSaleBloc>());
    EXPECT_FALSE(sl.isBuilt<GridExportService>());
    EXPECT_FALSE(sl.isBuilt<SyncSessionService>());
    EXPECT_FALSE(sl.isBuilt<BluetoothPrinterService>());
    // The engine starts idle with nothing pending and no tenant bound.
    EXPECT_EQ(sl.get<SyncEngine>()->status(), SyncStatus(SyncIdle{0, 0}));
    // The checks above showed that the engine and the database already exist, so these lookups
    // read the state start-up left behind and not that of newly built objects.
    EXPECT_FALSE(sl.get<AppDatabase>()->hasTenantBound());
}
