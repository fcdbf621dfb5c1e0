/*
 * Turns server timestamps into UTC instants. The written digits are first taken as if they were
 * UTC, then shifted by the zone in the text or, without one, by the fixed server offset. Missing,
 * blank or unreadable text gives an empty result, which the second function replaces with the
 * current time.
 */
#include "core/utils/server_time.h"

#include "core/utils/clock.h"

#include <QRegularExpression>

namespace {

// Added to a time without a zone: 10:00 on the server's clock is 14:00 UTC.
constexpr qint64 kServerOffsetSeconds = 4 * 3600;

}  // namespace

std::optional<QDateTime> parseServerCubaTime(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;

    // The zone may follow a date alone: 2025-03-07Z is midnight UTC, while 2025-03-07 becomes
    // 04:00 UTC. An hour must come with its minutes.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,6})\d*)?)?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const auto match = pattern.match(trimmed);
    if (!match.hasMatch()) return std::nullopt;

    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    if (!date.isValid()) return std::nullopt;
    int hour = 0, minute = 0, second = 0, msec = 0;
    if (match.capturedLength(4) > 0) {
        hour = match.captured(4).toInt();
        minute = match.captured(5).toInt();
        if (match.capturedLength(6) > 0) second = match.captured(6).toInt();
        if (match.capturedLength(7) > 0) {
            // Fractions down to microseconds are read; the instant keeps milliseconds.
            msec = match.captured(7).leftJustified(6, QLatin1Char('0')).left(3).toInt();
        }
    }
    const QTime time(hour, minute, second, msec);
    // Hour 24 is not carried to the next day here; it gives nothing.
    if (!time.isValid()) return std::nullopt;

    QDateTime asUtc(date, time, Qt::UTC);
    const QString zone = match.captured(8);
    if (zone.isEmpty()) return asUtc.addSecs(kServerOffsetSeconds);
    if (zone.compare(QLatin1String("Z"), Qt::CaseInsensitive) == 0) return asUtc;

    const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
    const QString digits = zone.mid(1).remove(QLatin1Char(':'));
    const int offsetHours = digits.left(2).toInt();
    const int offsetMinutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
    if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
    // The sign is reversed to get back to UTC: 10:00-05:30 becomes 15:30.
    return asUtc.addSecs(-sign * (offsetHours * 3600 + offsetMinutes * 60));
}

// The fallback hides that a text was unreadable; callers that must tell the difference need
// parseServerCubaTime.
QDateTime parseServerCubaTimeOrNow(const std::optional<QString> &text, const Clock *clock) {
    if (auto parsed = parseServerCubaTime(text)) return *parsed;
    return clock ? clock->nowUtc() : QDateTime::currentDateTimeUtc();
}
