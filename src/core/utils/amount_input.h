#pragma once
// What a person types into a money or quantity field, read the way the app writes figures: a comma
// is the decimal separator and points group thousands ("1.500,00", "1500,5", "1500"). A point
// followed by groups of exactly three digits after a first group of one to three digits is
// grouping, so "1.500" is one thousand five hundred, never 1,5; any other single point is read as
// a decimal point ("12.50", "0.500"), as many tills type it. No sign, exponent, "nan" or "inf".
#include <QString>

#include <optional>

namespace amount_input {

enum class Refusal { none, empty, unreadable, negative, tooLarge };

struct Reading {
    std::optional<double> value;  // present exactly when refusal is none
    Refusal refusal = Refusal::none;

    bool operator==(const Reading &) const = default;
};

// An amount of money: at most money::kMaxRequestAmount, which the back office refuses beyond.
Reading readAmount(const QString &text);
// A number of units, read as the app shows quantities ("1.500" is one thousand five hundred, "1,5"
// and "1.5" one and a half), at most kMaxQuantity.
Reading readQuantity(const QString &text);

// The largest quantity a count or a stock change may carry; the back office refuses beyond it.
inline constexpr double kMaxQuantity = 1e9;

// The Spanish message of a refused amount or quantity; empty for none.
QString amountMessage(Refusal refusal);
QString quantityMessage(Refusal refusal);

// Whether an amount of drawer money is finer than a base grid of `decimals` coarser than the cent
// (150,50 in a shop without cents), which a shop on that grid never holds. On a grid of cents or
// finer a figure is rounded to it instead.
bool offGrid(double value, int decimals);
// Why such an amount is refused: of the base currency, or of the currency named `code`.
QString offGridMessage(int decimals, const QString &code = QString());

// Whether `text` could still become a readable figure by typing more (only digits, points and
// commas, no figure above the cap), for field validators: a minus sign, a letter or a figure
// above the cap can never be typed.
bool amountMayBeTyped(const QString &text);
bool quantityMayBeTyped(const QString &text);

}  // namespace amount_input
