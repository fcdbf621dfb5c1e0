/*
 * Builds a sale wizard whose loads and submissions a test can steer step by step. A test calls
 * buildWizard first, since the wizard pointer is null until then, then startWizard, and from there
 * adds events and waits on the state read through w(). The wizard's own catalogue and inventory
 * work on the same database, connectivity and locations as the inherited fixture, so rows written
 * here reach both. Gates in the catalogue and in the inventory's remote hold reads open, and
 * tear-down has to release them.
 */
#pragma once
// The back-office sale wizard over real repositories: the point of sale's seeded tenant (one store,
// "Tienda Centro", five products, one without a price), a second store, two contacts (one a
// customer), the stand-in server in-process and a device that starts offline. Its own catalogue
// can fail or hold the product read, and its own stock can hold the server's per-store read.
#include "core/api/api_exception.h"
#include "features/sales/held_loads.h"
#include "features/sales/presentation/sale_create_bloc.h"
#include "features/sales/quick_sale_server_fixture.h"

namespace salecreatetest {

using namespace quicksaletest;

// A catalogue whose product read a test can fail (as a server failure or a local one) or hold.
class ScriptedCatalog : public CatalogRepository {
public:
    using CatalogRepository::CatalogRepository;
    enum class Failure { none, server, local };
    Failure productsFailure = Failure::none;
    std::shared_ptr<AsyncEvent> productsGate;
    int productReads = 0;
    QCoro::Task<QList<Product>> getProducts(bool forceRefresh) override {
        // Counted before the gate, so a held read already shows in productReads. The local copy of
        // the gate keeps the event alive while suspended, even if the test resets productsGate.
        // The failure is looked at after the wait, so it can still be chosen during the hold.
        ++productReads;
        if (auto gate = productsGate) co_await gate->wait();
        if (productsFailure == Failure::server) throw ApiException(QStringLiteral("Sin conexión con el servidor"), 503);
        if (productsFailure == Failure::local) throw std::runtime_error("disco ilegible");
        co_return co_await CatalogRepository::getProducts(forceRefresh);
    }
};

class SaleCreateFixture : public QuickSaleServerFixture {
protected:
    void SetUp() override {
        QuickSaleServerFixture::SetUp();
        addStore(QStringLiteral("2"), QStringLiteral("Tienda Norte"));
        // c1 and c3 are customers and c2 is a supplier only; c2 has no phone and c3 no email, so
        // null columns are present too.
        exec(QStringLiteral("INSERT INTO contacts (id, name, email, phone, is_customer, is_supplier) VALUES "
                            "('c1', 'Ana Pérez', 'ana@correo.cu', '5551111', 1, 0), "
                            "('c2', 'Distribuidora Sol', 'ventas@sol.cu', NULL, 0, 1), "
                            "('c3', 'Bruno Díaz', NULL, '5552222', 1, 0)"));
    }
    void TearDown() override {
        // Both gates open before the wait: a read still held would keep wizardIdle false until the
        // wait ran out. The base is torn down last, once no wizard work needs its server or
        // database.
        if (wizardCatalog->productsGate) wizardCatalog->productsGate->set();
        heldRemote->hold.gate->set();
        if (wizard) testsupport::waitUntil([&] { return wizardIdle(); });
        QuickSaleServerFixture::TearDown();
    }

    void buildWizard() {
        wizard = std::make_shared<SaleCreateBloc>(salesRepository, wizardCatalog, wizardInventory);
        // Keeps a copy of each announced state in order, so passing states can be checked
        // afterwards. The state the wizard is built with is not recorded.
        QObject::connect(wizard.get(), &StateHolderBase::stateChanged, [this] { states.push_back(wizard->state()); });
    }
    const SaleCreateState &w() const { return wizard->state(); }
    bool wizardIdle() const { return !w().isCatalogLoading && !w().isSubmitting && !heldStockRead(); }
    // True from the moment the stock read arrives at its gate until the gate is set; a read that
    // has not arrived yet does not count.
    bool heldStockRead() const { return heldRemote->hold.reached && !heldRemote->hold.gate->isSet(); }
    void startWizard() {
        wizard->add(SaleCreateStarted{});
        // A failed ASSERT leaves just this helper, and the calling test runs on.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !w().isCatalogLoading; }));
    }
    Location store(const char *id) const {
        for (const Location &l : w().locations)
            if (l.id == QLatin1String(id)) return l;
        // A store missing from the wizard's state comes back with its id alone, which also happens
        // when the stores have not been loaded yet.
        Location unknown;
        unknown.id = QString::fromLatin1(id);
        return unknown;
    }
    Contact contact(const char *id) const {
        Contact c;
        c.id = QString::fromLatin1(id);
        // Read from the database, not from the wizard's state, so it works before the wizard
        // starts; an unknown id gives a contact with nothing else filled.
        const QList<Contact> all = testsupport::runTask(contacts->getAll());
        for (const Contact &each : all)
            if (each.id == c.id) return each;
        return c;
    }
    static CreateSaleLineRequest line(const char *productId, const char *name, qint64 quantity, double price) {
        CreateSaleLineRequest l;
        l.productId = QString::fromLatin1(productId);
        l.productName = QString::fromUtf8(name);
        l.quantity = quantity;
        l.unitPrice = price;
        return l;
    }
    void submitAndSettle() {
        wizard->add(SaleCreateSubmitted{});
        // Waits for the submission to end, whether it succeeded or failed; the test must check
        // which.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !w().isSubmitting; }));
    }
    int count(const QString &sql) {
        return tenant.sql([sql](Db &d) { return d.scalar(sql).toInt(); });
    }
    double stockOf(const char *productId) {
        const QString id = QString::fromLatin1(productId);
        return tenant.sql([id](Db &d) {
            return d.scalar(QStringLiteral("SELECT SUM(current_stock) FROM inventory_items WHERE product_id = ? AND "
                                           "location_id = '1'"),
                            {id})
                .toDouble();
        });
    }

    // Members are initialised in the order written: contacts must precede the catalogue, and
    // heldRemote the inventory that takes it.
    std::shared_ptr<ContactDao> contacts = std::make_shared<ContactDao>(db);
    std::shared_ptr<ScriptedCatalog> wizardCatalog = std::make_shared<ScriptedCatalog>(
        std::make_shared<CatalogRemoteSource>(signedIn.api), catalogAuth, std::make_shared<ProductDao>(db), locations,
        contacts, std::make_shared<CatalogSyncMetaDao>(db), std::make_shared<CurrencyDao>(db),
        std::make_shared<CurrencyDenominationsDao>(db), std::make_shared<ProductConversionLinkDao>(db), connectivity,
        std::make_shared<LocationPhotoCacheService>(locations, connectivity, signedIn.api));
    std::shared_ptr<salestest::HeldInventoryRemote> heldRemote =
        std::make_shared<salestest::HeldInventoryRemote>(signedIn.api);
    std::shared_ptr<InventoryRepository> wizardInventory = std::make_shared<InventoryRepository>(
        heldRemote, std::make_shared<InventoryLotRemoteSource>(signedIn.api), std::make_shared<InventoryItemDao>(db),
        std::make_shared<InventoryLotDao>(db), std::make_shared<SyncCheckpointDao>(db), connectivity,
        std::make_shared<ProductDao>(db), std::make_shared<MovementDao>(db), locations, shifts,
        std::make_shared<ProductConversionLinkDao>(db), std::make_shared<InventoryConversionDao>(db), syncQueue);
    std::shared_ptr<SaleCreateBloc> wizard;
    std::vector<SaleCreateState> states;
};

}  // namespace salecreatetest
