// The window icon of every window that sets none of its own: a blue disc with
// a white ring, on a transparent ground, computed once when compiled.
#include <array>
#include <cstdint>

#include "services/gui/app_context/app_context.h"

namespace pyrrox::app_context {

namespace {

constexpr int kSide = 16;

constexpr std::array<std::uint8_t, kSide * kSide * 4> make_icon() {
    std::array<std::uint8_t, kSide * kSide * 4> pixels{};
    for (int row = 0; row < kSide; ++row) {
        for (int column = 0; column < kSide; ++column) {
            // Distance from the centre (7.5, 7.5), squared and doubled to stay in integers.
            const int dx = 2 * column - 15;
            const int dy = 2 * row - 15;
            const int d2 = dx * dx + dy * dy;  // (2r)^2
            std::uint8_t* pixel = &pixels[static_cast<std::size_t>((row * kSide + column) * 4)];
            if (d2 > 15 * 15) continue;  // outside the disc: transparent
            const bool ring = d2 >= 8 * 8 && d2 <= 11 * 11;
            pixel[0] = ring ? 0xff : 0x1f;
            pixel[1] = ring ? 0xff : 0x6f;
            pixel[2] = ring ? 0xff : 0xc4;
            pixel[3] = 0xff;
        }
    }
    return pixels;
}

constexpr std::array<std::uint8_t, kSide* kSide* 4> kIcon = make_icon();

}  // namespace

const std::array<std::uint8_t, 16 * 16 * 4>& default_window_icon_rgba() { return kIcon; }

}  // namespace pyrrox::app_context
