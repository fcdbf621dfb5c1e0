// Work started for one signed-in account never writes into the next account's tenant file.
#include "core/async/async_event.h"
#include "core/database/app_database.h"
#include "core/database/daos/catalog_sync_meta_dao.h"
#include "core/database/daos/contact_dao.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/currency_denominations_dao.h"
#include "core/database/daos/dashboard_cache_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/settings_cache_dao.h"
#include "features/catalog/data/catalog_remote_source.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/catalog/data/catalog_test_support.h"
#include "features/payment_types/data/payment_method_remote_source.h"
#include "features/payment_types/data/payment_methods_repository.h"
#include "features/settings/data/settings_remote_source.h"
#include "features/settings/data/settings_repository.h"
#include "services/location_photo_cache_service.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/temp_env.h"

#include <QDir>
#include <gtest/gtest.h>

#include <functional>

using testsupport::runTask;

namespace {

// Every answer waits for the gate: the test decides when "the server" answers.
struct Gate {
    // Held by shared pointer so a suspended request can keep its own event alive after the gate
    // has been replaced by a new one.
    std::shared_ptr<AsyncEvent> open = std::make_shared<AsyncEvent>();
    // Goes up just before a request suspends and never comes down, so it counts requests that
    // reached a fake remote since this gate was created.
    int waiting = 0;
};

class GatedCatalogRemote : public CatalogRemoteSource {
public:
    explicit GatedCatalogRemote(Gate *gate) : m_gate(gate) {}
    QCoro::Task<CatalogPage<Product>> getProducts(int page) override {
        // The event is copied into the coroutine frame before suspending. The test assigns a new
        // Gate between cases, and reading m_gate->open again after the wait could then pick up a
        // different event.
        auto open = m_gate->open;
        ++m_gate->waiting;
        co_await open->wait();
        CatalogPage<Product> items;
        // Only page 1 carries an item. Page 2 and later come back empty, so there is nothing more
        // to collect after the first answer.
        if (page == 1) {
            Product p;
            p.id = QStringLiteral("pa");
            p.name = QStringLiteral("Producto de A");
            items.items.append(p);
        }
        co_return items;
    }
    QCoro::Task<CatalogPage<Location>> getLocations(int page) override {
        auto open = m_gate->open;
        ++m_gate->waiting;
        co_await open->wait();
        CatalogPage<Location> stores;
        if (page > 1) co_return stores;
        for (const char *id : {"a1", "a2"}) {
            Location l;
            l.id = QString::fromLatin1(id);
            l.name = QStringLiteral("Tienda de A");
            // Read after the gate opens, not when the request starts, so the value must stay put
            // from the start of a case until its answer is delivered.
            l.organizationId = m_organizationId;
            stores.items.append(l);
        }
        co_return stores;
    }
    // Set by the test before it starts a store request. Empty yields stores that name no
    // organisation, so nothing in the row itself tells whose they are.
    std::optional<QString> m_organizationId;

private:
    Gate *m_gate;
};

class GatedSettingsRemote : public SettingsRemoteSource {
public:
    explicit GatedSettingsRemote(Gate *gate) : SettingsRemoteSource(nullptr), m_gate(gate) {}
    QCoro::Task<GroupedSettings> getGroupedSettings() override {
        auto open = m_gate->open;
        ++m_gate->waiting;
        co_await open->wait();
        GroupedSettings settings;
        settings.company = QJsonObject{{"name", "Empresa A"}};
        co_return settings;
    }

private:
    Gate *m_gate;
};

class GatedPaymentRemote : public PaymentMethodRemoteSource {
public:
    explicit GatedPaymentRemote(Gate *gate) : PaymentMethodRemoteSource(nullptr), m_gate(gate) {}
    // The store id is ignored: every store gets the same single method, which is enough to make a
    // write under any cache key visible.
    QCoro::Task<QList<PaymentMethod>> getByLocation(QString) override {
        auto open = m_gate->open;
        ++m_gate->waiting;
        co_await open->wait();
        co_return QList<PaymentMethod>{methodOfA()};
    }
    QCoro::Task<PaginatedResponse<PaymentMethod>> getPage(int) override {
        auto open = m_gate->open;
        ++m_gate->waiting;
        co_await open->wait();
        PaginatedResponse<PaymentMethod> page;
        page.items = {methodOfA()};
        // Matches the one item above, so the first page already accounts for the whole result.
        page.total = 1;
        co_return page;
    }

private:
    static PaymentMethod methodOfA() {
        PaymentMethod m;
        m.id = 11;
        m.name = QStringLiteral("Zelle de A");
        return m;
    }
    Gate *m_gate;
};

// Two accounts on one device: A is signed in (its file bound) with B's file already holding B's
// own data. A's work waits for the server; A signs out and B signs in; then A's answer arrives.
class DbTenantBinding : public testsupport::TempEnvTest {
protected:
    // The order matters: B's file is filled and recorded while B is bound, and only then is A
    // bound and signed in. Each test therefore begins with A active and B's file at a known state.
    void SetUp() override {
        // B's own data, written while B was signed in earlier.
        runTask(db->bindToTenant(kB));
        Location own;
        own.id = QStringLiteral("b1");
        own.name = QStringLiteral("Tienda de B");
        own.organizationId = QStringLiteral("B");
        runTask(locations->upsertAll({own}));
        Product product;
        product.id = QStringLiteral("pb");
        product.name = QStringLiteral("Producto de B");
        runTask(products->upsertAll({product}));
        runTask(settingsCache->put(SettingsRepository::kGroupedSettingsKey, QStringLiteral("{\"company\":{\"name\":\"B\"}}")));
        // An empty list is stored rather than nothing, so the snapshot shows "[]" here and would
        // differ if A's method list replaced it.
        runTask(dashboardCache->put(PaymentMethodsRepository::kAdminCacheKey, QStringLiteral("[]")));
        runTask(dashboardCache->put(PaymentMethodsRepository::locationCacheKey(QStringLiteral("b1")), QStringLiteral("[]")));
        // Must be taken before the unbind below, because the DAOs read through the shared database
        // object and so see the tenant bound at that moment.
        bToFile = snapshotOfB();
        runTask(db->unbindTenant());

        runTask(db->bindToTenant(kA));
        auth->signIn(QStringLiteral("A"));
    }

    // Everything a person could see of B's data.
    QStringList snapshotOfB() {
        // One line of text per row or cache entry, with "-" for a missing entry, so a single list
        // comparison catches added, changed and removed data alike.
        QStringList out;
        for (const Location &l : runTask(locations->getAll())) out << "tienda " + l.id + " " + l.name;
        for (const Product &p : runTask(products->getAll())) out << "producto " + p.id + " " + p.name;
        out << "ajustes " + runTask(settingsCache->get(SettingsRepository::kGroupedSettingsKey)).value_or("-");
        out << "métodos " + runTask(dashboardCache->get(PaymentMethodsRepository::kAdminCacheKey)).value_or("-");
        out << "métodos b1 " +
                   runTask(dashboardCache->get(PaymentMethodsRepository::locationCacheKey(QStringLiteral("b1")))).value_or("-");
        // SetUp never writes this key for B, so the recorded line is "métodos a1 -". Methods of
        // A's store saved into B's file would turn the dash into JSON.
        out << "métodos a1 " +
                   runTask(dashboardCache->get(PaymentMethodsRepository::locationCacheKey(QStringLiteral("a1")))).value_or("-");
        return out;
    }

    // A signs out (the file stays: the sign-out found unsent work) and B signs in.
    void switchToB() {
        // Both binding steps finish before the signed-in account changes. A request held at the
        // gate stays suspended throughout, since nothing here opens it.
        runTask(db->unbindTenant());
        runTask(db->bindToTenant(kB));
        auth->signIn(QStringLiteral("B"));
    }

    const QString kA = QStringLiteral("org_A");
    const QString kB = QStringLiteral("org_B");
    // Declared before the remotes and repositories because the fakes keep its raw address; members
    // are destroyed in reverse order, so it outlives them. Assigning a new Gate changes the
    // contents but not the address.
    Gate gate;
    // One database object is shared by all the DAOs below, so a single bind or unbind moves every
    // one of them to another tenant file together.
    std::shared_ptr<AppDatabase> db = std::make_shared<AppDatabase>(QDir(env.path()).filePath("databases"));
    std::shared_ptr<ProductDao> products = std::make_shared<ProductDao>(db);
    std::shared_ptr<LocationDao> locations = std::make_shared<LocationDao>(db);
    std::shared_ptr<SettingsCacheDao> settingsCache = std::make_shared<SettingsCacheDao>(db);
    std::shared_ptr<DashboardCacheDao> dashboardCache = std::make_shared<DashboardCacheDao>(db);
    std::shared_ptr<testsupport::FakeConnectivityGateway> online =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<catalogtest::FakeAuth> auth = std::make_shared<catalogtest::FakeAuth>();
    // Kept as a member of its own, unlike the other two fakes, because the test changes its
    // organisation between cases.
    std::shared_ptr<GatedCatalogRemote> catalogRemote = std::make_shared<GatedCatalogRemote>(&gate);
    CatalogRepository catalog{catalogRemote,
                              auth,
                              products,
                              locations,
                              std::make_shared<ContactDao>(db),
                              std::make_shared<CatalogSyncMetaDao>(db),
                              std::make_shared<CurrencyDao>(db),
                              std::make_shared<CurrencyDenominationsDao>(db),
                              std::make_shared<ProductConversionLinkDao>(db),
                              online,
                              std::make_shared<LocationPhotoCacheService>(locations, online, nullptr)};
    SettingsRepository settings{std::make_shared<GatedSettingsRemote>(&gate), std::make_shared<CurrencyDao>(db),
                                settingsCache, online};
    PaymentMethodsRepository paymentMethods{std::make_shared<GatedPaymentRemote>(&gate), online, dashboardCache};
    QStringList bToFile;
};

}  // namespace

TEST_F(DbTenantBinding, AnAnswerForTheSignedOutAccountTouchesNoFile) {
    struct Case {
        const char *name;
        // A function rather than a ready task: a QCoro task begins running as soon as it is
        // created, so building it in the table would send the request before the gate was reset
        // and A was bound.
        std::function<QCoro::Task<>()> start;
    };
    // Drops the result so tasks of different types fit one signature. The task is taken by value
    // and lives in the coroutine frame, and an exception inside it still passes through the
    // co_await to whoever awaits the wrapper.
    auto voided = [](auto task) -> QCoro::Task<> { co_await std::move(task); };
    const Case cases[] = {
        {"stores carrying A's organisation", [this, voided]() {
             catalogRemote->m_organizationId = QStringLiteral("A");
             return voided(catalog.getLocations(true));
         }},
        {"stores without an organisation", [this, voided]() {
             catalogRemote->m_organizationId.reset();
             return voided(catalog.getLocations(true));
         }},
        {"products", [this, voided]() { return voided(catalog.getProducts(true)); }},
        {"grouped settings", [this, voided]() { return voided(settings.getGroupedSettings()); }},
        {"payment methods of a store",
         [this, voided]() { return voided(paymentMethods.getByLocation(QStringLiteral("a1"))); }},
        {"payment methods for the administration",
         [this, voided]() { return voided(paymentMethods.getAllAdmin()); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left its event set, which would let the next request straight through.
        // A fresh gate is closed and starts again from zero waiting requests.
        gate = Gate{};
        // The first case finds A bound by SetUp. Each later one starts with B bound, left by
        // switchToB, and has to go back to A.
        if (db->boundTenantKey() != kA) {
            runTask(db->unbindTenant());
            runTask(db->bindToTenant(kA));
            auth->signIn(QStringLiteral("A"));
        }
        QCoro::Task<> work = c.start();
        // Without this check a case could pass for the wrong reason, for instance if the call had
        // ended before reaching the remote. It also needs the count to be exact: a second parallel
        // request would give 2.
        ASSERT_EQ(gate.waiting, 1);  // A's request is out, waiting for its answer
        // The switch has to come before the gate opens; the other way round, the answer could be
        // handled while A was still bound.
        switchToB();
        gate.open->set();
        // The refusal must reach the caller: it is kept in the task and thrown again when awaited,
        // so a repository that swallowed it would fail here.
        EXPECT_THROW(runTask(std::move(work)), NoTenantBoundError);
        // The exception alone does not prove that nothing was written before it. B is still bound,
        // so this reads B's file and compares it with the state recorded in SetUp.
        EXPECT_EQ(snapshotOfB(), bToFile);
    }
}

// A job queued while A was bound runs on A's file; after the switch, A's binding is refused and
// binding the same account again (a restore confirming it) keeps its work valid.
TEST_F(DbTenantBinding, BindingsEndWithTheAccount) {
    // Taken while A is bound and kept across the switch, to stand for work that remembers which
    // account it began under.
    const TenantBinding ofA = db->binding();
    Product late;
    late.id = QStringLiteral("late");
    late.name = QStringLiteral("De A");
    // The write, the unbind and the bind are all started before any is awaited, in that order.
    // This makes the write queued work that the switch has to let finish first.
    QCoro::Task<> queued = products->upsertAll({late});
    auto unbind = db->unbindTenant();
    auto bind = db->bindToTenant(kB);
    runTask(std::move(queued));
    runTask(std::move(unbind));
    runTask(std::move(bind));
    EXPECT_EQ(snapshotOfB(), bToFile);
    EXPECT_THROW(db->ensureBinding(ofA), TenantChangedError);
    // The counterpart of the refusal above: a binding taken now is accepted, so the check tells
    // old from current instead of refusing everything.
    EXPECT_NO_THROW(db->ensureBinding(db->binding()));

    const TenantBinding ofB = db->binding();
    // Binds the key that is already bound, with no unbind between, so the binding taken just
    // before must still be accepted.
    runTask(db->bindToTenant(kB));
    EXPECT_NO_THROW(db->ensureBinding(ofB));
    // Unbinding alone ends the binding; no other account has to be bound for the check to refuse
    // it.
    runTask(db->unbindTenant());
    EXPECT_THROW(db->ensureBinding(ofB), TenantChangedError);

    runTask(db->bindToTenant(kA));
    // SetUp gives A no products, so the count goes from 0 to 1 through the queued write alone.
    // Zero would mean the write was lost in the switch, which B's unchanged snapshot could not
    // reveal.
    EXPECT_EQ(runTask(products->getAll()).size(), 1);
}
