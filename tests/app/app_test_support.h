#pragma once

// Registers in the process-wide registry what the route table and the root view look up, built
// on nothing, so screens can be driven without a database or a server. Call sl.reset() after.
#include "app/state/current_location_cubit.h"
#include "core/api/api_client.h"
#include "core/auth/token_storage.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/database_jobs_in_flight.h"
#include "core/di/service_locator.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "core/sync/sync_session/sync_session_service.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/daily_summary/data/cash_outflow_repository.h"
#include "features/daily_summary/data/daily_summary_repository.h"
#include "features/daily_summary/presentation/daily_summary_bloc.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/inventory/presentation/inventory_bloc.h"
#include "features/inventory_movements/data/inventory_movements_repository.h"
#include "features/payment_types/data/payment_methods_repository.h"
#include "features/payment_types/presentation/payment_types_bloc.h"
#include "features/sales/data/sale_returns_repository.h"
#include "features/sales/data/sales_repository.h"
#include "features/sales/presentation/quick_sale_bloc.h"
#include "features/sales/presentation/sale_create_bloc.h"
#include "features/sales/presentation/sale_detail_bloc.h"
#include "features/shift/data/shift_repository.h"
#include "features/shift/presentation/shift_bloc.h"
#include "services/printing/bluetooth_printer_service.h"
#include "services/printing/pc_receipt_transport.h"
#include "support/fake_connectivity.h"
#include "support/in_memory_secure_store.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <gtest/gtest.h>

#include <memory>

namespace apptest {

// The payment-method administration list of a user with no methods yet.
class NoPaymentMethods : public PaymentMethodsRepository {
public:
    QCoro::Task<QList<PaymentMethod>> getAllAdmin() override { co_return QList<PaymentMethod>{}; }
};

// Sale returns that no server and no cache know.
class NoSaleReturns : public SaleReturnsRepository {
public:
    NoSaleReturns() : SaleReturnsRepository(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) {}
    QCoro::Task<SaleReturnDetail> getById(QString) override {
        throw ApiException(SaleReturnsRepository::kNoLocalCopy);
        co_return SaleReturnDetail{};
    }
    QCoro::Task<PaginatedResponse<SaleReturnSummary>> listPage(int page) override {
        PaginatedResponse<SaleReturnSummary> empty;
        empty.page = page;
        co_return empty;
    }
    QCoro::Task<QList<SaleReturnSummary>> getBySaleOrder(QString) override { co_return QList<SaleReturnSummary>{}; }
    QCoro::Task<SaleReturnedSoFar> returnedSoFar(QString) override { co_return SaleReturnedSoFar{}; }
    QCoro::Task<int> moneyDecimals() override { co_return 2; }
};

// A guided run that succeeds at once without touching anything, so the screens after it show.
class InstantSyncSession : public SyncSessionService {
public:
    InstantSyncSession()
        : SyncSessionService(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr) {}
    int runs = 0;
    QCoro::Task<> run(bool) override {
        ++runs;
        QList<SyncStepStatus> steps = pendingSyncSteps();
        for (SyncStepStatus &step : steps) step.result = StepResult::done;
        emitState(SyncSessionSuccess{steps, std::chrono::milliseconds(0), 0});
        co_return;
    }
};

// A catalogue without stores, products or contacts.
class NoStores : public CatalogRepository {
public:
    QCoro::Task<QList<Location>> getLocations(bool) override { co_return QList<Location>{}; }
    QCoro::Task<QList<Product>> getProducts(bool) override { co_return QList<Product>{}; }
    QCoro::Task<QList<Contact>> getContacts(bool, std::optional<QString>) override { co_return QList<Contact>{}; }
    QCoro::Task<QList<CurrencyInfo>> getCurrencies() override { co_return QList<CurrencyInfo>{}; }
};

// Daily reconciliations that no server and no table know: every day and every history is empty.
class NoDailySummaries : public DailySummaryRepository {
public:
    NoDailySummaries() : DailySummaryRepository(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) {}
    QCoro::Task<QList<DailySummary>> getSummariesForDate(QString, std::optional<QString>) override {
        co_return QList<DailySummary>{};
    }
    QCoro::Task<QList<DailySummary>> getHistory(QString, QString, QString) override { co_return QList<DailySummary>{}; }
};

// Till withdrawals that no server and no table know.
class NoCashOutflows : public CashOutflowRepository {
public:
    NoCashOutflows() : CashOutflowRepository(nullptr, nullptr, nullptr, nullptr, nullptr) {}
    QCoro::Task<QList<CashOutflow>> loadForDay(QDateTime, std::optional<QString>, QList<Location>) override {
        co_return QList<CashOutflow>{};
    }
};

// Registrations for the stand-ins below; a type the test registered itself (a real service) stays.
template <typename T>
void singleUnlessGiven(std::function<std::shared_ptr<T>()> builder) {
    if (!sl.isRegistered<T>()) sl.registerSingleton<T>(std::move(builder));
}
template <typename T>
void factoryUnlessGiven(std::function<std::shared_ptr<T>()> builder) {
    if (!sl.isRegistered<T>()) sl.registerFactory<T>(std::move(builder));
}

// `store` holds the tokens; an in-memory one when none is given. Types already registered keep
// their registration.
inline void registerRouteServices(std::shared_ptr<SecureStore> store = nullptr) {
    // One database bound to no tenant behind every stand-in: its reads fail as they do before
    // sign-in ends.
    auto unbound = std::make_shared<AppDatabase>(QDir::tempPath());
    singleUnlessGiven<ApiClient>([store] {
        return std::make_shared<ApiClient>(
            std::make_shared<TokenStorage>(store ? store : std::make_shared<testsupport::InMemorySecureStore>()));
    });
    // Sales over a database bound to no tenant: every read fails as it does before sign-in ends.
    singleUnlessGiven<SalesRepository>([unbound] {
        return std::make_shared<SalesRepository>(
            nullptr, std::make_shared<SaleDao>(unbound), nullptr,
            std::make_shared<testsupport::FakeConnectivityGateway>(false), nullptr, nullptr, nullptr);
    });
    singleUnlessGiven<QuickSaleBloc>(
        [] { return std::make_shared<QuickSaleBloc>(nullptr, nullptr, nullptr, nullptr, nullptr); });
    // Stock and its movements over a database bound to no tenant, offline: their reads fail as
    // they do before sign-in.
    singleUnlessGiven<InventoryRepository>([unbound] {
        return std::make_shared<InventoryRepository>(
            nullptr, nullptr, std::make_shared<InventoryItemDao>(unbound), nullptr, nullptr,
            std::make_shared<testsupport::FakeConnectivityGateway>(false), std::make_shared<ProductDao>(unbound),
            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    singleUnlessGiven<InventoryBloc>([] { return std::make_shared<InventoryBloc>(sl.get<InventoryRepository>()); });
    singleUnlessGiven<InventoryMovementsRepository>([unbound] {
        return std::make_shared<InventoryMovementsRepository>(
            nullptr, nullptr, std::make_shared<testsupport::FakeConnectivityGateway>(false),
            std::make_shared<MovementDao>(unbound));
    });
    // The wizard reads its empty catalogue when it opens; nothing there records a sale.
    factoryUnlessGiven<SaleCreateBloc>(
        [] { return std::make_shared<SaleCreateBloc>(sl.get<SalesRepository>(), std::make_shared<NoStores>(), nullptr); });
    factoryUnlessGiven<SaleDetailBloc>([] { return std::make_shared<SaleDetailBloc>(nullptr); });
    factoryUnlessGiven<DailySummaryBloc>(
        [] { return std::make_shared<DailySummaryBloc>(std::make_shared<NoDailySummaries>()); });
    singleUnlessGiven<SyncSessionService>([] { return std::make_shared<InstantSyncSession>(); });
    singleUnlessGiven<PostSyncUiRefresh>([] { return std::make_shared<PostSyncUiRefresh>(); });
    // The printer settings screen: the desktop transport over the test's own preferences, and a
    // receipt service without logo or tenant.
    singleUnlessGiven<ReceiptPrintTransport>([] { return std::make_shared<PcReceiptTransport>(); });
    singleUnlessGiven<BluetoothPrinterService>([unbound] {
        return std::make_shared<BluetoothPrinterService>(
            std::make_shared<LocationDao>(unbound),
            sl.get<ReceiptPrintTransport>(), QStringList{});
    });
    factoryUnlessGiven<PaymentTypesBloc>(
        [] { return std::make_shared<PaymentTypesBloc>(std::make_shared<NoPaymentMethods>()); });
    singleUnlessGiven<SaleReturnsRepository>([] { return std::make_shared<NoSaleReturns>(); });
    singleUnlessGiven<CatalogRepository>([] { return std::make_shared<NoStores>(); });
    singleUnlessGiven<CashOutflowRepository>([] { return std::make_shared<NoCashOutflows>(); });
    // Shifts over a database bound to no tenant; without a selected store the shift screen asks
    // the repository nothing.
    singleUnlessGiven<ShiftDao>([unbound] { return std::make_shared<ShiftDao>(unbound); });
    factoryUnlessGiven<ShiftBloc>([] {
        return std::make_shared<ShiftBloc>(
            std::make_shared<ShiftRepository>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    });
}

// Pages built by the routes start reads of their own (sales, returns) that end on a database
// thread and resume the page from the event loop; their answers are let through before the
// services go, so no suspended read outlives the test. The reads are over when no coroutine waits
// for a database job and the calls already queued, which may start the next read, have run.
inline void settlePendingReads() {
    const bool settled = testsupport::waitUntil([] {
        if (databaseJobsInFlight() > 0) return false;
        QCoreApplication::sendPostedEvents();
        return databaseJobsInFlight() == 0;
    });
    EXPECT_TRUE(settled) << "settlePendingReads: " << databaseJobsInFlight() << " database jobs still in flight";
}

}  // namespace apptest
