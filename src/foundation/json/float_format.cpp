/*
 * Takes the shortest scientific form from `std::to_chars`, strips it to bare digits and an
 * exponent, and lays those out again in positional or exponent form.
 */
#include "foundation/json/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace pyrrox::json {

std::string format_float(double value) {
    if (!std::isfinite(value)) return "null";
    // Zero is settled early; `signbit` is needed because -0.0 equals 0.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    // Shortest round-trip digits, as d.ddde[+-]x.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string sci(buffer, end);
    std::string out;
    std::size_t start = 0;
    if (sci[0] == '-') {
        out += '-';
        start = 1;
    }
    std::size_t e_at = sci.find('e');
    std::string digits;
    for (std::size_t i = start; i < e_at; ++i) {
        if (sci[i] != '.') digits += sci[i];
    }
    // For 120, "1.2e+02" gives digits "12" and k = 3.
    int k = std::atoi(sci.c_str() + e_at + 1) + 1;  // value = 0.d1d2...dn x 10^k
    int n = static_cast<int>(digits.size());
    if (k > 0 && k <= 16) {
        if (n <= k) {
            // Pads up to the decimal point: 120 becomes "12" + "0" + ".0".
            out += digits + std::string(static_cast<std::size_t>(k - n), '0') + ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(k)) + "." + digits.substr(static_cast<std::size_t>(k));
        }
    } else if (k > -5 && k <= 0) {
        // For 0.0001, k is -3, so three zeros precede the digit.
        out += "0." + std::string(static_cast<std::size_t>(-k), '0') + digits;
    } else {
        out += digits[0];
        if (n > 1) out += "." + digits.substr(1);
        // The leading digit now stands before the point, hence k - 1.
        out += "e" + std::to_string(k - 1);
    }
    return out;
}

}  // namespace pyrrox::json
