// Icons and the GDI calls that draw one into memory, in Windows' terms:
// ExtractIconExW, CreateCompatibleDC, CreateDIBSection, SelectObject,
// DrawIconEx, and their releases (DestroyIcon, DeleteObject, DeleteDC).
// Handles are this process's own; 0 is the null handle.
//
// On the simulated machine no executable's resources are read: the machine
// keeps icons per Windows path (icons.json, `pyrrox-sim icon set <path>
// --size <n> --bgra <hex> [--mask <hex>]`, `icon remove <path>`), each an n x n
// picture of straight-alpha BGRA pixels with an optional AND mask (one byte a
// pixel, 0 opaque). DrawIconEx stretches it to the asked size: DI_NORMAL
// blends it over the bitmap (premultiplied BGRA; an icon whose alpha is all 0
// is drawn through its mask and leaves alpha 0), DI_MASK writes the mask
// (0 where opaque, 255 elsewhere, all four bytes).
#pragma once

#include <cstdint>
#include <string_view>

namespace pyrrox::platform::gdi {

using Handle = std::uintptr_t;

inline constexpr std::uint32_t kDiMask = 0x1;
inline constexpr std::uint32_t kDiImage = 0x2;
inline constexpr std::uint32_t kDiNormal = 0x3;
inline constexpr std::uint32_t kDibRgbColors = 0;
inline constexpr std::uint32_t kBiRgb = 0;

// BITMAPINFOHEADER (a negative height: rows from the top down).
struct BitmapInfoHeader {
    std::uint32_t bi_size = 40;
    std::int32_t bi_width = 0;
    std::int32_t bi_height = 0;
    std::uint16_t bi_planes = 1;
    std::uint16_t bi_bit_count = 0;
    std::uint32_t bi_compression = kBiRgb;
    std::uint32_t bi_size_image = 0;
    std::int32_t bi_x_pels_per_meter = 0;
    std::int32_t bi_y_pels_per_meter = 0;
    std::uint32_t bi_clr_used = 0;
    std::uint32_t bi_clr_important = 0;
};

// ExtractIconExW(file, index, large, small, icons): the number of icons
// extracted (0 when the file has none or cannot be read).
std::uint32_t extract_icon_ex_w(std::u16string_view file, int index, Handle* large, Handle* small, std::uint32_t icons);
bool destroy_icon(Handle icon);
// CreateCompatibleDC: a memory DC (0 on failure).
Handle create_compatible_dc(Handle reference);
bool delete_dc(Handle dc);
// CreateDIBSection with a BITMAPINFOHEADER; 32 bits a pixel, BI_RGB. `bits`
// receives the pixels (width x |height| x 4 bytes).
Handle create_dib_section(Handle dc, const BitmapInfoHeader& header, std::uint32_t usage, void** bits);
// SelectObject of a bitmap: the previously selected one (0 on failure).
Handle select_object(Handle dc, Handle object);
bool delete_object(Handle object);
bool draw_icon_ex(Handle dc, int x, int y, Handle icon, int width, int height, std::uint32_t step, Handle brush,
                  std::uint32_t flags);

}  // namespace pyrrox::platform::gdi

namespace pyrrox::platform::sim {
// The icons, DCs and bitmaps this process holds (for tests of the releases).
std::size_t gdi_open_objects();
}  // namespace pyrrox::platform::sim
