#include "features/daily_summary/data/cash_outflow_repository.h"

#include "core/utils/business_day.h"
#include "core/api/api_exception.h"
#include "core/database/app_database.h"
#include "core/database/daos/cash_outflow_cache_dao.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/network/connectivity_gateway.h"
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

QString dayOf(const CashOutflow &outflow) { return outflow.date ? isoDateOnly(*outflow.date) : QString(); }

// What the device recorded (`local`) is what the server booked from its request (`server`). A
// withdrawal recorded without a store takes one on the server.
bool isSameWithdrawal(const CashOutflow &local, const CashOutflow &server) {
    const QString store = local.locationId.value_or(QString()).trimmed();
    return dayOf(local) == dayOf(server) && money::amountsEqual(local.amount, server.amount) &&
           (store.isEmpty() || store == server.locationId.value_or(QString()).trimmed()) &&
           local.notes.value_or(QString()).trimmed() == server.notes.value_or(QString()).trimmed();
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
    // Deleted here while their creation may have reached the server: the server's copy of each is
    // not known by id until the drain sends the creation again, so one withdrawal of the same day,
    // store, amount and notes per deleted one stays hidden meanwhile (alike in every figure, any of
    // them may stand for it; the next pull after the drain shows the others again).
    QList<CashOutflow> takenBack = co_await m_cashOutflowCacheDao->listTakenBack();
    for (const CashOutflow &outflow : outflows) {
        if (outflow.id == QLatin1String("null") || outflow.id.trimmed().isEmpty()) {
            // Stored under "null" it would collide with every other such answer.
            LOG_DEBUG("CashOutflowRepository.loadForDay") << "retiro sin id omitido";
            continue;
        }
        std::optional<QString> shiftLocalId;
        if (outflow.shiftId && shiftLocalIds.contains(*outflow.shiftId)) shiftLocalId = shiftLocalIds.value(*outflow.shiftId);
        // A withdrawal deleted here stays hidden until its queued cancellation reaches the server.
        bool pendingDelete = co_await hasQueuedCancel(outflow.id);
        if (!pendingDelete && !takenBack.isEmpty()) {
            const auto same = std::find_if(takenBack.begin(), takenBack.end(), [&outflow](const CashOutflow &local) {
                return isSameWithdrawal(local, outflow);
            });
            if (same != takenBack.end()) {
                takenBack.erase(same);
                pendingDelete = true;
            }
        }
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
    if (outflow.id.startsWith(QLatin1String("local_"))) {
        auto takeBack = [localId = outflow.id](Db &db) {
            if (SyncQueueDao::takeBackCreationIn(db, localId, kEntity)) {
                // Its creation may be on the server: the row stays, out of every list and sum,
                // until the drain learns the server's copy and sends its deletion.
                CashOutflowCacheDao::markPendingDeleteIn(db, localId);
            } else {
                CashOutflowCacheDao::deleteByIdIn(db, localId);
            }
        };
        co_await m_cashOutflowCacheDao->appDatabase()->transaction(std::move(takeBack));
        co_return;
    }
    const bool alreadyQueued = co_await hasQueuedCancel(outflow.id);
    const std::optional<QString> keepShift;
    co_await m_cashOutflowCacheDao->upsert(outflow, true, false, keepShift);
    // One cancellation per server withdrawal: a second would fail on the server once the first ran.
    if (alreadyQueued) co_return;
    const QJsonObject payload{{QStringLiteral("serverId"), outflow.id}};
    co_await m_syncQueueDao->enqueue(outflow.id, kEntity, SyncOperation::cancel, payload);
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
