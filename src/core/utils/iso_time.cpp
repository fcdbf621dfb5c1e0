/*
 * Writes times as ISO text and reads them back. Reading has two stages: a fixed-position reader
 * settles texts of the exact shape the writer produces, and a regular expression takes the rest.
 * Both stages give UTC for a text with a zone and local time for one without, so a written time
 * keeps its kind when read back.
 */
#include "core/utils/iso_time.h"

#include <QRegularExpression>

namespace isotime {

QString format(const QDateTime &dt) {
    if (!dt.isValid()) return {};
    // Local time must be caught before the UTC conversion below: the absent zone is what makes the
    // reader give local time back.
    if (dt.timeSpec() == Qt::LocalTime) return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    return dt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

namespace {

// The form format() writes ("2025-03-07T10:15:00.250", "Z" after it for UTC), read without the
// general expression: pages of stored sales hold thousands of such times. Only a
// well-formed text of that exact shape with an hour below 24 is read here (fills `out` and returns
// true); every other text, valid or not, goes the general way.
bool parseWrittenForm(const QString &text, std::optional<QDateTime> &out) {
    const qsizetype n = text.size();
    if (n != 23 && !(n == 24 && text.at(23) == QLatin1Char('Z'))) return false;
    const QChar *c = text.constData();
    static constexpr char kShape[] = "dddd-dd-ddTdd:dd:dd.ddd";
    // A mismatch at any position leaves the text to the general expression. Passing this loop also
    // guarantees that number() below meets only digits.
    for (int i = 0; i < 23; ++i) {
        if (kShape[i] == 'd' ? !(c[i] >= u'0' && c[i] <= u'9') : c[i] != QLatin1Char(kShape[i])) return false;
    }
    auto number = [c](int from, int digits) {
        int value = 0;
        for (int i = from; i < from + digits; ++i) value = value * 10 + (c[i].unicode() - u'0');
        return value;
    };
    const int hour = number(11, 2);
    if (hour >= 24) return false;  // 24:00 means the next day: the general way knows it
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(hour, number(14, 2), number(17, 2), number(20, 3));
    if (!date.isValid() || !time.isValid()) {
        // True with an empty result means "settled as unreadable": 2025-02-30T10:00:00.000 has the
        // right shape but no such date, so the expression is not tried.
        out = std::nullopt;
        return true;
    }
    if (n == 24) {
        out = QDateTime(date, time, Qt::UTC);
        return true;
    }
    const QDateTime local(date, time, Qt::LocalTime);
    out = local.isValid() ? std::optional<QDateTime>(local) : std::nullopt;
    return true;
}

}  // namespace

std::optional<QDateTime> parseLenient(const QString &text) {
    if (std::optional<QDateTime> written; parseWrittenForm(text, written)) return written;
    // The zone sits inside the optional time group. A date alone is therefore local midnight,
    // while a date followed directly by "Z" does not match.
    static const QRegularExpression re(QStringLiteral(
        R"(^([+-]?\d{4,6})-(\d\d)-(\d\d)(?:[T t](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
        R"(\s*(Z|z|[+-]\d\d(?::?\d\d)?)?)?$)"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid()) return std::nullopt;
    int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    int ms = 0;
    // Padding and cutting to three digits turns the fraction into milliseconds: "5" becomes "500",
    // and "123987" becomes "123", truncated rather than rounded.
    if (!m.captured(7).isEmpty()) ms = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
    bool nextDay = false;
    // QTime has no hour 24, so exact end of day becomes midnight of the next date:
    // 2025-03-07T24:00 gives 2025-03-08T00:00. Anything later, such as 24:00:01, keeps hour 24 and
    // fails the validity check below.
    if (hour == 24 && minute == 0 && second == 0 && ms == 0) {
        hour = 0;
        nextDay = true;
    }
    const QTime time(hour, minute, second, ms);
    if (!time.isValid()) return std::nullopt;
    const QDate day = nextDay ? date.addDays(1) : date;
    const QString zone = m.captured(8);
    if (zone.isEmpty()) {
        const QDateTime local(day, time, Qt::LocalTime);
        if (!local.isValid()) return std::nullopt;
        return local;
    }
    QDateTime utc(day, time, Qt::UTC);
    if (zone != QLatin1String("Z") && zone != QLatin1String("z")) {
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int oh = digits.left(2).toInt();
        const int om = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
        if (om > 59) return std::nullopt;
        // A clock ahead of UTC needs its offset taken away: 10:00+02:00 gives 08:00 UTC, and
        // 10:00-04:30 gives 14:30 UTC.
        utc = utc.addSecs(-sign * (oh * 3600 + om * 60));
    }
    return utc;
}

qint64 epochMillis(const QDateTime &dt) { return dt.toMSecsSinceEpoch(); }

}  // namespace isotime
