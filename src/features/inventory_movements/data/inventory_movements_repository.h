#pragma once
// The stock movements the movement screens show: the server's history merged with the exit rows
// of offline sales, and new movements, which always go through the sync queue.
#include "core/api/paginated_response.h"
#include "core/utils/clock.h"
#include "features/inventory_movements/domain/create_inventory_movement_request.h"
#include "features/inventory_movements/domain/inventory_movement.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ConnectivityGateway;
class InventoryMovementsRemoteSource;
class MovementDao;
class SyncQueueDao;

class InventoryMovementsRepository {
public:
    static constexpr int kPageSize = 50;
    using IdGenerator = std::function<QString()>;

    InventoryMovementsRepository(std::shared_ptr<InventoryMovementsRemoteSource> inventoryMovementsRemoteSource,
                                 std::shared_ptr<SyncQueueDao> syncQueueDao,
                                 std::shared_ptr<ConnectivityGateway> connectivityGateway,
                                 std::shared_ptr<MovementDao> movementDao, IdGenerator newId = randomUuid,
                                 std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());
    virtual ~InventoryMovementsRepository() = default;

    // One page, newest first. Offline, on a server failure or an empty server answer: the local
    // offline-sale rows, 50 a page. Page 1 also holds every movement recorded here that waits in
    // the sync queue (marked pending, a refused one with its reason), counted in its total. Online: the server's page merged with the local rows whose time
    // lies within it, from its oldest item (no bound on the server's last page) up to `olderThan`,
    // the oldest movement the list already shows (no bound on page 1). Page 1 counts the server's
    // total plus every local row; later pages count the server's total.
    QCoro::Task<PaginatedResponse<InventoryMovement>> fetchPage(std::optional<qint64> storeId, int page,
                                                                std::optional<QDateTime> olderThan = std::nullopt);
    // A local row first (an offline sale's exit, or a movement waiting in the queue); then the
    // server when online; none otherwise or on a failure.
    QCoro::Task<std::optional<InventoryMovement>> loadMovementDetail(QString id);
    // Queues the request and returns the provisional movement; nothing is posted here.
    QCoro::Task<CreateInventoryMovementOutcome> create(CreateInventoryMovementRequest request,
                                                       std::optional<QString> storeName, QString productName);

    static QString randomUuid();

private:
    QCoro::Task<> enqueue(QString localId, CreateInventoryMovementRequest request, QString productName,
                          std::optional<QString> storeName, QDateTime createdAt);
    QCoro::Task<PaginatedResponse<InventoryMovement>> localPage(std::optional<QString> store, int page);
    QCoro::Task<PaginatedResponse<InventoryMovement>> mergedPage(std::optional<QString> store, int page,
                                                                 std::optional<QDateTime> olderThan,
                                                                 PaginatedResponse<InventoryMovement> server);

    std::shared_ptr<InventoryMovementsRemoteSource> m_inventoryMovementsRemoteSource;
    std::shared_ptr<SyncQueueDao> m_syncQueueDao;
    std::shared_ptr<ConnectivityGateway> m_connectivityGateway;
    std::shared_ptr<MovementDao> m_movementDao;
    IdGenerator m_newId;
    std::shared_ptr<const Clock> m_clock;
};
