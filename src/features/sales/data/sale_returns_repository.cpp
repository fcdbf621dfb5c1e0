/*
 * Records sale returns on this device first and reads them from the server with the local cache
 * behind it. Reads fetch from the remote source, store the answer in the cache and fall back to
 * the cache through the whenOnline helpers. Creating a return refreshes what is known of the
 * sale's earlier ones, then checks, values, caches and queues the new one in one transaction. Work
 * that awaits the network takes the tenant binding at its start and checks it again before
 * writing. The refund splits are computed from cached returns and the sale's payments, and are not
 * stored.
 */
#include "features/sales/data/sale_returns_repository.h"

#include "core/api/api_exception.h"
#include "core/async/with_timeout.h"
#include "core/data/when_online_list.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/sale_return_cache_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/network/connectivity_gateway.h"
#include "core/utils/log.h"
#include "core/utils/money.h"
#include "features/sales/data/sale_returns_remote_source.h"
#include "features/payment_types/domain/payment_method.h"
#include "features/sales/data/sales_repository.h"
#include "features/sales/domain/refund_cash_share.h"

#include <QSet>
#include <QUuid>

#include <algorithm>

namespace {

using SummaryPage = PaginatedResponse<SaleReturnSummary>;

QString randomUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Gives the number only when the whole trimmed text is one: " 12 " gives 12, while "local_1", a
// blank text or a number too large for qint64 gives none.
std::optional<qint64> integerId(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The first line of the sale with that id.
const SaleLine *saleLineWithId(const Sale &sale, const QString &id) {
    // A line without an id never matches. The pointer leads into the sale's own list, so it is
    // good only while that sale is alive and unchanged.
    for (const SaleLine &line : sale.lines)
        if (line.id && *line.id == id) return &line;
    return nullptr;
}

// Units asked per sale line id, the same line twice counting once with both quantities.
QHash<QString, qint64> unitsAsked(const QList<SaleReturnLineItem> &items) {
    QHash<QString, qint64> asked;
    // Items without an id are summed together under the empty key.
    for (const SaleReturnLineItem &item : items) asked[item.id.value_or(QString())] += item.quantity;
    return asked;
}

// Refuses more units of a line than the sale's earlier returns left. A line sold with no quantity
// has no units to count: only the amount bound of valueReturn holds it.
void checkUnitsLeft(const Sale &sale, const QList<SaleReturnLineItem> &items, const SaleReturnedSoFar &soFar) {
    // Each item must name a line of this sale, since the pointer found is used unchecked;
    // createReturn resolves the items first. With 10 sold and 4 returned, asking 3 and then 4 of
    // the same line is refused, because 7 is more than the 6 left, although each request alone
    // would fit.
    const QHash<QString, qint64> asked = unitsAsked(items);
    for (const SaleReturnLineItem &item : items) {
        const SaleLine *line = saleLineWithId(sale, item.id.value_or(QString()));
        if (line->quantity <= 0) continue;
        if (asked.value(*line->id) > line->quantity - soFar.units(line->id))
            throw ApiException(SaleReturnsRepository::kMoreThanLeft.arg(line->productName));
    }
}


}  // namespace

// Writes each item's lineTotal in place and returns the amount of the whole return. It first
// values the items by their share of the sale, then moves the sum to what the sale still has to
// give back. Each item must name a line of the sale, as the lookup result is used unchecked.
double SaleReturnsRepository::valueReturn(const Sale &sale, const SaleReturnedSoFar &soFar,
                                          QList<SaleReturnLineItem> &items, int decimals) {
    // Every step is rounded to the currency's decimals, held between 0 and 8, so that the amounts
    // compared below, and the test of diff against zero, work on rounded values and not on
    // floating-point remains.
    const auto onGrid = [decimals](double value) { return money::round(value, std::clamp(decimals, 0, 8)); };
    double saleSubtotal = 0;
    for (const SaleLine &line : sale.lines) saleSubtotal += line.subtotal;
    saleSubtotal = onGrid(saleSubtotal);
    // A payment method's surcharge goes back with the goods it was added to, line by line.
    const double saleNet = onGrid(saleSubtotal - sale.discountAmount);
    // Whatever the total holds above the discounted subtotal counts as surcharge, and a total
    // below it as none. Lines of 60 and 40 with a discount of 10 and a total of 99 give a net of
    // 90 and a surcharge of 9.
    const double saleSurcharge = std::max(0.0, onGrid(sale.total - saleNet));
    double total = 0;
    for (SaleReturnLineItem &item : items) {
        const SaleLine *line = saleLineWithId(sale, item.id.value_or(QString()));
        // A line sold with no quantity gives back its whole subtotal.
        const double ratio = line->quantity > 0 ? double(item.quantity) / double(line->quantity) : 1.0;
        // Continuing with those numbers, returning the whole line of 60 gives gross 60, a discount
        // share of 10 * 60 / 100 = 6, net 54, a surcharge share of 9 * 54 / 90 = 5.4 and a line
        // total of 59.4.
        const double gross = onGrid(line->subtotal * ratio);
        // The tests for a positive subtotal, here, and a positive net, below, keep a free or fully
        // discounted sale from dividing by zero.
        const double discountShare =
            saleSubtotal > 0 ? onGrid(sale.discountAmount * gross / saleSubtotal) : 0.0;
        const double net = std::max(0.0, onGrid(gross - discountShare));
        const double surchargeShare = saleNet > 0 ? onGrid(saleSurcharge * net / saleNet) : 0.0;
        item.lineTotal = onGrid(net + surchargeShare);
        total += item.lineTotal;
    }
    total = onGrid(total);

    // The upper bound for this return: the sale's total less all earlier refunds, never below
    // zero.
    const double remaining = std::max(0.0, onGrid(std::max(0.0, sale.total) - soFar.refunded));
    const QHash<QString, qint64> asked = unitsAsked(items);
    // True when the earlier returns and this one together cover every line's sold quantity. A line
    // sold with no quantity does not hold this back.
    const bool completes = std::all_of(sale.lines.begin(), sale.lines.end(), [&](const SaleLine &line) {
        return soFar.units(line.id) + (line.id ? asked.value(*line.id) : 0) >= line.quantity;
    });
    // The return that empties the sale takes exactly what remains, so rounding leaves no cents
    // behind. Three units sold for 10.00 are valued at 3.33 each; after two single returns 3.34
    // remains, and the third return gets 3.34. Other returns keep their own value unless it
    // exceeds the remainder.
    const double target = completes ? remaining : std::min(total, remaining);
    double diff = onGrid(target - total);
    // The difference goes to the last item first, and what an item cannot absorb without falling
    // below zero passes to the one before it. With a difference of -5 and a last item of 3, that
    // item becomes 0 and -2 moves on. This keeps the line totals in step with the returned amount.
    for (auto item = items.rbegin(); item != items.rend() && diff != 0.0; ++item) {
        const double adjusted = std::max(0.0, onGrid(item->lineTotal + diff));
        diff = onGrid(diff - (adjusted - item->lineTotal));
        item->lineTotal = adjusted;
    }
    return target;
}

// Adds up the sale's positive payments that count as cash and leaves the division to
// refundcash::share. The flag for having payments lets that function tell a sale paid without cash
// from one with no payment recorded.
double SaleReturnsRepository::cashShareOfRefund(const Sale &sale, double refundedBefore, double refund, int decimals) {
    double cash = 0;
    for (const SaleOrderPayment &payment : sale.payments) {
        PaymentMethod method;
        // The method is judged by its name alone, as the payment's name is all that is filled in
        // here; a payment without one is judged with an empty name.
        method.name = payment.paymentMethodName.value_or(QString());
        if (payment.amount > 0 && method.countsAsCashInRegister()) cash += payment.amount;
    }
    return refundcash::share(sale.total, cash, !sale.payments.isEmpty(), refundedBefore, refund, decimals);
}

// Two of the dependencies may be null for the refund queries: refundSplits gives an empty result
// without a sales repository, and moneyDecimals gives 2 without a cache. Without a UUID source,
// random UUIDs are used.
SaleReturnsRepository::SaleReturnsRepository(std::shared_ptr<SaleReturnsRemoteSource> saleReturnsRemoteSource,
                                             std::shared_ptr<SaleReturnCacheDao> saleReturnCacheDao,
                                             std::shared_ptr<ConnectivityGateway> connectivityGateway,
                                             std::shared_ptr<SyncQueueDao> syncQueueDao,
                                             std::shared_ptr<SalesRepository> salesRepository,
                                             std::shared_ptr<ShiftDao> shiftDao, std::shared_ptr<const Clock> clock,
                                             Limits limits, std::function<QString()> newUuid)
    : m_saleReturnsRemoteSource(std::move(saleReturnsRemoteSource)),
      m_saleReturnCacheDao(std::move(saleReturnCacheDao)),
      m_connectivityGateway(std::move(connectivityGateway)),
      m_syncQueueDao(std::move(syncQueueDao)),
      m_salesRepository(std::move(salesRepository)),
      m_shiftDao(std::move(shiftDao)),
      m_clock(std::move(clock)),
      m_limits(limits),
      m_newUuid(newUuid ? std::move(newUuid) : std::function<QString()>(randomUuid)) {}

void SaleReturnsRepository::storeSummariesIn(Db &db, const QList<SaleReturnSummary> &summaries) {
    // Server shift id → local shift id, looked up once per distinct id.
    QHash<qint64, QString> shifts;
    // Kept apart from the map so that a shift this device does not have is remembered as well, and
    // not looked up again for each of its returns.
    QSet<qint64> looked;
    for (const SaleReturnSummary &summary : summaries) {
        if (!summary.shiftId || looked.contains(*summary.shiftId)) continue;
        looked.insert(*summary.shiftId);
        if (const auto shift = ShiftDao::getByServerIdIn(db, *summary.shiftId)) shifts.insert(*summary.shiftId, shift->localId);
    }
    // One writer serves the whole list. A summary whose shift is missing or not known here is
    // still written, with no local shift.
    SaleReturnCacheDao::SummaryWriter writer(db);
    for (const SaleReturnSummary &summary : summaries) {
        std::optional<QString> shift;
        if (summary.shiftId && shifts.contains(*summary.shiftId)) shift = shifts.value(*summary.shiftId);
        writer.write(summary, shift);
    }
}

// The list is moved into the callable, which then owns its data, and the whole list commits in one
// transaction or not at all.
QCoro::Task<> SaleReturnsRepository::storeSummaries(QList<SaleReturnSummary> summaries) {
    auto write = [summaries = std::move(summaries)](Db &db) { storeSummariesIn(db, summaries); };
    co_await m_saleReturnCacheDao->appDatabase()->transaction(std::move(write));
}

QCoro::Task<SummaryPage> SaleReturnsRepository::listPage(int page) {
    co_await m_connectivityGateway->ready();
    auto db = m_saleReturnCacheDao->appDatabase();
    // Taken before any request goes out, so that ensureBinding can compare the tenant of the start
    // with the one bound when the answer arrives.
    const TenantBinding binding = db->binding();
    // The routes below capture shared pointers and not this, so they do not need the repository to
    // stay alive while they run.
    auto remoteSource = m_saleReturnsRemoteSource;
    auto cache = m_saleReturnCacheDao;
    std::function<QCoro::Task<SummaryPage>()> remote = [remoteSource, db, binding, page,
                                                        cache]() -> QCoro::Task<SummaryPage> {
        const SaleReturnListPage fetched = co_await remoteSource->list(page, kPageSize);
        // An answer that arrives after a sign-out must not land in the next tenant's file.
        db->ensureBinding(binding);
        auto write = [items = fetched.page.items](Db &d) { storeSummariesIn(d, items); };
        co_await db->transaction(std::move(write));
        if (page > 1) co_return fetched.page;
        // The server does not have the returns still queued on this device: they go in front of
        // its first page, so a return shows in the list as soon as it is recorded. Once sent, its
        // local copy takes the server's id and is no longer among these.
        SummaryPage first = fetched.page;
        const QList<SaleReturnSummary> pending = co_await cache->listPending();
        // Read from the file bound now: another account's pending returns never join this page.
        db->ensureBinding(binding);
        // Holds both the server ids and the client references of the page. A pending "local_a" is
        // left out when the page already has a return with that client reference, otherwise the
        // same return would show twice.
        QSet<QString> shown;
        for (const SaleReturnSummary &item : first.items) {
            shown.insert(item.id);
            // A return the server made from a POST whose answer was lost is already on the page.
            if (item.clientReference) shown.insert(*item.clientReference);
        }
        QList<SaleReturnSummary> items;
        for (const SaleReturnSummary &item : pending)
            if (!shown.contains(item.id)) items.append(item);
        // The pending rows count in the total too, so a server total of 40 with 2 pending gives
        // 42, and the first page may hold more than kPageSize rows.
        first.total += static_cast<int>(items.size());
        items.append(first.items);
        first.items = std::move(items);
        co_return first;
    };
    std::function<QCoro::Task<SummaryPage>()> local = [cache, page]() -> QCoro::Task<SummaryPage> {
        SummaryPage result;
        result.items = co_await cache->listAllPaged(page);
        result.page = page;
        result.pageSize = kPageSize;
        // With a page size of 20, for example, a full page 2 gives a total of 41, so a page 3 is
        // offered; 5 rows on page 2 give 25, which ends the list.
        const int rows = int(result.items.size());
        // A full page always announces one more, since the cache cannot count cheaply what follows.
        result.total = rows == kPageSize ? page * kPageSize + 1 : (page - 1) * kPageSize + rows;
        co_return result;
    };
    co_return co_await whenOnlineRemoteWithLocalFallback<SummaryPage>(
        std::move(remote), std::move(local), QStringLiteral("SaleReturns.listPage"), m_connectivityGateway,
        m_limits.read);
}

QCoro::Task<SaleReturnDetail> SaleReturnsRepository::getById(QString id) {
    co_await m_connectivityGateway->ready();
    auto db = m_saleReturnCacheDao->appDatabase();
    const TenantBinding binding = db->binding();
    auto remoteSource = m_saleReturnsRemoteSource;
    std::function<QCoro::Task<SaleReturnDetail>()> remote = [remoteSource, db, binding,
                                                              id]() -> QCoro::Task<SaleReturnDetail> {
        SaleReturnDetail detail = co_await remoteSource->getById(id);
        db->ensureBinding(binding);
        // The detail and its summary are written in one transaction, so the cached list and the
        // cached detail cannot part ways.
        auto write = [detail](Db &d) {
            SaleReturnCacheDao::upsertDetailIn(d, detail);
            SaleReturnCacheDao::upsertSummaryIn(d, detail.toSummary());
        };
        co_await db->transaction(std::move(write));
        co_return detail;
    };
    auto cache = m_saleReturnCacheDao;
    std::function<QCoro::Task<SaleReturnDetail>()> local = [cache, id]() -> QCoro::Task<SaleReturnDetail> {
        const std::optional<SaleReturnDetail> cached = co_await cache->getDetail(id);
        // Thrown rather than answered with an empty detail, so the caller can tell a return that
        // is not cached from one without lines.
        if (!cached) throw ApiException(kNoLocalCopy);
        co_return *cached;
    };
    co_return co_await whenOnlineRemoteWithLocalFallback<SaleReturnDetail>(
        std::move(remote), std::move(local), QStringLiteral("SaleReturns.getById"), m_connectivityGateway,
        m_limits.read);
}

QCoro::Task<QList<SaleReturnSummary>> SaleReturnsRepository::getBySaleOrder(QString saleOrderId) {
    co_await m_connectivityGateway->ready();
    auto db = m_saleReturnCacheDao->appDatabase();
    const TenantBinding binding = db->binding();
    auto remoteSource = m_saleReturnsRemoteSource;
    std::function<QCoro::Task<QList<SaleReturnSummary>>()> remote =
        [remoteSource, db, binding, saleOrderId]() -> QCoro::Task<QList<SaleReturnSummary>> {
        const QList<SaleReturnSummary> summaries = co_await remoteSource->getBySaleOrder(saleOrderId);
        db->ensureBinding(binding);
        // All the sale's summaries commit together, so the cache does not keep half of an answer.
        auto write = [summaries](Db &d) {
            for (const SaleReturnSummary &summary : summaries) SaleReturnCacheDao::upsertSummaryIn(d, summary);
        };
        co_await db->transaction(std::move(write));
        co_return summaries;
    };
    auto cache = m_saleReturnCacheDao;
    std::function<QCoro::Task<QList<SaleReturnSummary>>()> local =
        [cache, saleOrderId]() -> QCoro::Task<QList<SaleReturnSummary>> {
        co_return co_await cache->listBySaleOrder(saleOrderId);
    };
    co_return co_await whenOnlineListRemoteWithLocalFallback<SaleReturnSummary>(
        std::move(remote), std::move(local), QStringLiteral("SaleReturns.getBySaleOrder"), m_connectivityGateway,
        m_limits.read);
}

// Walks the server's pages from the first and stores each as it comes. The outcome says whether
// the end was reached, with the latest change time among the stored pages; pages stored before a
// failure stay in the cache.
QCoro::Task<PullOutcome> SaleReturnsRepository::syncRecentReturnsToLocal(std::optional<QDateTime> updatedAfter) {
    co_await m_connectivityGateway->ready();
    // Nothing pulled: the caller keeps its starting point.
    if (!m_connectivityGateway->isOnline()) co_return PullOutcome{PullResult::failed, std::nullopt};
    auto db = m_saleReturnCacheDao->appDatabase();
    const TenantBinding binding = db->binding();
    std::optional<QDateTime> latest;
    try {
        for (int page = 1; page <= kPullMaxPages; ++page) {
            // Each page has its own token and its own time limit, so a long pull is not cut off
            // for its total length, only for one slow page.
            auto token = CancellationToken::create();
            RequestContext context;
            context.cancellation = token;
            auto request = m_saleReturnsRemoteSource->list(page, kPullPageSize, updatedAfter, context);
            const SaleReturnListPage fetched =
                co_await withTimeout<SaleReturnListPage>(std::move(request), m_limits.pullPage, token);
            db->ensureBinding(binding);
            co_await storeSummaries(fetched.page.items);
            // Raised only after the page is stored, so the time reported does not run ahead of
            // what the cache holds.
            if (fetched.latestUpdatedAt && (!latest || *fetched.latestUpdatedAt > *latest))
                latest = fetched.latestUpdatedAt;
            const SummaryPage &result = fetched.page;
            // The last page is known by its numbers: page 3 of size 50 ends a total of 150, while
            // a total of 151 asks for page 4. An empty page, or a total or page size below 1, also
            // ends the pull as complete. The product is made in qint64 so that it cannot overflow
            // int.
            if (result.items.isEmpty() || result.total < 1 || result.pageSize < 1 ||
                qint64(result.page) * result.pageSize >= result.total)
                co_return PullOutcome{PullResult::complete, latest};
        }
    } catch (const std::exception &error) {
        // A failure in the loop becomes an outcome and not an exception, and latest still covers
        // the pages stored before it.
        LOG_DEBUG("SaleReturnsRepository.syncRecentReturnsToLocal") << error.what();
        co_return PullOutcome{PullResult::failed, latest};
    }
    LOG_DEBUG("SaleReturnsRepository.syncRecentReturnsToLocal")
        << "límite de " << kPullMaxPages << " páginas alcanzado; las devoluciones restantes quedan para el próximo pull";
    // Reached only when kPullMaxPages pages were stored and the last of them still did not end the
    // list.
    co_return PullOutcome{PullResult::capped, latest};
}

// A best-effort refresh: offline or with a blank id it does nothing, and a failed request is only
// logged, so callers go on with what the cache holds. The lack of a bound tenant is the one
// failure in the fetch and store steps that is passed on.
QCoro::Task<> SaleReturnsRepository::refreshReturnsOfSale(QString saleOrderId) {
    co_await m_connectivityGateway->ready();
    if (!m_connectivityGateway->isOnline() || saleOrderId.trimmed().isEmpty()) co_return;
    auto db = m_saleReturnCacheDao->appDatabase();
    const TenantBinding binding = db->binding();
    auto remote = m_saleReturnsRemoteSource;
    auto cache = m_saleReturnCacheDao;
    // One token and one time limit cover the whole chain of requests, the summaries and all the
    // missing details together.
    auto token = CancellationToken::create();
    RequestContext context;
    context.cancellation = token;
    // The summaries, then the lines of each return not cached with them (those made at another till).
    auto read = [](std::shared_ptr<SaleReturnsRemoteSource> remote, std::shared_ptr<SaleReturnCacheDao> cache,
                   QString saleOrderId, RequestContext context) -> QCoro::Task<QList<SaleReturnDetail>> {
        const QList<SaleReturnSummary> summaries = co_await remote->getBySaleOrder(saleOrderId, context);
        QList<SaleReturnDetail> details;
        for (const SaleReturnSummary &summary : summaries) {
            const std::optional<SaleReturnDetail> cached = co_await cache->getDetail(summary.id);
            // A cached detail without lines counts as missing, since its units could not be
            // counted against the sale.
            if (cached && !cached->items.isEmpty()) continue;
            SaleReturnDetail detail = co_await remote->getById(summary.id, context);
            // The summary's client reference fills in for a detail that lacks one, so the link to
            // the copy recorded on the device is not lost.
            if (!detail.clientReference) detail.clientReference = summary.clientReference;
            details.append(std::move(detail));
        }
        co_return details;
    };
    try {
        // The coroutine gets all it needs as parameters, which its frame keeps, and captures
        // nothing, because captures would live in the lambda object instead. Nothing is written
        // until every detail has arrived, so a timeout leaves the cache as it was.
        const QList<SaleReturnDetail> details = co_await withTimeout<QList<SaleReturnDetail>>(
            read(remote, cache, saleOrderId, context), m_limits.read, token);
        db->ensureBinding(binding);
        auto write = [details](Db &d) {
            for (const SaleReturnDetail &detail : details) {
                SaleReturnCacheDao::upsertDetailIn(d, detail);
                SaleReturnCacheDao::upsertSummaryIn(d, detail.toSummary());
            }
        };
        co_await db->transaction(std::move(write));
    } catch (const NoTenantBoundError &) {
        throw;
    } catch (const std::exception &error) {
        LOG_DEBUG("SaleReturnsRepository.refreshReturnsOfSale") << error.what();
    }
}

// Records the return on this device and queues it; no return is posted here. Everything that needs
// the network comes first, then one transaction checks, values and stores. Any exception on the
// way leaves nothing recorded.
QCoro::Task<SaleReturnDetail> SaleReturnsRepository::createReturn(CreateSaleReturnRequest request) {
    auto db = m_saleReturnCacheDao->appDatabase();
    const TenantBinding binding = db->binding();
    const Sale sale = co_await m_salesRepository->getSaleById(request.saleOrderId);
    if (!sale.isSynced) throw ApiException(kSaleNotSynced);
    // Brings in returns made elsewhere before units are counted. A failure here does not stop the
    // work: the linesUnknown test in the transaction decides whether the cache knows enough.
    co_await refreshReturnsOfSale(sale.id);

    SaleReturnDetail pending;
    for (const CreateSaleReturnLineRequest &requested : request.items) {
        const SaleLine *line = saleLineWithId(sale, requested.saleOrderItemId);
        // Refuses a line the sale does not have or that has an empty id. After this loop every
        // item has a matching line, which checkUnitsLeft and valueReturn rely on.
        if (!line || line->id->isEmpty()) throw ApiException(kMissingLineIds);
        SaleReturnLineItem item;
        item.id = line->id;
        item.productId = line->productId;
        item.productName = line->productName;
        item.quantity = requested.quantity;
        item.unitPrice = line->unitPrice;
        pending.items.append(item);
    }
    // The same text serves as the id of the cached copies, the id of the queue entry and the
    // client reference in the request, which ties the three together.
    const QString localId = QStringLiteral("local_") + m_newUuid();
    pending.id = localId;
    pending.saleOrderId = sale.id;
    pending.saleOrderFolio = sale.folio;
    pending.locationId = sale.locationId;
    pending.locationName = sale.locationName;
    pending.reason = request.reason;
    pending.notes = request.notes;
    pending.status = kPendingStatus;
    // UTC, so the cached text carries its zone and reads back as the same instant.
    pending.createdAt = m_clock->nowUtc();

    // The server keeps the pending copy's id with its own copy, so a copy read back before the
    // answer to the POST arrives (a lost answer, a pull) is known to be this same return.
    request.clientReference = localId;
    // Serialized only after the client reference is set: the queue keeps this copy, and a later
    // change to the request would not reach it.
    const QJsonObject payload{{QStringLiteral("request"), request.toJson()}};
    // A location id that is not a number gives none, and the return is then recorded without a
    // shift.
    const std::optional<qint64> storeId = integerId(pending.locationId);
    const QDateTime queuedAt = m_clock->nowLocal();
    // What the sale's earlier returns left is read in the same transaction that records this one,
    // so two returns recorded at once cannot both take the same units. The pending copies and the
    // queue entry commit together: a copy without its entry would show "Pendiente sinc." for ever
    // and never be sent.
    auto write = [pending, sale, payload, storeId, queuedAt](Db &d) mutable {
        const SaleReturnedSoFar soFar = SaleReturnCacheDao::returnedSoFarIn(d, sale.id);
        // With an earlier return whose lines are unknown, the units left cannot be counted, so the
        // return is refused rather than guessed at.
        if (soFar.linesUnknown) throw ApiException(kReturnsElsewhereUnknown);
        checkUnitsLeft(sale, pending.items, soFar);
        // Has to run before the upserts below, because it also fills in the line totals of
        // pending.items that they store.
        pending.totalAmount =
            SaleReturnsRepository::valueReturn(sale, soFar, pending.items, CurrencyDao::baseDecimalsIn(d));
        std::optional<QString> shift;
        if (storeId)
            if (const auto active = ShiftDao::getActiveForLocationIn(d, *storeId)) shift = active->localId;
        SaleReturnCacheDao::upsertDetailIn(d, pending);
        SaleReturnCacheDao::upsertSummaryIn(d, pending.toSummary(), shift, sale.userId);
        SyncQueueDao::enqueueIn(d, pending.id, QStringLiteral("sale_return"), SyncOperation::create, payload, queuedAt);
        // The units are back on the shelf now: the next sale must see them (every stock pull adds
        // them again until the server's copy of the return holds them).
        InventoryItemDao::giveBackReturnUnitsIn(d, pending, pending.createdAt->toUTC());
        // The callable works on its own copy, so the amounts reach the caller only through this
        // result.
        return pending;
    };
    // The sale was read before several awaits; if another tenant was bound meanwhile, its file
    // must not receive this return.
    db->ensureBinding(binding);
    pending = co_await db->transaction(std::move(write));
    LOG_DEBUG("SaleReturnsRepository.createReturn") << "devolución " << localId << " guardada y en cola";
    co_return pending;
}

// Runs the list version on a single return, so both give the same split. None means that
// refundSplits skipped it, for instance because its sale could not be read.
QCoro::Task<std::optional<SaleReturnsRepository::RefundSplit>>
SaleReturnsRepository::refundSplit(SaleReturnDetail detail) {
    QList<SaleReturnSummary> one;
    one.append(detail.toSummary());
    const QHash<QString, RefundSplit> splits = co_await refundSplits(std::move(one));
    if (const auto found = splits.constFind(detail.id); found != splits.constEnd()) co_return *found;
    co_return std::nullopt;
}

// Keyed by return id, with no entry for a return that has no sale id, no positive amount or a sale
// that cannot be read.
QCoro::Task<QHash<QString, SaleReturnsRepository::RefundSplit>>
SaleReturnsRepository::refundSplits(QList<SaleReturnSummary> returns) {
    QHash<QString, RefundSplit> splits;
    if (!m_salesRepository) co_return splits;
    const int decimals = co_await moneyDecimals();
    // Each sale and its returns are read once, however many rows share it. A sale that could not
    // be read is remembered as none, so it is not tried again for every row.
    QHash<QString, std::optional<Sale>> sales;
    QHash<QString, QList<refundcash::ReturnOfSale>> returnsOfSale;
    for (const SaleReturnSummary &row : returns) {
        const QString saleId = row.saleOrderId.value_or(QString()).trimmed();
        // Written as a negated comparison so that an amount that is not a number is skipped too.
        if (saleId.isEmpty() || !(row.totalAmount > 0)) continue;
        if (!sales.contains(saleId)) {
            std::optional<Sale> sale;
            try {
                sale = co_await m_salesRepository->getSaleById(saleId);
            } catch (const NoTenantBoundError &) {
                throw;
            } catch (const std::exception &error) {
                // A sale this device never stored: its rows show the total alone.
                LOG_DEBUG("SaleReturnsRepository.refundSplits") << error.what();
            }
            sales.insert(saleId, sale);
            // Every return of the sale this device holds: a return's cash share is what the ones
            // made before it left of the sale's cash.
            QList<refundcash::ReturnOfSale> listed;
            if (sale)
                for (const SaleReturnSummary &other : co_await m_saleReturnCacheDao->listBySaleOrder(saleId))
                    listed.append(refundcash::ReturnOfSale{other.id, other.createdAt, other.totalAmount});
            returnsOfSale.insert(saleId, listed);
        }
        const std::optional<Sale> &sale = sales.value(saleId);
        if (!sale) continue;
        const refundcash::ReturnOfSale self{row.id, row.createdAt, row.totalAmount};
        RefundSplit split;
        split.cash = cashShareOfRefund(*sale, refundcash::refundedBefore(returnsOfSale.value(saleId), self),
                                       row.totalAmount, decimals);
        // The rest after the cash share, so both parts add up to the refund: 30.00 with 12.50 in
        // cash leaves 17.50.
        split.other = money::round(row.totalAmount - split.cash, std::clamp(decimals, 0, 8));
        split.decimals = std::clamp(decimals, 0, 8);
        // A sale with an amount but no recorded payment is marked as on account.
        split.onAccount = sale->total > 0 && sale->payments.isEmpty();
        splits.insert(row.id, split);
    }
    co_return splits;
}

QCoro::Task<int> SaleReturnsRepository::moneyDecimals() {
    if (!m_saleReturnCacheDao) co_return 2;
    co_return co_await m_saleReturnCacheDao->appDatabase()->run([](Db &d) { return CurrencyDao::baseDecimalsIn(d); });
}

// Refreshes first and then counts from the cache, so offline it answers with what this device
// knows. The id is trimmed for both steps, so they look at the same sale.
QCoro::Task<SaleReturnedSoFar> SaleReturnsRepository::returnedSoFar(QString saleOrderId) {
    co_await refreshReturnsOfSale(saleOrderId.trimmed());
    co_return co_await m_saleReturnCacheDao->returnedSoFar(saleOrderId.trimmed());
}
