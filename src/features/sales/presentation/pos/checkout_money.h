#pragma once
// The currency and cash functions the checkout, its payment rows and its note counters share:
// ordering and finding currencies, writing amounts in a currency, the rate check of a currency
// choice, reading typed decimals, and counting notes against an amount due.
#include "features/catalog/domain/currency_info.h"
#include "features/sales/domain/sale_request.h"

struct QuickSaleState;

#include <QList>
#include <QString>

#include <optional>

namespace checkout {

// The base currency (as the point of sale finds it) as a whole record; none without one.
std::optional<CurrencyInfo> baseCurrencyInfo(const QList<CurrencyInfo> &currencies);
// The base currency first (by exact id), then the others by upper-case code.
QList<CurrencyInfo> sortedCurrenciesForPay(const QList<CurrencyInfo> &currencies);
// Both trimmed and lower-cased; false when the first is empty.
bool sameCurrencyId(const std::optional<QString> &a, const QString &b);
// "1.234,50 $" in the currency's symbol and decimals (0..8); the base money form without one.
QString formatAmountForCurrency(const std::optional<CurrencyInfo> &currency, double amount);
// "1.234,50 $": a base figure on the base currency's grid, whole in a shop without cents (2
// decimals without a base currency).
QString baseMoneyText(const QList<CurrencyInfo> &currencies, double amount);
// The currency's decimals clamped to 0..8; 2 without a currency.
int decimalsOf(const std::optional<CurrencyInfo> &currency);
// What a customer is asked to pay in another currency: rounded up to that currency's last
// decimal, so the amount handed over always covers the base amount (1000 at 120 asks 8.34).
double roundUpForCurrency(const std::optional<CurrencyInfo> &currency, double amount);
// A rate in the money form without a symbol, two to six decimals: 120 reads "120,00".
QString plainDecimal(double value);
// How a foreign figure relates to the base amount it pays: "Equivale a " when at the rate it is
// worth that amount (to the base currency's grid), "Cubre " when, rounded up to its own grid, it
// is worth more (9,17 US$ at 120 pays 1.100,00 but is worth 1.100,40).
QString equivalenceLead(double foreign, double rate, double base, int baseDecimals);

// The message of a currency choice refused for lack of a usable rate.
inline const QString kNoRateMessage =
    QStringLiteral("La moneda seleccionada no tiene tasa configurada. Configura la tasa y vuelve a intentar.");
// Whether `chosenId` may be chosen: the base currency always; any other only with a rate above 0.
// An empty choice is refused too (it does nothing, without the message).
bool currencyChoiceAllowed(const QList<CurrencyInfo> &currencies, const std::optional<QString> &baseId,
                           const QString &chosenId);

// A typed amount, read like every money field (amount_input::readAmount: "1.500,00" and "1.500"
// are 1500, "12,5" and "12.5" are 12.5; no sign, exponent, "nan", "inf" or figure above the cap).
// Empty text reads as 0; anything else unreadable gives none.
std::optional<double> readDecimal(const QString &text);

// Distinct note values, highest first; values less than 0.0001 apart count as one note.
QList<double> distinctNoteValues(const QList<double> &values);
// The count of the first line standing for `value` (within 0.0001); 0 when none does.
qint64 countFor(const QList<PaymentDenominationLine> &lines, double value);

// The change broken into notes, highest first, counted in whole cents (0.30 with a 0.10 coin is
// three coins); what is left below the smallest note is dropped. Empty for a change not above 0.
QList<PaymentDenominationLine> changeBreakdown(const QList<double> &values, double change);

// The figures of a note count, all in the counted currency except `baseChange` and `baseRest`.
struct CashCount {
    double handed = 0;  // what the counted notes add up to
    double due = 0;     // what is asked of the customer
    // The change handed back in the counted currency: on its grid and, given its notes, made of
    // them. 0 when the notes fall short.
    double change = 0;
    double missing = 0;
    bool showMissing = false;  // short by more than the payment tolerance
    // Foreign counts only: what `change` is worth in the base currency, and what is owed beyond it
    // (below what the counted currency can give back), handed back in the base currency.
    double baseChange = 0;
    double baseRest = 0;
};
// `sum` is value × count over the notes. Every figure is on the counted currency's grid (its
// decimals). In the base currency due + change = handed over. In another currency (`rate` given)
// the due is the foreign amount rounded up, so the notes asked for always cover the line's base
// amount (`baseDue`; the due at the rate when not given); the change owed is what was handed
// over at the rate less that base amount, given back as far as the counted currency's grid and
// `notes` (when given) allow, the rest in the base currency.
CashCount countCash(double sum, double amountDue, const std::optional<CurrencyInfo> &currency,
                    std::optional<double> rate, int baseDecimals, std::optional<double> baseDue = std::nullopt,
                    const QList<double> &notes = {});

// The change handed back in one currency, as its note counter worked it out.
struct GivenChange {
    double amount = 0;                    // in `currency`
    std::optional<CurrencyInfo> currency;  // none: the base currency
    std::optional<double> baseAmount;      // its base equivalent, for another currency only
};
// The change of every payment line whose notes were counted, currency by currency in line order
// (lines of one currency add up); none when no counted line gives change back. A foreign line gives
// back what its notes can make (those counted or kept as its change), the rest in the base currency.
QList<GivenChange> changeGiven(const QuickSaleState &state);
// "2,00 US$ (240,00 $)": the change in its currency with its base equivalent beside it; the base
// currency in the plain money form. Several currencies are joined with " + ".
// Base figures are on the base grid of `baseDecimals`.
QString givenChangeText(const QList<GivenChange> &changes, int baseDecimals = 2);

}  // namespace checkout
