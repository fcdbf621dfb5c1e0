#pragma once
#include <functional>

// Haptic feedback. A desktop has no vibration motor, so the calls do nothing unless a listener
// was set (tests use it to see that feedback was asked for).
class Haptics {
public:
    enum class Kind { lightImpact, mediumImpact, heavyImpact, selectionClick };
    using Listener = std::function<void(Kind)>;

    static void lightImpact();
    static void mediumImpact();
    static void heavyImpact();
    static void selectionClick();
    // Replaces the listener; an empty one restores the silent default.
    static void setListener(Listener listener);
};
