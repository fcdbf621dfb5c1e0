#pragma once

// Corner radii, the same on all four corners.
struct AppRadius {
    static constexpr int sm = 8;
    static constexpr int md = 12;
    static constexpr int lg = 16;
    static constexpr int xl = 20;
    static constexpr int full = 100;
};
