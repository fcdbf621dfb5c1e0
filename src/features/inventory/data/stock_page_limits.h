#pragma once
// The time limits of one page of a stock list. A page carries many rows and the server may take
// long to gather them, so they are longer than the client's own; tests inject short ones.
#include <chrono>
#include <optional>

struct StockPageLimits {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds send;
    // The longest silence between two pieces of the answer.
    std::chrono::milliseconds receive;
    // The whole time the page may take, however steadily it trickles in; unset, the client's own
    // (never below the receive limit).
    std::optional<std::chrono::milliseconds> total = std::nullopt;
};
