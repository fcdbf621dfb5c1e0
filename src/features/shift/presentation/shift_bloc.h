#pragma once
#include "core/async/state_holder.h"

#include <QString>

#include <memory>
#include <variant>

class ShiftRepository;

// TODO: the state holder of its screen comes with its feature; this one holds no data yet.
struct ShiftState {
    bool operator==(const ShiftState &) const = default;
};
using ShiftEvent = std::variant<std::monostate>;

// The shift section.
class ShiftBloc : public Bloc<ShiftState, ShiftEvent> {
    Q_OBJECT
public:
    explicit ShiftBloc(std::shared_ptr<ShiftRepository> shiftRepository) : m_shiftRepository(std::move(shiftRepository)) {
    }

private:
    std::shared_ptr<ShiftRepository> m_shiftRepository;
};
