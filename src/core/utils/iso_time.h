#pragma once
// ISO-8601 text of stored times. UTC times end in "Z"; device-local times carry no zone designator.
#include <QDateTime>
#include <QString>

#include <optional>

namespace isotime {

// "2025-03-07T10:15:00.250Z" for a UTC time, "2025-03-07T10:15:00.250" for a local one; a time
// with a fixed offset is written as the same instant in UTC. Milliseconds are always written.
QString format(const QDateTime &dt);

// Lenient reading: date only, "T" or space between date and time, minutes without seconds, any
// number of fraction digits, "Z" or a "+hh:mm" / "+hhmm" / "+hh" offset. A text with a zone gives
// that instant in UTC; without a zone it gives a local time. Unreadable text gives nothing.
std::optional<QDateTime> parseLenient(const QString &text);

// Milliseconds since the epoch, the floor of the stored instant.
qint64 epochMillis(const QDateTime &dt);

}  // namespace isotime
