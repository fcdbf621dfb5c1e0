#pragma once
#include <memory>

class ConnectivityGateway;
class DailySummaryRepository;
class ShiftCashExpectationCalculator;
class ShiftDao;
class ShiftRemoteSource;
class SyncQueueDao;

// The shifts: local rows first, the server when online.
// TODO: only the wiring exists; reads and writes come with the shifts work.
class ShiftRepository {
public:
    ShiftRepository(std::shared_ptr<ShiftRemoteSource> shiftRemoteSource, std::shared_ptr<ShiftDao> shiftDao, std::shared_ptr<SyncQueueDao> syncQueueDao, std::shared_ptr<ConnectivityGateway> connectivityGateway, std::shared_ptr<DailySummaryRepository> dailySummaryRepository, std::shared_ptr<ShiftCashExpectationCalculator> shiftCashExpectationCalculator)
        : m_shiftRemoteSource(std::move(shiftRemoteSource)), m_shiftDao(std::move(shiftDao)), m_syncQueueDao(std::move(syncQueueDao)), m_connectivityGateway(std::move(connectivityGateway)), m_dailySummaryRepository(std::move(dailySummaryRepository)), m_shiftCashExpectationCalculator(std::move(shiftCashExpectationCalculator)) {}
    virtual ~ShiftRepository() = default;

private:
    std::shared_ptr<ShiftRemoteSource> m_shiftRemoteSource;
    std::shared_ptr<ShiftDao> m_shiftDao;
    std::shared_ptr<SyncQueueDao> m_syncQueueDao;
    std::shared_ptr<ConnectivityGateway> m_connectivityGateway;
    std::shared_ptr<DailySummaryRepository> m_dailySummaryRepository;
    std::shared_ptr<ShiftCashExpectationCalculator> m_shiftCashExpectationCalculator;
};
