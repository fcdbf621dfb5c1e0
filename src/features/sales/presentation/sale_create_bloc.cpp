/*
 * Turns the wizard's events into new states, each made by copying the current state with a few
 * fields changed. The constructor ties every event type to its handler; simple edits publish at
 * once, while loading, choosing a store and submitting wait for a repository. Loading fills the
 * catalogue lists and the money decimals, choosing a store fills the product ids held there, and
 * submitting turns the collected state into one request that ends as either a created sale or an
 * error text.
 */
#include "features/sales/presentation/sale_create_bloc.h"
#include "features/sales/presentation/quick_sale_rules.h"

#include "core/api/api_exception.h"
#include "core/async/await_all.h"
#include "core/utils/error_text.h"
#include "core/utils/log.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/sales/data/sales_repository.h"

#include <QPointer>

#include <exception>
#include <stdexcept>

// onSubmitted() publishes this text before anything is sent to the repository.
const QString SaleCreateBloc::kNotACustomer = QStringLiteral(
    "El contacto seleccionado no es cliente. Elige un contacto con rol cliente o deja el campo vacío.");

namespace {

// Carries the three lists together, so that they reach the state in one change and no screen sees
// half a catalogue.
struct SaleCatalogLists {
    QList<Location> locations;
    QList<Product> products;
    QList<Contact> contacts;
};

// The three reads run together; all three are awaited even when one fails, so none is left
// running unowned. The first failure is rethrown.
QCoro::Task<SaleCatalogLists> readCatalog(std::shared_ptr<CatalogRepository> catalog) {
    // Thrown inside the coroutine, so it surfaces at the caller's co_await. onStarted() does not
    // show this text: it is no ApiException and ends as the general loading message.
    if (!catalog) throw std::logic_error("sin repositorio de catálogo");
    // A QCoro task starts running when it is called, so the three reads overlap although they are
    // awaited one after another below.
    auto locations = catalog->getLocations(false);
    auto products = catalog->getProducts(false);
    auto contacts = catalog->getContacts(false, QStringLiteral("customer"));
    SaleCatalogLists lists;
    std::exception_ptr failure;
    co_await asyncutil::awaitInto(std::move(locations), lists.locations, failure);
    co_await asyncutil::awaitInto(std::move(products), lists.products, failure);
    co_await asyncutil::awaitInto(std::move(contacts), lists.contacts, failure);
    // Comes after the last await on purpose. If only the products fail, the stores and contacts
    // already read are given up as well.
    if (failure) std::rethrow_exception(failure);
    co_return lists;
}

}  // namespace

SaleCreateBloc::SaleCreateBloc(std::shared_ptr<SalesRepository> salesRepository,
                               std::shared_ptr<CatalogRepository> catalogRepository,
                               std::shared_ptr<InventoryRepository> inventoryRepository)
    : m_salesRepository(std::move(salesRepository)),
      m_catalogRepository(std::move(catalogRepository)),
      m_inventoryRepository(std::move(inventoryRepository)) {
    on<SaleCreateStarted>([this](SaleCreateStarted) { return onStarted(); });
    on<SaleCreateStepChanged>([this](SaleCreateStepChanged event) -> QCoro::Task<> {
        emitState(state().copyWith({.currentStep = event.step}));
        co_return;
    });
    on<SaleCreateLocationSelected>([this](SaleCreateLocationSelected event) { return onLocationSelected(event); });
    on<SaleCreateContactSelected>([this](SaleCreateContactSelected event) -> QCoro::Task<> {
        // A field left out of copyWith() keeps its value, so an empty contact cannot express
        // removal; the separate flag does.
        if (event.contact) emitState(state().copyWith({.selectedContact = event.contact}));
        else emitState(state().copyWith({.clearContact = true}));
        co_return;
    });
    on<SaleCreateNotesUpdated>([this](SaleCreateNotesUpdated event) -> QCoro::Task<> {
        emitState(state().copyWith({.notes = event.notes}));
        co_return;
    });
    on<SaleCreateDiscountUpdated>([this](SaleCreateDiscountUpdated event) -> QCoro::Task<> {
        // Taken as sent, without a range check here; onSubmitted() asks canConfirm() before
        // recording.
        emitState(state().copyWith({.discountAmount = event.amount}));
        co_return;
    });
    on<SaleCreateLineAdded>([this](SaleCreateLineAdded event) -> QCoro::Task<> {
        // A product already in the list gets a further line of its own.
        QList<CreateSaleLineRequest> items = state().items;
        // Works on a copy: QList shares its data until changed, so the published state keeps its
        // own lines until the new state replaces it.
        items.append(event.line);
        emitState(state().copyWith({.items = std::move(items)}));
        co_return;
    });
    on<SaleCreateLineRemoved>([this](SaleCreateLineRemoved event) -> QCoro::Task<> {
        onLineRemoved(event);
        co_return;
    });
    on<SaleCreateLineUpdated>([this](SaleCreateLineUpdated event) -> QCoro::Task<> {
        onLineUpdated(event);
        co_return;
    });
    on<SaleCreateSubmitted>([this](SaleCreateSubmitted) { return onSubmitted(); });
}

QCoro::Task<> SaleCreateBloc::onStarted() {
    QPointer<SaleCreateBloc> self(this);
    emitState(state().copyWith({.isCatalogLoading = true, .clearCatalogError = true}));
    // Stays empty on failure, which keeps a failed read apart from a catalogue that was read and
    // has no entries.
    std::optional<SaleCatalogLists> lists;
    QString failure;
    try {
        lists = co_await readCatalog(m_catalogRepository);
    } catch (const ApiException &e) {
        failure = e.message();
    } catch (...) {
        LOG_WARN("SaleCreateBloc._onStarted") << describeError(std::current_exception());
        failure = QStringLiteral("Error cargando datos");
    }
    // The base currency's decimals put prices and totals on its grid; the device's copy of the
    // currencies answers offline.
    std::optional<int> decimals;
    // A try of its own: without the currencies the wizard still opens, and moneyDecimals stays as
    // it was.
    try {
        if (m_catalogRepository) decimals = quick_sale::priceDecimals(co_await m_catalogRepository->getCurrencies());
    } catch (...) {
        LOG_WARN("SaleCreateBloc._onStarted") << "monedas no disponibles: " << describeError(std::current_exception());
    }
    if (!self) co_return;
    // Published before the lists are looked at, so the money grid is updated even when the
    // catalogue read failed.
    if (decimals) emitState(state().copyWith({.moneyDecimals = *decimals}));
    if (!lists) {
        // The lists keep what they held.
        emitState(state().copyWith({.isCatalogLoading = false, .catalogError = failure}));
        co_return;
    }
    emitState(state().copyWith({.locations = std::move(lists->locations),
                                .products = std::move(lists->products),
                                .contacts = std::move(lists->contacts),
                                .isCatalogLoading = false}));
}

QCoro::Task<> SaleCreateBloc::onLocationSelected(SaleCreateLocationSelected event) {
    QPointer<SaleCreateBloc> self(this);
    // Remembered to recognise the answer later: with store A chosen and then B before A's answer
    // arrives, A's ids no longer match the selected store and are dropped.
    const QString storeId = event.location.id;
    // Customer, notes, lines and discount stay, also lines not offered at the new store.
    emitState(state().copyWith(
        {.selectedLocation = event.location, .inventoryProductIdsAtLocation = QSet<QString>{}}));
    QSet<QString> ids;
    auto repository = m_inventoryRepository;
    try {
        if (!repository) throw std::logic_error("sin repositorio de inventario");
        ids = co_await repository->getProductIdsAtLocation(storeId);
    } catch (...) {
        LOG_WARN("SaleCreateBloc._onLocationSelected") << describeError(std::current_exception());
        // A failed read counts as no known products; it is logged and no error reaches the state.
        ids.clear();
    }
    // The answer belongs to the store it was read for: dropped when another one is chosen now.
    if (!self || !state().selectedLocation || state().selectedLocation->id != storeId) co_return;
    emitState(state().copyWith({.inventoryProductIdsAtLocation = std::move(ids)}));
}

void SaleCreateBloc::onLineRemoved(const SaleCreateLineRemoved &event) {
    QList<CreateSaleLineRequest> items = state().items;
    // An index outside the list is ignored without a new state: with two lines, 0 and 1 are
    // accepted, -1 and 2 are not.
    if (event.index < 0 || event.index >= items.size()) return;
    items.removeAt(event.index);
    emitState(state().copyWith({.items = std::move(items)}));
}

void SaleCreateBloc::onLineUpdated(const SaleCreateLineUpdated &event) {
    QList<CreateSaleLineRequest> items = state().items;
    if (event.index < 0 || event.index >= items.size()) return;
    items[event.index] = event.line;
    emitState(state().copyWith({.items = std::move(items)}));
}

QCoro::Task<> SaleCreateBloc::onSubmitted() {
    // One recording at a time; a discount below zero or above the subtotal would only be refused by
    // the server at replay.
    if (!state().canConfirm() || state().isSubmitting) co_return;
    QPointer<SaleCreateBloc> self(this);
    emitState(state().copyWith({.isSubmitting = true, .clearError = true}));
    // Used only up to the co_await below, since other handlers may publish a new state while this
    // one waits.
    const SaleCreateState &s = state();
    if (s.selectedContact && !s.selectedContact->isCustomer) {
        emitState(state().copyWith({.isSubmitting = false, .error = kNotACustomer}));
        co_return;
    }

    // Built before the wait, so edits that arrive during the recording do not change what is
    // recorded.
    CreateSaleRequest request = s.request();

    std::optional<Sale> sale;
    QString failure;
    // The local copy shares ownership and keeps the repository alive for the length of the call.
    auto repository = m_salesRepository;
    try {
        if (!repository) throw std::logic_error("sin repositorio de ventas");
        sale = co_await repository->createSale(std::move(request));
    } catch (const ApiException &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        // A local failure (the database, above all) is shown too; the entered data stays.
        LOG_WARN("SaleCreateBloc._onSubmitted") << describeError(std::current_exception());
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        LOG_WARN("SaleCreateBloc._onSubmitted") << describeError(std::current_exception());
    }
    if (!self) co_return;
    if (sale) {
        emitState(state().copyWith({.isSubmitting = false, .createdSale = std::move(*sale)}));
        co_return;
    }
    // Covers exceptions without a readable text and messages that are blank, so the user is not
    // shown an empty error.
    if (failure.trimmed().isEmpty()) failure = QStringLiteral("No se pudo registrar la venta");
    emitState(state().copyWith({.isSubmitting = false, .error = failure}));
}
