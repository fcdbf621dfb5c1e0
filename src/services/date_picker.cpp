/*
 * Asks for one day within a range, either from an installed answerer or from a modal calendar
 * dialog. Both routes pass their day through the same bounds check. The dialog's handlers and the
 * waiting coroutine share one outcome: the handlers store the day and set its event, and the
 * coroutine then returns it, empty when nothing was chosen.
 */
#include "services/date_picker.h"

#include "core/async/async_event.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {
DatePicker::Answerer &answerer() {
    static DatePicker::Answerer instance;
    return instance;
}

// Held by shared_ptr in the handlers and the coroutine, so it outlives the dialog, which deletes
// itself on closing.
struct Outcome {
    AsyncEvent done;
    std::optional<QDate> value;
};

// Both ends are allowed: with a range of 1 to 31 May, 31 May passes and 1 June gives nullopt.
std::optional<QDate> withinBounds(std::optional<QDate> day, const DatePicker::Request &request) {
    if (!day || !day->isValid() || *day < request.first || *day > request.last) return std::nullopt;
    return day;
}
}  // namespace

void DatePicker::setAnswerer(Answerer value) { answerer() = std::move(value); }

QCoro::Task<std::optional<QDate>> DatePicker::pick(QWidget *parent, Request request) {
    // Clamps the starting day: with a range of 10 to 20 May, 3 May becomes 10 May and 25 May
    // becomes 20 May.
    if (request.initial < request.first) request.initial = request.first;
    if (request.initial > request.last) request.initial = request.last;
    if (answerer()) {
        const std::optional<QDate> answered = answerer()(request);
        co_return withinBounds(answered, request);
    }
    QWidget *host = parent ? parent->window() : nullptr;
    auto outcome = std::make_shared<Outcome>();
    auto *dialog = new QDialog(host);
    dialog->setObjectName(QStringLiteral("date_picker_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Elegir fecha"));
    auto *calendar = new QCalendarWidget(dialog);
    calendar->setObjectName(QStringLiteral("date_picker_calendar"));
    calendar->setLocale(QLocale(QLocale::Spanish));
    calendar->setFirstDayOfWeek(Qt::Monday);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setDateRange(request.first, request.last);
    calendar->setSelectedDate(request.initial);
    auto *cancel = new QPushButton(QStringLiteral("Cancelar"), dialog);
    cancel->setObjectName(QStringLiteral("date_picker_cancel"));
    cancel->setProperty("variant", "text");
    auto *accept = new QPushButton(QStringLiteral("Aceptar"), dialog);
    accept->setObjectName(QStringLiteral("date_picker_accept"));
    accept->setProperty("variant", "text");
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(accept, &QPushButton::clicked, dialog, &QDialog::accept);
    // Enter or a double click on a day chooses it.
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(accept);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(12);
    layout->addWidget(calendar);
    layout->addLayout(buttons);
    QObject::connect(dialog, &QDialog::finished, dialog, [outcome, calendar, request](int result) {
        // The value is stored before the event is set, because the coroutine reads it once it
        // wakes.
        if (result == QDialog::Accepted) outcome->value = withinBounds(calendar->selectedDate(), request);
        outcome->done.set();
    });
    // A window closing under the calendar answers nothing.
    QObject::connect(dialog, &QObject::destroyed, [outcome] { outcome->done.set(); });
    // open() returns at once, so the wait below suspends only this coroutine while the event loop
    // keeps running.
    dialog->open();
    calendar->setFocus();
    co_await outcome->done.wait();
    co_return outcome->value;
}
