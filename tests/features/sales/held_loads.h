#pragma once
// Loads that a test can hold for one store until it releases them, so their answer arrives after
// the user moved on.
#include "core/async/async_event.h"
#include "features/inventory/data/inventory_remote_source.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace salestest {

// Holds the loads of `storeId`; `finished` counts the held store's loads that gave their answer.
struct Hold {
    QString storeId;
    std::shared_ptr<AsyncEvent> gate = std::make_shared<AsyncEvent>();
    int finished = 0;
    bool reached = false;
    QCoro::Task<> pass(const QString &store) {
        if (store != storeId) co_return;
        reached = true;
        auto gate = this->gate;
        co_await gate->wait();
    }
};

// The per-store stock read of the server, held as `hold` says.
class HeldInventoryRemote : public InventoryRemoteSource {
public:
    using InventoryRemoteSource::InventoryRemoteSource;
    Hold hold;
    QCoro::Task<QList<InventoryByProductLine>> getInventoryByProduct(QString storeId) override {
        co_await hold.pass(storeId);
        QList<InventoryByProductLine> lines = co_await InventoryRemoteSource::getInventoryByProduct(storeId);
        if (storeId == hold.storeId) ++hold.finished;
        co_return lines;
    }
};

}  // namespace salestest
