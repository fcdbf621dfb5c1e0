/*
 * Holds the business day's UTC offset for the whole process and converts between instants and days
 * with it. The offset and the flag saying an answer supplied it are two atomics: startOfRun resets
 * both, learnFrom sets both, and restoreKept yields once the flag is set.
 */
#include "core/utils/business_day.h"

#include "core/utils/clock.h"

#include <atomic>
#include <cmath>

namespace businessday {

namespace {

constexpr int kLargestOffsetSeconds = 14 * 3600;

std::atomic<int> &offsetStore() {
    static std::atomic<int> offset{kDefaultOffsetSeconds};
    return offset;
}

std::atomic<bool> &learnedStore() {
    static std::atomic<bool> learned{false};
    return learned;
}

}  // namespace

int offsetSeconds() { return offsetStore().load(std::memory_order_relaxed); }

void setOffsetSeconds(int seconds) {
    if (seconds < -kLargestOffsetSeconds || seconds > kLargestOffsetSeconds) return;
    offsetStore().store(seconds, std::memory_order_relaxed);
}

bool learnFrom(const QJsonObject &answer) {
    const QJsonValue minutes = answer.value(QLatin1String("businessUtcOffsetMinutes"));
    if (!minutes.isDouble()) return false;
    const double value = minutes.toDouble();
    if (!std::isfinite(value) || value != std::floor(value)) return false;
    // Checked before the cast, so int cannot overflow, and before setOffsetSeconds, which would
    // ignore the value silently while the learned flag was still raised.
    if (std::fabs(value) * 60 > kLargestOffsetSeconds) return false;
    setOffsetSeconds(int(value) * 60);
    learnedStore().store(true, std::memory_order_relaxed);
    return true;
}

bool learnedFromAnswer() { return learnedStore().load(std::memory_order_relaxed); }

void restoreKept(int seconds) {
    if (!learnedFromAnswer()) setOffsetSeconds(seconds);
}

void startOfRun() {
    learnedStore().store(false, std::memory_order_relaxed);
    setOffsetSeconds(kDefaultOffsetSeconds);
}

QTimeZone zone() { return QTimeZone(offsetSeconds()); }

QDate dayOf(const QDateTime &instant) {
    if (!instant.isValid()) return {};
    // At −4 h, 02:00 UTC on the 10th becomes 22:00 on the 9th, so the 9th is returned.
    return instant.toUTC().addSecs(offsetSeconds()).date();
}

QDate today(const Clock &clock) { return dayOf(clock.nowUtc()); }

QDateTime startOf(const QDate &day) {
    if (!day.isValid()) return {};
    // The inverse of dayOf: at −4 h a day starts at 04:00 UTC.
    return QDateTime(day, QTime(0, 0), QTimeZone::utc()).addSecs(-offsetSeconds());
}

QString dayText(const QDate &day) { return day.toString(Qt::ISODate); }

QDateTime todayAsDate(const Clock &clock) { return QDateTime(today(clock), QTime(0, 0)); }

}  // namespace businessday
