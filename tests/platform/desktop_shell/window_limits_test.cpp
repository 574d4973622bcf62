// How large a window may be made: within its monitor's work area, in the unit
// the size was asked in, or a fixed 8K limit when no monitor is known.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/window_limits.h"

namespace pyrrox::testing {
namespace {

using platform::Monitor;
using platform::WindowSize;

// Sizes are in physical pixels, and scale is how many of them make one logical unit. An area of 0
// by 0 stands for a monitor that reports no work area.
Monitor monitor(std::int64_t width, std::int64_t height, std::int64_t area_width, std::int64_t area_height,
                double scale) {
    Monitor m;
    m.size = {width, height};
    m.work_area_size = {area_width, area_height};
    m.scale_factor = scale;
    return m;
}

TEST(WindowLimits, SizesAreHeldWithinTheWorkAreaInTheirOwnUnit) {
    // NaN compares false with everything, so a clamp built on comparisons alone could let it
    // through; the table expects 0 for it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One more than a 32-bit signed integer can hold.
    const double two_to_31 = 2147483648.0;
    const Monitor plain = monitor(1920, 1080, 1920, 1040, 1);
    const Monitor doubled = monitor(3840, 2160, 3840, 2080, 2);
    const Monitor no_work_area = monitor(1280, 800, 0, 0, 1);
    // The flag that opens each WindowSize is true for logical units and false for physical ones;
    // the held size keeps the flag of the asked one.
    struct Case {
        const char* name;
        WindowSize asked;
        std::optional<Monitor> on;
        WindowSize held;
    };
    // Width and height are limited separately: 800 by 5000 becomes 800 by 1040. On the doubled
    // monitor a logical request is held to 3840 / 2 = 1920 by 2080 / 2 = 1040, a physical one to
    // the undivided 3840 by 2080.
    const std::vector<Case> cases = {
        {"1e9 logical", {true, 1e9, 1e9}, plain, {true, 1920, 1040}},
        {"2^31 physical", {false, two_to_31, two_to_31}, plain, {false, 1920, 1040}},
        {"within the area", {true, 1152, 756}, plain, {true, 1152, 756}},
        {"exactly the area", {true, 1920, 1040}, plain, {true, 1920, 1040}},
        {"one side over", {true, 800, 5000}, plain, {true, 800, 1040}},
        {"logical on a scale of 2", {true, 1e9, 1e9}, doubled, {true, 1920, 1040}},
        {"physical on a scale of 2", {false, 1e9, 1e9}, doubled, {false, 3840, 2080}},
        {"the screen without a work area", {true, 1e9, 1e9}, no_work_area, {true, 1280, 800}},
        {"no monitor known", {true, 1e9, two_to_31}, std::nullopt, {true, 7680, 4320}},
        {"zero stays zero", {true, 0, 0}, plain, {true, 0, 0}},
        {"negative and NaN are zero", {true, -5, nan}, plain, {true, 0, 0}},
        {"infinity is the limit", {true, std::numeric_limits<double>::infinity(), 10}, plain, {true, 1920, 10}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::clamp_window_size(c.asked, c.on), c.held) << c.name;
    }
}

}  // namespace
}  // namespace pyrrox::testing
