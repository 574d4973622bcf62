/*
 * Limits a requested window size to the monitor's work area, in the logical or physical units of
 * the request.
 */
#include "platform/window_limits.h"

#include <algorithm>
#include <cmath>

namespace pyrrox::platform {
namespace {

double within(double side, double limit) {
    // NaN needs its own test because it compares false with everything.
    if (std::isnan(side) || side < 0) return 0;
    return std::min(side, limit);
}

}  // namespace

// A work area with an empty side gives way to the full monitor size. At scale 1.25, a work area of
// 1920 x 1040 gives 1536 x 832 logical units.
LogicalSize window_size_limit(const std::optional<Monitor>& monitor, bool logical) {
    if (!monitor) return kWindowLimitWithoutMonitor;
    PhysicalSize area = monitor->work_area_size;
    if (area.width <= 0 || area.height <= 0) area = monitor->size;
    if (area.width <= 0 || area.height <= 0) return kWindowLimitWithoutMonitor;
    const double scale = logical && monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
    return LogicalSize{static_cast<double>(area.width) / scale, static_cast<double>(area.height) / scale};
}

WindowSize clamp_window_size(const WindowSize& size, const std::optional<Monitor>& monitor) {
    const LogicalSize limit = window_size_limit(monitor, size.logical);
    return WindowSize{size.logical, within(size.width, limit.width), within(size.height, limit.height)};
}

}  // namespace pyrrox::platform
