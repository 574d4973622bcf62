/*
 * Compares format_float with exact texts, which fix both the digits and the notation.
 */
#include "foundation/json/float_format.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace pyrrox::json {
namespace {

TEST(FormatFloat, ShortestDigitsInTheRightNotation) {
    struct Case {
        double value;
        const char* text;
    };
    // The pairs around each limit show where the notation changes: 1e15 is positional and 1e16 is
    // not, 0.00001 is positional and 1e-6 is not. A whole number in positional form keeps its .0,
    // negative zero keeps its sign, and NaN becomes null.
    const Case cases[] = {
        {120.0, "120.0"},
        {1.5, "1.5"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {123456.789, "123456.789"},
        {1e15, "1000000000000000.0"},
        {1234567890123456.0, "1234567890123456.0"},  // 16 digits before the point: still positional
        {1e16, "1e16"},
        {12345678901234567.0, "1.2345678901234568e16"},
        {18446744073709551616.0, "1.8446744073709552e19"},
        {0.001, "0.001"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000012, "0.000012"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::nan(""), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_float(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace pyrrox::json
