#pragma once
// How a paged pull of server rows into the local store ended. A pull never raises: it stores what
// it could and says how far it got, so the caller knows where the next pull starts.
#include <QDateTime>

#include <optional>

enum class PullResult {
    complete,  // an empty page, or the last page by the server's total
    capped,    // the page limit was reached before the end; not a failure
    failed,    // a page failed; the pages stored before it stay
};

struct PullOutcome {
    PullResult result = PullResult::complete;
    // The "updatedAt" of the last row stored, when an ascending pull can continue from it.
    std::optional<QDateTime> lastUpdatedAt;

    bool operator==(const PullOutcome &) const = default;
};
