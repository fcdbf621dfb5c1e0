// Fault-injection soak of the sync engine: randomized offline days recorded through the real
// repositories on a fresh tenant file, drained against the stand-in server while it answers 500,
// answers too late, drops answers after committing, restarts and runs its clock ahead of or behind
// the device, and while the client "crashes" between drains (every object dropped and rebuilt on
// the same tenant file). As the seed chooses, a second seller of the shop takes the till before
// anything is drained and drains in a round of its own, another organisation signs in on the same
// device between or during drains with work in its own file, the shift is closed online with work
// still queued (its product count then sent as the close wizard sends it), another till's shift
// is open when the offline opening arrives (refused, it holds the day's work until the cashier
// joins that shift), a draft is cancelled once a drain has sent it, a discounted sale
// is returned in part and in full, and the till changes hands: a cashier sells offline, signs out
// with no connection and never comes back, and the admin signs in, drains and closes the shift.
// Some seeds of every batch spend a night offline: the evening shift closes, the till's clock
// passes midnight, the morning shift opens and sells, and the cashier may delete a withdrawal or
// cancel a sale while its creation is being sent, while the back office takes a sold product off
// sale before the line comes back; each record must then sit in its own shift and business day on
// both sides, with the morning shift's and the days' figures the same on both. Some seeds make an
// offline reconciliation of an earlier day and complete its product count while the draft is being
// sent: the count must reach that reconciliation on the server as counted, once. Some seeds sell
// and take money out before the shift, outside every shift, while the back office finalises the
// day's window with those records still queued on the till, and go on recording into the day's
// next window: each window must hold exactly its records on both sides, and a closed window with
// records must have been checked.
// Last, a fault-free drain by each person and the guided run's capped pulls; then the server must
// hold exactly one record per local record, each in its organisation, its store, its shift and
// under a person who used the till, the closed shift's figures and its count as the device closed
// it, every shift and day window the sum of its own records, no sale refunding more than it took
// in, the queue settled and the stock figures in agreement.
//
//   LIRVANE_SOAK_SCENARIOS=n   scenarios in all (spread over the five batches; default 50)
//   LIRVANE_SOAK_SEED=s        only seed s (run by the first batch, and by SoakCrash)
// The test command runs the default 50; the long run of 1,000 scenarios is one command, outside
// ctest's per-entry limit:
//   LIRVANE_SOAK_SCENARIOS=1000 QT_QPA_PLATFORM=offscreen build/tests/lirvane_tests --gtest_filter='Soak/SoakSync.*'
// A failing seed prints its fault plan and keeps the tenant and server files.
#include "core/sync/soak_world.h"

#include <gtest/gtest.h>

namespace {

class SoakSync : public ::testing::TestWithParam<int> {};

TEST_P(SoakSync, ScenariosKeepEveryRecordOnceAndTheStockInStep) {
    const QList<quint32> seeds = soak::seedsOfBatch(GetParam(), soak::kBatches);
    if (seeds.isEmpty()) GTEST_SKIP() << "no seed for this batch";
    // Every seed of the batch runs: a failing one must not hide the faults of the seeds after it.
    QList<quint32> failing;
    for (const quint32 seed : seeds) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const soak::Report report = soak::runScenario(seed);
        if (!report.failures.isEmpty()) {
            ADD_FAILURE() << report.text().toStdString();
            failing << seed;
        }
    }
    if (!failing.isEmpty()) {
        QStringList listed;
        for (const quint32 seed : failing) listed << QString::number(seed);
        ADD_FAILURE() << "failing seeds of this batch: " << listed.join(QStringLiteral(", ")).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Soak, SoakSync, ::testing::Range(0, soak::kBatches));

// Seeds that once found a fault, run whatever the scenario count, each its own ctest entry so they
// run side by side: a second seller drained their sales before the admin's offline opening had
// reached the server, and the server booked them outside any shift (the shift's closed figures
// then fell short of those the device counted) (3); drafts that reached the server, or were
// cancelled after they had, left their units out of the device's stock (35, 47); another till's
// sale, booked outside any shift by the server and stamped after the server's stamp of this
// device's opening, was counted into the device's closed shift (51, 54); a drain cut short by
// another organisation's sign-in (63); a shift closed online while the server had not confirmed its
// offline opening: no shift was left to close, or its row was lost (130, 137); the deletion of a
// withdrawal made before the shift, outside it, failed once and the shift's closing then finalised
// the day on the server, which refused the deletion for good (213, 591, 774); a server error on the
// online close, which the cashier sees and answers by closing again (926); the second of two
// returns of a discounted sale went to the server ahead of the first, which had failed, so each
// refunded another amount than the device counted in the shift it then closed (126).
class SoakFoundFaults : public ::testing::TestWithParam<quint32> {};

TEST_P(SoakFoundFaults, SeedThatFoundAFaultStaysClean) {
    const soak::Report report = soak::runScenario(GetParam());
    if (!report.failures.isEmpty()) ADD_FAILURE() << report.text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Soak, SoakFoundFaults, ::testing::ValuesIn(soak::kFoundFaultSeeds));
// In the night offline: a withdrawal deleted while its creation was being sent, whose answer was
// lost, stayed on the server (237).
INSTANTIATE_TEST_SUITE_P(SoakNight, SoakFoundFaults, ::testing::ValuesIn(soak::kFoundNightFaultSeeds));

// A real crash: child processes of this binary drain the tenant file and are killed with SIGKILL
// at random moments; what the write-ahead log and the transactions kept must drain to the same
// end state.
TEST(SoakCrash, KilledDrainsLoseAndRepeatNothing) {
    const QList<quint32> seeds = soak::seedsOfBatch(0, 1);
    const quint32 seed = qEnvironmentVariableIsSet("LIRVANE_SOAK_SEED") ? seeds.value(0, 1) : 1000;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const soak::Report report =
        soak::runCrashScenario(seed, QStringLiteral("SoakCrashChild.DrainsUntilKilled"), 5);
    if (!report.failures.isEmpty()) ADD_FAILURE() << report.text().toStdString();
}

// Started only by SoakCrash, which names the tenant file and the server in the environment.
TEST(SoakCrashChild, DrainsUntilKilled) {
    if (!soak::runChildDrains()) GTEST_SKIP() << "started only by SoakCrash";
}

}  // namespace
