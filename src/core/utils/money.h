#pragma once
// Every rounding and comparison of money and quantities goes through here. Values are doubles as
// the server sends them, but rounding works on their shortest decimal form, so 1.005 rounds to
// 1.01 (not 1.00 as binary floating point would give), half away from zero.
#include <stdexcept>

namespace money {

inline constexpr double kPaymentTolerance = 0.009;
inline constexpr double kAmountTolerance = 0.01;
inline constexpr double kQuantityTolerance = 0.0001;

// Round half away from zero to `decimals` places (0..8), decimal-correct. NaN and infinity give 0,
// so a figure on screen never breaks a page; what is stored or sent is checked beforehand with
// requireSendable, which refuses them.
double round(double value, int decimals = 2);
// One unit of the last of `decimals` places (0..8): 1 for 0 decimals, 0.01 for 2.
double unit(int decimals);
// Rounded down / up to `decimals` places (0..8) on the decimal form, so binary noise never takes
// or adds a unit (500.00000000000006 up to 0 places is 500).
double floorTo(double value, int decimals);
double ceilTo(double value, int decimals);

// The largest amount of money a request to the back office may carry (a field, a line or a
// total); the server refuses anything beyond it or not finite, so such a request would sit in the
// queue failing for ever.
inline constexpr double kMaxRequestAmount = 1e12;

// Refusal of an amount a request cannot carry; what() is the Spanish text for the user.
class AmountOutOfRange : public std::invalid_argument {
public:
    AmountOutOfRange();
};

// True for a finite amount whose size is at most kMaxRequestAmount.
bool isSendable(double value);
// Throws AmountOutOfRange unless isSendable(value).
void requireSendable(double value);

// True for NaN and infinity, which never enter a money field.
bool isInvalid(double value);
// `value`, or 0 when it is NaN or infinite.
double sanitize(double value);

// Strictly closer than the payment tolerance: a difference of 0.009 (binary noise included, so
// 1.009 against 1.00) does not balance.
bool paymentsBalance(double a, double b);    // |a - b| < 0.009
bool amountsEqual(double a, double b);       // |a - b| < 0.01
bool quantitiesEqual(double a, double b);    // |a - b| <= 0.0001

}  // namespace money
