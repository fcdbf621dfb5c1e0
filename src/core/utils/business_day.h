#pragma once
// The business day is the back office's, on every till, whatever the machine's zone: a day runs
// from midnight to midnight at the back office's fixed offset from UTC. The till learns that
// offset from the back office's answers; until one tells it, it takes UTC−4, the offset at which
// the back office's zone-less times are read.
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QTimeZone>

class Clock;

namespace businessday {

constexpr int kDefaultOffsetSeconds = -4 * 3600;

// The offset in use, in seconds east of UTC.
int offsetSeconds();
// Takes the offset an answer of the back office names ("businessUtcOffsetMinutes"); an answer
// without it, or with a figure no zone has, changes nothing. True when the answer named one.
bool learnFrom(const QJsonObject &answer);
// Whether an answer of the back office named the offset since this process started (or since
// `forgetLearned`): a kept offset from an earlier run then gives way to it.
bool learnedFromAnswer();
// Takes an offset kept from an earlier run, unless an answer of this run already named one.
void restoreKept(int seconds);
// Back to how a run starts: UTC−4, and no answer heard yet.
void startOfRun();
// Sets the offset (seconds east of UTC, within ±14 h; else ignored). For the answers above and tests.
void setOffsetSeconds(int seconds);

QTimeZone zone();
// The business day an instant falls in.
QDate dayOf(const QDateTime &instant);
QDate today(const Clock &clock);
// The instant a business day starts (UTC); the next day's start ends it.
QDateTime startOf(const QDate &day);
// The business day as the back office names it: YYYY-MM-DD.
QString dayText(const QDate &day);
// Today's business day as the screens hold a chosen day: its date at midnight on the machine's clock.
QDateTime todayAsDate(const Clock &clock);

}  // namespace businessday
