/*
 * Turns typed text into a number or a reason for refusing it. The public readers and typing checks
 * hand their cap to one shared reading, which trims, strips a minus sign, rewrites the figure as
 * C-locale text and converts it. The typing checks run that same reading and block only what
 * further typing cannot mend. The rest words the refusals in Spanish and tests drawer amounts
 * against the currency's grid.
 */
#include "core/utils/amount_input.h"

#include "core/utils/money.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace amount_input {
namespace {

const QRegularExpression &groupedAmount() {
    // "1.500", "12.345.678,5": a first group of 1-3 digits not starting with 0, then groups of three.
    static const QRegularExpression re(QStringLiteral("^[1-9][0-9]{0,2}(\\.[0-9]{3})+(,[0-9]*)?$"));
    return re;
}

// The lookahead demands a digit because every other part may be empty: "12," and ",5" pass, a lone
// "," does not.
const QRegularExpression &plainNumber() {
    // Digits with at most one separator, a point or a comma; at least one digit somewhere.
    static const QRegularExpression re(QStringLiteral("^(?=.*[0-9])[0-9]*([.,][0-9]*)?$"));
    return re;
}

const QRegularExpression &typedCharacters() {
    static const QRegularExpression re(QStringLiteral("^[0-9.,]*$"));
    return re;
}

// The figure without its sign, as C-locale text; none when it does not read.
std::optional<QString> normalised(const QString &unsignedText, bool allowGrouping) {
    // Grouping is tried first because "1.500" fits the plain pattern too and would read as 1.5.
    // The points go before the comma becomes one: "1.500,50" gives "1500,50", then "1500.50".
    if (allowGrouping && groupedAmount().match(unsignedText).hasMatch()) {
        QString text = unsignedText;
        text.remove(QLatin1Char('.'));
        return text.replace(QLatin1Char(','), QLatin1Char('.'));
    }
    if (!plainNumber().match(unsignedText).hasMatch()) return std::nullopt;
    return QString(unsignedText).replace(QLatin1Char(','), QLatin1Char('.'));
}

Reading read(const QString &text, bool allowGrouping, double cap) {
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return {std::nullopt, Refusal::empty};
    const bool negative = trimmed.startsWith(QLatin1Char('-'));
    if (negative) trimmed = trimmed.mid(1).trimmed();
    const std::optional<QString> plain = normalised(trimmed, allowGrouping);
    if (!plain) return {std::nullopt, Refusal::unreadable};
    bool ok = false;
    const double value = QLocale::c().toDouble(*plain, &ok);
    // The patterns leave only digits and at most one point, so a conversion that fails here is
    // taken as overflow.
    if (!ok || !std::isfinite(value)) return {std::nullopt, Refusal::tooLarge};
    // "-0" passes as zero; "-5" is refused before the cap is looked at.
    if (negative && value != 0) return {std::nullopt, Refusal::negative};
    if (value > cap) return {std::nullopt, Refusal::tooLarge};
    return {value, Refusal::none};
}

bool mayBeTyped(const QString &text, bool allowGrouping, double cap) {
    const QString trimmed = text.trimmed();
    if (!typedCharacters().match(trimmed).hasMatch()) return false;
    const Reading reading = read(trimmed, allowGrouping, cap);
    // Empty and unreadable text passes because it may be a figure half typed: "1.500.0" fits
    // neither pattern, yet two more zeros make it 1500000.
    return reading.refusal != Refusal::tooLarge && reading.refusal != Refusal::negative;
}

}  // namespace

Reading readAmount(const QString &text) { return read(text, true, money::kMaxRequestAmount); }

Reading readQuantity(const QString &text) { return read(text, true, kMaxQuantity); }

QString amountMessage(Refusal refusal) {
    switch (refusal) {
    case Refusal::none: return QString();
    case Refusal::empty: return QStringLiteral("Escribe un importe.");
    case Refusal::unreadable:
        return QStringLiteral("No se entiende el importe. Escríbelo con coma decimal, por ejemplo 1.500,50.");
    case Refusal::negative: return QStringLiteral("El importe no puede ser negativo.");
    case Refusal::tooLarge: return QStringLiteral("El importe supera el máximo permitido (1.000.000.000.000).");
    }
    return QString();
}

bool offGrid(double value, int decimals) {
    decimals = std::clamp(decimals, 0, 8);
    // The 1e-9 tolerance absorbs binary rounding: with one decimal, 0.3 stays on the grid while
    // 150.25 lies 0.05 off it. Two decimals or more give false.
    return decimals < 2 && std::abs(value - money::round(value, decimals)) > 1e-9;
}

QString offGridMessage(int decimals, const QString &code) {
    const QString currency = code.trimmed().isEmpty() ? QStringLiteral("La moneda base") : code.trimmed();
    return std::clamp(decimals, 0, 8) == 0 ? currency + QStringLiteral(" no usa decimales: indica un importe entero")
                                           : currency + QStringLiteral(" admite un solo decimal");
}

QString quantityMessage(Refusal refusal) {
    switch (refusal) {
    case Refusal::none: return QString();
    case Refusal::empty: return QStringLiteral("Escribe una cantidad.");
    case Refusal::unreadable:
        return QStringLiteral("No se entiende la cantidad. Escribe solo cifras, con coma decimal si hace falta.");
    case Refusal::negative: return QStringLiteral("La cantidad no puede ser negativa.");
    case Refusal::tooLarge: return QStringLiteral("La cantidad supera el máximo permitido (1.000.000.000).");
    }
    return QString();
}

bool amountMayBeTyped(const QString &text) { return mayBeTyped(text, true, money::kMaxRequestAmount); }

bool quantityMayBeTyped(const QString &text) { return mayBeTyped(text, true, kMaxQuantity); }

}  // namespace amount_input
