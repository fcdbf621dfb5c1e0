#include "core/utils/money.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace money {

bool isInvalid(double value) { return std::isnan(value) || std::isinf(value); }

double sanitize(double value) { return isInvalid(value) ? 0.0 : value; }

AmountOutOfRange::AmountOutOfRange()
    : std::invalid_argument("El importe supera el máximo permitido (1.000.000.000.000).") {}

bool isSendable(double value) { return !isInvalid(value) && std::fabs(value) <= kMaxRequestAmount; }

void requireSendable(double value) {
    if (!isSendable(value)) throw AmountOutOfRange();
}

double round(double value, int decimals) {
    if (isInvalid(value) || value == 0.0) return 0.0;
    decimals = std::clamp(decimals, 0, 8);
    const bool negative = value < 0;
    const double magnitude = std::fabs(value);

    // Shortest decimal form that reads back as the same double, in scientific notation.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    std::string text(buf, res.ptr);
    const auto ePos = text.find('e');
    std::string mantissa = text.substr(0, ePos);
    const int exponent = std::atoi(text.c_str() + ePos + 1);
    mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());

    // digits d0 d1 d2 ... represent d0.d1d2... x 10^exponent. Keep the digits up to 10^-decimals.
    const int keep = exponent + 1 + decimals;  // number of digits to keep
    // Nothing past the asked places: the value already is its own rounding (this is also every
    // value too large for the digit arithmetic below).
    if (keep >= static_cast<int>(mantissa.size())) return value;
    if (keep < 0) return 0.0;
    std::string kept = mantissa.substr(0, static_cast<size_t>(keep));
    if (mantissa[static_cast<size_t>(keep)] >= '5') {
        // Add one unit in the last kept place, carrying on the decimal digits.
        int i = static_cast<int>(kept.size()) - 1;
        for (; i >= 0 && kept[static_cast<size_t>(i)] == '9'; --i) kept[static_cast<size_t>(i)] = '0';
        if (i >= 0) ++kept[static_cast<size_t>(i)];
        else kept.insert(kept.begin(), '1');
    }
    if (kept.empty()) return 0.0;

    // The kept digits are the result in units of 10^-decimals.
    std::string out = kept + "e-" + std::to_string(decimals);
    double result = std::strtod(out.c_str(), nullptr);
    return negative && result != 0.0 ? -result : result;
}

bool paymentsBalance(double a, double b) { return std::fabs(a - b) < kPaymentTolerance - 1e-9; }
// Strictly below the tolerance: a difference of a whole cent is a difference.
bool amountsEqual(double a, double b) { return std::fabs(a - b) < kAmountTolerance - 1e-9; }
bool quantitiesEqual(double a, double b) { return std::fabs(a - b) <= kQuantityTolerance + 1e-12; }

double unit(int decimals) { return round(std::pow(10.0, -std::clamp(decimals, 0, 8)), 8); }

double floorTo(double value, int decimals) {
    if (isInvalid(value)) return 0.0;
    decimals = std::clamp(decimals, 0, 8);
    const double scale = std::pow(10.0, decimals);
    // The scaled value is taken on its decimal form first, so 1.15 × 100 (114.99999999999999)
    // counts as 115 whole units.
    const double scaled = round(value * scale, 6);
    return round(std::floor(scaled) / scale, decimals);
}

double ceilTo(double value, int decimals) {
    if (isInvalid(value)) return 0.0;
    decimals = std::clamp(decimals, 0, 8);
    const double scale = std::pow(10.0, decimals);
    const double scaled = round(value * scale, 6);
    return round(std::ceil(scaled) / scale, decimals);
}

}  // namespace money
