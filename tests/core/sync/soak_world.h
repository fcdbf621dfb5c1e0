#pragma once
// One randomized soak scenario of the sync engine (see soak_sync_test.cpp): a fresh demo server
// and tenant file, an offline day recorded through the real repositories (by up to three people
// of the shop, one of whom may leave the till for good), drains under injected faults with client
// crashes and sign-ins of other people and another organisation between them, a fault-free drain
// and capped pulls, and the checks of what the server and the device hold afterwards. Everything
// random comes from the seed, except where a sign-in lands inside a drain, which depends on the
// machine's timing (the plan records it).
#include <QList>
#include <QString>
#include <QStringList>

#include <array>

namespace soak {

inline constexpr int kBatches = 5;
inline constexpr int kDefaultScenarios = 50;

// Seeds that once found a fault: each runs on its own whatever the scenario count, and each keeps
// the scenario it found the fault with (no night offline is drawn for it).
inline constexpr std::array<quint32, 14> kFoundFaultSeeds{3u,   35u,  47u,  51u,  54u,  63u,  126u,
                                                          130u, 137u, 196u, 213u, 591u, 774u, 926u};

// Seeds that found a fault in their night offline: each runs on its own too, and keeps its night.
inline constexpr std::array<quint32, 1> kFoundNightFaultSeeds{237u};

// Whether `seed` is one of the seeds above: it draws none of the changes added to the scenario
// after it found its fault.
bool foundAFault(quint32 seed);

// Whether seed `seed` spends a night offline: the evening shift closes without a connection, the
// till's clock passes midnight and the morning shift opens and sells before the line comes back.
// Three or four seeds of every batch of the default run do.
bool spendsTheNightOffline(quint32 seed);

// The seeds batch `batch` of `batches` runs: LIRVANE_SOAK_SEED alone (first batch only), else its
// share of 1 .. LIRVANE_SOAK_SCENARIOS.
QList<quint32> seedsOfBatch(int batch, int batches);

struct Report {
    quint32 seed = 0;
    // Every choice the seed made (options, actions, faults, drains, crashes), in order.
    QStringList plan;
    QStringList failures;
    // Where the tenant and server files were kept when a check failed.
    QString keptFolder;
    // The gtest filter that replays the seed (with LIRVANE_SOAK_SEED).
    QString filter;

    QString text() const;
};

Report runScenario(quint32 seed);

// The real-crash scenario: between the offline day and the checks, `runs` child processes of this
// test binary (started with `childFilter`) drain the tenant file and are killed with SIGKILL at
// random moments.
Report runCrashScenario(quint32 seed, const QString &childFilter, int runs);

// The child's side: drains the tenant file named in the environment again and again until killed.
// False when the environment names none (the child test was not started by the parent).
bool runChildDrains();

}  // namespace soak
