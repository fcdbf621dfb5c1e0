#pragma once
// Freeing the last copy of a container of tens of thousands of strings (a catalogue, a store's
// stock) costs milliseconds; on the UI thread that is a frame missed. These let such a copy go on
// the background pool instead.
#include "core/async/background_pool.h"

#include <utility>

namespace asyncutil {

// Containers from this size up are let go on the background pool; a smaller one is freed faster
// than a worker could be woken.
inline constexpr qsizetype kLetGoOffThreadFrom = 1000;

// True when `container` is the last copy of its data and large enough to be worth freeing on the
// pool. A copy shared with others only loses a reference when it goes: nothing to send.
template <typename Container>
bool worthLettingGoOffThread(const Container &container) {
    return container.size() >= kLetGoOffThreadFrom && container.isDetached();
}

// Takes `value` and lets it go on the background pool. The value must be safe to destroy on
// another thread (implicitly shared Qt containers of plain values are).
template <typename T>
void letGoOnPool(T value) {
    backgroundPool()->start([value = std::move(value)]() mutable {
        giveWayToTheUiThread();
        T dropped = std::move(value);
    });
}

// Lets `container` go on the pool when it holds the last copy of large data, else here.
template <typename Container>
void letGoOffThread(Container container) {
    if (worthLettingGoOffThread(container)) letGoOnPool(std::move(container));
}

}  // namespace asyncutil
