#pragma once
#include <QHash>
#include <QString>

#include <cstddef>
#include <functional>

enum class SortDirection { asc, desc };

// Which column a list is sorted by, and in which direction.
struct SortConfig {
    QString columnId;
    SortDirection direction = SortDirection::asc;

    // The same column in the other direction; a list clears its sort through its own command.
    SortConfig cycled() const {
        return {columnId, direction == SortDirection::asc ? SortDirection::desc : SortDirection::asc};
    }

    bool operator==(const SortConfig &) const = default;
};

inline size_t qHash(const SortConfig &config, size_t seed = 0) noexcept {
    return qHashMulti(seed, config.columnId, static_cast<int>(config.direction));
}

template <>
struct std::hash<SortConfig> {
    size_t operator()(const SortConfig &config) const noexcept { return qHash(config); }
};
