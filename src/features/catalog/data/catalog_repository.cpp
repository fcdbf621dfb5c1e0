#include "features/catalog/data/catalog_repository.h"

#include "core/api/api_exception.h"
#include "core/api/transport_failure.h"
#include "core/database/app_database.h"
#include "core/database/daos/catalog_sync_meta_dao.h"
#include "core/database/daos/contact_dao.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/currency_denominations_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/network/connectivity_gateway.h"
#include "core/utils/error_text.h"
#include "core/utils/log.h"
#include "features/auth/data/auth_repository.h"
#include "features/catalog/data/catalog_remote_source.h"
#include "features/catalog/data/catalog_server_unreachable.h"
#include "services/location_photo_cache_service.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <stdexcept>

namespace {

QList<CurrencyDenomination> activeOnly(const QList<CurrencyDenomination> &all) {
    QList<CurrencyDenomination> active;
    for (const CurrencyDenomination &d : all)
        if (d.isActive) active.append(d);
    return active;
}

// The server out of reach while the network is up: a refused or dropped connection, a time-out,
// or a gateway answering for a back-office that does not.
bool serverUnreachable(std::exception_ptr failure) {
    if (isTransportFailure(failure)) return true;
    try {
        std::rethrow_exception(failure);
    } catch (const ServerException &) {
        return true;
    } catch (...) {
        return false;
    }
}

bool isBlankOrNull(const QVariant &value) { return !value.isValid() || value.isNull(); }

// A stored integer flag: only the number 1 is true.
bool storedFlag(const QVariant &value) {
    return !isBlankOrNull(value) && value.typeId() != QMetaType::QString && value.toDouble() == 1.0;
}

// A list walked whole this many times at most while it keeps changing under the walk.
constexpr int kCatalogWalks = 3;

template <typename T>
using CatalogPageFetch = std::function<QCoro::Task<CatalogPage<T>>(int)>;
template <typename T>
using CatalogPageWrite = std::function<QCoro::Task<>(const QList<T> &)>;

// The pages of a list, asked by number, each written as it arrives. Pages by number shift when a
// row is added or removed on the server between two of them: a row then comes twice or is never
// seen. So the ids seen name the whole list only when the walk saw the list hold still: one count
// from the server all along (when it gives one) and exactly that many ids, none twice. Otherwise
// the list is walked again from the first page, a few times at most, and a list that never holds
// still fails the walk: a list that is not whole cannot tell which local rows the server dropped.
// `restart` runs before each walk. None when the first page is empty: an empty answer is no proof
// of an empty list. A failed page fails the walk, and so does a list longer than `maxPages`.
template <typename T>
QCoro::Task<std::optional<QSet<QString>>> walkCatalogList(CatalogPageFetch<T> fetch, CatalogPageWrite<T> write,
                                                          std::function<void()> restart,
                                                          std::function<void()> checkBinding, int perPage,
                                                          int maxPages) {
    for (int walk = 1; walk <= kCatalogWalks; ++walk) {
        if (restart) restart();
        QSet<QString> seen;
        QSet<qint64> totals;
        bool repeated = false;
        for (int page = 1;; ++page) {
            if (page > maxPages)
                throw std::runtime_error("El catálogo tiene más páginas de las que se pueden descargar; "
                                         "la descarga quedó incompleta.");
            CatalogPage<T> answer = co_await fetch(page);
            checkBinding();
            if (answer.total) totals.insert(*answer.total);
            if (answer.items.isEmpty()) {
                if (page == 1) co_return std::nullopt;
                break;
            }
            const qsizetype before = seen.size();
            for (const T &item : answer.items) {
                if (seen.contains(item.id)) repeated = true;
                seen.insert(item.id);
            }
            co_await write(answer.items);
            // A page with nothing new cannot lead anywhere: the server answers the same rows again.
            if (seen.size() == before) break;
            // The list ends once the server's count has been seen, or on a short page when it
            // gives no count (a short page with more counted may only mean that it pages smaller).
            if (answer.total ? seen.size() >= *answer.total : answer.items.size() < perPage) break;
        }
        const bool steady =
            !repeated && totals.size() <= 1 && (totals.isEmpty() || *totals.constBegin() == seen.size());
        if (steady) co_return seen;
        LOG_DEBUG("CatalogRepository.walk") << "la lista cambió durante la descarga (recorrido " << walk << ")";
    }
    throw std::runtime_error("La lista cambió en el servidor mientras se descargaba; se completará en la próxima "
                             "sincronización.");
}

// The user's text of a failed list: the server's message, else the error's own text.
QString catalogFailureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("error desconocido");
    }
}

// A rate a currency can be converted with: positive and finite.
bool usableRate(const std::optional<double> &rate) { return rate && std::isfinite(*rate) && *rate > 0; }

}  // namespace

CatalogRepository::CatalogRepository(std::shared_ptr<CatalogRemoteSource> remote, std::shared_ptr<AuthRepository> auth,
                                     std::shared_ptr<ProductDao> products, std::shared_ptr<LocationDao> locations,
                                     std::shared_ptr<ContactDao> contacts, std::shared_ptr<CatalogSyncMetaDao> syncMeta,
                                     std::shared_ptr<CurrencyDao> currencies,
                                     std::shared_ptr<CurrencyDenominationsDao> denominations,
                                     std::shared_ptr<ProductConversionLinkDao> conversionLinks,
                                     std::shared_ptr<ConnectivityGateway> connectivity,
                                     std::shared_ptr<LocationPhotoCacheService> photoCache,
                                     std::shared_ptr<Clock> clock)
    : m_remote(std::move(remote)),
      m_auth(std::move(auth)),
      m_products(std::move(products)),
      m_locations(std::move(locations)),
      m_contacts(std::move(contacts)),
      m_syncMeta(std::move(syncMeta)),
      m_currencies(std::move(currencies)),
      m_denominations(std::move(denominations)),
      m_conversionLinks(std::move(conversionLinks)),
      m_connectivity(std::move(connectivity)),
      m_photoCache(std::move(photoCache)),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

bool CatalogRepository::isOnline() const { return m_connectivity && m_connectivity->isOnline(); }

TenantBinding CatalogRepository::currentBinding() const { return m_products->appDatabase()->binding(); }

void CatalogRepository::ensureBinding(TenantBinding binding) const { m_products->appDatabase()->ensureBinding(binding); }

QCoro::Task<> CatalogRepository::recordPull(QString entity, TenantBinding binding) {
    ensureBinding(binding);
    // Download times are device-local.
    co_await m_syncMeta->setLastSyncedAt(entity, m_clock->nowLocal());
}

// ---- products ----

QCoro::Task<QList<Product>> CatalogRepository::getProducts(bool forceRefresh) {
    if (!isOnline() || !forceRefresh) co_return co_await m_products->getAll();
    const TenantBinding binding = currentBinding();
    std::exception_ptr failure;
    try {
        co_await fetchAllProductsFromRemote(binding);
        co_await recordPull(QStringLiteral("products"), binding);
        // Read back from the table so the answer carries the local image paths.
        ensureBinding(binding);
        co_return co_await m_products->getAll();
    } catch (...) {
        failure = std::current_exception();
    }
    LOG_DEBUG("CatalogRepository.getProducts") << describeError(failure);
    std::rethrow_exception(failure);
}

QCoro::Task<> CatalogRepository::fetchAllProductsFromRemote(TenantBinding binding) {
    if (!isOnline()) co_return;
    // A failure on any page ends the pull: pages already written stay and nothing is deleted,
    // because only a whole list can tell which local products the server dropped.
    const std::optional<QSet<QString>> seen = co_await walkCatalogList<Product>(
        [this](int page) { return m_remote->getProducts(page); },
        [this](const QList<Product> &items) { return m_products->upsertAll(items); }, nullptr,
        [this, binding] { ensureBinding(binding); }, CatalogRemoteSource::kProductsPerPage, kMaxProductPages);
    // An empty first page keeps the local products.
    if (!seen) co_return;
    ensureBinding(binding);
    co_await m_products->deleteExceptIds(*seen);
}

QCoro::Task<QList<ProductCategory>> CatalogRepository::getProductCategories() {
    co_return categoriesOf(co_await getProducts(false));
}

QList<ProductCategory> CatalogRepository::categoriesOf(const QList<Product> &products) {
    QList<ProductCategory> categories;
    QHash<QString, qsizetype> positionByKey;
    for (const Product &p : products) {
        const QString key = (p.categoryId ? *p.categoryId : p.categoryName.value_or(QString())).trimmed();
        const QString name = (p.categoryName ? *p.categoryName : p.categoryId.value_or(QString())).trimmed();
        if (key.isEmpty() || name.isEmpty()) continue;
        const auto found = positionByKey.constFind(key);
        if (found != positionByKey.constEnd()) {
            categories[*found].name = name;  // the later name wins, the first position stays
        } else {
            positionByKey.insert(key, categories.size());
            categories.append(ProductCategory{key, name});
        }
    }
    std::stable_sort(categories.begin(), categories.end(), [](const ProductCategory &a, const ProductCategory &b) {
        return a.name.toLower() < b.name.toLower();
    });
    return categories;
}

QCoro::Task<std::optional<Product>> CatalogRepository::getProductByBarcode(QString code) {
    const QString trimmed = code.trimmed();
    if (trimmed.size() < 4) co_return std::nullopt;
    co_return co_await m_products->findByBarcodeIgnoreCase(trimmed);
}

// ---- stores ----

QList<Location> CatalogRepository::locationsForCurrentOrganization(const QList<Location> &locations) const {
    const std::optional<User> user = m_auth ? m_auth->currentUser() : std::nullopt;
    const QString organizationId = user && user->organizationId ? user->organizationId->trimmed() : QString();
    if (organizationId.isEmpty()) return locations;
    const bool anyCarriesOrganization = std::any_of(locations.begin(), locations.end(), [](const Location &l) {
        return l.organizationId && !l.organizationId->trimmed().isEmpty();
    });
    if (!anyCarriesOrganization) return locations;
    QList<Location> kept;
    for (const Location &l : locations) {
        const QString own = l.organizationId.value_or(QString()).trimmed();
        if (own.isEmpty() || own == organizationId) kept.append(l);
    }
    return kept;
}

QCoro::Task<QList<Location>> CatalogRepository::getLocations(bool forceRefresh) {
    if (!isOnline() || !forceRefresh) co_return locationsForCurrentOrganization(co_await m_locations->getAll());
    const TenantBinding binding = currentBinding();
    std::exception_ptr failure;
    try {
        // Every page, as products: a store past the first page is a store the till may sell in.
        // The stores are few: they are written once the list is whole, so the organisation filter
        // sees all of them at once.
        QList<Location> answer;
        const std::optional<QSet<QString>> seen = co_await walkCatalogList<Location>(
            [this](int page) { return m_remote->getLocations(page); },
            [&answer](const QList<Location> &items) -> QCoro::Task<> {
                answer.append(items);
                co_return;
            },
            [&answer] { answer.clear(); }, [this, binding] { ensureBinding(binding); },
            CatalogRemoteSource::kLocationsPerPage, kMaxListPages);
        // Checked before the organisation filter too: after a sign-out it would filter by the next
        // account's organisation.
        ensureBinding(binding);
        // An empty answer keeps the local stores: it is no proof that the organisation has none.
        if (!seen) co_return locationsForCurrentOrganization(co_await m_locations->getAll());
        const QList<Location> kept = locationsForCurrentOrganization(answer);
        co_await m_locations->upsertAll(kept);
        QSet<QString> ids;
        for (const Location &l : kept) ids.insert(l.id);
        ensureBinding(binding);
        co_await m_locations->deleteExceptIds(ids);
        ensureBinding(binding);
        co_await m_photoCache->syncLocationPhotos(kept);
        co_await recordPull(QStringLiteral("locations"), binding);
        co_return kept;
    } catch (...) {
        failure = std::current_exception();
    }
    LOG_DEBUG("CatalogRepository.getLocations") << describeError(failure);
    std::rethrow_exception(failure);
}

// ---- contacts ----

QList<Contact> CatalogRepository::filterContactsByRole(const QList<Contact> &contacts, const QString &role) {
    const QString wanted = role.toLower();
    QList<Contact> kept;
    for (const Contact &c : contacts) {
        bool keep = true;
        if (wanted == QLatin1String("customer")) keep = c.isCustomer;
        else if (wanted == QLatin1String("supplier")) keep = c.isSupplier;
        else if (wanted == QLatin1String("lead")) keep = c.isLead();
        if (keep) kept.append(c);
    }
    return kept;
}

QCoro::Task<QList<Contact>> CatalogRepository::getContacts(bool forceRefresh, std::optional<QString> role) {
    const QString trimmedRole = role.value_or(QString()).trimmed();
    if (!trimmedRole.isEmpty()) co_return filterContactsByRole(co_await m_contacts->getAll(), trimmedRole);
    if (!isOnline() || !forceRefresh) co_return co_await m_contacts->getAll();
    const TenantBinding binding = currentBinding();
    std::exception_ptr failure;
    try {
        QList<Contact> contacts;
        const std::optional<QSet<QString>> seen = co_await walkCatalogList<Contact>(
            [this](int page) { return m_remote->getContacts(page); },
            [this, binding, &contacts](const QList<Contact> &items) {
                ensureBinding(binding);
                contacts.append(items);
                return m_contacts->upsertAll(items);
            },
            [&contacts] { contacts.clear(); }, [this, binding] { ensureBinding(binding); },
            CatalogRemoteSource::kContactsPerPage, kMaxListPages);
        // After a whole list, a contact the server no longer lists (deleted or deactivated) is
        // no longer offered. An empty answer keeps the local ones, as for products.
        if (seen) {
            ensureBinding(binding);
            co_await m_contacts->deleteExceptIds(*seen);
        }
        co_await recordPull(QStringLiteral("contacts"), binding);
        co_return contacts;
    } catch (...) {
        failure = std::current_exception();
    }
    LOG_DEBUG("CatalogRepository.getContacts") << describeError(failure);
    std::rethrow_exception(failure);
}

// ---- currencies ----

CurrencyInfo CatalogRepository::currencyInfoFromRow(const QVariantMap &row) {
    CurrencyInfo c;
    c.id = row.value(QStringLiteral("id")).toString();
    const QVariant code = row.value(QStringLiteral("code"));
    const QVariant name = row.value(QStringLiteral("name"));
    c.code = !isBlankOrNull(code) ? code.toString() : !isBlankOrNull(name) ? name.toString() : QString();
    const QVariant symbol = row.value(QStringLiteral("symbol"));
    c.symbol = !isBlankOrNull(symbol) ? symbol.toString() : QStringLiteral("$");
    // A row stored before currencies kept their decimals has none: 2 until the next pull.
    const QVariant decimals = row.value(QStringLiteral("decimals"));
    bool decimalsOk = false;
    const int places = isBlankOrNull(decimals) ? 2 : decimals.toInt(&decimalsOk);
    c.decimals = decimalsOk ? std::clamp(places, 0, 8) : 2;
    const QVariant rate = row.value(QStringLiteral("exchange_rate"));
    bool ok = false;
    const double value = isBlankOrNull(rate) ? 0.0 : rate.toDouble(&ok);
    if (ok) c.exchangeRate = value;
    c.isDefault = storedFlag(row.value(QStringLiteral("is_default")));
    c.isBase = storedFlag(row.value(QStringLiteral("is_base")));
    return c;
}

QVariantMap CatalogRepository::currencyRow(const CurrencyInfo &currency) {
    return QVariantMap{
        {QStringLiteral("id"), currency.id},
        {QStringLiteral("name"), currency.code},  // the record carries no separate name
        {QStringLiteral("code"), currency.code},
        {QStringLiteral("symbol"), currency.symbol},
        {QStringLiteral("is_default"), currency.isDefault ? 1 : 0},
        {QStringLiteral("exchange_rate"), currency.exchangeRate ? QVariant(*currency.exchangeRate) : QVariant()},
        {QStringLiteral("is_base"), currency.isBase ? 1 : 0},
        {QStringLiteral("decimals"), std::clamp(currency.decimals, 0, 8)},
    };
}

QVariantMap CatalogRepository::pulledCurrencyRow(const CurrencyInfo &currency) {
    QVariantMap row = currencyRow(currency);
    // A rate of 0, a negative one or one that is not a number cannot be true: the stored rate
    // stays (a new currency has none), so the till never converts with it.
    if (currency.exchangeRate && !usableRate(currency.exchangeRate)) row.remove(QStringLiteral("exchange_rate"));
    return row;
}

QCoro::Task<QList<CurrencyInfo>> CatalogRepository::getCurrencies() {
    const auto rows = co_await m_currencies->getAll();
    QList<CurrencyInfo> currencies;
    currencies.reserve(rows.size());
    for (const auto &row : rows) currencies.append(currencyInfoFromRow(row));
    co_return currencies;
}

QCoro::Task<QList<CurrencyInfo>> CatalogRepository::syncCurrencies() {
    if (!isOnline()) co_return co_await getCurrencies();
    const TenantBinding binding = currentBinding();
    QList<CurrencyInfo> currencies = co_await m_remote->getCurrencies();
    ensureBinding(binding);
    // An empty answer keeps the local currencies: a shop never sells without one.
    if (currencies.isEmpty()) co_return co_await getCurrencies();
    // One base only: amounts are held in it, so two would make every total depend on which one a
    // screen happens to find first. The server's first base stands.
    bool baseTaken = false;
    for (CurrencyInfo &c : currencies) {
        if (!c.isBase) continue;
        if (baseTaken) {
            LOG_DEBUG("CatalogRepository.syncCurrencies") << "moneda base repetida, se ignora: " << c.id;
            c.isBase = false;
        }
        baseTaken = true;
    }
    QList<QVariantMap> rows;
    rows.reserve(currencies.size());
    for (const CurrencyInfo &c : currencies) rows.append(pulledCurrencyRow(c));
    // The device's currencies are the server's: one it dropped is no longer offered for payment
    // nor taken as the base. A queued sale carries its own currency and rate, so it needs no row.
    co_await m_currencies->replaceAll(rows);
    co_return currencies;
}

QCoro::Task<QList<CurrencyDenomination>> CatalogRepository::getCurrencyDenominations(QString currencyId) {
    const QString id = currencyId.trimmed();
    if (id.isEmpty()) co_return QList<CurrencyDenomination>{};
    if (!isOnline()) co_return activeOnly(co_await m_denominations->getByCurrencyId(id));
    const TenantBinding binding = currentBinding();
    std::exception_ptr failure;
    try {
        const QList<CurrencyDenomination> all = co_await m_remote->getCurrencyDenominations(id);
        ensureBinding(binding);
        co_await m_denominations->replaceForCurrency(id, all);
        co_return activeOnly(all);
    } catch (...) {
        failure = std::current_exception();
    }
    LOG_DEBUG("CatalogRepository.getCurrencyDenominations") << describeError(failure);
    // The till counts notes with the device's copy when the server cannot be reached; any other
    // failure (a refusal, a bad answer, another account) is the caller's to see.
    if (!serverUnreachable(failure)) std::rethrow_exception(failure);
    ensureBinding(binding);
    co_return activeOnly(co_await m_denominations->getByCurrencyId(id));
}

QCoro::Task<> CatalogRepository::prefetchCurrencyDenominationsCache() {
    if (!isOnline()) co_return;
    const TenantBinding binding = currentBinding();
    const auto rows = co_await m_currencies->getAll();
    for (const auto &row : rows) {
        const QString id = row.value(QStringLiteral("id")).toString().trimmed();
        if (id.isEmpty()) continue;
        try {
            const QList<CurrencyDenomination> all = co_await m_remote->getCurrencyDenominations(id);
            ensureBinding(binding);
            co_await m_denominations->replaceForCurrency(id, all);
        } catch (const TenantChangedError &) {
            co_return;  // the account changed: nothing more is fetched or written for it
        } catch (...) {
            // One currency's failure must not stop the others; the next sync retries it.
        }
    }
}

// ---- conversion links ----

QCoro::Task<QList<ProductConversionLink>> CatalogRepository::pullProductConversionLinks(TenantBinding binding) {
    const QList<ProductConversionLink> links = co_await m_remote->getProductConversionLinks();
    ensureBinding(binding);
    co_await m_conversionLinks->clear();
    ensureBinding(binding);
    co_await m_conversionLinks->upsertAll(links);
    co_await recordPull(QStringLiteral("product_conversion_links"), binding);
    co_return links;
}

QCoro::Task<QList<ProductConversionLink>> CatalogRepository::syncProductConversionLinks() {
    if (!isOnline()) co_return co_await m_conversionLinks->getAllActive();
    const TenantBinding binding = currentBinding();
    std::exception_ptr failure;
    try {
        co_return co_await pullProductConversionLinks(binding);
    } catch (...) {
        failure = std::current_exception();
    }
    LOG_DEBUG("CatalogRepository.syncProductConversionLinks") << describeError(failure);
    // The local copy stands in for a failed pull of the same account, never of the next one.
    ensureBinding(binding);
    co_return co_await m_conversionLinks->getAllActive();
}

// ---- bulk pulls ----

QCoro::Task<> CatalogRepository::bestEffortSync() {
    // The five pulls start at once (tasks run eagerly) and interleave; one failed list does not
    // stop the others, but the bulk pull then fails, naming every list that did not come whole,
    // so nobody takes a cut catalogue for a complete one (the guided run goes on, partial).
    // The products go into the table and are not read back, as a forced getProducts would: nothing
    // here uses the list, and reading every product back only to drop it held the UI thread.
    struct Failed {
        QString list;
        std::exception_ptr error;
    };
    QList<Failed> failures;
    // Lists the server answered (a refused read is an answer too).
    int answered = 0;
    auto pull = [&failures, &answered](QString list, auto task) -> QCoro::Task<> {
        try {
            co_await std::move(task);
            ++answered;
        } catch (const ForbiddenException &refused) {
            ++answered;
            // A list the signed-in role may not read only goes without its copy: the role sees
            // nothing of it anyway, and it must not count as a failed download on every run.
            LOG_DEBUG("CatalogRepository.bestEffortSync") << list << ": lectura denegada, sin copia: " << refused.what();
        } catch (...) {
            failures.append(Failed{list, std::current_exception()});
        }
    };
    auto pullProducts = [this]() -> QCoro::Task<> {
        if (!isOnline()) co_return;
        const TenantBinding binding = currentBinding();
        co_await fetchAllProductsFromRemote(binding);
        co_await recordPull(QStringLiteral("products"), binding);
    };
    auto pullLinks = [this]() -> QCoro::Task<> {
        if (!isOnline()) co_return;
        co_await pullProductConversionLinks(currentBinding());
    };
    auto locations = pull(QStringLiteral("tiendas"), getLocations(true));
    auto products = pull(QStringLiteral("productos"), pullProducts());
    auto contacts = pull(QStringLiteral("clientes"), getContacts(true));
    auto currencies = pull(QStringLiteral("monedas"), syncCurrencies());
    auto links = pull(QStringLiteral("conversiones de productos"), pullLinks());
    co_await std::move(locations);
    co_await std::move(products);
    co_await std::move(contacts);
    co_await std::move(currencies);
    co_await std::move(links);
    if (failures.isEmpty()) co_return;
    // Lists that failed for one reason share it ("tiendas y productos (…)"): a server out of reach
    // is said once, not once per list.
    QStringList reasons;
    QList<QStringList> listsByReason;
    for (const Failed &f : failures) {
        // Another account's binding is no failure of a list: it stops whatever runs for the old one.
        if (isTenantChange(f.error)) std::rethrow_exception(f.error);
        LOG_DEBUG("CatalogRepository.bestEffortSync") << f.list << ": " << describeError(f.error);
        const QString reason = catalogFailureText(f.error);
        const qsizetype at = reasons.indexOf(reason);
        if (at >= 0) {
            listsByReason[at].append(f.list);
        } else {
            reasons.append(reason);
            listsByReason.append(QStringList{f.list});
        }
    }
    QStringList parts;
    for (qsizetype i = 0; i < reasons.size(); ++i) {
        QStringList lists = listsByReason[i];
        const QString lastList = lists.takeLast();
        const QString named = lists.isEmpty() ? lastList : lists.join(QStringLiteral(", ")) + QStringLiteral(" y ") + lastList;
        parts << named + QStringLiteral(" (") + reasons[i] + QStringLiteral(")");
    }
    const QString message =
        QStringLiteral("No se pudo descargar el catálogo completo: ") + parts.join(QStringLiteral(", ")) + QStringLiteral(".");
    const bool noneAnswered = answered == 0 && std::all_of(failures.cbegin(), failures.cend(), [](const Failed &f) {
                                  return isTransportFailure(f.error);
                              });
    if (noneAnswered) throw CatalogServerUnreachable(message);
    throw CatalogPullError(message);
}

QCoro::Task<> CatalogRepository::syncAll() {
    if (!isOnline()) co_return;
    co_await bestEffortSync();
}

QCoro::Task<> CatalogRepository::syncAfterAuth() {
    if (!isOnline()) co_return;
    const QList<Location> stores = co_await m_locations->getAll();
    if (!stores.isEmpty()) {
        // A catalogue is there only when its last pull reached its last page: the products a pull
        // cut short left are no reason to skip the next one.
        const bool hasProducts = co_await m_products->hasAny();
        const bool productsWhole = (co_await m_syncMeta->getLastSyncedAt(QStringLiteral("products"))).has_value();
        const bool storesWhole = (co_await m_syncMeta->getLastSyncedAt(QStringLiteral("locations"))).has_value();
        if (hasProducts && productsWhole && storesWhole) co_return;
    }
    co_await bestEffortSync();
}
