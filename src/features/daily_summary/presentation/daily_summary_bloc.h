#pragma once
#include "core/async/state_holder.h"

#include <QString>

#include <memory>
#include <variant>

class DailySummaryRepository;

// TODO: the state holder of its screen comes with its feature; this one holds no data yet.
struct DailySummaryState {
    bool operator==(const DailySummaryState &) const = default;
};
using DailySummaryEvent = std::variant<std::monostate>;

// The daily reconciliation page.
class DailySummaryBloc : public Bloc<DailySummaryState, DailySummaryEvent> {
    Q_OBJECT
public:
    explicit DailySummaryBloc(std::shared_ptr<DailySummaryRepository> dailySummaryRepository) : m_dailySummaryRepository(std::move(dailySummaryRepository)) {
    }

private:
    std::shared_ptr<DailySummaryRepository> m_dailySummaryRepository;
};
