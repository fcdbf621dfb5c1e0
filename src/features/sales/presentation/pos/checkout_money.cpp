/*
 * Holds the money arithmetic of the checkout: picking and ordering currencies, writing amounts,
 * and working out what to ask for and what to hand back when notes are counted. countCash is the
 * centre of it. It rounds the due up for a foreign currency, measures the change in the base
 * currency, and uses changeBreakdown to see how much of it the notes can make. changeGiven runs
 * that same count over the payment lines of a sale and merges the results by currency, and
 * givenChangeText puts them into words. Amounts are rounded to a currency's decimals at each step,
 * so differences and comparisons are not upset by binary noise.
 */
#include "features/sales/presentation/pos/checkout_money.h"

#include "core/utils/amount_input.h"
#include "core/utils/money.h"
#include "features/sales/presentation/quick_sale_rules.h"
#include "features/sales/presentation/quick_sale_state.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/cash_denomination_count_sheet.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace checkout {

namespace {

// Whole cents of an amount already rounded to cents.
qint64 centsOf(double amount) { return std::llround(money::round(amount, 2) * 100); }

}  // namespace

std::optional<CurrencyInfo> baseCurrencyInfo(const QList<CurrencyInfo> &currencies) {
    const std::optional<QString> base = quick_sale::baseCurrencyId(currencies);
    if (!base) return std::nullopt;
    return quick_sale::currencyById(currencies, base);
}

QList<CurrencyInfo> sortedCurrenciesForPay(const QList<CurrencyInfo> &currencies) {
    const std::optional<QString> base = quick_sale::baseCurrencyId(currencies);
    QList<CurrencyInfo> first, others;
    // Without a base currency `first` stays empty and the whole list is sorted by code.
    for (const CurrencyInfo &c : currencies) (base && c.id == *base ? first : others).append(c);
    // The stable sort keeps currencies with the same code in the order they were given.
    std::stable_sort(others.begin(), others.end(), [](const CurrencyInfo &a, const CurrencyInfo &b) {
        return a.code.toUpper() < b.code.toUpper();
    });
    return first + others;
}

bool sameCurrencyId(const std::optional<QString> &a, const QString &b) {
    const QString left = a.value_or(QString()).trimmed().toLower();
    // Two missing ids must not count as the same currency, hence the early refusal of an empty
    // one.
    if (left.isEmpty()) return false;
    return left == b.trimmed().toLower();
}

int decimalsOf(const std::optional<CurrencyInfo> &currency) {
    // The limit keeps the powers of ten built from it, as in roundUpForCurrency, within a sensible
    // range.
    return currency ? std::clamp(currency->decimals, 0, 8) : 2;
}

QString baseMoneyText(const QList<CurrencyInfo> &currencies, double amount) {
    return Formatters::currency(amount, decimalsOf(baseCurrencyInfo(currencies)), QStringLiteral("$"));
}

QString formatAmountForCurrency(const std::optional<CurrencyInfo> &currency, double amount) {
    if (!currency) return Formatters::currency(amount);
    return Formatters::currency(amount, decimalsOf(currency), currency->symbol);
}

QString equivalenceLead(double foreign, double rate, double base, int baseDecimals) {
    // The foreign figure is turned into base money and both sides are rounded to the same grid,
    // which is what makes the exact comparison below meaningful. 8.50 at 120 is worth 1020.00, so
    // a base of 1020 reads "Equivale a ".
    const double worth = money::round(money::sanitize(foreign) * money::sanitize(rate), baseDecimals);
    return money::round(money::sanitize(base), baseDecimals) == worth ? QStringLiteral("Equivale a ")
                                                                       : QStringLiteral("Cubre ");
}

double roundUpForCurrency(const std::optional<CurrencyInfo> &currency, double amount) {
    amount = money::sanitize(amount);
    const int decimals = decimalsOf(currency);
    const double scale = std::pow(10.0, decimals);
    // The binary noise of a division (600 / 120 × 100 = 500.00000000000006) must not add a cent.
    const double scaled = money::round(amount * scale, 6);
    // For 1000 / 120 at 2 decimals, `scaled` is 833.333333, which goes up to 834 and comes back as
    // 8.34.
    return money::round(std::ceil(scaled) / scale, decimals);
}

QString plainDecimal(double value) { return Formatters::number(money::sanitize(value), 2, 6); }

bool currencyChoiceAllowed(const QList<CurrencyInfo> &currencies, const std::optional<QString> &baseId,
                           const QString &chosenId) {
    const QString chosen = chosenId.trimmed();
    if (chosen.isEmpty()) return false;
    // The base currency is accepted before any rate is looked at, so it can be chosen even when it
    // has none.
    if (baseId && chosen.compare(baseId->trimmed(), Qt::CaseInsensitive) == 0) return true;
    const std::optional<CurrencyInfo> currency = quick_sale::currencyById(currencies, chosen);
    return currency && quick_sale::isUsableRate(currency->exchangeRate);
}

std::optional<double> readDecimal(const QString &text) {
    const amount_input::Reading reading = amount_input::readAmount(text);
    // Empty text is reported as a refusal too, so it has to be told apart before the value is
    // returned.
    if (reading.refusal == amount_input::Refusal::empty) return 0.0;
    return reading.value;
}

QList<double> distinctNoteValues(const QList<double> &values) {
    QList<double> distinct;
    for (double value : CashDenominationCountSheet::orderedValues(values)) {
        // Comparing with the last kept value alone is enough because orderedValues puts near-equal
        // values next to each other.
        if (!distinct.isEmpty() && std::fabs(distinct.last() - value) < money::kQuantityTolerance) continue;
        distinct.append(value);
    }
    return distinct;
}

qint64 countFor(const QList<PaymentDenominationLine> &lines, double value) {
    for (const PaymentDenominationLine &line : lines)
        if (std::fabs(line.value - value) < money::kQuantityTolerance) return line.quantity;
    return 0;
}

// Takes as many of each note as fit before moving to the next, in the order given, so `values`
// must come highest first. A change of 87 with notes of 50, 20 and 10 gives one of each and drops
// the 7 left.
QList<PaymentDenominationLine> changeBreakdown(const QList<double> &values, double change) {
    QList<PaymentDenominationLine> lines;
    if (money::isInvalid(change)) return lines;
    qint64 left = centsOf(change);
    for (double value : values) {
        if (left <= 0) break;
        if (money::isInvalid(value) || !(value > 0)) continue;
        const qint64 valueCents = centsOf(value);
        if (valueCents <= 0) continue;  // a note below half a cent gives no change
        // The check on `valueCents` above also keeps this from dividing by zero.
        const qint64 count = left / valueCents;
        if (count <= 0) continue;
        lines.append({value, count});
        left -= count * valueCents;
    }
    return lines;
}

// Foreign example: 10 handed over at 120 for a line paying 1000 in the base currency. The due is
// 8.34, and the change owed is 1200 − 1000 = 200, or 1.66 on the foreign grid. With notes of 1
// only, 1 goes back, worth 120, and the other 80 is `baseRest`.
CashCount countCash(double sum, double amountDue, const std::optional<CurrencyInfo> &currency,
                    std::optional<double> rate, int baseDecimals, std::optional<double> baseDue,
                    const QList<double> &notes) {
    CashCount count;
    const int decimals = decimalsOf(currency);
    // A rate that is missing or not usable makes this a plain count in a single currency.
    const bool foreign = quick_sale::isUsableRate(rate);
    count.handed = money::round(money::sanitize(sum), decimals);
    count.due = foreign ? roundUpForCurrency(currency, amountDue) : money::round(money::sanitize(amountDue), decimals);
    const double difference = money::round(count.handed - count.due, decimals);
    // Final for a base count; a foreign one replaces it further down, as its change is measured in
    // the base currency.
    count.change = difference > 0 ? difference : 0;
    count.missing = difference < 0 ? -difference : 0;
    count.showMissing = count.missing > money::kPaymentTolerance;
    if (!foreign) return count;
    // The change owed is what was handed over, at the rate, less what the line pays of the sale in
    // the base currency (the due asked was rounded up, and that rounding belongs to the customer).
    // The counted currency gives back only figures on its grid, in its notes; each is worth its
    // figure at the rate, and what is left below them is handed back in the base currency.
    const double lineBase =
        money::round(baseDue ? money::sanitize(*baseDue) : money::sanitize(amountDue) * *rate, baseDecimals);
    const double owed = std::max(0.0, money::round(count.handed * *rate - lineBase, baseDecimals));
    // Rounded down, so the change never exceeds what is owed; the part cut off reappears in
    // `baseRest`.
    double back = money::floorTo(owed / *rate, decimals);
    // An empty list means the notes are not known, and only the grid limits the change. If the
    // known notes can make nothing, `back` becomes 0 and the whole change is owed in the base
    // currency.
    if (!notes.isEmpty()) {
        double made = 0;
        for (const PaymentDenominationLine &line : changeBreakdown(notes, back))
            made += line.value * static_cast<double>(line.quantity);
        back = money::round(made, decimals);
    }
    count.change = back;
    count.baseChange = money::round(back * *rate, baseDecimals);
    count.baseRest = std::max(0.0, money::round(owed - count.baseChange, baseDecimals));
    return count;
}

QList<GivenChange> changeGiven(const QuickSaleState &state) {
    const std::optional<QString> baseId = quick_sale::baseCurrencyId(state.currencies);
    const std::optional<CurrencyInfo> base = baseCurrencyInfo(state.currencies);
    QList<GivenChange> changes;
    QStringList keys;  // the currency of each entry of `changes`, "" for the base one
    // Adds to the entry of the same currency or starts a new one. `keys` and `changes` grow
    // together, so an index in one is valid in the other.
    const auto add = [&](const QString &key, const GivenChange &given) {
        // Written as a negation so that NaN is dropped along with amounts of practically nothing.
        if (!(given.amount > money::kQuantityTolerance)) return;
        const qsizetype at = keys.indexOf(key);
        if (at < 0) {
            keys.append(key);
            changes.append(given);
            return;
        }
        GivenChange &same = changes[at];
        same.amount = money::round(same.amount + given.amount, decimalsOf(same.currency));
        if (same.baseAmount)
            same.baseAmount = money::round(*same.baseAmount + given.baseAmount.value_or(0), decimalsOf(base));
    };
    for (const QuickSalePayLine &line : state.paymentEntries) {
        if (line.tenderDenominations.isEmpty()) continue;
        double sum = 0;
        for (const PaymentDenominationLine &note : line.tenderDenominations)
            sum += money::sanitize(note.value) * static_cast<double>(note.quantity);
        // The same figures the line's counter showed: a foreign line counts against its foreign
        // amount at its rate, a base line against its amount.
        if (line.paysInNonBaseCurrency(baseId)) {
            // Without a usable rate countCash would treat the line as a base one and its figures
            // would mean something else, so the line is left out.
            if (!quick_sale::isUsableRate(line.exchangeRateSnapshot)) continue;
            // The notes of that currency known here: those handed over and those kept as its
            // change. The counter's breakdown used only notes among them, so it comes out the same.
            QList<double> notes;
            for (const PaymentDenominationLine &note : line.tenderDenominations + line.changeDenominations)
                notes.append(note.value);
            GivenChange given;
            given.currency = quick_sale::currencyById(state.currencies, line.currencyId);
            // The line's own base amount goes in as `baseDue`, so the change is measured against
            // what the line really pays of the sale, not against its rounded foreign amount.
            const CashCount count = countCash(sum, line.amountForeign.value_or(0), given.currency,
                                              line.exchangeRateSnapshot, decimalsOf(base), line.amount,
                                              distinctNoteValues(notes));
            given.amount = count.change;
            given.baseAmount = count.baseChange;
            // The id is normalised, so lines whose ids differ only in case or outer blanks share
            // one entry.
            add(line.currencyId->trimmed().toLower(), given);
            // The rest goes under the base key, where it adds up with the change of lines paid in
            // the base currency.
            add(QString(), GivenChange{count.baseRest, std::nullopt, std::nullopt});
        } else {
            add(QString(), GivenChange{countCash(sum, line.amount, base, std::nullopt, decimalsOf(base)).change,
                                       std::nullopt, std::nullopt});
        }
    }
    return changes;
}

QString givenChangeText(const QList<GivenChange> &changes, int baseDecimals) {
    const auto base = [baseDecimals](double amount) {
        return Formatters::currency(amount, std::clamp(baseDecimals, 0, 8), QStringLiteral("$"));
    };
    QStringList parts;
    for (const GivenChange &change : changes) {
        // Both must be missing for a base entry. A foreign currency no longer found in the list
        // has no `currency` either, but its `baseAmount` still marks it as foreign.
        if (!change.currency && !change.baseAmount) {
            parts.append(base(change.amount));
            continue;
        }
        QString part = formatAmountForCurrency(change.currency, change.amount);
        if (change.baseAmount) part += QStringLiteral(" (") + base(*change.baseAmount) + QLatin1Char(')');
        parts.append(part);
    }
    // No changes give an empty text.
    return parts.join(QStringLiteral(" + "));
}

}  // namespace checkout
