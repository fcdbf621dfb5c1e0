#pragma once
#include <memory>

class ConnectivityGateway;
class SyncEngine;

// The connectivity service and the sync engine that the banner and the badge follow, from the
// service locator; both empty when either is not registered (screens shown without them).
struct SyncSources {
    std::shared_ptr<ConnectivityGateway> connectivity;
    std::shared_ptr<SyncEngine> engine;
    explicit operator bool() const { return connectivity && engine; }
};
SyncSources lookUpSyncSources(const char *who);
