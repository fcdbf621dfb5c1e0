#pragma once
#include <QDateTime>
#include <QString>

#include <optional>

class Clock;

// A server timestamp as an instant in UTC. Text with a zone designator ("Z" or a signed offset)
// names that instant; text without one is the server's wall-clock time at a fixed UTC−4 (no
// daylight saving). A date alone is midnight. Blank or unreadable text gives nothing.
std::optional<QDateTime> parseServerCubaTime(const std::optional<QString> &text);

// As parseServerCubaTime, or the current time in UTC when that gives nothing.
QDateTime parseServerCubaTimeOrNow(const std::optional<QString> &text, const Clock *clock = nullptr);
