/*
 * Builds the Spanish display text for dates, money, plain numbers and record authors. The money
 * and number forms all end in the three-argument currency, which rounds once and then groups the
 * digits itself; number and amountInput call it with an empty symbol and cut off the space it
 * leaves. An invalid date-time gives an empty string, and an amount that is not finite is shown as
 * zero.
 */
#include "shared/utils/formatters.h"

#include "core/utils/log.h"
#include "core/utils/money.h"

#include <QLocale>

#include <algorithm>

namespace {
const QLocale &spanish() {
    static const QLocale locale(QLocale::Spanish, QLocale::Spain);
    return locale;
}

constexpr qint64 kBusinessOffsetSecs = -5 * 3600;
}  // namespace

QString Formatters::date(const QDateTime &value) {
    if (!value.isValid()) return {};
    return spanish().toString(value, QStringLiteral("dd/MM/yyyy"));
}

QString Formatters::dateTime(const QDateTime &value) {
    if (!value.isValid()) return {};
    return spanish().toString(value, QStringLiteral("dd/MM/yyyy HH:mm"));
}

QString Formatters::currency(double amount) { return currency(amount, 2, QStringLiteral("$")); }

QString Formatters::currency(double amount, int decimals, const QString &symbol) {
    if (money::isInvalid(amount)) {
        LOG_DEBUG("Formatters.currency") << "importe no finito, se muestra 0";
        amount = 0;
    }
    decimals = std::clamp(decimals, 0, 8);
    // Rounding comes before the split into whole and fraction, so a carry reaches the whole part,
    // and the sign below is taken from the figure that is shown.
    const double rounded = money::round(amount, decimals);
    // The rounded value printed with its decimals gives exactly its digits; the grouping is done
    // here because the locale does not group four-digit numbers.
    const QString plain = QString::number(rounded < 0 ? -rounded : rounded, 'f', decimals);
    const qsizetype dot = plain.indexOf(QLatin1Char('.'));
    const QString whole = dot < 0 ? plain : plain.left(dot);
    const QString fraction = dot < 0 ? QString() : QLatin1Char(',') + plain.mid(dot + 1);

    QString grouped;
    grouped.reserve(whole.size() + whole.size() / 3);
    for (qsizetype i = 0; i < whole.size(); ++i) {
        // A point goes in where the digits still to come are a multiple of three: in "1234" that
        // is at i = 1, giving "1.234". The i > 0 test keeps "123" from starting with a point.
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped += QLatin1Char('.');
        grouped += whole.at(i);
    }
    const bool negative = rounded < 0;
    return (negative ? QStringLiteral("-") : QString()) + grouped + fraction + QChar(0x00A0) + symbol;
}

QString Formatters::number(double value, int minDecimals, int maxDecimals) {
    if (money::isInvalid(value)) value = 0;
    maxDecimals = std::clamp(maxDecimals, 0, 8);
    // Clamped against the maximum already clamped above, so a minimum larger than it is lowered:
    // number(5, 4, 2) gives "5,00".
    minDecimals = std::clamp(minDecimals, 0, maxDecimals);
    // The grouped form with every decimal, less the symbol, then the zeros beyond the minimum.
    QString text = currency(value, maxDecimals, QString());
    text.chop(1);  // the no-break space before the (empty) symbol
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    // With no decimals there is nothing to trim, and the zeros of a whole number such as "120"
    // must stay.
    if (comma < 0) return text;
    // With value 2.5, minimum 0 and maximum 3 the text is "2,500": end goes from 5 down to 3 and
    // leaves "2,5".
    qsizetype end = text.size();
    while (end > comma + 1 + minDecimals && text.at(end - 1) == QLatin1Char('0')) --end;
    if (end == comma + 1) --end;  // no decimal left: no comma either
    text.truncate(end);
    if (text == QStringLiteral("-0")) return QStringLiteral("0");
    return text;
}

QString Formatters::quantity(double value) { return number(value, 0, 3); }

QString Formatters::amountInput(double amount, int decimals) {
    if (money::isInvalid(amount)) amount = 0;
    // The figure as every total shows it, less the symbol.
    QString text = currency(amount, std::clamp(decimals, 0, 8), QString());
    text.chop(1);  // the no-break space before the (empty) symbol
    return text;
}

QString Formatters::cubaDateTimeFromUtc(const QDateTime &instant) {
    if (!instant.isValid()) return {};
    // The clock is moved while the value stays marked as UTC, so the machine's own time zone plays
    // no part: 02:30 UTC on 01/05 prints as 30/04 at 21:30.
    const QDateTime shifted = instant.toUTC().addSecs(kBusinessOffsetSecs);
    const QTime time(shifted.time().hour(), shifted.time().minute());
    return spanish().toString(QDateTime(shifted.date(), time, Qt::UTC),
                              QStringLiteral("dd/MM/yyyy HH:mm"));
}

QString Formatters::relativeDate(const QDateTime &value, const QDateTime &now) {
    if (!value.isValid()) return {};
    // A value later than now gives a negative count and also reads "Ahora". The divisions below
    // drop the remainder, so 119 minutes read "Hace 1h".
    const qint64 seconds = value.secsTo(now);
    if (seconds < 60) return QStringLiteral("Ahora");
    const qint64 minutes = seconds / 60;
    if (minutes < 60) return QStringLiteral("Hace %1 min").arg(minutes);
    const qint64 hours = minutes / 60;
    if (hours < 24) return QStringLiteral("Hace %1h").arg(hours);
    const qint64 days = hours / 24;
    if (days < 7) return QStringLiteral("Hace %1d").arg(days);
    return date(value);
}

QString Formatters::madeBy(const QString &maker, const std::optional<QString> &sender) {
    const QString made = maker.trimmed();
    const QString sent = sender.value_or(QString()).trimmed();
    // Both names are trimmed first, so stray spaces do not make one person look like two; an
    // absent sender and a blank one count the same.
    if (sent.isEmpty() || sent == made) return made;
    return QStringLiteral("registrado por %1, enviado por %2").arg(made, sent);
}
