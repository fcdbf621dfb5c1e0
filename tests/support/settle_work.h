#pragma once
// Waits for the work a screen started and left running to end, not for a stretch of time.
#include "core/async/background_pool.h"
#include "core/database/database_jobs_in_flight.h"
#include "support/wait_until.h"

#include <QCoreApplication>

namespace testsupport {

// No coroutine waits on a database job, the background pool runs and holds nothing, and what they
// posted back to the event loop (an answer that may start the next read) has run. False only when
// the hang guard ran out first.
inline bool settleStartedWork() {
    const auto quiet = [] {
        return databaseJobsInFlight() == 0 && asyncutil::backgroundPool()->activeThreadCount() == 0;
    };
    return waitUntil([&] {
        if (!quiet()) return false;
        QCoreApplication::sendPostedEvents();
        return quiet();
    });
}

}  // namespace testsupport
