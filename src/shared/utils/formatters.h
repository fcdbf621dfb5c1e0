#pragma once
#include <QDateTime>
#include <QString>

#include <optional>

// The text forms of dates, times and money that every screen shares.
class Formatters {
public:
    // "dd/MM/yyyy" of the date-time's own calendar fields (no time-zone conversion).
    static QString date(const QDateTime &value);
    // "dd/MM/yyyy HH:mm" of the date-time's own calendar fields.
    static QString dateTime(const QDateTime &value);
    // "1.234,50 $": thousands grouped by ".", decimal comma, two decimals, a no-break space and
    // "$". NaN and infinity show as "0,00 $".
    static QString currency(double amount);
    // The same form with `decimals` decimals (clamped to 0..8) and another symbol: "10,00 US$".
    static QString currency(double amount, int decimals, const QString &symbol);
    // A plain number in the same form, without a symbol: grouped by ".", decimal comma, at least
    // `minDecimals` and at most `maxDecimals` decimals (trailing zeros beyond the minimum dropped,
    // both clamped to 0..8): number(120, 2, 6) is "120,00", number(0.008333, 2, 6) "0,008333".
    static QString number(double value, int minDecimals, int maxDecimals);
    // A quantity of units: whole numbers without decimals ("1", "1.250"), others with up to three
    // ("2,5", "0,333").
    static QString quantity(double value);
    // The text an amount field starts with: the figure as totals show it, with exactly `decimals`
    // decimals and no symbol ("2.810,00"); an amount field reads its grouping points back.
    static QString amountInput(double amount, int decimals = 2);
    // "dd/MM/yyyy HH:mm" of the instant at the business time zone, a fixed UTC-5 all year.
    static QString cubaDateTimeFromUtc(const QDateTime &instant);
    // "Ahora", "Hace 5 min", "Hace 3h", "Hace 2d", or the day once a week has passed.
    static QString relativeDate(const QDateTime &value,
                                const QDateTime &now = QDateTime::currentDateTimeUtc());
    // Who made a record: the maker's name, or "registrado por <maker>, enviado por <sender>" when
    // the back office says someone else sent it.
    static QString madeBy(const QString &maker, const std::optional<QString> &sender);
};
