/*
 * Runs a quick sale from loading the catalogue to recording the sale. Events reach handlers
 * registered in the constructor; each handler copies the current state, changes the copy and
 * publishes it. Handlers that read repositories are coroutines: after a wait they check that the
 * bloc still exists and, for store data, that the same store is selected, then build on the state
 * as it is by then. While a sale is being recorded, m_submitInFlight makes the cart, discount and
 * payment handlers drop their events. Amounts, surcharges and single-payment syncing are worked
 * out by the quick_sale rules.
 */
#include "features/sales/presentation/quick_sale_bloc.h"

#include "core/api/api_exception.h"
#include "core/async/await_all.h"
#include "core/async/background_pool.h"
#include "core/async/let_go_off_thread.h"
#include "core/utils/error_text.h"
#include "core/utils/log.h"
#include "core/utils/money.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/payment_types/data/payment_methods_repository.h"
#include "features/sales/data/sales_repository.h"
#include "features/sales/presentation/quick_sale_rules.h"
#include "features/shift/data/shift_repository.h"
#include "core/utils/json_fields.h"

#include <QCoroFuture>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

using namespace quick_sale;

namespace {

// From this many products or stock entries, a fresh read is compared with what the state holds on
// the background pool: comparing (and freeing) tens of thousands of strings would hold the UI
// thread for milliseconds. Smaller reads are compared where they arrive.
constexpr qsizetype kCompareOffThreadFrom = 500;

// A store's stock figures as read, or as held by the state.
struct StockFigures {
    QSet<QString> ids;
    QHash<QString, double> quantities;
    // Set by `settleStock`: the figures read differ from those held.
    bool changed = true;
};

// The figures read, each one equal to the one held replaced by it, so the state's comparison sees
// shared data and costs nothing, and the copy read is freed here. Runs on a worker thread: it
// reads only what it holds.
StockFigures settleStock(StockFigures read, StockFigures held) {
    // Ids and quantities are settled separately. If one quantity goes from 5 to 4 and the ids are
    // the same, the result has the held ids, the quantities read, and changed set to true.
    const bool sameIds = read.ids == held.ids;
    const bool sameQuantities = read.quantities == held.quantities;
    if (sameIds) read.ids = std::move(held.ids);
    if (sameQuantities) read.quantities = std::move(held.quantities);
    read.changed = !sameIds || !sameQuantities;
    return read;
}

// The catalogue as read by a refresh, or as held by the state.
struct CatalogueRead {
    QList<Location> locations;
    QList<Product> products;
    QList<ProductCategory> categories;
    // Set by `settleCatalogue`: the lists read differ from those held, as the state compares them.
    bool changed = true;
};

// The lists read, or the held ones when they are equal as the state compares them (the copies
// read are then freed here). Runs on a worker thread: it reads only what it holds.
CatalogueRead settleCatalogue(CatalogueRead read, const CatalogueRead &held) {
    // All or nothing, unlike settleStock: one renamed category keeps all three lists as read, even
    // if the products are equal. The held lists returned here share their data with the state, so
    // no elements are copied.
    if (read.products == held.products && read.locations == held.locations && read.categories == held.categories)
        return CatalogueRead{held.locations, held.products, held.categories, false};
    read.changed = true;
    return read;
}

}  // namespace

// Only the three large containers are moved out to be freed off the thread; the other fields stay
// in `done` and go with it.
void QuickSaleBloc::letGo(QuickSaleState &&done) {
    asyncutil::letGoOffThread(std::move(done.products));
    asyncutil::letGoOffThread(std::move(done.inventoryProductIdsAtLocation));
    asyncutil::letGoOffThread(std::move(done.inventoryQtyByProductId));
}

// A repository may be null. The handlers test for that when they need one, and most throw into
// their own catch block, so a missing repository ends like a failed read.
QuickSaleBloc::QuickSaleBloc(std::shared_ptr<CatalogRepository> catalogRepository,
                             std::shared_ptr<InventoryRepository> inventoryRepository,
                             std::shared_ptr<PaymentMethodsRepository> paymentMethodsRepository,
                             std::shared_ptr<SalesRepository> salesRepository,
                             std::shared_ptr<ShiftRepository> shiftRepository, QuickSaleState initial)
    : Bloc(std::move(initial)),
      m_catalogRepository(std::move(catalogRepository)),
      m_inventoryRepository(std::move(inventoryRepository)),
      m_paymentMethodsRepository(std::move(paymentMethodsRepository)),
      m_salesRepository(std::move(salesRepository)),
      m_shiftRepository(std::move(shiftRepository)) {
    // Synchronous handlers finish inside add(): nothing else can run between their read of the
    // state and their publication.
    auto sync = [this](auto member) {
        return [this, member](auto event) -> QCoro::Task<> {
            (this->*member)(event);
            // This makes the lambda a coroutine, so a plain member function can be registered
            // where a Task is expected. With nothing awaited, the task is already finished when it
            // is returned.
            co_return;
        };
    };
    // Cart, discount and payment changes wait for no one, but none lands while a sale is being
    // recorded: the recorded sale is the one the cashier confirmed.
    auto cart = [this](auto member) {
        return [this, member](auto event) -> QCoro::Task<> {
            // An event that comes during a submission is dropped, not queued: it does not take
            // effect later and the cashier gets no message from here.
            if (!m_submitInFlight) (this->*member)(event);
            co_return;
        };
    };
    // The same guard for handlers that take no event data; the generic parameter accepts the event
    // and ignores it.
    auto cartNoData = [this](void (QuickSaleBloc::*member)()) {
        return [this, member](auto) -> QCoro::Task<> {
            if (!m_submitInFlight) (this->*member)();
            co_return;
        };
    };
    on<QuickSaleStarted>([this](QuickSaleStarted) { return onStarted(); });
    on<QuickSaleLocalCatalogRefresh>([this](QuickSaleLocalCatalogRefresh) { return onLocalCatalogRefresh(); });
    // The event is passed on by value because the handler suspends: a reference to it could dangle
    // by the time the handler resumes.
    on<QuickSaleLocationSelected>([this](QuickSaleLocationSelected event) { return onLocationSelected(event); });
    on<QuickSaleContactSelected>(sync(&QuickSaleBloc::onContactSelected));
    on<QuickSaleStepChanged>([this](QuickSaleStepChanged event) { return onStepChanged(event); });
    on<QuickSaleDiscountUpdated>(cart(&QuickSaleBloc::onDiscountUpdated));
    on<QuickSaleLineAdded>(cart(&QuickSaleBloc::onLineAdded));
    on<QuickSalePayLineAdded>(cartNoData(&QuickSaleBloc::onPayLineAdded));
    on<QuickSalePayLineRemoved>(cart(&QuickSaleBloc::onPayLineRemoved));
    on<QuickSalePayTypeChanged>(cart(&QuickSaleBloc::onPayTypeChanged));
    on<QuickSalePayCurrencyChanged>(cart(&QuickSaleBloc::onPayCurrencyChanged));
    on<QuickSalePayAmountChanged>(cart(&QuickSaleBloc::onPayAmountChanged));
    on<QuickSalePayDenominationsChanged>(cart(&QuickSaleBloc::onPayDenominationsChanged));
    on<QuickSaleSubmitted>([this](QuickSaleSubmitted) { return onSubmitted(); });
    // Clears only the created sale. The cart, the payments and the step stay until
    // QuickSalePosResetAfterSale.
    on<QuickSaleCreatedSaleAcknowledged>([this](QuickSaleCreatedSaleAcknowledged) -> QCoro::Task<> {
        emitState(state().copyWith({.clearCreatedSale = true}));
        co_return;
    });
    on<QuickSalePosResetAfterSale>([this](QuickSalePosResetAfterSale) -> QCoro::Task<> {
        onResetAfterSale();
        co_return;
    });
    on<QuickSaleSinglePaymentSelected>(cart(&QuickSaleBloc::onSinglePaymentSelected));
    on<QuickSaleSplitPaymentsRequested>(cartNoData(&QuickSaleBloc::onSplitPaymentsRequested));
    on<QuickSaleProductDecrement>(cart(&QuickSaleBloc::onProductDecrement));
    on<QuickSaleProductQuantitySet>(cart(&QuickSaleBloc::onProductQuantitySet));
    on<QuickSaleActiveShiftApplyOpened>(sync(&QuickSaleBloc::onActiveShiftApplyOpened));
    on<QuickSaleShiftNoticeDismissed>([this](QuickSaleShiftNoticeDismissed) -> QCoro::Task<> {
        // The notice goes together with the two shift ids set beside it; the active shift itself
        // is untouched.
        emitState(state().copyWith({.clearShiftNotice = true,
                                    .clearSupersededByShiftServerId = true,
                                    .clearClosedRemotelyShiftServerId = true}));
        co_return;
    });
    on<QuickSaleNegativeStockBannerDismissed>([this](QuickSaleNegativeStockBannerDismissed) -> QCoro::Task<> {
        // The banner stays dismissed only until stock figures are next loaded:
        // loadInventoryForLocation sets this flag back to false.
        emitState(state().copyWith({.negativeStockBannerDismissed = true}));
        co_return;
    });
    on<QuickSaleActiveShiftRefreshRequested>(
        [this](QuickSaleActiveShiftRefreshRequested) { return onActiveShiftRefreshRequested(); });
}

// ---- Store data

bool QuickSaleBloc::isSelectedStore(const QString &storeId) const {
    // False when no store is selected. The store loaders call it after their waits, because a
    // result read for store A must not be published once store B has been chosen.
    return state().selectedLocation && state().selectedLocation->id == storeId;
}

// Reads a store's stock, negative stock and conversion links, and publishes them together. The
// result does not say whether the read worked: it is true also after a failed one, once the error
// is published, and false only when the bloc is gone or another store is selected. loadStore uses
// false as its signal to stop.
QCoro::Task<bool> QuickSaleBloc::loadInventoryForLocation(QString storeId) {
    // The bloc can be destroyed during any co_await below. The guarded pointer is a local of the
    // coroutine, so it can still be tested then, and it must be tested before any member is used.
    QPointer<QuickSaleBloc> self(this);
    // A copy of the shared pointer keeps the repository alive through the waits even if the bloc,
    // and its own pointer, go away.
    auto repository = m_inventoryRepository;
    bool loaded = false;
    QSet<QString> ids;
    QHash<QString, double> quantities;
    QList<NegativeStockItem> negative;
    QHash<QString, QList<ConversionRecord>> links;
    try {
        if (!repository) throw std::logic_error("sin repositorio de inventario");
        ids = co_await repository->getProductIdsAtLocation(storeId);
        quantities = co_await repository->getCachedStockQuantitiesAtLocation(storeId);
        negative = co_await repository->getNegativeStockAtLocation(storeId);
        const QHash<QString, QList<AutoApplySource>> sources = co_await repository->getAutoApplyLinksByDestProductId();
        // Rebuilds the repository's links as the state's own records, still keyed by destination
        // product: each keeps the source id, the source quantity and the quantity it yields.
        for (auto it = sources.constBegin(); it != sources.constEnd(); ++it) {
            QList<ConversionRecord> records;
            for (const AutoApplySource &source : it.value())
                records.append(ConversionRecord{source.fromId, source.fromQty, source.toQty});
            links.insert(it.key(), records);
        }
        // Set only after the last read. If the third read fails, the ids and quantities already
        // read are not published, so the state never mixes new figures with old ones.
        loaded = true;
    } catch (...) {
        LOG_WARN("QuickSaleBloc._loadInventoryForLocation") << describeError(std::current_exception());
    }
    // The cashier may have switched stores while the figures were read (or the page is gone): they
    // belong to the store they were read for, never to the one selected now. A large store's
    // figures read for nobody are let go on the pool: freeing them here would hold the UI thread.
    if (!self || !isSelectedStore(storeId)) {
        asyncutil::letGoOffThread(std::move(ids));
        asyncutil::letGoOffThread(std::move(quantities));
        co_return false;
    }
    bool knownChanged = false;
    // Either container reaching the limit is enough: 120 ids with 500 quantities go to the pool,
    // while 499 of each are compared on this thread.
    if (loaded && (ids.size() >= kCompareOffThreadFrom || quantities.size() >= kCompareOffThreadFrom)) {
        // A large store's figures are compared with those held on the pool; unchanged ones come
        // back as the held ones, so publishing them compares and frees nothing here.
        const QHash<QString, double> heldQuantities = state().inventoryQtyByProductId;
        // Started in a statement of its own: this compiler may destroy twice an argument object
        // made inside a co_await expression.
        QFuture<StockFigures> settling = asyncutil::runInBackground(
            [read = StockFigures{std::move(ids), std::move(quantities)},
             held = StockFigures{state().inventoryProductIdsAtLocation, heldQuantities}]() mutable {
                return settleStock(std::move(read), std::move(held));
            });
        StockFigures settled = co_await settling;
        // The comparison was another wait, so the store may have changed again or the bloc may be
        // gone. The earlier check does not cover this moment.
        if (!self || !isSelectedStore(storeId)) {
            asyncutil::letGoOffThread(std::move(settled.ids));
            asyncutil::letGoOffThread(std::move(settled.quantities));
            co_return false;
        }
        ids = std::move(settled.ids);
        quantities = std::move(settled.quantities);
        // Changed figures would otherwise be compared again, up to their first difference.
        knownChanged = settled.changed && state().inventoryQtyByProductId.isSharedWith(heldQuantities);
    }
    if (loaded) {
        // All figures go out in one publication, so listeners never see new ids beside old
        // quantities. A banner the cashier had dismissed is allowed to show again for the new
        // figures.
        QuickSaleState next = state().copyWith({.inventoryProductIdsAtLocation = std::move(ids),
                                                .inventoryQtyByProductId = std::move(quantities),
                                                .conversionAutoLinksByDestProductId = std::move(links),
                                                .negativeStockItems = std::move(negative),
                                                .negativeStockBannerDismissed = false,
                                                .clearInventoryLoadError = true});
        // The comparison is skipped only when the worker found a difference and the state still
        // shares the quantities it was compared with. In every other case emitState decides.
        if (knownChanged) emitChangedState(std::move(next));
        else emitState(std::move(next));
    } else {
        // A failed read leaves the figures in the state as they are and only adds the message.
        emitState(state().copyWith(
            {.inventoryLoadError = QStringLiteral("No se pudo cargar el inventario de esta tienda. Mostrando datos "
                                                  "guardados localmente — sincroniza para actualizar.")}));
    }
    co_return true;
}

// Follows the same contract as loadInventoryForLocation: true once a result or an error is
// published, false when the result no longer has a taker.
QCoro::Task<bool> QuickSaleBloc::loadPaymentMethodsForLocation(QString storeId) {
    QPointer<QuickSaleBloc> self(this);
    auto repository = m_paymentMethodsRepository;
    // The optional separates a failed read from a store without methods: an empty list is
    // published as a success and clears the error.
    std::optional<QList<PaymentMethod>> methods;
    QString failure;
    try {
        if (!repository) throw std::logic_error("sin repositorio de métodos de pago");
        methods = co_await repository->getByLocation(storeId);
    } catch (const ApiException &e) {
        // An ApiException brings its own message, which is shown as it is; any other failure gets
        // the fixed text below.
        failure = e.message();
    } catch (...) {
        failure = QStringLiteral("No se pudieron cargar métodos de pago");
    }
    if (!self || !isSelectedStore(storeId)) co_return false;
    if (methods) {
        emitState(state().copyWith({.activePaymentMethods = std::move(*methods), .clearPaymentMethodsError = true}));
    } else {
        emitState(state().copyWith({.paymentMethodsError = failure}));
    }
    co_return true;
}

// Reconciles the store's shift with the server and publishes the outcome. It does not raise
// activeShiftLoading itself: callers that want the loading sign set it first.
QCoro::Task<> QuickSaleBloc::fetchActiveShift(QString storeId) {
    QPointer<QuickSaleBloc> self(this);
    bool whole = false;
    // Shift calls take a numeric id, so the text is converted here: \" 12 \" gives 12, while
    // \"abc\", an empty id or \"0\" has no shift to ask for and clears everything about it.
    const qint64 locationId = storeId.trimmed().toLongLong(&whole);
    if (!whole || locationId <= 0) {
        emitState(state().copyWith({.activeShiftLoading = false,
                                    .isShiftTentative = false,
                                    .clearActiveShift = true,
                                    .clearShiftNotice = true,
                                    .clearSupersededByShiftServerId = true,
                                    .clearClosedRemotelyShiftServerId = true}));
        co_return;
    }
    auto repository = m_shiftRepository;
    std::optional<ShiftReconciliationResult> result;
    bool tentative = false;
    try {
        if (!repository) throw std::logic_error("sin repositorio de turnos");
        // The two answers are kept apart: if only the second call fails, the reconciliation is
        // still applied, with tentative left false.
        result = co_await repository->reconcileWithServer(locationId);
        tentative = co_await repository->isLocalShiftTentative(locationId);
    } catch (...) {
        LOG_WARN("QuickSaleBloc._fetchActiveShift") << describeError(std::current_exception());
    }
    // `self` is tested first because isSelectedStore is a member call and needs a living bloc.
    if (!self || !isSelectedStore(storeId)) co_return;
    // The result is applied to the state as it is now, not to one saved before the wait. After a
    // failure the shift already held stays, and only the loading sign ends.
    if (result) emitState(applyShiftReconciliation(state(), *result, tentative));
    else emitState(state().copyWith({.activeShiftLoading = false}));
}

// Loads a store's data one part after another: stock, then payment methods if asked, then the
// shift. A false from either loader means the store is no longer the selected one, so the
// remaining reads are skipped; a read that merely failed does not stop the others.
QCoro::Task<> QuickSaleBloc::loadStore(QString storeId, bool withMethods) {
    QPointer<QuickSaleBloc> self(this);
    const bool stock = co_await loadInventoryForLocation(storeId);
    if (!self || !stock) co_return;
    if (withMethods) {
        const bool methods = co_await loadPaymentMethodsForLocation(storeId);
        if (!self || !methods) co_return;
    }
    co_await fetchActiveShift(storeId);
}

// ---- Store, catalogue and customer

namespace {

struct CatalogLists {
    QList<Location> locations;
    QList<Product> products;
    QList<ProductCategory> categories;
};

// Starts the three reads before waiting for any of them. The repository is taken by value so that
// the coroutine itself keeps it alive until all three have ended.
QCoro::Task<CatalogLists> readCatalogTogether(std::shared_ptr<CatalogRepository> catalog) {
    if (!catalog) throw std::logic_error("sin repositorio de catálogo");
    auto locations = catalog->getLocations();
    auto products = catalog->getProducts();
    auto categories = catalog->getProductCategories();
    // All three are awaited even when one fails, so none is left running unowned.
    CatalogLists lists;
    std::exception_ptr failure;
    co_await asyncutil::awaitInto(std::move(locations), lists.locations, failure);
    co_await asyncutil::awaitInto(std::move(products), lists.products, failure);
    co_await asyncutil::awaitInto(std::move(categories), lists.categories, failure);
    // Thrown only after the last wait, so the caller gets either all three lists or none.
    if (failure) std::rethrow_exception(failure);
    co_return lists;
}

}  // namespace

// First load of the page: catalogue, then currencies, then the data of the chosen store. The order
// matters because the store can only be settled once the locations are known.
QCoro::Task<> QuickSaleBloc::onStarted() {
    QPointer<QuickSaleBloc> self(this);
    // While this flag is set, onLocalCatalogRefresh returns at once, so a refresh does not run
    // beside the first load.
    emitState(state().copyWith({.isCatalogLoading = true, .clearCatalogError = true}));
    std::optional<CatalogLists> lists;
    QString failure;
    try {
        lists = co_await readCatalogTogether(m_catalogRepository);
    } catch (const ApiException &e) {
        failure = e.message();
    } catch (...) {
        LOG_WARN("QuickSaleBloc._onStarted") << describeError(std::current_exception());
        failure = QStringLiteral("Error cargando datos");
    }
    if (!self) co_return;
    // After a failed read the lists already in the state stay, and neither currencies nor store
    // data are requested.
    if (!lists) {
        emitState(state().copyWith({.isCatalogLoading = false, .catalogError = failure}));
        co_return;
    }

    std::optional<Location> store = state().selectedLocation;
    // A business with one location has nothing to choose, so that one is selected. With several,
    // an earlier selection is kept; with none chosen yet, the store stays empty.
    if (lists->locations.size() == 1) store = lists->locations.first();
    // The store's methods and stock are emptied because loadStore reads them again below. The
    // shift shows as loading only when there is a store to read it for; otherwise it is cleared.
    QuickSaleState next = state().copyWith({.locations = lists->locations,
                                            .products = lists->products,
                                            .productCategories = lists->categories,
                                            .activePaymentMethods = QList<PaymentMethod>{},
                                            .isCatalogLoading = false,
                                            .selectedLocation = store,
                                            .inventoryProductIdsAtLocation = QSet<QString>{},
                                            .inventoryQtyByProductId = QHash<QString, double>{},
                                            .activeShiftLoading = store.has_value(),
                                            .clearPaymentMethodsError = true,
                                            .clearInventoryLoadError = true,
                                            .clearActiveShift = !store.has_value()});
    emitState(std::move(next));
    co_await loadCurrencies();
    if (!self) co_return;
    // Without a store there is nothing more to load: the rest comes when the cashier picks one and
    // onLocationSelected runs.
    if (store) co_await loadStore(store->id, true);
}

// Refreshes the currency list outside the checkout. No error reaches the cashier: after a failed
// read the currencies already held stay in use.
QCoro::Task<> QuickSaleBloc::loadCurrencies() {
    QPointer<QuickSaleBloc> self(this);
    auto catalog = m_catalogRepository;
    if (!catalog) co_return;
    QList<CurrencyInfo> currencies;
    try {
        currencies = co_await catalog->getCurrencies();
    } catch (...) {
        LOG_WARN("QuickSaleBloc.loadCurrencies") << "monedas no disponibles: " << describeError(std::current_exception());
        co_return;
    }
    // At the checkout the currencies it read on entering stand: its rates are the ones its lines
    // were priced at.
    if (!self || state().currentStep != 0) co_return;
    emitState(state().copyWith({.currencies = std::move(currencies)}));
}

// Reads the catalogue again without a loading sign. If any of the three reads fails, nothing is
// published and the page goes on with what it has.
QCoro::Task<> QuickSaleBloc::onLocalCatalogRefresh() {
    if (state().isCatalogLoading) co_return;
    QPointer<QuickSaleBloc> self(this);
    // The store as it was when the refresh began. If the cashier switches while the catalogue is
    // read, loadStore finds another store selected and drops what it read for this one.
    const std::optional<Location> store = state().selectedLocation;
    try {
        auto catalog = m_catalogRepository;
        if (!catalog) throw std::logic_error("sin repositorio de catálogo");
        CatalogueRead read;
        // These reads run one after another, each started when the last has ended; onStarted
        // starts its three together.
        read.locations = co_await catalog->getLocations();
        read.products = co_await catalog->getProducts();
        read.categories = co_await catalog->getProductCategories();
        if (!self) {
            // The page is gone: the catalogue read for it is let go on the pool.
            asyncutil::letGoOffThread(std::move(read.products));
            co_return;
        }
        bool knownChanged = false;
        if (read.products.size() >= kCompareOffThreadFrom) {
            // A large catalogue is compared with the one held on the pool: a pull often brings it
            // back unchanged, and then the held lists are published again, which costs nothing.
            const CatalogueRead held{state().locations, state().products, state().productCategories};
            QFuture<CatalogueRead> settling = asyncutil::runInBackground(
                [read = std::move(read), held]() mutable { return settleCatalogue(std::move(read), held); });
            read = co_await settling;
            if (!self) {
                asyncutil::letGoOffThread(std::move(read.products));
                co_return;
            }
            // Changed against what the state still holds: no need to compare it again here.
            const QuickSaleState &now = state();
            // Sharing shows that the state still holds the very lists the worker compared. If even
            // one was replaced meanwhile, the finding is out of date and emitState compares again.
            knownChanged = read.changed && now.products.isSharedWith(held.products) &&
                           now.locations.isSharedWith(held.locations) &&
                           now.productCategories.isSharedWith(held.categories);
        }
        QuickSaleState next = state().copyWith({.locations = std::move(read.locations),
                                                .products = std::move(read.products),
                                                .productCategories = std::move(read.categories)});
        if (knownChanged) emitChangedState(std::move(next));
        else emitState(std::move(next));
        co_await loadCurrencies();
        if (!self) co_return;
        // Payment methods are not read again here; the ones held stay, and so do the payment lines
        // that refer to them.
        if (store) co_await loadStore(store->id, false);
    } catch (...) {
        LOG_WARN("QuickSaleBloc._onLocalCatalogRefresh") << describeError(std::current_exception());
    }
}

QCoro::Task<> QuickSaleBloc::onLocationSelected(QuickSaleLocationSelected event) {
    QPointer<QuickSaleBloc> self(this);
    const QString storeId = event.location.id;
    // Everything that belongs to the old store is emptied before the first wait, so its stock,
    // methods or shift are not used with the new one. Customer and payment lines go too, while the
    // cart's items stay.
    emitState(resyncSinglePaymentIfNeeded(state().copyWith({.activePaymentMethods = QList<PaymentMethod>{},
                                                            .selectedLocation = event.location,
                                                            .selectedContact = std::nullopt,
                                                            .paymentEntries = QList<QuickSalePayLine>{},
                                                            .inventoryProductIdsAtLocation = QSet<QString>{},
                                                            .inventoryQtyByProductId = QHash<QString, double>{},
                                                            .activeShiftLoading = true,
                                                            .setSelectedContact = true,
                                                            .clearPaymentMethodsError = true,
                                                            .clearInventoryLoadError = true,
                                                            .clearActiveShift = true})));
    co_await loadStore(storeId, true);
    if (!self) co_return;
    // The sync above ran without payment methods. Now that loadStore may have brought them it runs
    // again, on the state as it is after the wait.
    emitState(resyncSinglePaymentIfNeeded(state()));
}

void QuickSaleBloc::onContactSelected(const QuickSaleContactSelected &event) {
    // An empty contact removes the customer. The flag goes with it because an empty optional alone
    // could not be told from a field left out.
    emitState(state().copyWith({.selectedContact = event.contact, .setSelectedContact = true}));
}

// Moves between steps. Step 1 is the checkout: on the way in, the methods are read if none are
// held, the currencies are read afresh and the payment lines are fitted to the total. Any other
// step is just published.
QCoro::Task<> QuickSaleBloc::onStepChanged(QuickSaleStepChanged event) {
    QPointer<QuickSaleBloc> self(this);
    std::optional<QList<CurrencyInfo>> currencies;
    if (event.step == 1) {
        if (state().selectedLocation && state().activePaymentMethods.isEmpty()) {
            const QString storeId = state().selectedLocation->id;
            // The answer is not needed: a failure has already put its error in the state, and the
            // step changes all the same.
            co_await loadPaymentMethodsForLocation(storeId);
            if (!self) co_return;
        }
        auto catalog = m_catalogRepository;
        try {
            if (!catalog) throw std::logic_error("sin repositorio de catálogo");
            currencies = co_await catalog->getCurrencies();
        } catch (...) {
            // Without currencies the checkout still works in the base currency, to 2 decimals.
            LOG_WARN("QuickSaleBloc._onStepChanged") << "monedas no disponibles: " << describeError(std::current_exception());
            currencies = QList<CurrencyInfo>{};
        }
        if (!self) co_return;
    }

    // `currencies` has a value only on the way into step 1; for other steps it is empty. The lines
    // below work on this unpublished copy, so step, currencies and payments appear together.
    QuickSaleState next = state().copyWith({.currentStep = event.step, .currencies = currencies});
    if (event.step == 1 && !next.activePaymentMethods.isEmpty()) {
        const qint64 defaultMethod = defaultPaymentMethodId(next.activePaymentMethods);
        // Zero means that no method can serve as the default. The step is still published, but no
        // payment line is made up.
        if (defaultMethod == 0) {
            emitState(std::move(next));
            co_return;
        }
        if (next.paymentEntries.isEmpty()) {
            // First entry to the checkout: one line with the default method takes the whole total.
            next.paymentEntries = {lineForCheckout(defaultMethod, next.currencies, next.total())};
        } else if (next.paymentEntries.size() == 1) {
            // Coming back with a single line keeps its method, or gives it the default if it has
            // none, and brings its amount to the current total. If the cart grew from 500 to 650,
            // the line follows to 650. Two or more lines are a split the cashier entered and are
            // left alone here.
            QuickSalePayLine line = next.paymentEntries.first();
            if (line.paymentMethodId < 1) line.paymentMethodId = defaultMethod;
            next.paymentEntries = {lineWithCupTotal(line, next.currencies, next.total())};
        }
    }
    if (event.step == 1) next = resyncSinglePaymentIfNeeded(std::move(next));
    emitState(std::move(next));
}

// ---- Shift

void QuickSaleBloc::onActiveShiftApplyOpened(const QuickSaleActiveShiftApplyOpened &event) {
    // A shift with id 0 counts as tentative, one with id 57 does not. The notice and its two ids
    // are cleared because they concern the shift held before this one.
    emitState(state().copyWith({.activeShift = event.shift,
                                .activeShiftLoading = false,
                                .isShiftTentative = event.shift.id == 0,
                                .clearShiftNotice = true,
                                .clearSupersededByShiftServerId = true,
                                .clearClosedRemotelyShiftServerId = true}));
}

// Shows the shift as loading and reads it again; without a store there is none to read, so it is
// cleared.
QCoro::Task<> QuickSaleBloc::onActiveShiftRefreshRequested() {
    if (!state().selectedLocation) {
        emitState(state().copyWith({.activeShiftLoading = false, .clearActiveShift = true}));
        co_return;
    }
    const QString storeId = state().selectedLocation->id;
    emitState(state().copyWith({.activeShiftLoading = true}));
    co_await fetchActiveShift(storeId);
}

// ---- Submission

namespace {

QString logFlag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The shortest text of the amount; a whole amount keeps a point and a zero.
QString logAmount(double value) {
    QString text = jsonf::shortestDouble(value);
    // Exponent and non-finite texts are left as they are: \"1e+25\" would otherwise turn into
    // \"1e+25.0\".
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

// The message for the first foreign line whose currency's rate is no longer the one it was
// priced at; none when every rate stands.
std::optional<QString> foreignRateChange(const QuickSaleState &state, const QList<CurrencyInfo> &fresh) {
    const std::optional<QString> base = baseCurrencyId(fresh);
    for (const QuickSalePayLine &line : state.paymentEntries) {
        // Base-currency lines have no rate that could move, and a line without a usable snapshot
        // has nothing to compare with.
        if (!line.paysInNonBaseCurrency(base) || !isUsableRate(line.exchangeRateSnapshot)) continue;
        const std::optional<CurrencyInfo> currency = currencyById(fresh, line.currencyId);
        // A currency that is missing from the new list, or has no usable rate there, is not
        // reported as a change.
        if (!currency || !isUsableRate(currency->exchangeRate)) continue;
        // The tolerance absorbs rounding in the stored doubles: 120 against 120.5 is a change, a
        // difference in the twelfth decimal is not.
        if (std::fabs(*currency->exchangeRate - *line.exchangeRateSnapshot) < 1e-9) continue;
        return QStringLiteral("La tasa de %1 cambió de %2 a %3. Revisa el cobro y confirma de nuevo.")
            .arg(currency->code, QString::number(*line.exchangeRateSnapshot, 'g', 12),
                 QString::number(*currency->exchangeRate, 'g', 12));
    }
    return std::nullopt;
}

}  // namespace

// Records the sale in stages: refuse if one is under way or the state cannot be submitted, refresh
// the currencies, check again, publish the submitting state, send the request and publish the
// outcome. The stages up to the request can each end the attempt, leaving the cart and payments in
// place for another try.
QCoro::Task<> QuickSaleBloc::onSubmitted() {
    QPointer<QuickSaleBloc> self(this);
    {
        const QuickSaleState &s = state();
        LOG_DEBUG("QuickSale") << "QuickSaleSubmitted recibido canSubmit=" << logFlag(s.canSubmit())
                               << " total=" << logAmount(s.total()) << " paymentSum=" << logAmount(s.paymentSum())
                               << " balanced=" << logFlag(s.paymentsBalanced()) << " step=" << s.currentStep
                               << " lines=" << s.paymentEntries.size();
        // A second confirmation while one is being recorded is refused as if the state already
        // said so: the published flag only comes after the currency read.
        const std::optional<QString> reason =
            m_submitInFlight ? std::optional<QString>(QStringLiteral("Enviando la venta…")) : s.submitBlockedReason();
        if (m_submitInFlight || !s.canSubmit()) {
            LOG_DEBUG("QuickSale") << "envío ignorado: " << reason.value_or(QStringLiteral("canSubmit=false"));
            co_return;
        }
    }
    // Raised before the first wait, so a second confirmation is already refused while the
    // currencies are read. Each exit below that finds the bloc alive must lower it again, or cart
    // and payment events would be dropped from then on.
    m_submitInFlight = true;

    std::optional<QList<CurrencyInfo>> fresh;
    try {
        auto catalog = m_catalogRepository;
        if (!catalog) throw std::logic_error("sin repositorio de catálogo");
        fresh = co_await catalog->getCurrencies();
    } catch (...) {
        // Not being able to refresh the currencies does not stop the sale: it goes on with the
        // rates the lines already have.
        LOG_DEBUG("QuickSale") << "aviso: no se pudieron refrescar monedas antes de enviar: "
                               << describeError(std::current_exception());
    }
    if (!self) co_return;
    // Taken after the wait, so it includes what other handlers published meanwhile. From here on
    // this copy is what gets checked and sent.
    QuickSaleState toSubmit = state();
    // An empty list is treated like a failed read and leaves the lines' rates alone.
    if (fresh && !fresh->isEmpty()) {
        // A rate that moved since the lines were priced changes what the customer owes in that
        // currency and the change counted for it: the cashier sees the new figures before anything
        // is recorded, and confirms again.
        const std::optional<QString> changed = foreignRateChange(toSubmit, *fresh);
        // Must follow the comparison, which needs the snapshots the lines were priced at. The
        // refusal below publishes this updated state, so the next confirmation starts from the new
        // figures.
        toSubmit = stateWithFreshForeignRates(std::move(toSubmit), *fresh);
        if (changed) {
            m_submitInFlight = false;
            emitState(toSubmit.copyWith({.isSubmitting = false, .error = *changed}));
            co_return;
        }
    }

    // Checked a second time because the wait and the new rates may have changed the answer: stock
    // or shift data can have arrived, or the payments may no longer match the total.
    if (!toSubmit.canSubmit()) {
        const QString reason = toSubmit.submitBlockedReason().value_or(QStringLiteral("No se puede confirmar la venta."));
        m_submitInFlight = false;
        emitState(toSubmit.copyWith({.isSubmitting = false, .error = reason}));
        co_return;
    }
    toSubmit = toSubmit.copyWith({.isSubmitting = true, .clearError = true});
    // The request below is built from the same copy that is published here, so what is sent is
    // what the page shows as being submitted.
    emitState(toSubmit);

    std::optional<Sale> sale;
    try {
        auto sales = m_salesRepository;
        if (!sales) throw std::logic_error("sin repositorio de ventas");
        // Built inside the try block, so a failure while putting the request together ends like a
        // failed call and the flag is still lowered.
        const CreateSaleRequest request = buildCreateSaleRequest(toSubmit);
        LOG_DEBUG("QuickSale") << "POST venta loc=" << request.locationId << " ítems=" << request.items.size()
                               << " pagos=" << request.payments.value_or(QList<CreateSaleOrderPaymentRequest>{}).size();
        sale = co_await sales->createSale(request);
        LOG_DEBUG("QuickSale") << "venta OK id=" << sale->id << " status=" << saleStatusName(sale->status);
    } catch (...) {
        LOG_WARN("QuickSale") << "error al crear venta: " << describeError(std::current_exception());
    }
    if (!self) co_return;
    // Lowered before the outcome is published, so that cart events sent in answer to it are taken
    // and not dropped.
    m_submitInFlight = false;
    // The outcome lands on the state as it is now: cart and payment events were held off, and
    // what other handlers loaded meanwhile (stock figures, the shift) stays.
    if (sale) {
        // The cart and payments are not emptied here: listeners can still read them beside the
        // created sale until the reset event.
        emitState(state().copyWith({.isSubmitting = false, .createdSale = std::move(*sale)}));
    } else {
        // Only the error changes: items and payment lines stay as they were, so the cashier can
        // confirm again without entering them anew.
        emitState(state().copyWith({.isSubmitting = false, .error = QStringLiteral("No se pudo registrar la venta")}));
    }
}

// ---- Cart

void QuickSaleBloc::emitTransientInventoryError(const QString &message) {
    // The message is published and then cleared straight away. If it stayed, a second refusal with
    // the same text would not change the error, and listeners could not tell it from the first.
    emitState(state().copyWith({.error = message}));
    emitState(state().copyWith({.clearError = true}));
}

// Tells whether the cart may hold `wanted` units of the product, counting all of them and not just
// those being added. With a limit of 5, asking for 6 is refused and 5 is accepted. A refusal also
// publishes the error, so callers just return.
bool QuickSaleBloc::allowsUnits(const QString &productId, qint64 wanted) {
    const QuickSaleState &s = state();
    if (!s.selectedLocation) return true;
    const Product *product = productById(s.products, productId);
    // Without a store, a known product or a limit there is nothing to check against, so the change
    // is allowed.
    if (!product) return true;
    const std::optional<qint64> limit =
        maxSaleUnitsForProduct(*product, s.inventoryQtyByProductId, s.conversionAutoLinksByDestProductId);
    if (!limit || *limit >= wanted) return true;
    // The text is built from `product`, which points into the current state, before anything new
    // is published.
    emitTransientInventoryError(stockRefusalMessage(product->name, *limit));
    return false;
}

// Common end of each cart change: the payments are fitted to the new items before the state goes
// out, so no listener sees a new total with the old single payment. Adding passes false for the
// flag, since it cannot empty the cart.
void QuickSaleBloc::publishCart(QList<CreateSaleLineRequest> items, bool leaveCheckoutIfEmpty) {
    QuickSaleState next = resyncSinglePaymentIfNeeded(state().copyWith({.items = std::move(items)}));
    if (leaveCheckoutIfEmpty) next = leaveCheckoutIfCartEmpty(std::move(next));
    emitState(std::move(next));
}

void QuickSaleBloc::onLineAdded(const QuickSaleLineAdded &event) {
    const CreateSaleLineRequest &line = event.line;
    if (line.quantity <= 0) return;
    // A line may come without a price; only a price that is present and invalid is refused.
    if (line.unitPrice && money::isInvalid(*line.unitPrice)) return;
    // The check counts the units already in the cart plus the new ones. With 4 in the cart and 2
    // added, it asks for 6.
    if (!allowsUnits(line.productId, cartQtyForProduct(state().items, line.productId) + line.quantity)) return;

    QList<CreateSaleLineRequest> items = state().items;
    // Changing this copy detaches it from the state's list, so the state stays as it was until
    // publishCart.
    for (CreateSaleLineRequest &existing : items) {
        // Lines merge only when both product and price match: 2 units at 10 plus 1 more at 10 give
        // one line of 3, while 1 at 8 becomes a line of its own.
        if (existing.productId != line.productId || !sameUnitPrice(existing.unitPrice, line.unitPrice)) continue;
        existing.quantity += line.quantity;
        publishCart(std::move(items), false);
        return;
    }
    items.append(line);
    publishCart(std::move(items), false);
}

void QuickSaleBloc::onProductQuantitySet(const QuickSaleProductQuantitySet &event) {
    if (event.quantity < 0) return;
    if (event.quantity > 0) {
        // A price above zero is needed only when units remain; quantity 0 removes the product and
        // passes without one.
        if (!event.unitPrice || money::isInvalid(*event.unitPrice) || !(*event.unitPrice > 0)) return;
        // The quantity is checked as it stands, without adding what the cart holds, because this
        // event replaces all the product's lines.
        if (!allowsUnits(event.productId, event.quantity)) return;
    }

    QList<CreateSaleLineRequest> items = state().items;
    qsizetype position = -1;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].productId == event.productId) {
            position = i;
            break;
        }
    }
    // Removes the product's lines at any price, so a product that had two prices ends with a
    // single line.
    items.removeIf([&](const CreateSaleLineRequest &line) { return line.productId == event.productId; });
    if (event.quantity > 0) {
        CreateSaleLineRequest line;
        line.productId = event.productId;
        line.productName = event.productName;
        line.unitPrice = event.unitPrice;
        line.quantity = event.quantity;
        // The new line takes the place of the first one removed. For A, B, A with A set to 5, the
        // position is 0, the removal leaves B, and the result is A with 5 units, then B. A product
        // not yet in the cart goes to the end.
        items.insert(position < 0 ? items.size() : std::min(position, items.size()), line);
    }
    publishCart(std::move(items), true);
}

void QuickSaleBloc::onProductDecrement(const QuickSaleProductDecrement &event) {
    QList<CreateSaleLineRequest> items = state().items;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // The price has to match as well, so the unit is taken from the line the cashier pointed
        // at and not from the same product at another price.
        if (items[i].productId != event.productId || !sameUnitPrice(items[i].unitPrice, event.unitPrice)) continue;
        // A line of 3 becomes 2, and a line of 1 is removed, so no line is left with zero units.
        // If no line matches, nothing is published.
        if (items[i].quantity > 1) items[i].quantity -= 1;
        else items.removeAt(i);
        publishCart(std::move(items), true);
        return;
    }
}

void QuickSaleBloc::onDiscountUpdated(const QuickSaleDiscountUpdated &event) {
    // Zero is accepted and takes the discount away; negative and invalid amounts leave the one in
    // force.
    if (money::isInvalid(event.amount) || event.amount < 0) return;
    emitState(resyncSinglePaymentIfNeeded(state().copyWith({.discountAmount = event.amount})));
}

// ---- Payment lines

void QuickSaleBloc::onSinglePaymentSelected(const QuickSaleSinglePaymentSelected &event) {
    QuickSaleState next = state();
    QuickSalePayLine line;
    if (next.paymentEntries.isEmpty()) {
        line = cupPayLine(event.paymentMethodId, next.currencies, next.total());
    } else {
        // When payments already exist, the first line keeps its other fields, takes the new method
        // and is refitted to the total. The other lines of a split are dropped below.
        line = lineWithCupTotal(next.paymentEntries.first().copyWith({.paymentMethodId = event.paymentMethodId}),
                                next.currencies, next.total());
    }
    next.paymentEntries = {line};
    emitState(resyncSinglePaymentIfNeeded(std::move(next)));
}

void QuickSaleBloc::onSplitPaymentsRequested() {
    QuickSaleState next = state();
    const qint64 defaultMethod = defaultPaymentMethodId(next.activePaymentMethods);
    if (defaultMethod == 0) return;
    // Starts as the default method, so with only one active method both lines use it; otherwise
    // the first different one is taken.
    qint64 second = defaultMethod;
    for (const PaymentMethod &method : next.activePaymentMethods) {
        if (method.id != defaultMethod) {
            second = method.id;
            break;
        }
    }
    // Both lines start at 0 because the division is not known yet. Once the cashier types an
    // amount in one, onPayAmountChanged gives the rest to the other.
    next.paymentEntries = {cupPayLine(defaultMethod, next.currencies, 0), cupPayLine(second, next.currencies, 0)};
    emitState(std::move(next));
}

void QuickSaleBloc::onPayLineAdded() {
    QuickSaleState next = state();
    const qint64 defaultMethod = defaultPaymentMethodId(next.activePaymentMethods);
    if (defaultMethod == 0) return;
    // What the lines so far leave unpaid, surcharges aside; the new line adds its own.
    const double total = next.total();
    // For a total of 100 with lines that already pay 60 of it, the new line takes 40 plus the
    // default method's surcharge.
    double remaining = total - next.paymentBaseSum();
    if (!(remaining > 0) || !(total > 0)) remaining = 0;
    remaining = std::min(remaining, total);
    const double pct = surchargePctFor(defaultMethod, next.activePaymentMethods);
    next.paymentEntries.append(cupPayLine(defaultMethod, next.currencies, withSurcharge(remaining, pct)));
    emitState(std::move(next));
}

void QuickSaleBloc::onPayLineRemoved(const QuickSalePayLineRemoved &event) {
    QuickSaleState next = state();
    // The last line cannot be removed, and an index out of range is ignored. When two lines become
    // one, the sync below can fit the remaining one to the total.
    if (next.paymentEntries.size() < 2 || event.index < 0 || event.index >= next.paymentEntries.size()) return;
    next.paymentEntries.removeAt(event.index);
    emitState(resyncSinglePaymentIfNeeded(std::move(next)));
}

void QuickSaleBloc::onPayTypeChanged(const QuickSalePayTypeChanged &event) {
    QuickSaleState next = state();
    if (event.index < 0 || event.index >= next.paymentEntries.size()) return;
    // Refers to an entry in the copy and is still read further down, so that entry is replaced
    // only at the end.
    const QuickSalePayLine &old = next.paymentEntries[event.index];
    QuickSalePayLine line = old.copyWith({.paymentMethodId = event.paymentMethodId});
    // Counted notes and coins make sense only for cash, so a change to another kind of method
    // clears both the tendered and the returned ones.
    if (!paymentMethodIsCash(next.activePaymentMethods, event.paymentMethodId)) {
        line.tenderDenominations.clear();
        line.changeDenominations.clear();
    }
    // The line keeps what it pays of the sale; only the surcharge follows the new method.
    const double oldPct = surchargePctFor(old.paymentMethodId, next.activePaymentMethods);
    const double newPct = surchargePctFor(event.paymentMethodId, next.activePaymentMethods);
    // With equal percentages the amounts are not recomputed, so a foreign figure the cashier typed
    // stays exactly as it was. When they differ, a line of 100 without surcharge moved to a method
    // with 10 percent becomes 110 and still pays 100 of the sale.
    if (oldPct != newPct) {
        const double base = basePart(old, next.activePaymentMethods, priceDecimals(next.currencies));
        line = lineWithCupTotal(line, next.currencies, withSurcharge(base, newPct));
    }
    next.paymentEntries[event.index] = line;
    emitState(resyncSinglePaymentIfNeeded(std::move(next)));
}

void QuickSaleBloc::onPayCurrencyChanged(const QuickSalePayCurrencyChanged &event) {
    QuickSaleState next = state();
    if (event.index < 0 || event.index >= next.paymentEntries.size()) return;
    const QuickSalePayLine &old = next.paymentEntries[event.index];
    const QString wanted = event.currencyId.trimmed();
    const std::optional<QString> base = baseCurrencyId(next.currencies);

    // Built new instead of copied: the old foreign figure, rate snapshot and counted denominations
    // belong to the previous currency and must not survive the change. Only the method and the
    // base amount are carried over.
    QuickSalePayLine line;
    line.paymentMethodId = old.paymentMethodId;
    line.amount = old.amount;
    // For the base currency the block is skipped, and the line has no currency, foreign amount or
    // rate.
    if (!base || wanted != *base) {
        const std::optional<CurrencyInfo> currency = currencyById(next.currencies, wanted);
        // An unknown currency or one without a usable rate changes nothing: the line keeps the
        // currency it had.
        if (!currency || !isUsableRate(currency->exchangeRate)) return;
        const double rate = *currency->exchangeRate;
        line.currencyId = currency->id;
        // The smallest figure in the currency that covers the amount. For 1000 at a rate of 120
        // with 2 decimals, 8.3333 goes up to 8.34, because 8.33 would be worth only 999.6. The
        // base amount stays 1000.
        line.amountForeign = foreignFigureCovering(old.amount, rate, currency->decimals);
        line.exchangeRateSnapshot = rate;
    }
    next.paymentEntries[event.index] = line;
    emitState(resyncSinglePaymentIfNeeded(std::move(next)));
}

// Applies an amount typed into one line and lets another line take up the difference. For a line
// in a foreign currency the typed amount is in that currency; otherwise it is in the base
// currency.
void QuickSaleBloc::onPayAmountChanged(const QuickSalePayAmountChanged &event) {
    QuickSaleState next = state();
    if (event.index < 0 || event.index >= next.paymentEntries.size()) return;
    if (money::isInvalid(event.amount)) return;
    const int decimals = priceDecimals(next.currencies);
    const QuickSalePayLine &old = next.paymentEntries[event.index];

    // With three lines, editing the first or second makes the third absorb the rest, and editing
    // the third makes the second do so. A single line has none to absorb it, shown by -1.
    const qsizetype count = next.paymentEntries.size();
    // The line that takes what the others leave of the sale: the last one other than the edited.
    const qsizetype absorbing = count < 2 ? -1 : (event.index == count - 1 ? count - 2 : count - 1);

    QuickSalePayLine edited;
    if (old.paysInNonBaseCurrency(baseCurrencyId(next.currencies))) {
        // The rate comes from the current list if the currency has one there; otherwise the line's
        // own snapshot is used. If the rate found is not usable, the edit is dropped.
        const std::optional<CurrencyInfo> currency = currencyById(next.currencies, old.currencyId);
        const std::optional<double> rate =
            currency && currency->exchangeRate ? currency->exchangeRate : old.exchangeRateSnapshot;
        if (!isUsableRate(rate)) return;
        // The customer can only hand over figures on the currency's grid; what they are worth is
        // that figure at the rate, on the base grid.
        const int foreignDecimals = currency ? std::clamp(currency->decimals, 0, 8) : 2;
        const double handed = money::round(event.amount, foreignDecimals);
        // The starting value is what the figure is worth: 8.33 at a rate of 120 gives 999.6. The
        // loop below may replace it with the amount the figure was meant to cover.
        edited = old.copyWith({.amount = roundToDecimals(decimals, *rate * handed),
                               .amountForeign = handed,
                               .exchangeRateSnapshot = rate});
        // A figure pays the line's amount, or all the sale leaves to it, only when it is worth at
        // least that much and is the smallest figure that is (the excess is change): one unit
        // less would leave something owed, and a smaller figure pays only what it is worth.
        double coverable = next.total();
        // The edited line is left out because its value is being worked out, and the absorbing one
        // because it is recomputed afterwards. What remains is the most the edited line could have
        // to cover.
        for (qsizetype i = 0; i < count; ++i)
            if (i != event.index && i != absorbing)
                coverable -= basePart(next.paymentEntries[i], next.activePaymentMethods, decimals);
        // The surcharge of the line's own method is added, since the customer pays it on top of
        // the part of the sale.
        coverable = roundToDecimals(
            decimals, withSurcharge(coverable, surchargePctFor(old.paymentMethodId, next.activePaymentMethods)));
        // The line's previous amount is tried first, then all that the sale leaves to it; the
        // first match wins.
        for (const double target : {old.amount, coverable}) {
            if (!(target > 0) || !(handed > 0)) continue;
            // Half a unit of the currency's grid is enough to match equal figures despite rounding
            // in doubles. For a target of 1000 at 120, a typed 8.34 matches and the line pays
            // 1000, not 1000.8; 8.33 does not match and pays 999.6.
            if (std::fabs(handed - foreignFigureCovering(target, *rate, foreignDecimals)) < money::unit(foreignDecimals) / 2) {
                edited.amount = roundToDecimals(decimals, target);
                break;
            }
        }
    } else {
        edited = old.copyWith({.amount = roundToDecimals(decimals, event.amount)});
    }
    // Stored before the sum below, which has to count the line with its new value.
    next.paymentEntries[event.index] = edited;

    if (absorbing >= 0) {
        // The last other line takes what the rest leaves of the sale, plus its own surcharge.
        double others = 0;
        for (qsizetype i = 0; i < count; ++i)
            if (i != absorbing) others += basePart(next.paymentEntries[i], next.activePaymentMethods, decimals);
        // For a total of 100 with 60 typed, the absorbing line takes 40. With 130 typed the rest
        // would be -30, so it is held at 0 and the excess stays on the edited line.
        double rest = roundToDecimals(decimals, next.total() - others);
        if (rest < 0) rest = 0;
        const QuickSalePayLine &target = next.paymentEntries[absorbing];
        const double pct = surchargePctFor(target.paymentMethodId, next.activePaymentMethods);
        // The line keeps its method and gets its new amount with the surcharge included.
        next.paymentEntries[absorbing] = lineWithCupTotal(target, next.currencies, withSurcharge(rest, pct));
    }
    // Published as computed, without the single-payment sync that follows a change of method or
    // currency.
    emitState(std::move(next));
}

void QuickSaleBloc::onPayDenominationsChanged(const QuickSalePayDenominationsChanged &event) {
    QuickSaleState next = state();
    if (event.index < 0 || event.index >= next.paymentEntries.size()) return;
    // A reference into the copied list, so both assignments change the entry that is published.
    // The counts are stored as given, and the line's amount does not change.
    QuickSalePayLine &line = next.paymentEntries[event.index];
    line.tenderDenominations = event.tender;
    line.changeDenominations = event.change;
    emitState(std::move(next));
}

// ---- Reset

void QuickSaleBloc::onResetAfterSale() {
    // Clears what belonged to the finished sale and returns to step 0. Store, catalogue, stock
    // figures, payment methods and shift stay, so the next sale can begin without loading. Being
    // back at step 0 also lets loadCurrencies publish again.
    emitState(resyncSinglePaymentIfNeeded(state().copyWith({.currentStep = 0,
                                                            .selectedContact = std::nullopt,
                                                            .items = QList<CreateSaleLineRequest>{},
                                                            .discountAmount = 0.0,
                                                            .paymentEntries = QList<QuickSalePayLine>{},
                                                            .setSelectedContact = true,
                                                            .clearCreatedSale = true,
                                                            .clearError = true})));
}
