#pragma once
// The till withdrawals, offline first: every new withdrawal is written locally and queued as a
// "cash_outflow" entry; the server's list of a day is pulled into the same table when online;
// lists come from the local table only.
#include "core/utils/clock.h"
#include "features/catalog/domain/location.h"
#include "features/daily_summary/domain/cash_outflow.h"
#include "features/daily_summary/domain/create_cash_outflow_request.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class CashOutflowCacheDao;
class CashOutflowRemoteSource;
class ConnectivityGateway;
class ShiftDao;
class SyncQueueDao;

class CashOutflowRepository {
public:
    static constexpr int kPrefetchDays = 14;
    static constexpr const char *kWithdrawalDayOutOfRange = "La fecha del retiro debe estar entre el 01/01/2000 y hoy.";

    CashOutflowRepository(std::shared_ptr<CashOutflowRemoteSource> cashOutflowRemoteSource,
                          std::shared_ptr<CashOutflowCacheDao> cashOutflowCacheDao,
                          std::shared_ptr<ConnectivityGateway> connectivityGateway,
                          std::shared_ptr<SyncQueueDao> syncQueueDao, std::shared_ptr<ShiftDao> shiftDao,
                          std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());
    virtual ~CashOutflowRepository() = default;

    // The day's withdrawals from the local table, refreshed from the server first when online (a
    // failing server is ignored). `locationId` none asks for every store in `locations`.
    virtual QCoro::Task<QList<CashOutflow>> loadForDay(QDateTime day, std::optional<QString> locationId,
                                                       QList<Location> locations);
    // Stored as "local_<uuid>" and queued; nothing is sent here.
    virtual QCoro::Task<CashOutflow> create(CreateCashOutflowRequest request);
    // A local withdrawal disappears with its queued creation; a server one is hidden and its
    // cancellation queued.
    virtual QCoro::Task<> remove(CashOutflow outflow);
    // Decimals of the base currency as this device stores it (2 when unknown): the grid a
    // withdrawal's amount goes on.
    virtual QCoro::Task<int> moneyDecimals();
    // The last 14 days of every store, for offline use; never fails.
    virtual QCoro::Task<> prefetchRecentDaysForOffline(QList<Location> locations);

private:
    QCoro::Task<QHash<qint64, QString>> resolveShiftLocalIds(QList<CashOutflow> outflows);
    // The store's open shift when the withdrawal's day is not before the shift began.
    QCoro::Task<std::optional<QString>> resolveActiveShiftLocalId(std::optional<QString> locationId, QDate day);
    QCoro::Task<bool> hasQueuedCancel(QString serverId);
    QCoro::Task<> refreshFromServer(QString dayText, QString store, QList<Location> locations);

    std::shared_ptr<CashOutflowRemoteSource> m_cashOutflowRemoteSource;
    std::shared_ptr<CashOutflowCacheDao> m_cashOutflowCacheDao;
    std::shared_ptr<ConnectivityGateway> m_connectivityGateway;
    std::shared_ptr<SyncQueueDao> m_syncQueueDao;
    std::shared_ptr<ShiftDao> m_shiftDao;
    std::shared_ptr<const Clock> m_clock;
};
