#include "core/utils/money.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace money {

bool isInvalid(double value) { return std::isnan(value) || std::isinf(value); }

double sanitize(double value) { return isInvalid(value) ? 0.0 : value; }

double round(double value, int decimals) {
    if (isInvalid(value)) return 0.0;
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
    if (keep < 0) return 0.0;
    std::string kept = mantissa.substr(0, std::min<size_t>(keep, mantissa.size()));
    while (static_cast<int>(kept.size()) < keep) kept.push_back('0');
    const bool roundUp = static_cast<size_t>(keep) < mantissa.size() && mantissa[keep] >= '5';

    // Integer of the kept digits, in units of 10^-decimals.
    long double units = 0;
    for (char c : kept) units = units * 10 + (c - '0');
    if (roundUp) units += 1;

    std::string out = std::to_string(static_cast<unsigned long long>(units));
    if (decimals > 0) {
        while (static_cast<int>(out.size()) <= decimals) out.insert(out.begin(), '0');
        out.insert(out.end() - decimals, '.');
    }
    double result = std::strtod(out.c_str(), nullptr);
    return negative && result != 0.0 ? -result : result;
}

bool paymentsBalance(double a, double b) { return std::fabs(a - b) < kPaymentTolerance - 1e-9; }
bool amountsEqual(double a, double b) { return std::fabs(a - b) <= kAmountTolerance + 1e-12; }
bool quantitiesEqual(double a, double b) { return std::fabs(a - b) <= kQuantityTolerance + 1e-12; }

}  // namespace money
