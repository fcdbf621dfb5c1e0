#pragma once
#include <QCoro/QCoroTask>
#include <QDate>

#include <functional>
#include <optional>

class QWidget;

// The calendar that screens open to pick one day. Goes through here so tests can answer it.
class DatePicker {
public:
    struct Request {
        QDate first;    // the earliest day offered
        QDate last;     // the latest day offered
        QDate initial;  // the day selected when the calendar opens (kept within the bounds)

        bool operator==(const Request &) const = default;
    };
    // Answers instead of the user: a day, or none for "cancelled".
    using Answerer = std::function<std::optional<QDate>(const Request &)>;

    // Opens the calendar over the window of `parent` without a nested event loop; completes with
    // the chosen day, or none when it was cancelled or its window went away. A day outside the
    // bounds is never answered.
    static QCoro::Task<std::optional<QDate>> pick(QWidget *parent, Request request);
    // Replaces the user; an empty answerer restores the real calendar.
    static void setAnswerer(Answerer answerer);
};
