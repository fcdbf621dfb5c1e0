#pragma once
#include <QtGlobal>

// Which binding of the tenant file a piece of work was started for. Every bind to another key,
// every unbind and every wipe starts a new binding (see AppDatabase).
struct TenantBinding {
    quint64 generation = 0;
    bool operator==(const TenantBinding &) const = default;
};
