/*
 * Checks how CurrentLocationCubit loads the store list and keeps or drops the selected store. The
 * fixture pairs the cubit with a fake catalog: a test scripts the catalog's answers, runs
 * bootstrap or refresh to its end through runTask, then reads the state. Bootstrap starts the
 * selection over, while refresh keeps a selection whose id is still listed. Failures, repeated
 * selections and overlapping loads are covered as well.
 */
#include "app/state/current_location_cubit.h"

#include "features/catalog/fake_catalog_repository.h"
#include "support/run_task.h"

#include <gtest/gtest.h>


namespace {
Location store(const char *id, const char *name) {
    Location location;
    location.id = id;
    location.name = name;
    return location;
}

class CurrentLocationCubitTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeCatalogRepository> catalog = std::make_shared<FakeCatalogRepository>();
    CurrentLocationCubit cubit{catalog};
    const Location a = store("1", "Centro");
    const Location b = store("2", "Playa");
    const Location c = store("3", "Vedado");
};
}  // namespace

TEST_F(CurrentLocationCubitTest, StartsLoadingWithNothing) {
    EXPECT_TRUE(cubit.state().loading);
    EXPECT_TRUE(cubit.state().locations.empty());
    EXPECT_FALSE(cubit.state().selected);
}

TEST_F(CurrentLocationCubitTest, BootstrapSelectsTheOnlyStoreOtherwiseNone) {
    // The outer braces list the answers and the next ones form a single answer, whose first field
    // is the list of stores.
    catalog->answers = {{{a}}};
    testsupport::runTask(cubit.bootstrap());
    EXPECT_EQ(cubit.state().selected, a);
    EXPECT_FALSE(cubit.state().loading);

    // A later sign-in with three stores clears the earlier selection.
    catalog->answers = {{{a, b, c}}};
    testsupport::runTask(cubit.bootstrap());
    EXPECT_FALSE(cubit.state().selected);
    EXPECT_EQ(cubit.state().locations.size(), 3u);
}

TEST_F(CurrentLocationCubitTest, EmptyLocalListAsksTheServerOnce) {
    catalog->answers = {{{}}, {{}}};
    testsupport::runTask(cubit.bootstrap());
    // The flags record the calls in order: the first asks with false, and its empty list leads to
    // one more call with true. A second empty list ends the load instead of asking again.
    EXPECT_EQ(catalog->calls, (std::vector<bool>{false, true}));
    EXPECT_TRUE(cubit.state().locations.empty());
    EXPECT_FALSE(cubit.state().selected);
    EXPECT_FALSE(cubit.state().loading);
}

TEST_F(CurrentLocationCubitTest, FailingBootstrapOnlyEndsLoading) {
    catalog->answers = {{{a, b}}};
    testsupport::runTask(cubit.bootstrap());
    cubit.select(b);
    // The second field makes the answer a failure. A successful load of two stores would have
    // cleared the selection, so b surviving shows that the failure left the state alone.
    catalog->answers = {{{}, true}};
    testsupport::runTask(cubit.bootstrap());
    EXPECT_EQ(cubit.state().selected, b);
    EXPECT_EQ(cubit.state().locations.size(), 2u);

    // A new cubit starts with loading true, so this shows that a failed first load still ends it.
    CurrentLocationCubit fresh(catalog);
    catalog->answers = {{{}, true}};
    testsupport::runTask(fresh.bootstrap());
    EXPECT_FALSE(fresh.state().loading);
    EXPECT_TRUE(fresh.state().locations.empty());
}

TEST_F(CurrentLocationCubitTest, RefreshKeepsAnExistingSelectionAndDropsAGoneOne) {
    // With three stores bootstrap selects none, and the refresh below must not turn that into a
    // choice.
    catalog->answers = {{{a, b, c}}};
    testsupport::runTask(cubit.bootstrap());
    // All stores stay all stores.
    catalog->answers = {{{a, b, c}}};
    testsupport::runTask(cubit.refresh());
    EXPECT_FALSE(cubit.state().selected);

    cubit.select(b);
    Location renamed = store("2", "Playa Nueva");
    catalog->answers = {{{a, renamed, c}}};
    testsupport::runTask(cubit.refresh());
    // The selected object itself is kept, not the renamed copy.
    EXPECT_EQ(cubit.state().selected->name, "Playa");
    // The list takes the new name while the selection keeps the old object, so the two can differ
    // in everything but the id.
    EXPECT_EQ(cubit.state().locations[1].name, "Playa Nueva");

    catalog->answers = {{{a, c}}};
    testsupport::runTask(cubit.refresh());
    EXPECT_FALSE(cubit.state().selected);
    EXPECT_EQ(cubit.state().locations.size(), 2u);
}

TEST_F(CurrentLocationCubitTest, FailingRefreshChangesNothing) {
    catalog->answers = {{{a, b}}};
    testsupport::runTask(cubit.bootstrap());
    cubit.select(a);
    const CurrentLocationState before = cubit.state();
    int emitted = 0;
    // Connected after the setup, so only what the refresh emits is counted. Zero means that not
    // even a passing loading state is published.
    QObject::connect(&cubit, &StateHolderBase::stateChanged, [&] { ++emitted; });
    catalog->answers = {{{}, true}};
    testsupport::runTask(cubit.refresh());
    EXPECT_EQ(cubit.state(), before);
    EXPECT_EQ(emitted, 0);
}

TEST_F(CurrentLocationCubitTest, SelectComparesById) {
    catalog->answers = {{{a, b}}};
    testsupport::runTask(cubit.bootstrap());
    int emitted = 0;
    QObject::connect(&cubit, &StateHolderBase::stateChanged, [&] { ++emitted; });
    cubit.select(b);
    // Same id with another name counts as the same store, so nothing is emitted and the count
    // stays at 1.
    cubit.select(store("2", "otro nombre"));
    EXPECT_EQ(emitted, 1);
    cubit.select(std::nullopt);
    EXPECT_EQ(emitted, 2);
    EXPECT_FALSE(cubit.state().selected);
    cubit.select(std::nullopt);
    EXPECT_EQ(emitted, 2);
}

TEST(CurrentLocationState, CopyWithTellsLeftOutFromCleared) {
    CurrentLocationState state;
    state.selected = store("1", "Centro");
    EXPECT_TRUE(state.copyWith({.loading = false}).selected);
    // The argument's selected is an optional inside an optional: left out, it keeps the current
    // store; given but empty, it clears it.
    EXPECT_FALSE(state.copyWith({.selected = std::optional<Location>{}}).selected);
}

// The selection lives in memory only: a new run of the program (a new holder) starts with none,
// and each sign-in starts over, whatever was chosen before.
TEST_F(CurrentLocationCubitTest, TheSelectionIsHeldInMemoryOnly) {
    catalog->answers = {{{a, b, c}}};
    testsupport::runTask(cubit.bootstrap());
    cubit.select(b);
    EXPECT_EQ(cubit.state().selected, b);

    // This cubit shares only the catalog with the first one, so a selection could show up here
    // only if it had been stored outside the cubit.
    CurrentLocationCubit restarted(catalog);
    catalog->answers = {{{a, b, c}}};
    testsupport::runTask(restarted.bootstrap());
    EXPECT_FALSE(restarted.state().selected);

    catalog->answers = {{{a, b, c}}};
    testsupport::runTask(cubit.bootstrap());
    EXPECT_FALSE(cubit.state().selected) << "a new sign-in keeps the earlier choice";
}

// A sign-in as another account while the first account's stores are still being read: the
// late answer is dropped.
TEST_F(CurrentLocationCubitTest, AStaleLoadOfAnEarlierSignInIsDropped) {
    auto gate = std::make_shared<AsyncEvent>();
    // The first bootstrap takes the gated answer with a and b, and the second takes the one with
    // c, so the later sign-in finishes first.
    catalog->answers = {{{a, b}, false, gate}, {{c}}};
    QCoro::Task<> held = cubit.bootstrap();  // parks on the gate
    testsupport::runTask(cubit.bootstrap());
    EXPECT_EQ(cubit.state().selected, c);

    gate->set();
    // Running the held task to its end makes sure the late list has really been delivered before
    // the state is checked.
    testsupport::runTask(std::move(held));
    EXPECT_EQ(cubit.state().selected, c) << "the first account's late list replaced the second's";
    ASSERT_EQ(cubit.state().locations.size(), 1u);
    EXPECT_EQ(cubit.state().locations[0].id, c.id);
}
