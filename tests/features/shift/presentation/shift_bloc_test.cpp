// The shift state holder over a scripted repository: its error texts, how a reconciliation turns
// into state, and that only the newest request's answer is shown.
#include "features/shift/presentation/shift_bloc.h"

#include "core/api/api_exception.h"
#include "core/async/async_event.h"
#include "core/async/with_timeout.h"
#include "features/shift/data/shift_repository.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <QHash>
#include <gtest/gtest.h>

#include <stdexcept>

using testsupport::waitUntil;

namespace {

// The opening time is fixed, so two calls with the same arguments fill in equal values. The tests
// pass id 0 for a shift that goes with a tentative local id.
Shift shiftOf(qint64 id, qint64 location, double expected = 0) {
    Shift s;
    s.id = id;
    s.locationId = location;
    s.openedAt = QDateTime(QDate(2026, 12, 15), QTime(8, 0), Qt::UTC);
    s.expectedCash = expected;
    return s;
}

// Without a second argument the result carries no shift, which lets the tables try the same
// outcome with and without one.
ShiftReconciliationResult outcome(ShiftReconciliationOutcome kind, std::optional<Shift> shift = std::nullopt) {
    ShiftReconciliationResult r;
    r.outcome = kind;
    r.shift = std::move(shift);
    return r;
}

// Answers per store, optionally held behind a gate the test opens; openings answer a set result
// or fail.
class ScriptedShifts : public ShiftRepository {
public:
    // The base gets six null dependencies, so only the two overridden methods work without them.
    // If the state holder starts to call another repository method in these tests, that method
    // needs an override here too.
    ScriptedShifts() : ShiftRepository(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) {}

    // Counts the call on entry and again once past the gate, so a difference between the two
    // counters means a call is still held. TearDown relies on this.
    QCoro::Task<ShiftReconciliationResult> reconcileWithServer(qint64 locationId) override {
        ++reconciles;
        // The local copy of the pointer keeps the event alive across the suspension even if the
        // test replaces the map entry. A store without an entry yields null and is answered
        // without waiting.
        auto gate = gates.value(locationId);
        if (gate) co_await gate->wait();
        // The state holder goes on from here before anything else runs.
        ++answered;
        // Thrown only after the answer is counted, so a failed call also evens the counters. It is
        // read after the gate, so what counts is its value at release, not at the time of the
        // request.
        if (failure) std::rethrow_exception(failure);
        // A store with no scripted answer gets a default-constructed result.
        co_return answers.value(locationId);
    }
    QCoro::Task<ShiftOpenResult> open(qint64 locationId, std::optional<QString> notes, double openingCash) override {
        // Recorded before the gate, so a held opening is already listed. The event takes the cash
        // before the notes, the reverse of this method's parameters.
        opened.append({locationId, openingCash, notes});
        auto gate = openGate;
        if (gate) co_await gate->wait();
        ++openAnswered;
        if (openFailure) std::rethrow_exception(openFailure);
        co_return openResult;
    }

    QHash<qint64, ShiftReconciliationResult> answers;
    QHash<qint64, std::shared_ptr<AsyncEvent>> gates;
    // Applies to every store and every later reconciliation until the test sets it back to null.
    std::exception_ptr failure;
    int reconciles = 0;
    int answered = 0;
    QList<ShiftOpenRequested> opened;
    std::shared_ptr<AsyncEvent> openGate;
    int openAnswered = 0;
    ShiftOpenResult openResult;
    std::exception_ptr openFailure;
};

class ShiftBlocTest : public ::testing::Test {
protected:
    // Reaches only the gates still stored in the repository, so a test that replaces or drops a
    // gate has to set it first.
    void TearDown() override {
        // Nothing may stay suspended when the objects go.
        for (const auto &gate : std::as_const(repository->gates)) gate->set();
        if (repository->openGate) repository->openGate->set();
        // Both kinds of call are compared, started against answered. An expectation is used so
        // that a call that never finishes is reported as a failure of the test.
        EXPECT_TRUE(waitUntil([this] {
            return repository->answered == repository->reconciles && repository->openAnswered == repository->opened.size();
        }));
    }
    // Sends the request and waits until its answer is in.
    void request(qint64 location) {
        // The wait depends on loading being turned on while the event is added; otherwise it would
        // end at once on the previous state. A failed assertion here leaves only this helper, and
        // the test body goes on.
        bloc.add(ShiftActiveRequested{location});
        ASSERT_TRUE(waitUntil([this] { return !bloc.state().loading; }));
    }

    // Declared before the state holder because that is built from it; members are destroyed in
    // reverse, so the state holder goes first.
    std::shared_ptr<ScriptedShifts> repository = std::make_shared<ScriptedShifts>();
    ShiftBloc bloc{repository};
};

}  // namespace

TEST(ShiftBlocErrors, ReadableTextsTriedInOrderAndCaseSensitive) {
    const QString network = "Sin conexión. Conéctate para abrir o cerrar el turno.";
    const QString slow = "La red está demasiado lenta. Reintenta cuando mejore la conexión.";
    struct Case {
        const char *what;
        std::exception_ptr failure;
        QString text;
    };
    // The "no open shift" message has text on both sides of the phrase, so the phrase must be
    // searched for within the message. In "both phrases" the already-open phrase comes first in
    // the message and still loses, so the order of the checks decides, not the position in the
    // text.
    const Case cases[] = {
        // The transport failures win even when their message matches a later row.
        {"network", std::make_exception_ptr(NetworkException("Ya existe un turno abierto")), network},
        {"timeout", std::make_exception_ptr(TimeoutException()), slow},
        {"deadline", std::make_exception_ptr(DeadlineExceeded()), slow},
        {"plain error", std::make_exception_ptr(std::runtime_error("disco lleno")), "disco lleno"},
        // A plain error is not checked for the server's phrases.
        {"plain error with phrase", std::make_exception_ptr(std::runtime_error("Ya existe un turno abierto")),
         "Ya existe un turno abierto"},
        {"no open shift", std::make_exception_ptr(ApiException("Error: No hay un turno abierto aquí", 400)),
         "No hay un turno abierto en esta localización."},
        {"already open", std::make_exception_ptr(ApiException("Ya existe un turno abierto en esta localización.", 400)),
         "Ya hay un turno abierto en esta localización."},
        {"both phrases: the first row wins",
         std::make_exception_ptr(ApiException("Ya existe un turno abierto; No hay un turno abierto", 400)),
         "No hay un turno abierto en esta localización."},
        {"other case", std::make_exception_ptr(ApiException("ya existe un turno abierto", 400)),
         "ya existe un turno abierto"},
        {"server error", std::make_exception_ptr(ServerException("Error del servidor")), "Error del servidor"},
    };
    for (const Case &c : cases) EXPECT_EQ(ShiftBloc::readableError(c.failure), c.text) << c.what;
}

TEST(ShiftBlocState, ReconciliationOutcomesTable) {
    const Shift server = shiftOf(7, 1);
    // Starts with superseding id 3 while the server's shift has id 7, so each row shows whether an
    // outcome kept the old id or took the new one.
    ShiftState tentative;
    tentative.active = shiftOf(0, 1);
    tentative.notice = ShiftReconciliationNotice::tentative;
    tentative.tentativeLocalId = QStringLiteral("loc-1");
    tentative.supersededByShiftServerId = 3;
    ShiftState superseded = tentative;
    superseded.notice = ShiftReconciliationNotice::superseded;
    superseded.tentativeLocalId.reset();

    using O = ShiftReconciliationOutcome;
    using N = ShiftReconciliationNotice;
    struct Case {
        const char *what;
        ShiftState from;
        ShiftReconciliationResult result;
        std::optional<qint64> activeId;
        std::optional<N> notice;
        std::optional<QString> tentativeLocalId;
        std::optional<qint64> supersededBy;
    };
    // Only "superseded" with a shift turns 3 into 7. "Closed remotely" is handed shift 7 as well,
    // yet must end with no active shift.
    const Case cases[] = {
        {"in sync clears a tentative notice", tentative, outcome(O::inSync, server), 7, std::nullopt, std::nullopt, 3},
        {"in sync keeps another notice", superseded, outcome(O::inSync, server), 7, N::superseded, std::nullopt, 3},
        {"in sync without a shift", superseded, outcome(O::inSync), std::nullopt, N::superseded, std::nullopt, 3},
        {"superseded", tentative, outcome(O::superseded, server), 7, N::superseded, std::nullopt, 7},
        {"superseded without a shift keeps the id", tentative, outcome(O::superseded), std::nullopt, N::superseded,
         std::nullopt, 3},
        {"closed remotely", tentative, outcome(O::closedRemotely, server), std::nullopt, N::closedRemotely,
         std::nullopt, 3},
        {"no shift", superseded, outcome(O::noShift), std::nullopt, std::nullopt, std::nullopt, 3},
        {"offline keeps notice and local id", tentative, outcome(O::offlineFallback, server), 7, N::tentative,
         QStringLiteral("loc-1"), 3},
    };
    for (const Case &c : cases) {
        const ShiftState next = ShiftBloc::stateFromReconciliation(c.from, c.result);
        // Reduces the shift to an optional id, so a missing shift compares as empty instead of
        // being dereferenced.
        EXPECT_EQ(next.active ? std::optional<qint64>(next.active->id) : std::nullopt, c.activeId) << c.what;
        EXPECT_EQ(next.notice, c.notice) << c.what;
        EXPECT_EQ(next.tentativeLocalId, c.tentativeLocalId) << c.what;
        EXPECT_EQ(next.supersededByShiftServerId, c.supersededBy) << c.what;
    }
}

TEST(ShiftBlocState, ClearFlagsWinAndFiguresCount) {
    ShiftState s;
    s.active = shiftOf(1, 1);
    s.error = QStringLiteral("x");
    // Gives a new value and its clear flag for the same field at once, to fix which of them
    // prevails.
    const ShiftState cleared =
        s.copyWith({.active = shiftOf(2, 1), .error = QStringLiteral("y"), .clearActive = true, .clearError = true});
    EXPECT_FALSE(cleared.active);
    EXPECT_FALSE(cleared.error);
    // A shift whose figures changed is a new state, so the screen redraws them.
    ShiftState reloaded = s;
    // The id stays 1 and only the expected cash goes from 0 to 250, so comparing ids alone would
    // miss the change.
    reloaded.active->expectedCash = 250;
    EXPECT_NE(reloaded, s);
}

TEST_F(ShiftBlocTest, AfterSupersededANoShiftClearsTheNoticeButKeepsTheSupersedingId) {
    repository->answers[1] = outcome(ShiftReconciliationOutcome::superseded, shiftOf(44, 1));
    request(1);
    EXPECT_EQ(bloc.state().notice, ShiftReconciliationNotice::superseded);
    EXPECT_EQ(bloc.state().supersededByShiftServerId, 44);
    // This answer carries no shift, so the 44 expected below can only come from the state the
    // first request left.
    repository->answers[1] = outcome(ShiftReconciliationOutcome::noShift);
    request(1);
    EXPECT_FALSE(bloc.state().notice);
    EXPECT_FALSE(bloc.state().active);
    EXPECT_EQ(bloc.state().supersededByShiftServerId, 44);
}

TEST_F(ShiftBlocTest, OnlyTheNewestRequestIsApplied) {
    repository->answers[1] = outcome(ShiftReconciliationOutcome::inSync, shiftOf(11, 1));
    repository->answers[2] = outcome(ShiftReconciliationOutcome::noShift);
    auto first = std::make_shared<AsyncEvent>();
    // Only store 1 is held; store 2 has no gate and can answer while the first request is
    // suspended.
    repository->gates[1] = first;
    bloc.add(ShiftActiveRequested{1});
    EXPECT_TRUE(bloc.state().loading);
    request(2);  // the store changed; its answer comes first
    EXPECT_FALSE(bloc.state().active);
    EXPECT_EQ(repository->answered, 1);
    first->set();
    // Waits on the repository's counter because an ignored answer leaves nothing to see in the
    // state.
    ASSERT_TRUE(waitUntil([this] { return repository->answered == 2; }));
    // Store 1's late shift, handled by now, never shows under store 2.
    EXPECT_FALSE(bloc.state().active);
    EXPECT_FALSE(bloc.state().loading);
}

TEST_F(ShiftBlocTest, AFailedRequestKeepsTheShiftAndCarriesItsText) {
    repository->answers[1] = outcome(ShiftReconciliationOutcome::inSync, shiftOf(11, 1));
    request(1);
    // The answer for store 1 stays scripted, but the failure is thrown before it is read, so shift
    // 11 below is the one kept from the first request.
    repository->failure = std::make_exception_ptr(std::runtime_error("base de datos cerrada"));
    request(1);
    ASSERT_TRUE(bloc.state().active);
    EXPECT_EQ(bloc.state().active->id, 11);
    EXPECT_EQ(bloc.state().error, "base de datos cerrada");
    // The next request clears the error as it starts.
    repository->failure = nullptr;
    request(1);
    EXPECT_FALSE(bloc.state().error);
}

TEST_F(ShiftBlocTest, OpeningRunsThenCarriesTheShiftOrTheError) {
    repository->openGate = std::make_shared<AsyncEvent>();
    // With true as the third value, the state is expected to carry the tentative notice and the
    // local id.
    repository->openResult = ShiftOpenResult{shiftOf(0, 3), QStringLiteral("loc-9"), true};
    bloc.add(ShiftOpenRequested{3, 12.5, std::nullopt});
    EXPECT_TRUE(bloc.state().submitting);
    repository->openGate->set();
    ASSERT_TRUE(waitUntil([this] { return !bloc.state().submitting; }));
    ASSERT_EQ(repository->opened.size(), 1);
    // Compares the whole event, so a swap of store, cash and notes on the way to the repository
    // would show.
    EXPECT_EQ(repository->opened[0], (ShiftOpenRequested{3, 12.5, std::nullopt}));
    ASSERT_TRUE(bloc.state().active);
    EXPECT_EQ(bloc.state().active->id, 0);
    EXPECT_EQ(bloc.state().notice, ShiftReconciliationNotice::tentative);
    EXPECT_EQ(bloc.state().tentativeLocalId, "loc-9");

    // A confirmed reconciliation later clears the tentative notice.
    repository->answers[3] = outcome(ShiftReconciliationOutcome::inSync, shiftOf(90, 3));
    request(3);
    EXPECT_FALSE(bloc.state().notice);
    EXPECT_FALSE(bloc.state().tentativeLocalId);

    // The gate was set above, so nothing waits on it any more; without one, the next opening fails
    // without being held.
    repository->openGate.reset();
    repository->openFailure =
        std::make_exception_ptr(ApiException("Ya existe un turno abierto en esta localización.", 400));
    bloc.add(ShiftOpenRequested{3, 0, QStringLiteral("x")});
    // Ends on the error, so the checks after it also require that submitting is off by the time
    // the error is seen.
    ASSERT_TRUE(waitUntil([this] { return bloc.state().error.has_value(); }));
    EXPECT_EQ(bloc.state().error, "Ya hay un turno abierto en esta localización.");
    EXPECT_FALSE(bloc.state().submitting);
    // Shift 90 came from the reconciliation above and must survive the failed opening.
    EXPECT_EQ(bloc.state().active->id, 90);
}

TEST_F(ShiftBlocTest, AnOpeningOvertakesARequestStartedBeforeIt) {
    repository->answers[1] = outcome(ShiftReconciliationOutcome::noShift);
    auto held = std::make_shared<AsyncEvent>();
    // Holds the reconciliation only; openings have their own gate, left null here, so the later
    // opening finishes first.
    repository->gates[1] = held;
    bloc.add(ShiftActiveRequested{1});
    repository->openResult = ShiftOpenResult{shiftOf(5, 1), QStringLiteral("loc-5"), false};
    bloc.add(ShiftOpenRequested{1, 0, std::nullopt});
    ASSERT_TRUE(waitUntil([this] { return bloc.state().active.has_value(); }));
    // Releases the older "no shift" answer after shift 5 is in place. Were it applied, it would
    // clear the active shift.
    held->set();
    ASSERT_TRUE(waitUntil([this] { return !bloc.state().loading; }));
    ASSERT_TRUE(bloc.state().active);
    EXPECT_EQ(bloc.state().active->id, 5);
}
