#include "features/daily_summary/data/cash_outflow_repository.h"

#include "core/utils/business_day.h"
#include "core/api/api_exception.h"
#include "core/database/app_database.h"
#include "core/database/daos/cash_outflow_cache_dao.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/network/connectivity_gateway.h"
#include "core/utils/amount_input.h"
#include "core/utils/error_text.h"
#include "core/utils/iso_time.h"
#include "core/utils/log.h"
#include "core/utils/money.h"
#include "features/daily_summary/data/cash_outflow_remote_source.h"

#include <QJsonObject>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <exception>

namespace {
const QString kEntity = QStringLiteral("cash_outflow");

// Hides a server withdrawal deleted here and queues its one cancellation (a second would fail on
// the server once the first ran).
void queueServerDeletionIn(Db &db, const QString &serverId, const QDateTime &nowLocal) {
    CashOutflowCacheDao::markPendingDeleteIn(db, serverId);
    const std::optional<QJsonObject> queued = SyncQueueDao::getPendingPayloadMapIn(db, serverId, kEntity);
    if (queued && queued->contains(QLatin1String("serverId"))) return;
    SyncQueueDao::enqueueIn(db, serverId, kEntity, SyncOperation::cancel,
                            QJsonObject{{QStringLiteral("serverId"), serverId}}, nowLocal);
}
}  // namespace

CashOutflowRepository::CashOutflowRepository(std::shared_ptr<CashOutflowRemoteSource> cashOutflowRemoteSource,
                                             std::shared_ptr<CashOutflowCacheDao> cashOutflowCacheDao,
                                             std::shared_ptr<ConnectivityGateway> connectivityGateway,
                                             std::shared_ptr<SyncQueueDao> syncQueueDao,
                                             std::shared_ptr<ShiftDao> shiftDao, std::shared_ptr<const Clock> clock)
    : m_cashOutflowRemoteSource(std::move(cashOutflowRemoteSource)),
      m_cashOutflowCacheDao(std::move(cashOutflowCacheDao)),
      m_connectivityGateway(std::move(connectivityGateway)),
      m_syncQueueDao(std::move(syncQueueDao)),
      m_shiftDao(std::move(shiftDao)),
      m_clock(std::move(clock)) {}

QCoro::Task<QList<CashOutflow>> CashOutflowRepository::loadForDay(QDateTime day, std::optional<QString> locationId,
                                                                 QList<Location> locations) {
    co_await m_connectivityGateway->ready();
    const QString dayText = isoDateOnly(day);
    const QString store = locationId.value_or(QString()).trimmed();
    if (m_connectivityGateway->isOnline()) {
        std::exception_ptr failure;
        try {
            co_await refreshFromServer(dayText, store, locations);
        } catch (...) {
            failure = std::current_exception();
        }
        // The list below still comes from the table: a failing server only means an older copy.
        if (failure) LOG_DEBUG("CashOutflowRepository.loadForDay") << describeError(failure);
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const NoTenantBoundError &) {
                throw;  // no table of the next account stands in for this one
            } catch (...) {
            }
        }
    }
    std::optional<QString> oneStore;
    std::optional<QStringList> anyOf;
    if (!store.isEmpty()) {
        oneStore = store;
    } else if (locations.size() >= 2) {
        QStringList ids;
        for (const Location &location : locations) ids << location.id;
        anyOf = ids;
    } else if (!locations.isEmpty()) {
        anyOf = QStringList{locations.first().id};
    }
    QList<CashOutflow> listed = co_await m_cashOutflowCacheDao->listForDay(dayText, oneStore, anyOf);
    co_return listed;
}

QCoro::Task<> CashOutflowRepository::refreshFromServer(QString dayText, QString store, QList<Location> locations) {
    const TenantBinding binding = m_cashOutflowCacheDao->appDatabase()->binding();
    QList<CashOutflow> outflows;
    if (!store.isEmpty()) {
        outflows = co_await m_cashOutflowRemoteSource->listByDate(dayText, store);
    } else if (locations.size() <= 1) {
        const std::optional<QString> only =
            locations.isEmpty() ? std::nullopt : std::optional<QString>(locations.first().id);
        outflows = co_await m_cashOutflowRemoteSource->listByDate(dayText, only);
    } else {
        QStringList ids;
        for (const Location &location : locations) ids << location.id;
        outflows = co_await m_cashOutflowRemoteSource->listByDateForAllStores(dayText, ids);
    }
    // The account may have changed while the server answered: nothing is written for the next one.
    m_cashOutflowCacheDao->appDatabase()->ensureBinding(binding);
    const QHash<qint64, QString> shiftLocalIds = co_await resolveShiftLocalIds(outflows);
    // Recorded here and sent, its answer not back yet: the row under the local id is the record
    // (counted, or hidden when deleted since) until the drain re-keys it, so the server's copy that
    // names it as its client reference is not stored beside it. A copy that names none (a back
    // office that does not answer it) is stored like any other: never matched by what it looks like.
    const QSet<QString> stillLocal = co_await m_cashOutflowCacheDao->idsStillLocal();
    // Deleted here after the drain re-keyed it, its creation taken back meanwhile: the server's
    // copy stays hidden until its deletion follows.
    const QSet<QString> takenBack = co_await m_syncQueueDao->takenBackCreations(kEntity);
    for (const CashOutflow &outflow : outflows) {
        if (outflow.id == QLatin1String("null") || outflow.id.trimmed().isEmpty()) {
            // Stored under "null" it would collide with every other such answer.
            LOG_DEBUG("CashOutflowRepository.loadForDay") << "retiro sin id omitido";
            continue;
        }
        if (outflow.clientReference && stillLocal.contains(*outflow.clientReference)) continue;
        std::optional<QString> shiftLocalId;
        if (outflow.shiftId && shiftLocalIds.contains(*outflow.shiftId)) shiftLocalId = shiftLocalIds.value(*outflow.shiftId);
        // A withdrawal deleted here stays hidden until its queued cancellation reaches the server.
        const bool pendingDelete = co_await hasQueuedCancel(outflow.id) ||
                                   (outflow.clientReference && takenBack.contains(*outflow.clientReference));
        co_await m_cashOutflowCacheDao->upsert(outflow, pendingDelete, false, shiftLocalId);
    }
}

QCoro::Task<QHash<qint64, QString>> CashOutflowRepository::resolveShiftLocalIds(QList<CashOutflow> outflows) {
    QHash<qint64, QString> out;
    QList<qint64> asked;
    for (const CashOutflow &outflow : outflows) {
        if (!outflow.shiftId || asked.contains(*outflow.shiftId)) continue;
        asked.append(*outflow.shiftId);
        if (const std::optional<LocalShift> shift = co_await m_shiftDao->getByServerId(*outflow.shiftId))
            out.insert(*outflow.shiftId, shift->localId);
    }
    co_return out;
}

QCoro::Task<bool> CashOutflowRepository::hasQueuedCancel(QString serverId) {
    const std::optional<QJsonObject> payload = co_await m_syncQueueDao->getPendingPayloadMap(serverId, kEntity);
    co_return payload && payload->contains(QLatin1String("serverId"));
}

QCoro::Task<std::optional<QString>> CashOutflowRepository::resolveActiveShiftLocalId(std::optional<QString> locationId,
                                                                                   QDate day) {
    if (!locationId) co_return std::nullopt;
    bool isInteger = false;
    const qint64 store = locationId->trimmed().toLongLong(&isInteger, 10);
    if (!isInteger) co_return std::nullopt;
    const std::optional<LocalShift> shift = co_await m_shiftDao->getActiveForLocation(store);
    if (!shift) co_return std::nullopt;
    // A withdrawal of a day before the shift began belongs to that day, not to the shift.
    if (shift->openedAt.isValid() && day < businessday::dayOf(shift->openedAt)) co_return std::nullopt;
    co_return shift->localId;
}

QCoro::Task<CashOutflow> CashOutflowRepository::create(CreateCashOutflowRequest request) {
    // Refused here, not by the server later: a queued request it must refuse would fail for ever.
    money::requireSendable(request.amount);
    // Nor are cents in a shop without them, which the back office refuses as well.
    if (const int decimals = co_await moneyDecimals(); amount_input::offGrid(request.amount, decimals))
        throw ApiException(amount_input::offGridMessage(decimals));
    // A day no till could have taken money out on would count in no figure anyone sees.
    const QDate day = QDate::fromString(request.date.trimmed().left(10), Qt::ISODate);
    if (!day.isValid() || day < QDate(2000, 1, 1) || day > businessday::today(*m_clock))
        throw ApiException(QString::fromUtf8(kWithdrawalDayOutOfRange));
    const QString localId = QStringLiteral("local_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QDateTime now = m_clock->nowLocal();
    CashOutflow outflow;
    outflow.id = localId;
    outflow.date = isotime::parseLenient(request.date).value_or(now);
    const QString store = request.locationId.value_or(QString()).trimmed();
    if (!store.isEmpty()) outflow.locationId = store;
    outflow.amount = request.amount;
    outflow.notes = request.notes;
    outflow.createdAt = now;
    const std::optional<QString> shiftLocalId = co_await resolveActiveShiftLocalId(request.locationId, day);
    co_await m_cashOutflowCacheDao->upsert(outflow, false, true, shiftLocalId);
    const QJsonObject payload{{QStringLiteral("localRowId"), localId}, {QStringLiteral("request"), request.toJson()}};
    co_await m_syncQueueDao->enqueue(localId, kEntity, SyncOperation::create, payload);
    co_return outflow;
}

QCoro::Task<> CashOutflowRepository::remove(CashOutflow outflow) {
    co_await m_connectivityGateway->ready();
    const QDateTime nowLocal = m_clock->nowLocal();
    if (outflow.id.startsWith(QLatin1String("local_"))) {
        auto takeBack = [localId = outflow.id, nowLocal](Db &db) {
            if (SyncQueueDao::takeBackCreationIn(db, localId, kEntity)) {
                // Its creation may be on the server: the row stays, out of every list and sum,
                // until the drain learns the server's copy and sends its deletion.
                CashOutflowCacheDao::markPendingDeleteIn(db, localId);
            } else if (const std::optional<QString> serverId = CashOutflowCacheDao::serverIdOfLocalIn(db, localId)) {
                // Sent meanwhile (a list shown before the drain still holds the local id): the
                // deletion follows the creation to the server.
                queueServerDeletionIn(db, *serverId, nowLocal);
            } else {
                CashOutflowCacheDao::deleteByIdIn(db, localId);
            }
        };
        co_await m_cashOutflowCacheDao->appDatabase()->transaction(std::move(takeBack));
        co_return;
    }
    const std::optional<QString> keepShift;
    co_await m_cashOutflowCacheDao->upsert(outflow, true, false, keepShift);
    auto queue = [serverId = outflow.id, nowLocal](Db &db) { queueServerDeletionIn(db, serverId, nowLocal); };
    co_await m_cashOutflowCacheDao->appDatabase()->transaction(std::move(queue));
}

QCoro::Task<> CashOutflowRepository::prefetchRecentDaysForOffline(QList<Location> locations) {
    co_await m_connectivityGateway->ready();
    if (!m_connectivityGateway->isOnline()) co_return;
    const QDateTime now = m_clock->nowLocal();
    for (int i = 0; i < kPrefetchDays; ++i) {
        const QDateTime day = now.addSecs(-qint64(i) * 24 * 3600);
        std::exception_ptr failure;
        try {
            co_await loadForDay(day, std::nullopt, locations);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) LOG_DEBUG("CashOutflowRepository.prefetchRecentDaysForOffline") << describeError(failure);
    }
}

QCoro::Task<int> CashOutflowRepository::moneyDecimals() {
    if (!m_cashOutflowCacheDao) co_return 2;
    co_return co_await m_cashOutflowCacheDao->appDatabase()->run([](Db &d) { return CurrencyDao::baseDecimalsIn(d); });
}
