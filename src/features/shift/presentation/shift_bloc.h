#pragma once
// The state holder of the shift screens: the store's active shift, reconciled with the server,
// and the opening of a shift. Each screen or dialog builds its own.
#include "core/async/state_holder.h"
#include "features/shift/domain/shift.h"
#include "features/shift/domain/shift_results.h"

#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <variant>

class ShiftRepository;

// What the user should be told about the shift.
enum class ShiftReconciliationNotice {
    tentative,       // opened offline, waiting for the synchronisation
    superseded,      // another device opened the store's shift first
    closedRemotely,  // the shift was closed on another device
};

struct ShiftState {
    bool loading = false;     // the active shift is being fetched
    bool submitting = false;  // an opening runs
    std::optional<Shift> active;
    std::optional<QString> error;
    std::optional<ShiftReconciliationNotice> notice;
    // Once set it stays for the life of the holder.
    std::optional<qint64> supersededByShiftServerId;
    std::optional<QString> tentativeLocalId;
    // The shown figures are this device's only (the server was out of reach, or does not know
    // the shift yet); otherwise they are the server's, counting every till of the store.
    bool localFigures = false;

    // Fields left out keep their value; a clear flag wins over a value given for the same field.
    struct Changes {
        std::optional<bool> loading{};
        std::optional<bool> submitting{};
        std::optional<Shift> active{};
        std::optional<QString> error{};
        std::optional<ShiftReconciliationNotice> notice{};
        std::optional<qint64> supersededByShiftServerId{};
        std::optional<QString> tentativeLocalId{};
        std::optional<bool> localFigures{};
        bool clearActive = false;
        bool clearError = false;
        bool clearNotice = false;
        bool clearTentativeLocalId = false;
    };
    ShiftState copyWith(Changes changes) const;

    // Every field counts, the shift's figures and names included.
    friend bool operator==(const ShiftState &a, const ShiftState &b);
};

struct ShiftActiveRequested {
    qint64 locationId = 0;
    bool operator==(const ShiftActiveRequested &) const = default;
};

struct ShiftOpenRequested {
    qint64 locationId = 0;
    double openingCash = 0;
    std::optional<QString> notes;
    bool operator==(const ShiftOpenRequested &) const = default;
};

using ShiftEvent = std::variant<ShiftActiveRequested, ShiftOpenRequested>;

// Handlers run concurrently. Only the answer to the newest request for the active shift is
// applied, so a late answer for the store selected before never shows under the one selected now;
// an opening started after a request makes that request's answer stale as well.
class ShiftBloc : public Bloc<ShiftState, ShiftEvent> {
    Q_OBJECT
public:
    explicit ShiftBloc(std::shared_ptr<ShiftRepository> shiftRepository);

    // The text a failure shows to the user.
    static QString readableError(std::exception_ptr failure);

    // The state after a reconciliation, from `state` (loading not touched).
    static ShiftState stateFromReconciliation(const ShiftState &state, const ShiftReconciliationResult &result);

private:
    QCoro::Task<> onActiveRequested(ShiftActiveRequested event);
    QCoro::Task<> onOpenRequested(ShiftOpenRequested event);

    std::shared_ptr<ShiftRepository> m_shiftRepository;
    quint64 m_sequence = 0;
    quint64 m_latestActiveRequest = 0;
    quint64 m_latestOpening = 0;
};
