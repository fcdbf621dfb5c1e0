/*
 * Turns the amounts typed per currency into figures in the base currency. The counts function
 * joins currencies and amounts by position into a map keyed by currency id, and both totalInBase
 * and splitDifference work from that map. Conversions go through usableRate, so a missing or
 * non-positive rate leaves a currency out instead of valuing it at 0. The functions keep no state
 * between calls.
 */
#include "features/shift/domain/cash_count.h"

#include "core/utils/amount_input.h"
#include "core/utils/money.h"
#include "features/shift/domain/shift_close.h"

#include <algorithm>
#include <cmath>

namespace cashcount {

QList<CurrencyInfo> sorted(QList<CurrencyInfo> currencies) {
    std::stable_sort(currencies.begin(), currencies.end(), [](const CurrencyInfo &a, const CurrencyInfo &b) {
        if (a.isBase != b.isBase) return a.isBase;
        if (a.isDefault != b.isDefault) return a.isDefault;
        return a.code < b.code;
    });
    return currencies;
}

double readAmount(const QString &text) { return amount_input::readAmount(text).value.value_or(0); }

QString fieldText(double amount, int decimals) {
    // The negated test also catches NaN, which a plain amount <= 0 would let through.
    if (!(amount > 0)) return QString();
    // A comma, as every amount is written: "1.500" would read back as one thousand five hundred.
    return QString::number(money::round(amount, std::clamp(decimals, 0, 8)), 'f', std::clamp(decimals, 0, 8))
        .replace(QLatin1Char('.'), QLatin1Char(','));
}

std::optional<double> usableRate(const CurrencyInfo &currency) {
    if (currency.isBase || !currency.exchangeRate || !(*currency.exchangeRate > 0)) return std::nullopt;
    return currency.exchangeRate;
}

std::optional<double> usableRate(const CountedCurrencyAmount &count) {
    if (count.isBase || !count.exchangeRate || !(*count.exchangeRate > 0)) return std::nullopt;
    return count.exchangeRate;
}

int rateDecimals(double rate) {
    if (money::isInvalid(rate)) return 2;
    // Stops at the first precision where rounding changes the rate by less than 1e-9: 0.0025 fails
    // at 2 and 3 decimals and gives 4.
    for (int decimals = 2; decimals < 8; ++decimals)
        if (std::abs(money::round(rate, decimals) - rate) < 1e-9) return decimals;
    return 8;
}

CurrencyCounts counts(const QList<CurrencyInfo> &currencies, const QList<double> &amounts) {
    CurrencyCounts out;
    for (qsizetype i = 0; i < currencies.size(); ++i) {
        const CurrencyInfo &currency = currencies[i];
        // Amounts must be in the same order as the currencies, for instance both following sorted;
        // a list that is too short gives 0 for the rest.
        CountedCurrencyAmount count{currency.id, amounts.value(i, 0), currency.exchangeRate, currency.isBase};
        count.code = currency.code;
        count.decimals = std::clamp(currency.decimals, 0, 8);
        // Inserting replaces an earlier entry, so a repeated currency id keeps its last amount.
        out.insert(currency.id, count);
    }
    return out;
}

bool hasUnreadable(const CurrencyCounts &counts) {
    return std::any_of(counts.cbegin(), counts.cend(), [](const CountedCurrencyAmount &c) { return c.unreadable; });
}

int baseDecimals(const CurrencyCounts &counts) {
    for (const CountedCurrencyAmount &count : counts)
        if (count.isBase) return std::clamp(count.decimals, 0, 8);
    return 2;
}

std::optional<double> rowInBase(const CountedCurrencyAmount &count, int baseDecimals) {
    // The base currency is settled before the rate is asked for, because usableRate gives none for
    // it.
    if (count.isBase) return money::round(count.amount, std::clamp(baseDecimals, 0, 8));
    const std::optional<double> rate = usableRate(count);
    if (!rate) return std::nullopt;
    return money::round(count.amount * *rate, std::clamp(baseDecimals, 0, 8));
}

CashCountTotal totalInBase(const CurrencyCounts &counts) {
    const int decimals = baseDecimals(counts);
    CashCountTotal total;
    for (const CountedCurrencyAmount &count : counts) {
        if (const std::optional<double> row = rowInBase(count, decimals)) total.total += *row;
        else if (count.amount > 0) total.incomplete = true;
    }
    // The rows are already on the grid; this removes the binary residue of adding doubles, as in
    // 0.1 + 0.2.
    total.total = money::round(total.total, decimals);
    return total;
}

DifferenceSplit splitDifference(double difference, const CurrencyCounts &counts, const QList<ForeignCashTaking> &taken) {
    DifferenceSplit split;
    split.whole = money::round(difference);
    for (const ForeignCashTaking &taking : taken) {
        const CountedCurrencyAmount *count = nullptr;
        // The search does not stop at a match, so the last one wins. The code is tried only when
        // no id matches.
        for (const CountedCurrencyAmount &candidate : counts)
            if (candidate.currencyId.trimmed() == taking.currencyId) count = &candidate;
        if (!count && !taking.currencyCode.isEmpty())
            for (const CountedCurrencyAmount &candidate : counts)
                if (candidate.code.trimmed().compare(taking.currencyCode, Qt::CaseInsensitive) == 0) count = &candidate;
        if (!count) continue;
        const std::optional<double> rate = usableRate(*count);
        if (!rate || !(taking.amountForeign > 0)) continue;
        const double units = money::round(taking.amountForeign, count->decimals);
        const double booked = money::round(taking.bookedBaseAmount);
        const double amount = money::round(units * *rate - booked);
        // A part this small is not listed and so stays in the cashier's share.
        if (std::abs(amount) < money::kPaymentTolerance) continue;
        split.parts.append(ExchangeDifference{count->currencyId, count->code.isEmpty() ? taking.currencyCode : count->code,
                                              count->decimals, units, booked, taking.exchangeRate, *rate, amount});
        split.exchange = money::round(split.exchange + amount);
    }
    // The cashier's share is what remains. With 100 units booked at 12000 and a rate now of 125,
    // the exchange part is 12500 - 12000 = 500; a whole difference of 300 then leaves -200, cash
    // missing.
    split.cashier = money::round(split.whole - split.exchange);
    return split;
}

}  // namespace cashcount
