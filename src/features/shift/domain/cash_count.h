#pragma once
// The cash counted in the till at a shift's close, currency by currency, and the rules that turn
// those counts into one figure in the base currency. The cash count screen and the close wizard
// share them, so the total the cashier sees is the total that is closed.
#include "features/catalog/domain/currency_info.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The counted total of one currency.
struct CountedCurrencyAmount {
    QString currencyId;
    double amount = 0;  // 0 when the field was empty or not a number
    // Units of the base currency per unit of this one, as the catalogue gives it; none when not
    // configured.
    std::optional<double> exchangeRate;
    bool isBase = false;
    // The field holds text that cannot be read as an amount ("1.500.50"): it counts nothing and
    // the close cannot go on until it is corrected.
    bool unreadable = false;
    // How the currency's figures are written: its code and decimals.
    QString code = QString();
    int decimals = 2;

    bool operator==(const CountedCurrencyAmount &) const = default;
};

// Currency id → its count.
using CurrencyCounts = QMap<QString, CountedCurrencyAmount>;

struct CashCountTotal {
    double total = 0;  // the sum of the rows, each rounded once on the base grid
    // A currency with a positive amount was left out for want of a rate.
    bool incomplete = false;

    bool operator==(const CashCountTotal &) const = default;
};

// The part of a close's difference that comes from one foreign currency's rate having moved since
// its cash was taken: the units taken valued at today's rate less what they were booked at.
struct ExchangeDifference {
    QString currencyId;
    QString code;
    int decimals = 2;
    double units = 0;        // taken, in that currency
    double bookedBase = 0;   // what they were booked at, in the base currency
    std::optional<double> rateAtSale;  // when every payment was taken at one rate
    double rateNow = 0;
    double amount = 0;       // on the cent grid; never 0

    bool operator==(const ExchangeDifference &) const = default;
};

// A close's difference (counted less expected, in the base currency) told apart: what the rates'
// moves made of it and what is the cashier's (cash over or missing, the missing foreign units at
// today's rate). Every figure is on the cent grid and whole = cashier + the exchange parts.
struct DifferenceSplit {
    double whole = 0;
    double cashier = 0;
    double exchange = 0;
    QList<ExchangeDifference> parts;

    bool operator==(const DifferenceSplit &) const = default;
};

// ForeignCashTaking, without the shift's headers.
struct ForeignCashTaking;

namespace cashcount {

// Base currency first, then the default one, then by code (plain character order).
QList<CurrencyInfo> sorted(QList<CurrencyInfo> currencies);

// A typed amount, read like every money field (amount_input::readAmount: "1.500,00" is 1500); empty,
// unreadable, negative or above the cap gives 0 (the fields refuse such text as it is typed).
double readAmount(const QString &text);

// The text a field starts with: the amount with `decimals` decimals ("," separator) when it is
// above 0, empty otherwise.
QString fieldText(double amount, int decimals);

// The rate a foreign currency converts with: present and above 0; none for the base currency.
std::optional<double> usableRate(const CurrencyInfo &currency);
std::optional<double> usableRate(const CountedCurrencyAmount &count);

// The decimals a rate is shown with so that the figure shown is the one converted with: at least
// two, as many as it has up to eight.
int rateDecimals(double rate);

// The counts of the loaded currencies, one entry each (0 included).
CurrencyCounts counts(const QList<CurrencyInfo> &currencies, const QList<double> &amounts);

// The base currency at face value, whatever its rate; another currency times its rate when that
// is above 0; any other currency adds nothing and, with a positive amount, marks the total
// incomplete.
CashCountTotal totalInBase(const CurrencyCounts &counts);
// Decimals of the base currency among the counts (2 when none is the base one).
int baseDecimals(const CurrencyCounts &counts);
// A count's row in the base currency, rounded once on the base grid of `baseDecimals`: the count
// itself for the base currency, its units at today's rate for another; none without a usable
// rate. The total is the sum of these rows, so the rows shown add up to it.
std::optional<double> rowInBase(const CountedCurrencyAmount &count, int baseDecimals);

// `difference` split by the cash `taken` in foreign currencies: each currency counted with a usable
// rate today (the base one never) gives its units × today's rate − what they were booked at; a
// currency without a rate, or whose part rounds to 0, gives none. A taking is matched to its count
// by currency id, else by code.
DifferenceSplit splitDifference(double difference, const CurrencyCounts &counts, const QList<ForeignCashTaking> &taken);

// Whether any count holds text that cannot be read.
bool hasUnreadable(const CurrencyCounts &counts);

}  // namespace cashcount
