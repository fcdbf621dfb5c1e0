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
    for (const CurrencyInfo &c : currencies) (base && c.id == *base ? first : others).append(c);
    std::stable_sort(others.begin(), others.end(), [](const CurrencyInfo &a, const CurrencyInfo &b) {
        return a.code.toUpper() < b.code.toUpper();
    });
    return first + others;
}

bool sameCurrencyId(const std::optional<QString> &a, const QString &b) {
    const QString left = a.value_or(QString()).trimmed().toLower();
    if (left.isEmpty()) return false;
    return left == b.trimmed().toLower();
}

int decimalsOf(const std::optional<CurrencyInfo> &currency) {
    return currency ? std::clamp(currency->decimals, 0, 8) : 2;
}

QString formatAmountForCurrency(const std::optional<CurrencyInfo> &currency, double amount) {
    if (!currency) return Formatters::currency(amount);
    return Formatters::currency(amount, decimalsOf(currency), currency->symbol);
}

double roundUpForCurrency(const std::optional<CurrencyInfo> &currency, double amount) {
    amount = money::sanitize(amount);
    const int decimals = decimalsOf(currency);
    const double scale = std::pow(10.0, decimals);
    // The binary noise of a division (600 / 120 × 100 = 500.00000000000006) must not add a cent.
    const double scaled = money::round(amount * scale, 6);
    return money::round(std::ceil(scaled) / scale, decimals);
}

QString plainDecimal(double value) { return Formatters::number(money::sanitize(value), 2, 6); }

bool currencyChoiceAllowed(const QList<CurrencyInfo> &currencies, const std::optional<QString> &baseId,
                           const QString &chosenId) {
    const QString chosen = chosenId.trimmed();
    if (chosen.isEmpty()) return false;
    if (baseId && chosen.compare(baseId->trimmed(), Qt::CaseInsensitive) == 0) return true;
    const std::optional<CurrencyInfo> currency = quick_sale::currencyById(currencies, chosen);
    return currency && quick_sale::isUsableRate(currency->exchangeRate);
}

std::optional<double> readDecimal(const QString &text) {
    const amount_input::Reading reading = amount_input::readAmount(text);
    if (reading.refusal == amount_input::Refusal::empty) return 0.0;
    return reading.value;
}

QList<double> distinctNoteValues(const QList<double> &values) {
    QList<double> distinct;
    for (double value : CashDenominationCountSheet::orderedValues(values)) {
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

QList<PaymentDenominationLine> changeBreakdown(const QList<double> &values, double change) {
    QList<PaymentDenominationLine> lines;
    if (money::isInvalid(change)) return lines;
    qint64 left = centsOf(change);
    for (double value : values) {
        if (left <= 0) break;
        if (money::isInvalid(value) || !(value > 0)) continue;
        const qint64 valueCents = centsOf(value);
        if (valueCents <= 0) continue;  // a note below half a cent gives no change
        const qint64 count = left / valueCents;
        if (count <= 0) continue;
        lines.append({value, count});
        left -= count * valueCents;
    }
    return lines;
}

CashCount countCash(double sum, double amountDue, const std::optional<CurrencyInfo> &currency,
                    std::optional<double> rate, int baseDecimals) {
    // Every figure is on the counted currency's own grid, so the three shown add up to the cent:
    // due + change = handed over, and handing over exactly the due leaves nothing missing.
    CashCount count;
    const int decimals = decimalsOf(currency);
    const bool foreign = quick_sale::isUsableRate(rate);
    count.handed = money::round(money::sanitize(sum), decimals);
    count.due = foreign ? roundUpForCurrency(currency, amountDue) : money::round(money::sanitize(amountDue), decimals);
    const double difference = money::round(count.handed - count.due, decimals);
    count.change = difference > 0 ? difference : 0;
    count.missing = difference < 0 ? -difference : 0;
    count.showMissing = count.missing > money::kPaymentTolerance;
    if (foreign) {
        // The change owed is what was handed over, at the rate, less what the line pays of the sale
        // in the base currency; the due asked in the other currency was rounded up, so its own
        // difference would keep that rounding from the customer.
        const double baseDue = money::round(money::sanitize(amountDue) * *rate, baseDecimals);
        const double owed = money::round(count.handed * *rate - baseDue, baseDecimals);
        count.baseChange = owed > 0 ? owed : 0;
    }
    return count;
}

QList<GivenChange> changeGiven(const QuickSaleState &state) {
    const std::optional<QString> baseId = quick_sale::baseCurrencyId(state.currencies);
    const std::optional<CurrencyInfo> base = baseCurrencyInfo(state.currencies);
    QList<GivenChange> changes;
    QStringList keys;  // the currency of each entry of `changes`, "" for the base one
    for (const QuickSalePayLine &line : state.paymentEntries) {
        if (line.tenderDenominations.isEmpty()) continue;
        double sum = 0;
        for (const PaymentDenominationLine &note : line.tenderDenominations)
            sum += money::sanitize(note.value) * static_cast<double>(note.quantity);
        // The same figures the line's counter showed: a foreign line counts against its foreign
        // amount at its rate, a base line against its amount.
        GivenChange given;
        QString key;
        if (line.paysInNonBaseCurrency(baseId)) {
            if (!quick_sale::isUsableRate(line.exchangeRateSnapshot)) continue;
            given.currency = quick_sale::currencyById(state.currencies, line.currencyId);
            const CashCount count = countCash(sum, line.amountForeign.value_or(0), given.currency,
                                              line.exchangeRateSnapshot, decimalsOf(base));
            given.amount = count.change;
            given.baseAmount = count.baseChange;
            key = line.currencyId->trimmed().toLower();
            // Change owed below the other currency's smallest unit is given in the base currency.
            if (!(given.amount > money::kQuantityTolerance) && count.baseChange > money::kQuantityTolerance) {
                given = GivenChange{count.baseChange, std::nullopt, std::nullopt};
                key.clear();
            }
        } else {
            given.amount = countCash(sum, line.amount, base, std::nullopt, decimalsOf(base)).change;
        }
        if (!(given.amount > money::kQuantityTolerance)) continue;
        const qsizetype at = keys.indexOf(key);
        if (at < 0) {
            keys.append(key);
            changes.append(given);
            continue;
        }
        GivenChange &same = changes[at];
        same.amount = money::round(same.amount + given.amount, decimalsOf(same.currency));
        if (same.baseAmount)
            same.baseAmount = money::round(*same.baseAmount + given.baseAmount.value_or(0), decimalsOf(base));
    }
    return changes;
}

QString givenChangeText(const QList<GivenChange> &changes) {
    QStringList parts;
    for (const GivenChange &change : changes) {
        if (!change.currency && !change.baseAmount) {
            parts.append(Formatters::currency(change.amount));
            continue;
        }
        QString part = formatAmountForCurrency(change.currency, change.amount);
        if (change.baseAmount) part += QStringLiteral(" (") + Formatters::currency(*change.baseAmount) + QLatin1Char(')');
        parts.append(part);
    }
    return parts.join(QStringLiteral(" + "));
}

}  // namespace checkout
