#include "commands/program_routing/program_icon.h"

#include <array>
#include <csetjmp>
#include <cstring>

#include <nlohmann/json.hpp>
#include <png.h>

#include "commands/program_routing/program_routing_job.h"
#include "foundation/program_path.h"
#include "foundation/unicode_case.h"
#include "platform/icons.h"
#include "platform/process_calls.h"
#include "vocabulary/base64.h"
#include "vocabulary/utf16.h"

namespace pyrrox::commands::program_routing {
namespace {

namespace gdi = platform::gdi;

constexpr int kIconSide = 32;
constexpr std::size_t kPixelBytes = kIconSide * kIconSide * 4;
constexpr const char* kLockPoisoned = "program_rules_lock_poisoned";
constexpr const char* kIconLimited = "program_rules_icon_limited";
// File-time count of 1970-01-01 (100 ns units since 1601).
constexpr std::uint64_t kUnixEpochFileTime = 116444736000000000ull;

// Everything the drawing obtained, released in GDI's order on every path.
struct IconDrawing {
    gdi::Handle icon = 0;
    gdi::Handle dc = 0;
    gdi::Handle bitmap = 0;
    gdi::Handle previous = 0;
    ~IconDrawing() {
        if (previous) (void)gdi::select_object(dc, previous);
        if (bitmap) (void)gdi::delete_object(bitmap);
        if (dc) (void)gdi::delete_dc(dc);
        if (icon) (void)gdi::destroy_icon(icon);
    }
};

void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void flush_nothing(png_structp) {}

// The encoder's own steps; libpng reports a failure by a jump back here.
bool write_png_rows(png_structp png, png_infop info, png_bytep* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, kIconSide, kIconSide, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

GuardedValue<ProgramIconEntries>& program_icon_cache() {
    static GuardedValue<ProgramIconEntries> cache;
    return cache;
}

std::string program_icon_cache_key(std::string_view normalised_path, std::uint64_t size,
                                   std::uint64_t last_write_time) {
    const std::uint64_t modified_ns =
        last_write_time < kUnixEpochFileTime ? 0 : (last_write_time - kUnixEpochFileTime) * 100;
    return to_lower_full(normalised_path) + ":" + std::to_string(size) + ":" + std::to_string(modified_ns);
}

Result<std::string> encode_icon_png(std::string_view rgba) {
    if (rgba.size() != kPixelBytes) return fail(kIconLimited);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return fail(kIconLimited);
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return fail(kIconLimited);
    }
    std::string out;
    std::array<png_bytep, kIconSide> rows{};
    for (int y = 0; y < kIconSide; ++y) {
        rows[y] = reinterpret_cast<png_bytep>(const_cast<char*>(rgba.data())) + static_cast<std::size_t>(y) * kIconSide * 4;
    }
    png_set_write_fn(png, &out, &append_png_bytes, &flush_nothing);
    const bool written = write_png_rows(png, info, rows.data());
    png_destroy_write_struct(&png, &info);
    if (!written) return fail(kIconLimited);
    return out;
}

Result<std::optional<std::string>> render_program_icon(std::string_view normalised_path) {
    const std::optional<std::string> none;
    IconDrawing drawing;
    const std::u16string file = utf16::from_utf8(normalised_path);
    if (gdi::extract_icon_ex_w(file, 0, nullptr, &drawing.icon, 1) == 0 || drawing.icon == 0) return none;
    drawing.dc = gdi::create_compatible_dc(0);
    if (!drawing.dc) return none;
    gdi::BitmapInfoHeader header;
    header.bi_width = kIconSide;
    header.bi_height = -kIconSide;  // rows from the top down
    header.bi_planes = 1;
    header.bi_bit_count = 32;
    header.bi_compression = gdi::kBiRgb;
    void* bits = nullptr;
    drawing.bitmap = gdi::create_dib_section(drawing.dc, header, gdi::kDibRgbColors, &bits);
    if (!drawing.bitmap || !bits) return none;
    drawing.previous = gdi::select_object(drawing.dc, drawing.bitmap);
    if (!drawing.previous) return none;
    auto* section = static_cast<std::uint8_t*>(bits);
    std::memset(section, 0, kPixelBytes);
    if (!gdi::draw_icon_ex(drawing.dc, 0, 0, drawing.icon, kIconSide, kIconSide, 0, 0, gdi::kDiNormal)) return none;
    std::string pixels(reinterpret_cast<const char*>(section), kPixelBytes);

    bool any_alpha = false;
    for (std::size_t p = 3; p < kPixelBytes; p += 4) any_alpha = any_alpha || pixels[p] != 0;
    if (!any_alpha) {
        // No alpha channel: the mask says where the icon is opaque.
        std::memset(section, 255, kPixelBytes);
        (void)gdi::draw_icon_ex(drawing.dc, 0, 0, drawing.icon, kIconSide, kIconSide, 0, 0, gdi::kDiMask);
        for (std::size_t p = 0; p < kPixelBytes; p += 4) pixels[p + 3] = section[p] == 0 ? char(255) : char(0);
    }
    for (std::size_t p = 0; p < kPixelBytes; p += 4) {
        std::swap(pixels[p], pixels[p + 2]);  // BGRA to RGBA
        const unsigned alpha = static_cast<unsigned char>(pixels[p + 3]);
        if (alpha == 0 || alpha == 255) continue;
        for (std::size_t c = 0; c < 3; ++c) {
            const unsigned value = static_cast<unsigned char>(pixels[p + c]) * 255u / alpha;
            pixels[p + c] = static_cast<char>(value > 255 ? 255 : value);
        }
    }
    auto png = encode_icon_png(pixels);
    if (!png) return png.failure();
    return std::optional<std::string>(std::string(kPngDataUrlPrefix) + base64::encode(*png));
}

Result<std::string> program_icon_answer(std::string_view path) {
    auto normalised = normalize_program_path(path, true);
    if (!normalised) return normalised.failure();
    const std::string& program = *normalised;
    // A network path: nothing is asked of the network.
    if (program.size() >= 2 && program.starts_with("\\\\")) return std::string("null");
    auto file = platform::winproc::create_file_for_query(program);
    if (!file) return std::string("null");
    auto identity = platform::handle_identity(*file);
    if (!identity) return std::string("null");
    auto attributes = platform::winproc::get_file_attributes(program);
    if (!attributes || (*attributes & platform::winproc::kFileAttributeDirectory)) return std::string("null");
    const std::string key = program_icon_cache_key(program, identity->size, identity->last_write_time);

    auto answer_of = [](const std::optional<std::string>& url) {
        return url ? nlohmann::json(*url).dump() : std::string("null");
    };
    {
        auto cache = program_icon_cache().lock();
        if (!cache) return fail(kLockPoisoned);
        if (auto hit = (*cache)->find(key); hit != (*cache)->end()) return answer_of(hit->second);
    }
    auto rendered = render_program_icon(program);
    if (!rendered) return rendered.failure();
    {
        auto cache = program_icon_cache().lock();
        if (!cache) return fail(kLockPoisoned);
        auto& entries = **cache;
        if (entries.size() >= kProgramIconCacheCapacity) entries.erase(entries.begin());
        entries.insert_or_assign(key, *rendered);
    }
    return answer_of(*rendered);
}

Result<std::string> get_program_icon(AppHandle& app, const std::string& path) {
    return run_program_routing_job(app, [path] { return program_icon_answer(path); });
}

}  // namespace pyrrox::commands::program_routing
