#pragma once
#include <memory>

class ConnectivityGateway;
class SyncEngine;
class SyncQueueDao;

// The connectivity service and the sync engine that the banner and the badge follow, from the
// service locator; both empty when either is not registered (screens shown without them). The
// queue, where registered, names the entries that did not go up.
struct SyncSources {
    std::shared_ptr<ConnectivityGateway> connectivity;
    std::shared_ptr<SyncEngine> engine;
    std::shared_ptr<SyncQueueDao> queue;
    explicit operator bool() const { return connectivity && engine; }
};
SyncSources lookUpSyncSources(const char *who);
